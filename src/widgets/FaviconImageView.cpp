/*
 * Draws a site icon or, failing that, a symbolic themed icon, choosing anew at each snapshot from
 * the address and the image held. The setters ignore unchanged values, store the new one and queue
 * a redraw or a resize. Requests for an icon go out through the fetch handler, and the answer
 * comes back only when the owner calls setImage. A resampled copy of the icon is kept between
 * snapshots, so whatever changes the image or the size must drop it.
 */
#include "widgets/FaviconImageView.hpp"

#include "platform/GObjectPtr.hpp"
#include "platform/gtk/Icons.hpp"

#include <gdk/gdk.h>
#include <gdkmm/display.h>
#include <gtk/gtk.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace qv {

FaviconImageView::FaviconImageView(std::string fallbackSymbol, double size, std::optional<Gdk::RGBA> fallbackColor)
    : Glib::ObjectBase("QvFaviconImageView"),
      fallbackSymbol_(std::move(fallbackSymbol)),
      fallbackColor_(fallbackColor),
      size_(size) {
    add_css_class("favicon");
    registerBundledIcons();
    // Each time the view comes on screen it asks for the icon; the service decides whether
    // anything needs fetching.
    signal_map().connect([this] { requestIcon(); });
}

// A size of 16 gives 14; a size of 11 would give 9, so the lower bound makes it 9.5.
double FaviconImageView::fallbackSymbolSize(double size) { return std::max(size - 2.0, 9.5); }

std::string FaviconImageView::fallbackIconName() const { return symbolIconName(fallbackSymbol_); }

// The held image is not cleared here: the icon of the former address stays until the owner sets
// another. A view that is not mapped asks later, from the map handler.
void FaviconImageView::setUrl(std::string url) {
    if (url == url_) return;
    url_ = std::move(url);
    queue_draw();
    if (get_mapped()) requestIcon();
}

FaviconImageView::~FaviconImageView() { g_clear_object(&sourcePixbuf_); }

void FaviconImageView::setImage(Glib::RefPtr<Gdk::Texture> image) {
    // Forgotten even when the texture turns out to be the same, since an image given as a texture
    // has no source pixbuf to be recognised by.
    g_clear_object(&sourcePixbuf_);
    if (image == image_) return;
    image_ = std::move(image);
    scaled_.reset();
    queue_draw();
}

void FaviconImageView::setImage(GdkPixbuf* image) {
    if (image && image == sourcePixbuf_) return;
    setImage(image ? Glib::wrap(gdk_texture_new_for_pixbuf(image)) : Glib::RefPtr<Gdk::Texture>());
    // Must follow the call above, which clears sourcePixbuf_. The reference keeps the pixbuf
    // alive, so a new one cannot appear at the same address and pass for it in the check at the
    // top.
    if (image) sourcePixbuf_ = GDK_PIXBUF(g_object_ref(image));
}

void FaviconImageView::setFallbackSymbol(std::string symbol) {
    if (symbol == fallbackSymbol_) return;
    fallbackSymbol_ = std::move(symbol);
    queue_draw();
}

void FaviconImageView::setFallbackColor(std::optional<Gdk::RGBA> color) {
    if (color == fallbackColor_) return;
    fallbackColor_ = color;
    queue_draw();
}

void FaviconImageView::setSize(double size) {
    if (size == size_) return;
    size_ = size;
    scaled_.reset();
    // The measured size follows size_, so a redraw alone would leave the old allocation in place.
    queue_resize();
}

void FaviconImageView::requestIcon() {
    // Setting a handler asks for nothing by itself; one set after the view is mapped waits for the
    // next change of address or the next mapping.
    if (!url_.empty() && fetch_) fetch_(url_);
}

Gtk::SizeRequestMode FaviconImageView::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void FaviconImageView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                     int& naturalBaseline) const {
    // Widgets measure in whole pixels, so a size of 16.5 asks for 17; snapshotImage still draws at
    // 16.5. A baseline of -1 means there is none.
    minimum = natural = static_cast<int>(std::ceil(size_));
    minimumBaseline = naturalBaseline = -1;
}

void FaviconImageView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (showsImage()) {
        snapshotImage(snapshot->gobj());
    } else {
        snapshotFallback(snapshot->gobj());
    }
}

// Gives the texture to draw at a size in device pixels. The icon itself is returned when it need
// not shrink in either direction, and also when a conversion fails, so the result is never null
// while image_ is set.
Glib::RefPtr<Gdk::Texture> FaviconImageView::scaledImage(int width, int height) {
    if (width >= image_->get_width() && height >= image_->get_height()) return image_;
    // Only the size is compared: setImage resets scaled_, so a copy found here always comes from
    // the current image.
    if (scaled_ && scaledWidth_ == width && scaledHeight_ == height) return scaled_;
    // Plain texture drawing samples linearly, which makes a large icon shrunk to a few
    // pixels shimmer; a filtered resample keeps it smooth.
    const auto source = adoptGObject(gdk_pixbuf_get_from_texture(image_->gobj()));
    if (!source) return image_;
    const auto resized = adoptGObject(gdk_pixbuf_scale_simple(source.get(), width, height, GDK_INTERP_HYPER));
    if (!resized) return image_;
    scaled_ = Glib::wrap(gdk_texture_new_for_pixbuf(resized.get()));
    scaledWidth_ = width;
    scaledHeight_ = height;
    return scaled_;
}

void FaviconImageView::snapshotImage(GtkSnapshot* snapshot) {
    const double imageWidth = image_->get_width();
    const double imageHeight = image_->get_height();
    // Keeps the scale below from dividing by zero.
    if (imageWidth <= 0 || imageHeight <= 0) return;
    const double width = get_width();
    const double height = get_height();
    const double side = std::min({size_, width, height});
    // Fitted into the square, whole: a tall or wide icon is letterboxed, never cropped.
    const double scale = std::min(side / imageWidth, side / imageHeight);
    // A 64 by 32 icon in a square of 16 gets the scale min(0.25, 0.5) = 0.25 and is drawn 16 by 8,
    // centred 4 pixels down. At a scale factor of 2 the texture asked for is 32 by 16.
    const double drawnWidth = imageWidth * scale;
    const double drawnHeight = imageHeight * scale;
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(static_cast<float>((width - drawnWidth) / 2),
                                                      static_cast<float>((height - drawnHeight) / 2),
                                                      static_cast<float>(drawnWidth), static_cast<float>(drawnHeight));
    GskRoundedRect clip;
    // The clip follows the drawn icon, not the square, so a letterboxed icon has its own corners
    // rounded.
    gsk_rounded_rect_init_from_rect(&clip, &bounds, static_cast<float>(kCornerRadius));
    const int deviceScale = std::max(get_scale_factor(), 1);
    // A very flat icon can round to no pixels at all: 400 by 4 in a square of 16 is 0.16 high. At
    // least one pixel is kept, as a pixbuf cannot be scaled to zero.
    auto texture = scaledImage(std::max(1, static_cast<int>(std::lround(drawnWidth * deviceScale))),
                               std::max(1, static_cast<int>(std::lround(drawnHeight * deviceScale))));
    gtk_snapshot_push_rounded_clip(snapshot, &clip);
    gtk_snapshot_append_texture(snapshot, texture->gobj(), &bounds);
    gtk_snapshot_pop(snapshot);
}

void FaviconImageView::snapshotFallback(GtkSnapshot* snapshot) {
    auto display = get_display();
    if (!display) return;
    const double side = fallbackSymbolSize(size_);
    // The lookup takes whole pixels, so 9.5 looks up an icon of 10, which is still drawn at 9.5.
    const int pixels = static_cast<int>(std::ceil(side));
    auto icon = Gtk::IconTheme::get_for_display(display)->lookup_icon(
        fallbackIconName(), pixels, std::max(get_scale_factor(), 1), get_direction(), Gtk::IconLookupFlags::FORCE_SYMBOLIC);
    if (!icon) return;
    const Gdk::RGBA color = fallbackColor_ ? *fallbackColor_ : get_style_context()->get_color();
    // Foreground, error, warning, success: a symbol drawn in one colour uses the first only.
    const std::array<GdkRGBA, 4> colors{*color.gobj(), *color.gobj(), *color.gobj(), *color.gobj()};
    const graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>((get_width() - side) / 2),
                                                       static_cast<float>((get_height() - side) / 2));
    // The symbol is drawn from the origin, so the snapshot is moved to centre it; save and restore
    // keep that shift from leaking into later drawing.
    gtk_snapshot_save(snapshot);
    gtk_snapshot_translate(snapshot, &origin);
    gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(icon->gobj()), snapshot, side, side,
                                             colors.data(), colors.size());
    gtk_snapshot_restore(snapshot);
}

}  // namespace qv

/*
 * Lays two children over the same rectangle: the content, clipped to rounded corners, and above it
 * a frame that paints the border and the focus ring. The card keeps no tint of its own but passes
 * it to the frame. Both children are parented by hand, so they must be unparented by hand before
 * the card is gone; releaseChildren does this from the destroy signal or the destructor, whichever
 * comes first.
 */
#include "widgets/PaneCard.hpp"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/stylecontext.h>

#include <array>

namespace qv {
namespace {

GskRoundedRect roundedRect(float x, float y, float width, float height, float radius) {
    GskRoundedRect rect;
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(x, y, width, height);
    gsk_rounded_rect_init_from_rect(&rect, &bounds, radius);
    return rect;
}

// Strokes `rect` inside its edge with a line of `width`.
void strokeInside(GtkSnapshot* snapshot, const GskRoundedRect& rect, float width, const Gdk::RGBA& color) {
    const std::array<float, 4> widths{width, width, width, width};
    const GdkRGBA* c = color.gobj();
    const std::array<GdkRGBA, 4> colors{*c, *c, *c, *c};
    // The border grows inwards from `rect`, so a line meant to lie outside the card needs a
    // rectangle enlarged by its width.
    gtk_snapshot_append_border(snapshot, &rect, widths.data(), colors.data());
}

Gdk::RGBA withAlpha(Gdk::RGBA color, double factor) {
    // Scales the alpha rather than replacing it: a text colour of alpha 0.5 with a factor of 0.08
    // ends at 0.04.
    color.set_alpha(color.get_alpha() * factor);
    return color;
}

}  // namespace

Gdk::RGBA gdkColor(const Rgba& color) {
    Gdk::RGBA result;
    result.set_rgba(color.r, color.g, color.b, color.a);
    return result;
}

PaneCardFrame::PaneCardFrame() : Glib::ObjectBase("QvPaneCardFrame") {
    add_css_class("pane-card-frame");
    set_can_target(false);
    set_can_focus(false);
}

void PaneCardFrame::setRingColor(std::optional<Gdk::RGBA> color) {
    if (color == ringColor_) return;
    ringColor_ = color;
    queue_draw();
}

void PaneCardFrame::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshotRef) {
    GtkSnapshot* snapshot = snapshotRef->gobj();
    const auto width = static_cast<float>(get_width());
    const auto height = static_cast<float>(get_height());
    if (width <= 0 || height <= 0) return;
    const auto card = roundedRect(0, 0, width, height, static_cast<float>(PaneCard::kCornerRadius));

    // The hairline border follows the text colour, so it reads on light and dark cards alike.
    strokeInside(snapshot, card, static_cast<float>(PaneCard::kBorderWidth),
                 withAlpha(get_style_context()->get_color(), PaneCard::kBorderOpacity));
    if (!ringColor_) return;

    // The halo lies just outside the card, in the gap the layouts leave round every card.
    const auto halo = static_cast<float>(PaneCard::kHaloWidth);
    // For a card of 200 by 100 the rectangle starts at (-3, -3) and measures 206 by 106. Its
    // radius of 11 is the card's 8 plus the halo's 3, so the inner edge of the halo meets the
    // card's edge.
    strokeInside(snapshot,
                 roundedRect(-halo, -halo, width + 2 * halo, height + 2 * halo,
                             static_cast<float>(PaneCard::kHaloRadius)),
                 halo, withAlpha(*ringColor_, PaneCard::kHaloOpacity));
    // Drawn last, so the 2-pixel ring lies over the 1-pixel hairline on the same edge.
    strokeInside(snapshot, card, static_cast<float>(PaneCard::kRingWidth), *ringColor_);
}

// `content` must have no parent yet, as GTK refuses to parent a widget twice.
PaneCard::PaneCard(Gtk::Widget& content, std::optional<Gdk::RGBA> focusTint)
    : Glib::ObjectBase("QvPaneCard"), content_(&content) {
    add_css_class("pane-card");
    content_->set_parent(*this);
    frame_.set_parent(*this);
    frame_.setRingColor(focusTint);
    // A managed card is finalized by GTK before its C++ destructor runs; let go of the
    // children when GTK disposes of it.
    destroyConnection_ = signal_destroy().connect(sigc::mem_fun(*this, &PaneCard::releaseChildren));
}

PaneCard::~PaneCard() {
    // Disconnected first, so the signal cannot call into a card that is being destroyed. Releasing
    // again after a destroy is harmless, as each child is checked.
    destroyConnection_.disconnect();
    releaseChildren();
}

void PaneCard::releaseChildren() {
    // A managed content dies with its last parent; forget it once let go.
    if (content_ && content_->get_parent() == this) content_->unparent();
    // From here on content() must not be called, since it dereferences this pointer; the layout
    // and drawing methods check it instead.
    content_ = nullptr;
    // The frame is a member, so unparenting only detaches it; its storage goes with the card.
    if (frame_.get_parent() == this) frame_.unparent();
}

void PaneCard::setFocusTint(std::optional<Gdk::RGBA> tint) { frame_.setRingColor(tint); }

Gtk::SizeRequestMode PaneCard::get_request_mode_vfunc() const {
    return content_ ? content_->get_request_mode() : Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void PaneCard::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                             int& minimumBaseline, int& naturalBaseline) const {
    // These values stand for a card whose content has been released. The frame is not measured, as
    // it takes whatever size the content leads to.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
    if (content_) content_->measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
}

void PaneCard::size_allocate_vfunc(int width, int height, int baseline) {
    if (content_) content_->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
    frame_.size_allocate(Gtk::Allocation(0, 0, width, height), -1);
}

void PaneCard::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshotRef) {
    GtkSnapshot* snapshot = snapshotRef->gobj();
    const auto clip = roundedRect(0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()),
                                  static_cast<float>(kCornerRadius));
    gtk_snapshot_push_rounded_clip(snapshot, &clip);
    if (content_) snapshot_child(*content_, snapshotRef);
    // The clip ends before the frame is drawn; inside it, the halo beyond the card's edge would be
    // cut away.
    gtk_snapshot_pop(snapshot);
    snapshot_child(frame_, snapshotRef);
}

}  // namespace qv

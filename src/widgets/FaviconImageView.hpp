#pragma once

#include "platform/gtk/AccessibleNames.hpp"

#include <gdkmm/rgba.h>
#include <gdkmm/texture.h>
#include <gtkmm/widget.h>

#include <functional>
#include <optional>
#include <string>

namespace qv {

// The small square that shows a site's icon, or a symbol while there is none. The view keeps
// no icons itself: the owner hands it the icon the favicon service has for the address
// (setImage) and is asked to fetch one (the fetch handler) when the view is shown and when
// its address changes while shown.
// A site's icon only stands beside the site's own name: it is left out of what a screen reader reads.
class FaviconImageView : public AccessibleRole<GTK_ACCESSIBLE_ROLE_PRESENTATION>, public Gtk::Widget {
public:
    static constexpr double kCornerRadius = 4.0;

    // `fallbackSymbol` is a stored symbol name ("globe", "sparkles"); `size` the side of the
    // square in pixels; without a fallback colour the symbol takes the text colour.
    FaviconImageView(std::string fallbackSymbol, double size,
                     std::optional<Gdk::RGBA> fallbackColor = std::nullopt);
    ~FaviconImageView() override;

    // The address of the page whose site icon is shown; may be empty.
    void setUrl(std::string url);
    const std::string& url() const { return url_; }

    // The icon known for the address, or none.
    void setImage(Glib::RefPtr<Gdk::Texture> image);
    // The same for an icon held as a pixbuf (as the favicon service keeps them); it is turned
    // into a texture only when it is another pixbuf than last time.
    void setImage(GdkPixbuf* image);
    const Glib::RefPtr<Gdk::Texture>& image() const { return image_; }

    void setFallbackSymbol(std::string symbol);
    void setFallbackColor(std::optional<Gdk::RGBA> color);
    void setSize(double size);
    double size() const { return size_; }

    using FetchHandler = std::function<void(const std::string& url)>;
    void setFetchHandler(FetchHandler handler) { fetch_ = std::move(handler); }

    // Whether the icon is drawn rather than the fallback symbol.
    bool showsImage() const { return !url_.empty() && image_; }
    // The themed icon drawn as the fallback.
    std::string fallbackIconName() const;
    // The side of the fallback symbol: two pixels less than the square, but at least 9.5.
    static double fallbackSymbolSize(double size);

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void requestIcon();
    void snapshotImage(GtkSnapshot* snapshot);
    void snapshotFallback(GtkSnapshot* snapshot);
    Glib::RefPtr<Gdk::Texture> scaledImage(int width, int height);

    std::string url_;
    Glib::RefPtr<Gdk::Texture> image_;
    // The pixbuf image_ was made from, held so its identity cannot be taken by another.
    GdkPixbuf* sourcePixbuf_ = nullptr;
    std::string fallbackSymbol_;
    std::optional<Gdk::RGBA> fallbackColor_;
    double size_;
    FetchHandler fetch_;
    // The icon resampled for the size it is drawn at, and that size in device pixels.
    Glib::RefPtr<Gdk::Texture> scaled_;
    int scaledWidth_ = 0, scaledHeight_ = 0;
};

}  // namespace qv

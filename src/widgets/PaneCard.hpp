#pragma once

#include "model/Enums.hpp"
#include "platform/gtk/AccessibleNames.hpp"

#include <gdkmm/rgba.h>
#include <gtkmm/widget.h>

#include <optional>

namespace qv {

// Colours of the model (sRGB components) as GTK colours.
Gdk::RGBA gdkColor(const Rgba& color);

// Draws the card's hairline border and, given a colour, the focus ring over the card: a halo
// reaching 3 pixels beyond the card and a 2-pixel ring on its outermost edge. It takes no
// pointer events, so clicks reach the content beneath.
class PaneCardFrame : public AccessibleRole<GTK_ACCESSIBLE_ROLE_GROUP>, public Gtk::Widget {
public:
    PaneCardFrame();

    void setRingColor(std::optional<Gdk::RGBA> color);
    const std::optional<Gdk::RGBA>& ringColor() const { return ringColor_; }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    std::optional<Gdk::RGBA> ringColor_;
};

// The rounded card every pane is drawn on: the content on the control background, clipped to
// corners of radius 8, with a faint border, and the focus ring while a focus tint is given.
// The card's colours come from the stylesheet (class "pane-card"); the tint is the caller's.
class PaneCard : public AccessibleRole<GTK_ACCESSIBLE_ROLE_GROUP>, public Gtk::Widget {
public:
    static constexpr double kCornerRadius = 8.0;
    static constexpr double kHaloRadius = 11.0;
    static constexpr double kHaloWidth = 3.0;
    static constexpr double kRingWidth = 2.0;
    static constexpr double kBorderWidth = 1.0;
    static constexpr double kBorderOpacity = 0.08;
    static constexpr double kHaloOpacity = 0.25;

    explicit PaneCard(Gtk::Widget& content, std::optional<Gdk::RGBA> focusTint = std::nullopt);
    ~PaneCard() override;

    void setFocusTint(std::optional<Gdk::RGBA> tint);
    const std::optional<Gdk::RGBA>& focusTint() const { return frame_.ringColor(); }

    Gtk::Widget& content() { return *content_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void releaseChildren();

    Gtk::Widget* content_;
    PaneCardFrame frame_;
    sigc::connection destroyConnection_;
};

}  // namespace qv

#pragma once

// The phone frame of an environment in mobile device mode: the page laid out at the phone's
// logical screen size, scaled down to fit the pane, with the model's name and the scale above.

#include "model/Enums.hpp"
#include "platform/gtk/AccessibleNames.hpp"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

namespace qv {

class DeviceFrame : public AccessibleRole<GTK_ACCESSIBLE_ROLE_GROUP>, public Gtk::Widget {
public:
    static constexpr double kCornerRadius = 22.0;

    DeviceFrame();
    ~DeviceFrame() override;
    DeviceFrame(const DeviceFrame&) = delete;
    DeviceFrame& operator=(const DeviceFrame&) = delete;

    void setPreset(MobilePreset preset);
    MobilePreset preset() const { return preset_; }

    // The page shown in the phone (the web view host with its overlays); null removes it.
    void setContent(Gtk::Widget* content);
    Gtk::Widget* content() const { return content_; }

    // The scale of the last layout and the texts shown (for tests).
    double scale() const { return scale_; }
    std::string shownLabel() const { return label_.get_text(); }
    std::string shownScale() const { return scaleLabel_.get_visible() ? std::string(scaleLabel_.get_text()) : ""; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    MobilePreset preset_ = MobilePreset::iphone15;
    Gtk::Box labelRow_;
    Gtk::Label label_;
    Gtk::Label scaleLabel_;
    Gtk::Box phone_;
    Gtk::Widget* content_ = nullptr;
    double scale_ = 1.0;
    sigc::connection scaleLabelUpdate_;
};

}  // namespace qv

/*
 * Shows a widget inside a phone-shaped box, with a row naming the phone and its scale above it.
 * The preset and the pane's size together give the scale; each allocation works it out again and
 * centres the row and the box as one column. The scale text is a result of that layout, so it
 * reaches its label afterwards, from an idle callback.
 */
#include "window/DeviceFrame.hpp"

#include "widgets/PaneWidgets.hpp"
#include "window/DeviceFrameModel.hpp"

#include <glibmm/main.h>

#include <cmath>

namespace qv {

namespace {
constexpr int kLabelGap = 8;
}

DeviceFrame::DeviceFrame() : Glib::ObjectBase("QvDeviceFrame"), labelRow_(Gtk::Orientation::HORIZONTAL, 6) {
    add_css_class("device-frame");
    set_hexpand(true);
    set_vexpand(true);
    // Does the cutting off when the phone is larger than the pane, since measuring reports no
    // minimum size.
    set_overflow(Gtk::Overflow::HIDDEN);

    labelRow_.add_css_class("device-frame-label");
    labelRow_.append(*makeSymbol("iphone", 13));
    label_.add_css_class("device-frame-name");
    labelRow_.append(label_);
    scaleLabel_.add_css_class("device-frame-scale");
    labelRow_.append(scaleLabel_);
    labelRow_.set_parent(*this);

    phone_.add_css_class("device-phone");
    phone_.set_overflow(Gtk::Overflow::HIDDEN);
    phone_.set_parent(*this);
    setPreset(preset_);
}

DeviceFrame::~DeviceFrame() {
    // The pending callback captures this frame, so it must go before the labels do.
    scaleLabelUpdate_.disconnect();
    // Takes the content out while phone_ still exists; the content is not the frame's to destroy.
    setContent(nullptr);
    labelRow_.unparent();
    phone_.unparent();
}

void DeviceFrame::setPreset(MobilePreset preset) {
    preset_ = preset;
    label_.set_text(phoneLabel(preset));
    // A new allocation is enough: the measured size is zero whatever the preset.
    queue_allocate();
}

void DeviceFrame::setContent(Gtk::Widget* content) {
    if (content == content_) return;
    // The content may have been moved to another parent meanwhile; then it is left there.
    if (content_ && content_->get_parent() == &phone_) phone_.remove(*content_);
    content_ = content;
    if (content_) {
        // A widget has one parent at a time, so it must leave the old one before the append.
        if (auto* parent = content_->get_parent()) {
            if (auto* box = dynamic_cast<Gtk::Box*>(parent)) box->remove(*content_);
            else content_->unparent();
        }
        content_->set_hexpand(true);
        content_->set_vexpand(true);
        phone_.append(*content_);
    }
}

Gtk::SizeRequestMode DeviceFrame::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void DeviceFrame::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                int& naturalBaseline) const {
    // The frame takes what it is offered; a pane too small cuts the phone off at its edge.
    minimum = 0;
    natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void DeviceFrame::size_allocate_vfunc(int width, int height, int) {
    const ViewportSize size = viewportSize(preset_);
    const double scale = phoneScale(width, height, preset_);
    if (scale != scale_) {
        scale_ = scale;
        // The percentage changes with the pane's size; a label cannot change inside a layout.
        const std::string text = phoneScaleLabel(scale);
        // Drops an update still waiting, so only the newest scale is written.
        scaleLabelUpdate_.disconnect();
        scaleLabelUpdate_ = Glib::signal_idle().connect(
            [this, text] {
                scaleLabel_.set_text(text);
                scaleLabel_.set_visible(!text.empty());
                return false;
            },
            Glib::PRIORITY_HIGH_IDLE);
    }

    int labelMin = 0, labelHeight = 0, ignored = 0;
    labelRow_.measure(Gtk::Orientation::VERTICAL, -1, labelMin, labelHeight, ignored, ignored);
    int labelWidthMin = 0, labelWidth = 0;
    labelRow_.measure(Gtk::Orientation::HORIZONTAL, -1, labelWidthMin, labelWidth, ignored, ignored);

    const double phoneWidth = size.width * scale, phoneHeight = size.height * scale;
    const double columnHeight = labelHeight + kLabelGap + phoneHeight;
    // With height 600, a 20-pixel label and a 500-pixel phone, the column is 528, top is 36 and
    // the phone starts at 64. A column taller than the pane gives a negative top and overflows
    // equally at both ends.
    const double top = (height - columnHeight) / 2.0;
    Gtk::Allocation labelAt(static_cast<int>(std::round((width - labelWidth) / 2.0)), static_cast<int>(std::round(top)),
                            labelWidth, labelHeight);
    labelRow_.size_allocate(labelAt, -1);

    // The phone is laid out at its logical size, so the page's viewport is the phone's, and
    // drawn scaled about its top-left corner into the space the column leaves for it.
    const float x = static_cast<float>((width - phoneWidth) / 2.0);
    const float y = static_cast<float>(top + labelHeight + kLabelGap);
    const graphene_point_t origin = GRAPHENE_POINT_INIT(x, y);
    // Translating first keeps the origin in pane pixels; after the scale, an x of 100 at 0.5 would
    // land at 50. Each call takes over the transform passed to it, so nothing is unreferenced
    // here.
    GskTransform* transform = gsk_transform_translate(nullptr, &origin);
    transform = gsk_transform_scale(transform, static_cast<float>(scale), static_cast<float>(scale));
    gtk_widget_allocate(GTK_WIDGET(phone_.gobj()), size.width, size.height, -1, transform);
}

}  // namespace qv

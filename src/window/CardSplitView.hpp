#pragma once

#include "platform/gtk/AccessibleNames.hpp"
#include "window/CardSplitLayout.hpp"

#include <gtkmm/box.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/widget.h>

#include <sigc++/signal.h>

namespace qv {

// Two panes side by side (horizontal) or one above the other (vertical), separated by an
// 8-pixel gap that is itself the divider: dragging it shares out the space, a double click
// splits evenly. The owner keeps the fraction: it sets it with setRatio() and hears the user's
// changes through signalRatioChanged(). The view clamps the fraction only for layout; a
// stored value out of range (say after the window got narrower) is kept until the user drags.
class CardSplitView : public AccessibleRole<GTK_ACCESSIBLE_ROLE_GROUP>, public Gtk::Widget {
public:
    CardSplitView(Gtk::Orientation axis, double ratio, double minLength, Gtk::Widget& first,
                  Gtk::Widget& second);
    ~CardSplitView() override;

    Gtk::Orientation axis() const { return axis_; }
    double minLength() const { return minLength_; }

    // The stored fraction for the first pane. Setting it does not emit signalRatioChanged.
    double ratio() const { return ratio_; }
    void setRatio(double ratio);
    // The fraction used by the last layout.
    double effectiveRatio() const;

    // Emitted with the new stored fraction when the user drags or double-clicks the divider.
    sigc::signal<void(double)>& signalRatioChanged() { return ratioChanged_; }

    Gtk::Widget& divider() { return divider_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void releaseChildren();
    void writeRatio(double ratio);
    void onDragBegin(double x, double y);
    void onDragUpdate(double offsetX, double offsetY);
    void onDragEnd(double offsetX, double offsetY);
    void onDividerPressed(int pressCount, double x, double y);

    Gtk::Orientation axis_;
    double ratio_;
    double minLength_;
    Gtk::Widget* first_;
    Gtk::Widget* second_;
    Gtk::Box divider_;
    // The length shared by the panes in the last layout; drags are measured against it.
    double available_ = 1.0;
    Gdk::Rectangle dividerRect_;
    CardSplitDrag drag_;
    bool dragOnDivider_ = false;
    Glib::RefPtr<Gtk::GestureDrag> dragGesture_;
    Glib::RefPtr<Gtk::GestureClick> doubleClick_;
    sigc::signal<void(double)> ratioChanged_;
    sigc::connection destroyConnection_;
};

}  // namespace qv

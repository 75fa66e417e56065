#include "window/CardSplitView.hpp"

#include <algorithm>
#include <cmath>

namespace qv {

CardSplitView::CardSplitView(Gtk::Orientation axis, double ratio, double minLength, Gtk::Widget& first,
                             Gtk::Widget& second)
    : Glib::ObjectBase("QvCardSplitView"),
      axis_(axis),
      ratio_(ratio),
      minLength_(minLength),
      first_(&first),
      second_(&second) {
    add_css_class("card-split");
    first_->set_parent(*this);
    divider_.set_parent(*this);
    second_->set_parent(*this);

    divider_.add_css_class("card-split-divider");
    divider_.set_cursor(axis_ == Gtk::Orientation::HORIZONTAL ? "col-resize" : "row-resize");

    // The drag is tracked on the split itself, not on the divider: the divider moves with the
    // drag, and offsets measured in its own coordinates would feed back into the movement.
    dragGesture_ = Gtk::GestureDrag::create();
    dragGesture_->signal_drag_begin().connect(sigc::mem_fun(*this, &CardSplitView::onDragBegin));
    dragGesture_->signal_drag_update().connect(sigc::mem_fun(*this, &CardSplitView::onDragUpdate));
    dragGesture_->signal_drag_end().connect(sigc::mem_fun(*this, &CardSplitView::onDragEnd));
    add_controller(dragGesture_);

    doubleClick_ = Gtk::GestureClick::create();
    doubleClick_->signal_pressed().connect(sigc::mem_fun(*this, &CardSplitView::onDividerPressed));
    divider_.add_controller(doubleClick_);

    // A managed split is finalized by GTK before its C++ destructor runs; let go of the
    // children when GTK disposes of it.
    destroyConnection_ = signal_destroy().connect(sigc::mem_fun(*this, &CardSplitView::releaseChildren));
}

CardSplitView::~CardSplitView() {
    destroyConnection_.disconnect();
    releaseChildren();
}

void CardSplitView::releaseChildren() {
    // Managed panes die with their last parent; forget them once let go.
    for (Gtk::Widget** child : {&first_, &second_}) {
        if (*child && (*child)->get_parent() == this) (*child)->unparent();
        *child = nullptr;
    }
    if (divider_.get_parent() == this) divider_.unparent();
}

void CardSplitView::setRatio(double ratio) {
    if (ratio == ratio_) return;
    ratio_ = ratio;
    queue_allocate();
}

double CardSplitView::effectiveRatio() const {
    return card_split::effectiveRatio(ratio_, minLength_, available_);
}

void CardSplitView::writeRatio(double ratio) {
    if (ratio == ratio_) return;
    ratio_ = ratio;
    queue_allocate();
    ratioChanged_.emit(ratio_);
}

Gtk::SizeRequestMode CardSplitView::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void CardSplitView::measure_vfunc(Gtk::Orientation orientation, int /*forSize*/, int& minimum, int& natural,
                                  int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    minimum = natural = 0;
    if (!first_ || !second_) return;
    int firstMin = 0, firstNat = 0, secondMin = 0, secondNat = 0, ignored = 0;
    first_->measure(orientation, -1, firstMin, firstNat, ignored, ignored);
    second_->measure(orientation, -1, secondMin, secondNat, ignored, ignored);
    if (orientation == axis_) {
        const int divider = static_cast<int>(card_split::kDividerThickness);
        minimum = firstMin + divider + secondMin;
        natural = firstNat + divider + secondNat;
    } else {
        minimum = std::max(firstMin, secondMin);
        natural = std::max(firstNat, secondNat);
    }
}

void CardSplitView::size_allocate_vfunc(int width, int height, int /*baseline*/) {
    if (!first_ || !second_) return;
    const bool horizontal = axis_ == Gtk::Orientation::HORIZONTAL;
    const int total = horizontal ? width : height;
    const int divider = static_cast<int>(card_split::kDividerThickness);
    available_ = card_split::availableLength(total);

    int firstLength = static_cast<int>(std::lround(effectiveRatio() * available_));
    // Never hand a pane less than it can draw itself in; with sensible minimum lengths the
    // fraction's clamp already keeps both panes above their own minimums.
    int firstMin = 0, secondMin = 0, ignored = 0;
    first_->measure(axis_, -1, firstMin, ignored, ignored, ignored);
    second_->measure(axis_, -1, secondMin, ignored, ignored, ignored);
    if (firstMin + divider + secondMin <= total) {
        firstLength = std::clamp(firstLength, firstMin, total - divider - secondMin);
    }
    firstLength = std::clamp(firstLength, 0, std::max(total - divider, 0));
    const int secondLength = std::max(total - firstLength - divider, 0);

    auto place = [&](Gtk::Widget& child, int offset, int length) {
        Gtk::Allocation allocation = horizontal ? Gtk::Allocation(offset, 0, length, height)
                                                : Gtk::Allocation(0, offset, width, length);
        child.size_allocate(allocation, -1);
        return allocation;
    };
    place(*first_, 0, firstLength);
    dividerRect_ = place(divider_, firstLength, divider);
    place(*second_, firstLength + divider, secondLength);
}

void CardSplitView::onDragBegin(double x, double y) {
    dragOnDivider_ = x >= dividerRect_.get_x() && x < dividerRect_.get_x() + dividerRect_.get_width() &&
                     y >= dividerRect_.get_y() && y < dividerRect_.get_y() + dividerRect_.get_height();
    // Not claimed yet: claiming now would cancel the divider's click gesture and with it the
    // count of a double click. The drag claims the pointer once it really moves.
    if (!dragOnDivider_) dragGesture_->set_state(Gtk::EventSequenceState::DENIED);
}

void CardSplitView::onDragUpdate(double offsetX, double offsetY) {
    if (!dragOnDivider_) return;
    if (!drag_.isDragging()) {
        if (std::hypot(offsetX, offsetY) < card_split::kDragThreshold) return;
        dragGesture_->set_state(Gtk::EventSequenceState::CLAIMED);
    }
    const double translation = axis_ == Gtk::Orientation::HORIZONTAL ? offsetX : offsetY;
    writeRatio(drag_.change(ratio_, translation, minLength_, available_));
}

void CardSplitView::onDragEnd(double /*offsetX*/, double /*offsetY*/) {
    drag_.end();
    dragOnDivider_ = false;
}

void CardSplitView::onDividerPressed(int pressCount, double /*x*/, double /*y*/) {
    if (pressCount == 2) writeRatio(card_split::kEvenSplit);
}

}  // namespace qv

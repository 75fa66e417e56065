#include "widgets/ChildOrder.hpp"

namespace qv {

void arrangeChildren(Gtk::Box& box, const std::vector<Gtk::Widget*>& children) {
    Gtk::Widget* previous = nullptr;
    for (Gtk::Widget* child : children) {
        if (!child->get_parent()) {
            if (previous) box.insert_child_after(*child, *previous);
            else box.prepend(*child);
        } else if (child->get_prev_sibling() != previous) {
            if (previous) box.reorder_child_after(*child, *previous);
            else box.reorder_child_at_start(*child);
        }
        previous = child;
    }
}

}  // namespace qv

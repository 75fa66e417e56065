/*
 * Puts the children of a box or the rows of a list into a given order while those already there
 * stay attached. A box is walked once, and each child is compared with its previous sibling. A
 * list is sorted by a number stored on each row, so those numbers must be written before the list
 * sorts or takes a new row.
 */
#include "widgets/ChildOrder.hpp"

#include <glib-object.h>
#include <gtkmm/root.h>

namespace qv {

// After each pass the children handled so far stand at the front of the box in order. With A B C
// in the box and C A B wanted, only C moves; A and B then already follow the right sibling.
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

namespace {

GQuark rowPositionKey() {
    static const GQuark key = g_quark_from_static_string("qv-arranged-row-position");
    return key;
}

gsize rowPosition(Gtk::ListBoxRow* row) {
    return GPOINTER_TO_SIZE(g_object_get_qdata(G_OBJECT(row->gobj()), rowPositionKey()));
}

}  // namespace

void arrangeRows(Gtk::ListBox& list, const std::vector<Gtk::ListBoxRow*>& rows) {
    // The same key on the list itself marks the sort function as installed, so later calls don't
    // set it again.
    if (!g_object_get_qdata(G_OBJECT(list.gobj()), rowPositionKey())) {
        list.set_sort_func([](Gtk::ListBoxRow* a, Gtk::ListBoxRow* b) {
            const gsize first = rowPosition(a), second = rowPosition(b);
            return first < second ? -1 : first > second ? 1 : 0;
        });
        g_object_set_qdata(G_OBJECT(list.gobj()), rowPositionKey(), GSIZE_TO_POINTER(1));
    }
    // Positions count from 1: a row without one reads as 0.
    for (std::size_t i = 0; i < rows.size(); ++i)
        g_object_set_qdata(G_OBJECT(rows[i]->gobj()), rowPositionKey(), GSIZE_TO_POINTER(i + 1));
    // The rows already listed are sorted again only when their order changed; the new ones then
    // go straight to their places.
    gsize previous = 0;
    // One row numbered lower than the row before it, such as 2 then 1, is enough to sort the whole
    // list again.
    for (int at = 0; auto* row = list.get_row_at_index(at); ++at) {
        const gsize position = rowPosition(row);
        if (position < previous) {
            list.invalidate_sort();
            break;
        }
        previous = position;
    }
    for (auto* row : rows)
        if (!row->get_parent()) list.append(*row);
}

bool holdsFocus(Gtk::Widget& widget) {
    auto* root = widget.get_root();
    Gtk::Widget* focus = root ? root->get_focus() : nullptr;
    return focus && (focus == &widget || focus->is_ancestor(widget));
}

}  // namespace qv

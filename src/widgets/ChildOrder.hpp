#pragma once

#include <gtkmm/box.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>

#include <vector>

namespace qv {

// Puts `children` into `box` in this order: those not in it yet are added, those in it are moved
// only when out of place, never taken out and put back (a child being dragged keeps its drag, an
// open menu on it stays). Children of `box` not named here must have been removed already.
void arrangeChildren(Gtk::Box& box, const std::vector<Gtk::Widget*>& children);

// The same for the rows of `list`. A list box cannot move a row without taking it out, so the
// list keeps its rows in this order by a sort of its own, which moves rows in place; `list` must
// have no other sort. Rows of `list` not named here must have been removed already.
void arrangeRows(Gtk::ListBox& list, const std::vector<Gtk::ListBoxRow*>& rows);

// Whether the focus of `widget`'s window is on it or inside it, so a widget made again in its
// place can take the focus over.
bool holdsFocus(Gtk::Widget& widget);

}  // namespace qv

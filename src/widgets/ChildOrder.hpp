#pragma once

#include <gtkmm/box.h>

#include <vector>

namespace qv {

// Puts `children` into `box` in this order: those not in it yet are added, those in it are moved
// only when out of place, never taken out and put back (a child being dragged keeps its drag, an
// open menu on it stays). Children of `box` not named here must have been removed already.
void arrangeChildren(Gtk::Box& box, const std::vector<Gtk::Widget*>& children);

}  // namespace qv

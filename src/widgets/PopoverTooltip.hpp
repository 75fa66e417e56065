#pragma once

#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

namespace qv {

// Keeps `owner`'s tooltip off the screen while `popover`, the menu or panel it opens, is shown:
// a tooltip left up over an open menu hides the menu's first entries. The tooltip comes back
// once the popover has closed.
void hideTooltipWhileOpen(Gtk::Popover& popover, Gtk::Widget& owner);
// The same for a menu button and the menu it opens.
void hideTooltipWhileOpen(Gtk::MenuButton& button);

}  // namespace qv

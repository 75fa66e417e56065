#pragma once

// Rows of a drop-down over a Gtk::StringList: each option is its text, led by an icon.

#include <gtkmm/dropdown.h>

#include <functional>
#include <string>

namespace qv {

// `iconAt` names the icon of the option at a position, asked each time a row is shown; an empty
// name shows the text alone. The icon only repeats the text, so screen readers skip it.
void showIconAndLabelRows(Gtk::DropDown& dropDown, std::function<std::string(unsigned position)> iconAt);

}  // namespace qv

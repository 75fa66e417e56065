#pragma once

#include <gtkmm/window.h>

#include <functional>

namespace qv {

// A sheet closes the same way whether the user presses Escape or the window's close button:
// through `dismiss`, which owns the closing (the window is never just destroyed).
void dismissOnCloseOrEscape(Gtk::Window& sheet, std::function<void()> dismiss);

}  // namespace qv

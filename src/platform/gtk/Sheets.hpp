#pragma once

#include <gtkmm/window.h>

#include <functional>

namespace qv {

// A sheet closes the same way whether the user presses Escape or the window's close button:
// through `dismiss`, which owns the closing (the window is never just destroyed).
void dismissOnCloseOrEscape(Gtk::Window& sheet, std::function<void()> dismiss);

// Ctrl+W closes this window, as it does every other window here, instead of reaching the
// application's Close Tab command and closing a tab of the browser window behind.
void closeOnControlW(Gtk::Window& window);

}  // namespace qv

#pragma once

// Printing the page of a web view through the desktop's print dialog.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace qv {

// Shows the print dialog for `view`'s page over `window` and prints what the user confirms.
// The dialog starts from the settings of the last print of this run, and a confirmed print
// makes its settings those of the next one.
void printWebView(WebKitWebView* view, GtkWindow* window);

// The settings the next print dialog starts from; owned by the program.
GtkPrintSettings* sharedPrintSettings();

}  // namespace qv

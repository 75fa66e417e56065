#include "web/PagePrinting.hpp"

namespace qv {

namespace {

GtkPrintSettings*& sharedSettingsSlot() {
    static GtkPrintSettings* settings = gtk_print_settings_new();
    return settings;
}

// A confirmed print leaves its printer, paper and the rest for the next one.
void rememberSettings(WebKitPrintOperation* operation) {
    GtkPrintSettings* used = webkit_print_operation_get_print_settings(operation);
    if (used == nullptr) return;
    GtkPrintSettings* copy = gtk_print_settings_copy(used);
    if (copy == nullptr) return;
    g_object_unref(sharedSettingsSlot());
    sharedSettingsSlot() = copy;
}

}  // namespace

GtkPrintSettings* sharedPrintSettings() { return sharedSettingsSlot(); }

void printWebView(WebKitWebView* view, GtkWindow* window) {
    if (view == nullptr || window == nullptr) return;
    GtkPrintSettings* settings = gtk_print_settings_copy(sharedSettingsSlot());
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    // The engine lays the page out at the paper's width and breaks it into pages itself.
    webkit_print_operation_set_print_settings(operation, settings != nullptr ? settings : sharedSettingsSlot());
    if (settings != nullptr) g_object_unref(settings);
    // The dialog is modal over the window; the operation lives until the engine has printed.
    if (webkit_print_operation_run_dialog(operation, window) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        g_object_unref(operation);
        return;
    }
    rememberSettings(operation);
    // "finished" also follows a failure.
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* finished, gpointer) {
                         g_object_unref(finished);
                     }),
                     nullptr);
}

}  // namespace qv

#include "web/PagePrinting.hpp"

#include "platform/GObjectPtr.hpp"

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
    GObjectPtr<GtkPrintSettings> settings = adoptGObject(gtk_print_settings_copy(sharedSettingsSlot()));
    GObjectPtr<WebKitPrintOperation> operation = adoptGObject(webkit_print_operation_new(view));
    // The engine lays the page out at the paper's width and breaks it into pages itself.
    webkit_print_operation_set_print_settings(operation.get(), settings ? settings.get() : sharedSettingsSlot());
    settings.reset();
    // The dialog is modal over the window; the operation lives until the engine has printed.
    if (webkit_print_operation_run_dialog(operation.get(), window) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) return;
    rememberSettings(operation.get());
    // "finished" also follows a failure; it drops the reference handed to it here.
    g_signal_connect(operation.release(), "finished", G_CALLBACK(+[](WebKitPrintOperation* finished, gpointer) {
                         g_object_unref(finished);
                     }),
                     nullptr);
}

}  // namespace qv

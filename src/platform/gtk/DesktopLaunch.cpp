/*
 * Launches addresses through GIO and asks the session's file manager over D-Bus to select a file.
 * Both requests finish in callbacks that capture nothing from the program's windows. Revealing a
 * file ends in launchURI with the folder's address, at once when there is no bus connection, or
 * from the reply callback when the call fails.
 */
#include "platform/gtk/DesktopLaunch.hpp"

#include "platform/GObjectPtr.hpp"
#include "platform/Log.hpp"

#include <gtk/gtk.h>

namespace qv {

void launchURI(const std::string& uri) {
    GObjectPtr<GAppLaunchContext> context;
    // Without a display the context stays empty and GIO gets null, which it accepts as "no launch
    // context".
    if (GdkDisplay* display = gdk_display_get_default())
        context = adoptGObject(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), context.get(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            GErrorPtr error;
            if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
                logWarning("desktop", "no application opened the address: " + error.message());
        },
        nullptr);
}

void revealInFileManager(const std::string& fileURI) {
    const auto file = adoptGObject(g_file_new_for_uri(fileURI.c_str()));
    const auto folder = adoptGObject(g_file_get_parent(file.get()));
    gchar* folderURI = folder ? g_file_get_uri(folder.get()) : g_strdup(fileURI.c_str());
    // The application's own connection: asking for the session bus here could block the
    // window while GIO tries to start one.
    GApplication* application = g_application_get_default();
    GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
    if (bus == nullptr) {
        launchURI(folderURI);
        g_free(folderURI);
        return;
    }
    // The "^as" format copies the strings into the variant, so this array on the stack need not
    // outlive the g_variant_new call.
    const gchar* uris[] = {fileURI.c_str(), nullptr};
    // The folder's address travels with the call, to be opened when no file manager answers.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pendingFolder = static_cast<gchar*>(data);
            // A missing service, an error reply and the 5000 ms timeout all arrive here as a null
            // reply.
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
                g_variant_unref(reply);
            else
                launchURI(pendingFolder);
            g_free(pendingFolder);
        },
        folderURI);
}

}  // namespace qv

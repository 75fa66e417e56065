#pragma once

// A service of the test's own on the session bus (the private one of the test session): one
// object on a connection of its own, under a bus name the test chooses, whose method calls go
// to a handler.

#include <gio/gio.h>

#include <functional>
#include <string>

namespace qv::test {

class SessionBusService {
public:
    // The handler answers the invocation itself (g_dbus_method_invocation_return_...).
    using Handler = std::function<void(const std::string& method, GVariant* parameters, GDBusMethodInvocation*)>;

    SessionBusService(const std::string& busName, const char* objectPath, const char* introspectionXml,
                      Handler handler)
        : handler_(std::move(handler)) {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!address) return;
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (!connection_) return;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspectionXml, nullptr);
        static const GDBusInterfaceVTable vtable{&SessionBusService::onCall, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, objectPath, info->interfaces[0], &vtable, this,
                                                          nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", busName.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned_ = result == 1;
            g_variant_unref(reply);
        }
    }
    ~SessionBusService() {
        if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    SessionBusService(const SessionBusService&) = delete;
    SessionBusService& operator=(const SessionBusService&) = delete;

    // The name is ours and calls reach the handler.
    bool ready() const { return owned_; }
    GDBusConnection* connection() const { return connection_; }

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<SessionBusService*>(data)->handler_(method, parameters, invocation);
    }

    Handler handler_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    bool owned_ = false;
};

}  // namespace qv::test

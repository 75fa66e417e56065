/*
 * Locks and unlocks the session's default keyring collection and plays the desktop's prompter over
 * D-Bus. Locking goes through libsecret, unlocking through a direct call to the keyring daemon;
 * both look the collection up by its default alias first. StandInPrompter asks for the prompter
 * names in its constructor, counts and passes on or swallows prompts in filter(), and gives the
 * names up in release().
 */
#include "support/TestKeyring.hpp"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <glib.h>
#include <gtest/gtest.h>

namespace qv::test {

const char* testKeyringPassword() {
    const char* password = g_getenv("QV_TEST_KEYRING_PASSWORD");
    return password && *password ? password : nullptr;
}

namespace {

// The caller owns the returned reference. Null has already been reported as a test failure, so
// callers just return false.
SecretCollection* defaultCollection(SecretService* service) {
    g_autoptr(GError) error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    EXPECT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    return collection;
}

}  // namespace

bool lockDefaultKeyring(SecretService* service) {
    g_autoptr(SecretCollection) collection = defaultCollection(service);
    if (!collection) return false;
    // A one-element list on the stack; the call below only reads it, so there is nothing to free.
    GList objects = {collection, nullptr, nullptr};
    g_autoptr(GError) error = nullptr;
    const int locked = secret_service_lock_sync(service, &objects, nullptr, nullptr, &error);
    EXPECT_EQ(locked, 1) << (error ? error->message : "nothing locked");
    return locked == 1;
}

bool unlockDefaultKeyring(SecretService* service) {
    g_autoptr(SecretCollection) collection = defaultCollection(service);
    // A missing password gives false without adding a test failure, unlike a missing collection.
    if (!collection || !testKeyringPassword()) return false;
    g_autoptr(SecretValue) password = secret_value_new(testKeyringPassword(), -1, "text/plain");
    // The encoded secret arrives as a floating reference; sinking it gives the g_autoptr a
    // reference of its own to drop.
    g_autoptr(GVariant) secret = g_variant_ref_sink(secret_service_encode_dbus_secret(service, password));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), secret), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_NE(reply, nullptr) << (error ? error->message : "");
    return reply != nullptr;
}

StandInPrompter::StandInPrompter(Mode mode) : mode_(mode) {
    g_autoptr(GError) error = nullptr;
    g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        ADD_FAILURE() << error->message;
        return;
    }
    // A private connection, not GLib's shared session one: closing it in release() drops the names
    // without cutting off other D-Bus users in the process.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
        ADD_FAILURE() << error->message;
        return;
    }
    // Added before the names are requested, so no prompt can arrive uncounted.
    filter_ = g_dbus_connection_add_filter(connection_, &StandInPrompter::filter, this, nullptr);
    for (const char* name : {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}) {
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, &error);
        // 1 means this connection now owns the name. A failed call leaves 0, so it is reported the
        // same way.
        guint32 result = 0;
        if (reply) g_variant_get(reply, "(u)", &result);
        if (result != 1) ADD_FAILURE() << "another prompter owns " << name;
    }
}

StandInPrompter::~StandInPrompter() { release(); }

// May be called early by a test and again by the destructor: the cleared connection_ makes the
// second call return at once.
void StandInPrompter::release() {
    if (!connection_) return;
    if (filter_) g_dbus_connection_remove_filter(connection_, filter_);
    filter_ = 0;
    // The bus answers the calls left without a reply with an error.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_clear_object(&connection_);
}

// GDBus hands the message over to the filter: returning it lets normal handling go on, while
// returning null drops it, and then the filter has to release it.
GDBusMessage* StandInPrompter::filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<StandInPrompter*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_member(message), "BeginPrompting") != 0)
        return message;
    ++self->prompts_;
    if (self->mode_ == Mode::failing) return message;
    // Swallowed: the prompt waits for an answer that comes only when the names are given up.
    g_object_unref(message);
    return nullptr;
}

}  // namespace qv::test

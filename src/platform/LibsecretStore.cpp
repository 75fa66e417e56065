#include "platform/LibsecretStore.hpp"

#include "platform/Log.hpp"

// The path-level calls (secret-paths.h) report locked and unlocked matches separately and let a
// write go to the default collection without libsecret's automatic unlock prompt.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <climits>
#include <unordered_set>

namespace qv {

namespace {

using std::unexpected;

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kDefaultCollectionPath = "/org/freedesktop/secrets/aliases/default";
constexpr int kBusQueryTimeoutMs = 2000;
constexpr auto kActivationRetryDelay = std::chrono::seconds(30);

const SecretSchema kSchema = {
    LibsecretStore::kSchemaName,
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

SecretError classify(const GError* error) {
    if (!error) return SecretError::failed;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return SecretError::cancelled;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return SecretError::locked;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return SecretError::unavailable;
        default:
            return SecretError::failed;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_BROKEN_PIPE:  // also G_IO_ERROR_CONNECTION_CLOSED
        case G_IO_ERROR_TIMED_OUT:
            return SecretError::unavailable;
        default:
            return SecretError::failed;
        }
    }
    return SecretError::failed;
}

// The object asked for does not exist (any more): an item deleted between a search and its use,
// or a collection alias that points nowhere.
bool isGone(const GError* error) {
    return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

// D-Bus strings must be valid UTF-8 without NUL; anything else would abort inside GVariant.
bool isDbusText(std::string_view text) {
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

// The attribute table points into the strings it is built from; keep them alive alongside. An
// empty account or profile is left out of the table.
struct Attributes {
    std::string service;
    std::string account;
    std::string profile;
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);

    Attributes(std::string_view serviceText, std::string_view accountText, std::string_view profileText = {})
        : service(serviceText), account(accountText), profile(profileText) {
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        if (!account.empty()) g_hash_table_insert(table, const_cast<char*>("account"), account.data());
        if (!profile.empty()) g_hash_table_insert(table, const_cast<char*>("profile"), profile.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Classifies a failure reported by D-Bus or the Secret Service and records its details, which the
// error kind alone does not carry. The messages name objects and methods, never item values.
SecretError failure(std::string_view what, const GError* error) {
    const SecretError kind = classify(error);
    logWarning("keychain", fmt::format("{} failed ({} {}: {})", what, error ? g_quark_to_string(error->domain) : "?",
                                       error ? error->code : 0, error ? error->message : "no details"));
    return kind;
}

std::vector<std::string> toVector(char** paths) {
    std::vector<std::string> result;
    for (char** p = paths; p && *p; ++p) result.emplace_back(*p);
    return result;
}

std::vector<const char*> toPathArray(const std::vector<std::string>& paths) {
    std::vector<const char*> result;
    for (const auto& path : paths) result.push_back(path.c_str());
    result.push_back(nullptr);
    return result;
}

struct Matches {
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
};

std::expected<Matches, SecretError> search(SecretService* service, GHashTable* attributes) {
    g_autoptr(GError) error = nullptr;
    g_auto(GStrv) unlocked = nullptr;
    g_auto(GStrv) locked = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(service, &kSchema, attributes, nullptr, &unlocked, &locked,
                                                   &error))
        return unexpected(failure("searching items", error));
    return Matches{toVector(unlocked), toVector(locked)};
}

// The attributes of the item at `path`, or nullptr when it went away meanwhile.
std::expected<GHashTable*, SecretError> attributesOf(SecretService* service, const std::string& path) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretItem) item = secret_item_new_for_dbus_path_sync(service, path.c_str(), SECRET_ITEM_NONE, nullptr,
                                                                    &error);
    if (!item) {
        if (isGone(error)) return nullptr;
        return unexpected(failure("loading an item", error));
    }
    GHashTable* attributes = secret_item_get_attributes(item);
    if (!attributes) attributes = g_hash_table_new(g_str_hash, g_str_equal);
    return attributes;
}

}  // namespace

LibsecretStore::LibsecretStore(LibsecretStoreOptions options) : options_(options) {}

UnlockPolicy LibsecretStore::unlockPolicy() const {
    return promptRefused_ ? UnlockPolicy::never : options_.unlock;
}

std::expected<void, SecretError> LibsecretStore::unlock(SecretService* service, const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    if (unlockPolicy() == UnlockPolicy::never) return unexpected(SecretError::locked);
    auto array = toPathArray(paths);
    g_autoptr(GError) error = nullptr;
    g_auto(GStrv) unlocked = nullptr;
    secret_service_unlock_dbus_paths_sync(service, array.data(), nullptr, &unlocked, &error);
    std::expected<void, SecretError> result;
    if (error) {
        result = unexpected(failure("unlocking items", error));
    } else if (toVector(unlocked).size() < paths.size()) {
        // A dismissed prompt completes without an error and without unlocking anything.
        result = unexpected(SecretError::cancelled);
    }
    // Whoever dismissed the prompt, or whatever kept it from showing, would meet it again at
    // every read and save: ask once per run.
    if (!result && result.error() != SecretError::unavailable) promptRefused_ = true;
    return result;
}

std::expected<std::vector<std::string>, SecretError> LibsecretStore::matchingItems(SecretService* service,
                                                                                   std::string_view serviceText,
                                                                                   std::string_view account,
                                                                                   const ProfileMatch& match) {
    Attributes attributes(serviceText, account, match.kind == ProfileMatch::Kind::profile ? match.profile : "");
    auto matches = search(service, attributes.table);
    if (!matches) return unexpected(matches.error());
    // Every matching item, unlocked; fails when one of them cannot be unlocked, since reporting
    // only part of the items would hide the rest from the caller.
    if (auto opened = unlock(service, matches->locked); !opened) return unexpected(opened.error());
    auto paths = std::move(matches->unlocked);
    paths.insert(paths.end(), matches->locked.begin(), matches->locked.end());
    if (match.kind != ProfileMatch::Kind::untagged) return paths;

    // The Secret Service cannot search for a missing attribute: look at each item.
    std::vector<std::string> untagged;
    for (auto& path : paths) {
        auto itemAttributes = attributesOf(service, path);
        if (!itemAttributes) return unexpected(itemAttributes.error());
        if (!*itemAttributes) continue;
        const bool tagged = g_hash_table_contains(*itemAttributes, "profile");
        g_hash_table_unref(*itemAttributes);
        if (!tagged) untagged.push_back(std::move(path));
    }
    return untagged;
}

LibsecretStore::~LibsecretStore() {
    if (service_) g_object_unref(service_);
}

std::expected<void, SecretError> LibsecretStore::checkBusName() {
    // Asking libsecret directly would make D-Bus start the service on demand and wait up to the
    // bus's default call timeout (25 s) for one that never comes up. Check the name first, and
    // start it with a bounded wait.
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        failure("connecting to the session bus", error);
        return unexpected(SecretError::unavailable);
    }

    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusQueryTimeoutMs,
        nullptr, &error);
    if (!owned) {
        failure("asking the session bus for the Secret Service", error);
        return unexpected(SecretError::unavailable);
    }
    gboolean hasOwner = FALSE;
    g_variant_get(owned, "(b)", &hasOwner);
    if (hasOwner) {
        activationFailedAt_.reset();
        return {};
    }

    const auto now = std::chrono::steady_clock::now();
    if (activationFailedAt_ && now - *activationFailedAt_ < kActivationRetryDelay)
        return unexpected(SecretError::unavailable);

    const auto timeoutMs = static_cast<int>(std::clamp<long long>(options_.activationTimeout.count(), 1, INT_MAX));
    g_autoptr(GVariant) started = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
        g_variant_new("(su)", kBusName, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr,
        &error);
    if (!started) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
            activationFailedAt_ = now;
        failure("starting the Secret Service", error);
        return unexpected(SecretError::unavailable);
    }
    return {};
}

std::expected<SecretService*, SecretError> LibsecretStore::connect() {
    if (auto onBus = checkBusName(); !onBus) return unexpected(onBus.error());
    if (service_) return service_;
    g_autoptr(GError) error = nullptr;
    service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service_) {
        const SecretError kind = failure("connecting to the Secret Service", error);
        return unexpected(kind == SecretError::failed ? SecretError::unavailable : kind);
    }
    return service_;
}

std::expected<std::optional<std::string>, SecretError> LibsecretStore::read(std::string_view service,
                                                                            std::string_view account,
                                                                            std::string_view preferredProfile) {
    if (!isDbusText(service) || !isDbusText(account) || !isDbusText(preferredProfile) || account.empty())
        return std::optional<std::string>{};
    auto proxy = connect();
    if (!proxy) return unexpected(proxy.error());

    std::expected<Matches, SecretError> matches = Matches{};
    if (!preferredProfile.empty()) {
        Attributes preferred(service, account, preferredProfile);
        matches = search(*proxy, preferred.table);
    }
    if (matches && matches->unlocked.empty() && matches->locked.empty()) {
        Attributes attributes(service, account);
        matches = search(*proxy, attributes.table);
    }
    if (!matches) return unexpected(matches.error());

    std::string path;
    if (!matches->unlocked.empty()) {
        path = matches->unlocked.front();
    } else if (!matches->locked.empty()) {
        path = matches->locked.front();
        if (auto opened = unlock(*proxy, {path}); !opened) return unexpected(opened.error());
    } else {
        return std::optional<std::string>{};
    }

    g_autoptr(GError) error = nullptr;
    // The value lives in libsecret's non-pageable memory, wiped when it is released; only the
    // returned copy leaves it.
    g_autoptr(SecretValue) value = secret_service_get_secret_for_dbus_path_sync(*proxy, path.c_str(), nullptr, &error);
    if (!value) {
        // The item went away between the search and the read.
        if (isGone(error)) return std::optional<std::string>{};
        return unexpected(failure("reading an item", error));
    }
    gsize length = 0;
    const char* bytes = secret_value_get(value, &length);
    if (!bytes || !g_utf8_validate_len(bytes, length, nullptr)) return unexpected(SecretError::invalidData);
    return std::optional<std::string>(std::string(bytes, length));
}

std::expected<void, SecretError> LibsecretStore::write(std::string_view service, std::string_view account,
                                                       std::string_view secret, std::string_view label,
                                                       std::string_view profile) {
    if (!isDbusText(service) || !isDbusText(account) || !isDbusText(label) || !isDbusText(secret) ||
        !isDbusText(profile) || account.empty())
        return unexpected(SecretError::invalidData);
    auto proxy = connect();
    if (!proxy) return unexpected(proxy.error());

    Attributes attributes(service, account, profile);
    const std::string labelText(label);
    g_autoptr(SecretValue) value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    g_autoptr(GError) error = nullptr;

    if (unlockPolicy() == UnlockPolicy::prompt) {
        // Replaces an item with the same attributes in the default collection, creating the
        // collection or unlocking it (with the user's help) when needed.
        if (secret_service_store_sync(*proxy, &kSchema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                      labelText.c_str(), value, nullptr, &error))
            return {};
        const SecretError kind = failure("storing an item", error);
        if (kind != SecretError::locked && kind != SecretError::cancelled) return unexpected(kind);
        // The store unlocked with a prompt and still found the collection locked: the user said no.
        promptRefused_ = true;
        return unexpected(SecretError::cancelled);
    }

    // The same item as above, created without any prompt: a locked or missing default collection
    // comes back as an error instead.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&builder, "{ss}", "service", attributes.service.c_str());
    g_variant_builder_add(&builder, "{ss}", "account", attributes.account.c_str());
    if (!attributes.profile.empty()) g_variant_builder_add(&builder, "{ss}", "profile", attributes.profile.c_str());
    g_variant_builder_add(&builder, "{ss}", "xdg:schema", kSchema.name);
    g_autoptr(GHashTable) properties =
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                        g_variant_ref_sink(g_variant_new_string(labelText.c_str())));
    g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                        g_variant_ref_sink(g_variant_builder_end(&builder)));
    g_autofree char* created = secret_service_create_item_dbus_path_sync(
        *proxy, kDefaultCollectionPath, properties, value, SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
    if (created) return {};
    // No default collection yet: creating one means asking the user for its password.
    if (isGone(error)) return unexpected(SecretError::locked);
    return unexpected(failure("creating an item", error));
}

std::expected<void, SecretError> LibsecretStore::remove(std::string_view service, std::string_view account,
                                                        const ProfileMatch& match) {
    if (!isDbusText(service) || !isDbusText(account) || !isDbusText(match.profile) || account.empty()) return {};
    auto proxy = connect();
    if (!proxy) return unexpected(proxy.error());

    auto paths = matchingItems(*proxy, service, account, match);
    if (!paths) return unexpected(paths.error());
    for (const auto& path : *paths) {
        g_autoptr(GError) error = nullptr;
        if (secret_service_delete_item_dbus_path_sync(*proxy, path.c_str(), nullptr, &error)) continue;
        if (isGone(error)) continue;
        return unexpected(failure("deleting an item", error));
    }
    return {};
}

std::expected<std::vector<std::string>, SecretError> LibsecretStore::accounts(std::string_view service,
                                                                              const ProfileMatch& match) {
    if (!isDbusText(service) || !isDbusText(match.profile)) return std::vector<std::string>{};
    auto proxy = connect();
    if (!proxy) return unexpected(proxy.error());

    auto paths = matchingItems(*proxy, service, {}, match);
    if (!paths) return unexpected(paths.error());

    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    for (const auto& path : *paths) {
        auto itemAttributes = attributesOf(*proxy, path);
        if (!itemAttributes) return unexpected(itemAttributes.error());
        if (!*itemAttributes) continue;
        const auto* account = static_cast<const char*>(g_hash_table_lookup(*itemAttributes, "account"));
        if (account && seen.insert(account).second) result.emplace_back(account);
        g_hash_table_unref(*itemAttributes);
    }
    return result;
}

}  // namespace qv

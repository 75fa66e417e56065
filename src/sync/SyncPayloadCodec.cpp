/*
 * Translates workspaces, environments, bookmarks and settings to and from the field maps that sync
 * exchanges. syncFields() writes each model as JSON values, leaving out proxy and credential
 * passwords; applySyncFields() reads a map into an existing model field by field through
 * applyField(), replacing unusable values with defaults. For an environment, the local passwords
 * are put back after all fields are read. syncOrder() gives records of one type a stable order.
 */
#include "sync/SyncPayloadCodec.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"
#include "sync/GraphemeClusters.hpp"

#include <string_view>

namespace qv {

namespace {

// Counted in grapheme clusters, so an accented letter or a joined emoji is one character and is
// not cut in half.
constexpr std::size_t kMaxNameCharacters = 200;

// An absent value is written as an explicit null, not left out, so a partial update can also clear
// the field on the receiving side.
JSONValue optionalText(const std::optional<std::string>& text) { return text ? JSONValue(*text) : JSONValue(); }

JSONValue optionalId(const std::optional<Uuid>& id) { return id ? JSONValue(id->toLowerString()) : JSONValue(); }

// Each field is read on its own. Every field's default is also what an unusable value gives, so
// a missing key of a complete record reads as null.
template <typename T, typename Read>
void applyField(const FieldMap& fields, const std::string& key, bool complete, T& target, Read read) {
    // A partial map leaves fields it does not name alone. With just "name" present, a workspace
    // keeps its icon when complete is false, but gets the folder icon when it is true.
    const auto found = fields.find(key);
    if (found != fields.end()) {
        target = read(found->second);
    } else if (complete) {
        target = read(JSONValue());
    }
}

std::string textOr(const JSONValue& value, std::string fallback) {
    const auto* text = value.string();
    return text ? *text : std::move(fallback);
}

template <typename E>
E enumOr(const JSONValue& value, E fallback) {
    // A value of another JSON type and a string that names no enumerator both end in the fallback,
    // so an unknown choice does not make the whole record fail.
    const auto* text = value.string();
    if (!text) return fallback;
    return parseRaw<E>(*text).value_or(fallback);
}

// A received name is cut, never trimmed; an empty one gives the default name.
std::string nameOr(const JSONValue& value, std::string_view defaultNameKey) {
    const auto* text = value.string();
    // A name of spaces only is not empty and stays as it is. One of 250 characters keeps its first
    // 200.
    if (!text || text->empty()) return tr(defaultNameKey);
    return firstGraphemeClusters(*text, kMaxNameCharacters);
}

std::optional<std::string> orderKey(const JSONValue& value) {
    // An empty string stays a present key here, although orderedBefore() sorts it like a missing
    // one.
    const auto* text = value.string();
    return text ? std::optional(*text) : std::nullopt;
}

std::optional<Uuid> identifier(const JSONValue& value) {
    const auto* text = value.string();
    // Text that is not a UUID gives no identifier, which for a workspaceId means the record
    // belongs to no workspace.
    return text ? Uuid::parse(*text) : std::nullopt;
}

std::string memberText(const JSONValue::Object& object, const std::string& key) {
    const auto found = object.find(key);
    return found == object.end() ? std::string() : textOr(found->second, {});
}

template <typename Record>
bool orderedBefore(const Record& a, const Record& b) {
    // A missing key sorts as empty text, ahead of records with a key. When neither key is less
    // than the other, the lower-case id decides, so machines with the same records show the same
    // order.
    const std::string keyA = a.sortKey.value_or("");
    const std::string keyB = b.sortKey.value_or("");
    if (canonicalTextLess(keyA, keyB)) return true;
    if (canonicalTextLess(keyB, keyA)) return false;
    return a.id.toLowerString() < b.id.toLowerString();
}

}  // namespace

FieldMap syncFields(const EnvWorkspace& workspace) {
    return FieldMap{
        {"name", workspace.name},
        {"icon", rawValue(workspace.icon)},
        {"color", rawValue(workspace.color)},
        {"sortKey", optionalText(workspace.sortKey)},
    };
}

FieldMap syncFields(const BrowserEnvironment& environment) {
    // Stays null without a proxy, which the reading side turns back into no proxy. The object
    // holds no password, just type, host, port and user name.
    JSONValue proxy;
    if (const auto& config = environment.proxyConfig) {
        proxy = JSONValue::Object{
            {"type", rawValue(config->type)},
            {"host", config->host},
            {"port", config->port},
            {"username", config->username},
        };
    }
    JSONValue credential;
    // Only the user name is sent; the receiving machine keeps a password of its own where
    // carryOverLocalPasswords() allows it.
    if (environment.credential) credential = JSONValue::Object{{"username", environment.credential->username}};
    return FieldMap{
        {"name", environment.name},
        {"color", rawValue(environment.color)},
        {"note", environment.note},
        {"deviceMode", environment.deviceMode == DeviceMode::mobile ? "mobile" : "desktop"},
        {"mobilePreset", rawValue(environment.mobilePreset)},
        {"workspaceId", optionalId(environment.workspaceId)},
        {"proxyConfig", std::move(proxy)},
        {"credential", std::move(credential)},
        {"sortKey", optionalText(environment.sortKey)},
    };
}

FieldMap syncFields(const BookmarkItem& bookmark) {
    return FieldMap{
        {"title", bookmark.title},
        {"urlString", bookmark.urlString},
        {"workspaceId", optionalId(bookmark.workspaceId)},
        {"sortKey", optionalText(bookmark.sortKey)},
    };
}

FieldMap syncFields(const AppSettings& settings) {
    // Only the settings named here are synced; a new one needs an entry here and a matching read
    // in applySyncFields().
    return FieldMap{
        {"appearance", rawValue(settings.appearance)},
        {"language", rawValue(settings.language)},
        {"showBookmarksBar", settings.showBookmarksBar},
        {"showUnreadBadges", settings.showUnreadBadges},
        {"searchEngine", rawValue(settings.searchEngine)},
        {"newTabBehavior", settings.newTabBehavior == NewTabBehavior::customURL ? "customURL" : "startPage"},
        {"customHomepageURL", settings.customHomepageURL},
        {"defaultPageZoom", settings.defaultPageZoom},
    };
}

SyncRecordSet workspaceAndEnvironmentRecords(const std::vector<EnvWorkspace>& workspaces,
                                             const std::vector<BrowserEnvironment>& environments) {
    SyncRecordSet records;
    for (const auto& workspace : workspaces) {
        // If two workspaces shared an id, the later one would replace the earlier. The type is
        // part of the key, so an environment with the same id does not collide.
        records.insert_or_assign(SyncKey::make("workspace", workspace.id.toLowerString()), syncFields(workspace));
    }
    for (const auto& environment : environments) {
        records.insert_or_assign(SyncKey::make("environment", environment.id.toLowerString()),
                                 syncFields(environment));
    }
    return records;
}

std::optional<EnvProxyConfig> proxyConfigFromSyncValue(const JSONValue& value, std::string localPassword) {
    const auto* object = value.object();
    // Null or any other non-object value means no proxy at all, unlike an object with unusable
    // members, which still gives a proxy with defaults.
    if (!object) return std::nullopt;
    EnvProxyConfig config;
    config.type = ProxyType::none;
    if (const auto type = object->find("type"); type != object->end()) {
        const auto parsed = enumOr(type->second, ProxyType::none);
        // Only these two types are taken over from the service. Anything else leaves the type at
        // none, while host, port and user name are still read.
        if (parsed == ProxyType::http || parsed == ProxyType::socks5) config.type = parsed;
    }
    config.host = memberText(*object, "host");
    // The default covers both a missing port and one that has no integer value.
    config.port = 8080;
    if (const auto port = object->find("port"); port != object->end()) {
        config.port = port->second.intValue().value_or(8080);
    }
    config.username = memberText(*object, "username");
    // The password comes from the caller and not from the received value, even if the object had
    // such a member.
    config.password = std::move(localPassword);
    return config;
}

void applySyncFields(const FieldMap& fields, EnvWorkspace& workspace, bool complete) {
    applyField(fields, "name", complete, workspace.name, [](const JSONValue& v) { return nameOr(v, "Workspace"); });
    applyField(fields, "icon", complete, workspace.icon,
               [](const JSONValue& v) { return enumOr(v, WorkspaceIcon::folder); });
    applyField(fields, "color", complete, workspace.color, [](const JSONValue& v) { return enumOr(v, EnvColor::blue); });
    applyField(fields, "sortKey", complete, workspace.sortKey, orderKey);
}

RefusedPasswords applySyncFields(const FieldMap& fields, BrowserEnvironment& environment, bool complete) {
    // The passwords are decided once every field is read: they depend on the proxy and the user
    // names as received.
    const BrowserEnvironment local{.proxyConfig = environment.proxyConfig, .credential = environment.credential};
    applyField(fields, "name", complete, environment.name,
               [](const JSONValue& v) { return nameOr(v, "Environment"); });
    applyField(fields, "color", complete, environment.color,
               [](const JSONValue& v) { return enumOr(v, EnvColor::blue); });
    applyField(fields, "note", complete, environment.note, [](const JSONValue& v) { return textOr(v, {}); });
    applyField(fields, "deviceMode", complete, environment.deviceMode, [](const JSONValue& v) {
        const auto* text = v.string();
        // Only the exact text "mobile" selects mobile; null, another type or other text gives
        // desktop.
        return text && *text == "mobile" ? DeviceMode::mobile : DeviceMode::desktop;
    });
    applyField(fields, "mobilePreset", complete, environment.mobilePreset,
               [](const JSONValue& v) { return enumOr(v, MobilePreset::iphone15); });
    applyField(fields, "workspaceId", complete, environment.workspaceId, identifier);
    applyField(fields, "proxyConfig", complete, environment.proxyConfig,
               [](const JSONValue& v) { return proxyConfigFromSyncValue(v, {}); });
    // Remembers whether this call replaced the credential, so that a partial update without that
    // key does not remove a local one for being empty.
    const bool credentialRead = complete || fields.contains("credential");
    applyField(fields, "credential", complete, environment.credential, [](const JSONValue& v) {
        std::optional<EnvCredential> result;
        if (const auto* object = v.object()) result = EnvCredential{memberText(*object, "username"), {}};
        return result;
    });
    applyField(fields, "sortKey", complete, environment.sortKey, orderKey);

    // Must follow the reads of both proxy and credential, as it compares the new values with the
    // local copy. What it refuses is handed to the caller.
    const RefusedPasswords refused = carryOverLocalPasswords(environment, &local);
    // A received credential is kept only with a user name or the password it keeps.
    if (credentialRead && environment.credential && !environment.credential->hasContent())
        environment.credential.reset();
    return refused;
}

void applySyncFields(const FieldMap& fields, BookmarkItem& bookmark, bool complete) {
    // A missing title in a complete record becomes empty text; no default name is used as for
    // workspaces.
    applyField(fields, "title", complete, bookmark.title, [](const JSONValue& v) { return textOr(v, {}); });
    // Bookmarks made here never keep a password of their address; received ones do not either.
    applyField(fields, "urlString", complete, bookmark.urlString,
               [](const JSONValue& v) { return addressWithoutPassword(textOr(v, {})); });
    applyField(fields, "workspaceId", complete, bookmark.workspaceId, identifier);
    applyField(fields, "sortKey", complete, bookmark.sortKey, orderKey);
}

void applySyncFields(const FieldMap& fields, AppSettings& settings, bool complete) {
    // Both switches default to on, so null or a non-boolean value shows the bar and the badges.
    const auto flag = [](const JSONValue& v) {
        const auto* value = v.boolean();
        return value ? *value : true;
    };
    applyField(fields, "appearance", complete, settings.appearance,
               [](const JSONValue& v) { return enumOr(v, AppAppearance::system); });
    applyField(fields, "language", complete, settings.language,
               [](const JSONValue& v) { return enumOr(v, AppLanguage::system); });
    applyField(fields, "showBookmarksBar", complete, settings.showBookmarksBar, flag);
    applyField(fields, "showUnreadBadges", complete, settings.showUnreadBadges, flag);
    applyField(fields, "searchEngine", complete, settings.searchEngine,
               [](const JSONValue& v) { return enumOr(v, SearchEngine::google); });
    applyField(fields, "newTabBehavior", complete, settings.newTabBehavior, [](const JSONValue& v) {
        const auto* text = v.string();
        return text && *text == "customURL" ? NewTabBehavior::customURL : NewTabBehavior::startPage;
    });
    // As for bookmarks: a received address never brings a password along.
    applyField(fields, "customHomepageURL", complete, settings.customHomepageURL,
               [](const JSONValue& v) { return typedAddressWithoutPassword(textOr(v, {})); });
    applyField(fields, "defaultPageZoom", complete, settings.defaultPageZoom, [](const JSONValue& v) {
        const auto* number = v.number();
        // The limits themselves are accepted. A value outside them is not moved to the nearest
        // limit: 5.0 becomes 1.0, not 3.0.
        return number && *number >= 0.3 && *number <= 3.0 ? *number : 1.0;
    });
}

// These overloads give other files access to the template, which is local to this one. Equal
// records compare false both ways, so they can serve as a sort predicate.
bool syncOrder(const EnvWorkspace& a, const EnvWorkspace& b) { return orderedBefore(a, b); }

bool syncOrder(const BrowserEnvironment& a, const BrowserEnvironment& b) { return orderedBefore(a, b); }

bool syncOrder(const BookmarkItem& a, const BookmarkItem& b) { return orderedBefore(a, b); }

}  // namespace qv

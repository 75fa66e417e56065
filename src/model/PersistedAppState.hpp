#pragma once

// The state document (the whole persistent state of the store), the cookie in JSON form, and
// the record of a backup file.

#include "model/BrowserEnvironment.hpp"
#include "model/Enums.hpp"
#include "model/Records.hpp"
#include "platform/Date.hpp"
#include "platform/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _SoupCookie SoupCookie;

namespace qv {

// Tombstone of an environment whose deletion arrived through sync; kept until the environment
// exists again or the tombstone is 30 days old. The proxy and login credential it had (without
// their passwords) say what the passwords the keyring keeps for it belong to: an environment that
// comes back gets them only for the same proxy and user name.
struct RemovedEnvironment {
    Uuid id;
    std::string name;
    Date removedAt;
    std::optional<EnvProxyConfig> proxyConfig;
    std::optional<EnvCredential> credential;

    friend bool operator==(const RemovedEnvironment&, const RemovedEnvironment&) = default;
};

// The document of the state file. Decoding supplies nothing for an absent optional field; what
// an absent list or settings record means is decided by the store's loading. A workspace,
// environment or tab whose identifier an earlier one in the document holds already is given a
// fresh identifier while decoding, so that no two share what is keyed by it.
struct PersistedAppState {
    std::optional<std::vector<EnvWorkspace>> workspaces;
    std::optional<Uuid> activeWorkspaceId;  // none: the "All Environments" view
    std::vector<BrowserEnvironment> environments;
    std::optional<Uuid> primaryEnvironmentId;
    std::optional<Uuid> secondaryEnvironmentId;
    std::optional<Uuid> tertiaryEnvironmentId;
    std::optional<Uuid> quaternaryEnvironmentId;
    SplitLayoutMode layoutMode = SplitLayoutMode::single;
    bool isSidebarVisible = true;
    std::vector<std::string> recentURLs;
    std::optional<std::vector<BookmarkItem>> bookmarks;
    std::optional<AppSettings> settings;
    std::optional<std::vector<HistoryEntry>> history;
    std::optional<std::vector<RemovedEnvironment>> removedEnvironments;

    friend bool operator==(const PersistedAppState&, const PersistedAppState&) = default;
};

// The state document as a save hands it to the writer's thread: the same fields, the lists
// held through shared parts, so that a save can share with the one before it (still being
// written) the lists and environments that did not change since. Nothing a part points at
// changes once it is shared.
struct SharedAppState {
    template <class T>
    using Part = std::shared_ptr<const T>;

    Part<std::vector<EnvWorkspace>> workspaces;
    std::optional<Uuid> activeWorkspaceId;
    std::vector<Part<BrowserEnvironment>> environments;
    std::optional<Uuid> primaryEnvironmentId;
    std::optional<Uuid> secondaryEnvironmentId;
    std::optional<Uuid> tertiaryEnvironmentId;
    std::optional<Uuid> quaternaryEnvironmentId;
    SplitLayoutMode layoutMode = SplitLayoutMode::single;
    bool isSidebarVisible = true;
    Part<std::vector<std::string>> recentURLs;
    Part<std::vector<BookmarkItem>> bookmarks;
    Part<AppSettings> settings;
    Part<std::vector<HistoryEntry>> history;
    Part<std::vector<RemovedEnvironment>> removedEnvironments;
};

struct SoupCookieDeleter {
    void operator()(SoupCookie* cookie) const;
};
using SoupCookiePtr = std::unique_ptr<SoupCookie, SoupCookieDeleter>;
// How many cookies of an import have been handled, of how many in all.
using CookieImportProgress = std::function<void(std::int64_t handled, std::int64_t total)>;

// A cookie in JSON form (backups, the cookie inspector's copy). It has no identity and no
// equality of its own.
struct SerializedCookie {
    std::string name;
    std::string value;
    std::string domain;  // exactly as the cookie store gives it (".example.com" for a domain cookie)
    std::string path;
    std::optional<Date> expiresDate;  // none: a session cookie
    bool isSecure = false;
    bool isHTTPOnly = false;
    // Kept for the file format. libsoup has no cookie version: cookies taken from it carry 0,
    // and the value is ignored when a cookie is made.
    std::int64_t version = 0;

    // Name, value, domain, path, expiry, secure and HTTP-only copied one to one.
    static SerializedCookie fromCookie(SoupCookie* cookie);

    // A cookie with those properties, or null when it is one a cookie store would refuse: no
    // domain, no name and no value, a path that does not start with "/", control characters,
    // or a ";" (in the name also an "=") that would split it in a header. Same-site policy and
    // the other attributes are libsoup's defaults.
    SoupCookiePtr httpCookie() const;
};

// The content of a backup file.
struct QuorvelBackupFile {
    static constexpr std::int64_t kCurrentVersion = 2;

    std::int64_t version = kCurrentVersion;  // any integer is read
    Date exportedAt;
    PersistedAppState state;
    // Keyed by the environment's identifier in upper-case text, taken over with whatever keys
    // a file holds (the cookie import uses only keys that read as identifiers). An environment
    // without cookies has no entry.
    std::map<std::string, std::vector<SerializedCookie>> cookiesByEnvironment;
};

// JSON forms. Decoding throws coding::DecodingError, encoding coding::EncodingError (see
// model/JsonCoding.hpp, which also has the document functions that never throw).
void to_json(nlohmann::json& j, const RemovedEnvironment& removed);
void to_json(nlohmann::ordered_json& j, const RemovedEnvironment& removed);
void from_json(const nlohmann::json& j, RemovedEnvironment& removed);

void to_json(nlohmann::json& j, const PersistedAppState& state);
void to_json(nlohmann::ordered_json& j, const PersistedAppState& state);
void from_json(const nlohmann::json& j, PersistedAppState& state);

// Written only: the document it stands for is read back as a PersistedAppState.
void to_json(nlohmann::ordered_json& j, const SharedAppState& state);

void to_json(nlohmann::json& j, const SerializedCookie& cookie);
void to_json(nlohmann::ordered_json& j, const SerializedCookie& cookie);
void from_json(const nlohmann::json& j, SerializedCookie& cookie);

void to_json(nlohmann::json& j, const QuorvelBackupFile& backup);
void to_json(nlohmann::ordered_json& j, const QuorvelBackupFile& backup);
void from_json(const nlohmann::json& j, QuorvelBackupFile& backup);

}  // namespace qv

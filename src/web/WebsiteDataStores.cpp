#include "web/WebsiteDataStores.hpp"

#include "platform/GObjectPtr.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "web/ProxyLogin.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogCategory = "web";
constexpr const char* kFolderName = "WebsiteData";
constexpr const char* kCookieFileName = "cookies.sqlite";

// Deletes one folder tree after making sure it lies inside `root`. A folder that does not exist
// counts as removed.
std::expected<void, WebsiteDataFailure> removeFolderInside(const fs::path& root, const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) return {};
    if (!isPathInside(root, folder)) {
        logWarning(kLogCategory, fmt::format("not removing {}: it lies outside {}", folder.string(), root.string()));
        return std::unexpected(WebsiteDataFailure::storage);
    }
    // The network process may still be deleting files of its own in there; an entry that goes
    // away under the walk is not a failure, so walk again while the folder remains.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ec.clear();
        fs::remove_all(folder, ec);
        std::error_code probe;
        if (!ec || !fs::exists(fs::symlink_status(folder, probe))) {
            ec.clear();
            break;
        }
        if (ec != std::errc::no_such_file_or_directory && ec != std::errc::directory_not_empty) break;
    }
    if (ec) {
        logWarning(kLogCategory, fmt::format("cannot remove {}: {}", folder.string(), ec.message()));
        return std::unexpected(WebsiteDataFailure::storage);
    }
    return {};
}

// The identifiers naming folders in `root` by their canonical text.
void addIdentifiersNamingFolders(const fs::path& root, std::set<Uuid>& ids) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        const std::string name = it->path().filename().string();
        if (auto id = Uuid::parse(name); id && id->toString() == name) ids.insert(*id);
    }
}

std::expected<void, WebsiteDataFailure> removeFolders(fs::path dataRoot, fs::path dataFolder, fs::path cacheRoot,
                                                      fs::path cacheFolder) {
    auto data = dataRoot.empty() ? std::expected<void, WebsiteDataFailure>{}
                                 : removeFolderInside(dataRoot, dataFolder);
    auto cache = removeFolderInside(cacheRoot, cacheFolder);
    if (!data) return data;
    return cache;
}

// GLib's TLS layer keeps one cache of TLS sessions per process, keyed by the server's address
// and name (and a client certificate, which our sessions never hold), and every environment's
// session lives in the one network process. A site could tell by a resumed session that two
// environments are one browser, and a resumed session skips the certificate check, so an
// environment would load a page whose certificate only another environment accepted. Sessions
// are kept only from session tickets, so without tickets there is nothing to resume. The network
// process reads the variable when it starts, hence before the web context exists; unset, it is
// what GLib's layer would use anyway, and a priority string the user chose is kept.
void keepTlsSessionsApart() {
    constexpr const char* kVariable = "G_TLS_GNUTLS_PRIORITY";
    constexpr const char* kNoTickets = "%NO_TICKETS";
    const char* chosen = std::getenv(kVariable);
    if (chosen != nullptr && std::strstr(chosen, kNoTickets) != nullptr) return;
    const std::string priority = chosen == nullptr || *chosen == '\0' ? fmt::format("NORMAL:%COMPAT:{}", kNoTickets)
                                                                      : fmt::format("{}:{}", chosen, kNoTickets);
    if (setenv(kVariable, priority.c_str(), 1) != 0)
        logWarning(kLogCategory, "cannot turn TLS session tickets off; environments may resume each other's sessions");
}

WebKitWebContext* newWebContext() {
    keepTlsSessionsApart();
    return webkit_web_context_new();
}

}  // namespace

WebsiteDataStores::WebsiteDataStores() : WebsiteDataStores(ContextSettings{}) {}

WebsiteDataStores::WebsiteDataStores(ContextSettings settings)
    : context_(newWebContext()), alive_(std::make_shared<WebsiteDataStores*>(this)) {
    webkit_web_context_set_spell_checking_enabled(context_, settings.spellChecking);
    // Pages of one environment must not be able to read another's data through a shared
    // cache of the web process; WebKit keeps memory caches per session already, and the
    // sandbox stays on (it is WebKit's default and nothing here turns it off).
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);
}

WebsiteDataStores::~WebsiteDataStores() {
    *alive_ = nullptr;
    dropAll();
    g_object_unref(context_);
}

fs::path WebsiteDataStores::dataRoot() {
    auto base = dataDirectory();
    if (!base) return {};
    return *base / kFolderName;
}

fs::path WebsiteDataStores::cacheRoot() { return cacheDirectory() / kFolderName; }

fs::path WebsiteDataStores::dataFolder(Uuid environmentId) {
    fs::path root = dataRoot();
    if (root.empty()) return {};
    return root / environmentId.toString();
}

fs::path WebsiteDataStores::cacheFolder(Uuid environmentId) { return cacheRoot() / environmentId.toString(); }

std::vector<Uuid> WebsiteDataStores::storedIdentifiers() {
    std::set<Uuid> ids;
    // Only this data folder's own stores: the cache folder is shared by every data folder of the
    // user, so a cache with no data store here may well belong to another one's environment.
    if (const fs::path root = dataRoot(); !root.empty()) addIdentifiersNamingFolders(root, ids);
    return {ids.begin(), ids.end()};
}

WebsiteDataStores::Entry& WebsiteDataStores::entry(Uuid environmentId) {
    auto [it, inserted] = entries_.try_emplace(environmentId);
    if (!inserted) return it->second;

    Entry& created = it->second;
    const fs::path dataFolderPath = dataFolder(environmentId);
    const fs::path cacheFolderPath = cacheFolder(environmentId);
    bool persistent = !dataFolderPath.empty() && ensurePrivateDirectory(dataFolderPath).has_value() &&
                      ensurePrivateDirectory(cacheFolderPath).has_value();
    if (persistent) {
        created.session = webkit_network_session_new(dataFolderPath.c_str(), cacheFolderPath.c_str());
        WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(created.session);
        const fs::path cookieFile = dataFolderPath / kCookieFileName;
        webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        // Without a data folder nothing can be kept; the environment still browses, in memory.
        logWarning(kLogCategory, "website data folder unavailable; the environment's data is kept in memory only");
        created.session = webkit_network_session_new_ephemeral();
    }
    // Passwords of sites and proxies are never stored by WebKit: the program's own vault keeps
    // what it must, in the keyring.
    webkit_network_session_set_persistent_credential_storage_enabled(created.session, FALSE);
    applyProxy(created, std::nullopt);
    return created;
}

WebKitNetworkSession* WebsiteDataStores::session(Uuid environmentId) { return entry(environmentId).session; }

WebKitNetworkSession* WebsiteDataStores::sessionFor(Uuid environmentId, const std::optional<EnvProxyConfig>& proxy) {
    const bool existed = entries_.contains(environmentId);
    Entry& found = entry(environmentId);
    std::optional<ProxyConfiguration> wanted = proxy ? proxy->proxyConfiguration() : std::nullopt;
    if (!existed || found.proxy != wanted) applyProxy(found, std::move(wanted));
    return found.session;
}

WebKitNetworkSession* WebsiteDataStores::existingSession(Uuid environmentId) const {
    auto it = entries_.find(environmentId);
    return it == entries_.end() ? nullptr : it->second.session;
}

std::vector<Uuid> WebsiteDataStores::sessionIds() const {
    std::vector<Uuid> ids;
    for (const auto& [id, _] : entries_) ids.push_back(id);
    return ids;
}

void WebsiteDataStores::setProxy(Uuid environmentId, const std::optional<EnvProxyConfig>& proxy) {
    applyProxy(entry(environmentId), proxy ? proxy->proxyConfiguration() : std::nullopt);
}

void WebsiteDataStores::applyProxy(Entry& target, std::optional<ProxyConfiguration> proxy) {
    if (!proxy) {
        // "Direct (System)": whatever the desktop's proxy settings say.
        webkit_network_session_set_proxy_settings(target.session, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
    } else {
        // A SOCKS5 proxy takes its credential from the URI; an HTTP proxy's URI carries none,
        // its 407 challenges are answered from the environment's credential instead.
        std::string uri = proxy->type == ProxyType::socks5 ? proxy->uriWithCredential() : proxy->uri();
        const char* const noExceptions[] = {nullptr};
        WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(uri.c_str(), noExceptions);
        webkit_network_session_set_proxy_settings(target.session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
        webkit_network_proxy_settings_free(settings);
        wipe(uri);
    }
    // Behind a proxy the site icons come from WebKit, loaded through that proxy; the icon
    // service fetches them itself only for environments that connect without one.
    webkit_website_data_manager_set_favicons_enabled(webkit_network_session_get_website_data_manager(target.session),
                                                     proxy.has_value());
    target.proxy = std::move(proxy);
}

std::optional<ProxyConfiguration::Credential> WebsiteDataStores::httpProxyCredential(Uuid environmentId) const {
    auto it = entries_.find(environmentId);
    if (it == entries_.end() || !it->second.proxy || it->second.proxy->type != ProxyType::http) return std::nullopt;
    return it->second.proxy->credential;
}

bool WebsiteDataStores::usesOwnProxy(Uuid environmentId) const {
    auto it = entries_.find(environmentId);
    return it != entries_.end() && it->second.proxy.has_value();
}

std::optional<Uuid> WebsiteDataStores::environmentOf(WebKitNetworkSession* session) const {
    for (const auto& [id, found] : entries_)
        if (found.session == session) return id;
    return std::nullopt;
}

void WebsiteDataStores::drop(Uuid environmentId) {
    auto it = entries_.find(environmentId);
    if (it == entries_.end()) return;
    if (it->second.proxy && it->second.proxy->credential) wipe(it->second.proxy->credential->password);
    g_object_unref(it->second.session);
    entries_.erase(it);
}

void WebsiteDataStores::dropAll() {
    while (!entries_.empty()) drop(entries_.begin()->first);
}

Task<std::expected<void, WebsiteDataFailure>> WebsiteDataStores::clear(Uuid environmentId) {
    WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session(environmentId));
    // The manager may go with its session while WebKit works; keep it until the answer.
    const auto kept = refGObject(manager);
    GioResult result = co_await gioAsync([manager](GAsyncReadyCallback callback, gpointer data) {
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, callback, data);
    });
    GErrorPtr error;
    if (!webkit_website_data_manager_clear_finish(manager, result, error.out())) {
        logWarning(kLogCategory, fmt::format("clearing website data failed: {}", redactUserInfo(error.message())));
        co_return std::unexpected(WebsiteDataFailure::engine);
    }
    co_return std::expected<void, WebsiteDataFailure>{};
}

Task<std::expected<void, WebsiteDataFailure>> WebsiteDataStores::remove(Uuid environmentId) {
    std::weak_ptr<WebsiteDataStores*> alive = alive_;
    if (hasSession(environmentId)) {
        // Emptying the store through WebKit first makes the network process let go of what it
        // holds open, so nothing is written back into the folders after they are deleted.
        auto cleared = co_await clear(environmentId);
        auto locked = alive.lock();
        if (!locked || *locked == nullptr) co_return cleared;
        (*locked)->drop(environmentId);
    }
    fs::path data = dataFolder(environmentId);
    fs::path cache = cacheFolder(environmentId);
    auto removed = co_await runInBackground(&removeFolders, dataRoot(), std::move(data), cacheRoot(), std::move(cache));
    if (!removed)
        logWarning(kLogCategory, fmt::format("the website data of {} is not removed", environmentId.toString()));
    co_return removed;
}

}  // namespace qv

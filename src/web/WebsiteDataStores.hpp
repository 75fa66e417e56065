#pragma once

// The website data of every environment. Each environment has its own WebKit network session:
// its own cookie jar (SQLite, on disk), local storage, IndexedDB, HTTP cache and proxy, kept in
// folders named by the environment's identifier. All sessions share one web context, so web
// processes are pooled while the data stays apart. Main thread only.

#include "model/BrowserEnvironment.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"

#include <webkit/webkit.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace qv {

enum class WebsiteDataFailure {
    engine,   // WebKit reported an error while clearing the data
    storage,  // a folder could not be removed, or lies outside the data roots
};

class WebsiteDataStores {
public:
    // What holds for every web view at once. WebKit keeps these on the web context, so they are
    // set here, where the one context is made; the engine's default context serves no view of ours.
    struct ContextSettings {
        bool spellChecking = false;
    };

    WebsiteDataStores();
    explicit WebsiteDataStores(ContextSettings settings);
    ~WebsiteDataStores();
    WebsiteDataStores(const WebsiteDataStores&) = delete;
    WebsiteDataStores& operator=(const WebsiteDataStores&) = delete;

    // The one web context every web view of the program belongs to.
    WebKitWebContext* context() const { return context_; }

    // The environment's session, created on first use. Created here, it connects through the
    // system's proxy settings until a proxy is applied; web views are only ever built through
    // sessionFor, which applies the environment's own proxy first.
    WebKitNetworkSession* session(Uuid environmentId);
    // The environment's session with the environment's proxy in force: created on first use
    // with it, and given it again when the session was created (or last set) with another one.
    WebKitNetworkSession* sessionFor(Uuid environmentId, const std::optional<EnvProxyConfig>& proxy);
    // The session when one exists; never creates one.
    WebKitNetworkSession* existingSession(Uuid environmentId) const;
    bool hasSession(Uuid environmentId) const { return existingSession(environmentId) != nullptr; }
    std::vector<Uuid> sessionIds() const;

    // Routes the environment's traffic through `proxy` (a usable one), or through the system's
    // proxy settings (none or unusable). Creates the session when there is none.
    void setProxy(Uuid environmentId, const std::optional<EnvProxyConfig>& proxy);
    // The user name and password an HTTP proxy of the environment asks for in a 407 challenge;
    // none when the environment has no HTTP proxy with a user name.
    std::optional<ProxyConfiguration::Credential> httpProxyCredential(Uuid environmentId) const;
    // Whether the environment's traffic goes through a proxy of its own.
    bool usesOwnProxy(Uuid environmentId) const;
    // The environment whose session this is; none for a session that is not ours.
    std::optional<Uuid> environmentOf(WebKitNetworkSession* session) const;

    // Forgets the session (the data stays on disk).
    void drop(Uuid environmentId);
    void dropAll();

    // Removes every kind of website data of the environment's session (creating the session
    // when needed) and waits for WebKit to finish.
    Task<std::expected<void, WebsiteDataFailure>> clear(Uuid environmentId);
    // Drops the session and deletes the environment's data and cache folders for good. A store
    // that was never created is removed all the same (its folders may exist from another run).
    Task<std::expected<void, WebsiteDataFailure>> remove(Uuid environmentId);

    // Where the environments' folders live: <data folder>/WebsiteData and
    // <cache folder>/WebsiteData. The data root is empty when the data folder is unavailable.
    static std::filesystem::path dataRoot();
    static std::filesystem::path cacheRoot();
    // The folders of one environment, named by the identifier's canonical text only.
    static std::filesystem::path dataFolder(Uuid environmentId);
    static std::filesystem::path cacheFolder(Uuid environmentId);
    // The identifiers that have a data folder in this data folder's root (anything not named by a
    // UUID in its canonical text is ignored); removing one removes its cache as well.
    static std::vector<Uuid> storedIdentifiers();

private:
    struct Entry {
        WebKitNetworkSession* session = nullptr;  // owned reference
        std::optional<ProxyConfiguration> proxy;  // what is in force; none = system settings
    };

    Entry& entry(Uuid environmentId);
    static void applyProxy(Entry& entry, std::optional<ProxyConfiguration> proxy);

    WebKitWebContext* context_ = nullptr;
    std::map<Uuid, Entry> entries_;
    std::shared_ptr<WebsiteDataStores*> alive_;
};

}  // namespace qv

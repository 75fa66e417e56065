#pragma once

// One isolated browsing environment with its tabs, proxy and login credential.
//
// The passwords of proxy and credential are never written to JSON: the password vault keeps
// them in the keyring and fills them into the records after loading. A "password" found in an
// older document is still read into the field, so the vault can move it into the keyring.

#include "model/Enums.hpp"
#include "platform/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct TabItem {
    Uuid id = Uuid::random();
    std::string title;      // the page title once known, else a placeholder such as "New Tab"
    std::string urlString;  // empty for a blank tab
    bool isPinned = false;
    bool isMuted = false;  // the tab's own mute; its environment's mute silences it too

    // A blank tab's title is the placeholder, written in the language of its day: what is shown
    // for it is the placeholder in the language of now.
    bool hasPlaceholderTitle() const { return urlString.empty(); }

    friend bool operator==(const TabItem&, const TabItem&) = default;
};

// The proxy settings the web runtime installs on an environment's network session, and that
// the proxy test uses. Built only from a usable EnvProxyConfig.
struct ProxyConfiguration {
    ProxyType type = ProxyType::http;  // http (HTTP CONNECT, unencrypted to the proxy) or socks5
    std::string host;                  // trimmed
    std::uint16_t port = 0;
    // Present when the trimmed user name is not empty: that user name and the password exactly
    // as stored (possibly empty).
    struct Credential {
        std::string username;
        std::string password;
        friend bool operator==(const Credential&, const Credential&) = default;
    };
    std::optional<Credential> credential;

    // "http://host:port" or "socks5://host:port" (IPv6 hosts in brackets). Carries no secret.
    std::string uri() const;
    // The same with the credential as percent-encoded user information
    // ("socks5://user:pass@host:port"). It carries the password: hand it to the network layer
    // only, never to a log, a message or the screen.
    std::string uriWithCredential() const;

    friend bool operator==(const ProxyConfiguration&, const ProxyConfiguration&) = default;
};

struct EnvProxyConfig {
    ProxyType type = ProxyType::none;
    std::string host;  // white space and newlines at either end are ignored wherever it is used
    std::int64_t port = 8080;
    std::string username;  // trimmed like the host wherever it is used
    std::string password;  // never written to JSON

    // A proxy type, a host that is not blank, and a port from 1 to 65535.
    bool isUsable() const;
    // "SOCKS5 10.0.0.2:1080" for a usable proxy, else the localized "Direct".
    std::string summary() const;
    // The configuration to install, or none when this one is not usable (connect directly).
    std::optional<ProxyConfiguration> proxyConfiguration() const;

    friend bool operator==(const EnvProxyConfig&, const EnvProxyConfig&) = default;
};

struct EnvCredential {
    std::string username;
    std::string password;  // never written to JSON

    // The user name or the password is not blank.
    bool hasContent() const;

    friend bool operator==(const EnvCredential&, const EnvCredential&) = default;
};

// The outcome of a proxy test; memory only.
struct ProxyTestResult {
    bool isSuccess = false;
    std::int64_t latencyMs = 0;
    std::optional<std::string> exitIP;
    std::optional<std::string> location;
    std::optional<std::string> errorMessage;

    friend bool operator==(const ProxyTestResult&, const ProxyTestResult&) = default;
};

struct BrowserEnvironment {
    // Also names the environment's website data store and its keyring accounts.
    Uuid id = Uuid::random();
    std::string name;
    EnvColor color = EnvColor::blue;
    std::string note;
    DeviceMode deviceMode = DeviceMode::desktop;
    MobilePreset mobilePreset = MobilePreset::iphone15;
    std::vector<TabItem> tabs;  // in strip order
    std::optional<Uuid> activeTabId;
    std::optional<Uuid> workspaceId;
    std::optional<EnvProxyConfig> proxyConfig;  // none: direct connections
    std::optional<EnvCredential> credential;
    bool isMuted = false;
    std::optional<std::string> sortKey;  // order key shared through sync; none until assigned

    // The tab whose id is activeTabId; the first tab when there is no such tab; null when there
    // are no tabs. Points into `tabs`: valid until the list changes.
    const TabItem* activeTab() const;

    friend bool operator==(const BrowserEnvironment&, const BrowserEnvironment&) = default;
};

// Gives `incoming`, an environment that arrived without passwords (from a backup, or a record of
// another device), the passwords of `local`, this computer's environment of the same identifier
// (null when there is none), only where they would go where they went before: the proxy password
// to a proxy of unchanged type, host, port and user name, the login password to an unchanged user
// name. Anything else stays empty, to be asked for again; the result says which passwords were
// refused, so that the stored ones are not used for `incoming` later either.
struct RefusedPasswords {
    bool proxy = false;
    bool login = false;
};
RefusedPasswords carryOverLocalPasswords(BrowserEnvironment& incoming, const BrowserEnvironment* local);

// JSON forms. Decoding throws coding::DecodingError (see model/JsonCoding.hpp); documents are
// read and written through the functions there, which never throw.
void to_json(nlohmann::json& j, const TabItem& tab);
void to_json(nlohmann::ordered_json& j, const TabItem& tab);
void from_json(const nlohmann::json& j, TabItem& tab);

void to_json(nlohmann::json& j, const EnvProxyConfig& proxy);
void to_json(nlohmann::ordered_json& j, const EnvProxyConfig& proxy);
void from_json(const nlohmann::json& j, EnvProxyConfig& proxy);

void to_json(nlohmann::json& j, const EnvCredential& credential);
void to_json(nlohmann::ordered_json& j, const EnvCredential& credential);
void from_json(const nlohmann::json& j, EnvCredential& credential);

void to_json(nlohmann::json& j, const BrowserEnvironment& environment);
void to_json(nlohmann::ordered_json& j, const BrowserEnvironment& environment);
void from_json(const nlohmann::json& j, BrowserEnvironment& environment);

}  // namespace qv

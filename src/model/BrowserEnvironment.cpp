#include "model/BrowserEnvironment.hpp"

#include "model/JsonCoding.hpp"
#include "platform/L10n.hpp"
#include "platform/Text.hpp"
#include "platform/UrlCoding.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>

namespace qv {

namespace {

bool isPortInRange(std::int64_t port) { return port >= 1 && port <= 65535; }

std::string uriHost(const std::string& host) {
    // A colon can only be part of an IPv6 literal, which a URI carries in brackets.
    if (host.find(':') != std::string::npos) {
        std::string_view bare = host;
        if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
        return "[" + percentEncode(bare, url_chars::kUnreserved.with(":")) + "]";
    }
    // Anything outside a registered name ("@", "/", "#", spaces) is escaped so that a host
    // typed by the user cannot turn into user information or a path.
    return percentEncode(host, url_chars::kUnreserved.with(url_chars::kSubDelims));
}

template <coding::JsonValue J>
void encodeTab(J& j, const TabItem& tab) {
    coding::put(j, "id", tab.id);
    coding::put(j, "title", tab.title);
    coding::put(j, "urlString", tab.urlString);
    coding::put(j, "isPinned", tab.isPinned);
    coding::put(j, "isMuted", tab.isMuted);
}

template <coding::JsonValue J>
void encodeProxy(J& j, const EnvProxyConfig& proxy) {
    coding::put(j, "type", proxy.type);
    coding::put(j, "host", proxy.host);
    coding::put(j, "port", proxy.port);
    coding::put(j, "username", proxy.username);
    // The password stays in the keyring.
}

template <coding::JsonValue J>
void encodeCredential(J& j, const EnvCredential& credential) {
    coding::put(j, "username", credential.username);
    // The password stays in the keyring.
}

template <coding::JsonValue J>
void encodeEnvironment(J& j, const BrowserEnvironment& environment) {
    coding::put(j, "id", environment.id);
    coding::put(j, "name", environment.name);
    coding::put(j, "color", environment.color);
    coding::put(j, "note", environment.note);
    coding::put(j, "deviceMode", environment.deviceMode);
    coding::put(j, "mobilePreset", environment.mobilePreset);
    coding::put(j, "tabs", environment.tabs);
    coding::putIfPresent(j, "activeTabId", environment.activeTabId);
    coding::putIfPresent(j, "workspaceId", environment.workspaceId);
    coding::putIfPresent(j, "proxyConfig", environment.proxyConfig);
    coding::putIfPresent(j, "credential", environment.credential);
    coding::put(j, "isMuted", environment.isMuted);
    coding::putIfPresent(j, "sortKey", environment.sortKey);
}

}  // namespace

std::string ProxyConfiguration::uri() const {
    return fmt::format("{}://{}:{}", rawValue(type), uriHost(host), port);
}

std::string ProxyConfiguration::uriWithCredential() const {
    if (!credential) return uri();
    return fmt::format("{}://{}:{}@{}:{}", rawValue(type), percentEncode(credential->username, url_chars::kUserinfoPart),
                       percentEncode(credential->password, url_chars::kUserinfoPart), uriHost(host), port);
}

bool EnvProxyConfig::isUsable() const {
    return type != ProxyType::none && !isBlank(host, WhiteSpace::unicode) && isPortInRange(port);
}

std::string EnvProxyConfig::summary() const {
    if (!isUsable()) return tr("Direct");
    return fmt::format("{} {}:{}", shortName(type), trimmed(host, WhiteSpace::unicode), port);
}

std::optional<ProxyConfiguration> EnvProxyConfig::proxyConfiguration() const {
    if (!isUsable()) return std::nullopt;
    ProxyConfiguration configuration;
    configuration.type = type;
    configuration.host = trimmed(host, WhiteSpace::unicode);
    configuration.port = static_cast<std::uint16_t>(port);
    // A blank user name applies no credential, even when a password is set.
    std::string user(trimmed(username, WhiteSpace::unicode));
    if (!user.empty()) configuration.credential = ProxyConfiguration::Credential{std::move(user), password};
    return configuration;
}

bool EnvCredential::hasContent() const {
    return !isBlank(username, WhiteSpace::unicode) || !isBlank(password, WhiteSpace::unicode);
}

const TabItem* BrowserEnvironment::activeTab() const {
    if (tabs.empty()) return nullptr;
    if (activeTabId) {
        auto it = std::find_if(tabs.begin(), tabs.end(), [&](const TabItem& tab) { return tab.id == *activeTabId; });
        if (it != tabs.end()) return &*it;
    }
    return &tabs.front();
}

namespace coding {

TabItem decodeRecord(const nlohmann::json& j, std::type_identity<TabItem>) {
    TabItem tab{
        .id = required<Uuid>(j, "id"),
        .title = required<std::string>(j, "title"),
        .urlString = required<std::string>(j, "urlString"),
        .isPinned = defaulted<bool>(j, "isPinned", false),
        .isMuted = defaulted<bool>(j, "isMuted", false),
    };
    // A blank tab has no title of its own: its views show the placeholder in the language of
    // the moment. Earlier versions stored that placeholder in the language of its day.
    if (tab.hasPlaceholderTitle()) tab.title.clear();
    return tab;
}

EnvProxyConfig decodeRecord(const nlohmann::json& j, std::type_identity<EnvProxyConfig>) {
    return EnvProxyConfig{
        .type = defaulted<ProxyType>(j, "type", ProxyType::none),
        .host = defaulted<std::string>(j, "host", {}),
        .port = defaulted<std::int64_t>(j, "port", 8080),
        .username = defaulted<std::string>(j, "username", {}),
        // Older files carried the password in the clear; it is read so the vault can keep it.
        .password = defaulted<std::string>(j, "password", {}),
    };
}

EnvCredential decodeRecord(const nlohmann::json& j, std::type_identity<EnvCredential>) {
    return EnvCredential{
        .username = defaulted<std::string>(j, "username", {}),
        .password = defaulted<std::string>(j, "password", {}),
    };
}

BrowserEnvironment decodeRecord(const nlohmann::json& j, std::type_identity<BrowserEnvironment>) {
    BrowserEnvironment environment{
        .id = required<Uuid>(j, "id"),
        .name = required<std::string>(j, "name"),
        .color = defaulted<EnvColor>(j, "color", EnvColor::blue),
        .note = defaulted<std::string>(j, "note", {}),
        .deviceMode = defaulted<DeviceMode>(j, "deviceMode", DeviceMode::desktop),
        .mobilePreset = defaulted<MobilePreset>(j, "mobilePreset", MobilePreset::iphone15),
        .tabs = defaulted<std::vector<TabItem>>(j, "tabs", {}),
        .activeTabId = optional<Uuid>(j, "activeTabId"),
        .workspaceId = optional<Uuid>(j, "workspaceId"),
        .proxyConfig = optional<EnvProxyConfig>(j, "proxyConfig"),
        .credential = optional<EnvCredential>(j, "credential"),
        .isMuted = defaulted<bool>(j, "isMuted", false),
        .sortKey = optional<std::string>(j, "sortKey"),
    };
    // An environment always has a tab to show.
    if (environment.tabs.empty()) environment.tabs.push_back(TabItem{});
    // A stored selection is kept even when it names no tab: activeTab() then yields the first.
    if (!environment.activeTabId) environment.activeTabId = environment.tabs.front().id;
    return environment;
}

}  // namespace coding

QV_DEFINE_RECORD_JSON(TabItem, encodeTab)
RefusedPasswords carryOverLocalPasswords(BrowserEnvironment& incoming, const BrowserEnvironment* local) {
    const auto same = [](std::string_view a, std::string_view b) {
        return trimmed(a, WhiteSpace::unicode) == trimmed(b, WhiteSpace::unicode);
    };
    RefusedPasswords refused;
    if (incoming.proxyConfig) {
        const EnvProxyConfig* before = local && local->proxyConfig ? &*local->proxyConfig : nullptr;
        const bool sameEndpoint = before && before->type == incoming.proxyConfig->type &&
                                  same(before->host, incoming.proxyConfig->host) &&
                                  before->port == incoming.proxyConfig->port &&
                                  same(before->username, incoming.proxyConfig->username);
        incoming.proxyConfig->password = sameEndpoint ? before->password : std::string();
        refused.proxy = !sameEndpoint;
    }
    if (incoming.credential) {
        const EnvCredential* before = local && local->credential ? &*local->credential : nullptr;
        const bool sameUser = before && same(before->username, incoming.credential->username);
        incoming.credential->password = sameUser ? before->password : std::string();
        refused.login = !sameUser;
    }
    return refused;
}

QV_DEFINE_RECORD_JSON(EnvProxyConfig, encodeProxy)
QV_DEFINE_RECORD_JSON(EnvCredential, encodeCredential)
QV_DEFINE_RECORD_JSON(BrowserEnvironment, encodeEnvironment)

}  // namespace qv

/*
 * Decides which tabs and frames an extension may script, and widens or narrows the granted
 * permissions in the shared spec while it runs. Tab grants live in memory and end when the tab
 * moves to another origin. Optional permissions are written out after each add or remove, and
 * restore merges them back in before the waiting calls run.
 */
#include "extensions/ContextGrants.hpp"

#include "extensions/KeptList.hpp"
#include "extensions/core/ExtensionStorage.hpp"

#include <algorithm>

namespace qv {

using nlohmann::json;

namespace {

// The top document's origin ("scheme://host:port") of an address.
std::string originOf(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    return url.substr(0, url.find('/', scheme + 3));
}

}  // namespace

ContextGrants::ContextGrants(qx::ContextSpec& spec, std::filesystem::path storageRoot, Uuid environmentId)
    : spec_(spec), storageRoot_(std::move(storageRoot)), environmentId_(environmentId) {}

ContextGrants::~ContextGrants() = default;

void ContextGrants::grantTab(int tabId, const std::string& url) {
    if (!spec_.grantedPermissions.contains("activeTab")) return;
    tabs_.insert(tabId);
    tabSites_[tabId] = originOf(url);
}

// Must hear of each navigation, since mayScript accepts a granted tab without comparing addresses.
// Moving within the origin keeps the grant; another scheme or port ends it.
void ContextGrants::tabShows(int tabId, const std::string& url) {
    if (!tabs_.contains(tabId) || tabSites_[tabId] == originOf(url)) return;
    forgetTab(tabId);
}

void ContextGrants::forgetTab(int tabId) {
    tabs_.erase(tabId);
    tabSites_.erase(tabId);
}

bool ContextGrants::mayScript(int tabId, const std::string& url) const {
    if (tabs_.contains(tabId)) return true;
    return std::ranges::any_of(spec_.grantedMatchPatterns, [&](const auto& pattern) { return pattern.matches(url); });
}

// A granted tab covers only frames of the top document's origin; a frame from elsewhere needs a
// matching host pattern.
bool ContextGrants::mayScriptFrame(int tabId, const std::string& topURL, const std::string& url) const {
    if (tabs_.contains(tabId) && originOf(url) == originOf(topURL)) return true;
    return std::ranges::any_of(spec_.grantedMatchPatterns, [&](const auto& pattern) { return pattern.matches(url); });
}

void ContextGrants::restore(const json& kept) {
    const qx::PermissionSet optional = qx::optionalPermissions(*spec_.bundle);
    for (const json& item : kept) {
        if (!item.is_string()) continue;
        const std::string name = item.get<std::string>();
        // Names the manifest no longer lists as optional are dropped here, so an old grant does
        // not outlast an update that removed it.
        if (optional.permissions.contains(name)) spec_.grantedPermissions.insert(name);
        else if (optional.origins.contains(name) && !qx::holds(spec_, qx::PermissionSet{{}, {name}}))
            if (auto pattern = qx::MatchPattern::parse(name)) spec_.grantedMatchPatterns.push_back(*pattern);
    }
    ready_ = true;
    // The list is moved out first, so a call that uses whenReady again does not change the list
    // being walked.
    for (auto& call : std::exchange(waiting_, {})) call();
}

void ContextGrants::add(const qx::PermissionSet& set) {
    spec_.grantedPermissions.insert(set.permissions.begin(), set.permissions.end());
    // An origin that is already held adds no second pattern, and one that can't be parsed is
    // skipped.
    for (const std::string& origin : set.origins)
        if (!qx::holds(spec_, qx::PermissionSet{{}, {origin}}))
            if (auto pattern = qx::MatchPattern::parse(origin)) spec_.grantedMatchPatterns.push_back(*pattern);
    keep();
}

void ContextGrants::remove(const qx::PermissionSet& set) {
    for (const std::string& permission : set.permissions) spec_.grantedPermissions.erase(permission);
    std::erase_if(spec_.grantedMatchPatterns,
                  [&](const qx::MatchPattern& pattern) { return set.origins.contains(pattern.string()); });
    keep();
}

// Keeps what the user granted of the optional permissions, for the next runs.
void ContextGrants::keep() {
    // Builds the whole list anew from the spec. What the manifest also requires is left out, as it
    // is not an optional grant: with "tabs" and "history" optional and granted but "tabs" required
    // too, only "history" is kept.
    const qx::PermissionSet optional = qx::optionalPermissions(*spec_.bundle);
    json list = json::array();
    for (const std::string& name : optional.permissions)
        if (spec_.grantedPermissions.contains(name) && !spec_.bundle->requestedPermissions().contains(name))
            list.push_back(name);
    auto named = [](const std::string& origin) { return [&origin](const auto& pattern) { return pattern.string() == origin; }; };
    for (const std::string& origin : optional.origins)
        if (std::ranges::any_of(spec_.grantedMatchPatterns, named(origin)) &&
            std::ranges::none_of(spec_.bundle->allRequestedMatchPatterns(), named(origin)))
            list.push_back(origin);
    if (!kept_)
        kept_ = std::make_shared<KeptList>(storageRoot_, environmentId_, spec_.uniqueIdentifier,
                                           spec_.bundle->displayName(), "the permissions it was granted",
                                           &qx::ExtensionStorage::setGrants);
    kept_->keep(std::move(list));
}

}  // namespace qv

#pragma once

// What one loaded extension was given beyond its manifest's required permissions: the tabs the
// user gave it (activeTab) until they show another site, and the optional permissions granted
// while it runs, kept for later runs. Calls wait until the grants of earlier runs are read.
// Main thread only.

#include "extensions/core/ExtensionBridge.hpp"
#include "extensions/core/ExtensionEngine.hpp"
#include "platform/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {

class KeptList;

class ContextGrants {
public:
    // The grants change `spec`'s granted permissions and patterns, which must outlive them.
    ContextGrants(qx::ContextSpec& spec, std::filesystem::path storageRoot, Uuid environmentId);
    ~ContextGrants();
    ContextGrants(const ContextGrants&) = delete;
    ContextGrants& operator=(const ContextGrants&) = delete;

    // ---- activeTab
    // The user gave the extension the tab showing `url` (when it asks for activeTab).
    void grantTab(int tabId, const std::string& url);
    // The tab shows `url` now: a grant made on another site ends.
    void tabShows(int tabId, const std::string& url);
    void forgetTab(int tabId);
    const std::set<int>& grantedTabs() const { return tabs_; }
    // Whether an injection may reach the top document at `url` of the tab: a host permission
    // matches it, or the user gave the extension the tab.
    bool mayScript(int tabId, const std::string& url) const;
    // The same for a subframe at `url`: with activeTab, only what is of the tab's own site.
    bool mayScriptFrame(int tabId, const std::string& topURL, const std::string& url) const;

    // ---- Optional permissions
    // Whether what earlier runs were granted has been read; `call` runs once it has.
    bool ready() const { return ready_; }
    void whenReady(std::function<void()> call) { waiting_.push_back(std::move(call)); }
    // What an earlier run kept (a list of permission and origin names) of what the manifest
    // still lists as optional; the calls that waited run.
    void restore(const nlohmann::json& kept);
    // Grants or takes back `set` and keeps the outcome for later runs.
    void add(const qx::PermissionSet& set);
    void remove(const qx::PermissionSet& set);

private:
    void keep();

    qx::ContextSpec& spec_;
    std::filesystem::path storageRoot_;
    Uuid environmentId_;
    std::set<int> tabs_;                   // tabs whose button the user clicked
    std::map<int, std::string> tabSites_;  // the site each was granted on
    bool ready_ = false;
    std::vector<std::function<void()>> waiting_;
    std::shared_ptr<KeptList> kept_;  // made at the first change
};

}  // namespace qv

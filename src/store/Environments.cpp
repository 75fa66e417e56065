// Creating, editing, duplicating and deleting environments.
//
// A new or duplicated environment is a record only: its website data store and first web view
// come into being when a pane first shows it. A duplicate is a new identity with the settings of
// its source but none of its site data and no login.

#include "store/AppStore.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"
#include "platform/Text.hpp"
#include "store/OperationSupport.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <algorithm>

namespace qv {

void AppStore::createEnvironment(std::string name, EnvColor color, std::string note, DeviceMode deviceMode,
                                 MobilePreset mobilePreset, std::optional<Uuid> workspaceId,
                                 std::optional<EnvProxyConfig> proxy) {
    if (proxy && !proxy->isUsable()) proxy.reset();
    const std::optional<Uuid> workspace = workspaceId ? workspaceId : workspaceIdForNewEnvironment();

    BrowserEnvironment environment;
    environment.name = trimmed(name, WhiteSpace::unicode);
    if (environment.name.empty()) {
        const std::size_t count = workspace ? environmentsInWorkspace(workspace).size() : environments.get().size();
        environment.name = trf("Environment %lld", count + 1);
    }
    environment.color = color;
    environment.note = std::move(note);
    environment.deviceMode = deviceMode;
    environment.mobilePreset = mobilePreset;
    environment.tabs.push_back(store::firstTab(newTabURLString()));
    environment.activeTabId = environment.tabs.front().id;
    environment.workspaceId = workspace;
    environment.proxyConfig = std::move(proxy);
    const Uuid id = environment.id;

    editField(environments, [&](std::vector<BrowserEnvironment>& list) { list.push_back(std::move(environment)); });
    if (environments.get().size() >= 2) completeOnboardingStep(OnboardingStep::createdSecondEnvironment);

    const std::optional<Uuid>& active = activeWorkspaceId.get();
    if (active && workspace && *workspace != *active) switchWorkspace(workspace);

    // The switch may already have put the new environment into a pane; it must not show twice.
    if (auto shownIn = visiblePane(id)) {
        focusedPane.set(*shownIn);
    } else {
        const auto& slots = visibleSlots(layoutMode.get());
        auto empty = std::find_if(slots.begin(), slots.end(), [&](PaneSlot slot) { return !environmentIdInPane(slot); });
        if (empty != slots.end()) {
            setEnvironmentIdInPane(id, *empty);
            focusedPane.set(*empty);
        } else {
            showEnvironment(id, std::nullopt);
        }
    }
    markVisibleEnvironmentsActive();
    captureLayout();
    save();
}

void AppStore::updateEnvironment(Uuid environmentId, std::string name, EnvColor color, std::string note,
                                 DeviceMode deviceMode, MobilePreset mobilePreset, std::optional<Uuid> workspaceId,
                                 std::optional<EnvProxyConfig> proxy) {
    const std::optional<BrowserEnvironment> before = environmentById(environmentId);
    if (!before) return;
    if (proxy && !proxy->isUsable()) proxy.reset();
    const std::string newName(trimmed(name, WhiteSpace::unicode));

    editField(environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& environment : list) {
            if (environment.id != environmentId) continue;
            if (!newName.empty()) environment.name = newName;
            environment.color = color;
            environment.note = note;
            environment.deviceMode = deviceMode;
            environment.mobilePreset = mobilePreset;
            environment.proxyConfig = proxy;
            break;
        }
    });

    if (workspaceId && workspaceId != before->workspaceId && workspaceById(workspaceId))
        moveEnvironmentToWorkspace(environmentId, *workspaceId);

    // Equal proxies (all five fields, the password too) leave the network session alone.
    if (proxy != before->proxyConfig) {
        if (auto current = environmentById(environmentId)) {
            pool().applyProxy(proxy, *current);
            showToast(proxy ? trf("Enabled proxy for \"%@\": %@", current->name, proxy->summary())
                            : trf("Switched \"%@\" to direct connection", current->name));
        }
    }
    if (deviceMode != before->deviceMode) {
        if (auto current = environmentById(environmentId)) pool().applyDeviceMode(deviceMode, *current);
    }
    save();
}

void AppStore::deleteEnvironment(Uuid environmentId) {
    const std::optional<BrowserEnvironment> removed = environmentById(environmentId);
    if (!removed) return;

    editField(environments, [&](std::vector<BrowserEnvironment>& list) {
        std::erase_if(list, [&](const BrowserEnvironment& e) { return e.id == environmentId; });
    });
    editField(workspaces, [&](std::vector<EnvWorkspace>& list) {
        for (auto& workspace : list) store::clearPanesHolding(workspace, environmentId);
    });
    // The saved panes of the All Environments view would be repaired when that view is shown;
    // clearing them now keeps a dead identifier out of the state file meanwhile.
    for (auto* pane : {&allViewPrimaryId, &allViewSecondaryId, &allViewTertiaryId, &allViewQuaternaryId}) {
        if (pane->get() == environmentId) pane->set(std::nullopt);
    }
    for (PaneSlot slot : {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary}) {
        if (environmentIdInPane(slot) == environmentId) setEnvironmentIdInPane(std::nullopt, slot);
    }
    if (const auto& inspected = inspectingCookiesEnvironment.get(); inspected && inspected->id == environmentId)
        inspectingCookiesEnvironment.set(std::nullopt);
    history_.clear(environmentId);
    normalizePanes();
    save();
    removeDataStoresInBackground({*removed});
    showToast(trf("Deleted \"%@\" and its isolated data", removed->name));
}

void AppStore::duplicateEnvironment(Uuid environmentId) {
    const auto& list = environments.get();
    auto found = std::find_if(list.begin(), list.end(), [&](const BrowserEnvironment& e) { return e.id == environmentId; });
    if (found == list.end()) return;
    const auto position = static_cast<std::size_t>(found - list.begin());
    const BrowserEnvironment source = *found;

    // "<name> Copy", else "<name> Copy 2", "… 3": the first not taken in the source's workspace.
    const std::string baseName = source.name + " " + tr("Copy");
    std::string name = baseName;
    for (long long suffix = 2;; ++suffix) {
        const bool taken = std::any_of(list.begin(), list.end(), [&](const BrowserEnvironment& e) {
            return e.workspaceId == source.workspaceId && e.name == name;
        });
        if (!taken) break;
        name = baseName + " " + std::to_string(suffix);
    }

    BrowserEnvironment copy = source;
    copy.id = Uuid::random();  // a fresh identity: its own, empty website data store
    copy.name = name;
    const TabItem* activeTab = source.activeTab();
    copy.tabs = {store::firstTab(activeTab != nullptr ? activeTab->urlString : newTabURLString())};
    copy.activeTabId = copy.tabs.front().id;
    copy.credential.reset();
    copy.sortKey.reset();
    const Uuid copyId = copy.id;

    editField(environments, [&](std::vector<BrowserEnvironment>& edited) {
        edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(position) + 1, std::move(copy));
    });
    showEnvironment(copyId, std::nullopt);
    save();
    showToast(trf("Duplicated \"%@\" with fresh isolated storage", source.name));
}

}  // namespace qv

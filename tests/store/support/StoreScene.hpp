#pragma once

#include "store/AppStore.hpp"
#include "store/support/StoreHarness.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// A store on a StoreHarness with workspaces and environments added by name on top of the
// first-run ones, and probes of how an operation saved. The first-run workspace is renamed
// "W1" and its environment "A"; the call log starts empty.
struct StoreScene {
    StoreScene() {
        store = h.makeStore();
        w1 = store->workspaces.get().front().id;
        a = store->environments.get().front().id;
        editField(store->workspaces, [](std::vector<EnvWorkspace>& list) { list.front().name = "W1"; });
        editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list.front().name = "A"; });
        h.log->clear();
    }

    Uuid addWorkspace(std::string name) {
        EnvWorkspace workspace{.name = std::move(name)};
        editField(store->workspaces, [&](std::vector<EnvWorkspace>& list) { list.push_back(workspace); });
        return workspace.id;
    }
    // One tab on `address` (blank when empty), active.
    Uuid addEnvironment(std::string name, std::optional<Uuid> workspace, std::string address = {}) {
        BrowserEnvironment environment{.name = std::move(name)};
        environment.workspaceId = workspace;
        TabItem tab{.title = address.empty() ? "New Tab" : "Page", .urlString = std::move(address)};
        environment.tabs = {tab};
        environment.activeTabId = tab.id;
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) { list.push_back(environment); });
        return environment.id;
    }

    BrowserEnvironment environment(Uuid id) const { return *store->environmentById(id); }
    std::vector<std::string> environmentNames() const {
        std::vector<std::string> names;
        for (const auto& environment : store->environments.get()) names.push_back(environment.name);
        return names;
    }
    std::vector<std::optional<Uuid>> slots() const {
        return {store->primaryEnvironmentId.get(), store->secondaryEnvironmentId.get(),
                store->tertiaryEnvironmentId.get(), store->quaternaryEnvironmentId.get()};
    }

    // Every save passes the passwords to the vault first.
    long immediateSaves() const { return h.log->count("vault.persistSecrets"); }
    bool savedAtOnce() const { return immediateSaves() >= 1 && !store->hasPendingSave(); }
    bool saveScheduledOnly() const { return immediateSaves() == 0 && store->hasPendingSave(); }
    bool notSaved() const { return immediateSaves() == 0 && !store->hasPendingSave(); }
    std::string toast() const { return store->toastMessage.get().value_or(""); }

    StoreHarness h;
    std::shared_ptr<AppStore> store;
    Uuid w1, a;
};

}  // namespace qv::test

/*
 * Stands in for the extension system beneath a store. Operations that matter to call order leave a
 * line in the log, which the harness shares with the fake pool, while the queries answer as if no
 * environment had a controller. The store access and the pool are only kept for tests to reach,
 * and nothing here calls them.
 */
#pragma once

#include "store/support/CallLog.hpp"
#include "store/ExtensionManagerInterface.hpp"

#include <filesystem>
#include <memory>

namespace qv::test {

// An extension manager that records each call in a CallLog as "extensions.<operation>".
class FakeExtensionManager : public ExtensionManagerInterface {
public:
    FakeExtensionManager(std::filesystem::path folder, std::shared_ptr<CallLog> sharedLog,
                         std::shared_ptr<ExtensionStoreAccess> storeAccess)
        : extensionsFolder(std::move(folder)), log(std::move(sharedLog)), store(std::move(storeAccess)) {
        // Written during construction, so sharedLog must not be null, and the entry precedes every
        // other one from this object.
        log->add("extensions.init");
    }

    std::filesystem::path extensionsFolder;
    std::shared_ptr<CallLog> log;
    // What the store handed in, for tests to call as the real manager would.
    std::shared_ptr<ExtensionStoreAccess> store;
    // Weak, as is the fake pool's pointer back to the manager, so the two never keep each other
    // alive.
    std::weak_ptr<WebViewPoolInterface> pool;

    void setPool(std::weak_ptr<WebViewPoolInterface> p) override {
        log->add("extensions.setPool");
        pool = std::move(p);
    }
    Task<void> loadInstalledExtensions() override {
        log->add("extensions.loadInstalledExtensions");
        co_return;
    }
    // Refuses every tab and leaves no log entry.
    bool attachController(Uuid) override { return false; }
    std::vector<Uuid> environmentsWithControllers() const override { return {}; }
    void didChangeTabProperties(Uuid, unsigned) override {}
    void closeEnvironment(Uuid environmentId) override { log->add("extensions.closeEnvironment " + environmentId.toString()); }
    void setInspectable(bool inspectable) override { log->add(std::string("extensions.setInspectable ") + (inspectable ? "true" : "false")); }
    void didActivateTab(EnvironmentTab tab) override {
        log->add("extensions.didActivateTab " + tab.tabId.toString());
    }
    void didOpenTab(EnvironmentTab tab) override { log->add("extensions.didOpenTab " + tab.tabId.toString()); }
    void didCloseTab(Uuid tabId) override { log->add("extensions.didCloseTab " + tabId.toString()); }
    void removeExtensionData(std::optional<std::string>, std::vector<Uuid>) override {
        log->add("extensions.removeExtensionData");
    }
};

}  // namespace qv::test

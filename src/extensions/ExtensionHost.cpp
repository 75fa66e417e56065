#include "extensions/ExtensionHost.hpp"

#include "extensions/ExtensionPageWindows.hpp"

#include "store/AppStore.hpp"
#include "web/WebViewPool.hpp"

namespace qv {
namespace {

class StorePageHost final : public ExtensionPageHost {
public:
    StorePageHost(AppStore& store, WebViewPool& pool) : store_(store.weak_from_this()), pool_(pool) {}

    WebKitWebContext* webContext() const override { return pool_.dataStores().context(); }
    WebKitNetworkSession* session(Uuid environmentId) override {
        // The environment's own proxy holds for its extension pages as for its tabs.
        auto store = store_.lock();
        auto environment = store ? store->environmentById(environmentId) : std::nullopt;
        return pool_.dataStores().sessionFor(environmentId, environment ? environment->proxyConfig : std::nullopt);
    }
    std::shared_ptr<PageExtensions> pageExtensions() const override { return pool_.pageExtensions().lock(); }
    std::shared_ptr<ViewSettingsOwner> viewSettings() const override {
        // Alive while the store that owns the pool is.
        auto store = store_.lock();
        return store ? std::shared_ptr<ViewSettingsOwner>(store, &pool_) : nullptr;
    }
    void openInTab(Uuid environmentId, std::string address) override {
        if (auto store = store_.lock()) store->openInNewTab(environmentId, std::move(address), true);
    }
    void openPageWindow(Uuid environmentId, Uuid extensionId, std::string address) override {
        if (auto windows = windows_.lock()) windows->open(environmentId, extensionId, address);
    }

    // The windows show their pages through this host, so the two are joined once both are made.
    void showWindowsIn(const std::shared_ptr<ExtensionPageWindows>& windows) { windows_ = windows; }

private:
    std::weak_ptr<AppStore> store_;
    WebViewPool& pool_;  // owned by the store
    std::weak_ptr<ExtensionPageWindows> windows_;
};

}  // namespace

ExtensionHost makeExtensionHost(AppStore& store, WebViewPool& pool, std::shared_ptr<ExtensionManager> manager) {
    if (!manager) return {};
    auto pages = std::make_shared<StorePageHost>(store, pool);
    auto windows = std::make_shared<ExtensionPageWindows>(pages, manager);
    pages->showWindowsIn(windows);
    return {std::move(manager), std::move(pages), std::move(windows)};
}

}  // namespace qv

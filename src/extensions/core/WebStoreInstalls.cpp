// Adding extensions from the Chrome Web Store: the per-item install state the store banner
// and the address-bar button show, and the install itself.

#include "extensions/core/ExtensionManager.hpp"

#include <algorithm>
#include <coroutine>
#include <system_error>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The slash ends the tab's part, which lets clearDismissedWebStoreBanners find the entries of a
// tab by prefix.
std::string bannerKey(Uuid tabId, const std::string& webStoreId) { return tabId.toString() + "/" + webStoreId; }

void removeFileQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Waits for the user's answer to a confirmation. The answer resumes the install from the main
// loop, never from inside the alert's own callback; an answer function that is dropped without
// being called answers no, so the install always ends.
class ConfirmAwaiter {
public:
    ConfirmAwaiter(ExtensionManager::ConfirmInstall confirm, std::shared_ptr<const qx::Bundle> bundle)
        : confirm_(std::move(confirm)), bundle_(std::move(bundle)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // Stored before confirm_ is called, since the answer may arrive before that call returns.
        state_->waiter = handle;
        // The deleter runs when the last copy of the answer function is gone, and then answers no.
        // After a real answer, give ignores this second one.
        auto reply = std::shared_ptr<Reply>(new Reply{state_}, [](Reply* r) {
            r->give(false);
            delete r;
        });
        confirm_(bundle_, [reply](bool agreed) { reply->give(agreed); });
    }
    bool await_resume() const noexcept { return state_->agreed; }

private:
    // Shared by the awaiter and the reply, so an answer function that is kept after the install
    // has ended still points at live memory.
    struct State {
        std::coroutine_handle<> waiter;
        bool answered = false;
        bool agreed = false;
    };
    struct Reply {
        std::shared_ptr<State> state;
        void give(bool agreed) const {
            // The first answer counts. Resuming the waiter twice would run a coroutine that has
            // moved on or ended.
            if (state->answered) return;
            state->answered = true;
            state->agreed = agreed;
            detail::resumeOnMainContext(state->waiter);
        }
    };
    ExtensionManager::ConfirmInstall confirm_;
    std::shared_ptr<const qx::Bundle> bundle_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Takes its arguments by value, so the check works on its own copies while it runs in the
// background.
std::expected<void, std::string> checkPackage(fs::path file, std::string webStoreId, std::uint64_t maxBytes) {
    return checkWebStorePackage(file, webStoreId, maxBytes);
}

}  // namespace

std::optional<InstalledExtension> ExtensionManager::installedExtensionWithWebStoreId(const std::string& webStoreId) const {
    for (const auto& record : installed.get())
        if (record.webStoreId && *record.webStoreId == webStoreId) return record;
    return std::nullopt;
}

void ExtensionManager::dismissWebStoreBanner(Uuid tabId, const std::string& webStoreId) {
    auto dismissed = dismissedWebStoreBanners.get();
    dismissed.insert(bannerKey(tabId, webStoreId));
    dismissedWebStoreBanners.set(std::move(dismissed));
    // States are kept per item, not per tab, so dismissing a failure in one tab clears it for the
    // others. A running download keeps its state, which installFromStore needs to refuse a second
    // start.
    auto state = webStoreStates.get().find(webStoreId);
    if (state != webStoreStates.get().end() && state->second.kind == WebStoreInstallState::Kind::failed)
        setWebStoreState(webStoreId, std::nullopt);
}

void ExtensionManager::clearDismissedWebStoreBanners(Uuid tabId) {
    auto dismissed = dismissedWebStoreBanners.get();
    // The prefix includes the slash that bannerKey puts in, so it matches the complete tab id.
    const std::string prefix = tabId.toString() + "/";
    std::erase_if(dismissed, [&](const std::string& key) { return key.starts_with(prefix); });
    dismissedWebStoreBanners.set(std::move(dismissed));
}

bool ExtensionManager::isWebStoreBannerDismissed(Uuid tabId, const std::string& webStoreId) const {
    return dismissedWebStoreBanners.get().contains(bannerKey(tabId, webStoreId));
}

// nullopt removes the entry; an item without an entry is neither downloading nor failed.
void ExtensionManager::setWebStoreState(const std::string& webStoreId, std::optional<WebStoreInstallState> state) {
    auto states = webStoreStates.get();
    if (state) states[webStoreId] = std::move(*state);
    else states.erase(webStoreId);
    webStoreStates.set(std::move(states));
}

Task<std::optional<ExtensionManager::WebStoreInstallResult>> ExtensionManager::installFromWebStore(std::string webStoreId,
                                                                                                  ConfirmInstall confirm) {
    // Passes a weak pointer on, so the coroutine can notice that the manager is gone. A manager
    // that no shared_ptr owns gives an empty one, and the install ends at once.
    return installFromStore(weak_from_this(), std::move(webStoreId), std::move(confirm));
}

// Goes through download, check, preparation and the user's answer. manager is released before each
// of these waits and locked again afterwards, so a waiting install does not keep it alive; what
// the waits need is copied out first. nullopt stands for every ending except a completed install,
// and the text of a failure goes into webStoreStates if the manager still exists.
Task<std::optional<ExtensionManager::WebStoreInstallResult>> ExtensionManager::installFromStore(
    std::weak_ptr<ExtensionManager> weak, std::string webStoreId, ConfirmInstall confirm) {
    auto manager = weak.lock();
    if (!manager || !isValidWebStoreId(webStoreId)) co_return std::nullopt;
    // Only a running download blocks a new one. A failed state lets the user try again and is
    // overwritten below.
    auto running = manager->webStoreStates.get().find(webStoreId);
    if (running != manager->webStoreStates.get().end() && running->second.kind == WebStoreInstallState::Kind::downloading)
        co_return std::nullopt;
    if (manager->installedExtensionWithWebStoreId(webStoreId)) co_return std::nullopt;
    // No wait stands between the test above and this line, so a later call for the same item finds
    // the state already set.
    manager->setWebStoreState(webStoreId, WebStoreInstallState{WebStoreInstallState::Kind::downloading, {}});

    // The download insists on creating its file, so the name has to be new each time; a random id
    // provides that.
    const fs::path download = manager->directory_ / ("download-" + Uuid::random().toString() + ".crx");
    const WebStoreSettings settings = manager->webStore;
    const std::shared_ptr<qx::ExtensionEngine> engine = manager->engine_;
    const fs::path directory = manager->directory_;
    manager.reset();

    std::string failure;
    std::optional<PendingInstall> pending;
    std::error_code folderCode;
    // The error code is not examined: if the folder is missing, the download cannot create its
    // file and reports that instead.
    fs::create_directories(directory, folderCode);
    const std::string address = webStoreDownloadURL(webStoreId, settings);
    auto fetched = co_await downloadWebStorePackage(settings, address, download);
    if (!fetched) failure = fetched.error();
    // Later stages run only while failure is empty, so the text shown is that of the first stage
    // that went wrong.
    if (failure.empty()) {
        auto checked = co_await runInBackground(checkPackage, download, webStoreId, settings.maxPackageBytes);
        if (!checked) failure = checked.error();
    }
    if (failure.empty()) {
        auto prepared = co_await prepare(engine, download, directory);
        if (prepared) pending = std::move(*prepared);
        else failure = prepared.error();
    }
    // Staging copied what it needed; the download is not kept while the user decides.
    removeFileQuietly(download);

    manager = weak.lock();
    if (!manager) {
        // With no manager left to cancel the install, the prepared files are removed directly.
        if (pending) fs::remove_all(directory / pending->fileName, folderCode);
        co_return std::nullopt;
    }
    if (!pending) {
        manager->setWebStoreState(webStoreId, WebStoreInstallState{WebStoreInstallState::Kind::failed, failure});
        co_return std::nullopt;
    }
    manager->setWebStoreState(webStoreId, std::nullopt);
    manager.reset();

    // Installs of the same item may overlap once the state is idle again: the one that is
    // confirmed last finds the other's record and keeps nothing of its own.
    ConfirmAwaiter answer(std::move(confirm), pending->webExtension);
    const bool agreed = co_await answer;
    manager = weak.lock();
    if (!manager) {
        // The manager went away while the question was open, so the prepared files are removed
        // here as above, even if the answer was yes.
        fs::remove_all(directory / pending->fileName, folderCode);
        co_return std::nullopt;
    }
    // A no and an item that is already installed end the same way: cancelInstall is given the
    // prepared install and no state is set, so no failure is shown.
    if (!agreed || manager->installedExtensionWithWebStoreId(webStoreId)) {
        manager->cancelInstall(*pending);
        co_return std::nullopt;
    }
    WebStoreInstallResult result;
    result.name = recordedName(*pending->webExtension);
    result.pagesReloaded = manager->confirmInstall(*pending, webStoreId);
    co_return result;
}

}  // namespace qv

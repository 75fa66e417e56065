/*
 * Takes an extension from a package or a store item to an installed one, with the user's consent
 * in between. A package is staged in a coroutine, shown to a confirmation callback, then confirmed
 * or cancelled in the manager, and the outcome goes to the caller's callback. The download entry
 * point turns that outcome into an alert or a toast. The store path leaves staging and confirming
 * to the manager and waits only for the result. Manager, store and window are held weakly across
 * waits, so closing one ends its part quietly.
 */
#include "extensions/ExtensionInstallFlow.hpp"

#include "extensions/core/ExtensionInstallTexts.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/WindowLink.hpp"
#include "store/AppStore.hpp"
#include "widgets/ConfirmDialog.hpp"

#include <gtkmm/root.h>
#include <gtkmm/widget.h>

#include <glib.h>

namespace qv {
namespace {

Task<void> stageThenConfirm(std::weak_ptr<ExtensionManager> weak, std::filesystem::path source,
                            InstallConfirmation confirm, std::function<void(InstallOutcome)> done) {
    auto manager = weak.lock();
    if (!manager) co_return;
    Task<std::expected<ExtensionManager::PendingInstall, std::string>> staging = manager->prepareInstall(source);
    // Dropped before the wait so that this coroutine does not keep the manager alive while staging
    // runs.
    manager.reset();
    auto prepared = co_await std::move(staging);
    manager = weak.lock();
    if (!manager) {
        // Nobody can confirm any more; the staged folder is named by no record and is left.
        co_return;
    }
    // A failed staging is reported at once, and the confirmation is never asked.
    if (!prepared) {
        done(InstallOutcome{InstallOutcome::Kind::failed, prepared.error()});
        co_return;
    }
    ExtensionManager::PendingInstall pending = std::move(*prepared);
    std::shared_ptr<const qx::Bundle> bundle = pending.webExtension;
    // The answer can come after this coroutine has ended, so the lambda owns copies of all it
    // needs and looks the manager up again.
    confirm(std::move(bundle), [weak, pending, source, done](bool agreed) {
        auto manager = weak.lock();
        if (!manager) return;
        if (!agreed) {
            manager->cancelInstall(pending);
            done(InstallOutcome{InstallOutcome::Kind::declined, {}});
            return;
        }
        std::string name = pending.webExtension->displayName();
        // A bundle without a display name is announced by its file name: "/tmp/sample.zip" gives
        // "sample.zip".
        if (name.empty()) name = source.filename().string();
        const bool reloaded = manager->confirmInstall(pending);
        done(InstallOutcome{InstallOutcome::Kind::added, qx::installReadyText(name, reloaded)});
    });
}

// The install confirmation over the window, or a no once the window is gone.
InstallConfirmation confirmationIn(WindowLink window) {
    return [window](std::shared_ptr<const qx::Bundle> bundle, std::function<void(bool)> answer) {
        // The no lets the package flow cancel the staged install instead of waiting for an answer
        // that cannot come.
        if (!window.use([&](Gtk::Widget& widget) { confirmExtensionInstall(widget, bundle, answer); })) answer(false);
    };
}

Task<void> announceStoreInstall(Task<std::optional<ExtensionManager::WebStoreInstallResult>> install,
                                std::weak_ptr<AppStore> weakStore) {
    // An empty result, or a store that went during the wait, shows no toast.
    auto result = co_await std::move(install);
    auto store = weakStore.lock();
    if (result && store) store->showToast(qx::installReadyText(result->name, result->pagesReloaded));
}

}  // namespace

void installExtensionPackage(std::weak_ptr<ExtensionManager> manager, std::filesystem::path source,
                             InstallConfirmation confirm, std::function<void(InstallOutcome)> done) {
    stageThenConfirm(std::move(manager), std::move(source), std::move(confirm), std::move(done)).detach();
}

void confirmExtensionInstall(Gtk::Widget& anchor, std::shared_ptr<const qx::Bundle> bundle,
                             std::function<void(bool)> answer) {
    presentConfirmation(anchor, qx::installConfirmationTitle(*bundle), qx::installConfirmationMessage(*bundle),
                        {{tr("Add Extension"), false}, {tr("Cancel"), false}},
                        [answer = std::move(answer)](int chosen) { answer(chosen == 0); });
}

void showExtensionAlert(Gtk::Widget& anchor, const std::string& title, const std::string& text) {
    presentConfirmation(anchor, title, text, {{tr("OK"), false}}, [](int) {});
}

void addExtensionFromDownload(Gtk::Widget& anchor, AppStore& store, std::shared_ptr<ExtensionManager> manager,
                              const std::string& fileURI) {
    gchar* name = g_filename_from_uri(fileURI.c_str(), nullptr, nullptr);
    if (!manager || name == nullptr) {
        g_free(name);
        return;
    }
    std::filesystem::path source(name);
    g_free(name);
    const WindowLink window(anchor);
    std::weak_ptr<AppStore> weakStore = store.weak_from_this();
    // A declined install matches neither test below and so says nothing.
    installExtensionPackage(manager, std::move(source), confirmationIn(window), [window, weakStore](InstallOutcome outcome) {
        if (outcome.kind == InstallOutcome::Kind::failed)
            window.use([&](Gtk::Widget& widget) { showExtensionAlert(widget, tr("Can't Add Extension"), outcome.text); });
        if (outcome.kind == InstallOutcome::Kind::added)
            if (auto store = weakStore.lock()) store->showToast(outcome.text);
    });
}

void addExtensionFromWebStore(Gtk::Widget& anchor, AppStore& store, const std::shared_ptr<ExtensionManager>& manager,
                              const std::string& webStoreId) {
    if (!manager) return;
    Task<std::optional<ExtensionManager::WebStoreInstallResult>> install =
        manager->installFromWebStore(webStoreId, confirmationIn(WindowLink(anchor)));
    announceStoreInstall(std::move(install), store.weak_from_this()).detach();
}

}  // namespace qv

#pragma once

// Adding an extension from a package file or folder: staging it, the confirmation that lists
// what it may do, and recording it. The settings pane and the downloads popover both start it
// and say the outcome in their own way.

#include "extensions/core/ExtensionManager.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace Gtk {
class Widget;
}

namespace qv {

class AppStore;

struct InstallOutcome {
    enum class Kind { failed, added, declined };
    Kind kind = Kind::declined;
    std::string text;  // the error, or the ready text
};

// Asks the user to agree to the staged extension; `answer` must be called once.
using InstallConfirmation = ExtensionManager::ConfirmInstall;

// Stages `source`, asks `confirm`, then records or discards the package; `done` gets the
// outcome once. The manager is held weakly: when it goes first nothing more happens.
void installExtensionPackage(std::weak_ptr<ExtensionManager> manager, std::filesystem::path source,
                             InstallConfirmation confirm, std::function<void(InstallOutcome)> done);

// The install confirmation as a modal alert over `anchor`'s window ("Add Extension", "Cancel").
// Closing it any other way is a no. `anchor` must outlive the alert's answer.
void confirmExtensionInstall(Gtk::Widget& anchor, std::shared_ptr<const qx::Bundle> bundle,
                             std::function<void(bool)> answer);

// An alert with a single "OK".
void showExtensionAlert(Gtk::Widget& anchor, const std::string& title, const std::string& text);

// "Add as Extension" of a finished download at `fileURI`: the confirmation and the failure
// alert over `anchor`'s window, the ready text as a toast of the store.
void addExtensionFromDownload(Gtk::Widget& anchor, AppStore& store, std::shared_ptr<ExtensionManager> manager,
                              const std::string& fileURI);

// Adds the store item `webStoreId` ("Add to Quorvel"): the confirmation over `anchor`'s window,
// the ready text as a toast of the store. A failure is kept as the item's install state, which
// the store banner shows; nothing else is said.
void addExtensionFromWebStore(Gtk::Widget& anchor, AppStore& store, const std::shared_ptr<ExtensionManager>& manager,
                              const std::string& webStoreId);

}  // namespace qv

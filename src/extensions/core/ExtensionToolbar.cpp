// The manager's side of the extension toolbar: the items for a tab, a click on a button, the
// options page, and reading an extension again.

#include "extensions/core/ExtensionManager.hpp"

#include "extensions/core/ExtensionTabs.hpp"
#include "platform/Text.hpp"

#include <glib.h>

#include <algorithm>

namespace qv {
namespace {

constexpr int kToolbarIconSize = 16;

// A path of the extension's own folder as part of its address.
std::string pageAddress(const qx::ContextSpec& context, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    // The loop above takes off every leading slash, so "popup.html" and "/popup.html" both become
    // the base, one "/" and "popup.html". The base address must therefore come without a slash at
    // its end.
    return context.baseURL + "/" + std::string(path);
}

// What the runtime answers for the action, else the manifest's defaults; none when the
// extension declares no action.
std::optional<qx::ExtensionAction> actionOf(const qx::EngineController& controller, const qx::ContextSpec& context,
                                            std::optional<int> tab) {
    // The runtime's answer is taken whole and not merged with the manifest. An empty pop-up path
    // in it means no pop-up, even when the manifest names one.
    if (auto action = controller.actionForTab(context.uniqueIdentifier, tab)) return action;
    const qx::ActionDefaults& defaults = context.bundle->action();
    if (!defaults.present) return std::nullopt;
    return qx::ExtensionAction{.label = defaults.title,
                               .iconPath = qx::iconForSize(defaults.icons, kToolbarIconSize),
                               .popupPath = defaults.popup};
}

}  // namespace

// Walks the list once and keeps its order in both halves. With six pinned items the first four
// become buttons and the last two go to the overflow; an unpinned item between them goes to the
// overflow without using up a button place.
ExtensionToolbarRow splitToolbarItems(const std::vector<ExtensionToolbarItem>& items, bool showPuzzleSetting) {
    ExtensionToolbarRow row;
    for (const auto& item : items) {
        if (item.isPinned && row.shown.size() < static_cast<std::size_t>(kPinnedToolbarButtons)) {
            row.shown.push_back(item);
        } else {
            row.overflow.push_back(item);
            // Only badges in the overflow count here, since a badge on a button is already in
            // view.
            if (!item.badge.empty()) row.overflowHasBadge = true;
        }
    }
    row.showsPuzzle = showPuzzleSetting || !row.overflow.empty();
    return row;
}

std::string overflowEntryTitle(const ExtensionToolbarItem& item) {
    return item.badge.empty() ? item.label : item.label + "  (" + item.badge + ")";
}

// None comes back for no tab, for a tab the manager does not know, and for a tab that belongs to
// another environment. The last case keeps one environment's toolbar from asking its controller
// about another's tab.
std::optional<int> ExtensionManager::tabIn(Uuid environmentId, std::optional<Uuid> tabId) const {
    if (!tabId) return std::nullopt;
    auto known = tabs_.find(*tabId);
    if (known == tabs_.end() || known->second.environmentId != environmentId) return std::nullopt;
    return known->second.extensionTabId;
}

// Items follow the order of the installed list, because the contexts are only looked up by id. An
// environment without both its contexts and its controller gives an empty list, and an extension
// that is turned off or has no loaded context is passed over.
std::vector<ExtensionManager::ToolbarItem> ExtensionManager::toolbarItems(Uuid environmentId,
                                                                          std::optional<Uuid> tabId) const {
    std::vector<ToolbarItem> items;
    auto loaded = contexts_.find(environmentId);
    auto controllerIt = controllers_.find(environmentId);
    if (loaded == contexts_.end() || controllerIt == controllers_.end()) return items;
    // A tab with no live page is not known to the runtime: the default action answers for it.
    const std::optional<int> tab = tabIn(environmentId, tabId);
    for (const InstalledExtension& record : installed.get()) {
        if (!record.isEnabled) continue;
        auto context = loaded->second.find(record.id);
        if (context == loaded->second.end()) continue;
        const qx::ContextSpec& spec = context->second;
        ToolbarItem item;
        item.id = record.id;
        // Name and icon are set from the record and the bundle first, so that an extension with no
        // action still has an item to show.
        item.label = record.name;
        item.iconRoot = spec.root;
        item.iconPath = spec.bundle->iconForSize(kToolbarIconSize);
        item.isPinned = record.isPinned.value_or(true);
        item.hasOptionsPage = spec.bundle->hasOptionsPage();
        if (auto action = actionOf(*controllerIt->second, spec, tab)) {
            // An empty label or icon path from the action leaves the value set above in place.
            // Badge, colour and enabled state have no such fallback and are taken as they are.
            if (!action->label.empty()) item.label = action->label;
            if (!action->iconPath.empty()) item.iconPath = action->iconPath;
            item.badge = action->badgeText;
            item.badgeColor = action->badgeBackgroundColor;
            item.isEnabled = action->isEnabled;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Finds the pop-up the way performAction does, but only asks: the controller is not told that a
// pop-up opened and no click is performed.
std::optional<std::string> ExtensionManager::popupAddress(Uuid extensionId, Uuid environmentId,
                                                          std::optional<Uuid> tabId) const {
    const qx::ContextSpec* spec = context(extensionId, environmentId);
    auto controllerIt = controllers_.find(environmentId);
    if (!spec || controllerIt == controllers_.end()) return std::nullopt;
    const std::optional<int> tab = tabIn(environmentId, tabId);
    auto action = actionOf(*controllerIt->second, *spec, tab);
    if (!action || !action->isEnabled || action->popupPath.empty()) return std::nullopt;
    return pageAddress(*spec, action->popupPath);
}

bool ExtensionManager::openPopup(Uuid extensionId, Uuid environmentId) {
    // Stays false unless a handler of the signal sets it, so with nobody connected the answer is
    // that no pop-up was shown.
    bool shown = false;
    openPopup_.emit(extensionId, environmentId, shown);
    return shown;
}

// One click has three outcomes. With a pop-up the caller gets its address and has to show it;
// without one the click goes to the controller; a disabled action does nothing. The last two both
// return none, so none does not tell the caller whether the click was delivered.
std::optional<std::string> ExtensionManager::performAction(Uuid extensionId, Uuid environmentId,
                                                           std::optional<Uuid> tabId) {
    const qx::ContextSpec* spec = context(extensionId, environmentId);
    auto controllerIt = controllers_.find(environmentId);
    if (!spec || controllerIt == controllers_.end()) return std::nullopt;
    const std::optional<int> tab = tabIn(environmentId, tabId);
    auto action = actionOf(*controllerIt->second, *spec, tab);
    // Only an action that exists and is disabled stops here. An extension with no action at all
    // goes on to the controller's performAction below.
    if (action && !action->isEnabled) return std::nullopt;
    if (action && !action->popupPath.empty()) {
        // The controller hears of the pop-up before the address is returned, thus before the
        // caller can have shown the page.
        controllerIt->second->didOpenPopup(spec->uniqueIdentifier, tab);
        return pageAddress(*spec, action->popupPath);
    }
    controllerIt->second->performAction(spec->uniqueIdentifier, tab);
    return std::nullopt;
}

std::optional<qx::ActionMenu> ExtensionManager::actionMenu(Uuid extensionId, Uuid environmentId,
                                                          std::optional<Uuid> tabId) {
    const qx::ContextSpec* spec = context(extensionId, environmentId);
    auto controllerIt = controllers_.find(environmentId);
    if (!spec || controllerIt == controllers_.end()) return std::nullopt;
    return controllerIt->second->actionMenu(spec->uniqueIdentifier, tabIn(environmentId, tabId));
}

void ExtensionManager::openOptionsPage(Uuid extensionId, Uuid environmentId, ExtensionPageOpener& pages) {
    const qx::ContextSpec* spec = context(extensionId, environmentId);
    // The bundle is reached through the loaded context, so an extension not loaded in this
    // environment opens nothing, even when it has an options page.
    if (!spec || !spec->bundle->hasOptionsPage()) return;
    pages.openPageWindow(environmentId, extensionId, pageAddress(*spec, spec->bundle->optionsPage()));
}

std::optional<std::string> ExtensionManager::typedPageAddress(Uuid environmentId, std::string_view text) const {
    auto environment = contexts_.find(environmentId);
    if (environment == contexts_.end()) return std::nullopt;
    const std::string_view typed = trimmed(text, WhiteSpace::unicode);
    // Only an address with the scheme of an extension's page is one; a relative path or a web
    // address typed here is the person's, not the extension's.
    auto startsWithNoCase = [&](std::string_view prefix) {
        // The text must be longer than the prefix: a bare scheme is no address, and the length
        // test also keeps the comparison inside the view, which need not end in a null character.
        return typed.size() > prefix.size() && g_ascii_strncasecmp(typed.data(), prefix.data(), prefix.size()) == 0;
    };
    if (!startsWithNoCase("chrome-extension://") && !startsWithNoCase("webkit-extension://")) return std::nullopt;
    for (const auto& [extensionId, context] : environment->second) {
        auto record = std::find_if(installed.get().begin(), installed.get().end(),
                                   [&](const InstalledExtension& each) { return each.id == extensionId; });
        if (record == installed.get().end() || !record->isEnabled) continue;
        // The typed text does not say which extension it belongs to, so each enabled one is tried
        // in turn; navigationTarget gives an error for another extension's page and the loop moves
        // on.
        auto target = qx::ExtensionTabs::navigationTarget(context, typed);
        // The slash after the base matters: without it a base ending in "ab" would also accept an
        // address whose host part is "abc".
        if (target && target->starts_with(context.baseURL + "/")) return *target;
    }
    return std::nullopt;
}

// Passes a weak pointer, so a reload still under way does not keep the manager alive.
Task<void> ExtensionManager::reloadExtension(Uuid extensionId) { return reload(weak_from_this(), extensionId); }

// Works in two halves around the reading of the folder: unload and forget the old bundle, then
// store and load the new one. The parameters are taken by value because they must outlive the
// suspension.
Task<void> ExtensionManager::reload(std::weak_ptr<ExtensionManager> weak, Uuid extensionId) {
    std::shared_ptr<ExtensionManager> self = weak.lock();
    if (!self) co_return;
    const auto& list = self->installed.get();
    auto record = std::find_if(list.begin(), list.end(), [&](const InstalledExtension& r) { return r.id == extensionId; });
    // An entry that names another folder, or an archive, was never loaded and is not now.
    if (record == list.end() || !namesOwnFolder(*record) || record->fileName.ends_with(".zip")) co_return;
    // A copy of the path, since `list` and `record` point into the manager and must not be used
    // after the wait.
    const std::filesystem::path root = self->directory_ / record->fileName;
    // The pages of the old one go with it; the new one starts afresh everywhere.
    std::vector<Uuid> environments;
    for (Uuid environmentId : self->environmentsWithControllers())
        if (self->context(extensionId, environmentId)) environments.push_back(environmentId);
    for (Uuid environmentId : environments) self->unloadContext(extensionId, environmentId);
    // Until the new one is read nothing loads the old one again (turning it on meanwhile).
    self->extensions_.erase(extensionId);
    // The engine gets its own shared pointer because the manager is let go on the next line and
    // may be destroyed while the bundle is being read.
    std::shared_ptr<qx::ExtensionEngine> engine = self->engine_;
    self.reset();
    auto bundle = co_await engine->loadBundle(root);
    self = weak.lock();
    if (!self) co_return;
    // The list is fetched and searched again, as it may have changed during the wait: the
    // extension can have been removed, or turned on or off.
    const auto& now = self->installed.get();
    auto still = std::find_if(now.begin(), now.end(), [&](const InstalledExtension& r) { return r.id == extensionId; });
    // Removed while it was read: nothing of it may come back.
    if (still == now.end()) co_return;
    if (!bundle) {
        // After a failed read the old bundle stays forgotten and its contexts stay unloaded; only
        // the error is recorded.
        self->setLoadError(extensionId, bundle.error());
    } else {
        // The bundle is stored before the contexts are loaded. Loading goes through every
        // environment that has a controller now, not just those unloaded above, so one that
        // appeared during the wait gets the extension too.
        self->extensions_[extensionId] = *bundle;
        self->setLoadError(extensionId, std::nullopt);
        if (still->isEnabled)
            for (Uuid environmentId : self->environmentsWithControllers()) self->loadContext(extensionId, environmentId);
    }
    self->raiseActionRevision();
}

}  // namespace qv

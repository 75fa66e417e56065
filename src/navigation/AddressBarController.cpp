/*
 * Holds the address bar's logic apart from its widgets. Free functions derive what to show from
 * the store, a tab and its runtime state, or write the shared AddressBarState; the controller
 * calls them for the one environment and pane it serves. serve() takes a copy of the environment,
 * hooks the active tab's runtime state and decides whether the input text starts over, and changes
 * to the store's environments lead back into it through refresh(). Focus must be reported through
 * focusChanged(), because it decides whether a page change may replace the text and whether
 * suggestions exist.
 */
#include "navigation/AddressBarController.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"
#include "platform/Text.hpp"
#include "store/OperationSupport.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <cmath>

namespace qv {

std::optional<ServedPane> servedPane(const AppStore& store) {
    const PaneSlot focused = store.focusedPane.get();
    if (auto environment = store.environmentById(store.environmentIdInPane(focused))) {
        return ServedPane{std::move(*environment), focused};
    }
    if (auto environment = store.environmentById(store.environmentIdInPane(PaneSlot::primary))) {
        return ServedPane{std::move(*environment), PaneSlot::primary};
    }
    return std::nullopt;
}

ServedPaneWatcher::ServedPaneWatcher(AppStore& store, std::function<void()> changed) {
    const auto emit = [changed = std::move(changed)] { changed(); };
    connections_.push_back(store.focusedPane.signalChanged().connect(emit));
    connections_.push_back(store.environments.signalChanged().connect(emit));
    connections_.push_back(store.activeWorkspaceId.signalChanged().connect(emit));
    // Each slot is watched, not just the focused one, since servedPane() can fall back to the
    // primary pane and the focus can move without a new watcher being made.
    for (PaneSlot slot : {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary}) {
        connections_.push_back(store.paneField(slot).signalChanged().connect(emit));
    }
}

ServedPaneWatcher::~ServedPaneWatcher() {
    for (auto& connection : connections_) connection.disconnect();
}

std::vector<AppStore::AddressSuggestion> addressSuggestions(const AppStore& store,
                                                            const BrowserEnvironment& environment) {
    const AddressBarState& state = store.addressBar;
    // Both flags gate the rows, so for submitAddress() and the arrow keys a hidden list counts as
    // having no rows, whatever selectedIndex still holds.
    if (!state.showSuggestions.get() || !state.isFocused.get()) return {};
    return store.addressSuggestions(state.input.get(), environment.workspaceId);
}

void submitAddressText(AppStore& store, const BrowserEnvironment& environment, PaneSlot pane, std::string text) {
    const TabItem* tab = environment.activeTab();
    if (tab == nullptr) return;
    // The id is copied before the state is written: the focusedPane change below can make the
    // controller replace the environment this reference names, and `tab` points into it.
    const Uuid tabId = tab->id;
    AddressBarState& state = store.addressBar;
    state.showSuggestions.set(false);
    state.selectedIndex.set(std::nullopt);
    state.input.set(text);
    // A counter rather than a flag, so that two submits in a row are two changes and each one asks
    // the field to give up the focus.
    state.blurRequest.set(state.blurRequest.get() + 1);
    store.focusedPane.set(pane);  // silent when it is the pane already
    store.navigateTyped({.environmentId = environment.id, .tabId = tabId}, std::move(text));
}

void submitAddress(AppStore& store, const BrowserEnvironment& environment, PaneSlot pane) {
    // The rows are read before submitting, because submitAddressText() hides the list and would
    // leave none to pick from. With 3 rows, index 2 opens the third; a stale index 3 opens the
    // typed text.
    const auto rows = addressSuggestions(store, environment);
    const auto index = store.addressBar.selectedIndex.get();
    if (index && *index >= 0 && *index < static_cast<int>(rows.size())) {
        submitAddressText(store, environment, pane, rows[static_cast<std::size_t>(*index)].urlString);
    } else {
        submitAddressText(store, environment, pane, store.addressBar.input.get());
    }
}

KeyResult selectNextSuggestion(AppStore& store, const BrowserEnvironment& environment) {
    const int count = static_cast<int>(addressSuggestions(store, environment).size());
    if (count == 0) return KeyResult::ignored;
    const auto index = store.addressBar.selectedIndex.get();
    // Wraps at the end: with 3 rows, no selection gives 0, 0 gives 1 and 2 gives 0 again.
    store.addressBar.selectedIndex.set(index ? (*index + 1) % count : 0);
    return KeyResult::handled;
}

KeyResult selectPreviousSuggestion(AppStore& store, const BrowserEnvironment& environment) {
    const int count = static_cast<int>(addressSuggestions(store, environment).size());
    if (count == 0) return KeyResult::ignored;
    // Wraps at the start: with 3 rows, no selection or 0 gives 2, and a stale 5 becomes 2, then (2
    // + 3 - 1) % 3 = 1.
    const auto index = store.addressBar.selectedIndex.get();
    // A stale index may exceed the count; reduce it first so the sum stays non-negative.
    store.addressBar.selectedIndex.set(index ? (*index % count + count - 1) % count : count - 1);
    return KeyResult::handled;
}

std::string currentDisplayURL(const TabItem* activeTab, const TabRuntimeState* runtime) {
    if (runtime != nullptr && !runtime->urlString.get().empty()) return runtime->urlString.get();
    if (activeTab != nullptr) return activeTab->urlString;
    return {};
}

std::string addressBarContextKey(PaneSlot pane, const BrowserEnvironment& environment) {
    // Without an active tab the key ends in its second dash, so gaining a first tab also changes
    // it.
    return rawValue(pane) + "-" + environment.id.toString() + "-" +
           (environment.activeTabId ? environment.activeTabId->toString() : std::string());
}

std::string statusSymbol(std::string_view displayedAddress) {
    if (displayedAddress.starts_with("https://")) return "lock.fill";
    if (displayedAddress.starts_with("http://")) return "globe";
    return "magnifyingglass";
}

std::optional<HttpBadge> httpBadge(const TabRuntimeState* runtime) {
    // After a failed load no badge is shown, even if a status is stored. Otherwise 399 gives none,
    // 404 a client error and 503 a server error.
    if (runtime == nullptr || runtime->loadError.get()) return std::nullopt;
    const auto status = runtime->httpStatusCode.get();
    if (!status || *status < 400) return std::nullopt;
    return HttpBadge{.status = *status, .isServerError = *status >= 500};
}

long long zoomPercent(double zoom) { return std::llround(zoom * 100.0); }

std::optional<long long> zoomBadgePercent(const TabRuntimeState* runtime, std::string_view displayedAddress) {
    if (runtime == nullptr || displayedAddress.empty()) return std::nullopt;
    const double zoom = runtime->pageZoom.get();
    // Written as a negated test so that a NaN zoom gives no badge either. A zoom of 1.005 is
    // hidden, 1.25 shows as 125.
    if (!(std::abs(zoom - 1.0) > 0.01)) return std::nullopt;
    return zoomPercent(zoom);
}

std::string defaultBookmarkTitle(const TabItem* activeTab, const TabRuntimeState* runtime,
                                 std::string_view displayedAddress) {
    if (runtime != nullptr && !runtime->titleIsPlaceholder.get() && !runtime->title.get().empty())
        return runtime->title.get();
    if (activeTab != nullptr && !activeTab->hasPlaceholderTitle() && !activeTab->title.empty()) return activeTab->title;
    return displayHost(displayedAddress);
}

SendTargets sendTargets(const AppStore& store, Uuid environmentId) {
    SendTargets targets;
    // The first group comes from the active workspace, which need not be the one the given
    // environment belongs to.
    for (auto& environment : store.environmentsInActiveWorkspace()) {
        if (environment.id != environmentId) targets.sameWorkspace.push_back(std::move(environment));
    }
    for (const auto& environment : store.environments.get()) {
        if (environment.id == environmentId) continue;
        bool same = false;
        // Duplicates are found by id. With A and B in the active workspace, C elsewhere and A
        // given, the groups are B and C.
        for (const auto& target : targets.sameWorkspace) same = same || target.id == environment.id;
        if (!same) targets.otherWorkspaces.push_back(environment);
    }
    return targets;
}

std::string otherWorkspaceTargetTitle(const AppStore& store, const BrowserEnvironment& target) {
    const auto workspace = store.workspaceById(target.workspaceId);
    return trf("%@%@", workspace ? "[" + workspace->name + "] " : std::string(), target.name);
}

// ---- AddressBarController -----------------------------------------------------------------------

AddressBarController::AddressBarController(std::shared_ptr<AppStore> store, AddressFieldPort& field)
    : store_(std::move(store)), field_(field) {
    connections_.push_back(store_->environments.signalChanged().connect([this] { refresh(); }));
    connections_.push_back(store_->addressBar.blurRequest.signalChanged().connect([this] {
        // A blur request is sent on every submit, also when the field is not being edited; then
        // there is no focus to release.
        if (focused_) field_.releaseFieldFocus();
    }));
    connections_.push_back(store_->urlBarFocusRequest.signalChanged().connect([this] {
        if (environment_) field_.grabFieldFocus();
    }));
}

AddressBarController::~AddressBarController() {
    for (auto& connection : connections_) connection.disconnect();
    for (auto& connection : runtimeConnections_) connection.disconnect();
}

std::string AddressBarController::displayedAddress() const {
    if (!environment_) return {};
    return currentDisplayURL(environment_->activeTab(), runtime_.get());
}

void AddressBarController::attachRuntime() {
    // The old tab's signals go first, so that a background tab can no longer write into the bar.
    // On the early returns runtime_ stays null and displayedAddress() falls back to the stored
    // address.
    for (auto& connection : runtimeConnections_) connection.disconnect();
    runtimeConnections_.clear();
    runtime_.reset();
    if (!environment_) return;
    const TabItem* tab = environment_->activeTab();
    if (tab == nullptr) return;
    runtime_ = store_->pool().runtimeState(tab->id, tab);
    const auto page = [this] { pageChanged_.emit(); };
    runtimeConnections_.push_back(runtime_->urlString.signalChanged().connect([this] {
        // The address is taken over before listeners are told, so they find the input already up
        // to date.
        displayedAddressChanged();
        pageChanged_.emit();
    }));
    runtimeConnections_.push_back(runtime_->httpStatusCode.signalChanged().connect(page));
    runtimeConnections_.push_back(runtime_->loadError.signalChanged().connect(page));
    runtimeConnections_.push_back(runtime_->pageZoom.signalChanged().connect(page));
    runtimeConnections_.push_back(runtime_->title.signalChanged().connect(page));
}

void AddressBarController::serve(const BrowserEnvironment& environment, PaneSlot pane) {
    environment_ = environment;
    pane_ = pane;
    const std::string key = addressBarContextKey(pane, environment);
    // Must follow the assignment of environment_ and precede the branches below, which read the
    // address through both environment_ and runtime_.
    attachRuntime();
    if (!shown_) {
        shown_ = true;
        contextKey_ = key;
        lastDisplayed_ = displayedAddress();
        store_->addressBar.input.set(lastDisplayed_);
    } else if (key != contextKey_) {
        contextKey_ = key;
        contextChanged();
    } else {
        displayedAddressChanged();
    }
    pageChanged_.emit();
}

void AddressBarController::refresh() {
    if (!environment_) return;
    auto fresh = store_->environmentById(environment_->id);
    if (!fresh) return;  // the window stops serving a deleted environment
    // Goes through serve() with the same pane, so a changed active tab alters the key and starts
    // the bar over, while any other change keeps what the user is typing.
    serve(*fresh, pane_);
}

void AddressBarController::contextChanged() {
    AddressBarState& state = store_->addressBar;
    state.showSuggestions.set(false);
    state.selectedIndex.set(std::nullopt);
    lastDisplayed_ = displayedAddress();
    // Unlike displayedAddressChanged(), this replaces the text even while the field has focus:
    // what was typed belonged to another tab, environment or pane.
    state.input.set(lastDisplayed_);
}

void AddressBarController::displayedAddressChanged() {
    const std::string displayed = displayedAddress();
    // Compared with the page's last address, not with the input, so a repeated report of the same
    // address never overwrites typed text.
    if (displayed == lastDisplayed_) return;
    lastDisplayed_ = displayed;
    // While the user is editing, the new address is only remembered; cancelEditing() brings it
    // into the field.
    if (!focused_) store_->addressBar.input.set(displayed);
}

void AddressBarController::userEdited(std::string text) {
    AddressBarState& state = store_->addressBar;
    // Tested before the text is moved away on the next line.
    const bool blank = isBlank(text, WhiteSpace::unicode);
    state.input.set(std::move(text));
    if (!focused_) return;
    state.showSuggestions.set(!blank);
    // The highlight pointed into the rows of the previous text.
    state.selectedIndex.set(std::nullopt);
}

void AddressBarController::focusChanged(bool focused) {
    // Set before the shared state, whose listeners may ask fieldHasFocus() as soon as isFocused
    // changes.
    focused_ = focused;
    AddressBarState& state = store_->addressBar;
    state.isFocused.set(focused);
    if (!focused) {
        state.showSuggestions.set(false);
        state.selectedIndex.set(std::nullopt);
    }
}

void AddressBarController::returnPressed() {
    if (environment_) submitAddress(*store_, *environment_, pane_);
}

KeyResult AddressBarController::downPressed() {
    return environment_ ? selectNextSuggestion(*store_, *environment_) : KeyResult::ignored;
}

KeyResult AddressBarController::upPressed() {
    return environment_ ? selectPreviousSuggestion(*store_, *environment_) : KeyResult::ignored;
}

void AddressBarController::cancelEditing() {
    AddressBarState& state = store_->addressBar;
    // Escape works in two steps: the first press closes an open list and keeps the text, the next
    // leaves the field and restores the page's address.
    if (state.showSuggestions.get()) {
        state.showSuggestions.set(false);
        state.selectedIndex.set(std::nullopt);
        return;
    }
    field_.releaseFieldFocus();
    state.input.set(displayedAddress());
}

void AddressBarController::clearPressed() {
    userEdited("");
    // userEdited() returns early when the field has no focus, so the list is closed here for that
    // case too.
    store_->addressBar.showSuggestions.set(false);
}

}  // namespace qv

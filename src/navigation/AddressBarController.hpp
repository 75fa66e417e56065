#pragma once

// The address bar's behaviour without any widgets: the operations on the store's shared
// AddressBarState, the reactions of the field to focus, edits and page changes, and the values
// the bar derives from the page (status icon, badges, bookmark title, send targets).

#include "model/BrowserEnvironment.hpp"
#include "model/Enums.hpp"
#include "model/PageLoadError.hpp"
#include "platform/Uuid.hpp"
#include "store/AppStore.hpp"
#include "store/TabRuntimeState.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class KeyResult { handled, ignored };

struct ServedPane {
    BrowserEnvironment environment;
    PaneSlot pane = PaneSlot::primary;
};
// What the toolbar serves: the focused pane's environment, else the primary pane's; none when
// neither shows one.
std::optional<ServedPane> servedPane(const AppStore& store);

// Tells when what the toolbar serves may have changed (focus, pane contents, environments).
class ServedPaneWatcher {
public:
    ServedPaneWatcher(AppStore& store, std::function<void()> changed);
    ~ServedPaneWatcher();
    ServedPaneWatcher(const ServedPaneWatcher&) = delete;
    ServedPaneWatcher& operator=(const ServedPaneWatcher&) = delete;

private:
    std::vector<sigc::connection> connections_;
};

// ---- Operations on the shared state -----------------------------------------------------------

// The rows the suggestion list shows now; empty unless the list may show and the field has focus.
std::vector<AppStore::AddressSuggestion> addressSuggestions(const AppStore& store,
                                                            const BrowserEnvironment& environment);
// Opens `text` in the environment's active tab from the bar of `pane`; nothing without a tab.
void submitAddressText(AppStore& store, const BrowserEnvironment& environment, PaneSlot pane, std::string text);
// Return: the highlighted row's address when the highlight is in range, else the typed text.
void submitAddress(AppStore& store, const BrowserEnvironment& environment, PaneSlot pane);
KeyResult selectNextSuggestion(AppStore& store, const BrowserEnvironment& environment);
KeyResult selectPreviousSuggestion(AppStore& store, const BrowserEnvironment& environment);

// ---- Derived page values ----------------------------------------------------------------------

// The active tab's live address, else its stored one, else "".
std::string currentDisplayURL(const TabItem* activeTab, const TabRuntimeState* runtime);
// "<pane>-<environment>-<active tab>": changes exactly when the bar must start over.
std::string addressBarContextKey(PaneSlot pane, const BrowserEnvironment& environment);
// "lock.fill", "globe" or "magnifyingglass" (case-sensitive prefix tests).
std::string statusSymbol(std::string_view displayedAddress);

struct HttpBadge {
    std::int64_t status = 0;
    bool isServerError = false;  // red from 500 on, else orange
};
std::optional<HttpBadge> httpBadge(const TabRuntimeState* runtime);
// The zoom as a whole percentage when it differs from 100 % by more than 1 % and there is a page.
std::optional<long long> zoomBadgePercent(const TabRuntimeState* runtime, std::string_view displayedAddress);
// Rounded to the nearest whole percent, halves away from zero.
long long zoomPercent(double zoom);

// The name proposed for a new bookmark of the page: its title, else the stored one, else the
// host; never a placeholder.
std::string defaultBookmarkTitle(const TabItem* activeTab, const TabRuntimeState* runtime,
                                 std::string_view displayedAddress);

struct SendTargets {
    std::vector<BrowserEnvironment> sameWorkspace;
    std::vector<BrowserEnvironment> otherWorkspaces;
};
SendTargets sendTargets(const AppStore& store, Uuid environmentId);
// The "Other Workspaces" item title: "[workspace] name", or the name alone when its workspace is gone.
std::string otherWorkspaceTargetTitle(const AppStore& store, const BrowserEnvironment& target);

// ---- Reactions --------------------------------------------------------------------------------

// What the field widget does when the controller asks; a fake in tests, the entry in the view.
class AddressFieldPort {
public:
    virtual ~AddressFieldPort() = default;
    virtual void grabFieldFocus() = 0;
    virtual void releaseFieldFocus() = 0;
};

// Runs the bar's reactions on the shared state for one environment and pane. The view tells it
// about focus changes and user edits; it tells the field when to take or give up the focus. Text
// the bar writes itself never counts as an edit.
class AddressBarController {
public:
    AddressBarController(std::shared_ptr<AppStore> store, AddressFieldPort& field);
    ~AddressBarController();
    AddressBarController(const AddressBarController&) = delete;
    AddressBarController& operator=(const AddressBarController&) = delete;

    // Serves another environment or pane; the first call is the bar being shown.
    void serve(const BrowserEnvironment& environment, PaneSlot pane);
    // Re-reads the environment from the store (its tabs or active tab changed).
    void refresh();

    const std::optional<BrowserEnvironment>& environment() const { return environment_; }
    PaneSlot pane() const { return pane_; }
    bool fieldHasFocus() const { return focused_; }
    std::shared_ptr<TabRuntimeState> runtime() const { return runtime_; }
    std::string displayedAddress() const;

    // The user changed the text (typed, pasted, cleared).
    void userEdited(std::string text);
    void focusChanged(bool focused);
    void returnPressed();
    KeyResult downPressed();
    KeyResult upPressed();
    // Escape; always handled.
    void cancelEditing();
    void clearPressed();

    // Something the bar shows from the page may have changed (address, status, zoom, loading).
    sigc::signal<void()>& signalPageChanged() { return pageChanged_; }

private:
    void contextChanged();
    void displayedAddressChanged();
    void attachRuntime();

    std::shared_ptr<AppStore> store_;
    AddressFieldPort& field_;
    std::optional<BrowserEnvironment> environment_;
    PaneSlot pane_ = PaneSlot::primary;
    std::string contextKey_;
    bool shown_ = false;
    bool focused_ = false;
    std::string lastDisplayed_;
    std::shared_ptr<TabRuntimeState> runtime_;
    std::vector<sigc::connection> runtimeConnections_;
    std::vector<sigc::connection> connections_;
    sigc::signal<void()> pageChanged_;
};

}  // namespace qv

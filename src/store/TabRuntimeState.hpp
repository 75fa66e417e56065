#pragma once

#include "model/BrowserEnvironment.hpp"
#include "model/PageLoadError.hpp"
#include "platform/L10n.hpp"
#include "platform/Observable.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qv {

// The live page state of one tab: what its web view shows right now. Never saved; the web view
// pool keeps one per tab (also while the tab sleeps without a web view) and the tab's
// coordinator keeps it in step with the page. Each property notifies only when its value
// changes; a NaN progress or zoom always counts as a change.
class TabRuntimeState {
public:
    // The placeholder title is looked up in the interface language of the moment of creation.
    TabRuntimeState() : title(tr("New Tab")) {}
    TabRuntimeState(const TabRuntimeState&) = delete;
    TabRuntimeState& operator=(const TabRuntimeState&) = delete;

    // Starts out as the stored tab shows: its title and address.
    void startFrom(const TabItem& tab) {
        titleIsPlaceholder.set(tab.hasPlaceholderTitle());
        title.set(tab.title);
        urlString.set(tab.urlString);
    }

    // Whether `title` is the placeholder of a tab with neither a page title nor an address,
    // rather than a title of its page. Set before `title`, so that its observers read both.
    Observable<bool> titleIsPlaceholder{true};
    Observable<std::string> title;
    Observable<std::string> urlString;
    Observable<bool> canGoBack;
    Observable<bool> canGoForward;
    Observable<bool> isLoading;
    Observable<double> estimatedProgress{0.0};  // 0 to 1
    Observable<double> pageZoom{1.0};           // 1.0 is 100 percent
    Observable<bool> isPlayingAudio;
    Observable<std::optional<PageLoadError>> loadError;
    // The status of the last main-frame response when it was an error status.
    Observable<std::optional<std::int64_t>> httpStatusCode;
    Observable<std::string> hoveredLinkURL;  // empty when no link is under the pointer
};

// The live states of tabs by tab, as a web view pool keeps them.
using TabRuntimeStates = std::map<Uuid, std::shared_ptr<TabRuntimeState>>;

// The state `states` keeps for `tabId`; made on the first ask at `pageZoom`, starting out as
// `tab` shows when it is given.
inline std::shared_ptr<TabRuntimeState> runtimeStateFor(TabRuntimeStates& states, Uuid tabId, const TabItem* tab,
                                                        double pageZoom) {
    auto& state = states[tabId];
    if (!state) {
        state = std::make_shared<TabRuntimeState>();
        state->pageZoom.set(pageZoom);
        if (tab != nullptr) state->startFrom(*tab);
    }
    return state;
}

}  // namespace qv

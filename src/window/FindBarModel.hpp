#pragma once

// The find bar's behaviour apart from its widgets: what a change of the query, a step, the
// "Match Case" toggle and closing do, over a page finder that answers asynchronously.

#include "platform/Observable.hpp"
#include "platform/Uuid.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

// Searches the page of a tab. Answers come later, on the main thread, one per search.
class PageFinder {
public:
    virtual ~PageFinder() = default;
    virtual void find(Uuid tabId, const std::string& query, bool backwards, bool caseSensitive,
                      std::function<void(bool found)> done) = 0;
    virtual void clearSelection(Uuid tabId) = 0;
};

class FindBarModel {
public:
    // `activeTab` gives the tab the bar searches in (none: searches do nothing).
    FindBarModel(std::shared_ptr<PageFinder> finder, std::function<std::optional<Uuid>()> activeTab);
    ~FindBarModel();

    Observable<bool> showFindBar;
    Observable<std::string> findQuery;
    Observable<bool> findCaseSensitive;
    Observable<std::optional<bool>> findMatchFound;

    // Every change of the query: a forward search, or for an empty query no result and no
    // selection.
    void setQuery(std::string query);
    void performFind(bool backwards);
    void toggleCaseSensitive();
    void open() { showFindBar.set(true); }
    void close();
    // The bar now searches another page (its pane shows another environment, or another tab):
    // the page it searched before loses its highlights and the result goes.
    void pageChanged();
    // The result text shows only for a non-empty query with a completed search.
    bool showsResult() const { return findMatchFound.get().has_value() && !findQuery.get().empty(); }

private:
    std::shared_ptr<PageFinder> finder_;
    std::function<std::optional<Uuid>()> activeTab_;
    std::optional<Uuid> searched_;  // the tab whose page the last search highlighted
    // Answers arriving after the model is gone are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv

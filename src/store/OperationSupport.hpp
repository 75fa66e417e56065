#pragma once

// Small rules that several groups of the store's operations share: how names and typed text
// are cleaned and matched, and how an item moves within an ordered list.

#include "model/BrowserEnvironment.hpp"
#include "model/Records.hpp"
#include "platform/Uuid.hpp"
#include "store/AppStore.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::store {

// `text` case-folded, so that two texts that differ only in letter case (in any script) fold to
// the same text; invalid UTF-8 is repaired first.
std::string foldedText(std::string_view text);

// Whether foldedText(text) contains `foldedNeedle` (itself folded already). Plain ASCII text is
// searched in place, without folding a copy: suggestions look through thousands of texts for
// every key press.
bool containsFolded(std::string_view text, std::string_view foldedNeedle);

// The one tab a new environment starts with: the address without a password in it, titled with
// its host (untitled when blank).
TabItem firstTab(const std::string& address);

// Where a one-step move takes the item at `index` of a list of `count` items; none when the
// move would leave it where it is (the first item cannot go up, the last cannot go down).
std::optional<std::size_t> reorderTarget(std::size_t index, std::size_t count, AppStore::ReorderDirection direction);

// The drag-and-drop move of a list: the items at `offsets` leave it, keeping their order, and go
// in before the item that stood at `destination` (at the end for the item count). Offsets
// outside the list are ignored and the destination is kept within 0 ... count.
template <class T>
void moveOffsets(std::vector<T>& list, const std::set<int>& offsets, int destination) {
    const int count = static_cast<int>(list.size());
    destination = destination < 0 ? 0 : (destination > count ? count : destination);
    std::vector<T> moving;
    std::vector<T> staying;
    int movingBeforeDestination = 0;
    for (int i = 0; i < count; ++i) {
        if (offsets.contains(i)) {
            moving.push_back(std::move(list[static_cast<std::size_t>(i)]));
            if (i < destination) ++movingBeforeDestination;
        } else {
            staying.push_back(std::move(list[static_cast<std::size_t>(i)]));
        }
    }
    const auto insertAt = staying.begin() + (destination - movingBeforeDestination);
    staying.insert(insertAt, std::make_move_iterator(moving.begin()), std::make_move_iterator(moving.end()));
    list = std::move(staying);
}

// Empties each of the workspace's four saved pane fields that holds `environmentId`.
void clearPanesHolding(EnvWorkspace& workspace, Uuid environmentId);

}  // namespace qv::store

#pragma once

// The quick switcher's list and its selection, apart from the widgets so that both can be
// checked without a display. The list is built afresh from the store on every use; nothing in
// it is kept between two builds.

#include "model/Enums.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class AppStore;

// The colour of an item's icon, tile and badge.
struct QuickItemTint {
    enum class Kind { environment, secondary, orange, accent };
    Kind kind = Kind::accent;
    EnvColor color = EnvColor::blue;  // for Kind::environment

    friend bool operator==(const QuickItemTint&, const QuickItemTint&) = default;
};

// One row: an environment, a tab, a workspace, the All Environments view, a bookmark or a
// command. Titles and subtitles are display text: control characters and the bidirectional
// overrides and isolates of names, titles and addresses are shown percent-escaped.
struct QuickItem {
    std::string id;  // "env-", "tab-", "ws-", "bm-" + upper-case UUID, "ws-all" or a command id
    std::string category;
    std::string title;
    std::string subtitle;  // empty: no second line
    std::string icon;      // a symbol name
    QuickItemTint tint;
    std::optional<std::string> badge;
    // Runs the item; it looks its records up again by identifier and does nothing once the
    // store is gone.
    std::function<void()> action;
};

// The typed text as it is matched: trimmed of blanks and line breaks and case-folded.
std::string normalizedQuickQuery(std::string_view query);

// The list for `query`, section by section: environments, tabs (only for a query), workspaces,
// All Environments, bookmarks (for an empty query only when there are at most six), commands.
// Inside a section the store's own order; nothing is ranked.
std::vector<QuickItem> quickSwitcherItems(const std::shared_ptr<AppStore>& store, std::string_view query);

// The highlighted row. The index is not clamped: after the list shrank it may point past its
// end, and then nothing is highlighted and nothing runs until an arrow key brings it back.
class QuickSelection {
public:
    int index() const { return index_; }
    // Up and Down over a list of `count` rows, round; false (the key is not used) for none.
    bool moveUp(int count);
    bool moveDown(int count);
    // Every edit of the text starts again from the first row.
    void queryEdited() { index_ = 0; }
    // The row Return runs; none when the index lies outside the list.
    std::optional<int> runnable(int count) const;

private:
    int index_ = 0;
};

}  // namespace qv

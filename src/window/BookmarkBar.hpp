#pragma once

#include "model/Enums.hpp"
#include "model/Records.hpp"
#include "platform/Uuid.hpp"
#include "widgets/ContextMenu.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppStore;

// The bookmark bar of one pane in the single layout: the bookmarks the pane's environment's
// workspace can see, opened by a click, Ctrl-click or middle click, with a context menu and
// live drag reordering. It hides itself whenever it should not be shown (another layout, the
// setting off, no visible bookmark). Items are kept while their bookmark shows the same, and
// only moved when the order changes, so an open context menu or a drag survives changes of
// the store that do not touch the bar. Items are made only for the bookmarks that fit in what
// is scrolled into view and one more width of the bar beyond it; scrolling on makes more.
class BookmarkBar : public Gtk::ScrolledWindow {
public:
    BookmarkBar(AppStore& store, PaneSlot slot);
    ~BookmarkBar() override;

    // Presents the bookmark editor; without it the menu offers no "Edit Bookmark…".
    std::function<void(const BookmarkItem&)> onEditBookmark;

    // The bookmark being dragged in this pane; cleared by a drop on the bar or an item, and
    // when the pane shows another environment.
    const std::optional<Uuid>& draggingBookmarkId() const { return draggingBookmarkId_; }

    const std::vector<BookmarkItem>& shownBookmarks() const { return shown_; }
    // The items made so far, for the first bookmarks of shownBookmarks().
    Gtk::Box& items() { return row_; }
    std::size_t madeItemCount() const { return items_.size(); }
    // The context menu open now, if any.
    Gtk::PopoverMenu* openMenu() const { return menu_.popover(); }
    void rebuild();

private:
    struct Item {
        BookmarkItem bookmark;
        Gtk::Button* button = nullptr;
        int width = 0;  // what the item asks for, without the spacing
    };
    Item makeItem(const BookmarkItem& bookmark);
    // How far to the right the items must reach: what is in view and one width of the bar more.
    double wantedWidth() const;
    void scheduleRebuild();
    void removeItem(Gtk::Button& button);
    void showMenu(Gtk::Button& item, const BookmarkItem& bookmark, double x, double y);
    void beginDrag(Uuid bookmarkId);
    void dragEntered(Uuid targetId);
    bool drop();
    bool viaProxy() const;

    AppStore& store_;
    PaneSlot slot_;
    Gtk::Box row_{Gtk::Orientation::HORIZONTAL, 2};
    std::vector<BookmarkItem> shown_;
    std::vector<Item> items_;  // in the order of shown_
    int madeWidth_ = 0;        // of items_, with the spacing
    std::optional<Uuid> draggingBookmarkId_;
    std::optional<Uuid> shownEnvironment_;
    // The icons were fetched for this route; another route needs new items.
    bool shownViaProxy_ = false;
    ContextMenu menu_;
    bool rebuildQueued_ = false;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv

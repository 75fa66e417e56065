#pragma once

#include "model/Enums.hpp"
#include "model/Records.hpp"
#include "platform/Uuid.hpp"

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppStore;
class FaviconImageView;

// The bookmark bar of one pane in the single layout: the bookmarks the pane's environment's
// workspace can see, opened by a click, Ctrl-click or middle click, with a context menu and
// live drag reordering. It hides itself whenever it should not be shown (another layout, the
// setting off, no visible bookmark).
class BookmarkBar : public Gtk::ScrolledWindow {
public:
    BookmarkBar(AppStore& store, PaneSlot slot);
    ~BookmarkBar() override;

    // Presents the bookmark editor; without it the menu offers no "Edit Bookmark…".
    std::function<void(const BookmarkItem&)> onEditBookmark;
    // Called for each item's site icon so that the owner can hand it the favicon service.
    std::function<void(FaviconImageView&)> onFaviconView;

    // The bookmark being dragged in this pane; cleared by a drop on the bar or an item, and
    // when the pane shows another environment.
    const std::optional<Uuid>& draggingBookmarkId() const { return draggingBookmarkId_; }
    void beginDrag(Uuid bookmarkId);
    // A drag entered the item of `targetId`: the dragged bookmark takes its place at once.
    void dragEntered(Uuid targetId);
    // A drop on an item or on the bar ends the drag and saves.
    bool drop();

    const std::vector<BookmarkItem>& shownBookmarks() const { return shown_; }
    Gtk::Box& items() { return row_; }
    void rebuild();

private:
    Gtk::Widget* makeItem(const BookmarkItem& bookmark);
    void showMenu(Gtk::Widget& item, const BookmarkItem& bookmark, double x, double y);

    AppStore& store_;
    PaneSlot slot_;
    Gtk::Box row_{Gtk::Orientation::HORIZONTAL, 2};
    std::vector<BookmarkItem> shown_;
    std::optional<Uuid> draggingBookmarkId_;
    std::optional<Uuid> shownEnvironment_;
    bool rebuildQueued_ = false;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv

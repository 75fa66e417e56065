#pragma once

// The bookmarks pane of the settings window: the bookmarks of one scope (all, the global ones,
// or one workspace's), reordered by dragging in the "all" scope, added, edited and deleted
// through the bookmark editor, and imported from an HTML bookmarks file. The pane owns no
// bookmark: every change goes through the store, and the pane redraws from the store.

#include "settings/BookmarksSettingsModel.hpp"
#include "widgets/ContextMenu.hpp"
#include "widgets/ScrollBatches.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/stringlist.h>
#include <sigc++/connection.h>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

class AppStore;
class FaviconImageView;

// One row of the list: icon, title with its scope capsule, address, and the edit and delete
// buttons that take clicks only while the pointer is over the row.
class BookmarkSettingsRow : public Gtk::Box {
public:
    using Action = std::function<void(const BookmarkItem&)>;
    BookmarkSettingsRow(AppStore& store, BookmarkItem bookmark, std::optional<std::string> scopeName, Action onEdit,
                        Action onDelete);

    const BookmarkItem& bookmark() const { return bookmark_; }
    // Shows the bookmark's title and scope as they are now; its address stays the row's own.
    void show(BookmarkItem bookmark, std::optional<std::string> scopeName);
    void relabel();
    // Where the row stands in the store's order, which its drag carries.
    int position() const { return position_; }
    void setPosition(int position) { position_ = position; }
    Gtk::Button& editButton() { return editButton_; }
    Gtk::Button& deleteButton() { return deleteButton_; }
    Gtk::Label& scopeLabel() { return scopeLabel_; }
    FaviconImageView& icon() { return *icon_; }
    void setHovering(bool hovering);
    // What the context menu's items run: "edit", "copy" or "delete".
    void activateMenuItem(const char* name);

private:
    void showMenu(double x, double y);

    AppStore& store_;
    BookmarkItem bookmark_;
    Action onEdit_, onDelete_;
    int position_ = 0;
    Gtk::Label titleLabel_, scopeLabel_, urlLabel_;
    Gtk::Button editButton_, deleteButton_;
    FaviconImageView* icon_ = nullptr;
    ContextMenu menu_;
};

class BookmarksSettingsPane : public Gtk::Box {
public:
    explicit BookmarksSettingsPane(AppStore& store);
    ~BookmarksSettingsPane() override;

    // The controls and what they show, for the tests that drive the pane as a person does.
    Gtk::DropDown& scopePicker() { return scopePicker_; }
    Gtk::Button& importButton() { return importButton_; }
    Gtk::Button& addButton() { return addButton_; }
    const BookmarkScopeFilter& filter() const { return filter_; }
    std::vector<BookmarkSettingsRow*> rows() const;
    bool showsEmptyState() const;
    bool showsReorderHint() const { return hint_.get_visible(); }
    // Moves the row at `from` onto the row at `onto`, as a drop does; only in the "all" scope.
    void dropRow(int from, int onto);
    // Reads the file at `path` as a chosen file is read and presents the import sheet for it.
    void importFile(const std::string& path);

private:
    // `bookmarksOnly`: only the bookmark list, or how much of it is shown, changed since the
    // rows were made (no scope, workspace or language), so a row whose bookmark is the same
    // shows the same.
    void rebuild(bool bookmarksOnly = false);
    void rebuildRows(const std::vector<BookmarkItem>& shown, bool bookmarksOnly);
    void relabel();
    void edit(const BookmarkItem& bookmark);
    void confirmDelete(const BookmarkItem& bookmark);
    Gtk::Window* window();

    AppStore& store_;
    BookmarkScopeFilter filter_;
    std::vector<BookmarkScopeFilter> scopeOptions_;
    bool updatingPicker_ = false;
    std::vector<sigc::connection> connections_;
    std::function<void()> closeConfirmation_;

    Gtk::DropDown scopePicker_;
    Glib::RefPtr<Gtk::StringList> scopeLabels_;
    Gtk::Button importButton_, addButton_;
    Gtk::Stack content_;
    Gtk::ListBox list_;
    Gtk::Box emptyState_;
    Gtk::Label emptyTitle_, emptyMessage_, hint_;

    // The rows in list order, kept by their bookmark while it shows the same address, so a
    // change of one bookmark leaves the others' rows (and a drag or the focus on one) alone.
    struct ShownRow {
        Uuid id;
        Gtk::ListBoxRow* listRow = nullptr;
        BookmarkSettingsRow* row = nullptr;
    };
    std::vector<ShownRow> shownRows_;
    bool rowsReorder_ = false;  // whether the shown rows were made with their drag

    // Five thousand bookmarks made five thousand rows before the settings window could show:
    // rows are made for the first of the listed bookmarks, and more as the list is scrolled down,
    // a few screenfuls at a time.
    static constexpr std::size_t kRowsPerBatch = 40;
    std::size_t shownLimit_ = kRowsPerBatch;
    bool moreToShow_ = false;
    Gtk::ScrolledWindow* scroller_ = nullptr;
    std::optional<ScrollBatches> batches_;  // last: it goes before what it reads
};

}  // namespace qv

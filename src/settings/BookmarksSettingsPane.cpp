/*
 * Lists the bookmarks of a chosen scope and keeps the list in step with the store. Store signals,
 * a language change and the scope picker lead to `rebuild`, which refreshes the picker, filters
 * and cuts the list, and passes it to `rebuildRows`, where existing rows are reused when possible.
 * Rows hand edits and deletions back to the pane through callbacks. Deletions and moves are made
 * on the store alone, and its change signal brings them back to the rows. `shownRows_` mirrors the
 * order of the list widget.
 */
#include "settings/BookmarksSettingsPane.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "settings/BookmarkEditorSheet.hpp"
#include "settings/BookmarkImportSheet.hpp"
#include "store/AppStore.hpp"
#include "store/Clipboard.hpp"
#include "widgets/ChildOrder.hpp"
#include "widgets/ConfirmDialog.hpp"
#include "widgets/ContextMenu.hpp"
#include "widgets/DragPayload.hpp"
#include "widgets/FaviconImageView.hpp"
#include "widgets/PaneWidgets.hpp"

#include <gdkmm/display.h>
#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/separator.h>

#include <map>
#include <utility>

namespace qv {

namespace {

constexpr const char* kPaneCss = R"css(
.qv-bookmark-scope {
  font-size: smaller;
  font-weight: 500;
  padding: 1px 6px;
  border-radius: 9999px;
  background-color: alpha(@theme_fg_color, 0.07);
}
.qv-bookmark-url { font-size: smaller; }
.qv-bookmark-icon { color: alpha(currentColor, 0.55); }
.qv-bookmarks-hint { font-size: smaller; }
)css";

}  // namespace

// ---- Row ---------------------------------------------------------------------------------------

BookmarkSettingsRow::BookmarkSettingsRow(AppStore& store, BookmarkItem bookmark, std::optional<std::string> scopeName,
                                         Action onEdit, Action onDelete)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 10),
      store_(store),
      bookmark_(std::move(bookmark)),
      onEdit_(std::move(onEdit)),
      onDelete_(std::move(onDelete)) {
    // The parameters were moved into the members above, so from here on the bookmark and callbacks
    // are read from the members; only `scopeName` is still whole.
    set_margin_top(3);
    set_margin_bottom(3);
    // The list belongs to no environment: an icon is fetched only for a site an environment
    // without a proxy of its own has visited, as on the start page.
    icon_ = Gtk::make_managed<FaviconImageView>("globe", 16.0);
    auto* icon = icon_;
    // The fallback symbol in the secondary colour; a site's own icon keeps its colours.
    icon->add_css_class("qv-bookmark-icon");
    bindSharedFavicons(*icon, [&store](const std::string& url) { return sharedListIconRoute(store, url); });
    // The address goes to the icon here and to its label below, and `show` updates neither. That
    // is why `rebuildRows` makes a new row when an address changes.
    icon->setUrl(bookmark_.urlString);
    icon->set_valign(Gtk::Align::CENTER);
    append(*icon);

    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    text->set_hexpand(true);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    titleLabel_.set_ellipsize(Pango::EllipsizeMode::END);
    titleLabel_.set_xalign(0);
    line->append(titleLabel_);
    scopeLabel_.add_css_class("qv-bookmark-scope");
    scopeLabel_.add_css_class("dim-label");
    scopeLabel_.set_valign(Gtk::Align::CENTER);
    line->append(scopeLabel_);
    text->append(*line);
    urlLabel_.set_text(bookmark_.urlString);
    // Cut in the middle, so both the site and the end of the address stay readable.
    urlLabel_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    urlLabel_.set_xalign(0);
    urlLabel_.add_css_class("qv-bookmark-url");
    urlLabel_.add_css_class("dim-label");
    text->append(urlLabel_);
    append(*text);

    for (auto [button, iconName] : {std::pair{&editButton_, "document-edit-symbolic"},
                                    std::pair{&deleteButton_, "user-trash-symbolic"}}) {
        button->set_icon_name(iconName);
        button->set_has_frame(false);
        button->add_css_class("dim-label");
        button->set_valign(Gtk::Align::CENTER);
        append(*button);
    }
    // The handlers read `bookmark_` when clicked, so they pass on what `show` last set, not the
    // bookmark the row was made with.
    editButton_.signal_clicked().connect([this] { onEdit_(bookmark_); });
    deleteButton_.signal_clicked().connect([this] { onDelete_(bookmark_); });
    setHovering(false);
    // `show` takes its bookmark by value, so a copy is made first and moving it back into
    // `bookmark_` is harmless.
    show(bookmark_, std::move(scopeName));
    relabel();

    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { setHovering(true); });
    motion->signal_leave().connect([this] { setHovering(false); });
    add_controller(motion);
    auto doubleClick = Gtk::GestureClick::create();
    doubleClick->set_button(1);
    doubleClick->signal_pressed().connect([this](int presses, double, double) {
        // The count goes 1, 2, 3 in a fast series, so testing for exactly 2 opens the editor once
        // even on a triple click.
        if (presses == 2) onEdit_(bookmark_);
    });
    add_controller(doubleClick);
    onContextClick(*this, [this](double x, double y) { showMenu(x, y); });
}

// Updates a row in place, keeping its focus and hover state. Texts are compared first, so an
// unchanged label is not set again. An empty scope name reads "Global".
void BookmarkSettingsRow::show(BookmarkItem bookmark, std::optional<std::string> scopeName) {
    bookmark_ = std::move(bookmark);
    const Glib::ustring scope = scopeName ? *scopeName : tr("Global");
    if (titleLabel_.get_text().raw() != bookmark_.title) titleLabel_.set_text(bookmark_.title);
    if (scopeLabel_.get_text() != scope) scopeLabel_.set_text(scope);
}

// Covers only the two buttons. The capsule's "Global" is translated in `show`, which the pane's
// full rebuild calls after a change of language.
void BookmarkSettingsRow::relabel() {
    nameIconButton(editButton_, tr("Edit Bookmark…"));
    nameIconButton(deleteButton_, tr("Delete Bookmark…"));
}

void BookmarkSettingsRow::setHovering(bool hovering) {
    // Invisible buttons must not take clicks either.
    for (Gtk::Button* button : {&editButton_, &deleteButton_}) {
        // Opacity, unlike visibility, keeps the buttons' space reserved, so the title does not
        // shift when the pointer enters.
        button->set_opacity(hovering ? 1.0 : 0.0);
        button->set_can_target(hovering);
    }
}

void BookmarkSettingsRow::activateMenuItem(const char* name) {
    // Made a std::string so that `==` compares the text and not two pointers. An unknown name does
    // nothing.
    const std::string item = name;
    if (item == "edit") onEdit_(bookmark_);
    else if (item == "delete") onDelete_(bookmark_);
    else if (item == "copy") {
        // There may be no clipboard; the command then has no effect.
        if (auto* clipboard = store_.clipboard()) clipboard->setText(bookmark_.urlString);
    }
}

void BookmarkSettingsRow::showMenu(double x, double y) {
    // Group and menu are made anew at each opening, so the texts are in the current language. The
    // actions may keep `name` because it points to a string literal, which outlives the loop.
    auto group = Gio::SimpleActionGroup::create();
    for (const char* name : {"edit", "copy", "delete"})
        group->add_action(name, [this, name] { activateMenuItem(name); });
    // The name given here is the prefix in "row.edit" and the others; the two must agree.
    // Inserting under the same name replaces the group of the last opening.
    insert_action_group("row", group);
    auto menu = Gio::Menu::create();
    auto first = Gio::Menu::create();
    first->append(tr("Edit Bookmark…"), "row.edit");
    first->append(tr("Copy URL"), "row.copy");
    // A section of its own sets the deletion apart from the harmless commands.
    auto second = Gio::Menu::create();
    second->append(tr("Delete Bookmark…"), "row.delete");
    menu->append_section(first);
    menu->append_section(second);
    menu_.open(*this, menu, x, y);
}

// ---- Pane --------------------------------------------------------------------------------------

BookmarksSettingsPane::BookmarksSettingsPane(AppStore& store)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      store_(store),
      scopeLabels_(Gtk::StringList::create({})),
      emptyState_(Gtk::Orientation::VERTICAL, 10) {
    // The widgets are built without texts; `relabel` at the end sets them and fills the list for
    // the first time.
    installDisplayStyle(Gdk::Display::get_default(), "qv-bookmarks-pane-style", kPaneCss);
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    header->set_margin_start(16);
    header->set_margin_end(16);
    header->set_margin_top(12);
    header->set_margin_bottom(12);
    scopePicker_.set_name("scope");
    scopePicker_.set_model(scopeLabels_);
    scopePicker_.property_selected().signal_changed().connect([this] {
        // `rebuild` changes the picker too; without this check its own changes would be taken for
        // the user's and start another rebuild.
        if (updatingPicker_) return;
        const guint at = scopePicker_.get_selected();
        // With nothing selected GTK reports the largest guint, which this test turns away as well.
        if (at < scopeOptions_.size()) {
            filter_ = scopeOptions_[at];
            // A new scope starts again with one batch, however far the former one had been
            // scrolled.
            shownLimit_ = kRowsPerBatch;
            // The entries stay as they are (a rebuild relabels only what changed), which the
            // picker needs while it reports its own change.
            rebuild();
        }
    });
    header->append(scopePicker_);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    header->append(*spacer);
    importButton_.set_name("import");
    importButton_.signal_clicked().connect([this] {
        // The filter is read at the click, so the import starts on the scope shown then. Without a
        // window around the pane there is no parent for the chooser, and nothing happens.
        if (auto* parent = window()) chooseBookmarksFileToImport(*parent, store_, importSheetWorkspace(filter_));
    });
    header->append(importButton_);
    addButton_.set_name("add");
    addButton_.add_css_class("suggested-action");
    addButton_.signal_clicked().connect([this] {
        if (auto* parent = window())
            BookmarkEditorSheet::present(*parent, bookmarkCreateOptions(store_, addSheetWorkspace(store_, filter_)));
    });
    header->append(addButton_);
    append(*header);
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

    emptyState_.set_valign(Gtk::Align::CENTER);
    emptyState_.set_vexpand(true);
    auto* emptyIcon = Gtk::make_managed<Gtk::Image>();
    emptyIcon->set_from_icon_name(symbolIconName("star.slash"));
    emptyIcon->set_pixel_size(40);
    hideFromScreenReaders(*emptyIcon);
    emptyIcon->add_css_class("dim-label");
    emptyState_.append(*emptyIcon);
    emptyTitle_.add_css_class("heading");
    emptyState_.append(emptyTitle_);
    emptyMessage_.add_css_class("dim-label");
    emptyMessage_.add_css_class("caption");
    emptyMessage_.set_wrap(true);
    emptyMessage_.set_justify(Gtk::Justification::CENTER);
    emptyMessage_.set_max_width_chars(48);
    emptyState_.append(emptyMessage_);

    auto* listPage = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    auto* scroller = scroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_vexpand(true);
    list_.set_selection_mode(Gtk::SelectionMode::NONE);
    list_.add_css_class("boxed-list");
    list_.set_margin(12);
    scroller->set_child(list_);
    // The first callback tells whether rows are left, as the last rebuild found; the second raises
    // the limit by a batch and makes those rows.
    batches_.emplace(*scroller, [this] { return moreToShow_; }, [this] {
        shownLimit_ += kRowsPerBatch;
        // The rows shown so far stay as they are: only the next ones are made.
        rebuild(true);
    });
    listPage->append(*scroller);
    hint_.add_css_class("dim-label");
    hint_.add_css_class("qv-bookmarks-hint");
    hint_.set_xalign(0);
    hint_.set_margin_start(16);
    hint_.set_margin_end(16);
    hint_.set_margin_top(8);
    hint_.set_margin_bottom(8);
    listPage->append(hint_);
    // `rebuild` and `showsEmptyState` refer to the pages by these names.
    content_.add(emptyState_, "empty");
    content_.add(*listPage, "list");
    content_.set_vexpand(true);
    append(content_);

    // Bookmarks alone changed, so rows whose bookmark is the same can be left alone.
    connections_.push_back(store_.bookmarks.signalChanged().connect([this] { rebuild(true); }));
    // A full pass: renaming a workspace alters the capsules while the bookmarks stay equal, so
    // comparing bookmarks would miss it.
    connections_.push_back(store_.workspaces.signalChanged().connect([this] { rebuild(); }));
    connections_.push_back(languageChangedSignal().connect([this] { relabel(); }));
    relabel();
}

BookmarksSettingsPane::~BookmarksSettingsPane() {
    // The handlers hold `this`, while the store and the language signal go on after the pane.
    for (auto& connection : connections_) connection.disconnect();
    // The dialog's answer uses `this` as well, so an open one is closed. The member is emptied
    // before the call, so nothing can close the dialog twice.
    if (auto close = std::exchange(closeConfirmation_, nullptr)) close();
}

// Null while the pane is not inside a window; callers test for that.
Gtk::Window* BookmarksSettingsPane::window() { return dynamic_cast<Gtk::Window*>(get_root()); }

void BookmarksSettingsPane::relabel() {
    importButton_.set_label(tr("Import Bookmarks…"));
    importButton_.set_tooltip_text(tr("Import bookmarks from an HTML file exported by Chrome, Safari, Firefox or Edge"));
    addButton_.set_label(tr("Add Bookmark"));
    emptyTitle_.set_text(tr("No Bookmarks Yet"));
    emptyMessage_.set_text(tr("Click the star icon in the address bar (or press Ctrl+D) to save a page to the current "
                              "workspace or globally."));
    hint_.set_text(tr("Drag to reorder. The bookmarks bar uses the same order."));
    setAccessibleLabel(scopePicker_, tr("Visibility"));
    setAccessibleLabel(list_, tr("Bookmarks"));
    for (auto& shown : shownRows_) shown.row->relabel();
    // A full rebuild, since the picker's entries and the "Global" capsules are translated too.
    rebuild();
}

void BookmarksSettingsPane::rebuild(bool bookmarksOnly) {
    // The picker: every scope, the chosen one kept while it still exists.
    scopeOptions_ = {BookmarkScopeFilter{}, BookmarkScopeFilter{.kind = BookmarkScopeFilter::Kind::global}};
    // Counts the whole stored list whatever the scope, so this entry changes with each bookmark
    // added or removed.
    std::vector<Glib::ustring> labels{trf("All Bookmarks (%lld)", static_cast<long long>(store_.bookmarks.get().size())),
                                      tr("Global")};
    for (const EnvWorkspace& workspace : store_.workspaces.get()) {
        scopeOptions_.push_back({.kind = BookmarkScopeFilter::Kind::workspace, .workspaceId = workspace.id});
        labels.emplace_back(workspace.name);
    }
    // Entry 0 is "all", so a filter for a deleted workspace falls back to it, and `filter_`
    // follows below.
    guint selected = 0;
    for (std::size_t i = 0; i < scopeOptions_.size(); ++i)
        if (scopeOptions_[i] == filter_) selected = static_cast<guint>(i);
    filter_ = scopeOptions_[selected];
    // A change of scope leaves the entries equal and the model untouched. One more bookmark turns
    // "(12)" into "(13)", and the entries are replaced.
    bool sameLabels = scopeLabels_->get_n_items() == labels.size();
    for (guint i = 0; sameLabels && i < labels.size(); ++i) sameLabels = scopeLabels_->get_string(i) == labels[i];
    updatingPicker_ = true;
    if (!sameLabels) scopeLabels_->splice(0, scopeLabels_->get_n_items(), labels);
    // Replacing the entries can move the selection, so it is put back here, still under the guard.
    if (scopePicker_.get_selected() != selected) scopePicker_.set_selected(selected);
    updatingPicker_ = false;

    std::vector<BookmarkItem> shown = bookmarksInScope(store_.bookmarks.get(), filter_);
    // Taken before the cut: the empty page and the reorder hint go by the scope's full size, not
    // by the rows made so far.
    const std::size_t listed = shown.size();
    moreToShow_ = listed > shownLimit_;
    if (moreToShow_) shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(shownLimit_), shown.end());
    rebuildRows(shown, bookmarksOnly);
    content_.set_visible_child(listed == 0 ? "empty" : "list");
    hint_.set_visible(qv::showsReorderHint(filter_, listed));
}

// Works in three parts: unchanged rows at the top, unchanged rows at the bottom, and a middle that
// is matched by id. When A B C D becomes A X C D, `first` is 1 and `last` is 2, so only index 1 is
// worked on. After a change that is not of bookmarks alone, both are 0 and the middle is the whole
// list.
void BookmarksSettingsPane::rebuildRows(const std::vector<BookmarkItem>& shown, bool bookmarksOnly) {
    // A row's drag comes with it: a change of scope that starts or ends reordering makes all again.
    const bool reorder = canReorder(filter_);
    // After a change of the bookmarks alone, the rows at both ends that show their bookmark as
    // it is are left alone: an edit, an addition or a deletion changes its own row, and only the
    // places of the rows after it. (Five thousand rows, each asked again, took a frame or more.)
    std::size_t first = 0, last = 0;
    if (bookmarksOnly && reorder == rowsReorder_) {
        const std::size_t before = shownRows_.size(), now = shown.size();
        while (first < before && first < now && shownRows_[first].row->bookmark() == shown[first]) ++first;
        // Both limits leave out the rows already counted from the top, so the two ends cannot
        // overlap. Going from A B to A, `first` is 1 and nothing is left to count from the bottom.
        while (last < before - first && last < now - first &&
               shownRows_[before - 1 - last].row->bookmark() == shown[now - 1 - last])
            ++last;
        // The visible part did not change, as when a bookmark is added beyond the rows shown so
        // far.
        if (first == before && first == now) return;
    }
    // The old middle rows by id. Those reused are taken out as the loop goes; the remainder is
    // removed from the list afterwards.
    std::map<Uuid, ShownRow> made;
    if (reorder == rowsReorder_)
        for (std::size_t i = first; i < shownRows_.size() - last; ++i) made.emplace(shownRows_[i].id, shownRows_[i]);
    else
        for (auto& row : shownRows_) list_.remove(*row.listRow);
    // Where reordering was switched, the old rows are out of the list already. `first` and `last`
    // are 0 in that case, so neither vector below picks up a removed row.
    rowsReorder_ = reorder;
    std::vector<ShownRow> rows(shownRows_.begin(), shownRows_.begin() + static_cast<std::ptrdiff_t>(first));
    std::vector<ShownRow> kept(shownRows_.end() - static_cast<std::ptrdiff_t>(last), shownRows_.end());
    Gtk::ListBoxRow* focused = nullptr;
    for (std::size_t i = first; i < shown.size() - last; ++i) {
        const BookmarkItem& bookmark = shown[i];
        auto found = made.find(bookmark.id);
        // The icon was asked for by the former address: a new address makes a new row.
        if (found != made.end() && found->second.row->bookmark().urlString == bookmark.urlString) {
            // Called even for an equal bookmark, because the name of its workspace may have
            // changed.
            found->second.row->show(bookmark, bookmarkScopeName(store_, bookmark));
            rows.push_back(found->second);
            made.erase(found);
        } else {
            bool hadFocus = false;
            if (found != made.end()) {
                // Must be asked before the removal, which takes the focus away from the row.
                hadFocus = holdsFocus(*found->second.listRow);
                list_.remove(*found->second.listRow);
                made.erase(found);
            }
            auto* row = Gtk::make_managed<BookmarkSettingsRow>(
                store_, bookmark, bookmarkScopeName(store_, bookmark),
                [this](const BookmarkItem& item) { edit(item); }, [this](const BookmarkItem& item) { confirmDelete(item); });
            row->set_margin_start(8);
            row->set_margin_end(8);
            // The drag asks the row for its position when needed instead of storing `i`, since
            // later rebuilds move rows without making them again.
            if (reorder)
                addRowReorderDrag(*row, [row] { return row->position(); }, *this,
                                  [this](int from, int onto) { dropRow(from, onto); });
            auto* listRow = Gtk::make_managed<Gtk::ListBoxRow>();
            listRow->set_child(*row);
            if (hadFocus) focused = listRow;
            rows.push_back({bookmark.id, listRow, row});
        }
        // `rows` began with `first` entries, so the row just added sits at index `i`. Under "all"
        // that is also its offset in the store.
        rows.back().row->setPosition(static_cast<int>(i));
    }
    // The bottom rows keep their content but may have moved: deleting index 3 of 10 shifts the
    // rows 4 to 9 to 3 to 8.
    for (auto& row : kept) {
        row.row->setPosition(static_cast<int>(rows.size()));
        rows.push_back(row);
    }
    // What is left belongs to bookmarks deleted, out of scope or past the limit.
    for (auto& [id, row] : made) list_.remove(*row.listRow);
    shownRows_ = std::move(rows);
    std::vector<Gtk::ListBoxRow*> order;
    for (auto& row : shownRows_) order.push_back(row.listRow);
    // The new list rows have not been put into `list_` before this; the call gets the complete
    // order, old and new together.
    arrangeRows(list_, order);
    // The row that had the focus is made again under the person: the focus goes with it.
    if (focused) focused->grab_focus();
}

std::vector<BookmarkSettingsRow*> BookmarksSettingsPane::rows() const {
    std::vector<BookmarkSettingsRow*> out;
    // Reads the widget itself rather than `shownRows_`, so the result is what the list really
    // holds. A null row marks the end.
    auto& list = const_cast<Gtk::ListBox&>(list_);
    for (int at = 0; auto* listRow = list.get_row_at_index(at); ++at)
        if (auto* row = dynamic_cast<BookmarkSettingsRow*>(listRow->get_child())) out.push_back(row);
    return out;
}

bool BookmarksSettingsPane::showsEmptyState() const { return content_.get_visible_child_name() == "empty"; }

// For A B C D, dragging 0 onto 2 asks for a move to 3, which puts A after C; dragging 3 onto 1
// asks for 1, which puts D before B. The rows are not touched here: they follow through the
// store's change signal.
void BookmarksSettingsPane::dropRow(int from, int onto) {
    const int count = static_cast<int>(store_.bookmarks.get().size());
    // The offsets come from a drag, during which the list may have become shorter, so they are
    // checked against the store as it is now.
    if (!canReorder(filter_) || from == onto || from < 0 || onto < 0 || from >= count || onto >= count) return;
    // Dropped on a row further down, the bookmark goes after it; further up, before it.
    store_.moveBookmarks({from}, from < onto ? onto + 1 : onto);
}

// The import button's path without the chooser, for a file already known.
void BookmarksSettingsPane::importFile(const std::string& path) {
    if (auto* parent = window()) importBookmarksFile(*parent, store_, path, importSheetWorkspace(filter_));
}

void BookmarksSettingsPane::edit(const BookmarkItem& bookmark) {
    if (auto* parent = window()) BookmarkEditorSheet::present(*parent, bookmarkEditOptions(store_, bookmark));
}

void BookmarksSettingsPane::confirmDelete(const BookmarkItem& bookmark) {
    // At most one confirmation is open: asking about another bookmark closes the earlier question
    // first.
    if (auto close = std::exchange(closeConfirmation_, nullptr)) close();
    // The answer is the button's index, so 0 is Delete and depends on the order of the buttons
    // here. Only the id is captured, because `bookmark` refers to a row's member and that row may
    // be gone by the time of the answer.
    closeConfirmation_ = presentConfirmation(
        *this, tr("Delete this bookmark?"),
        trf("“%@” will be removed from the bookmarks bar and start page.", bookmark.title),
        {{tr("Delete"), true}, {.title = tr("Cancel"), .cancels = true}}, [this, id = bookmark.id](int chosen) {
            // The dialog has been answered, so neither the destructor nor the next question should
            // try to close it.
            closeConfirmation_ = nullptr;
            if (chosen == 0) store_.deleteBookmark(id);
        });
}

}  // namespace qv

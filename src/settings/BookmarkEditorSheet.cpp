/*
 * Shows a modal form for a bookmark's name, address and visibility, and passes the result to a
 * callback. Two helpers prepare the options so that this callback updates an existing bookmark or
 * saves a new one in the store. The constructor fills the form and ties the Save button to the
 * address field. Buttons and closing end in finish(), which runs the callbacks after hiding the
 * sheet and then has it deleted from the main loop.
 */
#include "settings/BookmarkEditorSheet.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/Text.hpp"
#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Sheets.hpp"
#include "settings/BookmarkDestinationPicker.hpp"
#include "store/AppStore.hpp"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/grid.h>
#include <gtkmm/separator.h>

namespace qv {

namespace {

// Used as both the default and the minimum size, so the sheet does not get smaller than this when
// its content needs less.
constexpr int kSheetWidth = 420;
constexpr int kSheetHeight = 260;

constexpr const char* kSheetCss = R"css(
.qv-bookmark-sheet .qv-sheet-title { font-weight: bold; }
.qv-bookmark-sheet .qv-sheet-form {
  background-color: alpha(@theme_fg_color, 0.035);
  border: 1px solid alpha(@theme_fg_color, 0.09);
  border-radius: 8px;
}
)css";

}  // namespace

// The callback keeps the bookmark's id and not the bookmark, so saving goes to whatever the store
// holds under that id at that time. The store is captured by reference and has to outlive the
// sheet.
BookmarkEditorOptions bookmarkEditOptions(AppStore& store, const BookmarkItem& bookmark) {
    return {.editing = bookmark,
            .workspaces = store.workspaces.get(),
            .defaultWorkspaceId = bookmark.workspaceId,
            .onSave = [&store, id = bookmark.id](BookmarkEditorResult result) {
                store.updateBookmark(id, std::move(result.title), std::move(result.address), result.workspaceId);
            }};
}

// No bookmark is set for editing, which is what makes the sheet start with empty fields and the
// title for adding.
BookmarkEditorOptions bookmarkCreateOptions(AppStore& store, std::optional<Uuid> defaultWorkspaceId) {
    return {.editing = std::nullopt,
            .workspaces = store.workspaces.get(),
            .defaultWorkspaceId = defaultWorkspaceId,
            .onSave = [&store](BookmarkEditorResult result) {
                store.saveBookmark(std::move(result.title), std::move(result.address), result.workspaceId);
            }};
}

// Does nothing when the anchor is not inside a window, for example a widget already removed from
// its parent, because there is nothing to place the sheet over.
void presentBookmarkEditor(Gtk::Widget& anchor, AppStore& store, const BookmarkItem& bookmark) {
    // The sheet owns itself and saves through the store, which outlives every window.
    if (auto* window = dynamic_cast<Gtk::Window*>(anchor.get_root()))
        BookmarkEditorSheet::present(*window, bookmarkEditOptions(store, bookmark));
}

BookmarkEditorSheet* BookmarkEditorSheet::present(Gtk::Window& parent, BookmarkEditorOptions options,
                                                  std::function<void()> onClosed) {
    auto* sheet = new BookmarkEditorSheet(parent, std::move(options), std::move(onClosed));
    sheet->Gtk::Window::present();
    return sheet;
}

// Only onSave is moved out of the options here; the body below still reads the workspaces, the
// default and the edited bookmark.
BookmarkEditorSheet::BookmarkEditorSheet(Gtk::Window& parent, BookmarkEditorOptions options,
                                         std::function<void()> onClosed)
    : editing_(options.editing.has_value()), onSave_(std::move(options.onSave)), onClosed_(std::move(onClosed)) {
    set_display(parent.get_display());
    installDisplayStyle(parent.get_display(), "qv-bookmark-sheet-style", kSheetCss);
    set_transient_for(parent);
    set_modal(true);
    presentAsDialog(*this);
    set_resizable(false);
    set_default_size(kSheetWidth, kSheetHeight);
    set_size_request(kSheetWidth, kSheetHeight);
    add_css_class("qv-bookmark-sheet");

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    titleLabel_.add_css_class("qv-sheet-title");
    titleLabel_.set_margin_top(16);
    content->append(titleLabel_);

    auto* form = Gtk::make_managed<Gtk::Grid>();
    form->add_css_class("qv-sheet-form");
    form->set_row_spacing(10);
    form->set_column_spacing(12);
    form->set_margin(16);
    form->set_margin_top(14);
    form->set_vexpand(true);
    form->set_valign(Gtk::Align::START);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    inner->set_margin(10);
    // When editing, the bookmark's own workspace decides the first choice and defaultWorkspaceId
    // is not looked at. The picker is managed, so the form holds it and visibility_ is just a
    // pointer to it.
    visibility_ = Gtk::make_managed<BookmarkDestinationPicker>(
        options.workspaces, editing_ ? options.editing->workspaceId : options.defaultWorkspaceId);
    visibility_->set_name("visibility");
    nameEntry_.set_name("name");
    urlEntry_.set_name("url");
    int row = 0;
    // One row for each label and control, in the order name, address, visibility. The outer
    // margins of the first and last row are added after the loop.
    for (auto [label, control] : {std::pair<Gtk::Label*, Gtk::Widget*>{&nameLabel_, &nameEntry_},
                                  {&urlLabel_, &urlEntry_},
                                  {&visibilityLabel_, visibility_}}) {
        label->set_halign(Gtk::Align::END);
        label->set_margin_start(10);
        control->set_hexpand(true);
        control->set_margin_end(10);
        labelControlBy(*control, *label);
        form->attach(*label, 0, row);
        form->attach(*control, 1, row);
        ++row;
    }
    nameLabel_.set_margin_top(10);
    nameEntry_.set_margin_top(10);
    visibilityLabel_.set_margin_bottom(10);
    visibility_->set_margin_bottom(10);
    nameEntry_.set_activates_default(true);
    urlEntry_.set_activates_default(true);
    content->append(*form);

    content->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_margin(16);
    buttons->set_halign(Gtk::Align::END);
    cancelButton_.set_name("cancel");
    cancelButton_.signal_clicked().connect([this] { dismiss(); });
    buttons->append(cancelButton_);
    saveButton_.set_name("save");
    saveButton_.add_css_class("suggested-action");
    saveButton_.signal_clicked().connect([this] { finish(true); });
    buttons->append(saveButton_);
    content->append(*buttons);
    set_child(*content);
    set_default_widget(saveButton_);

    if (editing_) {
        nameEntry_.set_text(options.editing->title);
        urlEntry_.set_text(options.editing->urlString);
    }
    // Connected after the fields are filled, so the state is set once by the direct call that
    // follows. That call is needed for a new bookmark as well: its address is empty and nothing
    // has changed yet, so Save must start out disabled.
    urlEntry_.signal_changed().connect([this] { updateSaveButton(); });
    updateSaveButton();
    // Has to come after the picker is created, because relabel() calls into it.
    relabel();
    languageConnection_ = languageChangedSignal().connect([this] { relabel(); });
    nameEntry_.grab_focus();
    dismissOnCloseOrEscape(*this, [this] { dismiss(); });
}

void BookmarkEditorSheet::relabel() {
    const std::string title = tr(editing_ ? "Edit Bookmark" : "Add Bookmark");
    set_title(title);
    titleLabel_.set_text(title);
    nameLabel_.set_text(tr("Name"));
    urlLabel_.set_text(tr("URL"));
    visibilityLabel_.set_text(tr("Visibility"));
    nameEntry_.set_placeholder_text(tr("e.g., Mail / Workspace / Dashboard"));
    urlEntry_.set_placeholder_text("https://example.com");
    // The picker translates its own entries and keeps the chosen position, so a language change
    // does not alter where the bookmark will go.
    visibility_->relabel();
    cancelButton_.set_label(tr("Cancel"));
    saveButton_.set_label(tr("Save"));
}

// Return activates the default widget only while it can be used, so an empty address never saves.
void BookmarkEditorSheet::updateSaveButton() { saveButton_.set_sensitive(!isBlank(urlEntry_.get_text().raw(), WhiteSpace::ascii)); }

void BookmarkEditorSheet::dismiss() { finish(false); }

// Shared end of Save, Cancel and closing. The first call that gets past the check sets closed_, so
// later ones do nothing, and a Save with a blank address leaves the sheet open.
void BookmarkEditorSheet::finish(bool saved) {
    if (closed_ || (saved && !saveButton_.get_sensitive())) return;
    closed_ = true;
    languageConnection_.disconnect();
    const std::optional<Uuid> workspaceId = visibility_->destination();
    hide();
    // Both callbacks are moved into locals, so neither can run twice and what they captured is
    // freed when this call ends.
    auto onSave = std::move(onSave_);
    auto onClosed = std::move(onClosed_);
    // The entries can still be read after hide(), since the sheet is deleted later. onSave comes
    // before onClosed, so whoever waits for the closing finds the bookmark already handed over.
    if (saved && onSave) onSave({.title = nameEntry_.get_text(), .address = urlEntry_.get_text(), .workspaceId = workspaceId});
    if (onClosed) onClosed();
    // Deletion is put off because this may be running inside the click signal of one of the
    // sheet's own buttons.
    Glib::signal_idle().connect_once([this] { delete this; });
}

// Needed when the sheet is destroyed without finish(): the language handler would otherwise call
// relabel() on a deleted object.
BookmarkEditorSheet::~BookmarkEditorSheet() { languageConnection_.disconnect(); }

}  // namespace qv

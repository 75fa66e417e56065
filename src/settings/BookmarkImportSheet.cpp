#include "settings/BookmarkImportSheet.hpp"

#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Sheets.hpp"
#include "settings/BookmarkDestinationPicker.hpp"
#include "store/AppStore.hpp"
#include "widgets/ConfirmDialog.hpp"

#include <giomm/file.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/image.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <filesystem>
#include <memory>

namespace qv {

namespace {

constexpr int kSheetWidth = 480;
constexpr int kSheetHeight = 540;

constexpr const char* kSheetCss = R"css(
.qv-bookmark-import .qv-sheet-title { font-weight: bold; }
.qv-bookmark-import .qv-import-folders { border: 1px solid alpha(@theme_fg_color, 0.12); }
.qv-bookmark-import .qv-import-folders row:nth-child(even) { background-color: alpha(@theme_fg_color, 0.035); }
.qv-bookmark-import .qv-import-count { font-feature-settings: "tnum"; }
.qv-bookmark-import .qv-import-note { font-size: smaller; }
)css";

}  // namespace

std::string importFolderLabel(const ImportedBookmarkFolder& folder) {
    if (folder.path.empty()) return tr("Not in a Folder");
    std::string label;
    for (std::size_t i = 0; i < folder.path.size(); ++i) label += (i ? " \u203a " : "") + folder.path[i];
    return label;
}

void importIntoStore(AppStore& store, const std::vector<ImportedBookmark>& bookmarks,
                     std::optional<Uuid> workspaceId) {
    const auto [added, skipped] = store.importBookmarks(bookmarks, workspaceId);
    std::string message = trnf("Imported %lld bookmark", "Imported %lld bookmarks", static_cast<long long>(added),
                               static_cast<long long>(added));
    if (skipped > 0) message += " \u00b7 " + trf("Skipped %lld already saved", static_cast<long long>(skipped));
    store.showToast(message);
}

void importBookmarksFile(Gtk::Window& parent, AppStore& store, const std::string& path,
                         std::optional<Uuid> destination) {
    BookmarksFileResult result = readBookmarksFile(path);
    if (result.folders.empty()) {
        presentConfirmation(parent, tr("Can't Import Bookmarks"), result.error, {{tr("OK")}}, [](int) {});
        return;
    }
    BookmarkImportOptions options{
        .source = {.id = Uuid::random(),
                   .fileName = std::filesystem::path(path).filename().string(),
                   .folders = std::move(result.folders)},
        .workspaces = store.workspaces.get(),
        .workspaceId = destination,
        .onImport = [&store](std::vector<ImportedBookmark> bookmarks, std::optional<Uuid> workspaceId) {
            importIntoStore(store, bookmarks, workspaceId);
        }};
    BookmarkImportSheet::present(parent, std::move(options));
}

void chooseBookmarksFileToImport(Gtk::Window& parent, AppStore& store, std::optional<Uuid> destination) {
    auto chooser = Gtk::FileChooserNative::create(tr("Choose a Bookmarks File"), parent, Gtk::FileChooser::Action::OPEN,
                                                  tr("Choose"), tr("Cancel"));
    chooser->set_modal(true);
    chooser->set_select_multiple(false);
    auto filter = Gtk::FileFilter::create();
    filter->set_name(tr("HTML Files"));
    filter->add_mime_type("text/html");
    filter->add_pattern("*.html");
    filter->add_pattern("*.htm");
    chooser->add_filter(filter);
    // The chooser must live until it answers: the handler holds it and lets it go then. The
    // parent window and the store outlive a modal chooser over the window.
    auto keep = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
    chooser->signal_response().connect([keep, &parent, &store, destination](int response) {
        std::string path;
        if (response == Gtk::ResponseType::ACCEPT)
            if (auto file = (*keep)->get_file()) path = file->get_path();
        (*keep)->hide();
        Glib::signal_idle().connect_once([keep] { keep->reset(); });
        if (!path.empty()) importBookmarksFile(parent, store, path, destination);
    });
    chooser->show();
}

BookmarkImportSheet* BookmarkImportSheet::present(Gtk::Window& parent, BookmarkImportOptions options,
                                                  std::function<void()> onClosed) {
    auto* sheet = new BookmarkImportSheet(parent, std::move(options), std::move(onClosed));
    sheet->Gtk::Window::present();
    return sheet;
}

BookmarkImportSheet::BookmarkImportSheet(Gtk::Window& parent, BookmarkImportOptions options,
                                         std::function<void()> onClosed)
    : source_(std::move(options.source)), onImport_(std::move(options.onImport)), onClosed_(std::move(onClosed)) {
    set_display(parent.get_display());
    installDisplayStyle(parent.get_display(), "qv-bookmark-import-style", kSheetCss);
    set_transient_for(parent);
    set_modal(true);
    presentAsDialog(*this);
    set_resizable(false);
    set_default_size(kSheetWidth, kSheetHeight);
    set_size_request(kSheetWidth, kSheetHeight);
    add_css_class("qv-bookmark-import");
    for (const auto& folder : source_.folders) selected_.insert(folder.key());

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    titleLabel_.add_css_class("qv-sheet-title");
    titleLabel_.set_margin_top(16);
    content->append(titleLabel_);
    subtitleLabel_.add_css_class("dim-label");
    subtitleLabel_.set_justify(Gtk::Justification::CENTER);
    subtitleLabel_.set_wrap(true);
    subtitleLabel_.set_margin_start(16);
    subtitleLabel_.set_margin_end(16);
    subtitleLabel_.set_margin_top(4);
    content->append(subtitleLabel_);

    auto* list = Gtk::make_managed<Gtk::ListBox>();
    list->add_css_class("qv-import-folders");
    list->set_selection_mode(Gtk::SelectionMode::NONE);
    labelControlBy(*list, subtitleLabel_);
    for (const auto& folder : source_.folders) {
        auto* check = Gtk::make_managed<Gtk::CheckButton>();
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(folder.isToolbar ? "user-bookmarks-symbolic" : "folder-symbolic");
        icon->add_css_class("dim-label");
        icon->set_size_request(18, -1);
        row->append(*icon);
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        label->set_hexpand(true);
        label->set_xalign(0);
        row->append(*label);
        auto* count = Gtk::make_managed<Gtk::Label>(std::to_string(folder.bookmarks.size()));
        count->add_css_class("dim-label");
        count->add_css_class("qv-import-count");
        row->append(*count);
        check->set_child(*row);
        // Read as its folder and toggled like any check box; the folder icon only repeats it.
        labelControlBy(*check, *label);
        makeToggleable(*check);
        hideFromScreenReaders(*icon);
        check->set_active(true);
        check->set_margin(4);
        check->signal_toggled().connect([this, check, key = folder.key()] {
            if (check->get_active()) selected_.insert(key);
            else selected_.erase(key);
            relabel();
        });
        list->append(*check);
        checks_.push_back(check);
        folderLabels_.push_back(label);
    }
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_child(*list);
    scroller->set_vexpand(true);
    scroller->set_margin_start(16);
    scroller->set_margin_end(16);
    scroller->set_margin_top(12);
    content->append(*scroller);

    auto* destinationRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    destinationRow->set_margin(16);
    destination_ = Gtk::make_managed<BookmarkDestinationPicker>(options.workspaces, options.workspaceId);
    destination_->set_name("destination");
    destination_->set_hexpand(true);
    labelControlBy(*destination_, destinationLabel_);
    destinationRow->append(destinationLabel_);
    destinationRow->append(*destination_);
    content->append(*destinationRow);

    noteLabel_.add_css_class("dim-label");
    noteLabel_.add_css_class("qv-import-note");
    noteLabel_.set_justify(Gtk::Justification::CENTER);
    noteLabel_.set_wrap(true);
    noteLabel_.set_margin_start(16);
    noteLabel_.set_margin_end(16);
    content->append(noteLabel_);

    auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
    separator->set_margin_top(12);
    content->append(*separator);
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_margin(16);
    selectAllButton_.signal_clicked().connect([this] {
        const bool all = selected_.size() == source_.folders.size();
        // Each check box updates `selected_` as it toggles.
        for (auto* check : checks_) check->set_active(!all);
    });
    buttons->append(selectAllButton_);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    buttons->append(*spacer);
    cancelButton_.signal_clicked().connect([this] { dismiss(); });
    buttons->append(cancelButton_);
    importButton_.add_css_class("suggested-action");
    importButton_.signal_clicked().connect([this] { finish(true); });
    buttons->append(importButton_);
    content->append(*buttons);
    set_child(*content);
    set_default_widget(importButton_);

    relabel();
    languageConnection_ = languageChangedSignal().connect([this] { relabel(); });
    dismissOnCloseOrEscape(*this, [this] { dismiss(); });
}

std::vector<ImportedBookmark> BookmarkImportSheet::selectedBookmarks() const {
    std::vector<ImportedBookmark> chosen;
    for (const auto& folder : source_.folders)
        if (selected_.contains(folder.key())) chosen.insert(chosen.end(), folder.bookmarks.begin(), folder.bookmarks.end());
    return chosen;
}

void BookmarkImportSheet::relabel() {
    const std::string title = tr("Import Bookmarks");
    set_title(title);
    titleLabel_.set_text(title);
    subtitleLabel_.set_text(trf("Choose the folders to import from “%@”.", source_.fileName));
    for (std::size_t i = 0; i < folderLabels_.size(); ++i) folderLabels_[i]->set_text(importFolderLabel(source_.folders[i]));
    destinationLabel_.set_text(tr("Add to"));
    destination_->relabel();
    noteLabel_.set_text(tr("Bookmarks you already have are skipped. Folders aren't kept: imported bookmarks are added to "
                           "the end of your list."));
    selectAllButton_.set_label(tr(selected_.size() == source_.folders.size() ? "Deselect All" : "Select All"));
    cancelButton_.set_label(tr("Cancel"));
    std::size_t count = 0;
    for (const auto& folder : source_.folders)
        if (selected_.contains(folder.key())) count += folder.bookmarks.size();
    const auto n = static_cast<long long>(count);
    importButton_.set_label(trnf("Import %lld Bookmark", "Import %lld Bookmarks", n, n));
    importButton_.set_sensitive(count > 0);
}

void BookmarkImportSheet::dismiss() { finish(false); }

void BookmarkImportSheet::finish(bool imported) {
    if (closed_ || (imported && !importButton_.get_sensitive())) return;
    closed_ = true;
    languageConnection_.disconnect();
    const std::optional<Uuid> workspaceId = destination_->destination();
    std::vector<ImportedBookmark> chosen = imported ? selectedBookmarks() : std::vector<ImportedBookmark>{};
    hide();
    auto onImport = std::move(onImport_);
    auto onClosed = std::move(onClosed_);
    if (imported && onImport) onImport(std::move(chosen), workspaceId);
    if (onClosed) onClosed();
    Glib::signal_idle().connect_once([this] { delete this; });
}

BookmarkImportSheet::~BookmarkImportSheet() { languageConnection_.disconnect(); }

}  // namespace qv

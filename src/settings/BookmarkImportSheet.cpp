/*
 * Reads a bookmarks file off the main loop, lets the user tick folders and a destination in a
 * modal sheet, and adds the chosen links to the store in timed slices. Control runs from the file
 * chooser through the coroutine to the sheet, which then drives a SlicedBookmarkImport first from
 * the click and afterwards from an idle source. The job pointer doubles as the sheet's mark that
 * an import is running. Completion, Cancel and closing meet in `finish`, which announces or rolls
 * back, hides the sheet and leaves its deletion to a later idle turn.
 */
#include "settings/BookmarkImportSheet.hpp"

#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Sheets.hpp"
#include "platform/gtk/WindowLink.hpp"
#include "platform/Task.hpp"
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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

namespace qv {

namespace {

// Serves as both the default and the least size, since the sheet cannot be resized.
constexpr int kSheetWidth = 480;
constexpr int kSheetHeight = 540;
// Below this the import is over before a person would wait for it: no progress flashes up.
constexpr unsigned kProgressDelayMs = 200;
// What one slice of links aims to take on the main loop, the store's save and the views
// following the list included: well inside a frame and a half.
constexpr double kSliceTargetMs = 15;

// The stylesheet is installed for the whole display, so the rules are tied to the class the
// constructor puts on the window; without that prefix they would restyle other windows.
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
    // The separator goes before each title but the first: {"Work", "Docs"} gives "Work › Docs",
    // and a single title stands alone.
    for (std::size_t i = 0; i < folder.path.size(); ++i) label += (i ? " \u203a " : "") + folder.path[i];
    return label;
}

// Nothing reaches the store yet; the first `step` does that.
SlicedBookmarkImport::SlicedBookmarkImport(std::weak_ptr<AppStore> store, std::vector<ImportedBookmark> links,
                                           std::optional<Uuid> workspaceId)
    : store_(std::move(store)), links_(std::move(links)), workspaceId_(workspaceId) {}

// Hands the links from `next_` up to `end` to the store, times that, and derives the size of the
// next slice from the timing. An empty list of links is finished at the first call.
bool SlicedBookmarkImport::step() {
    auto store = store_.lock();
    // With the store gone, the position jumps to the end, so this call and later ones report the
    // job as finished and the idle source driving it stops.
    if (!store) next_ = links_.size();
    if (next_ >= links_.size()) return true;
    // The last slice may be shorter: 150 links are done in one call, as the first slice has room
    // for 200.
    const std::size_t end = std::min(links_.size(), next_ + sliceSize_);
    const std::vector<ImportedBookmark> slice(links_.begin() + static_cast<std::ptrdiff_t>(next_),
                                              links_.begin() + static_cast<std::ptrdiff_t>(end));
    const auto started = std::chrono::steady_clock::now();
    // Each slice is checked against the bookmarks the earlier slices added, so a link that comes
    // twice in the file is added once, as in a single call.
    // The state is saved once, with the last slice: a save copies the whole state.
    const std::int64_t added =
        store->importBookmarks(slice, workspaceId_,
                               end < links_.size() ? AppStore::ImportSave::withTheLastSlice : AppStore::ImportSave::now)
            .first;
    // The new bookmarks are taken to be the last `added` entries of the list, so this depends on
    // the store appending them. With 1000 entries and 3 added, the loop visits 997 to 999. The
    // inner `min` keeps the unsigned subtraction from wrapping. Ids are remembered instead of
    // offsets because the list may change between two slices.
    const auto& list = store->bookmarks.get();
    for (std::size_t i = list.size() - std::min(list.size(), static_cast<std::size_t>(added)); i < list.size(); ++i)
        addedIds_.insert(list[i].id);
    added_ += added;
    // The position counts links handed over, not bookmarks added, so skipped duplicates move the
    // progress on too.
    next_ = end;
    // A slice costs a part that grows with its links and a part it pays whatever its size (the
    // store saving, every view following the list), which on a large state with many views open
    // can alone be longer than a frame. The two are told apart from the last two slices; the
    // next is sized to spend on its links about the target, or half as long as the fixed part
    // when that is longer: so an expensive list change is paid for few times rather than often.
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // Cannot be zero here: `next_` is before the end and a slice has room for at least 200 links.
    const double size = static_cast<double>(slice.size());
    // Say 200 links took 12 ms: 0.06 ms a link, no fixed part yet, so the next slice gets 15 /
    // 0.06, about 250. If those take 13.5 ms, the slope is 1.5 / 50 = 0.03 ms a link, the fixed
    // part 13.5 - 7.5 = 6 ms, and the next slice about (15 - 6) / 0.03 = 300.
    double perLink = took / size;
    if (lastSize_ > 0 && lastSize_ != slice.size()) {
        // Timings are noisy: a larger slice can come out faster than a smaller one. Such a slope
        // of zero or less is ignored and the plain average stands.
        const double slope = (took - lastTook_) / (size - static_cast<double>(lastSize_));
        if (slope > 0) perLink = std::min(perLink, slope);
    }
    // `perLink` is at most the average, so this is negative only through rounding.
    const double fixed = std::max(0.0, took - perLink * size);
    // The second term wins once the fixed part is over 10 ms: at 20 ms the budget is 30 ms, which
    // leaves 10 ms for links.
    const double budget = std::max(kSliceTargetMs, fixed * 1.5);
    lastSize_ = slice.size();
    lastTook_ = took;
    // The floor on the divisor keeps the result finite when the clock measured next to nothing.
    const double wanted = (budget - fixed) / std::max(perLink, 1e-4);
    // The size grows at most fourfold at a time, so one lucky timing cannot cause a very long
    // slice. It also never falls under `kFirstSlice`, which keeps the lower bound of the clamp
    // below the upper one.
    sliceSize_ = std::clamp(static_cast<std::size_t>(wanted), kFirstSlice, sliceSize_ * 4);
    // Never twice the same size in a row, so the next estimate has two sizes to go by.
    if (sliceSize_ == lastSize_) sliceSize_ += sliceSize_ / 4;
    // Reports the end together with the last slice, so the caller needs no extra call to learn of
    // it.
    return next_ >= links_.size();
}

// Removes by id, so bookmarks that came from elsewhere during the import stay. With nothing added
// it returns before touching the list, and views are not told of a change.
void SlicedBookmarkImport::rollBack() {
    auto store = store_.lock();
    if (!store || addedIds_.empty()) return;
    editField(store->bookmarks, [this](std::vector<BookmarkItem>& list) {
        std::erase_if(list, [this](const BookmarkItem& bookmark) { return addedIds_.contains(bookmark.id); });
    });
    // The slices before the last asked the store to leave saving to the last one, which a
    // cancelled import does not reach, so the shortened list is saved here.
    store->save();
    // A second call now finds no ids and does nothing. `next_` stays, so this does not make the
    // job ready to start over.
    addedIds_.clear();
    added_ = 0;
}

// Meant for a job whose links have all been handed over, because whatever was not added counts as
// skipped. Of 120 links with 100 added, it says 100 imported and 20 skipped; a link repeated
// within the file is among the skipped.
void SlicedBookmarkImport::announce() const {
    auto store = store_.lock();
    if (!store) return;
    const auto skipped = static_cast<long long>(links_.size()) - added_;
    std::string message = trnf("Imported %lld bookmark", "Imported %lld bookmarks", static_cast<long long>(added_),
                               static_cast<long long>(added_));
    if (skipped > 0) message += " \u00b7 " + trf("Skipped %lld already saved", skipped);
    store->showToast(message);
}

namespace {

// The parameters are values because the coroutine outlives the call that starts it: a reference to
// the caller's string could dangle once it suspends.
Task<void> readAndPresent(WindowLink parent, std::weak_ptr<AppStore> weak, std::string path,
                          std::optional<Uuid> destination) {
    BookmarksFileResult result = co_await runInBackground(&readBookmarksFile, path);
    // Locked only after the read, so a long read does not keep the store alive.
    auto store = weak.lock();
    if (!store) co_return;
    parent.use([&](Gtk::Widget& widget) {
        auto* window = dynamic_cast<Gtk::Window*>(&widget);
        // A window closed meanwhile has nobody looking at it any more.
        if (!window || !window->get_visible()) return;
        // No folders means the read failed or found nothing, and the alert shows the reader's
        // reason. Stopping here also keeps the promise that a sheet's source is never empty.
        if (result.folders.empty()) {
            presentConfirmation(*window, tr("Can't Import Bookmarks"), result.error, {{tr("OK")}}, [](int) {});
            return;
        }
        // The sheet gets its own copy of the workspaces as they are now, and only the last part of
        // the path as a name: "/tmp/marks.html" is shown as "marks.html".
        BookmarkImportOptions options{
            .source = {.id = Uuid::random(),
                       .fileName = std::filesystem::path(path).filename().string(),
                       .folders = std::move(result.folders)},
            .workspaces = store->workspaces.get(),
            .workspaceId = destination,
            .store = weak};
        BookmarkImportSheet::present(*window, std::move(options));
    });
}

}  // namespace

// Returns at once, while the detached coroutine goes on by itself. The store must be held by a
// shared_ptr: otherwise `weak_from_this` gives an empty link and the read ends with nothing shown.
void importBookmarksFile(Gtk::Window& parent, AppStore& store, const std::string& path,
                         std::optional<Uuid> destination) {
    readAndPresent(WindowLink(parent), store.weak_from_this(), path, destination).detach();
}

void chooseBookmarksFileToImport(Gtk::Window& parent, AppStore& store, std::optional<Uuid> destination) {
    auto chooser = Gtk::FileChooserNative::create(tr("Choose a Bookmarks File"), parent, Gtk::FileChooser::Action::OPEN,
                                                  tr("Choose"), tr("Cancel"));
    chooser->set_modal(true);
    chooser->set_select_multiple(false);
    // A file is offered when any one of the three rules matches, so the name patterns still help
    // where the MIME type is not recognised.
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
        // Stays empty when the user cancels or the chosen file has no local path; then no import
        // starts.
        std::string path;
        if (response == Gtk::ResponseType::ACCEPT)
            if (auto file = (*keep)->get_file()) path = file->get_path();
        (*keep)->hide();
        // The handler holds the chooser and the chooser holds the handler, so this reset is what
        // breaks the circle. It waits for an idle turn because the chooser is still emitting the
        // signal that runs this code.
        Glib::signal_idle().connect_once([keep] { keep->reset(); });
        if (!path.empty()) importBookmarksFile(parent, store, path, destination);
    });
    chooser->show();
}

BookmarkImportSheet* BookmarkImportSheet::present(Gtk::Window& parent, BookmarkImportOptions options,
                                                  std::function<void()> onClosed) {
    // Not for the caller to delete: `finish` does that, so the returned pointer is good only until
    // the sheet has closed.
    auto* sheet = new BookmarkImportSheet(parent, std::move(options), std::move(onClosed));
    // Qualified because the static `present` hides the one of Gtk::Window.
    sheet->Gtk::Window::present();
    return sheet;
}

// Builds the widgets without their texts, which `relabel` fills in at the end. Only the source,
// store and callback are moved out of `options`; the workspaces and first destination are still
// read further down.
BookmarkImportSheet::BookmarkImportSheet(Gtk::Window& parent, BookmarkImportOptions options,
                                         std::function<void()> onClosed)
    : source_(std::move(options.source)),
      store_(std::move(options.store)),
      onClosed_(std::move(onClosed)),
      progressBox_(Gtk::Orientation::VERTICAL, 6) {
    set_display(parent.get_display());
    installDisplayStyle(parent.get_display(), "qv-bookmark-import-style", kSheetCss);
    set_transient_for(parent);
    set_modal(true);
    presentAsDialog(*this);
    set_resizable(false);
    set_default_size(kSheetWidth, kSheetHeight);
    set_size_request(kSheetWidth, kSheetHeight);
    add_css_class("qv-bookmark-import");
    // Filled directly, since the check boxes are ticked before their handlers are connected and so
    // do not report it.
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
        // Cut in the middle, a long path still shows its outermost folder and its innermost one.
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
        // Must come before the handler is connected: that handler calls `relabel`, which uses
        // `destination_`, and this is still null here.
        check->set_active(true);
        check->set_margin(4);
        check->signal_toggled().connect([this, check, key = folder.key()] {
            if (check->get_active()) selected_.insert(key);
            else selected_.erase(key);
            relabel();
        });
        list->append(*check);
        // Both vectors follow the order of `source_.folders`; `relabel` pairs labels with folders
        // by index.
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
    // Kept so that `startImport` can disable the whole list with one call.
    folderList_ = list;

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

    progressBox_.set_margin_start(16);
    progressBox_.set_margin_end(16);
    progressBox_.set_margin_top(12);
    progressLabel_.set_xalign(0);
    progressBox_.append(progressLabel_);
    labelControlBy(progressBar_, progressLabel_);
    progressBox_.append(progressBar_);
    progressBox_.set_visible(false);
    content->append(progressBox_);

    auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
    separator->set_margin_top(12);
    content->append(*separator);
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_margin(16);
    selectAllButton_.signal_clicked().connect([this] {
        // Read once before the loop, because the toggles change `selected_`. With two of three
        // folders ticked it is false, so the third gets ticked and the other two do not change.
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
    importButton_.signal_clicked().connect([this] { startImport(); });
    buttons->append(importButton_);
    content->append(*buttons);
    set_child(*content);
    set_default_widget(importButton_);

    // Needs the folder labels and the destination picker in place, hence last.
    relabel();
    languageConnection_ = languageChangedSignal().connect([this] { relabel(); });
    // Closing the window takes the same way as Cancel, so a running import is rolled back and the
    // sheet gets deleted.
    dismissOnCloseOrEscape(*this, [this] { dismiss(); });
}

std::vector<ImportedBookmark> BookmarkImportSheet::selectedBookmarks() const {
    std::vector<ImportedBookmark> chosen;
    // Walks the folders rather than `selected_`, which is sorted by key, so the links keep the
    // file's order. A link found in two ticked folders appears twice here; the store sorts that
    // out.
    for (const auto& folder : source_.folders)
        if (selected_.contains(folder.key())) chosen.insert(chosen.end(), folder.bookmarks.begin(), folder.bookmarks.end());
    return chosen;
}

// Runs at the start, after each tick and on a change of language, so it only sets texts and states
// and can be repeated freely.
void BookmarkImportSheet::relabel() {
    const std::string title = tr("Import Bookmarks");
    set_title(title);
    titleLabel_.set_text(title);
    subtitleLabel_.set_text(trf("Choose the folders to import from “%@”.", source_.fileName));
    for (std::size_t i = 0; i < folderLabels_.size(); ++i) folderLabels_[i]->set_text(importFolderLabel(source_.folders[i]));
    destinationLabel_.set_text(tr("Add to"));
    destination_->relabel();
    progressLabel_.set_text(tr("Importing bookmarks…"));
    noteLabel_.set_text(tr("Bookmarks you already have are skipped. Folders aren't kept: imported bookmarks are added to "
                           "the end of your list."));
    // Comparing sizes is enough, as `selected_` only ever holds keys of these folders.
    selectAllButton_.set_label(tr(selected_.size() == source_.folders.size() ? "Deselect All" : "Select All"));
    cancelButton_.set_label(tr("Cancel"));
    // Counts links before duplicates are skipped, so the button can promise more than the toast
    // later reports.
    std::size_t count = 0;
    for (const auto& folder : source_.folders)
        if (selected_.contains(folder.key())) count += folder.bookmarks.size();
    const auto n = static_cast<long long>(count);
    importButton_.set_label(trnf("Import %lld Bookmark", "Import %lld Bookmarks", n, n));
    // Checking the job keeps the button off if the language changes during an import.
    importButton_.set_sensitive(count > 0 && !job_);
}

// Counts as a cancel; once the sheet has closed it does nothing.
void BookmarkImportSheet::dismiss() { finish(false); }

void BookmarkImportSheet::startImport() {
    // Guards against a second start, and against one with nothing ticked.
    if (closed_ || job_ || !importButton_.get_sensitive()) return;
    // The job gets its own copy of the links, and the destination is read once for all slices.
    job_ = std::make_unique<SlicedBookmarkImport>(store_, selectedBookmarks(), destination_->destination());
    // The choice stays as it was while its links go in; only Cancel still answers.
    for (Gtk::Widget* control : {folderList_, static_cast<Gtk::Widget*>(destination_),
                                 static_cast<Gtk::Widget*>(&selectAllButton_), static_cast<Gtk::Widget*>(&importButton_)})
        control->set_sensitive(false);
    // A small file goes in at once, with the click.
    if (!continueImport()) return;
    // Reached only with links left. Had the job ended, `finish` would have run already, and
    // sources connected after it would miss its disconnects.
    progressConnection_ = Glib::signal_timeout().connect(
        [this] {
            showProgress();
            return false;
        },
        kProgressDelayMs);
    // Idle, below drawing and input: a frame and the events waiting come between two slices.
    sliceConnection_ = Glib::signal_idle().connect([this] { return continueImport(); });
}

// The return value is what a GLib source expects: true to be called again, false to stop. The
// direct call in `startImport` reads it as "links left".
bool BookmarkImportSheet::continueImport() {
    if (!job_) return false;
    if (!job_->step()) {
        // The total is not zero here, since an empty job is finished at its first step. 400 of
        // 1000 links give 0.4.
        progressBar_.set_fraction(static_cast<double>(job_->handedOver()) / static_cast<double>(job_->total()));
        return true;
    }
    // Also taken when the store has gone: the sheet then closes without a toast.
    finish(true);
    return false;
}

void BookmarkImportSheet::showProgress() {
    if (!job_) return;
    // Set before the box appears, so the bar starts with what is already in.
    progressBar_.set_fraction(static_cast<double>(job_->handedOver()) / static_cast<double>(job_->total()));
    progressBox_.set_visible(true);
}

void BookmarkImportSheet::finish(bool imported) {
    if (closed_) return;
    // Set before anything else, so a `dismiss` arriving from the steps below, such as from
    // `onClosed`, returns at once.
    closed_ = true;
    languageConnection_.disconnect();
    sliceConnection_.disconnect();
    progressConnection_.disconnect();
    // Cancelled or closed halfway, the store goes back to the bookmarks it had.
    if (job_) {
        if (imported) job_->announce();
        else job_->rollBack();
        job_.reset();
    }
    hide();
    // Moved to a local, so the callback no longer lives in the sheet while it runs.
    auto onClosed = std::move(onClosed_);
    if (onClosed) onClosed();
    // This may be running inside a handler of the sheet's own button or its idle source, so
    // deleting at once would pull the object from under its caller.
    Glib::signal_idle().connect_once([this] { delete this; });
}

BookmarkImportSheet::~BookmarkImportSheet() {
    languageConnection_.disconnect();
    sliceConnection_.disconnect();
    progressConnection_.disconnect();
    // After `finish` there is no job left; this covers a sheet destroyed in the middle of an
    // import without it.
    if (job_) job_->rollBack();
}

}  // namespace qv

#pragma once

// The last step of importing a bookmarks file: the folders found in it, each with a check box,
// the destination (the global bookmarks or one workspace) and the import button. Imported
// bookmarks keep no folders. The import button hands the chosen links to the store a slice at a
// time, so that the window keeps answering for a file of thousands; the sheet stays open with its
// progress meanwhile, and Cancel (or closing it) takes the links already added away again.

#include "backup/BookmarkImport.hpp"
#include "model/Records.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class AppStore;
class BookmarkDestinationPicker;

// One parsed file waiting for the user's choice; `id` is new for every file read.
struct BookmarkImportSource {
    Uuid id = Uuid::random();
    std::string fileName;
    std::vector<ImportedBookmarkFolder> folders;  // never empty
};

struct BookmarkImportOptions {
    BookmarkImportSource source;
    std::vector<EnvWorkspace> workspaces;
    std::optional<Uuid> workspaceId;  // the first destination; none for the global bookmarks
    std::weak_ptr<AppStore> store;    // where the links go
};

// The chosen links added to the store in slices, all or nothing: rollBack takes away what the
// slices added so far. The store may go away meanwhile; then nothing more happens.
class SlicedBookmarkImport {
public:
    static constexpr std::size_t kFirstSlice = 200;
    SlicedBookmarkImport(std::weak_ptr<AppStore> store, std::vector<ImportedBookmark> links,
                         std::optional<Uuid> workspaceId);
    // Adds the next slice of links, sized so that it takes a short moment; true once all are in
    // (or the store has gone).
    bool step();
    void rollBack();
    // The toast with the numbers added and skipped.
    void announce() const;
    std::size_t handedOver() const { return next_; }
    std::size_t total() const { return links_.size(); }

private:
    std::weak_ptr<AppStore> store_;
    std::vector<ImportedBookmark> links_;
    std::optional<Uuid> workspaceId_;
    std::size_t next_ = 0;
    std::size_t sliceSize_ = kFirstSlice;
    std::size_t lastSize_ = 0;
    double lastTook_ = 0;
    std::int64_t added_ = 0;
    std::set<Uuid> addedIds_;
};

// A folder's label: its titles joined by " › ", or "Not in a Folder" for the empty path.
std::string importFolderLabel(const ImportedBookmarkFolder& folder);

// Reads the file at `path` on a worker thread, then presents the import sheet for it over
// `parent`, wired to the store; a file that cannot be imported gives the "Can't Import
// Bookmarks" alert instead. Nothing is presented once `parent` has been closed or destroyed.
void importBookmarksFile(Gtk::Window& parent, AppStore& store, const std::string& path,
                         std::optional<Uuid> destination);
// Lets the user choose an HTML file through the desktop's file chooser, then goes on as
// importBookmarksFile; cancelling shows nothing.
void chooseBookmarksFileToImport(Gtk::Window& parent, AppStore& store, std::optional<Uuid> destination);

class BookmarkImportSheet : public Gtk::Window {
public:
    // Shows the sheet modal over `parent`; it owns itself. `onClosed` runs once however it closes.
    static BookmarkImportSheet* present(Gtk::Window& parent, BookmarkImportOptions options,
                                        std::function<void()> onClosed = {});
    void dismiss();

    // The check box of each folder, in the source's order, and the other controls, for tests.
    const std::vector<Gtk::CheckButton*>& folderChecks() const { return checks_; }
    BookmarkDestinationPicker& destinationPicker() { return *destination_; }
    Gtk::Button& selectAllButton() { return selectAllButton_; }
    Gtk::Button& importButton() { return importButton_; }
    Gtk::Button& cancelButton() { return cancelButton_; }
    // While the import runs: whether its progress shows (it does once it has taken a moment),
    // and how far it has come.
    bool isImporting() const { return job_ != nullptr; }
    bool showsProgress() const { return progressBox_.get_visible(); }
    double progressFraction() const { return progressBar_.get_fraction(); }
    // The bookmarks of the ticked folders, in folder order.
    std::vector<ImportedBookmark> selectedBookmarks() const;

    ~BookmarkImportSheet() override;

private:
    BookmarkImportSheet(Gtk::Window& parent, BookmarkImportOptions options, std::function<void()> onClosed);
    void relabel();
    void startImport();
    bool continueImport();
    void showProgress();
    void finish(bool imported);

    BookmarkImportSource source_;
    std::set<std::string> selected_;
    std::weak_ptr<AppStore> store_;
    std::function<void()> onClosed_;
    bool closed_ = false;
    sigc::connection languageConnection_;
    std::unique_ptr<SlicedBookmarkImport> job_;
    sigc::connection sliceConnection_, progressConnection_;

    Gtk::Label titleLabel_, subtitleLabel_, noteLabel_, destinationLabel_, progressLabel_;
    Gtk::Box progressBox_;
    Gtk::ProgressBar progressBar_;
    Gtk::Widget* folderList_ = nullptr;
    std::vector<Gtk::CheckButton*> checks_;
    std::vector<Gtk::Label*> folderLabels_;
    BookmarkDestinationPicker* destination_ = nullptr;
    Gtk::Button selectAllButton_, cancelButton_, importButton_;
};

}  // namespace qv

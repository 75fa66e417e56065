#pragma once

// The last step of importing a bookmarks file: the folders found in it, each with a check box,
// the destination (the global bookmarks or one workspace) and the import button. The sheet only
// chooses; onImport hands the chosen bookmarks to the store. Imported bookmarks keep no folders.

#include "backup/BookmarkImport.hpp"
#include "model/Records.hpp"

#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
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
    std::function<void(std::vector<ImportedBookmark>, std::optional<Uuid>)> onImport;
};

// A folder's label: its titles joined by " › ", or "Not in a Folder" for the empty path.
std::string importFolderLabel(const ImportedBookmarkFolder& folder);

// Adds the bookmarks through the store and shows the toast with the numbers added and skipped.
void importIntoStore(AppStore& store, const std::vector<ImportedBookmark>& bookmarks,
                     std::optional<Uuid> workspaceId);

// Reads the file at `path` and presents the import sheet for it over `parent`, wired to the
// store; a file that cannot be imported gives the "Can't Import Bookmarks" alert instead.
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
    // The bookmarks of the ticked folders, in folder order.
    std::vector<ImportedBookmark> selectedBookmarks() const;

    ~BookmarkImportSheet() override;

private:
    BookmarkImportSheet(Gtk::Window& parent, BookmarkImportOptions options, std::function<void()> onClosed);
    void relabel();
    void finish(bool imported);

    BookmarkImportSource source_;
    std::set<std::string> selected_;
    std::function<void(std::vector<ImportedBookmark>, std::optional<Uuid>)> onImport_;
    std::function<void()> onClosed_;
    bool closed_ = false;
    sigc::connection languageConnection_;

    Gtk::Label titleLabel_, subtitleLabel_, noteLabel_, destinationLabel_;
    std::vector<Gtk::CheckButton*> checks_;
    std::vector<Gtk::Label*> folderLabels_;
    BookmarkDestinationPicker* destination_ = nullptr;
    Gtk::Button selectAllButton_, cancelButton_, importButton_;
};

}  // namespace qv

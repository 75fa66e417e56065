#pragma once

// The bookmark editor: a modal sheet that adds a bookmark or edits one (name, address and where
// it is visible). It hands the texts exactly as typed to onSave; trimming, address
// normalisation and the fallback title are the store's work.

#include "model/Records.hpp"

#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppStore;
class BookmarkDestinationPicker;

// What Save hands on: the form's name and address as typed, and the chosen visibility.
struct BookmarkEditorResult {
    std::string title;
    std::string address;
    std::optional<Uuid> workspaceId;
};

struct BookmarkEditorOptions {
    // The bookmark edited; none to add one.
    std::optional<BookmarkItem> editing;
    std::vector<EnvWorkspace> workspaces;
    // The visibility chosen first when adding.
    std::optional<Uuid> defaultWorkspaceId;
    std::function<void(BookmarkEditorResult)> onSave;
};

// The editor wired to the store: editing saves through updateBookmark, adding through
// saveBookmark.
BookmarkEditorOptions bookmarkEditOptions(AppStore& store, const BookmarkItem& bookmark);
BookmarkEditorOptions bookmarkCreateOptions(AppStore& store, std::optional<Uuid> defaultWorkspaceId);

// Presents the editor for `bookmark` over the window of `anchor`, saving through the store.
void presentBookmarkEditor(Gtk::Widget& anchor, AppStore& store, const BookmarkItem& bookmark);

class BookmarkEditorSheet : public Gtk::Window {
public:
    // Shows the editor modal over `parent`. The sheet owns itself and is destroyed after it
    // closes; `onClosed` runs exactly once however it closes, after onSave when Save closed it.
    static BookmarkEditorSheet* present(Gtk::Window& parent, BookmarkEditorOptions options,
                                        std::function<void()> onClosed = {});

    // Closes the sheet as Cancel does.
    void dismiss();

    // The form's parts, for the tests that drive it as a user does.
    Gtk::Entry& nameEntry() { return nameEntry_; }
    Gtk::Entry& urlEntry() { return urlEntry_; }
    BookmarkDestinationPicker& visibilityPicker() { return *visibility_; }
    Gtk::Button& saveButton() { return saveButton_; }
    Gtk::Button& cancelButton() { return cancelButton_; }
    Gtk::Label& titleLabel() { return titleLabel_; }

    ~BookmarkEditorSheet() override;

private:
    BookmarkEditorSheet(Gtk::Window& parent, BookmarkEditorOptions options, std::function<void()> onClosed);
    void relabel();
    void updateSaveButton();
    void finish(bool saved);

    bool editing_;
    std::function<void(BookmarkEditorResult)> onSave_;
    std::function<void()> onClosed_;
    bool closed_ = false;
    sigc::connection languageConnection_;

    Gtk::Label titleLabel_;
    Gtk::Label nameLabel_, urlLabel_, visibilityLabel_;
    Gtk::Entry nameEntry_, urlEntry_;
    BookmarkDestinationPicker* visibility_ = nullptr;
    Gtk::Button cancelButton_, saveButton_;
};

}  // namespace qv

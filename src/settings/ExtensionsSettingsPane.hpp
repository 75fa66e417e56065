#pragma once

// The Extensions pane of the settings window: the installed extensions in their order, one row
// each with its switch and menu, adding from a package file or folder, the links to the store
// and the help page, and the puzzle-button setting. The rows follow the manager's list and load
// errors; a row is kept while its extension is listed and shows each change in place.

#include "extensions/ExtensionInstallFlow.hpp"
#include "extensions/core/ExtensionPageOpener.hpp"
#include "settings/ExtensionsSettingsModel.hpp"

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qv {

class AppStore;

// What the Extensions pane works with, all handed in when it is made.
struct ExtensionsPaneServices {
    std::shared_ptr<ExtensionManager> manager;  // not null
    // Where a row's "Options" entries open the extension's options page; not null.
    std::shared_ptr<ExtensionPageOpener> pages;
    // Lifts the browser window above the settings window after a link opened a tab.
    std::function<void()> bringMainWindowToFront;
};

class ExtensionSettingsRow : public Gtk::Box {
public:
    // A row's "Options" entries open the options page through `pages`.
    ExtensionSettingsRow(std::shared_ptr<ExtensionManager> manager, std::shared_ptr<ExtensionPageOpener> pages,
                         InstalledExtension record, ExtensionRowModel model,
                         std::function<void(const InstalledExtension&)> onRemove);

    // Shows the extension as it is now, in the same widgets; `relabelled`: the language changed.
    void update(InstalledExtension record, ExtensionRowModel model, bool relabelled = false);

    const ExtensionRowModel& model() const { return model_; }
    const InstalledExtension& record() const { return record_; }
    Gtk::Switch& enabledSwitch() { return switch_; }
    Gtk::Button& pinButton() { return pin_; }
    Gtk::MenuButton& menuButton() { return menu_; }
    Gtk::Label& nameLabel() { return name_; }
    Gtk::Label& detailLabel() { return detail_; }
    Gtk::Image& icon() { return icon_; }

private:
    void show(const ExtensionRowModel* before, bool folderChanged = false);

    std::weak_ptr<ExtensionManager> manager_;
    std::shared_ptr<ExtensionPageOpener> pages_;
    InstalledExtension record_;
    ExtensionRowModel model_;
    Gtk::Image icon_;
    Gtk::Box text_{Gtk::Orientation::VERTICAL, 2};
    Gtk::Box nameLine_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label name_, version_, detail_;
    Gtk::Button pin_;
    Gtk::Switch switch_;
    Gtk::MenuButton menu_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
};

class ExtensionsSettingsPane : public Gtk::Box {
public:
    // Answers with the chosen package, or none when the user cancelled.
    using ChooserAnswer = std::function<void(std::optional<std::filesystem::path>)>;
    // `folders`: the chooser picks a folder, else a ".zip" or ".crx" file.
    using Chooser = std::function<void(Gtk::Widget& anchor, bool folders, ChooserAnswer answer)>;

    ExtensionsSettingsPane(AppStore& store, ExtensionsPaneServices services);
    ~ExtensionsSettingsPane() override;

    // The desktop's file chooser unless a test answers in its place.
    Chooser chooser;
    // The install confirmation; the alert unless a test answers in its place.
    InstallConfirmation confirm;

    void relabel();

    Gtk::Button& addFileButton() { return addFile_; }
    Gtk::Button& addFolderButton() { return addFolder_; }
    Gtk::CheckButton& puzzleCheck() { return puzzle_; }
    bool showsEmptyState() const { return content_.get_visible_child() == &empty_; }
    bool isInstalling() const { return installing_; }
    std::vector<ExtensionSettingsRow*> rows() const;
    Gtk::Label& reorderHint() { return reorderHint_; }

private:
    void rebuildRows(bool relabelled = false);
    // Where the extension stands in the list; -1 when it is gone.
    int positionOf(Uuid id) const;
    void dropRow(int from, int onto);
    void choose(bool folders);
    void install(std::filesystem::path source);
    void askToRemove(const InstalledExtension& record);
    void openLink(const std::string& url);

    AppStore& store_;
    std::shared_ptr<ExtensionManager> manager_;
    std::shared_ptr<ExtensionPageOpener> pages_;
    std::function<void()> bringMainWindowToFront_;
    // Answers that arrive after the pane is gone find this expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool installing_ = false;

    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 12};
    Gtk::Box intro_{Gtk::Orientation::VERTICAL, 4};
    Gtk::Box titleLine_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label title_, beta_, introText_;
    Gtk::Box links_{Gtk::Orientation::HORIZONTAL, 14};
    Gtk::Button storeLink_, guideLink_;
    Gtk::Box addButtons_{Gtk::Orientation::VERTICAL, 6};
    Gtk::Button addFile_, addFolder_;
    Gtk::Separator topDivider_, bottomDivider_;
    Gtk::Stack content_;
    Gtk::Box empty_{Gtk::Orientation::VERTICAL, 10};
    Gtk::Image emptyIcon_;
    Gtk::Label emptyTitle_, emptyStore_, emptyFile_;
    Gtk::Box emptyButtons_{Gtk::Orientation::HORIZONTAL, 10};
    Gtk::Button emptyStoreButton_, emptyGuideButton_;
    Gtk::Box listBox_{Gtk::Orientation::VERTICAL, 0};
    Gtk::ScrolledWindow scroller_;
    Gtk::ListBox list_;
    Gtk::Label reorderHint_, reloadHint_;
    Gtk::CheckButton puzzle_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv

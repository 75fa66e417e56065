/*
 * Gives the application its commands twice over: as GIO actions that run them, and as a translated
 * menu bar whose entries name those actions. The constructor installs the actions, builds the bar,
 * then listens to the store, the updater and the interface language. A store or updater change
 * recomputes only the sections that depend on state; a language change rebuilds everything. Work
 * outside the store goes through a bundle of callbacks, each tested before it is called, so a
 * command whose callback is unset does nothing.
 */
#include "app/QuorvelCommands.hpp"

#include "app/HelpLinks.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/DesktopLaunch.hpp"
#include "store/AppStore.hpp"
#include "widgets/Accelerators.hpp"
#include "store/UpdaterInterface.hpp"

#include <giomm/menuitem.h>
#include <giomm/simpleaction.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include <memory>

namespace qv {

namespace {

// Menu labels read "_" as the mark of a mnemonic; a name shows its own underscores doubled.
std::string escapeMnemonic(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Working byte by byte is sound for UTF-8, where the byte of "_" never occurs inside a
        // longer character. "my_shop" comes out as "my__shop", which the menu shows as "my_shop".
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// Cuts a detailed action name down to the name an action map knows: "app.show(2)" gives "show".
// Without a dot, find() returns npos and adding 1 wraps to 0, so the text is kept from its start;
// without a parenthesis, it is kept to its end.
std::string actionNameOf(std::string_view detailed) {
    std::string_view name = detailed.substr(detailed.find('.') + 1);
    return std::string(name.substr(0, name.find('(')));
}

// An entry with an empty shownAccel gets no "accel" attribute in appendItems().
QuorvelCommands::Item item(std::string label, std::string_view action, std::string shownAccel = {}) {
    return {std::move(label), std::string(action), std::move(shownAccel)};
}

void appendItems(const Glib::RefPtr<Gio::Menu>& menu, const std::vector<QuorvelCommands::Item>& items) {
    for (const auto& entry : items) {
        // GIO parses the action string here, and a target in parentheses becomes the entry's
        // target value. A string it cannot parse ends the program, so the names must be well
        // formed.
        auto menuItem = Gio::MenuItem::create(entry.label, entry.action);
        if (!entry.shownAccel.empty()) menuItem->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(entry.shownAccel));
        menu->append_item(menuItem);
    }
}

// For sections whose entries stay the same until the next build(). Those that follow the state are
// members instead, since refresh() has to reach them again.
Glib::RefPtr<Gio::Menu> section(const std::vector<QuorvelCommands::Item>& items) {
    auto menu = Gio::Menu::create();
    appendItems(menu, items);
    return menu;
}

// The file given as a path, shown in the file manager.
void revealFileInFileManager(const std::filesystem::path& file) {
    // The conversion fails for a relative path, and then nothing is shown. It does not look at the
    // disk, so a file that does not exist still gets a URI. The string belongs to this function
    // and is freed after the call.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri == nullptr) return;
    revealInFileManager(uri);
    g_free(uri);
}

}  // namespace

// Fills in what needs nothing but the GTK application; the caller adds the history, settings and
// About callbacks and the updater. The callbacks keep a reference to the application, which must
// outlive them. Call it once, before the first window is added: the handler below sees only
// windows added later, and a second call would connect a second one.
DesktopServices DesktopServices::of(Gtk::Application& application) {
    DesktopServices services;
    services.openURI = launchURI;
    services.revealFile = revealFileInFileManager;
    application.signal_window_added().connect([](Gtk::Window* window) { trackEditTarget(*window); });
    // The active window is looked up when the command runs, so the edit goes to the window in use
    // at that moment. It is null when the application has no window.
    services.edit = [&application](EditCommand command) {
        performEditCommand(application.get_active_window(), command);
    };
    services.quit = [&application] { application.quit(); };
    return services;
}

// The order matters: build() ends in refresh(), which enables or disables the update action that
// installActions() creates. The signals are connected last, when everything their handlers touch
// exists.
QuorvelCommands::QuorvelCommands(AppStore& store, Gio::ActionMap& actions, DesktopServices desktop)
    : store_(store), desktop_(std::move(desktop)), menuBar_(Gio::Menu::create()) {
    installActions(actions);
    build();
    auto follow = [this] { refresh(); };
    // These are the values refresh() reads: settings for the bookmarks bar label, the layout for
    // the save item, the sidebar's visibility for its label, and the workspaces and environments
    // for the switch list.
    for (sigc::signal<void()>* signal :
         {&store_.settings.signalChanged(), &store_.layoutMode.signalChanged(), &store_.environments.signalChanged(),
          &store_.activeWorkspaceId.signalChanged(), &store_.workspaces.signalChanged(),
          &store_.isSidebarVisible.signalChanged()}) {
        connections_.push_back(signal->connect(follow));
    }
    if (desktop_.updater) connections_.push_back(desktop_.updater->signalChanged().connect(follow));
    // Labels are translated when the entries are made, so refresh() alone would leave the fixed
    // ones in the old language.
    connections_.push_back(languageChangedSignal().connect([this] { build(); }));
}

QuorvelCommands::~QuorvelCommands() {
    // The handlers capture this object, while the signals belong to others and may fire after it
    // is gone.
    for (auto& connection : connections_) connection.disconnect();
    // The actions stay in the map (an application being finalised can no longer have actions
    // taken out of it) and do nothing from now on.
}

void QuorvelCommands::installActions(Gio::ActionMap& actions) {
    // The closures below capture this reference by reference. That binds them to the store itself,
    // not to the local name, so they stay valid after this method returns.
    AppStore& store = store_;
    auto add = [this, &actions](std::string_view command, std::function<void()> run) {
        const std::string name = actionNameOf(command);
        // The weak pointer is tested before the command runs because the command holds bare
        // references to this object or the store. Once alive_ is gone with this object, activating
        // the action does nothing.
        actions.add_action(name, [alive = std::weak_ptr<bool>(alive_), run = std::move(run)] {
            if (!alive.expired()) run();
        });
    };
    // The commands on the focused environment itself do nothing without one.
    auto onFocusedEnvironment = [&store](void (AppStore::*operation)(Uuid)) {
        // The environment is looked up at each activation, not when the action is installed, so
        // the command follows the focus.
        return [&store, operation] {
            if (auto environment = store.focusedEnvironment()) (store.*operation)(environment->id);
        };
    };
    auto edit = [this](EditCommand command) {
        return [this, command] {
            if (desktop_.edit) desktop_.edit(command);
        };
    };

    add(command::quit, [this] {
        if (desktop_.quit) desktop_.quit();
    });
    add(command::preferences, [this] {
        if (desktop_.openSettings) desktop_.openSettings();
    });
    add(command::about, [this] {
        if (desktop_.showAbout) desktop_.showAbout();
    });
    // Made by hand rather than through add(), because refresh() needs the action object later to
    // switch it on and off. It carries the same alive_ test.
    checkForUpdatesAction_ = Gio::SimpleAction::create(actionNameOf(command::checkForUpdates));
    checkForUpdatesAction_->signal_activate().connect([alive = std::weak_ptr<bool>(alive_), this](const Glib::VariantBase&) {
        if (!alive.expired() && desktop_.updater) desktop_.updater->checkForUpdates();
    });
    actions.add_action(checkForUpdatesAction_);

    add(command::newEnvironment, [&store] { store.presentNewEnvironmentSheet(); });
    add(command::newWorkspace, [&store] { store.showNewWorkspaceSheet.set(true); });
    add(command::newTab, [&store] { store.newTabInFocusedEnvironment(); });
    add(command::reopenClosedTab, onFocusedEnvironment(&AppStore::reopenClosedTab));
    add(command::closeTab, [&store] { store.closeCurrentTab(); });
    add(command::nextTab, [&store] { store.selectAdjacentTab(1); });
    add(command::previousTab, [&store] { store.selectAdjacentTab(-1); });
    add(command::print, [&store] { store.printCurrentPage(); });

    add(command::undo, edit(EditCommand::undo));
    add(command::redo, edit(EditCommand::redo));
    add(command::cut, edit(EditCommand::cut));
    add(command::copy, edit(EditCommand::copy));
    add(command::paste, edit(EditCommand::paste));
    add(command::selectAll, edit(EditCommand::selectAll));

    add(command::quickSwitcher, [&store] { store.toggleQuickSwitcher(); });
    add(command::history, [this] {
        if (desktop_.showHistory) desktop_.showHistory();
    });
    add(command::focusAddressBar, [&store] { store.requestURLBarFocus(); });
    add(command::find, [&store] { store.requestFindBar(); });
    // The flag is the direction: false steps forward to the next match, true back to the previous
    // one.
    add(command::findNext, [&store] { store.requestFindStep(false); });
    add(command::findPrevious, [&store] { store.requestFindStep(true); });
    add(command::reload, [&store] { store.reloadCurrentPage(); });
    add(command::reloadVisiblePanes, [&store] { store.reloadVisiblePanes(); });
    add(command::copyURL, [&store] { store.copyCurrentURL(); });
    // The screenshot reports its own outcome; the command does not wait for it.
    add(command::copyPaneScreenshot, [&store] { store.takeScreenshot(false, false).detach(); });
    add(command::copyComparisonScreenshot, [&store] { store.takeScreenshot(true, false).detach(); });
    add(command::saveScreenshot, [&store] {
        // The layout is read when the command runs. refresh() labels the entry by the same test,
        // so the two must change together: in a split layout the entry offers the comparison and
        // the first argument is true, in a single pane it is false.
        store.takeScreenshot(store.layoutMode.get() != SplitLayoutMode::single, true).detach();
    });
    add(command::bookmarkPage, [&store] { store.requestBookmarkPopover(); });
    add(command::back, [&store] { store.goBackInFocusedPane(); });
    add(command::forward, [&store] { store.goForwardInFocusedPane(); });
    add(command::zoomIn, [&store] { store.zoomIn(); });
    add(command::zoomOut, [&store] { store.zoomOut(); });
    add(command::actualSize, [&store] { store.resetZoom(); });
    add(command::toggleDeviceMode, onFocusedEnvironment(&AppStore::toggleDeviceMode));
    add(command::toggleMute, onFocusedEnvironment(&AppStore::toggleEnvironmentMute));
    add(command::inspectCookies, [&store] {
        if (auto environment = store.focusedEnvironment()) store.inspectingCookiesEnvironment.set(std::move(environment));
    });

    add(command::toggleSidebar, [&store] {
        // A save is scheduled only if set() returns true.
        if (store.isSidebarVisible.set(!store.isSidebarVisible.get())) store.scheduleSave();
    });
    add(command::toggleBookmarksBar, [&store] {
        // The edit comes before the save, so that the new value is what gets saved.
        editField(store.settings, [](AppSettings& settings) { settings.showBookmarksBar = !settings.showBookmarksBar; });
        store.save();
    });
    add(command::layoutSingle, [&store] { store.setLayoutMode(SplitLayoutMode::single); });
    add(command::layoutSideBySide, [&store] { store.setLayoutMode(SplitLayoutMode::splitHorizontal); });
    add(command::layoutGrid, [&store] { store.setLayoutMode(SplitLayoutMode::splitGrid2x2); });
    add(command::cycleLayout, [&store] { store.cycleLayout(); });

    add(command::help, [this] {
        if (desktop_.openURI) desktop_.openURI(websitePageURL("/support/"));
    });
    add(command::welcome, [&store] { store.isShowingWelcome.set(true); });
    add(command::showDataFolder, [this, &store] {
        // The store's own folder comes first, then the application's standard one; with neither,
        // nothing happens. The state file's path is passed rather than the folder's, so the file
        // manager is asked to reveal the file within it.
        std::optional<std::filesystem::path> folder = store.dataFolder();
        if (!folder) {
            if (auto made = AppStore::appSupportDirectory()) folder = *made;
        }
        if (folder && desktop_.revealFile) desktop_.revealFile(*folder / "state.json");
    });

    add(command::previousWorkspace, [&store] { store.cycleWorkspace(-1); });
    add(command::nextWorkspace, [&store] { store.cycleWorkspace(1); });
    add(command::freeBackgroundMemory, [&store] { store.freeBackgroundMemory(); });

    const std::string switchTo = actionNameOf(command::switchToEnvironment);
    // One action serves all the switch entries; which environment is meant comes as a 32-bit
    // integer parameter.
    auto action = Gio::SimpleAction::create(switchTo, Glib::VARIANT_TYPE_INT32);
    action->signal_activate().connect([alive = std::weak_ptr<bool>(alive_), &store](const Glib::VariantBase& parameter) {
        // The type is tested before the cast below, which throws on a variant of another type.
        if (alive.expired() || !parameter.is_of_type(Glib::VARIANT_TYPE_INT32)) return;
        store.showEnvironmentAtIndex(Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(parameter).get());
    });
    actions.add_action(action);
}

// Makes the whole bar anew in the current language. The lists of shown items are cleared together
// with their menus: setItems() compares against them, and they must describe the new, still empty
// sections.
void QuorvelCommands::build() {
    using namespace command;
    sidebarItems_.clear();
    bookmarksBarItems_.clear();
    pageItems_.clear();
    switchToItems_.clear();
    sidebarSection_ = Gio::Menu::create();
    bookmarksBarSection_ = Gio::Menu::create();
    pageSection_ = Gio::Menu::create();
    switchToSection_ = Gio::Menu::create();
    updateItems_.clear();
    updateSection_ = Gio::Menu::create();

    // File: no New Window; the browser has one window.
    auto file = Gio::Menu::create();
    file->append_section(section({item(tr("New Environment…"), newEnvironment), item(tr("New Workspace…"), newWorkspace)}));
    file->append_section(section({item(tr("New Tab"), newTab), item(tr("Reopen Closed Tab"), reopenClosedTab),
                                  item(tr("Close Current Tab"), closeTab)}));
    file->append_section(section({item(tr("Show Next Tab"), nextTab), item(tr("Show Previous Tab"), previousTab)}));
    file->append_section(section({item(tr("Print…"), print)}));
    file->append_section(section({item(tr("Quit"), quit)}));

    // Edit: the keys shown are those of the entries and pages themselves. "Copy" has a context:
    // without one it is the word for the copy of an environment, which Chinese says differently.
    auto edit = Gio::Menu::create();
    edit->append_section(section({item(tr("Undo"), undo, "<Ctrl>z"), item(tr("Redo"), redo, "<Shift><Ctrl>z")}));
    edit->append_section(section({item(tr("Cut"), cut, "<Ctrl>x"), item(trc("Edit menu", "Copy"), copy, "<Ctrl>c"),
                                  item(tr("Paste"), paste, "<Ctrl>v")}));
    edit->append_section(section({item(tr("Select All"), selectAll, "<Ctrl>a")}));
    edit->append_section(section({item(tr("Settings…"), preferences)}));

    auto view = Gio::Menu::create();
    // The section is still empty here. The menu links to the section object rather than copying
    // its entries, so what refresh() puts in later appears in place.
    view->append_section(sidebarSection_);
    view->append_section(bookmarksBarSection_);
    view->append_section(section({item(tr("Single Pane"), layoutSingle), item(tr("Side-by-Side Split"), layoutSideBySide),
                                  item(tr("2×2 Grid Split"), layoutGrid), item(tr("Cycle Split Layout"), cycleLayout)}));

    auto navigate = Gio::Menu::create();
    navigate->append_section(section({item(tr("Quick Switcher / Command Palette"), quickSwitcher),
                                      item(tr("Show All History"), command::history),
                                      item(tr("Focus Address Bar"), focusAddressBar), item(tr("Find in Page…"), find),
                                      item(tr("Find Next"), findNext), item(tr("Find Previous"), findPrevious)}));
    // Reload to Bookmark This Page: one group, whose save item reads by the layout.
    navigate->append_section(pageSection_);
    navigate->append_section(section({item(tr("Back"), back), item(tr("Forward"), forward)}));
    navigate->append_section(section({item(tr("Zoom In"), zoomIn), item(tr("Zoom Out"), zoomOut),
                                      item(tr("Actual Size"), actualSize)}));
    navigate->append_section(section({item(tr("Toggle Mobile / Desktop Mode"), toggleDeviceMode),
                                      item(tr("Mute / Unmute Current Environment"), toggleMute),
                                      item(tr("Inspect Current Environment Cookies…"), inspectCookies)}));

    auto workspaces = Gio::Menu::create();
    workspaces->append_section(section({item(tr("Previous Workspace"), previousWorkspace),
                                        item(tr("Next Workspace"), nextWorkspace)}));
    workspaces->append_section(section({item(tr("Free Background Memory"), freeBackgroundMemory)}));
    workspaces->append_section(switchToSection_);

    auto help = Gio::Menu::create();
    // The local menu named help hides the command of that name, hence the qualified form.
    help->append_section(section({item(tr("Quorvel Help"), command::help), item(tr("Welcome to Quorvel"), welcome)}));
    help->append_section(section({item(tr("Show Data Folder"), showDataFolder)}));
    // The desktop has no application menu: About and the updater right after it close Help.
    help->append_section(section({item(tr("About Quorvel"), about)}));
    help->append_section(updateSection_);

    // The bar is emptied and refilled, never replaced: the application was handed this very object
    // once, and a new one would leave it showing the old menus.
    menuBar_->remove_all();
    menuBar_->append_submenu(tr("File"), file);
    menuBar_->append_submenu(tr("Edit"), edit);
    menuBar_->append_submenu(tr("View"), view);
    menuBar_->append_submenu(tr("Navigate"), navigate);
    menuBar_->append_submenu(tr("Workspaces"), workspaces);
    menuBar_->append_submenu(tr("Help"), help);
    // Fills the five sections created empty above, which would otherwise stay blank until the next
    // change signal.
    refresh();
}

// Works out every state-dependent section on each call, whichever signal fired, and leaves it to
// setItems() to skip those that come out the same.
void QuorvelCommands::refresh() {
    using namespace command;
    setItems(sidebarSection_, sidebarItems_,
             {item(tr(store_.isSidebarVisible.get() ? "Hide Sidebar" : "Show Sidebar"), toggleSidebar)});
    setItems(bookmarksBarSection_, bookmarksBarItems_,
             {item(tr(store_.settings.get().showBookmarksBar ? "Hide Bookmarks Bar" : "Show Bookmarks Bar"),
                   toggleBookmarksBar)});
    const bool split = store_.layoutMode.get() != SplitLayoutMode::single;
    setItems(pageSection_, pageItems_,
             {item(tr("Reload Page"), reload), item(tr("Reload All Visible Panes"), reloadVisiblePanes),
              item(tr("Copy Current URL"), copyURL), item(tr("Copy Current Pane Screenshot"), copyPaneScreenshot),
              item(tr("Copy Split Comparison Screenshot"), copyComparisonScreenshot),
              item(tr(split ? "Save Split Comparison as PNG…" : "Save Screenshot as PNG…"), saveScreenshot),
              item(tr("Bookmark This Page…"), bookmarkPage)});

    std::vector<Item> switchTo;
    const auto environments = store_.environmentsInActiveWorkspace();
    // Stops at kSwitchToCount or at the end of the list, whichever comes first: two environments
    // give indexes 0 and 1, and an empty workspace gives an empty section. The size is cast to int
    // to compare it with the signed index.
    for (int i = 0; i < kSwitchToCount && i < static_cast<int>(environments.size()); ++i) {
        // Only the name is escaped, before it goes into the translated text, so an underscore in a
        // name is not taken for a mnemonic.
        switchTo.push_back(item(trf("Switch to: %@", escapeMnemonic(environments[static_cast<std::size_t>(i)].name)),
                                switchToEnvironmentAt(i)));
    }
    setItems(switchToSection_, switchToItems_, std::move(switchTo));

    // Names the update a quiet check found; usable while one waits even when no check can start.
    const auto waiting = desktop_.updater ? desktop_.updater->availableUpdateVersion() : std::nullopt;
    setItems(updateSection_, updateItems_,
             {item(waiting ? trf("Update to %@…", escapeMnemonic(*waiting)) : tr("Check for Updates…"), checkForUpdates)});
    // Without an updater the action is disabled. With one, either reason is enough: if no check
    // can start but version 2.1 is waiting, the entry reads "Update to 2.1…" and can be used.
    checkForUpdatesAction_->set_enabled(desktop_.updater &&
                                        (desktop_.updater->canCheckForUpdates() || waiting.has_value()));
}

// Brings one section to the wanted items, replacing all of them if any differs: renaming one of
// three environments rewrites all three entries. The item count is compared as well, so a menu
// that does not hold what the list records is filled again even when the lists agree.
void QuorvelCommands::setItems(const Glib::RefPtr<Gio::Menu>& menu, std::vector<Item>& shown, std::vector<Item> wanted) {
    // The store's lists change with every page title; the menu changes only when its items do.
    if (wanted == shown && menu->get_n_items() == static_cast<int>(shown.size())) return;
    menu->remove_all();
    appendItems(menu, wanted);
    // Moved only after the entries have been appended from it; the list then records what the menu
    // holds for the next comparison.
    shown = std::move(wanted);
}

}  // namespace qv

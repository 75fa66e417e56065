#include "app/QuorvelApp.hpp"

#include "account/AccountManager.hpp"
#include "app/CtrlTabMonitor.hpp"
#include "app/HelpLinks.hpp"
#include "app/QuorvelCommands.hpp"
#include "extensions/ExtensionControllerDelegate.hpp"
#include "extensions/WebKitExtensionEngine.hpp"
#include "extensions/ExtensionInstallFlow.hpp"
#include "extensions/KeptList.hpp"
#include "extensions/ExtensionPageWindows.hpp"
#include "extensions/core/ExtensionManager.hpp"
#include "model/AddressHelpers.hpp"
#include "model/Records.hpp"
#include "navigation/HistoryWindow.hpp"
#include "platform/BuildConfig.hpp"
#include "platform/BundleInfo.hpp"
#include "platform/FreedMemory.hpp"
#include "platform/LibsecretStore.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "platform/Scheduler.hpp"
#include "platform/StartupTrace.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/gtk/Appearance.hpp"
#include "platform/gtk/DesktopLaunch.hpp"
#include "platform/gtk/Graphics.hpp"
#include "platform/gtk/Icons.hpp"
#include "settings/AccountSettingsPane.hpp"
#include "settings/ExtensionsSettingsPane.hpp"
#include "settings/SettingsWindow.hpp"
#include "store/AppStore.hpp"
#include "store/BackgroundPasswordVault.hpp"
#include "store/EnvironmentPasswordVault.hpp"
#include "store/NullExtensionManager.hpp"
#include "app/AboutWindow.hpp"
#include "app/InstallLocationCheck.hpp"
#include "app/UpdateDialog.hpp"
#include "update/AppUpdater.hpp"
#include "sync/SyncEngine.hpp"
#include "web/FaviconService.hpp"
#include "web/WebViewPool.hpp"
#include "window/SaveFileDialog.hpp"
#include "widgets/Accelerators.hpp"
#include "widgets/DisplayClipboard.hpp"
#include "widgets/TooltipWidth.hpp"
#include "window/AccountBar.hpp"
#include "window/MainWindow.hpp"

#include <webkit/webkit.h>

#include <glib-unix.h>
#include <glibmm/main.h>
#include <sigc++/adaptors/track_obj.h>
#include <glibmm/miscutils.h>
#include <gdkmm/frameclock.h>
#include <gdkmm/surface.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <csignal>
#include <filesystem>
#include <utility>

namespace qv {

namespace {
constexpr const char* kLogCategory = "app";

// In lower case; empty when the text starts with no scheme.
std::string schemeOf(std::string_view address) {
    const char* scheme = g_uri_peek_scheme(std::string(address).c_str());
    return scheme != nullptr ? scheme : "";
}

// The pages of the panes in view start before the window that shows them is built, so that their
// web processes start meanwhile instead of after it; the panes then find their views made.
void startVisiblePageLoads(AppStore& store) {
    for (PaneSlot slot : visibleSlots(store.layoutMode.get())) {
        const auto environment = store.environmentById(store.environmentIdInPane(slot));
        const TabItem* tab = environment ? environment->activeTab() : nullptr;
        if (tab != nullptr && !tab->urlString.empty()) store.pool().webView(*tab, *environment);
    }
}


// Marks the end of the window's first drawing, once.
void traceFirstFrame(Gtk::Window& window) {
    window.signal_realize().connect(
        [&window] {
            auto clock = window.get_surface()->get_frame_clock();
            auto painted = std::make_shared<sigc::connection>();
            *painted = clock->signal_paint().connect(
                [painted] {
                    startupMark("first-frame");
                    painted->disconnect();
                },
                true);
        },
        true);
}
}  // namespace

std::string commandLineArgument(std::string_view argument) {
    const std::string text(argument);
    if (text.empty() || text.starts_with('-') || openableAddress(text)) return text;
    std::error_code ignored;
    if (std::filesystem::exists(text, ignored)) return text;
    const auto url = urlFromAddressInput(text, AppSettings{}.searchEngine);
    return url ? url->absoluteString() : text;
}

std::optional<std::string> openableAddress(std::string_view address) {
    const std::string scheme = schemeOf(address);
    if (scheme == "http" || scheme == "https" || scheme == "file") return std::string(address);
    return std::nullopt;
}

Glib::RefPtr<QuorvelApp> QuorvelApp::create() {
    return Glib::make_refptr_for_instance<QuorvelApp>(new QuorvelApp());
}

Glib::RefPtr<QuorvelApp> QuorvelApp::createNonUnique() {
    return Glib::make_refptr_for_instance<QuorvelApp>(new QuorvelApp(Gio::Application::Flags::NON_UNIQUE));
}

QuorvelApp::QuorvelApp(Gio::Application::Flags flags)
    : Gtk::Application(build::kAppId, flags | Gio::Application::Flags::HANDLES_OPEN) {
    Glib::set_application_name("Quorvel");
}

// Answers for the application while it lives; a store that outlives it gets the answers of no
// application.
class QuorvelApp::StoreDesktopHost final : public NullDesktopHost {
public:
    explicit StoreDesktopHost(QuorvelApp& app) : app_(&app) {}
    void forgetApplication() { app_ = nullptr; }

    void applyAppearance(AppAppearance appearance) override {
        if (app_) qv::applyAppearance(appearance);
    }
    bool systemAppearanceIsDark() const override { return app_ && isDarkAppearance(); }
    // The service's pages in the interface language the user chose, as the Help menu opens them.
    std::string websitePageURL(std::string_view path) const override {
        if (!app_) return NullDesktopHost::websitePageURL(path);
        return app_->account_ ? app_->account_->websitePageURL(path) : qv::websitePageURL(path);
    }
    // Asked over the main window, in the desktop's own file chooser.
    void chooseScreenshotDestination(SaveLocationRequest request) override {
        if (!app_) return NullDesktopHost::chooseScreenshotDestination(std::move(request));
        Gtk::Window* parent = app_->mainWindow();
        if (parent == nullptr) parent = app_->get_active_window();
        askForSaveLocation(parent, request.title, request.suggestedName, tr("PNG Image"), "*.png",
                           std::move(request.done));
    }
    EraseSteps eraseSteps() override {
        if (!app_) return {};
        EraseSteps steps;
        steps.stopSync = [app = app_] {
            if (app->sync_) app->sync_->stopForErase();
        };
        steps.clearFaviconCache = [] { FaviconService::shared().clearCache(); };
        steps.relaunch = [app = app_] { app->relaunchAfterQuit(); };
        return steps;
    }

private:
    QuorvelApp* app_;
};

QuorvelApp::~QuorvelApp() {
    if (desktopHost_) desktopHost_->forgetApplication();
    closeHistoryWindow();
    for (unsigned source : signalSources_) {
        if (source) g_source_remove(source);
    }
}

void QuorvelApp::on_startup() {
    Gtk::Application::on_startup();
    startupMark("display-open");
    // Before any window is drawn and any web view made: both read the choice once.
    chooseGraphics();
    // Only the primary instance gets here, so a second launch never opens the state file.
    createServices();
    // The pages in view start before the styles, the icon theme and the menus are read: their
    // web processes start meanwhile, and nothing of those is drawn before the window is.
    startVisiblePageLoads(*store_);
    startupMark("loads-started");
    auto css = Gtk::CssProvider::create();
    css->load_from_resource("/app/quorvel/Quorvel/style.css");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    registerBundledIcons();
    widenTooltipsForWideCharacters();
    installCommands();
    installTerminationHandlers();
}

void QuorvelApp::installCommands() {
    auto desktop = DesktopServices::of(*this);
    desktop.showHistory = [this] { showHistoryWindow(); };
    desktop.openSettings = [this] { openSettings(); };
    desktop.showAbout = [this] { showAboutWindow(); };
    desktop.updater = updater_.get();
    commands_ = std::make_unique<QuorvelCommands>(*store_, *this, std::move(desktop));
    installAccelerators(*this);
    set_menubar(commands_->menuBar());
}

void QuorvelApp::createServices() {
    // Before anything is read from or written into them.
    narrowOwnFolders();
    // Automatic spelling correction stays off in every web view unless the user's own defaults
    // say otherwise; the default is only read, never written.
    WebViewPool::Options options;
    options.context.spellChecking = UserDefaults::shared().getBool(kSpellingCorrectionKey).value_or(false);

    // A stored session token means signed in. It is read on the account's own keyring thread: a
    // locked keyring waiting for its user must not stop the window.
    accountSecrets_ = std::make_shared<LibsecretStore>();
    account_ = AccountManager::create({AccountAPI::fromBundle(BundleInfo::main()), *accountSecrets_, UserDefaults::shared(),
                                       GLibScheduler::shared(), SystemClock::shared(), true, accountSecrets_});

    AppStoreDependencies deps;
    deps.stateFileReadAhead = std::move(stateFileReadAhead_);
    // The extension runtime serves its pages on the pool's web context, so it is made with it:
    // the store makes its pool before its extension manager.
    std::shared_ptr<WebViewPool> pool;
    deps.makePool = [&pool, options](std::shared_ptr<PopupTabOpener> popups) {
        pool = std::make_shared<WebViewPool>(std::move(popups), options);
        return pool;
    };
    std::shared_ptr<WebKitExtensionEngine> engine;
    deps.makeExtensionManager = [this, &pool, &engine](const std::filesystem::path& folder,
                                                       std::shared_ptr<ExtensionStoreAccess> store)
        -> std::shared_ptr<ExtensionManagerInterface> {
        if (folder.empty()) return std::make_shared<NullExtensionManager>();
        engine = makeExtensionEngine(pool, folder.parent_path() / "ExtensionStorage");
        extensions_.manager = std::make_shared<ExtensionManager>(folder, engine, std::move(store));
        return extensions_.manager;
    };
    // The keyring is read and written on the vault's own thread: a locked keyring waiting for
    // its user must not stop the window.
    deps.makePasswordVault = [](const std::string& profile) -> std::unique_ptr<PasswordVaultInterface> {
        return std::make_unique<BackgroundPasswordVault>(
            std::make_unique<EnvironmentPasswordVault>(std::make_shared<LibsecretStore>(), profile),
            GLibScheduler::shared());
    };
    deps.userDefaults = &UserDefaults::shared();
    deps.scheduler = &GLibScheduler::shared();
    deps.clock = &SystemClock::shared();
    deps.clipboard = std::make_shared<DisplayClipboard>(Gdk::Display::get_default());
    desktopHost_ = std::make_shared<StoreDesktopHost>(*this);
    deps.desktop = desktopHost_;
    // The engine is made with the store, so it listens through a relay made before either.
    auto storeChanges = std::make_shared<StoreChangeRelay>();
    deps.changes = storeChanges;
    // The store calls `makePool` and `makeExtensionManager` once each, while it is made, so
    // `pool` is set, and `engine` too when there is a data folder, by the time it returns.
    store_ = AppStore::create(std::move(deps));
    extensions_ = makeExtensionHost(*store_, *pool, std::move(extensions_.manager));
    if (extensions_ && engine) {
        // Extensions act on tabs through the store's own tab operations, ask over the window, and
        // open their own pages in the same windows as their options pages. Nothing runs between
        // the store's start and here, so no extension has asked yet.
        extensionDelegate_ = std::make_shared<ExtensionControllerDelegate>(
            extensions_.manager, pool, [this]() -> Gtk::Window* { return mainWindow(); }, extensions_.pages);
        engine->setTabs(std::make_shared<qx::ExtensionTabs>(extensionDelegate_));
    }
    // The engine reads the session token on a worker thread, through a keyring connection of its
    // own.
    sync_ = SyncEngine::create({store_, account_, std::make_shared<LibsecretStore>(), UserDefaults::shared(),
                                GLibScheduler::shared(), SystemClock::shared(), storeChanges});
    // A build without an update-signing key gets an updater that never checks.
    updater_ = std::make_unique<AppUpdater>(
        AppUpdater::optionsForThisProgram(UserDefaults::shared(), GLibScheduler::shared(), SystemClock::shared()));
    updateDialogs_ = std::make_unique<UpdateDialogPresenter>(*updater_, [this] { return get_active_window(); });
    installLocationCheck_ = std::make_unique<InstallLocationCheck>(UserDefaults::shared(), runningExecutable());
}

void QuorvelApp::showAboutWindow() {
    if (!aboutWindow_) {
        aboutWindow_ = std::make_unique<AboutWindow>(launchURI);
        aboutWindow_->set_hide_on_close(true);
        add_window(*aboutWindow_);
        installControlTab(*aboutWindow_, WindowKind::about);
    }
    aboutWindow_->present();
}

void QuorvelApp::relaunchAfterQuit() {
    relaunchRequested_ = true;
    // main() starts the program again once run() has returned: a new process started now
    // would find this one still holding the application's name and hand its start over.
    quit();
}

void QuorvelApp::openSettings() {
    if (!store_) return;
    if (!settingsWindow_) {
        const AccountPaneServices accountPane{*account_, *sync_, GLibScheduler::shared()};
        std::optional<ExtensionsPaneServices> extensionsPane;
        if (extensions_)
            extensionsPane = ExtensionsPaneServices{extensions_.manager, extensions_.pages, [this] {
                                                        if (auto* main = mainWindow()) main->present();
                                                    }};
        settingsWindow_ =
            new SettingsWindow(*store_, *updater_, extensionsPane ? &*extensionsPane : nullptr, &accountPane);
        add_window(*settingsWindow_);
        settingsWindow_->signal_hide().connect([this] {
            SettingsWindow* window = std::exchange(settingsWindow_, nullptr);
            remove_window(*window);
            delete window;
            returnFreedMemorySoon();
        });
    }
    settingsWindow_->open();
}

void QuorvelApp::openAccountSettings() {
    requestSettingsPane(UserDefaults::shared(), SettingsPane::account);
    openSettings();
}

AccountViewContext QuorvelApp::accountViewContext() {
    return AccountViewContext{*account_,
                              *sync_,
                              GLibScheduler::shared(),
                              SystemClock::shared(),
                              [this] { openSettings(); },
                              [this] { openAccountSettings(); },
                              shortcutLabel(command::preferences),
                              updater_.get()};
}

void QuorvelApp::installTerminationHandlers() {
    // A session ending or a `kill` must not lose the last changes still waiting for their
    // debounced save: save first, then quit the normal way.
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i) {
        signalSources_[i] = g_unix_signal_add(
            signals[i],
            [](gpointer data) -> gboolean {
                auto* app = static_cast<QuorvelApp*>(data);
                app->saveBeforeExit();
                app->quit();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
}

void QuorvelApp::saveBeforeExit() {
    // The file before the keyring: a keyring waiting to be unlocked must not cost the changes.
    if (store_) store_->saveBeforeExit();
    // Extensions' alarms, menus and granted permissions are written away from the main loop,
    // which stops now.
    KeptList::finishWrites();
}

void QuorvelApp::on_shutdown() {
    closeHistoryWindow();
    if (aboutWindow_) {
        remove_window(*aboutWindow_);
        aboutWindow_.reset();
    }
    updateDialogs_.reset();
    installLocationCheck_.reset();
    if (extensions_) extensions_.windows->closeAll();
    saveBeforeExit();
    // The window works on the store and the updater, which go with the application.
    if (settingsWindow_) settingsWindow_->hide();
    // A release downloaded on its own takes the program's place now that it no longer runs.
    if (updater_) updater_->installStagedUpdate();
    Gtk::Application::on_shutdown();
}

MainWindow* QuorvelApp::mainWindow() {
    for (auto* window : get_windows()) {
        if (auto* main = dynamic_cast<MainWindow*>(window)) return main;
    }
    return nullptr;
}

void QuorvelApp::showHistoryWindow() {
    if (historyWindow_) {
        historyWindow_->present();
        return;
    }
    if (!store_) return;
    historyWindow_ = std::make_unique<HistoryWindow>(*store_, [this](Gtk::Window* skip) { bringMainWindowToFront(skip); });
    HistoryWindow* window = historyWindow_.get();
    window->set_hide_on_close(true);
    add_window(*window);
    installControlTab(*window, WindowKind::history);
    // Closing ends the window: the next opening starts with an empty search, filter and selection.
    historyHidden_ = window->signal_hide().connect([this, window] {
        historyHidden_.disconnect();
        remove_window(*window);
        Glib::signal_idle().connect_once(sigc::track_obj(
            [this, window] {
                if (historyWindow_.get() == window) historyWindow_.reset();
                returnFreedMemorySoon();
            },
            *this));
    });
    window->present();
}

void QuorvelApp::closeHistoryWindow() {
    historyHidden_.disconnect();
    historyWindow_.reset();
}

void QuorvelApp::bringMainWindowToFront(Gtk::Window* skip) {
    auto* main = mainWindow();
    if (main != nullptr && main != skip) main->present();
}

void QuorvelApp::on_activate() {
    // A second launch lands here in the running instance: bring its window forward.
    if (auto* existing = mainWindow()) {
        existing->present();
        return;
    }
    // At start the window is built once the main loop has had its turn: the web processes of
    // the pages started in on_startup get what they wait for from this thread first, not after
    // the whole window. Measured: all four pages in view asked for about 70 ms sooner.
    hold();
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
            showMainWindow().present();
            release();
        },
        *this));
}

void QuorvelApp::on_open(const type_vec_files& files, const Glib::ustring&) {
    MainWindow& window = showMainWindow();
    for (const auto& file : files) {
        const std::string given = file->get_uri();
        const auto address = openableAddress(given);
        if (!address) {
            logWarning(kLogCategory, "Refused to open an address of scheme \"" + schemeOf(given) + "\"");
            continue;
        }
        // The system's default browser may be this one: handing the address back could loop.
        if (!store_->openURL(*address)) logWarning(kLogCategory, "No environment to open an address in");
    }
    window.present();
}

MainWindow& QuorvelApp::showMainWindow() {
    if (auto* existing = mainWindow()) return *existing;
    // Their views are usually made already at start; a window opened later finds its pages too.
    startVisiblePageLoads(*store_);
    auto* window = new MainWindow(*store_, extensions_);
    startupMark("window-built");
    if (startupTraceEnabled()) traceFirstFrame(*window);
    window->showAccount(accountViewContext());
    window->attachSyncEngine(sync_);
    add_window(*window);
    installControlTab(*window, WindowKind::browser);
    // Each time a main window is shown it applies the settings (language, appearance, pages).
    window->signal_map().connect([this, window] {
        if (store_) store_->applySettings();
        if (sync_) sync_->syncNow().detach();
        if (installLocationCheck_) installLocationCheck_->mainWindowShown(*window, &store_->isShowingWelcome);
    });
    // Coming back to the application is a moment to catch up with the other machines.
    window->property_is_active().signal_changed().connect([this, window] {
        if (window->is_active() && sync_) sync_->syncNow().detach();
    });
    window->signal_hide().connect([this, window] {
        remove_window(*window);
        delete window;
    });
    return *window;
}

void QuorvelApp::installControlTab(Gtk::Window& window, WindowKind kind) {
    // The key handler holds the store weakly: it never keeps the store alive.
    std::weak_ptr<AppStore> weak = store_;
    CtrlTabMonitor::install(
        window, kind,
        [weak] {
            auto store = weak.lock();
            return CtrlTabMonitor::StoreState{store != nullptr, store && store->showQuickSwitcher.get()};
        },
        [weak](CtrlTabDecision decision) {
            if (auto store = weak.lock()) store->selectAdjacentTab(decision == CtrlTabDecision::selectPreviousTab ? -1 : 1);
        });
}

}  // namespace qv

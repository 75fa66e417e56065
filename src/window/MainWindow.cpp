/*
 * Builds the main window and keeps it in step with the store. The constructor makes the toolbar,
 * the sidebar, the overlays and one view for each pane slot, connects the store's signals to small
 * update methods, then runs those methods once for the first display. User actions mostly go the
 * other way: they change the store, and its signal updates the widgets. The pane views live as
 * long as the window, while the splits around them are rebuilt when the layout changes, so panes
 * must be released from old parents before they get new ones.
 */
#include "window/MainWindow.hpp"

#include "extensions/ExtensionToolbarButtons.hpp"
#include "navigation/AddressBarView.hpp"
#include "navigation/AddressSuggestionsOverlay.hpp"
#include "navigation/NavigationButtons.hpp"
#include "navigation/QuickSwitcherView.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "settings/ExtensionsSettingsModel.hpp"
#include "settings/SettingsPanes.hpp"
#include "store/AppStore.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "web/WebViewContainer.hpp"
#include "window/AccountBar.hpp"
#include "window/CardSplitView.hpp"
#include "window/EnvironmentMenu.hpp"
#include "window/MainWindowSheets.hpp"
#include "window/SyncAlerts.hpp"
#include "window/PaneSlotModel.hpp"
#include "window/PaneSlotView.hpp"
#include "window/Sidebar.hpp"
#include "window/Toolbar.hpp"
#include "widgets/Accelerators.hpp"

#include <glibmm/main.h>
#include <gtkmm/separator.h>
#include <sigc++/adaptors/track_obj.h>

#include <algorithm>

namespace qv {

namespace {

// The minimum is enforced through a size request, the ideal is the starting position, and the
// maximum is enforced by a handler on the divider's position.
constexpr int kSidebarMinWidth = 200;
constexpr int kSidebarIdealWidth = 240;
constexpr int kSidebarMaxWidth = 360;
constexpr int kSplitInset = 8;

// Gives the extension controls their ways out: web pages open as tabs of the given environment,
// while settings go through the window's preferences action. It holds references, so the store and
// the window must outlive it.
class WindowExtensionLinks final : public ExtensionToolbarLinks {
public:
    WindowExtensionLinks(AppStore& store, Gtk::Widget& window) : store_(store), window_(window) {}

    void openWebStore(Uuid environmentId) override { store_.openInNewTab(environmentId, webStoreHomeURL(), true); }
    void openGuide(Uuid environmentId) override {
        store_.openInNewTab(environmentId, extensionsGuideURL(store_.desktop().websitePageURL("/extensions/")), true);
    }
    void openExtensionSettings() override {
        // The pane is requested before the action runs, so the request is already in place when
        // the settings are asked to open.
        requestSettingsPane(store_.userDefaults(), SettingsPane::extensions);
        window_.activate_action(std::string(command::preferences));
    }

private:
    AppStore& store_;
    Gtk::Widget& window_;
};

}  // namespace

// The link object is made before the address bar, which takes a reference to it. Child widgets
// come before the signal connections, and the first updates come last, because they touch nearly
// everything built above.
MainWindow::MainWindow(AppStore& store, ExtensionHost extensions)
    : store_(store),
      extensions_(std::move(extensions)),
      extensionLinks_(std::make_unique<WindowExtensionLinks>(store, *this)) {
    set_title("Quorvel");
    set_default_size(1360, 860);
    set_size_request(920, 600);
    set_icon_name("app.quorvel.Quorvel");
    add_css_class("main-window");
    // The application's menu bar, below the header bar.
    set_show_menubar(true);

    // The toolbar serves the focused pane (else the primary one); its parts follow the store
    // and hide themselves while no pane shows an environment.
    const std::shared_ptr<AppStore> shared = store_.shared_from_this();
    header_.add_css_class("main-toolbar");
    sidebarToggle_.set_icon_name("sidebar-show-symbolic");
    sidebarToggle_.signal_toggled().connect([this] {
        // updateSidebar() sets this button too; the flag keeps that write from coming back as a
        // user's choice.
        if (!syncingSidebarToggle_) setSidebarVisible(sidebarToggle_.get_active());
    });
    header_.pack_start(sidebarToggle_);
    navigation_ = Gtk::make_managed<NavigationButtons>(shared);
    header_.pack_start(*navigation_);
    // In the single layout the one pane has no header of its own: its environment menu sits
    // in the toolbar, before the address bar.
    environmentMenu_ = Gtk::make_managed<EnvironmentMenuButton>(store_, PaneSlot::primary);
    header_.pack_start(*environmentMenu_);
    addressBar_ = Gtk::make_managed<AddressBarView>(shared, extensions_, *extensionLinks_);
    addressBar_->set_hexpand(true);
    header_.set_title_widget(*addressBar_);
    toolbar_ = Gtk::make_managed<ToolbarControls>(store_, extensions_.manager);
    header_.pack_end(*toolbar_);
    set_titlebar(header_);

    // The sidebar column; its rows come from the sidebar itself.
    sidebar_.add_css_class("sidebar");
    sidebarView_ = Gtk::make_managed<Sidebar>(store_);
    sidebarView_->set_vexpand(true);
    sidebar_.append(*sidebarView_);
    sidebar_.set_size_request(kSidebarMinWidth, -1);
    columns_.set_start_child(sidebar_);
    // The divider between the sidebar and the panes takes the focus to be moved.
    setAccessibleLabel(columns_, tr("Sidebar Width"));
    columns_.set_resize_start_child(false);
    // Together with the size request this stops the divider at 200 pixels. Resizing the window
    // leaves the sidebar's width alone, since the start child doesn't take part in it.
    columns_.set_shrink_start_child(false);
    columns_.set_end_child(detailOverlay_);
    columns_.set_shrink_end_child(false);
    columns_.set_position(kSidebarIdealWidth);
    columns_.property_position().signal_changed().connect([this] {
        // The paned widget has no maximum of its own, so a drag to 400 is set back to 360. That
        // write emits the signal again, but 360 is not above the limit and the handler stops
        // there.
        if (columns_.get_position() > kSidebarMaxWidth) columns_.set_position(kSidebarMaxWidth);
    });

    layoutBox_.add_css_class("pane-layout");
    layoutBox_.set_hexpand(true);
    layoutBox_.set_vexpand(true);
    // The stack's page names are the ones updateErasing() switches between, so both places must
    // use the same strings.
    detail_.add(layoutBox_, "panes");

    erasingBox_.set_halign(Gtk::Align::CENTER);
    erasingBox_.set_valign(Gtk::Align::CENTER);
    // "Erasing All Data…" beside it says what the spinner shows.
    hideFromScreenReaders(erasingSpinner_);
    erasingBox_.append(erasingSpinner_);
    erasingLabel_.add_css_class("dim-label");
    erasingBox_.append(erasingLabel_);
    detail_.add(erasingBox_, "erasing");
    detail_.set_hexpand(true);
    detail_.set_vexpand(true);
    presentAsGroup(detailOverlay_);
    detailOverlay_.set_child(detail_);
    suggestions_ = Gtk::make_managed<AddressSuggestionsOverlay>(shared);
    detailOverlay_.add_overlay(*suggestions_);
    detailOverlay_.signal_get_child_position().connect(
        [this](Gtk::Widget* child, Gdk::Rectangle& where) {
            // Returning false leaves other overlay children to the default placement; the
            // suggestions get a rectangle worked out from the overlay's current width.
            if (child != suggestions_) return false;
            where = suggestions_->placement(detailOverlay_.get_width());
            return true;
        },
        false);

    // The toast floats 18 pixels above the bottom edge and lets clicks through.
    toastLabel_.add_css_class("toast");
    hideFromScreenReadersWhileEmpty(toastLabel_);
    toastLabel_.set_wrap(true);
    toastLabel_.set_max_width_chars(60);
    toastRevealer_.set_child(toastLabel_);
    toastRevealer_.set_transition_type(Gtk::RevealerTransitionType::SLIDE_UP);
    toastRevealer_.set_transition_duration(200);
    toastRevealer_.set_halign(Gtk::Align::CENTER);
    toastRevealer_.set_valign(Gtk::Align::END);
    // The label keeps 10 pixels of room below for its shadow.
    toastRevealer_.set_margin_bottom(8);
    toastRevealer_.set_can_target(false);
    toastRevealer_.add_css_class("toast-layer");

    presentAsGroup(overlay_);
    overlay_.set_child(columns_);
    overlay_.add_overlay(toastRevealer_);
    // The quick switcher covers everything, the toast included.
    quickSwitcher_ = Gtk::make_managed<QuickSwitcherHost>(shared);
    overlay_.add_overlay(*quickSwitcher_);
    set_child(overlay_);

    // The enum value serves as the index into slots_, as in any lookup by slot. All four views
    // exist whatever the layout is, because rebuildLayout() fetches them all before choosing which
    // to show.
    for (PaneSlot slot : {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary}) {
        slots_[static_cast<std::size_t>(slot)] = std::make_unique<PaneSlotView>(store_, slot, extensions_);
    }

    auto title = [this] { updateTitle(); };
    // These are the store's values that can change which page the title speaks of: the focused
    // pane, the environments, the environment of a slot, and the web views behind the tabs.
    for (sigc::signal<void()>* signal :
         {&store_.focusedPane.signalChanged(), &store_.environments.signalChanged(),
          &store_.primaryEnvironmentId.signalChanged(), &store_.secondaryEnvironmentId.signalChanged(),
          &store_.tertiaryEnvironmentId.signalChanged(), &store_.quaternaryEnvironmentId.signalChanged(),
          &store_.webViewGeneration.signalChanged()}) {
        connections_.push_back(signal->connect(title));
    }
    connections_.push_back(store_.layoutMode.signalChanged().connect([this] { rebuildLayout(); }));
    connections_.push_back(store_.toastMessage.signalChanged().connect([this] { updateToast(); }));
    connections_.push_back(store_.isErasing.signalChanged().connect([this] { updateErasing(); }));
    connections_.push_back(store_.isSidebarVisible.signalChanged().connect([this] { updateSidebar(); }));
    connections_.push_back(languageChangedSignal().connect([this] { relabel(); }));
    // The colour scheme and the language follow the settings at once, whoever changes them.
    connections_.push_back(store_.settings.signalChanged().connect([this] { applyViewSettings(); }));

    // Signals report later changes, so the present state is shown by hand. The layout goes first,
    // as it gives the panes their parent.
    rebuildLayout();
    relabel();
    updateToast();
    updateErasing();
    updateSidebar();

    sheets_ = std::make_unique<MainWindowSheets>(*this, store_);

    // GTK would give the keyboard to the first control it finds, the sidebar's workspace
    // button: a window opens with it on the page instead, or on the address bar when the
    // focused pane shows a blank tab.
    startFocus_ = signal_map().connect([this] {
        // Only the first mapping chooses a starting place; hiding and showing the window later
        // must leave the focus alone.
        startFocus_.disconnect();
        // The choice waits for an idle moment after mapping, when GTK has had its chance to set a
        // focus of its own. track_obj cancels it if the window goes first.
        Glib::signal_idle().connect_once(sigc::track_obj([this] { focusStartingPlace(20); }, *this));
    });
}

// Tries to focus the page of the focused pane and falls back to the address bar. With 20 tries at
// 100 millisecond intervals, a page whose web view doesn't exist yet gets about two seconds to
// appear. The check for an existing focus is repeated on each try, so a choice made during the
// wait is respected.
void MainWindow::focusStartingPlace(int triesLeft) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(gobj()));
    // Someone chose already (a click, a key, the quick switcher).
    if (focus != nullptr && !gtk_widget_is_ancestor(focus, GTK_WIDGET(sidebar_.gobj()))) return;
    const auto environment = store_.focusedEnvironment();
    const TabItem* tab = environment ? environment->activeTab() : nullptr;
    if (tab != nullptr && !tab->urlString.empty()) {
        if (WebViewContainer* content = slotView(store_.focusedPane.get()).webContent()) {
            WebKitWebView* page = content->host().hostedWebView();
            // A hidden page can't take the keyboard, and a grab can be refused; both cases go on
            // to the address bar without another try.
            if (page != nullptr && gtk_widget_get_mapped(GTK_WIDGET(page)) && gtk_widget_grab_focus(GTK_WIDGET(page)))
                return;
            // Waiting makes sense only while no web view is hosted. The counter falls by one per
            // round, which ends the chain.
            if (page == nullptr && triesLeft > 0) {
                Glib::signal_timeout().connect_once(
                    sigc::track_obj([this, triesLeft] { focusStartingPlace(triesLeft - 1); }, *this), 100);
                return;
            }
        }
    }
    addressBar_->field().grab_focus_without_selecting();
}

void MainWindow::attachSyncEngine(std::shared_ptr<SyncEngine> engine) {
    // The old alerts are destroyed before new ones are made, so two sets never exist side by side.
    // A null engine leaves the window without any.
    syncAlerts_.reset();
    if (engine) syncAlerts_ = std::make_unique<SyncAlerts>(*this, std::move(engine));
}

MainWindow::~MainWindow() {
    syncAlerts_.reset();
    // The title connection is kept apart from the list because it changes with the shown tab, so
    // it has to be cut separately.
    titleConnection_.disconnect();
    for (auto& connection : connections_) connection.disconnect();
    // Let go of the panes before they are destroyed: first the layout's root, then the splits
    // from the outside in, so every pane is released by its own parent.
    if (layoutRoot_ != nullptr) layoutBox_.remove(*layoutRoot_);
    layoutRoot_ = nullptr;
    while (!splits_.empty()) splits_.pop_back();
}

// Takes the old arrangement apart and puts the same pane views into a new one. A GTK widget can
// have one parent at a time, so the root leaves the box and the old splits are destroyed before
// any pane is placed again.
void MainWindow::rebuildLayout() {
    // Set before the early return, so the button is right even when the layout itself needs no
    // work.
    environmentMenu_->setAllowed(store_.layoutMode.get() == SplitLayoutMode::single);
    const SplitLayoutMode layout = store_.layoutMode.get();
    // Rebuilding an unchanged layout would take the panes out and put them back for nothing. The
    // separate flag lets the first call through whatever value builtLayout_ starts with.
    if (layoutBuilt_ && layout == builtLayout_) return;
    layoutBuilt_ = true;
    builtLayout_ = layout;

    if (layoutRoot_ != nullptr) layoutBox_.remove(*layoutRoot_);
    layoutRoot_ = nullptr;
    while (!splits_.empty()) splits_.pop_back();

    auto& primary = slotView(PaneSlot::primary);
    auto& secondary = slotView(PaneSlot::secondary);
    auto& tertiary = slotView(PaneSlot::tertiary);
    auto& quaternary = slotView(PaneSlot::quaternary);
    const bool split = layout != SplitLayoutMode::single;
    // Makes a handler that writes a split's ratio into the given member. The splits are thrown
    // away on a layout change, but the ratio stays, so coming back to a layout restores its
    // proportions.
    auto keep = [](double& field) { return [&field](double ratio) { field = ratio; }; };

    switch (layout) {
        case SplitLayoutMode::single:
            // The pane is the root itself here, with no split around it, so splits_ stays empty.
            layoutRoot_ = &primary;
            break;
        case SplitLayoutMode::splitHorizontal: {
            auto view = std::make_unique<CardSplitView>(Gtk::Orientation::HORIZONTAL, splitRatio_, 320, primary,
                                                        secondary);
            view->signalRatioChanged().connect(keep(splitRatio_));
            layoutRoot_ = view.get();
            splits_.push_back(std::move(view));
            break;
        }
        case SplitLayoutMode::splitGrid2x2: {
            auto top = std::make_unique<CardSplitView>(Gtk::Orientation::HORIZONTAL, gridTopRatio_, 280, primary,
                                                       secondary);
            auto bottom = std::make_unique<CardSplitView>(Gtk::Orientation::HORIZONTAL, gridBottomRatio_, 280,
                                                          tertiary, quaternary);
            // The grid is two side by side splits stacked in a third: primary and secondary above,
            // tertiary and quaternary below. Each of the three keeps its own ratio, so the upper
            // and lower dividers can stand at different places.
            auto rows = std::make_unique<CardSplitView>(Gtk::Orientation::VERTICAL, gridRowRatio_, 220, *top, *bottom);
            top->signalRatioChanged().connect(keep(gridTopRatio_));
            bottom->signalRatioChanged().connect(keep(gridBottomRatio_));
            rows->signalRatioChanged().connect(keep(gridRowRatio_));
            layoutRoot_ = rows.get();
            // The inner splits go in before the outer one. Removal takes from the back, so the
            // outer split is destroyed first and lets go of the inner ones while they still exist.
            splits_.push_back(std::move(top));
            splits_.push_back(std::move(bottom));
            splits_.push_back(std::move(rows));
            break;
        }
    }
    // Set anew on each rebuild because the root may be a pane or a split, and either has to fill
    // the box.
    layoutRoot_->set_hexpand(true);
    layoutRoot_->set_vexpand(true);
    layoutBox_.set_margin(split ? kSplitInset : 0);
    layoutBox_.append(*layoutRoot_);
    updateTitle();
}

// Sets the title now and then listens to the runtime state of the focused environment's active
// tab, so later changes of the page's title arrive without another store signal. With no
// environment or no tab the state is null and the old connection is simply dropped.
void MainWindow::updateTitle() {
    set_title(windowTitle(store_));
    // Follow the shown page's title as it changes.
    std::shared_ptr<TabRuntimeState> state;
    if (auto environment = store_.focusedEnvironment()) {
        if (const TabItem* tab = environment->activeTab()) state = store_.pool().runtimeState(tab->id, tab);
    }
    // Many signals lead here without changing the tab; the existing connection then still serves.
    if (state == titleState_) return;
    titleConnection_.disconnect();
    titleState_ = std::move(state);
    if (titleState_) titleConnection_ = titleState_->title.signalChanged().connect([this] { set_title(windowTitle(store_)); });
}

void MainWindow::updateToast() {
    const auto& message = store_.toastMessage.get();
    // When the message goes, the label keeps its text so that it stays readable while the revealer
    // slides it out.
    if (message) toastLabel_.set_text(*message);
    toastRevealer_.set_reveal_child(message.has_value());
}

void MainWindow::updateErasing() {
    const bool erasing = store_.isErasing.get();
    erasingSpinner_.set_spinning(erasing);
    // Switching stack pages hides the panes during erasing without taking the layout apart, so
    // they return as they were.
    detail_.set_visible_child(erasing ? "erasing" : "panes");
}

// Brings the column, the button's state and its name into line with the store. Setting the button
// emits its toggled signal, hence the flag around that one call.
void MainWindow::updateSidebar() {
    const bool visible = store_.isSidebarVisible.get();
    sidebar_.set_visible(visible);
    syncingSidebarToggle_ = true;
    sidebarToggle_.set_active(visible);
    syncingSidebarToggle_ = false;
    nameIconButton(sidebarToggle_, visible ? tr("Hide Sidebar") : tr("Show Sidebar"));
}

void MainWindow::showAccount(const AccountViewContext& context) {
    // Later calls are ignored, including their context; without this a second bar and a second
    // warning button would be added.
    if (accountBar_) return;
    sidebar_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    accountBar_ = Gtk::make_managed<SidebarAccountBar>(context);
    sidebar_.append(*accountBar_);
    syncWarning_ = Gtk::make_managed<SyncWarningToolbarButton>(context, store_.isSidebarVisible);
    header_.pack_end(*syncWarning_);
}

void MainWindow::setSidebarVisible(bool visible) {
    // Saving is scheduled only if the value really changed. The widgets aren't touched here, since
    // the store's signal calls updateSidebar().
    if (store_.isSidebarVisible.set(visible)) store_.scheduleSave();
}

// Runs on any settings change, not just these two. A new language comes back through the language
// signal, which leads to relabel().
void MainWindow::applyViewSettings() {
    const AppSettings& settings = store_.settings.get();
    store_.desktop().applyAppearance(settings.appearance);
    setInterfaceLanguage(interfaceLanguageOf(settings.language));
}

// Texts set once at construction would stay in the old language. The sidebar button's name depends
// on its state, so it is renewed through updateSidebar() rather than set here.
void MainWindow::relabel() {
    erasingLabel_.set_text(tr("Erasing All Data…"));
    for (auto& slot : slots_) slot->relabel();
    updateSidebar();
    updateTitle();
}

}  // namespace qv

/*
 * Shows one environment in one pane: its tab list, its header or bookmark row, and a content area
 * holding a web page, a phone frame, the start page or a note that no tab is open. The pane works
 * on its own copy of the environment, which refresh() renews from the store before it passes it on
 * to the parts. Control then narrows from refresh() to refreshActiveState(), which follows the
 * active tab's runtime state, and to refreshContent(), which picks and fills the content.
 * buildLayout() moves the same widgets between the single and the split arrangement, so they must
 * leave their old parent before they get a new one.
 */
#include "window/BrowserPane.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "settings/SettingsPanes.hpp"
#include "store/AppStore.hpp"
#include "store/TabRuntimeState.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "widgets/Accelerators.hpp"
#include "widgets/PaneCard.hpp"
#include "widgets/PaneWidgets.hpp"
#include "window/PaneSlotModel.hpp"

#include <gtkmm/gestureclick.h>

namespace qv {

namespace {

void emptyBox(Gtk::Box& box) {
    while (auto* child = box.get_first_child()) box.remove(*child);
}

// Takes a widget out of whatever holds it, and does nothing when it has no parent. A box has to
// remove its child itself; under another kind of parent the widget is simply unparented.
void detach(Gtk::Widget& widget) {
    auto* parent = widget.get_parent();
    if (!parent) return;
    if (auto* box = dynamic_cast<Gtk::Box*>(parent)) box->remove(widget);
    else widget.unparent();
}

}  // namespace

BrowserPane::BrowserPane(AppStore& store, PaneSlot pane, Uuid environmentId, bool isSplitMode,
                         const ExtensionHost& extensions)
    : Gtk::Box(Gtk::Orientation::VERTICAL), store_(store), pane_(pane), splitMode_(isSplitMode),
      bookmarkRow_(Gtk::Orientation::HORIZONTAL), stripRow_(Gtk::Orientation::HORIZONTAL, 6),
      strip_(store, pane, draggingTabId_), header_(Gtk::Orientation::HORIZONTAL, 6), menuSlot_(Gtk::Orientation::HORIZONTAL),
      tabsMenu_(store, pane), divider_(Gtk::Orientation::HORIZONTAL), compactColumn_(Gtk::Orientation::VERTICAL),
      contentColumn_(Gtk::Orientation::VERTICAL), storeBanner_(store, extensions.manager), contentHolder_(Gtk::Orientation::VERTICAL),
      errorView_(PageErrorView::Actions{
          [this] { if (const TabItem* tab = activeTab()) store_.pool().reload(*tab); },
          [this] { if (const TabItem* tab = activeTab()) store_.pool().goBack(tab->id); },
          [this] { store_.editingEnvironment.set(environment_); },
          [this] { openSettings(); },
          [this] { if (const TabItem* tab = activeTab()) store_.backToStartPage({.environmentId = environment_.id, .tabId = tab->id}); },
          [this] { return canOpenSettings(); }}),
      startPage_(StartPage::Actions{
          [this](const std::string& text) {
              if (const TabItem* tab = activeTab()) store_.navigateTyped({.environmentId = environment_.id, .tabId = tab->id}, text);
          },
          [this] { store_.editingEnvironment.set(environment_); },
          [this] {
              // The notes flag goes first, so whoever reacts to the environment being set for
              // editing already finds it.
              store_.editingEnvironmentExpandsNotes.set(true);
              store_.editingEnvironment.set(environment_);
          },
          [this](const std::string& address) { return sharedListIconRoute(store_, address); }}) {
    add_css_class("browser-pane");
    set_hexpand(true);
    set_vexpand(true);
    if (const auto* found = [&]() -> const BrowserEnvironment* {
            for (const auto& e : store_.environments.get()) {
                if (e.id == environmentId) return &e;
            }
            return nullptr;
        }()) {
        environment_ = *found;
    } else {
        // An id the store does not list leaves an otherwise default environment. The id is enough
        // for a later refresh() to fill in the rest once the store has it.
        environment_.id = environmentId;
    }

    // Single layout parts.
    bookmarkRow_.add_css_class("bookmark-bar-row");
    bookmarkRow_.set_size_request(-1, 28);
    stripRow_.add_css_class("tab-strip-row");
    stripRow_.set_size_request(-1, 34);
    stripRow_.set_margin_start(10);
    stripRow_.set_margin_end(10);
    stripRow_.append(strip_);

    // Compact header.
    header_.add_css_class("pane-header");
    header_.set_size_request(-1, 30);
    menuSlot_.set_valign(Gtk::Align::CENTER);
    header_.append(menuSlot_);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    // The spacer takes all spare width, which pushes the host and the tab menu to the end, and
    // keeps a gap of 6 pixels when there is none to spare.
    spacer->set_size_request(6, -1);
    header_.append(*spacer);
    host_.add_css_class("pane-header-host");
    host_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    host_.set_single_line_mode(true);
    host_.set_max_width_chars(40);
    header_.append(host_);
    header_.append(tabsMenu_);
    compactColumn_.append(header_);
    compactColumn_.append(divider_);

    // The content area.
    contentArea_.add_css_class("pane-content");
    presentAsGroup(contentArea_);
    presentAsGroup(pageArea_);
    contentArea_.set_hexpand(true);
    contentArea_.set_vexpand(true);
    contentHolder_.set_hexpand(true);
    contentHolder_.set_vexpand(true);
    contentColumn_.append(storeBanner_);
    contentColumn_.append(contentHolder_);
    contentArea_.set_child(contentColumn_);
    storeBanner_.setOpenSettings([this] { openSettingsOn(SettingsPane::extensions); });
    noTabs_.set_text(tr("No open tabs"));
    noTabs_.add_css_class("pane-no-tabs");
    noTabs_.set_hexpand(true);
    noTabs_.set_vexpand(true);

    web_.host().set_hexpand(true);
    web_.host().set_vexpand(true);
    pageArea_.set_child(web_.host());
    pageArea_.set_hexpand(true);
    pageArea_.set_vexpand(true);
    errorRevealer_.set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
    errorRevealer_.set_child(errorView_);
    errorRevealer_.set_reveal_child(false);
    // The revealer lies over the page even while it reveals nothing, so it must let the pointer
    // through until there is an error to show.
    errorRevealer_.set_can_target(false);
    pageArea_.add_overlay(errorRevealer_);
    pageArea_.add_overlay(linkStatus_);

    progressBar_.set_valign(Gtk::Align::START);
    contentArea_.add_overlay(progressBar_);

    // A click anywhere focuses the pane, alongside what the controls inside do with it.
    auto click = Gtk::GestureClick::create();
    // Button 0 means any button, and the capture phase runs before the widgets inside get the
    // press, so the pane has the focus by the time they act on it.
    click->set_button(0);
    click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    click->signal_pressed().connect([this](int, double, double) { focusPane(store_, pane_); });
    add_controller(click);

    // Each handler does only the part its signal can affect. They capture this, so the destructor
    // has to disconnect them.
    connections_.push_back(store_.environments.signalChanged().connect([this] { refresh(); }));
    connections_.push_back(store_.focusedPane.signalChanged().connect([this] { refreshFocus(); }));
    connections_.push_back(store_.settings.signalChanged().connect([this] { refreshBookmarkBar(); }));
    // A change of the bookmarks touches only the bar's row and the start page: the tab strip and
    // the page have nothing of them, and an import changes the list many times in a row.
    connections_.push_back(store_.bookmarks.signalChanged().connect([this] {
        refreshBookmarkBar();
        // A start page that is not in place is left alone: refreshContent() gives it the current
        // bookmarks when it is shown.
        if (shown_ == Content::startPage && contentBuilt_) {
            startPage_.update(environment_, store_.visibleBookmarks(environment_.workspaceId), store_.recentURLs.get());
        }
    }));
    connections_.push_back(store_.recentURLs.signalChanged().connect([this] { refreshContent(); }));
    connections_.push_back(store_.webViewGeneration.signalChanged().connect([this] { refreshContent(); }));
    connections_.push_back(store_.onboarding.signalChanged().connect([this] { refreshChecklist(); }));
    connections_.push_back(store_.layoutMode.signalChanged().connect([this] { refreshChecklist(); }));

    buildLayout();
    refresh();
}

bool BrowserPane::canOpenSettings() const {
    GApplication* application = g_application_get_default();
    // The action map of the application knows names without their group, so the part up to the
    // first dot is cut off: "app.name" becomes "name". Without a dot, find gives npos, npos + 1
    // wraps to 0 and the whole name is kept.
    const std::string_view action = command::preferences.substr(command::preferences.find('.') + 1);
    return application && g_action_group_has_action(G_ACTION_GROUP(application), std::string(action).c_str());
}

void BrowserPane::openSettings() {
    // The page failed on a local certificate: the pane with the switch that allows it.
    openSettingsOn(SettingsPane::browsing);
}

void BrowserPane::openSettingsOn(SettingsPane pane) {
    // The wanted pane is recorded before the action runs, so the request is already there when the
    // settings open.
    requestSettingsPane(store_.userDefaults(), pane);
    activate_action(std::string(command::preferences));
}

BrowserPane::~BrowserPane() {
    // Signals go first, so that no change of the store can start a refresh on widgets that are
    // half taken apart.
    for (auto& c : connections_) c.disconnect();
    for (auto& c : stateConnections_) c.disconnect();
    // The frame lets go of the page area and the card of its content before their own parents are
    // emptied.
    deviceFrame_.setContent(nullptr);
    card_.reset();
    // The member widgets hold one another; take them apart before they go one by one.
    while (auto* child = get_first_child()) remove(*child);
    // This also drops the overlay from the content area, while the widget itself stays with
    // whoever made it.
    setFindBar(nullptr);
    errorRevealer_.unset_child();
    emptyBox(contentHolder_);
    emptyBox(bookmarkRow_);
    emptyBox(menuSlot_);
    for (Gtk::Widget* overlay : std::initializer_list<Gtk::Widget*>{&errorRevealer_, &linkStatus_}) {
        // Only an overlay that is still attached may be removed from the page area.
        if (overlay->get_parent() == &pageArea_) pageArea_.remove_overlay(*overlay);
    }
    if (progressBar_.get_parent() == &contentArea_) contentArea_.remove_overlay(progressBar_);
    pageArea_.unset_child();
    contentArea_.unset_child();
    emptyBox(contentColumn_);
    emptyBox(compactColumn_);
    emptyBox(header_);
    emptyBox(stripRow_);
}

void BrowserPane::setEnvironment(Uuid environmentId) {
    if (environmentId == environment_.id) return;
    // Starting from an empty environment keeps the tabs, colour and proxy of the old one from
    // showing on if the store does not list the new id.
    environment_ = BrowserEnvironment{};
    environment_.id = environmentId;
    // A drag of the old environment's tab does not carry over.
    draggingTabId_.set(std::nullopt);
    refresh();
}

void BrowserPane::setSplitMode(bool isSplitMode) {
    if (isSplitMode == splitMode_) return;
    splitMode_ = isSplitMode;
    buildLayout();
    refresh();
}

void BrowserPane::buildLayout() {
    // The old card goes first because it holds either the content area or the compact column, and
    // a widget can have only one parent. The parts are members, so they outlive the card and are
    // placed again below.
    card_.reset();
    while (auto* child = get_first_child()) remove(*child);
    detach(contentArea_);
    detach(bookmarkRow_);
    detach(stripRow_);
    if (compactColumn_.get_last_child() == &contentArea_) compactColumn_.remove(contentArea_);
    if (splitMode_) {
        remove_css_class("single-layout");
        // In the split layout the card surrounds the header as well as the content; in the single
        // one it surrounds the content alone, with the bookmark and tab rows above it.
        compactColumn_.append(contentArea_);
        card_ = std::make_unique<PaneCard>(compactColumn_);
        card_->set_hexpand(true);
        card_->set_vexpand(true);
        append(*card_);
    } else {
        add_css_class("single-layout");
        append(bookmarkRow_);
        append(stripRow_);
        card_ = std::make_unique<PaneCard>(contentArea_);
        card_->set_hexpand(true);
        card_->set_vexpand(true);
        card_->set_margin_start(8);
        card_->set_margin_end(8);
        card_->set_margin_bottom(8);
        append(*card_);
    }
    refreshFocus();
    refreshBookmarkBar();
}

void BrowserPane::setBookmarkBar(Gtk::Widget* bar) {
    emptyBox(bookmarkRow_);
    // The pointer is kept only to know whether there is a bar: without one the row stays hidden.
    bookmarkBar_ = bar;
    if (bar) bookmarkRow_.append(*bar);
    refreshBookmarkBar();
}

void BrowserPane::setEnvironmentMenu(Gtk::Widget* menu) {
    emptyBox(menuSlot_);
    if (menu) menuSlot_.append(*menu);
}

void BrowserPane::setFindBar(Gtk::Widget* findBar) {
    // The former find bar is asked for its parent here, and the destructor comes through here too.
    // It must therefore stay alive until it is replaced or cleared with null.
    if (findBar_ && findBar_->get_parent() == &contentArea_) contentArea_.remove_overlay(*findBar_);
    findBar_ = findBar;
    // Over everything else of the content, the progress bar included.
    if (findBar_) contentArea_.add_overlay(*findBar_);
}

void BrowserPane::setChecklist(Gtk::Widget* checklist) {
    checklist_ = checklist;
    // The checklist is not placed here, since whether the start page gets it also depends on the
    // onboarding and the layout.
    refreshChecklist();
}

std::string BrowserPane::activePageAddress() const {
    const TabItem* tab = activeTab();
    if (!tab) return {};
    // The running page's address wins over the one stored in the tab, which may lag behind or be
    // all there is before a page has loaded. An empty result with a tab open is what leads to the
    // start page.
    if (activeState_ && !activeState_->urlString.get().empty()) return activeState_->urlString.get();
    return tab->urlString;
}

void BrowserPane::refresh() {
    // The copy is renewed before anything reads it. If the environment is no longer listed, the
    // last copy stays in use.
    for (const auto& e : store_.environments.get()) {
        if (e.id == environment_.id) {
            environment_ = e;
            break;
        }
    }
    // Only the form of the tab list this layout shows follows the tabs: a hidden strip of chips
    // costs as much to keep as a shown one. A change of layout brings the other one up to date.
    if (splitMode_) tabsMenu_.setEnvironment(environment_);
    else strip_.setEnvironment(environment_);
    progressBar_.setColor(environmentColor(environment_.color));
    deviceFrame_.setPreset(environment_.mobilePreset);
    refreshActiveState();
    refreshBookmarkBar();
    refreshFocus();
}

void BrowserPane::refreshActiveState() {
    const TabItem* tab = activeTab();
    auto state = tab ? store_.pool().runtimeState(tab->id, tab) : nullptr;
    // The connections are replaced only when another state comes in. Without dropping the old
    // ones, a tab no longer shown here would go on redrawing this pane.
    if (state != activeState_) {
        for (auto& c : stateConnections_) c.disconnect();
        stateConnections_.clear();
        activeState_ = state;
        if (activeState_) {
            auto redraw = [this] { refreshContent(); };
            stateConnections_ = {activeState_->urlString.signalChanged().connect(redraw),
                                 activeState_->loadError.signalChanged().connect(redraw),
                                 activeState_->canGoBack.signalChanged().connect(redraw)};
        }
        progressBar_.setState(activeState_);
        linkStatus_.setState(activeState_);
    }
    // The content is refreshed even with the same state, since the environment itself may have
    // changed, for instance its device mode.
    refreshContent();
}

void BrowserPane::refreshContent() {
    const TabItem* tab = activeTab();
    const std::string address = activePageAddress();
    storeBanner_.follow(tab ? std::optional<Uuid>(tab->id) : std::nullopt, address);
    host_.set_visible(!address.empty());
    host_.set_text(address.empty() ? "" : displayHost(address));
    setTooltip(host_, address);

    // No tab gives noTabs, and a tab with an empty address the start page. A tab with an address
    // gives the phone frame in mobile mode and the plain page otherwise.
    Content content = Content::noTabs;
    if (tab) {
        if (!address.empty()) content = environment_.deviceMode == DeviceMode::mobile ? Content::phoneFrame : Content::webContent;
        else content = Content::startPage;
    }
    // The holder is arranged first, so the page area is already in place when the web view is
    // updated.
    showContent(content);

    if (content == Content::webContent || content == Content::phoneFrame) {
        web_.update(store_.pool(), *tab, environment_);
        // The conditional yields a copy of the error, which the reference keeps alive to the end
        // of the block.
        const auto& error = activeState_ ? activeState_->loadError.get() : std::nullopt;
        if (error) {
            errorView_.update(*error, environmentColor(environment_.color),
                              environment_.proxyConfig && environment_.proxyConfig->isUsable(),
                              activeState_->canGoBack.get());
        }
        // Revealing and taking the pointer go together. When the error clears, the view is not
        // updated, so its last text stays while it fades out.
        errorRevealer_.set_reveal_child(error.has_value());
        errorRevealer_.set_can_target(error.has_value());
    } else if (content == Content::startPage) {
        startPage_.update(environment_, store_.visibleBookmarks(environment_.workspaceId), store_.recentURLs.get());
    }
}

void BrowserPane::showContent(Content content) {
    // An unchanged kind of content is not rebuilt, which keeps the page where it is on every
    // refresh. contentBuilt_ lets the first call through even if shown_ already has the same
    // value.
    if (content == shown_ && contentBuilt_) return;
    contentBuilt_ = true;
    shown_ = content;
    emptyBox(contentHolder_);
    deviceFrame_.setContent(nullptr);
    // The plain page and the phone frame share one page area, so it has to leave its old place
    // before it is put in the new one.
    detach(pageArea_);
    // The web view is given up only when no page follows; going between the plain page and the
    // phone frame keeps it.
    if (content != Content::webContent && content != Content::phoneFrame) web_.host().setDesiredWebView(nullptr);
    switch (content) {
    case Content::noTabs: contentHolder_.append(noTabs_); break;
    case Content::webContent: contentHolder_.append(pageArea_); break;
    case Content::phoneFrame:
        deviceFrame_.setContent(&pageArea_);
        contentHolder_.append(deviceFrame_);
        break;
    case Content::startPage: contentHolder_.append(startPage_); break;
    }
}

void BrowserPane::refreshFocus() {
    const bool focused = store_.focusedPane.get() == pane_;
    header_.set_opacity(focused ? 1.0 : 0.55);
    if (!card_) return;
    // Only the split layout marks the focused pane with the environment's colour. The tint is
    // cleared explicitly, as the card keeps it otherwise.
    if (splitMode_ && focused) card_->setFocusTint(environmentColor(environment_.color));
    else card_->setFocusTint(std::nullopt);
}

void BrowserPane::refreshBookmarkBar() {
    const bool shown = !splitMode_ && bookmarkBar_ && store_.settings.get().showBookmarksBar &&
                       !store_.visibleBookmarks(environment_.workspaceId).empty();
    // Hiding the row, rather than leaving it empty, also frees the 28 pixels of height it asks
    // for.
    bookmarkRow_.set_visible(shown);
}

void BrowserPane::refreshChecklist() {
    // This reads the store's layout mode and not splitMode_, so it has to run again whenever that
    // mode changes. Passing null takes the checklist off the start page.
    const bool shown = checklist_ && store_.onboarding.get().checklistActive &&
                       store_.layoutMode.get() == SplitLayoutMode::single;
    startPage_.setChecklist(shown ? checklist_ : nullptr);
}

}  // namespace qv

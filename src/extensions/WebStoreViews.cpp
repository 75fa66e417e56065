/*
 * Shows a Chrome Web Store item's install state in two places, a bar across the browser pane and a
 * button in the address bar. An address goes in through follow, the manager turns it into a store
 * id, setItem keeps that id, and refresh works out one look from the manager and sets the child
 * widgets to match. The manager's signals run the same refresh, so a click only starts work and
 * the widgets change once the manager's state does. Both views hold the manager weakly, and a
 * refresh that finds it gone hides them.
 */
#include "extensions/WebStoreViews.hpp"

#include "extensions/ExtensionInstallFlow.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"
#include "widgets/Accelerators.hpp"

namespace qv {
namespace {

using InstallState = ExtensionManager::WebStoreInstallState;

// The user default the settings window reads for the pane it shows.
constexpr const char* kSettingsPaneKey = "settings.selectedPane";

// Null means the manager holds no install state for this item. The pointer leads into the
// manager's map, so use it within the refresh that asked for it and don't keep it across a change
// of the states.
const InstallState* stateOf(const ExtensionManager& manager, const std::string& webStoreId) {
    const auto& states = manager.webStoreStates.get();
    auto found = states.find(webStoreId);
    return found == states.end() ? nullptr : &found->second;
}

// The pane is written before the window is asked for, so a window that reads the key as it opens
// finds "extensions" there. Without a callback the preferences action is looked up from the given
// widget through its ancestors.
void openSettingsOnExtensions(Gtk::Widget& from, AppStore& store, const std::function<void()>& openSettings) {
    store.userDefaults().setString(kSettingsPaneKey, "extensions");
    if (openSettings) openSettings();
    else from.activate_action(std::string(command::preferences));
}

// Clicking such a button leaves the keyboard focus where it was, and the centring keeps it from
// stretching when a failure makes the message two lines high.
void makeSmall(Gtk::Button& button, const std::string& label) {
    button.set_label(label);
    button.add_css_class("store-banner-button");
    button.set_valign(Gtk::Align::CENTER);
    button.set_focus_on_click(false);
}

// The manager's parts both views redraw on.
std::vector<sigc::connection> watch(ExtensionManager* manager, const std::function<void()>& redraw) {
    // The callers pass lambdas that capture their own `this`, which sigc does not track. Whoever
    // keeps the returned connections must therefore disconnect them before it is destroyed.
    if (!manager) return {};
    return {manager->webStoreStates.signalChanged().connect(redraw),
            manager->dismissedWebStoreBanners.signalChanged().connect(redraw),
            manager->installed.signalChanged().connect(redraw)};
}

}  // namespace

WebStoreInstallBanner::WebStoreInstallBanner(AppStore& store, const std::shared_ptr<ExtensionManager>& manager)
    : Gtk::Box(Gtk::Orientation::VERTICAL), store_(store), manager_(manager) {
    add_css_class("store-banner");
    bar_.add_css_class("store-banner-bar");
    bar_.set_margin_start(12);
    bar_.set_margin_end(12);
    bar_.set_margin_top(7);
    bar_.set_margin_bottom(7);
    icon_.set_from_icon_name(symbolIconName("puzzlepiece.extension"));
    icon_.add_css_class("dim-label");
    // The message beside them says what the bar is about and that a download is under way.
    hideFromScreenReaders(icon_);
    hideFromScreenReaders(spinner_);
    spinner_.set_valign(Gtk::Align::CENTER);
    message_.set_xalign(0);
    message_.set_ellipsize(Pango::EllipsizeMode::END);
    // The text takes the room it needs (two lines of a failure wrap in all of it); the
    // spacer keeps 8 pixels before the buttons.
    message_.set_hexpand(true);
    spacer_.set_size_request(8, -1);
    makeSmall(add_, tr("Add to Quorvel"));
    add_.add_css_class("suggested-action");
    makeSmall(tryAgain_, tr("Try Again"));
    makeSmall(addFromFile_, tr("Add from File…"));
    makeSmall(manage_, tr("Manage…"));
    close_.set_icon_name(symbolIconName("xmark"));
    close_.add_css_class("flat");
    close_.add_css_class("dim-label");
    close_.add_css_class("store-banner-close");
    close_.set_valign(Gtk::Align::CENTER);
    close_.set_focus_on_click(false);
    close_.set_tooltip_text(tr("Close"));
    // The order here is the order on screen. Parts that belong to different looks sit side by
    // side, and refresh shows the ones that fit.
    for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{&icon_, &spinner_, &message_, &spacer_, &add_,
                                                                 &tryAgain_, &addFromFile_, &manage_, &close_})
        bar_.append(*part);
    append(bar_);
    append(divider_);

    add_.signal_clicked().connect([this] { startInstall(); });
    tryAgain_.signal_clicked().connect([this] { startInstall(); });
    addFromFile_.signal_clicked().connect([this] { openExtensionSettings(); });
    manage_.signal_clicked().connect([this] { openExtensionSettings(); });
    // Only the dismissal is recorded here. The bar goes away through refresh, which watches the
    // manager's dismissals and reads them back.
    close_.signal_clicked().connect([this] {
        auto manager = manager_.lock();
        if (manager && tabId_ && webStoreId_) manager->dismissWebStoreBanner(*tabId_, *webStoreId_);
    });
    connections_ = watch(manager.get(), [this] { refresh(); });
    // Agrees with the initial hidden look. refresh returns early when nothing has changed, so a
    // bar that started visible would stay so for a page without an item.
    set_visible(false);
}

WebStoreInstallBanner::~WebStoreInstallBanner() {
    for (auto& c : connections_) c.disconnect();
}

// The tab is part of the comparison because dismissals are kept per tab: the same item can be
// closed in one tab and still offered in another.
void WebStoreInstallBanner::setItem(std::optional<Uuid> tabId, std::optional<std::string> webStoreId) {
    if (tabId == tabId_ && webStoreId == webStoreId_) return;
    tabId_ = tabId;
    webStoreId_ = std::move(webStoreId);
    refresh();
}

// Clearing comes before setItem so that the refresh it causes already sees the dismissals gone.
// Within one tab, closing the bar on an item, going to a page without one and coming back shows
// the bar again.
void WebStoreInstallBanner::follow(std::optional<Uuid> tabId, const std::string& address) {
    auto manager = manager_.lock();
    std::optional<std::string> webStoreId = manager ? manager->webStoreExtensionId(address) : std::nullopt;
    // The dismissals of a tab last while it shows the same item; the first look is no change.
    if (followed_ && webStoreId != followedId_ && manager && tabId) manager->clearDismissedWebStoreBanners(*tabId);
    // An empty followedId_ can also mean a page without an item, so a separate flag is needed to
    // tell the first call apart.
    followed_ = true;
    followedId_ = webStoreId;
    setItem(tabId, std::move(webStoreId));
}

void WebStoreInstallBanner::startInstall() {
    if (webStoreId_) addExtensionFromWebStore(*this, store_, manager_.lock(), *webStoreId_);
}

void WebStoreInstallBanner::openExtensionSettings() { openSettingsOnExtensions(*this, store_, openSettings_); }

// An installed extension is checked first and wins over any state left for the item. Without a
// record, no state gives the prompt, a failed one gives its own text, and any other kind counts as
// downloading.
void WebStoreInstallBanner::refresh() {
    auto manager = manager_.lock();
    WebStoreItemLook look = WebStoreItemLook::hidden;
    std::string text;
    if (manager && tabId_ && webStoreId_) {
        const InstallState* state = stateOf(*manager, *webStoreId_);
        if (auto record = manager->installedExtensionWithWebStoreId(*webStoreId_)) {
            look = WebStoreItemLook::installed;
            text = trf("“%@” is added to Quorvel.", record->name);
        } else if (!state) {
            look = WebStoreItemLook::prompt;
            text = tr("This is a Chrome extension. You can add it to Quorvel (beta).");
        } else if (state->kind == InstallState::Kind::failed) {
            look = WebStoreItemLook::failed;
            text = state->failure;
        } else {
            look = WebStoreItemLook::downloading;
            text = tr("Downloading from the Chrome Web Store…");
        }
        // A closed banner stays closed until something is under way for the item.
        if (!state && manager->isWebStoreBannerDismissed(*tabId_, *webStoreId_)) look = WebStoreItemLook::hidden;
    }
    // The text is compared too, because the look can stay the same while the words change, as when
    // a second attempt fails for another reason.
    if (look == look_ && text == shownText_) return;
    look_ = look;
    shownText_ = text;
    set_visible(look != WebStoreItemLook::hidden);
    message_.set_text(text);
    const bool failed = look == WebStoreItemLook::failed;
    // Only a failure may wrap, to two lines at most; the other texts stay on one line and end in
    // an ellipsis when there is no room.
    message_.set_wrap(failed);
    message_.set_lines(failed ? 2 : 1);
    if (failed) message_.add_css_class("error");
    else message_.remove_css_class("error");
    spinner_.set_visible(look == WebStoreItemLook::downloading);
    spinner_.set_spinning(look == WebStoreItemLook::downloading);
    add_.set_visible(look == WebStoreItemLook::prompt);
    tryAgain_.set_visible(failed);
    addFromFile_.set_visible(failed);
    manage_.set_visible(look == WebStoreItemLook::installed);
}

// Spinner and button sit in one box that starts hidden. The first refresh that changes the look
// shows one of them and hides the other.
WebStoreAddressButton::WebStoreAddressButton(AppStore& store, const std::shared_ptr<ExtensionManager>& manager)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL), store_(store), manager_(manager) {
    set_valign(Gtk::Align::CENTER);
    button_.add_css_class("flat");
    button_.add_css_class("address-inline-button");
    button_.set_focus_on_click(false);
    button_.set_valign(Gtk::Align::CENTER);
    button_.set_icon_name(symbolIconName("puzzlepiece.extension"));
    spinner_.add_css_class("store-address-spinner");
    spinner_.set_size_request(12, 12);
    hideFromScreenReaders(spinner_);
    spinner_.set_valign(Gtk::Align::CENTER);
    append(spinner_);
    append(button_);
    button_.signal_clicked().connect([this] { clicked(); });
    connections_ = watch(manager.get(), [this] { refresh(); });
    set_visible(false);
}

// The manager can outlive this widget, and its signals would then call refresh on a destroyed
// object.
WebStoreAddressButton::~WebStoreAddressButton() {
    for (auto& c : connections_) c.disconnect();
}

void WebStoreAddressButton::follow(const std::string& address) {
    auto manager = manager_.lock();
    setItem(manager ? manager->webStoreExtensionId(address) : std::nullopt);
}

void WebStoreAddressButton::setItem(std::optional<std::string> webStoreId) {
    if (webStoreId == webStoreId_) return;
    webStoreId_ = std::move(webStoreId);
    refresh();
}

// Acts on the look last drawn rather than asking the manager again, so a click does what the
// button showed. The empty callback sends the settings request through the preferences action.
void WebStoreAddressButton::clicked() {
    if (!webStoreId_) return;
    if (look_ == WebStoreItemLook::installed) openSettingsOnExtensions(*this, store_, {});
    else if (look_ == WebStoreItemLook::prompt) addExtensionFromWebStore(*this, store_, manager_.lock(), *webStoreId_);
}

// Unlike the banner, a running download is checked before the installed record, so an item that is
// both shows the spinner here and "added" in the bar.
void WebStoreAddressButton::refresh() {
    auto manager = manager_.lock();
    WebStoreItemLook look = WebStoreItemLook::hidden;
    if (manager && webStoreId_) {
        const InstallState* state = stateOf(*manager, *webStoreId_);
        if (state && state->kind == InstallState::Kind::downloading) look = WebStoreItemLook::downloading;
        else if (manager->installedExtensionWithWebStoreId(*webStoreId_)) look = WebStoreItemLook::installed;
        else look = WebStoreItemLook::prompt;  // a failure is shown only by the banner
    }
    // Each look has fixed texts here, so comparing the look alone is enough.
    if (look == look_) return;
    look_ = look;
    set_visible(look != WebStoreItemLook::hidden);
    const bool downloading = look == WebStoreItemLook::downloading;
    spinner_.set_visible(downloading);
    spinner_.set_spinning(downloading);
    button_.set_visible(!downloading);
    // The tooltip goes on the box because the button, which carries its own, is hidden during a
    // download.
    set_tooltip_text(downloading ? tr("Downloading from the Chrome Web Store…") : "");
    button_.set_tooltip_text(look == WebStoreItemLook::installed ? tr("Added to Quorvel") : tr("Add to Quorvel"));
    if (look == WebStoreItemLook::installed) {
        button_.remove_css_class("store-address-add");
        button_.add_css_class("dim-label");
    } else {
        button_.remove_css_class("dim-label");
        button_.add_css_class("store-address-add");
    }
}

}  // namespace qv

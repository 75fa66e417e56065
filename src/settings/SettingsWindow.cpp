/*
 * Shows the settings panes behind a row of tabs in the title bar and creates each pane when it is
 * first shown or asked for. The chosen pane is kept in the user defaults: a click on a tab, or
 * another view, writes it there, and the change signal leads to showPane(). That method moves the
 * stack, the tabs and the title together. A change of language runs relabel(), which renames the
 * tabs before it takes the title from them.
 */
#include "settings/SettingsWindow.hpp"

#include "platform/L10n.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Sheets.hpp"
#include "settings/AccountSettingsPane.hpp"
#include "settings/ExtensionsSettingsPane.hpp"
#include "settings/BookmarksSettingsPane.hpp"
#include "settings/BrowsingSettingsPane.hpp"
#include "settings/DataSettingsPane.hpp"
#include "settings/GeneralSettingsPane.hpp"
#include "settings/SettingsForm.hpp"
#include "store/AppStore.hpp"

#include <algorithm>

namespace qv {

// The two service arguments are optional. Each is copied, so the caller's struct need not outlive
// the constructor, and a null pointer means that the window gets no tab for that pane.
SettingsWindow::SettingsWindow(AppStore& store, UpdaterInterface& updater, const ExtensionsPaneServices* extensions,
                               const AccountPaneServices* account)
    : store_(store),
      updater_(updater),
      extensionServices_(extensions ? std::make_unique<ExtensionsPaneServices>(*extensions) : nullptr),
      accountServices_(account ? std::make_unique<AccountPaneServices>(*account) : nullptr),
      defaults_(store.userDefaults()),
      tabBar_(Gtk::Orientation::HORIZONTAL, 2) {
    add_css_class("qv-settings-window");
    installSettingsStyle(get_display());
    set_resizable(false);
    // Closing hides the window; its owner lets it go when it is hidden.
    set_hide_on_close(true);
    closeOnControlW(*this);
    header_.set_title_widget(tabBar_);
    set_titlebar(header_);
    // The window cannot be resized, so this requested size decides how large it is, whichever pane
    // is showing.
    stack_.set_size_request(kPaneWidth, kPaneHeight);
    stack_.set_transition_type(Gtk::StackTransitionType::NONE);
    set_child(stack_);

    // The order of these calls is the order of the tabs. They also fill panes_, so they must come
    // before the first selectedSettingsPane(), which picks only from that list.
    addTab(SettingsPane::general);
    addTab(SettingsPane::browsing);
    addTab(SettingsPane::bookmarks);
    if (extensionServices_) addTab(SettingsPane::extensions);
    if (accountServices_) addTab(SettingsPane::account);
    addTab(SettingsPane::data);

    // Another view asking for a pane while the window is open switches it there.
    connections_.push_back(defaults_.signalChanged().connect([this](const std::string& key) {
        if (key == kSelectedSettingsPaneKey) showPane(selectedSettingsPane(defaults_, panes_));
    }));
    connections_.push_back(languageChangedSignal().connect([this] { relabel(); }));
    // The tab labels are still empty here, so showPane() sets an empty title. relabel() then fills
    // in the labels and sets the title again, and it needs a visible pane to do so.
    showPane(selectedSettingsPane(defaults_, panes_));
    relabel();
}

SettingsWindow::~SettingsWindow() {
    // The handlers capture `this` in lambdas, which sigc++ does not track. The signals belong to
    // objects that can outlive the window, and a later change would otherwise call into a
    // destroyed one.
    for (auto& connection : connections_) connection.disconnect();
}

void SettingsWindow::addTab(SettingsPane pane) {
    panes_.push_back(pane);
    auto* button = Gtk::make_managed<Gtk::ToggleButton>();
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(symbolIconName(settingsPaneSymbol(pane)));
    hideFromScreenReaders(*icon);
    auto* label = Gtk::make_managed<Gtk::Label>();
    column->append(*icon);
    column->append(*label);
    button->set_child(*column);
    labelControlBy(*button, *label);
    button->add_css_class("flat");
    // Each tab keeps room of its own around its label, whatever the language.
    button->add_css_class("qv-settings-tab");
    // Sharing a group with the first button makes the tabs exclusive, so choosing one switches the
    // previous one off.
    if (!tabs_.empty()) button->set_group(*tabs_.front().button);
    button->signal_toggled().connect([this, button, pane] {
        // One click toggles two buttons, the new one on and the old one off; only the one going on
        // counts. Toggles made by showPane() itself are skipped through switching_.
        if (switching_ || !button->get_active()) return;
        // Choosing a tab is remembered at once; the default's change then shows the pane.
        requestSettingsPane(defaults_, pane);
        // Shows the pane even if writing the default raised no change signal. If the signal
        // already did it, this call just sets the same state again.
        showPane(pane);
    });
    tabBar_.append(*button);
    tabs_.push_back({pane, button, label});
}

bool SettingsWindow::isMade(SettingsPane pane) const {
    switch (pane) {
    case SettingsPane::general: return general_ != nullptr;
    case SettingsPane::browsing: return browsing_ != nullptr;
    case SettingsPane::bookmarks: return bookmarks_ != nullptr;
    case SettingsPane::extensions: return extensions_ != nullptr;
    case SettingsPane::account: return account_ != nullptr;
    case SettingsPane::data: return data_ != nullptr;
    }
    return false;
}

void SettingsWindow::make(SettingsPane pane) {
    // A pane is made once, and only if it has a tab. The second test also guards the service
    // pointers dereferenced below: panes_ lists Extensions or Account only when their services
    // were given.
    if (isMade(pane) || std::ranges::find(panes_, pane) == panes_.end()) return;
    Gtk::Widget* content = nullptr;
    switch (pane) {
    case SettingsPane::general: content = (general_ = std::make_unique<GeneralSettingsPane>(store_, updater_)).get(); break;
    case SettingsPane::browsing: content = (browsing_ = std::make_unique<BrowsingSettingsPane>(store_)).get(); break;
    case SettingsPane::bookmarks: content = (bookmarks_ = std::make_unique<BookmarksSettingsPane>(store_)).get(); break;
    case SettingsPane::extensions:
        extensions_ = std::make_unique<ExtensionsSettingsPane>(store_, *extensionServices_);
        content = extensions_.get();
        break;
    case SettingsPane::account: content = (account_ = std::make_unique<AccountSettingsPane>(*accountServices_)).get(); break;
    case SettingsPane::data:
        // The Data pane gets the address of the account from the services, or null when the window
        // has none.
        content = (data_ = std::make_unique<DataSettingsPane>(store_, accountServices_ ? &accountServices_->account : nullptr)).get();
        break;
    }
    // The raw value becomes the child's name in the stack; showPane() finds the pane by it and
    // visiblePane() reads it back.
    stack_.add(*content, std::string(rawValue(pane)));
}

GeneralSettingsPane& SettingsWindow::generalPane() {
    make(SettingsPane::general);
    // Can be dereferenced without a check because the constructor always adds this tab, so make()
    // never refuses it. The same holds for Browsing and Data.
    return *general_;
}

BrowsingSettingsPane& SettingsWindow::browsingPane() {
    make(SettingsPane::browsing);
    return *browsing_;
}

AccountSettingsPane* SettingsWindow::accountPane() {
    make(SettingsPane::account);
    // Null when the window was built without account services, because make() then creates
    // nothing; extensionsPane() behaves the same way.
    return account_.get();
}

DataSettingsPane& SettingsWindow::dataPane() {
    make(SettingsPane::data);
    return *data_;
}

ExtensionsSettingsPane* SettingsWindow::extensionsPane() {
    make(SettingsPane::extensions);
    return extensions_.get();
}

void SettingsWindow::open() {
    showPane(selectedSettingsPane(defaults_, panes_));
    present();
}

void SettingsWindow::showPane(SettingsPane pane) {
    // The stack can only show a child it already holds, so the pane has to be made first.
    make(pane);
    // set_active() emits the toggled signal at once. Without this flag the tab handler would write
    // the default and call showPane() again from inside the loop.
    switching_ = true;
    stack_.set_visible_child(std::string(rawValue(pane)));
    for (auto& tab : tabs_) tab.button->set_active(tab.pane == pane);
    switching_ = false;
    set_title(tabTitle(pane));
}

SettingsPane SettingsWindow::visiblePane() const {
    // An empty stack has no visible child name, which matches no pane and gives General.
    return settingsPaneFromText(stack_.get_visible_child_name().raw()).value_or(SettingsPane::general);
}

Gtk::ToggleButton* SettingsWindow::tabButton(SettingsPane pane) {
    auto found = std::ranges::find(tabs_, pane, &Tab::pane);
    return found == tabs_.end() ? nullptr : found->button;
}

std::string SettingsWindow::tabTitle(SettingsPane pane) const {
    auto found = std::ranges::find(tabs_, pane, &Tab::pane);
    return found == tabs_.end() ? std::string() : found->label->get_text().raw();
}

void SettingsWindow::relabel() {
    // The labels come first because tabTitle() reads the window's title from them; in the other
    // order the title would stay in the previous language.
    for (auto& tab : tabs_) tab.label->set_text(tr(settingsPaneTitleKey(tab.pane)));
    set_title(tabTitle(visiblePane()));
    // A pane made later is labelled in the language of its day.
    if (general_) general_->relabel();
    if (browsing_) browsing_->relabel();
}

}  // namespace qv

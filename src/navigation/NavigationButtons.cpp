/*
 * Keeps three toolbar buttons and a history popover in step with the active tab of the served
 * pane. reserve() copies the served environment, takes the tab's shared runtime state, subscribes
 * to it and ends in update(), which sets sensitivity, icons and texts from those two members. The
 * watcher leads to reserve(), while changes of a runtime field or of the language lead straight to
 * update(). Clicks and menu picks travel the other way, to the web view pool with the active tab.
 * A menu item carries just its position in the list that historyEntries() got from the pool.
 */
#include "navigation/NavigationButtons.hpp"

#include "model/AddressHelpers.hpp"
#include "navigation/MenuLabel.hpp"
#include "navigation/NavigationIcons.hpp"
#include "platform/L10n.hpp"
#include "platform/Text.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "store/OperationSupport.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "widgets/Accelerators.hpp"
#include "widgets/ContextMenu.hpp"

#include <gtkmm/gestureclick.h>
#include <algorithm>
#include <gtkmm/gesturelongpress.h>
#include <pango/pango.h>

namespace qv {

namespace {

// Byte offsets of the user-perceived character boundaries of UTF-8 text, 0 and size included.
std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    const glong characters = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
    // Pango fills one entry per code point and one more for the position after the last, so "ab"
    // needs three.
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(characters) + 1);
    pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, pango_language_get_default(), attrs.data(),
                        static_cast<int>(attrs.size()));
    std::vector<std::size_t> boundaries;
    const char* p = text.data();
    for (glong i = 0; i <= characters; ++i) {
        // A combining sequence has no cursor position inside it and stays whole: "e", a two-byte
        // combining accent and "x" give 0, 3 and 4. The second test adds the end in any case, so
        // the result is never empty; empty text gives a single 0.
        if (attrs[static_cast<std::size_t>(i)].is_cursor_position || i == characters) {
            boundaries.push_back(static_cast<std::size_t>(p - text.data()));
        }
        if (i < characters) p = g_utf8_next_char(p);
    }
    return boundaries;
}

}  // namespace

std::string historyItemMenuTitle(std::string_view title, std::string_view uri) {
    const std::string shownTitle(trimmed(title, WhiteSpace::unicode));
    if (!shownTitle.empty()) {
        const auto cuts = graphemeBoundaries(shownTitle);
        // cuts[80] is the byte offset just after the 80th character. A title of 5 characters has 6
        // cuts, so the minimum picks cuts[5], its full size. Cutting at these offsets cannot split
        // a UTF-8 sequence.
        return shownTitle.substr(0, cuts[std::min<std::size_t>(80, cuts.size() - 1)]);
    }
    const std::string shown = addressWithoutPassword(uri);
    const auto cuts = graphemeBoundaries(shown);
    const std::size_t count = cuts.size() - 1;
    if (count <= 80) return shown;
    // With 100 characters the head ends at cuts[40] and the tail starts at cuts[61], which leaves
    // 39; with the ellipsis that makes 80.
    return shown.substr(0, cuts[40]) + "…" + shown.substr(cuts[count - 39]);
}

// The stored address is enough by itself, so a tab without runtime state can still be reloaded.
// Without a tab the runtime state is not looked at.
bool reloadEnabled(const TabItem* activeTab, const TabRuntimeState* runtime) {
    if (activeTab == nullptr) return false;
    if (!activeTab->urlString.empty()) return true;
    return runtime != nullptr && !runtime->urlString.get().empty();
}

// The watcher is given *store_ because the parameter has been moved from by then. This relies on
// store_ being declared before watcher_.
NavigationButtons::NavigationButtons(std::shared_ptr<AppStore> store)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 2), store_(std::move(store)), watcher_(*store_, [this] { reserve(); }) {
    add_css_class("navigation-buttons");
    set_valign(Gtk::Align::CENTER);
    for (auto* button : {&back_, &forward_, &reload_}) {
        button->add_css_class("flat");
        button->add_css_class("navigation-button");
        // A click leaves the keyboard focus where it was, for instance in the page.
        button->set_focus_on_click(false);
        append(*button);
    }
    back_.set_icon_name(navigationIconName("chevron.left"));
    forward_.set_icon_name(navigationIconName("chevron.right"));

    back_.signal_clicked().connect([this] {
        if (environment_ && environment_->activeTab()) {
            // Cleared before the navigation starts, so that this cannot wipe an error set by the
            // new load.
            clearLoadError();
            store_->pool().goBack(environment_->activeTab()->id);
        }
    });
    forward_.signal_clicked().connect([this] {
        if (environment_ && environment_->activeTab()) {
            clearLoadError();
            store_->pool().goForward(environment_->activeTab()->id);
        }
    });
    reload_.signal_clicked().connect([this] {
        if (!environment_) return;
        // environment_ is a copy from the last reserve(). stopOrReload() takes the whole tab and
        // not just its id, so the tab is read afresh from the store; if the environment is gone,
        // nothing happens.
        auto fresh = store_->environmentById(environment_->id);
        if (fresh && fresh->activeTab()) store_->pool().stopOrReload(*fresh->activeTab());
    });

    // Press and hold, or the secondary button, opens the history menu.
    for (bool forward : {false, true}) {
        Gtk::Button& button = forward ? forward_ : back_;
        auto hold = Gtk::GestureLongPress::create();
        hold->signal_pressed().connect([this, forward, &button](double, double) {
            if (button.get_sensitive()) openHistoryMenu(forward);
        });
        button.add_controller(hold);
        onContextClick(button, [this, forward, &button](double, double) {
            if (button.get_sensitive()) openHistoryMenu(forward);
        });
    }

    actions_ = Gio::SimpleActionGroup::create();
    actions_->add_action_with_parameter("back-item", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& v) {
        goToHistoryItem(false, Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(v).get());
    });
    actions_->add_action_with_parameter("forward-item", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& v) {
        goToHistoryItem(true, Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(v).get());
    });
    // The group's prefix completes the action names used by the menu items, such as
    // "navigation.back-item". The popover is a child of this box and finds the group there.
    insert_action_group("navigation", actions_);
    menu_.set_has_arrow(false);
    menu_.set_position(Gtk::PositionType::BOTTOM);
    menu_.set_parent(*this);
    languageChanged_ = languageChangedSignal().connect([this] { update(); });
    reserve();
}

// These handlers capture this and a sigc::connection does not disconnect by itself, so they are
// cut here. A popover attached with set_parent() must also be unparented by hand.
NavigationButtons::~NavigationButtons() {
    languageChanged_.disconnect();
    for (auto& connection : runtimeConnections_) connection.disconnect();
    menu_.unparent();
}

void NavigationButtons::reserve() {
    auto served = servedPane(*store_);
    set_visible(served.has_value());
    // The runtime state is shared and may outlive the pointer held here, so without this the
    // previous tab would go on calling update().
    for (auto& connection : runtimeConnections_) connection.disconnect();
    runtimeConnections_.clear();
    runtime_.reset();
    environment_.reset();
    if (served) {
        environment_ = std::move(served->environment);
        // The pointer leads into environment_, so it is taken after the move and not kept beyond
        // this block.
        if (const TabItem* tab = environment_->activeTab()) {
            runtime_ = store_->pool().runtimeState(tab->id, tab);
            for (auto* field : {&runtime_->canGoBack, &runtime_->canGoForward, &runtime_->isLoading}) {
                runtimeConnections_.push_back(field->signalChanged().connect([this] { update(); }));
            }
            // A tab without a stored address becomes reloadable once its live address arrives.
            // This field holds text, not a flag, so it cannot join the loop above.
            runtimeConnections_.push_back(runtime_->urlString.signalChanged().connect([this] { update(); }));
        }
    }
    update();
}

// Works with no environment, no tab or no runtime state; whatever is missing counts as disabled or
// not loading. The texts are translated anew on each call, which is why a language change needs
// nothing more than this.
void NavigationButtons::update() {
    const TabItem* tab = environment_ ? environment_->activeTab() : nullptr;
    back_.set_sensitive(runtime_ && runtime_->canGoBack.get());
    forward_.set_sensitive(runtime_ && runtime_->canGoForward.get());
    reload_.set_sensitive(reloadEnabled(tab, runtime_.get()));
    const bool loading = runtime_ && runtime_->isLoading.get();
    reload_.set_icon_name(navigationIconName(loading ? "xmark" : "arrow.clockwise"));
    setTooltip(back_, trf("Back (%@)", shortcutLabel(command::back)));
    setTooltip(forward_, trf("Forward (%@)", shortcutLabel(command::forward)));
    setTooltip(reload_, trf("Reload / Stop (%@)", shortcutLabel(command::reload)));
    setAccessibleLabel(back_, tr("Back"));
    setAccessibleLabel(forward_, tr("Forward"));
    setAccessibleLabel(reload_, loading ? tr("Stop") : tr("Reload"));
}

std::vector<HistoryMenuEntry> NavigationButtons::historyEntries(bool forward) const {
    std::vector<HistoryMenuEntry> entries;
    if (!environment_ || environment_->activeTab() == nullptr) return entries;
    // The pool's order is kept, because an entry's position is the index handed back to the pool
    // by goToHistoryItem().
    for (const BackForwardEntry& item : store_->pool().backForwardEntries(environment_->activeTab()->id, forward, kHistoryMenuLimit)) {
        entries.push_back({historyItemMenuTitle(item.title, item.uri), addressWithoutPassword(item.uri)});
    }
    return entries;
}

void NavigationButtons::openHistoryMenu(bool forward) {
    const auto entries = historyEntries(forward);
    if (entries.empty()) return;
    auto model = Gio::Menu::create();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto item = Gio::MenuItem::create(literalMenuLabel(entries[i].title), "");
        // The third row of the forward menu carries 2, which comes back as goToHistoryItem(true,
        // 2).
        item->set_action_and_target(forward ? "navigation.forward-item" : "navigation.back-item",
                                    Glib::Variant<int>::create(static_cast<int>(i)));
        model->append_item(item);
    }
    menu_.set_menu_model(model);
    Gtk::Button& button = forward ? forward_ : back_;
    // A strip one pixel high along the button's lower edge. The popover's parent is this box, so
    // the position is then replaced by box coordinates: a button 34 high at (36, 0) gives a strip
    // at (36, 34).
    Gdk::Rectangle target(0, button.get_allocated_height(), button.get_allocated_width(), 1);
    double x = 0, y = 0;
    button.translate_coordinates(*this, 0, 0, x, y);
    target.set_x(static_cast<int>(x));
    target.set_y(static_cast<int>(y) + button.get_allocated_height());
    menu_.set_pointing_to(target);
    menu_.popup();
}

void NavigationButtons::clearLoadError() {
    if (runtime_) runtime_->loadError.set(std::nullopt);
}

void NavigationButtons::goToHistoryItem(bool forward, int index) {
    if (!environment_ || environment_->activeTab() == nullptr || index < 0 || index >= kHistoryMenuLimit) return;
    // Through the pool, which clears the tab's load error as it goes.
    store_->pool().goToBackForwardEntry(environment_->activeTab()->id, forward, index);
}

}  // namespace qv

#include "window/TabStrip.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"
#include "store/TabRuntimeState.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "widgets/ChildOrder.hpp"
#include "widgets/PaneWidgets.hpp"
#include "widgets/PopoverTooltip.hpp"
#include "window/PaneSlotModel.hpp"
#include "window/TabChip.hpp"

#include <giomm/menu.h>
#include <gtkmm/dragsource.h>
#include <gtkmm/widgetpaintable.h>

namespace qv {

namespace {

Glib::RefPtr<Gtk::DropTarget> makeDropTarget() {
    return Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::MOVE);
}

}  // namespace

TabStrip::TabStrip(AppStore& store, PaneSlot pane, DraggingTabId& draggingTabId)
    : store_(store), pane_(pane), dragging_(draggingTabId), row_(Gtk::Orientation::HORIZONTAL, 4) {
    add_css_class("tab-strip");
    set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
    set_hexpand(true);
    set_valign(Gtk::Align::CENTER);
    row_.set_margin_top(4);
    row_.set_margin_bottom(4);
    row_.set_valign(Gtk::Align::CENTER);
    set_child(row_);

    // A drop anywhere on the strip ends the drag and writes the order the live moves made.
    auto cleanup = makeDropTarget();
    cleanup->signal_motion().connect([](double, double) { return Gdk::DragAction::MOVE; }, false);
    cleanup->signal_drop().connect(
        [this](const Glib::ValueBase&, double, double) { return finishDrag(); }, false);
    add_controller(cleanup);

    draggingConnection_ = dragging_.signalChanged().connect([this] { refreshChips(); });
}

TabStrip::~TabStrip() {
    draggingConnection_.disconnect();
    unset_child();
}

bool TabStrip::finishDrag() {
    dragging_.set(std::nullopt);
    store_.save();
    return true;
}

std::vector<TabChip*> TabStrip::chips() const {
    std::vector<TabChip*> ordered;
    for (auto* child = row_.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* chip = dynamic_cast<TabChip*>(const_cast<Gtk::Widget*>(child))) ordered.push_back(chip);
    }
    return ordered;
}

TabChip* TabStrip::makeChip(Uuid tabId) {
    const Uuid envId = environment_.id;
    auto withTab = [this, tabId](auto&& body) {
        for (const auto& tab : environment_.tabs) {
            if (tab.id == tabId) return body(tab);
        }
    };
    TabChip::Actions actions;
    actions.onSelect = [this, tabId, envId] {
        dragging_.set(std::nullopt);
        focusPane(store_, pane_);
        store_.selectTab({.environmentId = envId, .tabId = tabId});
    };
    actions.onClose = [this, tabId, envId] {
        dragging_.set(std::nullopt);
        focusPane(store_, pane_);
        store_.closeTab({.environmentId = envId, .tabId = tabId});
    };
    actions.onReload = [this, tabId, withTab] {
        if (!store_.pool().hasLiveWebView(tabId)) return;
        withTab([this](const TabItem& tab) { store_.pool().stopOrReload(tab); });
    };
    actions.onTogglePin = [this, tabId, envId] { store_.togglePin({.environmentId = envId, .tabId = tabId}); };
    actions.onToggleMute = [this, tabId, envId, withTab] {
        withTab([&](const TabItem& tab) {
            if (muteTarget(environment_.isMuted, tab.isMuted) == MuteTarget::environment) {
                store_.toggleEnvironmentMute(envId);
            } else {
                store_.toggleTabMute({.environmentId = envId, .tabId = tabId});
            }
        });
    };
    actions.onMove = [this, tabId, envId](AppStore::ReorderDirection direction) {
        store_.moveTab({.environmentId = envId, .tabId = tabId}, direction);
    };
    actions.onCloseOthers = [this, tabId, envId] { store_.closeOtherTabs({.environmentId = envId, .tabId = tabId}); };

    auto* chip = Gtk::make_managed<TabChip>(std::move(actions), [this] {
        return environment_.proxyConfig && environment_.proxyConfig->isUsable();
    });

    auto source = Gtk::DragSource::create();
    source->set_actions(Gdk::DragAction::MOVE);
    source->signal_prepare().connect(
        [tabId](double, double) {
            Glib::Value<Glib::ustring> value;
            value.init(value.value_type());
            value.set(tabDragPayload(tabId));
            return Gdk::ContentProvider::create(value);
        },
        false);
    source->signal_drag_begin().connect([this, tabId, chip, source](const Glib::RefPtr<Gdk::Drag>&) {
        source->set_icon(Gtk::WidgetPaintable::create(*chip), chip->get_width() / 2, chip->get_height() / 2);
        dragging_.set(tabId);
    });
    // A drag released anywhere else ends too, so the chip does not stay dimmed.
    source->signal_drag_end().connect([this](const Glib::RefPtr<Gdk::Drag>&, bool) { dragging_.set(std::nullopt); });
    chip->add_controller(source);

    auto target = makeDropTarget();
    target->signal_enter().connect(
        [this, tabId, envId](double, double) {
            if (const auto moved = tabToMoveOnto(dragging_.get(), tabId)) store_.moveTabOnto({.environmentId = envId, .tabId = *moved}, tabId);
            return dragging_.get() ? Gdk::DragAction::MOVE : Gdk::DragAction(0);
        },
        false);
    target->signal_motion().connect(
        [this](double, double) { return dragging_.get() ? Gdk::DragAction::MOVE : Gdk::DragAction(0); }, false);
    target->signal_drop().connect(
        [this](const Glib::ValueBase&, double, double) { return finishDrag(); }, false);
    chip->add_controller(target);
    return chip;
}

void TabStrip::setEnvironment(const BrowserEnvironment& environment) {
    const bool otherEnvironment = environment.id != environment_.id;
    environment_ = environment;
    if (otherEnvironment) {
        for (auto& [id, chip] : chips_) row_.remove(*chip);
        chips_.clear();
    }
    std::map<Uuid, TabChip*> kept;
    for (const auto& tab : environment_.tabs) {
        auto found = chips_.find(tab.id);
        kept[tab.id] = found != chips_.end() ? found->second : makeChip(tab.id);
        if (found != chips_.end()) chips_.erase(found);
    }
    for (auto& [id, chip] : chips_) row_.remove(*chip);
    chips_ = std::move(kept);
    // Chips are moved, never rebuilt, so a chip being dragged keeps its drag.
    std::vector<Gtk::Widget*> order;
    for (const auto& tab : environment_.tabs) order.push_back(chips_[tab.id]);
    arrangeChildren(row_, order);
    refreshChips();
}

void TabStrip::refreshChips() {
    const Gdk::RGBA accent = environmentColor(environment_.color);
    for (std::size_t i = 0; i < environment_.tabs.size(); ++i) {
        const TabItem& tab = environment_.tabs[i];
        chips_[tab.id]->update(tab, store_.pool().runtimeState(tab.id, &tab),
                               tabChipInputs(environment_, i, dragging_.get()), accent);
    }
}

// ---- The "Tabs" menu

TabsMenuButton::TabsMenuButton(AppStore& store, PaneSlot pane)
    : store_(store), pane_(pane), label_(Gtk::Orientation::HORIZONTAL, 3), group_(Gio::SimpleActionGroup::create()) {
    // A widget is trackable: the connection goes with it.
    languageChangedSignal().connect(sigc::mem_fun(*this, &TabsMenuButton::languageChanged));
    add_css_class("flat");
    add_css_class("tabs-menu-button");
    set_always_show_arrow(false);
    nameIconButton(*this, tr("Tabs"));
    hideTooltipWhileOpen(*this);
    set_valign(Gtk::Align::CENTER);
    set_hexpand(false);
    icon_.set_from_icon_name(symbolIconName("square.on.square"));
    icon_.set_pixel_size(12);
    hideFromScreenReaders(icon_);
    count_.add_css_class("tabs-menu-count");
    count_.add_css_class("numeric");
    label_.append(icon_);
    label_.append(count_);
    set_child(label_);
    insert_action_group("tabs", group_);
    group_->add_action("new-tab", [this] {
        focusPane(store_, pane_);
        store_.newTab(environment_.id, std::nullopt, true);
        if (store_.settings.get().newTabBehavior == NewTabBehavior::startPage) store_.requestURLBarFocus();
    });
}

void TabsMenuButton::setEnvironment(const BrowserEnvironment& environment) {
    environment_ = environment;
    count_.set_visible(environment_.tabs.size() >= 2);
    count_.set_text(trf("%lld", static_cast<long long>(environment_.tabs.size())));
    if (shown_ && *shown_ == shownTabs() && !shownInOldLanguage_) return;
    deferred_.request();
}

std::vector<TabsMenuButton::ShownTab> TabsMenuButton::shownTabs() const {
    std::vector<ShownTab> tabs;
    const TabItem* active = environment_.activeTab();
    for (const TabItem& tab : environment_.tabs) {
        const auto state = store_.pool().runtimeState(tab.id, &tab);
        tabs.push_back({tab.id,
                        tabMenuTitle(state ? state->title.get() : std::string(),
                                     state ? state->urlString.get() : std::string(), tab),
                        active && active->id == tab.id});
    }
    return tabs;
}

void TabsMenuButton::rebuildMenu() {
    shown_ = shownTabs();
    shownInOldLanguage_ = false;
    for (const auto& name : group_->list_actions()) {
        if (name != "new-tab") group_->remove_action(name);
    }
    auto menu = Gio::Menu::create();
    auto tabs = Gio::Menu::create();
    for (std::size_t i = 0; i < shown_->size(); ++i) {
        const ShownTab& tab = (*shown_)[i];
        const std::string name = "select" + std::to_string(i);
        const Uuid tabId = tab.id, envId = environment_.id;
        group_->add_action(name, [this, tabId, envId] {
            focusPane(store_, pane_);
            store_.selectTab({.environmentId = envId, .tabId = tabId});
        });
        tabs->append_item(Gio::MenuItem::create(tab.active ? tab.title + "  ✓" : tab.title, "tabs." + name));
    }
    menu->append_section(tabs);
    auto actions = Gio::Menu::create();
    actions->append(tr("New Tab"), "tabs.new-tab");
    menu->append_section(actions);
    deferred_.setMenuModel(menu);
}

}  // namespace qv

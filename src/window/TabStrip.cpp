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

#include <set>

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

TabChip* TabStrip::makeChip() {
    // A chip runs its actions on the tab it shows at the time, in the environment the strip
    // shows: a kept chip may have shown another tab, of another environment, before.
    TabChip::Actions actions;
    actions.onSelect = [this](const TabItem& tab) {
        dragging_.set(std::nullopt);
        focusPane(store_, pane_);
        store_.selectTab({.environmentId = environment_.id, .tabId = tab.id});
    };
    actions.onClose = [this](const TabItem& tab) {
        dragging_.set(std::nullopt);
        focusPane(store_, pane_);
        store_.closeTab({.environmentId = environment_.id, .tabId = tab.id});
    };
    actions.onReload = [this](const TabItem& tab) {
        if (store_.pool().hasLiveWebView(tab.id)) store_.pool().stopOrReload(tab);
    };
    actions.onTogglePin = [this](const TabItem& tab) {
        store_.togglePin({.environmentId = environment_.id, .tabId = tab.id});
    };
    actions.onToggleMute = [this](const TabItem& tab) {
        const Uuid envId = environment_.id;
        if (muteTarget(environment_.isMuted, tab.isMuted) == MuteTarget::environment) {
            store_.toggleEnvironmentMute(envId);
        } else {
            store_.toggleTabMute({.environmentId = envId, .tabId = tab.id});
        }
    };
    actions.onMove = [this](const TabItem& tab, AppStore::ReorderDirection direction) {
        store_.moveTab({.environmentId = environment_.id, .tabId = tab.id}, direction);
    };
    actions.onCloseOthers = [this](const TabItem& tab) {
        store_.closeOtherTabs({.environmentId = environment_.id, .tabId = tab.id});
    };

    auto* chip = Gtk::make_managed<TabChip>(std::move(actions), [this] {
        return environment_.proxyConfig && environment_.proxyConfig->isUsable();
    });

    auto source = Gtk::DragSource::create();
    source->set_actions(Gdk::DragAction::MOVE);
    source->signal_prepare().connect(
        [chip](double, double) {
            Glib::Value<Glib::ustring> value;
            value.init(value.value_type());
            value.set(tabDragPayload(chip->tab().id));
            return Gdk::ContentProvider::create(value);
        },
        false);
    source->signal_drag_begin().connect([this, chip, source](const Glib::RefPtr<Gdk::Drag>&) {
        source->set_icon(Gtk::WidgetPaintable::create(*chip), chip->get_width() / 2, chip->get_height() / 2);
        dragging_.set(chip->tab().id);
    });
    // A drag released anywhere else ends too, so the chip does not stay dimmed.
    source->signal_drag_end().connect([this](const Glib::RefPtr<Gdk::Drag>&, bool) { dragging_.set(std::nullopt); });
    chip->add_controller(source);

    auto target = makeDropTarget();
    target->signal_enter().connect(
        [this, chip](double, double) {
            const Uuid onto = chip->tab().id;
            if (const auto moved = tabToMoveOnto(dragging_.get(), onto))
                store_.moveTabOnto({.environmentId = environment_.id, .tabId = *moved}, onto);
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
    environment_ = environment;
    // Chips are kept by their tab, and moved, never rebuilt, so a chip being dragged keeps its
    // drag. A chip whose tab is gone shows one that has none yet (another environment's, after
    // a workspace switch): making chips is what a switch cost most. Spare chips are taken in
    // strip order, so they stay where they stand.
    std::set<Uuid> listed;
    for (const auto& tab : environment_.tabs) listed.insert(tab.id);
    std::vector<TabChip*> spare;
    for (TabChip* chip : chips()) {
        const Uuid id = chip->tab().id;
        if (listed.contains(id)) continue;
        chips_.erase(id);
        if (dragging_.get() == id) row_.remove(*chip);
        else spare.push_back(chip);
    }
    std::map<Uuid, TabChip*> kept;
    std::size_t reused = 0;
    for (const auto& tab : environment_.tabs) {
        if (auto found = chips_.find(tab.id); found != chips_.end()) kept[tab.id] = found->second;
        else kept[tab.id] = reused < spare.size() ? spare[reused++] : makeChip();
    }
    for (std::size_t i = reused; i < spare.size(); ++i) row_.remove(*spare[i]);
    chips_ = std::move(kept);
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

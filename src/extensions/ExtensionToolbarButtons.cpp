/*
 * Draws a row of extension buttons followed by a puzzle button whose menu lists the extensions
 * that are not in the row. Signals from the manager, the settings and `setEnvironment` lead to
 * `refresh`, which asks for the current items, splits them into row and overflow, and rebuilds the
 * buttons only when something differs. A click goes to the manager, which may answer with a pop-up
 * address; the page is then loaded hidden and shown once it reports its size. Work that must wait
 * for a menu or callback to finish goes through `later`, which drops it if the toolbar is gone.
 */
#include "extensions/ExtensionToolbarButtons.hpp"

#include "extensions/ExtensionIcon.hpp"
#include "platform/L10n.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"
#include "widgets/ContextMenu.hpp"

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <glibmm/main.h>
#include <gdkmm/rgba.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/separator.h>

namespace qv {
namespace {

constexpr int kMenuImageSize = 16;
constexpr int kMenuGap = 4;

// An icon that cannot be loaded is replaced by the puzzle symbol, so an item always has a picture.
// The image is managed: the widget it is put into owns it.
Gtk::Image* itemImage(const ExtensionToolbarItem& item, int size) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_pixel_size(size);
    // The button or menu entry around it says the extension's name.
    hideFromScreenReaders(*image);
    if (auto texture = loadExtensionIcon(item.iconRoot, item.iconPath)) {
        image->set(texture);
    } else {
        image->set_from_icon_name(symbolIconName("puzzlepiece.extension"));
    }
    return image;
}

// Prefix of the menu's action names, as in `toolbar-button.item-1`. The action group must be
// inserted under this same prefix, or the entries find no action and stay disabled.
constexpr const char* kButtonMenuActions = "toolbar-button";

// The extension's items into `menu`, a separator of theirs starting a new section. Each item's
// action is added to `actions`; a chosen one runs `choose` with its key from the main loop.
void appendExtensionItems(const Glib::RefPtr<Gio::Menu>& menu, const std::vector<qx::ContextMenuSet::Shown>& items,
                          const Glib::RefPtr<Gio::SimpleActionGroup>& actions, int& serial,
                          const std::function<void(std::function<void()>)>& later,
                          const std::shared_ptr<std::function<void(const std::string&)>>& choose) {
    using Type = qx::ContextMenuSet::Type;
    auto section = Gio::Menu::create();
    // An empty section is not added, so separators at the start, at the end or in a row leave no
    // gap: A, separator, separator, B gives two sections, A and B.
    auto closeSection = [&] {
        if (section->get_n_items() > 0) menu->append_section(section);
        section = Gio::Menu::create();
    };
    for (const auto& item : items) {
        if (item.type == Type::separator) {
            closeSection();
            continue;
        }
        // An item with children only opens its submenu: it gets no action, and its own key is not
        // used. The counter is passed on by reference, so names stay unique in the one shared
        // group. For A, a parent with B and C, then D, the names are item-1, item-2, item-3 and
        // item-4.
        if (!item.children.empty()) {
            auto submenu = Gio::Menu::create();
            appendExtensionItems(submenu, item.children, actions, serial, later, choose);
            section->append_submenu(qx::ContextMenuSet::menuLabel(item.title), submenu);
            continue;
        }
        const std::string name = "item-" + std::to_string(++serial);
        Glib::RefPtr<Gio::SimpleAction> action;
        auto entry = Gio::MenuItem::create(qx::ContextMenuSet::menuLabel(item.title), std::string(kButtonMenuActions) + "." + name);
        // A stateful action shows as a check item; one with a target as a radio item.
        if (item.type == Type::checkbox) {
            action = Gio::SimpleAction::create_bool(name, item.checked);
        } else if (item.type == Type::radio) {
            // A radio entry is drawn as chosen when the action's state equals the entry's target.
            // The state is "chosen" for a checked item and empty otherwise. Each radio item has
            // its own action, so GTK does not enforce one choice per group; the marks follow
            // `checked`.
            action = Gio::SimpleAction::create_radio_string(name, item.checked ? "chosen" : "");
            entry->set_action_and_target(std::string(kButtonMenuActions) + "." + name, Glib::Variant<Glib::ustring>::create("chosen"));
        } else {
            action = Gio::SimpleAction::create(name);
        }
        action->set_enabled(item.enabled);
        // With a handler connected, activating the action does not change its state by itself. The
        // new mark appears when the menu is next built from the extension's items.
        action->signal_activate().connect([later, choose, key = item.key](const Glib::VariantBase&) {
            later([choose, key] { (*choose)(key); });
        });
        actions->add_action(action);
        section->append_item(entry);
    }
    // Adds the items after the last separator, which no separator closes.
    closeSection();
}

}  // namespace

ExtensionToolbarButtons::ExtensionToolbarButtons(AppStore& store, const ExtensionHost& host, ExtensionToolbarLinks& links)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 2), store_(store), manager_(host.manager), pages_(host.pages), links_(links) {
    // Used directly here, so the host must have a manager at construction. Later code locks the
    // weak `manager_` and copes with it being gone.
    const std::shared_ptr<ExtensionManager>& manager = host.manager;
    add_css_class("qv-extension-toolbar");
    set_valign(Gtk::Align::CENTER);
    // GTK asks every child whether it expands, the popovers too: while the menu shows, its
    // entries would make the row widen and take half of the address field's room.
    set_hexpand(false);

    auto* puzzleContent = Gtk::make_managed<Gtk::Overlay>();
    presentAsGroup(*puzzleContent);
    auto* puzzleImage = Gtk::make_managed<Gtk::Image>();
    puzzleImage->set_from_icon_name(symbolIconName("puzzlepiece.extension"));
    hideFromScreenReaders(*puzzleImage);
    puzzleContent->set_child(*puzzleImage);
    puzzleDot_.add_css_class("qv-extension-overflow-dot");
    puzzleDot_.set_halign(Gtk::Align::END);
    puzzleDot_.set_valign(Gtk::Align::START);
    puzzleDot_.set_size_request(6, 6);
    // The dot lies over the icon; without this it would take the clicks meant for the button.
    puzzleDot_.set_can_target(false);
    puzzleContent->add_overlay(puzzleDot_);
    puzzle_.set_child(*puzzleContent);
    puzzle_.set_has_frame(false);
    puzzle_.set_focus_on_click(false);
    puzzle_.add_css_class("qv-extension-button");
    puzzle_.set_size_request(kButtonSize, kButtonSize);
    puzzle_.signal_clicked().connect([this] { showMenu(puzzle_, overflowMenu()); });
    onContextClick(puzzle_, [this](double, double) { showMenu(puzzle_, puzzleMenu()); });
    append(puzzle_);

    // Popovers attached with `set_parent` are not removed by the box itself; the destructor must
    // unparent them.
    menu_.set_parent(*this);
    menu_.set_has_arrow(false);
    menu_.set_position(Gtk::PositionType::BOTTOM);
    menu_.add_css_class("menu");
    menu_.add_css_class("qv-extension-menu");
    buttonMenu_.set_parent(*this);
    buttonMenu_.set_has_arrow(false);
    buttonMenu_.set_position(Gtk::PositionType::BOTTOM);
    makePopup();

    // Kept so that the destructor can disconnect them: the handlers capture `this`, and the
    // manager, the settings and the language signal can outlive the toolbar.
    connections_ = {
        manager->installed.signalChanged().connect([this] { refresh(); }),
        manager->actionRevision.signalChanged().connect([this] { refresh(); }),
        store_.userDefaults().signalChanged().connect([this](const std::string& key) {
            if (key == kShowPuzzleButtonKey) refresh();
        }),
        manager->signalContextUnloaded().connect([this](Uuid extensionId, Uuid environmentId) {
            // Both ids must match, because the same extension can be loaded in several
            // environments and only one of those contexts was unloaded.
            if (popupPage_ && popupPage_->extensionId() == extensionId && popupPage_->environmentId() == environmentId)
                closePopup();
        }),
        // An extension opening its own pop-up: at its button, or at the puzzle when it is in
        // the puzzle's menu.
        manager->signalOpenPopup().connect([this](Uuid extensionId, Uuid environmentId, bool& shown) {
            auto manager = manager_.lock();
            // The signal can reach several toolbars. The first that shows the pop-up sets `shown`,
            // and the others then leave it alone; one that shows another environment or is not on
            // screen does not answer.
            if (shown || !manager || environmentId_ != environmentId || !get_mapped()) return;
            auto address = manager->popupAddress(extensionId, environmentId, activeTabId_);
            if (!address) return;
            Gtk::Widget* anchor = nullptr;
            for (size_t index = 0; index < row_.shown.size() && index < buttons_.size(); ++index)
                if (row_.shown[index].id == extensionId) anchor = buttons_[index];
            if (anchor == nullptr && std::ranges::any_of(row_.overflow, [&](const auto& item) { return item.id == extensionId; }))
                anchor = &puzzle_;
            if (anchor == nullptr) return;
            showPopup(*anchor, extensionId, *address);
            // `showPopup` can return without opening a page, so success is read from the page
            // itself.
            shown = popupPage_ != nullptr;
        }),
        languageChangedSignal().connect([this] {
            nameIconButton(puzzle_, tr("Extensions"));
            setAccessibleLabel(menu_, tr("Extensions"));
        }),
    };
    nameIconButton(puzzle_, tr("Extensions"));
    setAccessibleLabel(menu_, tr("Extensions"));
    refresh();
}

// Deferred work is switched off first and the signals next, so nothing calls back into a
// half-destroyed toolbar. The page is taken out of its popover before it is destroyed, and the
// popovers are unparented while the box still exists.
ExtensionToolbarButtons::~ExtensionToolbarButtons() {
    *alive_ = nullptr;
    for (auto& c : connections_) c.disconnect();
    popup_->unset_child();
    popupPage_.reset();
    menu_.unparent();
    buttonMenu_.unparent();
    popup_->unparent();
}

// Replaces the popover with a fresh, hidden one. The child is unset first because the page's
// widget belongs to `popupPage_`. The constructor calls this before anything can open a pop-up, so
// `popup_` can be used without a null check.
void ExtensionToolbarButtons::makePopup() {
    if (popup_) {
        popup_->unset_child();
        popup_->unparent();
    }
    // A popover keeps the size of the largest page it has shown: each pop-up gets one of its own.
    popup_ = std::make_unique<Gtk::Popover>();
    popup_->set_parent(*this);
    popup_->set_position(Gtk::PositionType::BOTTOM);
    popup_->set_autohide(true);
    popup_->add_css_class("qv-extension-popup");
    // The page goes once its pop-up has closed, not while the popover still shows it.
    popup_->signal_closed().connect([this] {
        later([this] {
            if (!popup_->get_visible()) closePopup();
        });
    });
}

// Runs the work once from the main loop, after the current handler has returned. The work may
// capture `this` freely: the idle callback holds only a weak pointer to `alive_` and does nothing
// once the toolbar is destroyed.
void ExtensionToolbarButtons::later(std::function<void()> work) {
    std::weak_ptr<ExtensionToolbarButtons*> weak = alive_;
    Glib::signal_idle().connect_once([weak, work = std::move(work)] {
        if (auto alive = weak.lock(); alive && *alive) work();
    });
}

void ExtensionToolbarButtons::setEnvironment(std::optional<Uuid> environmentId, std::optional<Uuid> activeTabId) {
    if (environmentId == environmentId_ && activeTabId == activeTabId_) return;
    // A pop-up belongs to the environment it was opened in, so it closes when that changes. A
    // change of tab alone leaves it open.
    if (environmentId != environmentId_) closePopup();
    environmentId_ = environmentId;
    activeTabId_ = activeTabId;
    refresh();
}

void ExtensionToolbarButtons::refresh() {
    auto manager = manager_.lock();
    std::vector<ExtensionToolbarItem> items;
    // Without a manager or an environment the list stays empty, which also closes an open pop-up
    // below.
    if (manager && environmentId_) items = manager->toolbarItems(*environmentId_, activeTabId_);
    // A setting that was never stored counts as true, so the puzzle button is shown until the user
    // hides it.
    const bool puzzleSetting = store_.userDefaults().getBool(kShowPuzzleButtonKey).value_or(true);
    ExtensionToolbarRow row = environmentId_ ? splitToolbarItems(items, puzzleSetting) : ExtensionToolbarRow{};
    // A pop-up whose extension has no item here any more has nothing behind it.
    if (popupPage_ && std::ranges::none_of(items, [&](const auto& item) { return item.id == popupPage_->extensionId(); }))
        closePopup();
    // Equal rows keep the existing buttons, so frequent signals do not replace a button under the
    // pointer or the keyboard focus. `built_` forces the first build, when an empty new row would
    // equal the initial `row_` and visibility would not be set.
    if (built_ && row.shown == row_.shown && row.overflow == row_.overflow && row.showsPuzzle == row_.showsPuzzle) return;
    row_ = std::move(row);
    built_ = true;
    rebuild();
}

void ExtensionToolbarButtons::rebuild() {
    // The buttons are managed, so removing one from the box destroys it; the list of pointers is
    // cleared right after.
    for (Gtk::Button* button : buttons_) remove(*button);
    buttons_.clear();
    // The puzzle button stays in the box and must remain behind the others. For items A and B, A
    // is put at the very front and B after A, which gives A, B, puzzle.
    Gtk::Widget* previous = nullptr;
    for (const ExtensionToolbarItem& item : row_.shown) {
        Gtk::Button* button = makeButton(item);
        if (previous) {
            insert_child_after(*button, *previous);
        } else {
            prepend(*button);
        }
        previous = button;
        buttons_.push_back(button);
    }
    puzzle_.set_visible(row_.showsPuzzle);
    puzzleDot_.set_visible(row_.overflowHasBadge);
    set_visible(!row_.drawsNothing());
}

Gtk::Button* ExtensionToolbarButtons::makeButton(const ExtensionToolbarItem& item) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* content = Gtk::make_managed<Gtk::Overlay>();
    presentAsGroup(*content);
    content->set_child(*itemImage(item, kMenuImageSize));
    if (!item.badge.empty()) {
        auto* badge = Gtk::make_managed<Gtk::Label>(item.badge);
        badge->add_css_class("qv-extension-badge");
        badge->set_halign(Gtk::Align::END);
        badge->set_valign(Gtk::Align::END);
        badge->set_can_target(false);
        // Only a colour that parses becomes style; the extension's text never reaches the sheet.
        Gdk::RGBA colour;
        if (!item.badgeColor.empty() && colour.set(item.badgeColor)) {
            auto css = Gtk::CssProvider::create();
            // The text written here is GTK's own form of the parsed colour, for example `#f00`
            // becomes `rgb(255,0,0)`. The provider is added to this one label, with a priority
            // just above the application's style so that it wins.
            css->load_from_data("label { background-color: " + colour.to_string() + "; }");
            badge->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        }
        content->add_overlay(*badge);
    }
    button->set_child(*content);
    button->set_has_frame(false);
    button->set_focus_on_click(false);
    button->add_css_class("qv-extension-button");
    button->set_size_request(kButtonSize, kButtonSize);
    button->set_tooltip_text(item.label);
    setAccessibleLabel(*button, item.label);
    // A disabled item is only dimmed. Making the button insensitive would also block the context
    // menu, with its entries for hiding and managing the extension; the click handler checks
    // `isEnabled` instead.
    button->set_opacity(item.isEnabled ? 1.0 : kDisabledOpacity);
    // The item is captured by value, since `row_` is replaced on a refresh. The plain button
    // pointer is fine because the handler belongs to that button and goes with it.
    button->signal_clicked().connect([this, item, button] {
        if (item.isEnabled) performAction(item, *button);
    });
    onContextClick(*button, [this, item, button](double, double) { showButtonMenu(*button, item); });
    return button;
}

void ExtensionToolbarButtons::performAction(const ExtensionToolbarItem& item, Gtk::Widget& anchor) {
    auto manager = manager_.lock();
    if (!manager || !environmentId_) return;
    const Uuid environmentId = *environmentId_;
    // The manager handles the click and returns an address only when there is a pop-up to show;
    // otherwise nothing more happens here.
    if (auto popup = manager->performAction(item.id, environmentId, activeTabId_))
        showPopup(anchor, item.id, *popup);
}

// Builds the menu anew for each click, so check marks, enabled states and the extension's items
// are current. The ids are copied here: an entry acts on the environment the menu was opened in,
// even if the toolbar has switched since.
void ExtensionToolbarButtons::showButtonMenu(Gtk::Button& button, const ExtensionToolbarItem& item) {
    const Uuid id = item.id;
    const std::optional<Uuid> environmentId = environmentId_;
    std::weak_ptr<ExtensionManager> weak = manager_;
    auto actions = Gio::SimpleActionGroup::create();
    // Each entry acts once the menu has gone, so that what it opens takes the focus.
    auto later = [this](std::function<void()> work) { this->later(std::move(work)); };
    // Registers the action and returns its full name for the menu model, for example
    // `toolbar-button.options` for "options".
    auto add = [&](const char* name, std::function<void()> run) {
        actions->add_action(name, [later, run = std::move(run)] { later(run); });
        return std::string(kButtonMenuActions) + "." + name;
    };
    auto model = Gio::Menu::create();
    auto own = Gio::Menu::create();
    if (item.hasOptionsPage && environmentId)
        own->append(tr("Options…"), add("options", [weak, pages = pages_, id, environmentId] {
                        auto manager = weak.lock();
                        if (manager && pages) manager->openOptionsPage(id, *environmentId, *pages);
                    }));
    own->append(tr("Hide from Toolbar"), add("hide", [weak, id] {
                    if (auto manager = weak.lock()) manager->setPinned(id, false);
                }));
    model->append_section(own);
    auto settings = Gio::Menu::create();
    settings->append(tr("Manage Extensions…"), add("manage", [this] { links_.openExtensionSettings(); }));
    model->append_section(settings);
    // The items the extension made for its button come below the browser's own.
    auto manager = manager_.lock();
    if (auto extension = manager && environmentId ? manager->actionMenu(id, *environmentId, activeTabId_) : std::nullopt) {
        // Numbering restarts with each menu, which is fine because the action group is new too.
        // The names item-1, item-2 and so on do not collide with options, hide and manage.
        int serial = 0;
        // All entries share this one function, and their handlers keep it alive for a choice that
        // runs after the menu has closed.
        auto choose = std::make_shared<std::function<void(const std::string&)>>(std::move(extension->choose));
        appendExtensionItems(model, extension->items, actions, serial, later, choose);
    }
    // Replaces the group of the previous menu under the same prefix, so the new model's names lead
    // to the new actions.
    buttonMenu_.insert_action_group(kButtonMenuActions, actions);
    buttonMenu_.set_menu_model(model);
    buttonMenu_.set_pointing_to(boundsOf(button));
    buttonMenu_.set_offset(0, kMenuGap);
    buttonMenu_.popup();
}

std::vector<ExtensionToolbarButtons::MenuEntry> ExtensionToolbarButtons::puzzleMenu() {
    std::vector<MenuEntry> entries;
    // While other extensions are listed in its menu the puzzle button cannot be hidden.
    if (row_.overflow.empty()) {
        entries.push_back({tr("Hide from Toolbar"), {}, {}, true,
                           [this] { store_.userDefaults().setBool(kShowPuzzleButtonKey, false); }});
        // An entry without `run` is drawn as a separator by `showMenu`.
        entries.push_back({});
    }
    entries.push_back({tr("Manage Extensions…"), {}, {}, true, [this] { links_.openExtensionSettings(); }});
    return entries;
}

std::vector<ExtensionToolbarButtons::MenuEntry> ExtensionToolbarButtons::overflowMenu() {
    std::vector<MenuEntry> entries;
    for (const ExtensionToolbarItem& item : row_.overflow) {
        // These extensions have no button of their own in the row, so a pop-up they open points at
        // the puzzle button. The item is copied because the entry can outlive the current `row_`.
        MenuEntry entry{overflowEntryTitle(item), {}, {}, item.isEnabled, [this, item] { performAction(item, puzzle_); }};
        if (auto texture = loadExtensionIcon(item.iconRoot, item.iconPath)) {
            entry.image = texture;
        } else {
            entry.iconName = symbolIconName("puzzlepiece.extension");
        }
        entries.push_back(std::move(entry));
    }
    // Separates the extensions from the fixed entries; with no extensions listed, the menu would
    // otherwise start with a line.
    if (!entries.empty()) entries.push_back({});
    // Taken when the menu opens, so both links below use the environment the user saw then.
    // Without one, choosing them does nothing.
    const std::optional<Uuid> environmentId = environmentId_;
    entries.push_back({tr("Browse Chrome Web Store"), {}, symbolIconName("bag"), true, [this, environmentId] {
                           if (environmentId) links_.openWebStore(*environmentId);
                       }});
    entries.push_back({tr("How to Install Extensions?"), {}, symbolIconName("questionmark.circle"), true,
                       [this, environmentId] {
                           if (environmentId) links_.openGuide(*environmentId);
                       }});
    entries.push_back({});
    entries.push_back({tr("Manage Extensions…"), {}, {}, true, [this] { links_.openExtensionSettings(); }});
    return entries;
}

// Gives the anchor's rectangle in this box's coordinates, which the popovers need because the box
// is their parent. If it cannot be computed, the menu points at the whole box instead.
Gdk::Rectangle ExtensionToolbarButtons::boundsOf(Gtk::Widget& anchor) {
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(anchor.gobj(), GTK_WIDGET(gobj()), &bounds)) return Gdk::Rectangle(0, 0, get_width(), get_height());
    return Gdk::Rectangle(static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                          static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height));
}

void ExtensionToolbarButtons::showMenu(Gtk::Widget& anchor, std::vector<MenuEntry> entries) {
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    // One entry with a picture gives every entry an image column, so that the titles line up; a
    // menu with no pictures has no such column.
    const bool withImages = std::ranges::any_of(entries, [](const MenuEntry& e) { return e.image || !e.iconName.empty(); });
    for (MenuEntry& entry : entries) {
        if (!entry.run) {
            auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
            separator->set_margin_top(3);
            separator->set_margin_bottom(3);
            list->append(*separator);
            continue;
        }
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        if (withImages) {
            auto* image = Gtk::make_managed<Gtk::Image>();
            image->set_pixel_size(kMenuImageSize);
            image->set_size_request(kMenuImageSize, kMenuImageSize);
            hideFromScreenReaders(*image);
            if (entry.image) image->set(entry.image);
            else if (!entry.iconName.empty()) image->set_from_icon_name(entry.iconName);
            line->append(*image);
        }
        auto* label = Gtk::make_managed<Gtk::Label>(entry.title);
        label->set_halign(Gtk::Align::START);
        label->set_hexpand(true);
        line->append(*label);
        // The entries are ordinary buttons, so the popover does not close by itself on a click;
        // the handler has to pop it down.
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_child(*line);
        labelControlBy(*button, *label);
        button->set_has_frame(false);
        button->add_css_class("qv-extension-menu-entry");
        button->set_sensitive(entry.enabled);
        // The entry acts once the menu has gone, so that what it opens takes the focus.
        button->signal_clicked().connect([this, run = std::move(entry.run)] {
            menu_.popdown();
            later(run);
        });
        list->append(*button);
    }
    // The new list replaces that of the previous menu. The puzzle's two menus share this popover,
    // so only one of them can be open at a time.
    menu_.set_child(*list);
    Gdk::Rectangle bounds = boundsOf(anchor);
    menu_.set_pointing_to(bounds);
    menu_.set_offset(0, kMenuGap);
    menu_.popup();
}

void ExtensionToolbarButtons::showPopup(Gtk::Widget& anchor, Uuid extensionId, const std::string& address) {
    // The checks come before `closePopup`: if the extension is not loaded in this environment or
    // there is no web context, a pop-up that is already open stays.
    auto manager = manager_.lock();
    const qx::ContextSpec* context = manager && environmentId_ ? manager->context(extensionId, *environmentId_) : nullptr;
    if (!context) return;
    if (!pages_ || !pages_->webContext()) return;
    closePopup();
    // Taken as numbers now, because the page may report its size much later, when a refresh may
    // have destroyed the anchor button.
    const Gdk::Rectangle bounds = boundsOf(anchor);
    ExtensionPageEvents events;
    // Shown once the page knows its size, and resized whenever a later load asks for another.
    events.contentSized = [this, bounds](int width, int height) {
        popupPage_->widget().set_size_request(width, height);
        if (popup_->get_visible()) return;
        popup_->set_pointing_to(bounds);
        popup_->popup();
    };
    events.closeRequested = [this] {
        // Closing destroys the page view that is making this request, so it waits until the view's
        // callback has returned.
        later([this] { closePopup(); });
    };
    // The page must be stored before it loads, since `contentSized` reaches it through
    // `popupPage_`.
    popupPage_ = std::make_unique<ExtensionPageView>(pages_, *environmentId_, *context, std::move(events));
    Gtk::Widget& page = popupPage_->widget();
    // A starting size for a page that has not reported one yet; the popover stays hidden until the
    // first `contentSized`.
    page.set_size_request(ExtensionPageView::kMinimumSize, ExtensionPageView::kMinimumSize);
    popup_->set_child(page);
    popupPage_->load(address);
}

// Does nothing without a page, so callers need not check first. The page's widget leaves the
// popover before the page is destroyed, and a new popover is made ready so that the next pop-up
// does not inherit this one's size.
void ExtensionToolbarButtons::closePopup() {
    if (!popupPage_) return;
    if (popup_->get_visible()) popup_->popdown();
    popup_->unset_child();
    popupPage_.reset();
    makePopup();
}

}  // namespace qv

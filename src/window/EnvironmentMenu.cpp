/*
 * Builds a pane's environment button, its menu and its note popover from the store, and carries
 * out the chosen entries. Store and language signals lead to refresh(), which compares a snapshot
 * of what would be shown with what was last built and asks for a deferred rebuild only if they
 * differ. rebuild() turns the item list into menu sections and actions, and each action hands its
 * item to choose(). Most choices go straight to the store, whose change then comes back through
 * the same signals; clearing data first asks for confirmation.
 */
#include "window/EnvironmentMenu.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"
#include "widgets/ConfirmDialog.hpp"
#include "widgets/PopoverTooltip.hpp"

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>

namespace qv {

// The order matters: rebuild() appends the entries as they come, and the place of the desktop
// entry decides where the device submenu goes.
std::vector<EnvironmentMenuItem> environmentMenuItems(const AppStore& store, const BrowserEnvironment& env) {
    using Kind = EnvironmentMenuItem::Kind;
    std::vector<EnvironmentMenuItem> items;
    // The last value in each entry is its section; the two before it are the environment id and
    // the preset, which choose() dereferences for those kinds.
    for (const auto& other : store.environmentsInActiveWorkspace())
        items.push_back({Kind::environment, other.name, other.id == env.id, other.id, std::nullopt, 0});
    if (env.proxyConfig && env.proxyConfig->isUsable())
        items.push_back({Kind::proxy, trf("Proxy: %@ (click to edit)", env.proxyConfig->summary()), false, std::nullopt,
                         std::nullopt, 2});
    // In desktop mode no preset is checked, even though the environment still holds one.
    const bool mobile = env.deviceMode == DeviceMode::mobile;
    items.push_back({Kind::desktop, tr("Desktop"), !mobile, std::nullopt, std::nullopt, 1});
    for (const auto preset : allCases<MobilePreset>())
        items.push_back({Kind::preset, displayName(preset), mobile && env.mobilePreset == preset, std::nullopt, preset, 1});
    items.push_back({Kind::toggleMute, env.isMuted ? tr("Unmute Audio") : tr("Mute Audio"), false, std::nullopt,
                     std::nullopt, 2});
    if (!env.note.empty()) items.push_back({Kind::notes, tr("Notes…"), false, std::nullopt, std::nullopt, 2});
    items.push_back({Kind::inspectCookies, tr("Inspect Cookies…"), false, std::nullopt, std::nullopt, 3});
    items.push_back({Kind::clearData, tr("Clear Cookies & Cache…"), false, std::nullopt, std::nullopt, 3});
    items.push_back({Kind::edit, tr("Edit Environment…"), false, std::nullopt, std::nullopt, 4});
    items.push_back({Kind::duplicate, tr("Duplicate Environment"), false, std::nullopt, std::nullopt, 4});
    return items;
}

std::string environmentMenuTooltip(const BrowserEnvironment& env) {
    return env.note.empty() ? env.name : trf("Notes: %@", env.note);
}

namespace {

// The environment's colour as a small filled circle.
Gtk::Widget* colorDot(EnvColor color) {
    auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
    dot->set_content_width(8);
    dot->set_content_height(8);
    dot->set_valign(Gtk::Align::CENTER);
    hideFromScreenReaders(*dot);
    // The colour is looked up at each drawing, so a redraw is enough to follow a switch between
    // light and dark. At 8 × 8 the circle has its centre at (4, 4) and radius 4.
    dot->set_draw_func([color](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
        const auto c = colorOf(color, isDarkAppearance());
        cr->set_source_rgba(c.r, c.g, c.b, c.a);
        cr->arc(w / 2.0, h / 2.0, std::min(w, h) / 2.0, 0, 2 * G_PI);
        cr->fill();
    });
    return dot;
}

}  // namespace

EnvironmentMenuButton::EnvironmentMenuButton(AppStore& store, PaneSlot pane) : store_(store), pane_(pane) {
    set_has_frame(false);
    set_always_show_arrow(false);
    set_hexpand(false);
    add_css_class("qv-environment-menu");
    set_child(label_);
    // A popover attached with set_parent() isn't released by the button itself and has to be
    // unparented by hand.
    notePopover_.set_parent(*this);
    notePopover_.set_position(Gtk::PositionType::BOTTOM);
    // A rebuild replaces the note's content as well as the menu, so the note popover is watched
    // too.
    deferred_.alsoWatch(notePopover_);
    hideTooltipWhileOpen(*this);
    hideTooltipWhileOpen(notePopover_, *this);
    auto later = [this] { refresh(); };
    // The menu lists the workspace's environments and the button shows the one in its slot, so a
    // change to the list, the workspace or the slot can each alter it.
    connections_ = {
        store_.environments.signalChanged().connect(later),
        store_.activeWorkspaceId.signalChanged().connect(later),
        store_.paneField(pane_).signalChanged().connect(later),
        languageChangedSignal().connect(later),
        // A managed button (the toolbar's) is finalized by GTK before this object goes, and GTK
        // warns of a widget finalized with a child: the note's popover leaves when GTK lets go.
        signal_destroy().connect([this] { notePopover_.unparent(); }),
    };
    // Nothing has been built yet, so this first call always requests a rebuild.
    refresh();
}

EnvironmentMenuButton::~EnvironmentMenuButton() {
    *alive_ = false;
    // alive_ is already false here, so an answer the dialog gives while closing returns before it
    // touches the button or the store.
    if (closeConfirmation_) closeConfirmation_();
    // The slots capture this. The destroy handler goes with them, which leaves the unparenting to
    // the next line.
    for (auto& c : connections_) c.disconnect();
    // Does nothing if the destroy handler has already detached the popover.
    notePopover_.unparent();
}

void EnvironmentMenuButton::setAllowed(bool allowed) {
    if (allowed_ == allowed) return;
    allowed_ = allowed;
    refresh();
}

// The snapshot has to cover everything rebuild() draws from, or a change would go unnoticed. The
// items bring in the names of the other environments, so renaming one of those counts as a change
// here too.
EnvironmentMenuButton::Shown EnvironmentMenuButton::current() const {
    Shown shown;
    shown.env = store_.environmentById(store_.environmentIdInPane(pane_));
    // The tabs are not shown here, and their titles change all the time while pages load.
    if (shown.env) {
        shown.env->tabs.clear();
        shown.env->activeTabId.reset();
        shown.items = environmentMenuItems(store_, *shown.env);
    }
    shown.allowed = allowed_;
    // Some translated texts, such as the submenu's title and the note's heading, aren't in the
    // items, so the language is compared by itself.
    shown.language = interfaceLanguage();
    return shown;
}

void EnvironmentMenuButton::refresh() {
    // Page loads change tabs in the environment list many times; those snapshots come out equal
    // and end here.
    if (shown_ && *shown_ == current()) return;
    // rebuild() reads the store again when it runs, so the snapshot compared above is not passed
    // on.
    deferred_.request();
}

void EnvironmentMenuButton::rebuild() {
    // Recorded before the early return below, so that an empty slot also counts as built.
    shown_ = current();
    // Unlike the snapshot, this copy keeps its tabs. Tab changes alone cause no rebuild, so the
    // tabs in it may be older than the store's.
    env_ = store_.environmentById(store_.environmentIdInPane(pane_));
    while (auto* child = label_.get_first_child()) label_.remove(*child);
    // With no environment in the slot the button hides and keeps its old menu; choose() and
    // editFromNote() do nothing while env_ is empty.
    if (!env_) {
        set_visible(false);
        return;
    }
    // Visibility follows allowed_ here, so a new environment in the slot doesn't bring back a
    // button that stands aside.
    set_visible(allowed_);
    setTooltip(*this, environmentMenuTooltip(*env_));
    setAccessibleLabel(*this, env_->name);
    label_.append(*colorDot(env_->color));
    name_.set_text(env_->name);
    name_.add_css_class("qv-environment-menu-name");
    label_.append(name_);
    auto symbol = [this](const char* name) {
        auto* image = Gtk::make_managed<Gtk::Image>();
        image->set_from_icon_name(symbolIconName(name));
        image->set_pixel_size(12);
        image->add_css_class("dim-label");
        // The button is named by its environment; its marks are the sidebar's badges, named there.
        hideFromScreenReaders(*image);
        label_.append(*image);
    };
    if (env_->deviceMode == DeviceMode::mobile) symbol("iphone");
    if (env_->proxyConfig && env_->proxyConfig->isUsable()) symbol("network.badge.shield.half.filled");
    symbol("chevron.down");

    auto group = Gio::SimpleActionGroup::create();
    auto menu = Gio::Menu::create();
    std::vector<Glib::RefPtr<Gio::Menu>> sections(5);
    for (auto& s : sections) s = Gio::Menu::create();
    // Sections are indexed by the item's section number. Number 1 is passed over because its
    // entries go into the device submenu, which is placed inside section 2.
    menu->append_section(sections[0]);
    menu->append_section(sections[2]);
    menu->append_section(sections[3]);
    menu->append_section(sections[4]);
    auto device = Gio::Menu::create();
    auto desktop = Gio::Menu::create();
    auto presets = Gio::Menu::create();
    device->append_section(desktop);
    device->append_section(presets);
    const auto items = environmentMenuItems(store_, *env_);
    // With a usable proxy, section 2 reads proxy, Device, mute, notes. The submenu is added while
    // still empty and fills up as the following entries are appended to its model.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        // The device submenu sits where its first entry falls, after the proxy entry.
        if (item.kind == EnvironmentMenuItem::Kind::desktop) sections[2]->append_submenu(tr("Device"), device);
        // The index makes the action names unique within this group: the first entry is "item0"
        // and the menu refers to it as "envmenu.item0". Names and menu are valid only as a pair
        // from the same rebuild.
        const std::string name = "item" + std::to_string(i);
        using Kind = EnvironmentMenuItem::Kind;
        const bool checkable = item.kind == Kind::environment || item.kind == Kind::desktop || item.kind == Kind::preset;
        if (checkable) {
            // The boolean state draws the check mark. The handler doesn't change it, so the mark
            // moves when the store's change leads to a rebuild, and choosing the checked entry
            // leaves it in place.
            auto action = Gio::SimpleAction::create_bool(name, item.checked);
            // The item is captured by value because the list is local to this function.
            action->signal_activate().connect([this, item](const Glib::VariantBase&) { choose(item); });
            group->add_action(action);
        } else {
            group->add_action(name, [this, item] { choose(item); });
        }
        const std::string detailed = "envmenu." + name;
        switch (item.kind) {
        case Kind::environment: sections[0]->append(item.title, detailed); break;
        case Kind::desktop: desktop->append(item.title, detailed); break;
        case Kind::preset: presets->append(item.title, detailed); break;
        default: sections[static_cast<std::size_t>(item.section)]->append(item.title, detailed); break;
        }
    }
    // The group takes the place of the previous one under the same prefix.
    insert_action_group("envmenu", group);
    // Every pane has one: its widgets are made when it is first opened after a change.
    deferred_.setMenuModel(menu);

    // The note, shown in a popover of its own.
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    content->set_size_request(260, -1);
    content->set_margin_start(12);
    content->set_margin_end(12);
    content->set_margin_top(12);
    content->set_margin_bottom(12);
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    header->append(*colorDot(env_->color));
    auto* heading = Gtk::make_managed<Gtk::Label>(trf("%@ · Notes", env_->name));
    heading->add_css_class("heading");
    heading->set_xalign(0);
    heading->set_hexpand(true);
    heading->set_ellipsize(Pango::EllipsizeMode::END);
    header->append(*heading);
    auto* edit = Gtk::make_managed<Gtk::Button>(tr("Edit"));
    edit->add_css_class("flat");
    edit->add_css_class("caption");
    edit->set_name("note-edit");
    edit->signal_clicked().connect([this] { editFromNote(); });
    header->append(*edit);
    content->append(*header);
    auto* note = Gtk::make_managed<Gtk::Label>(
        env_->note.empty() ? tr("No notes yet. Click \"Edit\" above to add account or role notes.") : env_->note);
    note->set_wrap(true);
    note->set_xalign(0);
    // The placeholder text can't be selected; a real note can, so that it can be copied.
    note->set_selectable(!env_->note.empty());
    if (env_->note.empty()) note->add_css_class("dim-label");
    content->append(*note);
    notePopover_.set_child(*content);
}

// Runs one menu entry on the environment of the last rebuild. Entries of kind environment and
// preset must carry their id or preset, since those are dereferenced without a check.
void EnvironmentMenuButton::choose(const EnvironmentMenuItem& item) {
    if (!env_) return;
    // A copy, because the store calls below can set off a refresh that assigns env_ anew.
    const auto env = *env_;
    using Kind = EnvironmentMenuItem::Kind;
    switch (item.kind) {
    case Kind::environment: store_.showEnvironment(*item.environmentId, pane_); break;
    case Kind::desktop:
        // The store call is a toggle, so it is made only from mobile mode; choosing Desktop twice
        // must not switch back to mobile.
        if (env.deviceMode == DeviceMode::mobile) store_.toggleDeviceMode(env.id);
        break;
    case Kind::preset: store_.setMobilePreset(*item.preset, env.id); break;
    case Kind::toggleMute: store_.toggleEnvironmentMute(env.id); break;
    case Kind::notes: notePopover_.popup(); break;
    case Kind::proxy:
    // The proxy is edited in the environment's editor, so both entries open it.
    case Kind::edit: store_.editingEnvironment.set(env); break;
    case Kind::duplicate: store_.duplicateEnvironment(env.id); break;
    case Kind::inspectCookies: store_.inspectingCookiesEnvironment.set(env); break;
    case Kind::clearData:
        // The flag marks an open question, and the first answer lowers it. The id is captured when
        // the dialog opens, so the environment cleared is the one its title names, even if the
        // pane has moved on to another. Choice 0 is the clear button; other choices just end the
        // question.
        showClearConfirm_ = true;
        closeConfirmation_ = presentConfirmation(*this, trf("Clear data for \"%@\"?", env.name),
                            tr("Only clears logins and site data for this environment. Other environments are unaffected."),
                            {{tr("Clear Cookies & Cache"), true}, {.title = tr("Cancel"), .cancels = true}},
                            [this, alive = std::weak_ptr<bool>(alive_), id = env.id](int choice) {
                                // The dialog may outlive the button.
                                if (auto a = alive.lock(); !a || !*a || !showClearConfirm_) return;
                                // Lowered before the store is called, so the question is already
                                // closed when the store's signals arrive.
                                showClearConfirm_ = false;
                                if (choice == 0) store_.clearEnvironmentData(id);
                            });
        break;
    }
}

void EnvironmentMenuButton::editFromNote() {
    // The note closes before the editor opens, so the two aren't shown together.
    notePopover_.popdown();
    if (env_) store_.editingEnvironment.set(*env_);
}

// Answers the open question without going through the dialog's buttons, and does nothing if none
// is open. It acts on the environment held now, not on an id kept from the opening. With the flag
// lowered, a later answer from the dialog has no effect.
void EnvironmentMenuButton::confirmClear(bool accepted) {
    if (!showClearConfirm_) return;
    showClearConfirm_ = false;
    if (accepted && env_) store_.clearEnvironmentData(env_->id);
}

}  // namespace qv

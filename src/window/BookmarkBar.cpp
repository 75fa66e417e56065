#include "window/BookmarkBar.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "store/AppStore.hpp"
#include "widgets/ChildOrder.hpp"
#include "widgets/FaviconImageView.hpp"
#include "widgets/PaneWidgets.hpp"
#include "window/BookmarkBarModel.hpp"
#include "window/MiddleClick.hpp"

#include <gdkmm/device.h>
#include <gdkmm/display.h>
#include <gdkmm/seat.h>
#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/dragsource.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>

#include <sigc++/adaptors/track_obj.h>

#include <algorithm>
#include <map>
#include <utility>

namespace qv {

BookmarkBar::BookmarkBar(AppStore& store, PaneSlot slot) : store_(store), slot_(slot) {
    add_css_class("qv-bookmark-bar");
    set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
    set_has_frame(false);
    set_size_request(-1, 28);
    // A scroller on its own asks for no width: the bar takes the pane's.
    set_hexpand(true);
    row_.set_margin_start(8);
    row_.set_margin_end(8);
    row_.set_valign(Gtk::Align::CENTER);
    set_child(row_);

    // A drop anywhere on the bar ends a drag of this pane.
    auto cleanup = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::MOVE);
    cleanup->signal_motion().connect(
        [this](double, double) { return draggingBookmarkId_ ? Gdk::DragAction::MOVE : Gdk::DragAction(0); }, false);
    cleanup->signal_drop().connect([this](const Glib::ValueBase&, double, double) { return drop(); }, false);
    add_controller(cleanup);

    auto later = [this] { scheduleRebuild(); };
    // Scrolling on, or a wider bar, may bring bookmarks into view that have no item yet.
    auto moreInView = [this] {
        if (items_.size() < shown_.size() && madeWidth_ < wantedWidth()) scheduleRebuild();
    };
    connections_ = {
        get_hadjustment()->signal_value_changed().connect(moreInView),
        get_hadjustment()->signal_changed().connect(moreInView),
        store_.bookmarks.signalChanged().connect(later),
        store_.environments.signalChanged().connect(later),
        store_.layoutMode.signalChanged().connect(later),
        store_.settings.signalChanged().connect(later),
        store_.paneField(slot_).signalChanged().connect(later),
    };
    rebuild();
}

BookmarkBar::~BookmarkBar() {
    for (auto& c : connections_) c.disconnect();
    menu_.close();
}

void BookmarkBar::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    // Outside the signal: an item's own click may be what changed the store.
    Glib::signal_idle().connect_once(sigc::track_obj([this] { rebuild(); }, *this));
}

double BookmarkBar::wantedWidth() const {
    const auto adjustment = get_hadjustment();
    // Before the bar has its width, that of a wide window.
    const double page = std::max(adjustment->get_page_size(), 1600.0);
    return adjustment->get_value() + 2 * page;
}

void BookmarkBar::rebuild() {
    rebuildQueued_ = false;
    const auto env = store_.environmentById(store_.environmentIdInPane(slot_));
    const std::optional<Uuid> envId = env ? std::optional<Uuid>(env->id) : std::nullopt;
    if (envId != shownEnvironment_) draggingBookmarkId_.reset();
    shownEnvironment_ = envId;
    // As bookmarkBarShown decides, with the bookmarks listed once. A bar the layout or the
    // settings hide makes nothing on every change of the environments (a new tab, a title): the
    // change that shows it again makes it.
    if (store_.layoutMode.get() != SplitLayoutMode::single || !store_.settings.get().showBookmarksBar || !env) {
        set_visible(false);
        return;
    }
    shown_ = store_.visibleBookmarks(env->workspaceId);
    set_visible(!shown_.empty());

    // The icons were asked for by the former route; new items ask again by this one.
    if (const bool proxied = viaProxy(); proxied != shownViaProxy_) {
        for (auto& item : items_) removeItem(*item.button);
        items_.clear();
        shownViaProxy_ = proxied;
    }
    // An item is kept while its bookmark shows the same.
    std::map<Uuid, Item> made;
    for (auto& item : items_) made.emplace(item.bookmark.id, item);
    const double wanted = wantedWidth();
    const int spacing = row_.get_spacing();
    std::vector<Item> kept;
    int width = 0;
    for (const auto& bookmark : shown_) {
        if (width >= wanted && draggingBookmarkId_ != bookmark.id) break;
        auto found = made.find(bookmark.id);
        if (found != made.end() && found->second.bookmark.title == bookmark.title &&
            found->second.bookmark.urlString == bookmark.urlString) {
            kept.push_back(found->second);
            made.erase(found);
        } else {
            kept.push_back(makeItem(bookmark));
        }
        width += kept.back().width + spacing;
    }
    for (auto& [id, item] : made) removeItem(*item.button);
    items_ = std::move(kept);
    madeWidth_ = width;
    // Items are moved, never remade, so the one being dragged keeps its drag.
    std::vector<Gtk::Widget*> order;
    for (auto& item : items_) {
        item.button->set_opacity(draggingBookmarkId_ == item.bookmark.id ? 0.4 : 1.0);
        order.push_back(item.button);
    }
    arrangeChildren(row_, order);
}

void BookmarkBar::removeItem(Gtk::Button& button) {
    if (menu_.parent() == &button) menu_.close();
    row_.remove(button);
}

bool BookmarkBar::viaProxy() const {
    const auto env = store_.environmentById(store_.environmentIdInPane(slot_));
    return env && env->proxyConfig && env->proxyConfig->isUsable();
}

BookmarkBar::Item BookmarkBar::makeItem(const BookmarkItem& bookmark) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_has_frame(false);
    button->add_css_class("qv-bookmark-item");
    button->set_tooltip_text(bookmark.urlString);
    setAccessibleLabel(*button, bookmark.title);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    auto* icon = Gtk::make_managed<FaviconImageView>("globe", 14.0);
    // Behind the environment's own proxy only icons its pages loaded through it are shown.
    bindSharedFavicons(*icon, [this] { return viaProxy(); });
    icon->setUrl(bookmark.urlString);
    box->append(*icon);
    auto* title = Gtk::make_managed<Gtk::Label>(bookmark.title);
    title->set_ellipsize(Pango::EllipsizeMode::END);
    title->set_max_width_chars(1);
    title->set_xalign(0);
    // At most 160 pixels, and only the width the title needs below that.
    title->set_size_request(-1, -1);
    int titleWidth = 0;
    {
        int natural = 0, minimum = 0, baseline = 0, baselineNat = 0;
        title->set_max_width_chars(-1);
        title->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, baseline, baselineNat);
        title->set_max_width_chars(1);
        titleWidth = std::min(natural, 160);
        title->set_size_request(titleWidth, -1);
    }
    box->append(*title);
    button->set_child(*box);

    // Ctrl-click: a new tab, switched to with Shift as well; a plain click: the current tab.
    // The modifiers are read when the button is pressed, before the button takes the click.
    auto pressState = std::make_shared<Gdk::ModifierType>(Gdk::ModifierType(0));
    auto press = Gtk::GestureClick::create();
    press->set_button(1);
    press->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    press->signal_pressed().connect([press, pressState](int, double, double) {
        *pressState = press->get_current_event_state();
    });
    button->add_controller(press);
    button->signal_clicked().connect([this, bookmark, pressState] {
        const auto state = std::exchange(*pressState, Gdk::ModifierType(0));
        const bool control = (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
        const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
        openBookmarkInPane(store_, slot_, bookmark, bookmarkClickOpening(control, shift));
    });
    MiddleClickModifier::attach(*button, [this, button, bookmark] {
        const auto display = button->get_display();
        auto state = Gdk::ModifierType(0);
        if (auto seat = display ? display->get_default_seat() : nullptr)
            if (auto keyboard = seat->get_keyboard()) state = keyboard->get_modifier_state();
        const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
        openBookmarkInPane(store_, slot_, bookmark, bookmarkMiddleClickOpening(shift));
    });

    onContextClick(*button, [this, button, bookmark](double x, double y) { showMenu(*button, bookmark, x, y); });

    auto drag = Gtk::DragSource::create();
    drag->set_actions(Gdk::DragAction::MOVE);
    drag->signal_prepare().connect(
        [this, bookmark](double, double) {
            beginDrag(bookmark.id);
            Glib::Value<Glib::ustring> value;
            value.init(value.value_type());
            value.set("bookmark:" + bookmark.id.toString());
            return Gdk::ContentProvider::create(value);
        },
        false);
    button->add_controller(drag);

    auto target = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::MOVE);
    const Uuid id = bookmark.id;
    target->signal_enter().connect(
        [this, id](double, double) {
            dragEntered(id);
            return draggingBookmarkId_ ? Gdk::DragAction::MOVE : Gdk::DragAction(0);
        },
        false);
    target->signal_motion().connect(
        [this](double, double) { return draggingBookmarkId_ ? Gdk::DragAction::MOVE : Gdk::DragAction(0); }, false);
    target->signal_drop().connect([this](const Glib::ValueBase&, double, double) { return drop(); }, false);
    button->add_controller(target);
    // The icon, the gap and the button's padding: near enough to tell how many items fill the bar.
    constexpr int kIconGapAndPadding = 14 + 5 + 16;
    return Item{bookmark, button, titleWidth + kIconGapAndPadding};
}

void BookmarkBar::beginDrag(Uuid bookmarkId) {
    draggingBookmarkId_ = bookmarkId;
    rebuild();
}

void BookmarkBar::dragEntered(Uuid targetId) {
    if (!draggingBookmarkId_ || *draggingBookmarkId_ == targetId) return;
    store_.moveBookmarkOnto(*draggingBookmarkId_, targetId);
}

bool BookmarkBar::drop() {
    draggingBookmarkId_.reset();
    store_.save();
    rebuild();
    return true;
}

void BookmarkBar::showMenu(Gtk::Button& item, const BookmarkItem& bookmark, double x, double y) {
    auto group = Gio::SimpleActionGroup::create();
    group->add_action("current", [this, bookmark] {
        openBookmarkInPane(store_, slot_, bookmark, BookmarkOpening::currentTab);
    });
    group->add_action("new", [this, bookmark] { openBookmarkInPane(store_, slot_, bookmark, BookmarkOpening::newTab); });
    group->add_action("edit", [this, bookmark] {
        if (onEditBookmark) onEditBookmark(bookmark);
    });
    group->add_action("copy", [this, bookmark] { copyBookmarkAddress(store_, bookmark); });
    group->add_action("remove", [this, bookmark] { store_.deleteBookmark(bookmark.id); });
    auto menu = Gio::Menu::create();
    auto open = Gio::Menu::create();
    open->append(tr("Open in Current Tab"), "bookmark.current");
    open->append(tr("Open in New Tab"), "bookmark.new");
    auto manage = Gio::Menu::create();
    if (onEditBookmark) manage->append(tr("Edit Bookmark…"), "bookmark.edit");
    manage->append(tr("Copy URL"), "bookmark.copy");
    auto remove = Gio::Menu::create();
    remove->append(tr("Remove Bookmark"), "bookmark.remove");
    menu->append_section(open);
    menu->append_section(manage);
    menu->append_section(remove);
    menu_.open(item, menu, x, y, "bookmark", group);
}

}  // namespace qv

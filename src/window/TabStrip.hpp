#pragma once

// The two forms in which a browser pane lists its environment's tabs: the strip of chips (single
// layout) and the compact "Tabs" menu (split layouts). Both change tabs only through the store
// and the web view pool.

#include "model/BrowserEnvironment.hpp"
#include "model/Enums.hpp"
#include "platform/Observable.hpp"
#include "platform/Uuid.hpp"
#include "window/DeferredMenuRebuild.hpp"

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/scrolledwindow.h>

#include <map>
#include <optional>

namespace qv {

class AppStore;
class TabChip;

// The tab being dragged in one pane; none when no chip drag is under way there.
using DraggingTabId = Observable<std::optional<Uuid>>;

class TabStrip : public Gtk::ScrolledWindow {
public:
    TabStrip(AppStore& store, PaneSlot pane, DraggingTabId& draggingTabId);
    ~TabStrip() override;
    TabStrip(const TabStrip&) = delete;
    TabStrip& operator=(const TabStrip&) = delete;

    // Shows the environment's tabs; call again with each new value of the environment.
    void setEnvironment(const BrowserEnvironment& environment);

    // The chips in strip order (for tests).
    std::vector<TabChip*> chips() const;

private:
    TabChip* makeChip();
    // A drop on a chip or on the strip: the drag ends and the order the live moves made is saved.
    bool finishDrag();
    void refreshChips();

    AppStore& store_;
    PaneSlot pane_;
    DraggingTabId& dragging_;
    BrowserEnvironment environment_;
    Gtk::Box row_;
    std::map<Uuid, TabChip*> chips_;
    sigc::connection draggingConnection_;
};

// The "Tabs" menu of the compact header: a tab icon with the tab count, listing the tabs and
// offering "New Tab".
class TabsMenuButton : public Gtk::MenuButton {
public:
    TabsMenuButton(AppStore& store, PaneSlot pane);

    void setEnvironment(const BrowserEnvironment& environment);

    // The count shown beside the icon; empty when it is hidden (for tests).
    std::string shownCount() const { return count_.get_visible() ? std::string(count_.get_text()) : std::string(); }
    Glib::RefPtr<const Gio::MenuModel> menuModel() const { return deferred_.menuModel(); }

private:
    // What the menu lists: each tab's title and whether it is the active one.
    struct ShownTab {
        Uuid id;
        std::string title;
        bool active = false;
        friend bool operator==(const ShownTab&, const ShownTab&) = default;
    };
    std::vector<ShownTab> shownTabs() const;
    void rebuildMenu();
    void languageChanged() { shownInOldLanguage_ = true; }

    AppStore& store_;
    PaneSlot pane_;
    BrowserEnvironment environment_;
    Gtk::Box label_;
    Gtk::Image icon_;
    Gtk::Label count_;
    Glib::RefPtr<Gio::SimpleActionGroup> group_;
    std::optional<std::vector<ShownTab>> shown_;
    // The menu's own texts ("New Tab") are in the language before the last change.
    bool shownInOldLanguage_ = false;
    DeferredMenuRebuild deferred_{*this, [this] { rebuildMenu(); }};
};

}  // namespace qv

#include "window/DeferredMenuRebuild.hpp"

#include <glibmm/main.h>

#include <utility>

namespace qv {

DeferredMenuRebuild::DeferredMenuRebuild(Gtk::MenuButton& button, std::function<void()> rebuild)
    : button_(button), rebuild_(std::move(rebuild)) {
    // GTK calls this each time the menu is about to show, before it looks for the popover.
    button_.set_create_popup_func([this] {
        if (waitingModel_) button_.set_menu_model(std::exchange(waitingModel_, nullptr));
    });
}

DeferredMenuRebuild::~DeferredMenuRebuild() {
    // When GTK destroys the button with its window, gtkmm lets go of the C object before the
    // C++ members go: the button then has no pop-up function left to unset.
    if (button_.gobj()) button_.unset_create_popup_func();
    idle_.disconnect();
    for (auto& c : closedConnections_) c.disconnect();
}

bool DeferredMenuRebuild::open() const {
    if (const Gtk::Popover* menu = button_.get_popover(); menu && menu->get_visible()) return true;
    for (const Gtk::Popover* extra : extras_) {
        if (extra->get_visible()) return true;
    }
    return false;
}

void DeferredMenuRebuild::request() {
    if (!open()) {
        pending_ = false;
        rebuild_();
        return;
    }
    if (pending_) return;
    pending_ = true;
    for (auto& c : closedConnections_) c.disconnect();
    closedConnections_.clear();
    std::vector<Gtk::Popover*> watched = extras_;
    if (Gtk::Popover* menu = button_.get_popover()) watched.push_back(menu);
    for (Gtk::Popover* popover : watched) {
        closedConnections_.push_back(popover->signal_closed().connect([this] { closed(); }));
    }
}

void DeferredMenuRebuild::setMenuModel(Glib::RefPtr<Gio::MenuModel> model) { waitingModel_ = std::move(model); }

Glib::RefPtr<Gio::MenuModel> DeferredMenuRebuild::menuModel() const {
    return waitingModel_ ? waitingModel_ : button_.get_menu_model();
}

void DeferredMenuRebuild::closed() {
    // Not inside the popover's own signal: the rebuild may replace that popover.
    if (idle_.connected()) return;
    idle_ = Glib::signal_idle().connect([this] {
        if (!pending_ || open()) return false;
        pending_ = false;
        for (auto& c : closedConnections_) c.disconnect();
        closedConnections_.clear();
        rebuild_();
        return false;
    });
}

}  // namespace qv

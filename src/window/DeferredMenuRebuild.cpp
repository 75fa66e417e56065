#include "window/DeferredMenuRebuild.hpp"

#include <glibmm/main.h>

namespace qv {

DeferredMenuRebuild::DeferredMenuRebuild(Gtk::MenuButton& button, std::function<void()> rebuild)
    : button_(button), rebuild_(std::move(rebuild)) {}

DeferredMenuRebuild::~DeferredMenuRebuild() {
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

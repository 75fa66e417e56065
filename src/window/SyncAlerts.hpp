#pragma once

// The sync engine's three questions over the main window, each shown while the engine's property
// asks for it: the first-sync choice, the delete guard and the notice that the service's data was
// reset. One is on screen at a time; closing an alert without a button answers as its cancel
// button does, which for the delete guard keeps the environments.

#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <vector>

namespace Gtk {
class Widget;
}

namespace qv {

class SyncEngine;

class SyncAlerts {
public:
    enum class Alert { none, firstSyncChoice, deleteGuard, resetNotice };

    SyncAlerts(Gtk::Widget& anchor, std::shared_ptr<SyncEngine> engine);
    ~SyncAlerts();
    SyncAlerts(const SyncAlerts&) = delete;
    SyncAlerts& operator=(const SyncAlerts&) = delete;

    Alert shown() const { return shown_; }

private:
    Alert requested() const;
    void update();
    void answer(Alert alert, int button);

    Gtk::Widget& anchor_;
    std::shared_ptr<SyncEngine> engine_;
    Alert shown_ = Alert::none;
    std::function<void()> dismiss_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<sigc::connection> connections_;
};

}  // namespace qv

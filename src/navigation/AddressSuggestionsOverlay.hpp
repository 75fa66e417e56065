#pragma once

#include "navigation/AddressBarModel.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/revealer.h>

#include <memory>
#include <vector>

namespace qv {

// The address bar's suggestion list as a floating panel for the top of the pane area. It follows
// the store's address-bar state and serves the same environment and pane as the toolbar's bar.
// Nothing in it can take the keyboard focus, so clicking a row leaves the focus in the field
// until the row's address is submitted.
class AddressSuggestionsOverlay : public Gtk::Revealer {
public:
    explicit AddressSuggestionsOverlay(std::shared_ptr<AppStore> store);
    ~AddressSuggestionsOverlay() override;

    // The rows shown now, in list order (for tests).
    const std::vector<Gtk::Button*>& rows() const { return rows_; }

private:
    void rebuild();

    std::shared_ptr<AppStore> store_;
    ServedPaneWatcher watcher_;
    Gtk::Box panel_{Gtk::Orientation::VERTICAL, 2};
    Glib::RefPtr<Gtk::CssProvider> accent_;
    std::vector<Gtk::Button*> rows_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv

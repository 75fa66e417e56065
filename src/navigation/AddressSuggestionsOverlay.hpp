#pragma once

#include "navigation/AddressBarController.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gdkmm/rectangle.h>
#include <gtkmm/revealer.h>

#include <string>

#include <memory>
#include <vector>

namespace qv {

class FaviconImageView;

// The address bar's suggestion list as a floating panel for the top of the pane area. It follows
// the store's address-bar state and serves the same environment and pane as the toolbar's bar.
// Nothing in it can take the keyboard focus, so clicking a row leaves the focus in the field
// until the row's address is submitted. The rows are made again only when what they show
// changes, so a row under the pointer survives the store's unrelated updates, and they stay
// while the panel closes.
class AddressSuggestionsOverlay : public Gtk::Revealer {
public:
    explicit AddressSuggestionsOverlay(std::shared_ptr<AppStore> store);
    ~AddressSuggestionsOverlay() override;

    static constexpr int kMaximumWidth = 560;
    // Where the panel goes in an overlay area `areaWidth` wide: at the top, centred, at most
    // kMaximumWidth wide plus its margins.
    Gdk::Rectangle placement(int areaWidth) const;

    // The rows shown now, in list order (for tests).
    const std::vector<Gtk::Button*>& rows() const { return rows_; }
    // The site icon of each row, in list order (for tests).
    const std::vector<FaviconImageView*>& rowIcons() const { return icons_; }

private:
    void update();
    void makeRows(const std::vector<AppStore::AddressSuggestion>& list);
    void showHighlight();
    void refreshIcons();

    std::shared_ptr<AppStore> store_;
    ServedPaneWatcher watcher_;
    Gtk::Box panel_{Gtk::Orientation::VERTICAL, 2};
    Gtk::Widget* clamp_ = nullptr;
    Glib::RefPtr<Gtk::CssProvider> accent_;
    Glib::RefPtr<Gtk::CssProvider> fade_;
    std::string accentCss_;
    // What the rows show now.
    std::vector<AppStore::AddressSuggestion> shown_;
    std::vector<Gtk::Button*> rows_;
    std::vector<FaviconImageView*> icons_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv

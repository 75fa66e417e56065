#pragma once

#include "model/Enums.hpp"
#include "window/FindBarModel.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>
#include <gtkmm/togglebutton.h>

#include <memory>
#include <vector>

namespace qv {

class AppStore;

// Finds in the page of a tab's live web view through the web view pool, which drops line breaks
// at either end of the query; what remains empty, or a tab without a web view, answers "no
// match".
class PoolPageFinder final : public PageFinder {
public:
    explicit PoolPageFinder(AppStore& store) : store_(store) {}
    void find(Uuid tabId, const std::string& query, bool backwards, bool caseSensitive,
              std::function<void(bool found)> done) override;
    void clearSelection(Uuid tabId) override;

private:
    AppStore& store_;
};

// The find-in-page panel of one pane, sliding in at the top trailing corner of the content
// area: place it as an overlay child above the page. It answers the store's find-bar and
// find-step requests that name its slot, and searches the active tab of the environment the
// slot shows.
class FindBar : public Gtk::Revealer {
public:
    FindBar(AppStore& store, PaneSlot slot, std::shared_ptr<PageFinder> finder = nullptr);
    ~FindBar() override;

    FindBarModel& model() { return model_; }
    Gtk::Entry& field() { return field_; }
    Gtk::Label& result() { return result_; }
    Gtk::Button& nextButton() { return next_; }
    Gtk::ToggleButton& matchCaseButton() { return matchCase_; }
    Gtk::Button& closeButton() { return close_; }

private:
    std::optional<Uuid> activeTabId() const;
    void sync();
    void relabel();
    void applyCaseColor();

    AppStore& store_;
    PaneSlot slot_;
    FindBarModel model_;
    Gtk::Box panel_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Entry field_;
    Gtk::Label result_;
    Gtk::ToggleButton matchCase_;
    Gtk::Label matchCaseLabel_{"Aa"};
    Gtk::Button previous_, next_, close_;
    bool syncing_ = false;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv

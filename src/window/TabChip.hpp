#pragma once

// One tab of the tab strip: its status icon, title, audio and close controls and context
// menu. The chip changes nothing itself; it reports what the user did through its actions.

#include "model/BrowserEnvironment.hpp"
#include "store/AppStore.hpp"
#include "widgets/ContextMenu.hpp"
#include "window/TabChipModel.hpp"

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <vector>

namespace qv {

class FaviconImageView;
class TabRuntimeState;

class TabChip : public Gtk::Box {
public:
    // Each is handed the tab the chip shows when it runs: a strip shows another tab on a chip it
    // keeps rather than making a new one.
    struct Actions {
        std::function<void(const TabItem&)> onSelect, onClose, onReload, onTogglePin, onToggleMute, onCloseOthers;
        std::function<void(const TabItem&, AppStore::ReorderDirection)> onMove;
    };

    TabChip(Actions actions, std::function<bool()> viaProxy);
    ~TabChip() override;
    TabChip(const TabChip&) = delete;
    TabChip& operator=(const TabChip&) = delete;

    // Shows `tab` with its page state; the chip follows the state's changes by itself. Another
    // tab than the one shown closes the chip's context menu, which was about that one.
    void update(const TabItem& tab, std::shared_ptr<TabRuntimeState> state, const TabChipInputs& inputs,
                const Gdk::RGBA& accent);

    const TabItem& tab() const { return tab_; }
    const TabChipInputs& inputs() const { return inputs_; }
    // What is shown (for tests).
    std::string shownTitle() const { return title_.get_text(); }
    bool closeButtonTakesClicks() const { return close_.get_visible() && close_.get_can_target(); }
    // The context menu's action group ("chip.reload", "chip.move-left", ...).
    Glib::RefPtr<Gio::SimpleActionGroup> actionGroup() const { return group_; }

private:
    void refresh();
    // With a copy: the action may change what the chip shows, or close it.
    void run(const std::function<void(const TabItem&)>& action) {
        if (!action) return;
        const TabItem tab = tab_;
        action(tab);
    }
    void showContextMenu(double x, double y);

    Actions actions_;
    TabItem tab_;
    std::shared_ptr<TabRuntimeState> state_;
    TabChipInputs inputs_;
    Gdk::RGBA accent_;
    bool shown_ = false;  // update() has run once
    bool hovering_ = false;
    TabStatusIcon statusIcon_ = TabStatusIcon::favicon;

    Gtk::Box statusBox_;
    Gtk::Spinner spinner_;
    Gtk::Image errorIcon_;
    FaviconImageView* favicon_;
    Gtk::Image pinIcon_;
    Gtk::Label title_;
    Gtk::Button audio_;
    Gtk::Button close_;
    Glib::RefPtr<Gio::SimpleActionGroup> group_;
    std::vector<sigc::connection> stateConnections_;
    sigc::connection languageConnection_;  // a blank tab's placeholder follows the language
    // Last: it closes the open menu while the chip is still whole.
    ContextMenu menu_;
};

}  // namespace qv

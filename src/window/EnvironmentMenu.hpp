#pragma once

#include "model/BrowserEnvironment.hpp"
#include "model/Enums.hpp"
#include "platform/L10n.hpp"
#include "window/DeferredMenuRebuild.hpp"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppStore;

// The items of a pane's environment menu, in order.
struct EnvironmentMenuItem {
    enum class Kind { environment, proxy, desktop, preset, toggleMute, notes, inspectCookies, clearData, edit, duplicate };
    Kind kind;
    std::string title;
    bool checked = false;
    std::optional<Uuid> environmentId;     // environment
    std::optional<MobilePreset> preset;    // preset
    int section = 0;                       // 0 environments, 1 device submenu, 2 proxy, audio and notes, 3 data, 4 editing
    friend bool operator==(const EnvironmentMenuItem&, const EnvironmentMenuItem&) = default;
};

std::vector<EnvironmentMenuItem> environmentMenuItems(const AppStore& store, const BrowserEnvironment& env);
// "Notes: %@" with the note, else the environment's name.
std::string environmentMenuTooltip(const BrowserEnvironment& env);

// The per-pane control naming the environment the pane shows, with the menu of what one does to
// it from there. It follows the environment of its slot by itself.
class EnvironmentMenuButton : public Gtk::MenuButton {
public:
    EnvironmentMenuButton(AppStore& store, PaneSlot pane);
    ~EnvironmentMenuButton() override;

    void choose(const EnvironmentMenuItem& item);
    void confirmClear(bool accepted);
    bool showClearConfirm() const { return showClearConfirm_; }
    bool showNotePopover() const { return notePopover_.get_visible(); }
    Gtk::Label& nameLabel() { return name_; }
    // The toolbar's copy stands aside in split layouts, where every pane has its own; while it
    // stands aside a change of environment must not bring it back.
    void setAllowed(bool allowed);

private:
    // Everything the button and its menus show; they are rebuilt only when it changes.
    struct Shown {
        std::optional<BrowserEnvironment> env;
        std::vector<EnvironmentMenuItem> items;
        bool allowed = true;
        InterfaceLanguage language = InterfaceLanguage::system;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    Shown current() const;
    void refresh();
    void rebuild();
    void editFromNote();

    AppStore& store_;
    PaneSlot pane_;
    std::optional<BrowserEnvironment> env_;
    Gtk::Box label_{Gtk::Orientation::HORIZONTAL, 5};
    Gtk::Label name_;
    Gtk::Popover notePopover_;
    bool showClearConfirm_ = false;
    bool allowed_ = true;
    std::optional<Shown> shown_;
    // Closes the clear confirmation, which must not outlive the button.
    std::function<void()> closeConfirmation_;
    DeferredMenuRebuild deferred_{*this, [this] { rebuild(); }};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<sigc::connection> connections_;
};

}  // namespace qv

#include "window/Toolbar.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"
#include "widgets/Accelerators.hpp"
#include "widgets/PopoverTooltip.hpp"
#include "extensions/ExtensionInstallFlow.hpp"
#include "window/DownloadsPopover.hpp"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/root.h>

namespace qv {

namespace {
constexpr SplitLayoutMode kModes[] = {SplitLayoutMode::single, SplitLayoutMode::splitHorizontal,
                                      SplitLayoutMode::splitGrid2x2};
constexpr const char* kModeSymbols[] = {"rectangle", "rectangle.split.2x1", "rectangle.split.2x2"};
}  // namespace

ToolbarControls::ToolbarControls(AppStore& store, const std::shared_ptr<ExtensionManager>& extensions)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6), store_(store), autoHide_(store.scheduler()) {
    add_css_class("qv-toolbar-group");

    picker_.add_css_class("linked");
    for (std::size_t i = 0; i < 3; ++i) {
        auto& button = layouts_[i];
        button.set_icon_name(symbolIconName(kModeSymbols[i]));
        if (i) button.set_group(layouts_[0]);
        const auto mode = kModes[i];
        button.signal_toggled().connect([this, mode, &button] {
            if (!syncing_ && button.get_active()) store_.setLayoutMode(mode);
        });
        picker_.append(button);
    }
    append(picker_);

    quickSwitcher_.set_icon_name(symbolIconName("magnifyingglass"));
    quickSwitcher_.set_has_frame(false);
    quickSwitcher_.signal_clicked().connect([this] { store_.toggleQuickSwitcher(); });
    append(quickSwitcher_);

    downloads_.set_has_frame(false);
    downloads_.add_css_class("qv-downloads-button");
    downloads_.signal_clicked().connect([this] {
        // A press outside a grabbing popover closes it before the click arrives: that click
        // must not open it again.
        if (!autoHide_.showPopover.get() && g_get_monotonic_time() - closedAt_ < 300000) return;
        autoHide_.buttonClicked();
    });
    content_ = std::make_unique<DownloadsPopoverContent>(store_);
    if (extensions) {
        content_->installExtension = [this, manager = std::weak_ptr<ExtensionManager>(extensions)](const std::string& uri) {
            popover_.popdown();
            addExtensionFromDownload(*this, store_, manager.lock(), uri);
        };
    }
    popover_.set_child(*content_);
    popover_.set_parent(downloads_);
    hideTooltipWhileOpen(popover_, downloads_);
    popover_.set_position(Gtk::PositionType::BOTTOM);
    popover_.signal_closed().connect([this] {
        if (autoHide_.showPopover.get()) closedAt_ = g_get_monotonic_time();
        autoHide_.dismissed();
    });
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { autoHide_.pointerEntered(); });
    content_->add_controller(motion);
    append(downloads_);

    newTab_.set_icon_name(symbolIconName("plus"));
    newTab_.set_has_frame(false);
    newTab_.signal_clicked().connect([this] { store_.newTabInFocusedEnvironment(); });
    append(newTab_);

    signal_map().connect([this] { watchWindowPresses(); });
    signal_unmap().connect([this] { stopWatchingWindowPresses(); });

    connections_ = {
        store_.layoutMode.signalChanged().connect([this] { syncLayout(); }),
        store_.downloadsStore().downloads.signalChanged().connect([this] { syncDownloadsIcon(); }),
        store_.downloadsStore().autoShowToken.signalChanged().connect([this] {
            autoHide_.downloadEvent();
            // Restarts the bounce by switching between two identical animations.
            downloads_.remove_css_class(bounceFlip_ ? "qv-bounce-a" : "qv-bounce-b");
            bounceFlip_ = !bounceFlip_;
            downloads_.add_css_class(bounceFlip_ ? "qv-bounce-a" : "qv-bounce-b");
        }),
        autoHide_.showPopover.signalChanged().connect([this] { syncPopover(); }),
    };
    relabel();
    syncLayout();
    syncDownloadsIcon();
}

ToolbarControls::~ToolbarControls() {
    for (auto& c : connections_) c.disconnect();
    stopWatchingWindowPresses();
    popover_.unparent();
}

void ToolbarControls::watchWindowPresses() {
    stopWatchingWindowPresses();
    auto* window = dynamic_cast<Gtk::Widget*>(get_root());
    if (!window) return;
    windowPresses_ = Gtk::GestureClick::create();
    windowPresses_->set_button(0);
    windowPresses_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    windowPresses_->signal_pressed().connect([this](int, double, double) {
        // A popover opened by hand grabs the pointer and closes itself.
        if (!autoHide_.showPopover.get() || popover_.get_autohide()) return;
        // Presses inside the popover travel through the window too, from the popover's surface.
        const auto event = windowPresses_->get_current_event();
        if (event && event->get_surface() == popover_.get_surface()) return;
        // The press may be on the downloads button: its click must not open the popover again.
        closedAt_ = g_get_monotonic_time();
        autoHide_.dismissed();
    });
    window->add_controller(windowPresses_);
    watchedWindow_ = window;
}

void ToolbarControls::stopWatchingWindowPresses() {
    if (watchedWindow_ && windowPresses_) watchedWindow_->remove_controller(windowPresses_);
    watchedWindow_ = nullptr;
    windowPresses_.reset();
}

void ToolbarControls::relabel() {
    picker_.set_tooltip_text(trf("Switch Single / Split / 2×2 Grid Layout (%@ / %@ / %@)", shortcutLabel(command::layoutSingle),
                                  shortcutLabel(command::layoutSideBySide), shortcutLabel(command::layoutGrid)));
    setAccessibleLabel(picker_, tr("Split Layout"));
    for (std::size_t i = 0; i < 3; ++i) nameIconButton(layouts_[i], displayName(kModes[i]));
    quickSwitcher_.set_tooltip_text(trf("Search environments, tabs & commands (%@)", shortcutLabel(command::quickSwitcher)));
    setAccessibleLabel(quickSwitcher_, tr("Quick Switcher"));
    nameIconButton(downloads_, tr("Downloads"));
    setAccessibleLabel(popover_, tr("Downloads"));
    newTab_.set_tooltip_text(trf("New Tab in Current Environment (%@)", shortcutLabel(command::newTab)));
    setAccessibleLabel(newTab_, tr("New Tab"));
}

void ToolbarControls::syncLayout() {
    syncing_ = true;
    layouts_[static_cast<std::size_t>(store_.layoutMode.get())].set_active(true);
    syncing_ = false;
}

void ToolbarControls::syncDownloadsIcon() {
    const bool active = store_.downloadsStore().hasActive();
    downloads_.set_icon_name(symbolIconName(active ? "arrow.down.circle.fill" : "arrow.down.circle"));
}

void ToolbarControls::syncPopover() {
    if (autoHide_.showPopover.get()) {
        // Shown by a download event it must not take the keyboard from the page: only a
        // popover opened by hand grabs and closes on a click elsewhere.
        const bool byHand = !autoHide_.hasPendingHide();
        popover_.set_autohide(byHand);
        popover_.set_can_focus(byHand);
        popover_.popup();
    } else {
        popover_.popdown();
    }
}

}  // namespace qv

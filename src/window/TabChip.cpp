/*
 * Builds the widgets of one tab once and redraws them from stored values. update() stores the tab,
 * its flags, the accent and the page state, and connects to that state's signals; refresh()
 * derives the look from these and from hovering_, and also runs on page changes, hover and a
 * change of language. User input goes the other way, from clicks, buttons and menu actions to the
 * owner's callbacks, mostly through run(). The menu is built at each opening, while its actions
 * stay in group_ and are enabled or disabled by refresh().
 */
#include "window/TabChip.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/TabRuntimeState.hpp"
#include "widgets/ContextMenu.hpp"
#include "widgets/FaviconImageView.hpp"
#include "widgets/PaneWidgets.hpp"
#include "window/MiddleClick.hpp"

#include <giomm/menu.h>
#include <glibmm/main.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/popovermenu.h>

namespace qv {

namespace {

// The chip's marks (loading, failed, pinned) are drawn beside its title, which names the tab.
void setSymbol(Gtk::Image& image, const std::string& symbol, int size) {
    image.set_from_icon_name(symbolIconName(symbol));
    image.set_pixel_size(size);
    hideFromScreenReaders(image);
}

}  // namespace

// Sets up what stays the same whichever tab is shown; what depends on the tab is left to
// refresh().
TabChip::TabChip(Actions actions, std::function<bool()> viaProxy)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL), actions_(std::move(actions)),
      favicon_(Gtk::make_managed<FaviconImageView>("globe", 13.0)), group_(Gio::SimpleActionGroup::create()) {
    add_css_class("tab-chip");
    set_valign(Gtk::Align::CENTER);

    // The spinner, error icon and favicon share this box and refresh() shows one at a time. They
    // have the same nominal size, so the title stays in place when one replaces another.
    statusBox_.set_size_request(13, 13);
    statusBox_.set_valign(Gtk::Align::CENTER);
    spinner_.set_size_request(13, 13);
    hideFromScreenReaders(spinner_);
    setSymbol(errorIcon_, "exclamationmark.triangle.fill", 13);
    errorIcon_.add_css_class("tab-chip-error");
    statusBox_.append(spinner_);
    statusBox_.append(errorIcon_);
    statusBox_.append(*favicon_);
    bindSharedFavicons(*favicon_, std::move(viaProxy));
    append(statusBox_);

    setSymbol(pinIcon_, "pin.fill", 10);
    append(pinIcon_);

    title_.add_css_class("tab-chip-title");
    title_.set_ellipsize(Pango::EllipsizeMode::END);
    title_.set_max_width_chars(20);
    title_.set_single_line_mode(true);
    title_.set_xalign(0);
    append(title_);

    audio_.add_css_class("flat");
    audio_.add_css_class("tab-chip-audio");
    audio_.set_valign(Gtk::Align::CENTER);
    audio_.signal_clicked().connect([this] { run(actions_.onToggleMute); });
    append(audio_);

    close_.add_css_class("flat");
    close_.add_css_class("tab-chip-close");
    close_.set_size_request(22, 22);
    close_.set_valign(Gtk::Align::CENTER);
    close_.set_image_from_icon_name(symbolIconName("xmark"));
    close_.signal_clicked().connect([this] { run(actions_.onClose); });
    append(close_);

    auto click = Gtk::GestureClick::create();
    // Primary button only, since the middle button closes the tab and the context click opens the
    // menu, each through its own handler below.
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_released().connect([this](int, double, double) {
        run(actions_.onSelect);
    });
    add_controller(click);
    MiddleClickModifier::attach(*this, [this] { run(actions_.onClose); });
    onContextClick(*this, [this](double x, double y) { showContextMenu(x, y); });

    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) {
        hovering_ = true;
        refresh();
    });
    motion->signal_leave().connect([this] {
        hovering_ = false;
        refresh();
    });
    add_controller(motion);

    using Direction = AppStore::ReorderDirection;
    group_->add_action("reload", [this] { run(actions_.onReload); });
    group_->add_action("pin", [this] { run(actions_.onTogglePin); });
    group_->add_action("mute", [this] { run(actions_.onToggleMute); });
    // The store orders tabs as a list, so left in the strip is up there, right is down, and first
    // is the top.
    group_->add_action("move-first", [this] { if (actions_.onMove) actions_.onMove(tab_, Direction::toTop); });
    group_->add_action("move-left", [this] { if (actions_.onMove) actions_.onMove(tab_, Direction::up); });
    group_->add_action("move-right", [this] { if (actions_.onMove) actions_.onMove(tab_, Direction::down); });
    group_->add_action("close-others", [this] { run(actions_.onCloseOthers); });
    group_->add_action("close", [this] { run(actions_.onClose); });
    // The prefix by which the menu's entries find these actions: "chip.pin" reaches "pin". It must
    // match the names in showContextMenu().
    insert_action_group("chip", group_);
    languageConnection_ = languageChangedSignal().connect([this] { refresh(); });
}

// The connected lambdas capture `this`, and sigc++ does not disconnect plain lambdas by itself.
// The page state is shared and may outlive the chip, so its connections are cut here, as is the
// language's.
TabChip::~TabChip() {
    for (auto& c : stateConnections_) c.disconnect();
    languageConnection_.disconnect();
}

void TabChip::update(const TabItem& tab, std::shared_ptr<TabRuntimeState> state, const TabChipInputs& inputs,
                     const Gdk::RGBA& accent) {
    // A strip asks every chip again after any change of its environment: one whose tab, flags
    // and page state are the same shows the same and is left alone. Its page's own changes and
    // the language come through its signals.
    if (shown_ && tab == tab_ && inputs == inputs_ && accent == accent_ && state == state_) return;
    // Makes the first call draw even when its values equal the members' defaults.
    shown_ = true;
    // Has to come before tab_ is replaced. The same tab with a new title or pin keeps its menu
    // open.
    if (tab.id != tab_.id) menu_.close();
    tab_ = tab;
    inputs_ = inputs;
    accent_ = accent;
    // Compared by pointer. The old state may live on elsewhere, so without the disconnect it would
    // go on redrawing this chip. A null state is allowed: refresh() then works from the tab alone.
    if (state != state_) {
        for (auto& c : stateConnections_) c.disconnect();
        stateConnections_.clear();
        state_ = std::move(state);
        if (state_) {
            auto redraw = [this] { refresh(); };
            stateConnections_ = {state_->titleIsPlaceholder.signalChanged().connect(redraw),
                                 state_->title.signalChanged().connect(redraw),
                                 state_->urlString.signalChanged().connect(redraw),
                                 state_->isLoading.signalChanged().connect(redraw),
                                 state_->loadError.signalChanged().connect(redraw),
                                 state_->isPlayingAudio.signalChanged().connect(redraw)};
        }
    }
    refresh();
}

// Reads the current values afresh and sets each part for both outcomes, so it can run at any time
// and bring the chip from any earlier look to the present one.
void TabChip::refresh() {
    const std::string runtimeTitle = state_ ? state_->title.get() : std::string();
    const std::string runtimeURL = state_ ? state_->urlString.get() : std::string();
    const bool loading = state_ && state_->isLoading.get();
    const bool failed = state_ && state_->loadError.get().has_value();
    const bool playing = state_ && state_->isPlayingAudio.get();
    const bool pinned = tab_.isPinned;
    const std::string displayTitle = tabDisplayTitle(runtimeTitle, state_ && state_->titleIsPlaceholder.get(), tab_);

    set_spacing(pinned ? 4 : 6);
    if (pinned) add_css_class("pinned"); else remove_css_class("pinned");
    if (inputs_.isActive) add_css_class("active"); else remove_css_class("active");
    set_opacity(inputs_.isDragging ? 0.45 : 1.0);
    setTooltip(*this, displayTitle);

    statusIcon_ = tabStatusIcon(loading, failed);
    spinner_.set_visible(statusIcon_ == TabStatusIcon::spinner);
    spinner_.set_spinning(statusIcon_ == TabStatusIcon::spinner);
    errorIcon_.set_visible(statusIcon_ == TabStatusIcon::error);
    favicon_->set_visible(statusIcon_ == TabStatusIcon::favicon);
    const std::string displayURL = tabDisplayURLString(runtimeURL, tab_);
    favicon_->setFallbackSymbol(tabFallbackSymbol(displayURL));
    // The accent is passed on only for the active chip; nullopt takes back a colour set while it
    // was active.
    favicon_->setFallbackColor(inputs_.isActive ? std::optional<Gdk::RGBA>(accent_) : std::nullopt);
    favicon_->setUrl(displayURL);

    const bool muted = inputs_.isEffectivelyMuted;
    // A muted tab keeps the button even when silent, so that it can be unmuted here. Muted also
    // wins over playing in the class and icon below.
    audio_.set_visible(muted || playing);
    // The opposite class goes first, so the button never carries both.
    audio_.remove_css_class(muted ? "playing" : "muted");
    audio_.add_css_class(muted ? "muted" : "playing");
    audio_.set_image_from_icon_name(symbolIconName(muted ? "speaker.slash.fill" : "speaker.wave.2.fill"));
    // With its own tooltip off, GTK falls back to the chip's, which gives the title that a pinned
    // chip does not show.
    if (pinned) {
        audio_.set_has_tooltip(false);
        audio_.set_size_request(-1, -1);
    } else {
        setTooltip(audio_, muted ? tr("Audio muted (click to unmute)") : tr("Playing audio (click to mute)"));
        audio_.set_size_request(15, 15);
    }

    // The audio button takes the pin's place: a pinned tab shows the pin while silent and unmuted,
    // and the speaker otherwise.
    pinIcon_.set_visible(pinned && !muted && !playing);
    setWidgetColor(pinIcon_, inputs_.isActive ? std::optional<Gdk::RGBA>(accent_) : std::nullopt);
    pinIcon_.set_opacity(inputs_.isActive ? 1.0 : 0.55);

    title_.set_visible(!pinned);
    title_.set_text(displayTitle);
    close_.set_visible(!pinned);
    // The name differs only at first and after a change of language, so the frequent redraws on
    // hover or page changes skip the renaming.
    if (const std::string closeName = tr("Close Tab"); close_.get_tooltip_text().raw() != closeName)
        nameIconButton(close_, closeName);
    // The close button is made transparent rather than hidden, so it keeps its width and the title
    // does not jump on hover. While transparent it takes no clicks; they fall through to the chip
    // and select the tab.
    const bool closeShown = inputs_.isActive || hovering_;
    close_.set_opacity(closeShown ? 1.0 : 0.0);
    close_.set_can_target(closeShown);

    auto enable = [this](const char* name, bool enabled) {
        // lookup_action() returns the general action type, which has no set_enabled(); a name not
        // in the group gives null and is passed over.
        if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(group_->lookup_action(name))) {
            action->set_enabled(enabled);
        }
    };
    // A tab alone in its section is both first and last, so all three moves are disabled.
    enable("move-first", !inputs_.isFirstInSection);
    enable("move-left", !inputs_.isFirstInSection);
    enable("move-right", !inputs_.isLastInSection);
    enable("close-others", inputs_.hasMultipleUnpinnedTabs);
    enable("close", !pinned);
}

// Built anew each time so that the labels follow the current pin, mute and language. Whether an
// entry can be chosen comes from the actions in group_, not from the menu.
void TabChip::showContextMenu(double x, double y) {
    auto menu = Gio::Menu::create();
    auto first = Gio::Menu::create();
    first->append(tr("Reload Tab"), "chip.reload");
    first->append(tab_.isPinned ? tr("Unpin Tab") : tr("Pin Tab"), "chip.pin");
    first->append(inputs_.isEffectivelyMuted ? tr("Unmute Tab") : tr("Mute Tab"), "chip.mute");
    menu->append_section(first);
    auto move = Gio::Menu::create();
    move->append(tr("Move to First"), "chip.move-first");
    move->append(tr("Move Left"), "chip.move-left");
    move->append(tr("Move Right"), "chip.move-right");
    menu->append_section(move);
    auto close = Gio::Menu::create();
    close->append(tr("Close Other Tabs"), "chip.close-others");
    if (!tab_.isPinned) close->append(tr("Close Tab"), "chip.close");
    menu->append_section(close);

    menu_.open(*this, menu, x, y);
}

}  // namespace qv

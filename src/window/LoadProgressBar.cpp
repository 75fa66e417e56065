/*
 * Draws a page's loading progress as an animated strip and shows the hovered link's address in a
 * bubble, both following a shared tab state that can be swapped at any time. For the strip, state
 * changes go through LoadProgressModel, which answers with tweens for fill and opacity; start()
 * begins them, tick() advances them frame by frame and the snapshot draws the current values.
 * Swapping the state disconnects the old signals first, so a previous tab can no longer affect the
 * widget.
 */
#include "window/LoadProgressBar.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "store/TabRuntimeState.hpp"

#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

double easeOut(double t) { return 1.0 - (1.0 - t) * (1.0 - t); }

void disconnectAll(std::vector<sigc::connection>& connections) {
    for (auto& c : connections) c.disconnect();
    connections.clear();
}

}  // namespace

LoadProgressBar::LoadProgressBar() : Glib::ObjectBase("QvLoadProgressBar") {
    add_css_class("load-progress-bar");
    setAccessibleLabel(*this, tr("Page Loading"));
    languageChanged_ = languageChangedSignal().connect([this] { setAccessibleLabel(*this, tr("Page Loading")); });
    // The strip lies over the page, so pointer events must pass through to what is below.
    set_can_target(false);
    set_valign(Gtk::Align::START);
    set_hexpand(true);
}

LoadProgressBar::~LoadProgressBar() {
    disconnectAll(connections_);
    languageChanged_.disconnect();
    // tickId_ is zero when no animation runs, and then there is nothing to remove.
    if (tickId_) remove_tick_callback(tickId_);
}

void LoadProgressBar::setColor(const Gdk::RGBA& color) {
    color_ = color;
    queue_draw();
}

void LoadProgressBar::setState(std::shared_ptr<TabRuntimeState> state) {
    // Setting the same state again keeps a running animation. A null state goes on even when there
    // was none before, which resets the bar.
    if (state == state_ && state) return;
    disconnectAll(connections_);
    state_ = std::move(state);
    // Another tab's page: the bar starts over as when first shown.
    model_ = LoadProgressModel();
    fill_ = Animated{};
    opacity_ = Animated{};
    const bool loading = state_ && state_->isLoading.get();
    const double progress = state_ ? state_->estimatedProgress.get() : 0.0;
    // The signals report later changes only, so the state's present values are applied by hand
    // here.
    apply(model_.appear(loading, progress));
    if (state_) {
        connections_.push_back(state_->isLoading.signalChanged().connect(
            [this] { apply(model_.loadingChanged(state_->isLoading.get(), state_->estimatedProgress.get())); }));
        connections_.push_back(state_->estimatedProgress.signalChanged().connect(
            [this] { apply(model_.progressChanged(state_->estimatedProgress.get())); }));
    }
    queue_draw();
}

// A part missing from the change keeps its current animation; fill and opacity can therefore run
// on separate clocks.
void LoadProgressBar::apply(const ProgressBarChange& change) {
    if (change.fill) {
        start(fill_, *change.fill);
        // Assistive tools are given the value the fill is heading for, not the frames in between.
        // The closing -1 ends the variable argument list.
        gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0,
                                       GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, 1.0, GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
                                       change.fill->to, -1);
    }
    if (change.opacity) start(opacity_, *change.opacity);
    queue_draw();
}

void LoadProgressBar::start(Animated& animated, const Tween& tween) {
    animated.tween = tween;
    animated.startUs = g_get_monotonic_time();
    // With neither duration nor delay the value jumps to its end, without waiting for a frame.
    if (tween.seconds <= 0 && tween.delaySeconds <= 0) {
        animated.value = tween.to;
        animated.running = false;
        return;
    }
    // During a delay the old value stays on display; without one the value moves to the tween's
    // start at once.
    animated.value = tween.delaySeconds > 0 ? animated.value : tween.from;
    animated.running = true;
    // Both animations share one tick callback, so a second start while one runs adds none.
    if (!tickId_) tickId_ = add_tick_callback(sigc::mem_fun(*this, &LoadProgressBar::tick));
}

bool LoadProgressBar::tick(const Glib::RefPtr<Gdk::FrameClock>&) {
    const gint64 now = g_get_monotonic_time();
    bool any = false;
    for (Animated* animated : {&fill_, &opacity_}) {
        if (!animated->running) continue;
        // Microseconds become seconds, less the delay. For a delay of 0.1 and a duration of 0.2, a
        // tick 0.2 seconds after the start gives 0.1 elapsed and t = 0.5; a fill from 0.4 to 0.8
        // then stands at 0.4 + 0.4 * 0.75 = 0.7.
        const double elapsed = (now - animated->startUs) / 1e6 - animated->tween.delaySeconds;
        if (elapsed < 0) {
            // Still waiting out its delay: the value stays as it is, but the callback must live
            // on.
            any = true;
            continue;
        }
        const double t = animated->tween.seconds > 0 ? std::clamp(elapsed / animated->tween.seconds, 0.0, 1.0) : 1.0;
        animated->value = animated->tween.from + (animated->tween.to - animated->tween.from) * easeOut(t);
        if (t >= 1.0) animated->running = false;
        any = any || animated->running;
    }
    queue_draw();
    // Returning false makes GTK drop the callback, so the id is cleared for start() to register a
    // new one.
    if (!any) tickId_ = 0;
    return any;
}

void LoadProgressBar::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                    int& naturalBaseline) const {
    minimum = natural = orientation == Gtk::Orientation::VERTICAL ? kHeight : 0;
    minimumBaseline = naturalBaseline = -1;
}

void LoadProgressBar::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (opacity_.value <= 0 || fill_.value <= 0) return;
    Gdk::RGBA color = color_;
    // The fade multiplies the colour's own alpha, so a translucent colour stays translucent at
    // full opacity.
    color.set_alpha(color.get_alpha() * opacity_.value);
    // The fill is a share of the width: 0.25 of 800 pixels draws 200. Clamping keeps the strip
    // within the widget.
    const float width = static_cast<float>(get_width() * std::clamp(fill_.value, 0.0, 1.0));
    const graphene_rect_t rect = GRAPHENE_RECT_INIT(0.0f, 0.0f, width, static_cast<float>(kHeight));
    gtk_snapshot_append_color(snapshot->gobj(), color.gobj(), &rect);
}

// ---- Link status

LinkStatusOverlay::LinkStatusOverlay() : Gtk::Box(Gtk::Orientation::HORIZONTAL) {
    set_halign(Gtk::Align::START);
    set_valign(Gtk::Align::END);
    set_can_target(false);
    bubble_.add_css_class("link-status-bubble");
    bubble_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    bubble_.set_single_line_mode(true);
    bubble_.set_xalign(0);
    bubble_.set_margin_start(4);
    bubble_.set_margin_end(4);
    bubble_.set_margin_top(4);
    bubble_.set_margin_bottom(4);
    bubble_.set_visible(false);
    append(bubble_);
}

LinkStatusOverlay::~LinkStatusOverlay() { disconnectAll(connections_); }

void LinkStatusOverlay::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                      int& minimumBaseline, int& naturalBaseline) const {
    Gtk::Box::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    // Long addresses are cut in the middle rather than growing the bubble.
    if (orientation == Gtk::Orientation::HORIZONTAL) natural = std::min(natural, kMaximumWidth + 8);
}

// The closing refresh() also handles a null state, which hides the bubble left by the previous
// tab.
void LinkStatusOverlay::setState(std::shared_ptr<TabRuntimeState> state) {
    disconnectAll(connections_);
    state_ = std::move(state);
    if (state_) {
        connections_.push_back(state_->hoveredLinkURL.signalChanged().connect([this] { refresh(); }));
        connections_.push_back(state_->loadError.signalChanged().connect([this] { refresh(); }));
    }
    refresh();
}

// A load error counts as well as the link, which is why both signals lead here. While hidden, the
// label keeps its old text, unseen until the next link replaces it.
void LinkStatusOverlay::refresh() {
    const bool shown = state_ && showsLinkBubble(state_->hoveredLinkURL.get(), state_->loadError.get().has_value());
    bubble_.set_visible(shown);
    if (shown) bubble_.set_text(decodedLinkText(state_->hoveredLinkURL.get()));
}

}  // namespace qv

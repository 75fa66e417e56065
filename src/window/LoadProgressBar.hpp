#pragma once

// The thin bar in the environment's colour along the top of a pane's content while its page
// loads, and the status bubble with the address of the link under the pointer.

#include "platform/gtk/AccessibleNames.hpp"
#include "widgets/PageOverlayModel.hpp"

#include <gdkmm/rgba.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <memory>
#include <vector>

namespace qv {

class TabRuntimeState;

class LoadProgressBar : public AccessibleRole<GTK_ACCESSIBLE_ROLE_PROGRESS_BAR>, public Gtk::Widget {
public:
    static constexpr int kHeight = 2;

    LoadProgressBar();
    ~LoadProgressBar() override;

    // Follows the state's loading flag and progress; none counts as not loading at progress 0.
    void setState(std::shared_ptr<TabRuntimeState> state);
    void setColor(const Gdk::RGBA& color);

    // Where the fill and opacity are heading.
    const LoadProgressModel& model() const { return model_; }

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    struct Animated {
        double value = 0;
        Tween tween;
        gint64 startUs = 0;
        bool running = false;
    };
    void apply(const ProgressBarChange& change);
    void start(Animated& animated, const Tween& tween);
    bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);

    LoadProgressModel model_;
    std::shared_ptr<TabRuntimeState> state_;
    Gdk::RGBA color_;
    Animated fill_, opacity_;
    guint tickId_ = 0;
    std::vector<sigc::connection> connections_;
    sigc::connection languageChanged_;
};

class LinkStatusOverlay : public Gtk::Box {
public:
    static constexpr int kMaximumWidth = 560;

    LinkStatusOverlay();
    ~LinkStatusOverlay() override;

    void setState(std::shared_ptr<TabRuntimeState> state);


protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;

private:
    void refresh();

    std::shared_ptr<TabRuntimeState> state_;
    Gtk::Label bubble_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv

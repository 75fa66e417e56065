#pragma once

// The start page's checklist of three small steps (open a site, make a second environment,
// turn on split view), shown while onboarding is active. Each row follows its flag; the card
// follows the flags and the number of environments as they change.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <sigc++/connection.h>

#include <array>
#include <vector>

namespace qv {

class AppStore;

class OnboardingChecklistCard : public Gtk::Box {
public:
    explicit OnboardingChecklistCard(AppStore& store);
    ~OnboardingChecklistCard() override;
    OnboardingChecklistCard(const OnboardingChecklistCard&) = delete;
    OnboardingChecklistCard& operator=(const OnboardingChecklistCard&) = delete;

    Gtk::Button& hideButton() { return hide_; }
    Gtk::Button& newEnvironmentButton() { return newEnvironment_; }
    Gtk::Button& splitViewButton() { return splitView_; }
    // Whether the step's row shows it as done.
    bool stepShownDone(int step) const { return steps_[static_cast<std::size_t>(step)].done; }

private:
    struct StepRow {
        Gtk::Box row{Gtk::Orientation::HORIZONTAL, 8};
        Gtk::Image mark;
        Gtk::Label text;
        bool done = false;
    };
    void relabel();
    void refresh();

    AppStore& store_;
    Gtk::Label title_;
    Gtk::Button hide_;
    std::array<StepRow, 3> steps_;
    Gtk::Button newEnvironment_, splitView_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv

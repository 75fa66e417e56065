#pragma once

// The welcome sheet of a first launch: the three ideas of the browser (isolated environments,
// workspaces, split view) with a small picture of them, and "Get Started". Every way of closing
// it (the button, Return, Escape, the window's close button) goes through dismiss(); the
// presenter's onClosed then marks the welcome as done.

#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <array>
#include <functional>

namespace qv {

class WelcomeSheet : public Gtk::Window {
public:
    // Shows the sheet modal over `parent`; it owns itself and is destroyed after it closes.
    // `onClosed` runs exactly once, however it closes.
    static WelcomeSheet* present(Gtk::Window& parent, std::function<void()> onClosed);

    void dismiss();

    Gtk::Button& getStartedButton() { return getStarted_; }
    Gtk::Label& titleLabel() { return title_; }

    ~WelcomeSheet() override;

private:
    WelcomeSheet(Gtk::Window& parent, std::function<void()> onClosed);
    void buildLayout();
    void relabel();

    struct FeatureRow {
        Gtk::Image icon;
        Gtk::Label title, detail;
    };

    std::function<void()> onClosed_;
    bool closed_ = false;
    Gtk::Image appIcon_;
    Gtk::Label title_, subtitle_;
    Gtk::DrawingArea diagram_;
    std::array<FeatureRow, 3> features_;
    Gtk::Button getStarted_;
    sigc::connection languageConnection_;
};

}  // namespace qv

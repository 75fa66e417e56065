#pragma once

// The window of an update check the person asked for: it shows the updater's session (checking,
// found with its release notes and the choices, up to date, downloading, installed, failed)
// and turns the buttons into the updater's answers. Closing it is "Remind Me Later" while an
// update is offered, and ends the session otherwise.

#include "update/AppUpdater.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <string>

namespace qv {

// What the dialog says about a failure.
std::string updateFailureText(UpdateFailure failure);

class UpdateDialog : public Gtk::Window {
public:
    explicit UpdateDialog(AppUpdater& updater);
    ~UpdateDialog() override;

    // Shows what the updater's session holds now.
    void refresh();

    Gtk::Label& heading() { return heading_; }
    Gtk::Label& body() { return body_; }
    Gtk::Label& notes() { return notes_; }
    Gtk::Button& skipButton() { return skip_; }
    Gtk::Button& laterButton() { return later_; }
    Gtk::Button& installButton() { return install_; }
    Gtk::Button& okButton() { return ok_; }
    Gtk::Button& cancelButton() { return cancel_; }
    Gtk::ProgressBar& progress() { return progress_; }

private:
    void closeAsTheSessionAllows();

    AppUpdater& updater_;
    Gtk::Image icon_;
    Gtk::Label heading_, body_, notes_;
    Gtk::ScrolledWindow notesScroller_;
    Gtk::ProgressBar progress_;
    Gtk::Button skip_, later_, install_, ok_, cancel_;
    sigc::connection languageConnection_;
};

// Keeps an update dialog on screen exactly while the updater has a session, over the window
// `activeWindow` names at the time, and brings it forward when the session is asked for again.
class UpdateDialogPresenter {
public:
    UpdateDialogPresenter(AppUpdater& updater, std::function<Gtk::Window*()> activeWindow);
    ~UpdateDialogPresenter();
    UpdateDialogPresenter(const UpdateDialogPresenter&) = delete;
    UpdateDialogPresenter& operator=(const UpdateDialogPresenter&) = delete;

    UpdateDialog* dialog() const { return dialog_.get(); }

private:
    void follow();

    AppUpdater& updater_;
    std::function<Gtk::Window*()> activeWindow_;
    std::unique_ptr<UpdateDialog> dialog_;
    unsigned presentedRequests_ = 0;
    sigc::connection connection_;
};

}  // namespace qv

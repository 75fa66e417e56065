#pragma once

// The workspace editor: a modal sheet over the main window in which the user names a new
// workspace or renames one and picks its icon. It never writes the model itself: the
// presenter's onSave does.

#include "model/Enums.hpp"
#include "settings/WorkspaceEditorModel.hpp"

#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include <array>
#include <functional>
#include <memory>

namespace qv {

class WorkspaceEditorSheet : public Gtk::Window {
public:
    // Shows the editor modal over `parent`. The sheet owns itself and is destroyed after it
    // closes. `onClosed` runs exactly once, however it closes (Create/Save, Cancel, Escape, the
    // window's close button or dismiss()), after onSave when that closed it.
    static WorkspaceEditorSheet* present(Gtk::Window& parent, WorkspaceEditorOptions options,
                                         std::function<void()> onClosed);

    // Closes the sheet as Cancel does: nothing is saved.
    void dismiss();

    const WorkspaceEditorModel& model() const { return model_; }
    // The form's parts, for the tests that drive it as a user does.
    Gtk::Entry& nameEntry() { return nameEntry_; }
    Gtk::ToggleButton& iconButton(WorkspaceIcon icon);
    Gtk::Button& confirmButton() { return confirmButton_; }
    Gtk::Button& cancelButton() { return cancelButton_; }
    Gtk::Label& titleLabel() { return titleLabel_; }

    ~WorkspaceEditorSheet() override;

private:
    WorkspaceEditorSheet(Gtk::Window& parent, WorkspaceEditorOptions options, std::function<void()> onClosed);
    void buildLayout();
    void relabel();
    void save();
    void finish(bool saved);

    WorkspaceEditorModel model_;
    std::function<void(WorkspaceEditorResult)> onSave_;
    std::function<void()> onClosed_;
    bool closed_ = false;

    Gtk::Label titleLabel_;
    Gtk::Label nameLabel_;
    Gtk::Entry nameEntry_;
    Gtk::Label iconLabel_;
    Gtk::Label footerLabel_;
    Gtk::Button cancelButton_;
    Gtk::Button confirmButton_;
    std::array<Gtk::ToggleButton*, 16> iconButtons_{};
    sigc::connection languageConnection_;
};

}  // namespace qv

#pragma once

// The body of the environment editor's Proxy section (everything below its header row) and the
// small row builders the editor's form sections share.

#include "settings/EnvironmentEditorModel.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/spinner.h>

#include <memory>
#include <string>

namespace qv {

namespace editor_form {

// A form row: the label at the start, `control` after it.
Gtk::Box* labelledRow(Gtk::Label& label, Gtk::Widget& control, bool controlExpands);
// The thin line between two rows of one group.
Gtk::Widget* rowSeparator();
// Sets the text shown in the label of a row and gives the control that accessible name.
void nameControl(Gtk::Label& label, Gtk::Widget& control, const std::string& text);

}  // namespace editor_form

class ProxySection : public Gtk::Box {
public:
    explicit ProxySection(std::shared_ptr<EnvironmentEditorModel> model);

    // Shows the model's state: which rows are there, the test button, the result line.
    void refresh();

    // The section's footer; the sheet places it below the group.
    Gtk::Label& footer() { return footer_; }

private:
    void buildFields();
    void buildTestRows();

    std::shared_ptr<EnvironmentEditorModel> model_;
    Gtk::Label typeLabel_, hostLabel_, portLabel_, usernameLabel_, passwordLabel_;
    Gtk::DropDown typePicker_;
    Gtk::Entry hostEntry_, portEntry_, usernameEntry_;
    Gtk::PasswordEntry passwordEntry_;
    // Everything below the Type picker, shown only while a proxy type is chosen.
    Gtk::Box proxyRows_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Button testButton_;
    Gtk::Spinner spinner_;
    Gtk::Box resultRow_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Image resultIcon_;
    Gtk::Label resultLabel_;
    Gtk::Label noticeLabel_;
    Gtk::Label footer_;
};

}  // namespace qv

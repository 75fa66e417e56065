#pragma once

// The grouped form the settings panes are drawn as: sections with a header, a card of rows
// and an optional footer; rows with a title, an optional detail line and trailing controls.

#include <gtkmm/box.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>

#include "model/Enums.hpp"
#include "model/Records.hpp"
#include "settings/SettingsPanes.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace qv {

class SettingsSection : public Gtk::Box {
public:
    SettingsSection();
    Gtk::Label& header() { return header_; }
    Gtk::Label& footer() { return footer_; }
    // Adds a row to the card, with a separator before all but the first.
    void addRow(Gtk::Widget& row);
    // Shows the footer only when there is text.
    void setFooter(const std::string& text);

private:
    Gtk::Label header_, footer_;
    Gtk::Box card_;
};

class SettingsRow : public Gtk::Box {
public:
    SettingsRow();
    Gtk::Label& title() { return title_; }
    // Shows the detail line only when there is text.
    void setDetail(const std::string& text);
    Gtk::Label& detail() { return detail_; }
    void addControl(Gtk::Widget& control);

private:
    Gtk::Box texts_;
    Gtk::Label title_, detail_;
};

// A pane's column of sections, scrolled when it is taller than the window.
class SettingsPaneBox : public Gtk::Box {
public:
    SettingsPaneBox();
    void addSection(SettingsSection& section) { column_.append(section); }

private:
    Gtk::Box column_;
};

// Gives the picker these option labels (keeping its list when they read the same) and this
// selection.
void setPickerOptions(Gtk::DropDown& picker, const std::vector<std::string>& labels, unsigned selected);

// The position of an enumeration's value among its cases, as its picker lists them.
template <class E>
unsigned caseIndex(E value) {
    const auto& cases = allCases<E>();
    return static_cast<unsigned>(std::ranges::find(cases, value) - cases.begin());
}

template <class E>
std::vector<std::string> caseDisplayNames() {
    std::vector<std::string> names;
    for (E value : allCases<E>()) names.push_back(displayName(value));
    return names;
}

// A picker over an enumeration's cases: the user's choice is written through writeSetting(),
// except while `updating` says the pane itself is setting the picker.
template <class E>
void writeChoices(Gtk::DropDown& picker, const bool& updating, AppStore& store, void (*assign)(AppSettings&, E)) {
    picker.property_selected().signal_changed().connect([&picker, &updating, &store, assign] {
        const auto& cases = allCases<E>();
        const unsigned index = picker.get_selected();
        if (updating || index >= cases.size()) return;
        const E value = cases[index];
        writeSetting(store, [assign, value](AppSettings& s) { assign(s, value); });
    });
}

// The style sheet of the form, installed once on the display.
void installSettingsStyle(const Glib::RefPtr<Gdk::Display>& display);

}  // namespace qv

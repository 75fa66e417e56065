/*
 * Provides the nested layout of the settings panes: a scrolling column holds sections, a section
 * holds a card of rows, and a row holds its texts and controls. The widgets only set style class
 * names; the look comes from the style sheet here, so installSettingsStyle() has to run for the
 * display they appear on. setPickerOptions() stands apart and updates a picker's labels and
 * selection without replacing its list.
 */
#include "settings/SettingsForm.hpp"

#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/editable.h>
#include <gtkmm/separator.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/switch.h>

namespace qv {

namespace {

// The selectors must match the class names given to add_css_class(). The separator rule reaches
// only direct children of a card, which are the lines addRow() inserts; its 12px margin equals the
// side padding of a row, so a line starts where the row's text starts.
constexpr const char* kSettingsCss = R"css(
.qv-account-pane-headline { font-weight: bold; }
.qv-account-pane-caption { font-size: smaller; }
.qv-account-code { font-family: monospace; font-size: 26pt; font-weight: 600; }
.qv-account-pane-warning { color: @warning_color; }
.qv-settings-section-header { font-weight: bold; margin-left: 4px; }
.qv-settings-card {
  background-color: alpha(@theme_fg_color, 0.035);
  border: 1px solid alpha(@theme_fg_color, 0.09);
  border-radius: 8px;
}
.qv-settings-card > separator { background-color: alpha(@theme_fg_color, 0.09); margin-left: 12px; }
.qv-settings-row { padding: 8px 12px; min-height: 28px; }
.qv-settings-footer, .qv-settings-detail { font-size: smaller; }
.qv-settings-footer { margin-left: 4px; }
button.qv-theme-choice { background: none; border: none; box-shadow: none; padding: 0; }
.qv-theme-sketch-ring { border: 2.5px solid transparent; border-radius: 11px; padding: 3px; }
.qv-theme-choice.qv-selected .qv-theme-sketch-ring { border-color: @theme_selected_bg_color; }
button.qv-settings-tab { padding-left: 5px; padding-right: 5px; }
button.qv-settings-tab label { font-size: smaller; }
)css";

}  // namespace

void installSettingsStyle(const Glib::RefPtr<Gdk::Display>& display) {
    installDisplayStyle(display, "settings", kSettingsCss);
}

// Changing the selection here emits the same signal as a choice by the user. A caller whose
// handler writes a setting has to tell the two apart, as writeChoices() does with its `updating`
// flag.
void setPickerOptions(Gtk::DropDown& picker, const std::vector<std::string>& labels, unsigned selected) {
    auto list = std::dynamic_pointer_cast<Gtk::StringList>(picker.get_model());
    bool same = list && list->get_n_items() == labels.size();
    // The sizes are compared first, so each index exists in both lists, and the loop stops at the
    // first difference. A picker with no model, or with one that is not a StringList, counts as
    // different.
    for (unsigned i = 0; same && i < labels.size(); ++i) same = list->get_string(i).raw() == labels[i];
    if (!same) {
        // The list is changed in place: the picker may be in the middle of its own choice (a
        // language change relabels it), and a new list would pull the old one from under it.
        std::vector<Glib::ustring> strings(labels.begin(), labels.end());
        if (list) {
            const guint old = list->get_n_items();
            list->splice(0, old, strings);
            // The picker moves its selection with the items it lost.
            picker.set_selected(selected);
        } else {
            picker.set_model(Gtk::StringList::create(strings));
        }
    }
    // Covers unchanged labels and a newly set model, which starts on its own default selection.
    if (picker.get_selected() != selected) picker.set_selected(selected);
}

SettingsSection::SettingsSection() : Gtk::Box(Gtk::Orientation::VERTICAL, 6), card_(Gtk::Orientation::VERTICAL) {
    header_.set_xalign(0);
    header_.add_css_class("qv-settings-section-header");
    card_.add_css_class("qv-settings-card");
    footer_.set_xalign(0);
    footer_.set_wrap(true);
    footer_.add_css_class("dim-label");
    footer_.add_css_class("qv-settings-footer");
    footer_.set_visible(false);
    append(header_);
    append(card_);
    append(footer_);
}

void SettingsSection::addRow(Gtk::Widget& row) {
    if (card_.get_first_child()) card_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    card_.append(row);
}

void SettingsSection::setFooter(const std::string& text) {
    footer_.set_text(text);
    footer_.set_visible(!text.empty());
}

SettingsRow::SettingsRow() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12), texts_(Gtk::Orientation::VERTICAL, 2) {
    add_css_class("qv-settings-row");
    title_.set_xalign(0);
    title_.set_wrap(true);
    detail_.set_xalign(0);
    detail_.set_wrap(true);
    detail_.add_css_class("dim-label");
    detail_.add_css_class("qv-settings-detail");
    detail_.set_visible(false);
    texts_.append(title_);
    texts_.append(detail_);
    // The text column takes the spare width, so controls added later sit at the end of the row in
    // the order they are added.
    texts_.set_hexpand(true);
    texts_.set_valign(Gtk::Align::CENTER);
    append(texts_);
}

void SettingsRow::setDetail(const std::string& text) {
    detail_.set_text(text);
    detail_.set_visible(!text.empty());
}

void SettingsRow::addControl(Gtk::Widget& control) {
    // A switch, picker or field shows no text of its own: the row's title is its name. Buttons
    // keep the name their own label gives them.
    if (dynamic_cast<Gtk::Switch*>(&control) || dynamic_cast<Gtk::DropDown*>(&control) ||
        dynamic_cast<Gtk::Editable*>(&control))
        labelControlBy(control, title_);
    control.set_valign(Gtk::Align::CENTER);
    append(control);
}

SettingsPaneBox::SettingsPaneBox() : Gtk::Box(Gtk::Orientation::VERTICAL), column_(Gtk::Orientation::VERTICAL, 14) {
    column_.set_margin(20);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // The column never scrolls sideways, so its texts have to wrap within the pane's width; the
    // vertical bar appears only when the content is too tall.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_child(column_);
    scroller->set_vexpand(true);
    append(*scroller);
}

}  // namespace qv

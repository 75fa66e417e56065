/*
 * Builds the workspace editor's window and carries its input into the model as the user types or
 * picks an icon, so confirming only has to read the model. Confirming, cancelling, Escape and the
 * close button all end in finish, which lets the first of them win, runs the presenter's closures
 * and then has the sheet delete itself from the main loop. The layout is built once; texts are set
 * separately so that a language change can replace them while the form is open.
 */
#include "settings/WorkspaceEditorSheet.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Sheets.hpp"
#include "widgets/WorkspaceIcons.hpp"

#include <gdkmm/display.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/grid.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>

namespace qv {

namespace {

constexpr int kSheetWidth = 440;
constexpr int kSheetHeight = 314;
// The stylesheet's min-width and min-height repeat this 28, so the two must change together for
// the circles to stay round. Eight icons and seven gaps make the grid 8 * 28 + 7 * 8 = 280 pixels
// wide.
constexpr int kIconSize = 28;
constexpr int kIconSpacing = 8;

// The circles behind the icons: the accent colour under the chosen one, a faint wash of the
// text colour under the others.
constexpr const char* kSheetCss = R"css(
.qv-workspace-editor .qv-sheet-title { font-weight: bold; }
.qv-workspace-editor .qv-sheet-form {
  background-color: alpha(@theme_fg_color, 0.035);
  border: 1px solid alpha(@theme_fg_color, 0.09);
  border-radius: 8px;
}
.qv-workspace-editor .qv-sheet-form-separator { background-color: alpha(@theme_fg_color, 0.09); }
.qv-workspace-editor .qv-sheet-footer { font-size: smaller; }
button.qv-workspace-icon {
  min-width: 28px;
  min-height: 28px;
  padding: 0;
  margin: 0;
  border: none;
  border-radius: 9999px;
  box-shadow: none;
  outline-offset: 1px;
  background-image: none;
  background-color: alpha(@theme_fg_color, 0.06);
  color: alpha(@theme_fg_color, 0.55);
}
button.qv-workspace-icon:hover { background-color: alpha(@theme_fg_color, 0.12); }
button.qv-workspace-icon:checked,
button.qv-workspace-icon:checked:hover {
  background-color: @theme_selected_bg_color;
  color: white;
}
)css";


}  // namespace

// iconButtons_ has 16 slots, so a change of the column count alone, say to 6 (6 * 2 = 12), stops
// the build until the array and this check are reconsidered.
static_assert(WorkspaceEditorModel::kIconColumns * 2 == 16, "the icon grid holds two rows of eight");

// The returned pointer does not own the sheet and must not be used once the sheet has closed,
// since finish schedules its deletion. The window's own present is called by its qualified name
// because this static function hides it.
WorkspaceEditorSheet* WorkspaceEditorSheet::present(Gtk::Window& parent, WorkspaceEditorOptions options,
                                                    std::function<void()> onClosed) {
    auto* sheet = new WorkspaceEditorSheet(parent, std::move(options), std::move(onClosed));
    sheet->Gtk::Window::present();
    return sheet;
}

WorkspaceEditorSheet::WorkspaceEditorSheet(Gtk::Window& parent, WorkspaceEditorOptions options,
                                           std::function<void()> onClosed)
    : model_(std::move(options.editing)), onSave_(std::move(options.onSave)), onClosed_(std::move(onClosed)) {
    set_display(parent.get_display());
    installDisplayStyle(parent.get_display(), "qv-workspace-editor-style", kSheetCss);
    set_transient_for(parent);
    set_modal(true);
    presentAsDialog(*this);
    set_resizable(false);
    set_default_size(kSheetWidth, kSheetHeight);
    set_size_request(kSheetWidth, kSheetHeight);
    add_css_class("qv-workspace-editor");
    // The layout has to come first: relabel dereferences the icon buttons that buildLayout stores.
    buildLayout();
    relabel();
    languageConnection_ = languageChangedSignal().connect([this] { relabel(); });


    dismissOnCloseOrEscape(*this, [this] { dismiss(); });
}

void WorkspaceEditorSheet::buildLayout() {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);

    titleLabel_.add_css_class("qv-sheet-title");
    titleLabel_.set_margin_top(16);
    titleLabel_.set_halign(Gtk::Align::CENTER);
    content->append(titleLabel_);

    // The grouped form: one section of two labelled rows, its footer below it.
    auto* section = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    section->add_css_class("qv-sheet-form");
    section->set_margin_top(14);
    section->set_margin_start(20);
    section->set_margin_end(20);

    auto* nameRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    nameRow->set_margin(10);
    nameLabel_.set_halign(Gtk::Align::START);
    nameRow->append(nameLabel_);
    nameEntry_.set_hexpand(true);
    // Enter in the name field activates the window's default widget, which is set to the confirm
    // button below, so it saves just as a click does.
    nameEntry_.set_activates_default(true);
    labelControlBy(nameEntry_, nameLabel_);
    nameEntry_.signal_changed().connect([this] { model_.setName(nameEntry_.get_text()); });
    nameRow->append(nameEntry_);
    section->append(*nameRow);

    auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
    separator->add_css_class("qv-sheet-form-separator");
    separator->set_margin_start(10);
    separator->set_margin_end(10);
    section->append(*separator);

    auto* iconRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    iconRow->set_margin(10);
    iconLabel_.set_halign(Gtk::Align::START);
    iconLabel_.set_valign(Gtk::Align::START);
    iconLabel_.set_margin_top(5);
    iconRow->append(iconLabel_);

    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_column_spacing(kIconSpacing);
    grid->set_row_spacing(kIconSpacing);
    grid->set_hexpand(true);
    grid->set_halign(Gtk::Align::CENTER);
    const auto& icons = WorkspaceEditorModel::gridIcons();
    Gtk::ToggleButton* first = nullptr;
    // The second bound keeps the loop within the fixed array; relabel uses the same pair of bounds
    // and so touches only slots filled here.
    for (std::size_t i = 0; i < icons.size() && i < iconButtons_.size(); ++i) {
        const WorkspaceIcon icon = icons[i];
        auto* button = Gtk::make_managed<Gtk::ToggleButton>();
        button->add_css_class("qv-workspace-icon");
        button->set_size_request(kIconSize, kIconSize);
        button->set_halign(Gtk::Align::CENTER);
        button->set_valign(Gtk::Align::CENTER);
        auto* image = Gtk::make_managed<Gtk::Image>();
        image->set_from_icon_name(bundledIconName(icon));
        image->set_pixel_size(14);
        // The button is named after its icon.
        hideFromScreenReaders(*image);
        button->set_child(*image);
        // Joining every later button to the first one's group makes the choice exclusive:
        // activating one turns the previous one off.
        if (first) {
            button->set_group(*first);
        } else {
            first = button;
        }
        // Set before the handler is connected, so showing the initial choice does not write to the
        // model.
        button->set_active(icon == model_.icon());
        button->signal_toggled().connect([this, button, icon] {
            // Changing the choice toggles two buttons, the old one off and the new one on. Only
            // the one now active may write, or the old icon could overwrite the new one.
            if (button->get_active()) model_.setIcon(icon);
        });
        const WorkspaceIconCell cell = WorkspaceEditorModel::cellOf(i);
        grid->attach(*button, cell.column, cell.row);
        iconButtons_[i] = button;
    }
    iconRow->append(*grid);
    section->append(*iconRow);
    content->append(*section);

    footerLabel_.add_css_class("dim-label");
    footerLabel_.add_css_class("qv-sheet-footer");
    footerLabel_.set_halign(Gtk::Align::START);
    footerLabel_.set_wrap(true);
    footerLabel_.set_xalign(0);
    footerLabel_.set_margin_top(6);
    footerLabel_.set_margin_start(30);
    footerLabel_.set_margin_end(30);
    footerLabel_.set_margin_bottom(12);
    footerLabel_.set_vexpand(true);
    footerLabel_.set_valign(Gtk::Align::START);
    content->append(footerLabel_);

    content->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_margin(16);
    buttons->set_halign(Gtk::Align::END);
    cancelButton_.signal_clicked().connect([this] { dismiss(); });
    buttons->append(cancelButton_);
    confirmButton_.add_css_class("suggested-action");
    confirmButton_.signal_clicked().connect([this] { save(); });
    buttons->append(confirmButton_);
    content->append(*buttons);

    // The content goes into the window before the default widget and the focus are set, as both
    // concern widgets that must already belong to it.
    set_child(*content);
    set_default_widget(confirmButton_);
    // The changed handler is already connected, so a name filled in here is written back to the
    // model unchanged.
    nameEntry_.set_text(model_.name());
    nameEntry_.grab_focus();
}

// Runs once during construction and again on each language change. It leaves the typed name and
// the chosen icon alone, so a switch in the middle of editing loses nothing.
void WorkspaceEditorSheet::relabel() {
    set_title(model_.titleText());
    titleLabel_.set_text(model_.titleText());
    nameLabel_.set_text(tr("Name"));
    nameEntry_.set_placeholder_text(tr("e.g., Client A"));
    iconLabel_.set_text(tr("Icon"));
    footerLabel_.set_text(tr("Workspaces group environments by client or project."));
    cancelButton_.set_label(tr("Cancel"));
    confirmButton_.set_label(model_.confirmButtonTitle());
    const auto& icons = WorkspaceEditorModel::gridIcons();
    for (std::size_t i = 0; i < icons.size() && i < iconButtons_.size(); ++i) {
        nameIconButton(*iconButtons_[i], displayName(icons[i]));
    }
}

// Relies on iconButtons_ having the same order as gridIcons, as buildLayout fills it. An icon that
// the grid does not list yields the first button.
Gtk::ToggleButton& WorkspaceEditorSheet::iconButton(WorkspaceIcon icon) {
    const auto& icons = WorkspaceEditorModel::gridIcons();
    for (std::size_t i = 0; i < icons.size(); ++i) {
        if (icons[i] == icon) return *iconButtons_[i];
    }
    return *iconButtons_[0];
}

void WorkspaceEditorSheet::save() {
    if (closed_) return;
    finish(true);
}

void WorkspaceEditorSheet::dismiss() { finish(false); }

// The single way out for every kind of closing. The flag is set before anything else runs, so a
// dismiss called from one of the closures, or a second click on a button, returns at once; the
// closures run and the deletion is scheduled no more than once.
void WorkspaceEditorSheet::finish(bool saved) {
    if (closed_) return;
    closed_ = true;
    // The sheet lives on until the idle callback, and a language change in between should no
    // longer reach it.
    languageConnection_.disconnect();
    hide();
    // Taken out first: either closure may end up presenting another sheet.
    auto onSave = std::move(onSave_);
    auto onClosed = std::move(onClosed_);
    // The values are read from the model while the sheet still exists, and onSave comes before
    // onClosed so that the presenter finds the save done when it hears of the closing.
    if (saved && onSave) onSave(model_.saveValues());
    if (onClosed) onClosed();
    // Deletion waits for the main loop because this usually runs inside a signal of one of the
    // sheet's own buttons, which would otherwise be destroyed during its own emission.
    Glib::signal_idle().connect_once([this] { delete this; });
}

// Covers a sheet destroyed without going through finish, as the language handler captures this;
// after finish the second disconnect does nothing.
WorkspaceEditorSheet::~WorkspaceEditorSheet() { languageConnection_.disconnect(); }

}  // namespace qv

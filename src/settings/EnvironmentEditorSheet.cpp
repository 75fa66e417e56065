/*
 * Shows the environment editor as a modal window over its parent, fed from an
 * EnvironmentEditorModel. A widget's handler writes to the model; the model's change signal runs
 * refresh(), which redraws the swatches, the folding sections and the notes placeholder. The name,
 * the pickers and the notes text are filled once in the constructor and not written back by
 * refresh(), so typing is not disturbed. Save and a confirmed delete call the presenter's callback
 * and then dismiss(), where Cancel and the hiding of the parent also end. dismiss() takes effect
 * once and has the sheet delete itself in an idle callback.
 */
#include "settings/EnvironmentEditorSheet.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Sheets.hpp"
#include "settings/ProxySection.hpp"
#include "widgets/ConfirmDialog.hpp"
#include "widgets/IconLabelRows.hpp"
#include "widgets/WorkspaceIcons.hpp"

#include <gdkmm/display.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/textview.h>
#include <gtkmm/togglebutton.h>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// In pixels. The width is a minimum; the height limit is for the whole sheet, and updateHeight()
// gives the form what the other parts leave of it.
constexpr int kSheetWidth = 480;
constexpr int kSheetHeightLimit = 720;
constexpr int kSwatchSize = 18;
constexpr unsigned kRevealMilliseconds = 200;

// Installed for the display rather than for one window, which is why the form's rules start with
// the class the sheet gives itself. The named colours come from the theme, so they change with it.
constexpr const char* kEditorCss = R"css(
.qv-environment-editor .qv-env-title { font-weight: bold; font-size: larger; }
.qv-environment-editor .qv-env-form-group {
  background-color: alpha(@theme_fg_color, 0.035);
  border: 1px solid alpha(@theme_fg_color, 0.09);
  border-radius: 8px;
  margin-top: 12px;
}
.qv-environment-editor .qv-env-form-row { padding: 6px 10px; min-height: 30px; }
.qv-environment-editor .qv-env-form-separator {
  background-color: alpha(@theme_fg_color, 0.09);
  margin: 0 10px;
}
.qv-environment-editor .qv-env-form-footer { font-size: smaller; margin: 6px 10px 0 10px; }
.qv-environment-editor .qv-env-section-header { padding: 8px 10px; border-radius: 8px; }
.qv-environment-editor .qv-env-section-summary { font-size: smaller; }
.qv-environment-editor .qv-env-proxy-notice { font-size: smaller; color: @warning_color; padding: 0 10px 8px 10px; }
.qv-environment-editor .qv-proxy-result .success { color: @success_color; }
.qv-environment-editor .qv-proxy-result .error { color: @error_color; }
.qv-environment-editor .qv-env-notes { background: none; }
.qv-environment-editor .qv-env-notes-placeholder { padding: 0 2px; }
.qv-environment-editor .qv-env-buttons { padding: 16px; }
button.qv-env-swatch {
  min-width: 24px;
  min-height: 24px;
  padding: 1px;
  border: none;
  border-radius: 9999px;
  box-shadow: none;
  background: none;
}
button.qv-env-swatch:hover { background-color: alpha(@theme_fg_color, 0.08); }
)css";


// The icon of a symbol; `fallback` where the program's symbol table has none for it.
Gtk::Image* symbolImage(const char* symbolName, const char* fallback) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    std::string icon = symbolIconName(symbolName);
    // The missing-image name is how the lookup reports a symbol without an icon.
    if (icon == "image-missing-symbolic") icon = fallback;
    image->set_from_icon_name(icon);
    // Each symbol here leads a text that says it.
    hideFromScreenReaders(*image);
    return image;
}

// The check drawn on the chosen swatch: white, but dark on yellow where white would not show.
void drawCheckmark(const Cairo::RefPtr<Cairo::Context>& cr, double size, EnvColor color) {
    if (color == EnvColor::yellow) {
        cr->set_source_rgba(0, 0, 0, 0.75);
    } else {
        cr->set_source_rgb(1, 1, 1);
    }
    cr->set_line_width(2.0);
    cr->set_line_cap(Cairo::Context::LineCap::ROUND);
    cr->set_line_join(Cairo::Context::LineJoin::ROUND);
    // The points are fractions of the size, so the check scales with the dot: at 18 it runs from
    // (5.04, 9.36) down to (7.92, 12.24) and up to (13.14, 6.3).
    cr->move_to(size * 0.28, size * 0.52);
    cr->line_to(size * 0.44, size * 0.68);
    cr->line_to(size * 0.73, size * 0.35);
    cr->stroke();
}

const std::vector<MobilePreset>& presets() { return allCases<MobilePreset>(); }

template <typename E>
guint positionIn(const std::vector<E>& cases, E value) {
    // A value that is not in the list gives the list's size, one past the last row, so it stands
    // for no row; the pickers' handlers refuse such a position as well.
    return static_cast<guint>(std::find(cases.begin(), cases.end(), value) - cases.begin());
}

// A section whose header row folds its body in and out.
struct FoldingSection {
    Gtk::Box group{Gtk::Orientation::VERTICAL, 0};
    Gtk::Button header;
    Gtk::Label title;
    Gtk::Label summary;
    Gtk::Image chevron;
    Gtk::Revealer revealer;
    Gtk::Box body{Gtk::Orientation::VERTICAL, 0};

    // Called once for a section and before its rows are added, since it puts the separator between
    // header and rows into the body. The toggle only changes the model; the fold itself happens
    // when refresh() calls show().
    void build(const char* symbol, const char* fallbackIcon, const std::string& titleText,
               std::function<void()> toggle) {
        group.add_css_class("qv-env-form-group");
        auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        label->append(*symbolImage(symbol, fallbackIcon));
        title.set_text(titleText);
        label->append(title);
        auto* spacer = Gtk::make_managed<Gtk::Box>();
        spacer->set_hexpand(true);
        // Pushes the summary and the arrow to the right edge and keeps at least 12 pixels after
        // the title.
        spacer->set_size_request(12, -1);
        label->append(*spacer);
        summary.add_css_class("dim-label");
        summary.add_css_class("qv-env-section-summary");
        summary.set_single_line_mode(true);
        // A long host or note line is cut in the middle, at about 32 characters, so that it does
        // not widen the sheet.
        summary.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        summary.set_max_width_chars(32);
        label->append(summary);
        chevron.add_css_class("dim-label");
        hideFromScreenReaders(chevron);
        label->append(chevron);
        header.set_child(*label);
        labelControlBy(header, title);
        header.add_css_class("flat");
        header.add_css_class("qv-env-section-header");
        header.signal_clicked().connect(std::move(toggle));
        group.append(header);
        revealer.set_transition_type(Gtk::RevealerTransitionType::SLIDE_DOWN);
        revealer.set_transition_duration(kRevealMilliseconds);
        body.append(*editor_form::rowSeparator());
        revealer.set_child(body);
        group.append(revealer);
    }

    void show(bool expanded, const std::string& summaryText) {
        revealer.set_reveal_child(expanded);
        summary.set_text(summaryText);
        summary.set_visible(!expanded);
        chevron.set_from_icon_name(expanded ? "pan-down-symbolic" : "pan-end-symbolic");
        // The arrow is hidden from screen readers, so the state and the description carry its
        // meaning: "Expanded" when open, the summary when folded. The -1 ends the argument list of
        // each call.
        const std::string value = expanded ? tr("Expanded") : summaryText;
        gtk_accessible_update_state(GTK_ACCESSIBLE(header.gobj()), GTK_ACCESSIBLE_STATE_EXPANDED, expanded, -1);
        gtk_accessible_update_property(GTK_ACCESSIBLE(header.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                       value.c_str(), -1);
    }
};

}  // namespace

// What the sheet holds. The model is declared first and so released last, after the widgets and
// the proxy section that shares it.
struct EnvironmentEditorSheet::Impl {
    std::shared_ptr<EnvironmentEditorModel> model;
    // Closes the delete question while it is open; the question must not outlive the sheet.
    std::function<void()> closeDeleteQuestion;
    std::function<void(EnvironmentEditorResult)> onSave;
    std::function<void()> onDelete;
    // Set by dismiss() and never cleared. save(), the delete answer and dismiss() itself check it,
    // because the object lives on until the idle callback.
    bool closed = false;
    // True while refresh() sets the swatches, so that their toggles are not taken for clicks.
    bool refreshing = false;
    // Held while the sheet lives; the delete confirmation checks it before acting.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Connections to objects that can outlive the sheet; their handlers capture this, so dismiss()
    // cuts them.
    sigc::connection darkChanged, parentHidden, parentUnrealized;

    Gtk::Label title;
    Gtk::ScrolledWindow scroller;
    Gtk::Box form{Gtk::Orientation::VERTICAL, 0};

    Gtk::Label nameLabel, workspaceLabel, colorLabel, identityFooter;
    Gtk::Entry nameEntry;
    Gtk::DropDown workspacePicker;
    std::vector<std::pair<EnvColor, Gtk::ToggleButton*>> swatches;

    FoldingSection device, proxy, notes;
    Gtk::Label deviceModeLabel, screenSizeLabel;
    Gtk::DropDown deviceModePicker, screenSizePicker;
    // A managed box around the separator and the picker's row, so that both are shown or hidden
    // together.
    Gtk::Box* screenSizeRow = nullptr;
    std::unique_ptr<ProxySection> proxySection;
    Gtk::TextView notesView;
    Gtk::ScrolledWindow notesScroller;
    Gtk::Label notesPlaceholder;

    Gtk::Box buttons{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button deleteButton, cancelButton, confirmButton;
};

// Creates the sheet on the heap and shows it. The sheet deletes itself after closing, so the
// caller must not delete the returned pointer, nor use it once onClosed has run.
EnvironmentEditorSheet* EnvironmentEditorSheet::present(Gtk::Window& parent, EnvironmentEditorOptions options,
                                                        std::function<void()> onClosed) {
    auto* sheet = new EnvironmentEditorSheet(parent, std::move(options), std::move(onClosed));
    // Qualified, because the static present() hides the window's own.
    sheet->Gtk::Window::present();
    return sheet;
}

EnvironmentEditorSheet::EnvironmentEditorSheet(Gtk::Window& parent, EnvironmentEditorOptions options,
                                               std::function<void()> onClosed)
    : impl_(std::make_unique<Impl>()), onClosed_(std::move(onClosed)) {
    installDisplayStyle(parent.get_display(), "qv-environment-editor-style", kEditorCss);
    Impl& d = *impl_;
    // The model has to read the options first: canDelete() depends on onDelete being set, and the
    // lines below move the callbacks out.
    d.model = EnvironmentEditorModel::make(options);
    d.onSave = std::move(options.onSave);
    d.onDelete = std::move(options.onDelete);
    EnvironmentEditorModel& model = *d.model;

    set_transient_for(parent);
    set_modal(true);
    presentAsDialog(*this);
    // A sheet never outlives its window's showing; it closes as Cancel does, with onClosed.
    d.parentHidden = parent.signal_hide().connect([this] { dismiss(); });
    d.parentUnrealized = parent.signal_unrealize().connect([this] { dismiss(); });
    set_resizable(false);
    set_size_request(kSheetWidth, -1);
    set_title(model.titleText());
    add_css_class("qv-environment-editor");

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    d.title.set_text(model.titleText());
    d.title.add_css_class("qv-env-title");
    d.title.set_margin_top(16);
    d.title.set_halign(Gtk::Align::CENTER);
    content->append(d.title);

    d.form.set_margin_start(20);
    d.form.set_margin_end(20);
    d.form.set_margin_bottom(16);

    // ---- Identity ----
    auto* identity = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    identity->add_css_class("qv-env-form-group");
    d.nameEntry.set_name("name");
    d.nameEntry.set_text(model.name());
    d.nameEntry.set_placeholder_text(tr("e.g., Main Account"));
    // Enter in the name field presses the default widget, which is set to the confirm button
    // further down.
    d.nameEntry.set_activates_default(true);
    editor_form::nameControl(d.nameLabel, d.nameEntry, tr("Name"));
    d.nameLabel.set_size_request(84, -1);
    // Connected after the text is set, so that filling the field does not count as an edit. The
    // pickers and the notes below keep the same order.
    d.nameEntry.signal_changed().connect([this] { impl_->model->setName(impl_->nameEntry.get_text()); });
    identity->append(*editor_form::labelledRow(d.nameLabel, d.nameEntry, true));

    if (model.showsWorkspacePicker()) {
        std::vector<Glib::ustring> names;
        for (const EnvWorkspace& ws : model.workspaces()) names.push_back(ws.name);
        d.workspacePicker.set_name("workspace");
        d.workspacePicker.set_model(Gtk::StringList::create(names));
        // Each row: the workspace's icon and its name as the user wrote it.
        showIconAndLabelRows(d.workspacePicker, [this](unsigned at) {
            const auto& workspaces = impl_->model->workspaces();
            return at < workspaces.size() ? bundledIconName(workspaces[at].icon) : std::string();
        });
        // A workspace that is no longer listed shows no row rather than a wrong one.
        const auto& workspaces = model.workspaces();
        d.workspacePicker.set_selected(GTK_INVALID_LIST_POSITION);
        for (guint i = 0; i < workspaces.size(); ++i) {
            if (workspaces[i].id == model.selectedWorkspaceId()) d.workspacePicker.set_selected(i);
        }
        d.workspacePicker.property_selected().signal_changed().connect([this] {
            const auto& all = impl_->model->workspaces();
            const guint at = impl_->workspacePicker.get_selected();
            // No selection is reported as GTK_INVALID_LIST_POSITION, the largest guint, so the
            // size check drops that too.
            if (at < all.size()) impl_->model->setSelectedWorkspaceId(all[at].id);
        });
        editor_form::nameControl(d.workspaceLabel, d.workspacePicker, tr("Workspace"));
        identity->append(*editor_form::rowSeparator());
        identity->append(*editor_form::labelledRow(d.workspaceLabel, d.workspacePicker, false));
    }

    auto* swatchRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    Gtk::ToggleButton* firstSwatch = nullptr;
    for (EnvColor color : model.swatchColors()) {
        auto* swatch = Gtk::make_managed<Gtk::ToggleButton>();
        swatch->add_css_class("qv-env-swatch");
        swatch->set_name("swatch-" + rawValue(color));
        auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
        dot->set_content_width(kSwatchSize);
        dot->set_content_height(kSwatchSize);
        // The swatch is named after its colour.
        hideFromScreenReaders(*dot);
        // The appearance and the toggle state are read at each drawing, so a change to either
        // needs only a queue_draw().
        dot->set_draw_func([color, swatch](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
            const double size = std::min(w, h);
            const Rgba c = colorOf(color, isDarkAppearance());
            cr->set_source_rgba(c.r, c.g, c.b, c.a);
            cr->arc(size / 2, size / 2, size / 2, 0, 2 * M_PI);
            cr->fill();
            if (swatch->get_active()) drawCheckmark(cr, size, color);
        });
        swatch->set_child(*dot);
        nameIconButton(*swatch, displayName(color));
        // One shared group makes the swatches exclusive: turning one on turns the previous one
        // off.
        if (firstSwatch) {
            swatch->set_group(*firstSwatch);
        } else {
            firstSwatch = swatch;
        }
        // Done before the handler is connected: it would otherwise reach pickColor(), and the
        // colour would no longer follow the workspace.
        swatch->set_active(color == model.color());
        swatch->signal_toggled().connect([this, swatch, dot, color] {
            // A pick toggles two swatches, the old one off and the new one on. Both redraw for the
            // check mark, but only the one turned on goes to the model.
            dot->queue_draw();
            if (!impl_->refreshing && swatch->get_active()) impl_->model->pickColor(color);
        });
        swatchRow->append(*swatch);
        d.swatches.emplace_back(color, swatch);
    }
    d.colorLabel.set_text(tr("Color"));
    identity->append(*editor_form::rowSeparator());
    identity->append(*editor_form::labelledRow(d.colorLabel, *swatchRow, false));
    d.form.append(*identity);

    d.identityFooter.set_text(tr("Each environment has its own cookies and sign-ins, separate from your other "
                                 "environments."));
    d.identityFooter.add_css_class("dim-label");
    d.identityFooter.add_css_class("qv-env-form-footer");
    d.identityFooter.set_wrap(true);
    d.identityFooter.set_xalign(0);
    d.form.append(d.identityFooter);

    // ---- Device ----
    d.device.build("iphone", "phone-symbolic", tr("Device"), [this] { impl_->model->setShowDevice(!impl_->model->showDevice()); });
    d.device.header.set_name("section-device");
    d.deviceModePicker.set_name("device-mode");
    d.screenSizePicker.set_name("screen-size");
    // The two rows are written out here but looked up by position in allCases<DeviceMode>(), so
    // both have to keep the same order.
    d.deviceModePicker.set_model(
        Gtk::StringList::create({displayName(DeviceMode::desktop), displayName(DeviceMode::mobile)}));
    d.deviceModePicker.set_selected(positionIn(allCases<DeviceMode>(), model.deviceMode()));
    d.deviceModePicker.property_selected().signal_changed().connect([this] {
        const guint at = impl_->deviceModePicker.get_selected();
        if (at < allCases<DeviceMode>().size()) impl_->model->setDeviceMode(allCases<DeviceMode>()[at]);
    });
    editor_form::nameControl(d.deviceModeLabel, d.deviceModePicker, tr("Default Device"));
    d.device.body.append(*editor_form::labelledRow(d.deviceModeLabel, d.deviceModePicker, false));
    std::vector<Glib::ustring> presetNames;
    for (MobilePreset preset : presets()) presetNames.push_back(displayName(preset));
    d.screenSizePicker.set_model(Gtk::StringList::create(presetNames));
    d.screenSizePicker.set_selected(positionIn(presets(), model.mobilePreset()));
    d.screenSizePicker.property_selected().signal_changed().connect([this] {
        const guint at = impl_->screenSizePicker.get_selected();
        if (at < presets().size()) impl_->model->setMobilePreset(presets()[at]);
    });
    editor_form::nameControl(d.screenSizeLabel, d.screenSizePicker, tr("Screen Size"));
    d.screenSizeRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    d.screenSizeRow->append(*editor_form::rowSeparator());
    d.screenSizeRow->append(*editor_form::labelledRow(d.screenSizeLabel, d.screenSizePicker, false));
    d.device.body.append(*d.screenSizeRow);
    d.form.append(d.device.group);

    // ---- Proxy ----
    d.proxy.build("network.badge.shield.half.filled", "network-vpn-symbolic", tr("Proxy"),
                  [this] { impl_->model->setShowProxy(!impl_->model->showProxy()); });
    d.proxy.header.set_name("section-proxy");
    d.proxySection = std::make_unique<ProxySection>(d.model);
    d.proxy.body.append(*d.proxySection);
    d.form.append(d.proxy.group);
    // The footer stands below the group's frame, so it is not folded away with the section's body.
    d.form.append(d.proxySection->footer());

    // ---- Notes ----
    d.notes.build("note.text", "text-x-generic-symbolic", tr("Notes"), [this] { impl_->model->setShowNotes(!impl_->model->showNotes()); });
    d.notes.header.set_name("section-notes");
    d.notesView.set_name("notes");
    d.notesView.get_buffer()->set_text(model.note());
    d.notesView.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    // Tab moves on to the next control instead of going into the text.
    d.notesView.set_accepts_tab(false);
    d.notesView.add_css_class("qv-env-notes");
    setAccessibleLabel(d.notesView, tr("Notes"));
    d.notesView.get_buffer()->signal_changed().connect([this] {
        impl_->model->setNote(impl_->notesView.get_buffer()->get_text());
    });
    // The field grows with its text from three lines to eight, then scrolls.
    const int lineHeight = [&] {
        int width = 0, height = 0;
        // Measured in the view's own font, so the limits follow it: a line of 18 pixels gives a
        // field from 54 to 144 pixels high. The floor of 14 covers a font that measures less.
        d.notesView.create_pango_layout("Xg")->get_pixel_size(width, height);
        return std::max(height, 14);
    }();
    d.notesScroller.set_child(d.notesView);
    d.notesScroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    // Without this the scroller would stay at its minimum height and not grow with the text.
    d.notesScroller.set_propagate_natural_height(true);
    d.notesScroller.set_min_content_height(lineHeight * 3);
    d.notesScroller.set_max_content_height(lineHeight * 8);
    d.notesPlaceholder.set_text(tr("e.g., Which sites and email this account uses"));
    d.notesPlaceholder.add_css_class("dim-label");
    d.notesPlaceholder.add_css_class("qv-env-notes-placeholder");
    d.notesPlaceholder.set_halign(Gtk::Align::START);
    d.notesPlaceholder.set_valign(Gtk::Align::START);
    // Clicks on the placeholder go through to the text view under it.
    d.notesPlaceholder.set_can_target(false);
    auto* notesOverlay = Gtk::make_managed<Gtk::Overlay>();
    presentAsGroup(*notesOverlay);
    notesOverlay->set_child(d.notesScroller);
    notesOverlay->add_overlay(d.notesPlaceholder);
    notesOverlay->add_css_class("qv-env-form-row");
    d.notes.body.append(*notesOverlay);
    d.form.append(d.notes.group);

    d.scroller.set_name("form");
    d.scroller.set_child(d.form);
    d.scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    // The window follows the height of the form only because the scroller passes on its natural
    // height; updateHeight() sets the cap.
    d.scroller.set_propagate_natural_height(true);
    content->append(d.scroller);

    // ---- Buttons ----
    content->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    d.buttons.add_css_class("qv-env-buttons");
    // In create mode, or without a delete callback, the button is not added at all.
    if (model.canDelete()) {
        d.deleteButton.set_name("delete");
        d.deleteButton.set_label(tr("Delete Environment…"));
        d.deleteButton.add_css_class("destructive-action");
        d.deleteButton.signal_clicked().connect([this] { confirmDelete(); });
        d.buttons.append(d.deleteButton);
    }
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    d.buttons.append(*spacer);
    d.cancelButton.set_name("cancel");
    d.cancelButton.set_label(tr("Cancel"));
    d.cancelButton.signal_clicked().connect([this] { dismiss(); });
    d.buttons.append(d.cancelButton);
    d.confirmButton.set_name("save");
    d.confirmButton.set_label(model.confirmButtonTitle());
    d.confirmButton.add_css_class("suggested-action");
    d.confirmButton.signal_clicked().connect([this] { save(); });
    d.buttons.append(d.confirmButton);
    content->append(d.buttons);
    set_child(*content);
    set_default_widget(d.confirmButton);

    dismissOnCloseOrEscape(*this, [this] { dismiss(); });

    // Connected only now that what refresh() touches exists: screenSizeRow and proxySection are
    // null earlier on.
    model.signalChanged().connect([this] { refresh(); });
    if (auto* appearance = appearanceController()) {
        // The dots are painted in code with a colour chosen for light or dark, so a switch between
        // the two has to redraw them.
        d.darkChanged = appearance->signalDarkChanged().connect([this](bool) {
            for (auto& [color, swatch] : impl_->swatches) {
                if (auto* dot = swatch->get_child()) dot->queue_draw();
            }
        });
    }
    // Not yet shown, the seeded sections open without animation.
    refresh();
    updateHeight();
    d.nameEntry.grab_focus();
}

void EnvironmentEditorSheet::refresh() {
    Impl& d = *impl_;
    const EnvironmentEditorModel& model = *d.model;
    // set_active() emits toggled just as a click does. Without the flag, a colour that follows a
    // newly chosen workspace would come back through pickColor(), which marks it as picked by
    // hand, and later workspaces would no longer change it.
    d.refreshing = true;
    for (auto& [color, swatch] : d.swatches) {
        swatch->set_active(color == model.color());
        if (color == model.color()) {
            gtk_accessible_update_state(GTK_ACCESSIBLE(swatch->gobj()), GTK_ACCESSIBLE_STATE_SELECTED, TRUE, -1);
        } else {
            gtk_accessible_reset_state(GTK_ACCESSIBLE(swatch->gobj()), GTK_ACCESSIBLE_STATE_SELECTED);
        }
    }
    d.refreshing = false;
    d.device.show(model.showDevice(), model.deviceSummary());
    // The screen size matters only in mobile mode. Hiding the row leaves the preset in the model,
    // so it is still there when the mode is switched back.
    d.screenSizeRow->set_visible(model.deviceMode() == DeviceMode::mobile);
    d.proxy.show(model.showProxy(), model.proxySummary());
    d.proxySection->refresh();
    d.notes.show(model.showNotes(), model.notesSummary());
    d.notesPlaceholder.set_visible(model.note().empty());
}

void EnvironmentEditorSheet::updateHeight() {
    // The sheet takes its content's natural height (GTK sizes a window that cannot be resized
    // to fit, folding animations included); the form scrolls once the whole sheet would pass
    // the height limit.
    Impl& d = *impl_;
    int chromeHeight = 0, minimum = 0, natural = 0, minBase = 0, natBase = 0;
    for (Gtk::Widget* part = get_child() ? get_child()->get_first_child() : nullptr; part;
         part = part->get_next_sibling()) {
        // Adds up the parts around the form, measured at the sheet's width because wrapped text
        // needs more height when narrow. If title, separator and buttons take 130 pixels, the form
        // may take 590.
        if (part == &d.scroller) continue;
        part->measure(Gtk::Orientation::VERTICAL, kSheetWidth, minimum, natural, minBase, natBase);
        chromeHeight += natural;
    }
    d.scroller.set_max_content_height(std::max(0, kSheetHeightLimit - chromeHeight));
}

void EnvironmentEditorSheet::save() {
    Impl& d = *impl_;
    // After dismiss() the object still exists until the idle callback, so a late activation could
    // arrive here.
    if (d.closed) return;
    EnvironmentEditorResult result = d.model->saveValues();
    // Runs from a local copy, before the sheet closes. If the callback hides the parent and so
    // closes the sheet, the dismiss() below finds closed set and does nothing.
    auto onSave = d.onSave;
    if (onSave) onSave(std::move(result));
    dismiss();
}

void EnvironmentEditorSheet::confirmDelete() {
    Impl& d = *impl_;
    // Weak, so that an open question does not keep the flag alive: dismiss() resets the one strong
    // pointer. The answer tests it ahead of impl_, which is gone once the sheet is deleted.
    std::weak_ptr<bool> alive = d.alive;
    if (d.closeDeleteQuestion) d.closeDeleteQuestion();
    // Answer 0 is the delete button, the first one listed; with any other answer the environment
    // and the sheet stay as they are.
    d.closeDeleteQuestion = presentConfirmation(
        d.deleteButton, d.model->deleteConfirmationTitle(),
        tr("This removes the environment along with its isolated cookies and open tabs."),
        {{tr("Delete Environment & Data"), true}, {.title = tr("Cancel"), .cancels = true}}, [this, alive](int chosen) {
            // The sheet may have been dismissed from outside while the question was open.
            if (alive.expired() || impl_->closed || chosen != 0) return;
            auto onDelete = impl_->onDelete;
            if (onDelete) onDelete();
            dismiss();
        });
}

void EnvironmentEditorSheet::dismiss() {
    Impl& d = *impl_;
    if (d.closed) return;
    // Set first, so that whatever below leads back here returns at once.
    d.closed = true;
    // Expires the weak pointer of an open question before that question is closed, so an answer
    // sent while closing does nothing.
    d.alive.reset();
    d.darkChanged.disconnect();
    d.parentHidden.disconnect();
    d.parentUnrealized.disconnect();
    if (auto close = std::move(d.closeDeleteQuestion)) close();
    hide();
    // Taken out of the member before the call, so it runs at most once; the sheet is already
    // hidden by then.
    auto onClosed = std::move(onClosed_);
    onClosed_ = nullptr;
    if (onClosed) onClosed();
    // Deleted once the signal that closed it has returned.
    Glib::signal_idle().connect_once([this] { delete this; });
}

// Defaulted here, where Impl is complete, because the unique_ptr needs the full type to delete it.
EnvironmentEditorSheet::~EnvironmentEditorSheet() = default;

}  // namespace qv

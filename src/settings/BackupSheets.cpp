/*
 * Builds and runs two modal sheets over a parent window: one asks whether a backup takes the
 * cookies along and under which password, the other asks for the password of an encrypted backup.
 * A static present() creates each sheet, and its constructor wires the widgets and then labels
 * them through relabel(), which runs again when the language changes. In the export sheet, edits
 * go through update(), which shows the validation result and enables or disables the button that
 * finish() later consults. Buttons and closing alike end in finish(), which takes the password,
 * clears the fields, hides the window, calls back and leaves deletion to an idle callback.
 */
#include "settings/BackupSheets.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Sheets.hpp"

#include <glib.h>
#include <pango/pango.h>
#include <glibmm/main.h>
#include <gtkmm/separator.h>

#include <vector>

namespace qv {

namespace {

// Each rule starts at .qv-backup-sheet, the class prepareSheet adds to the window, because names
// such as qv-sheet-title are also used by other sheets with rules of their own.
constexpr const char* kSheetCss = R"css(
.qv-backup-sheet .qv-sheet-title { font-weight: bold; }
.qv-backup-sheet .qv-sheet-form {
  background-color: alpha(@theme_fg_color, 0.035);
  border: 1px solid alpha(@theme_fg_color, 0.09);
  border-radius: 8px;
  padding: 10px;
}
.qv-backup-sheet .qv-sheet-note { font-size: smaller; }
.qv-backup-sheet .qv-backup-warning { font-size: smaller; color: #e66100; }
)css";

// Characters as a person counts them: a letter with its combining marks, an emoji sequence.
std::size_t graphemeCount(const std::string& text) {
    // Pango marks the places where a cursor may stand, and each such place before the end of the
    // text starts one character as a person sees it. An "e" followed by a combining accent is two
    // code points but has a single cursor position, so it counts as 1.
    if (text.empty()) return 0;
    PangoLogAttr* attrs = nullptr;
    int count = 0;
    const long characters = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
    // Pango wants one entry more than there are code points, for the position after the last one.
    // A text of 2 code points needs 3 entries.
    std::vector<PangoLogAttr> buffer(static_cast<std::size_t>(characters) + 1);
    attrs = buffer.data();
    pango_get_log_attrs(text.c_str(), static_cast<int>(text.size()), -1, nullptr, attrs, static_cast<int>(buffer.size()));
    // The extra entry at the end is left out: it is a cursor position too and would make each
    // count one too high.
    for (long i = 0; i < characters; ++i)
        if (attrs[i].is_cursor_position) ++count;
    return static_cast<std::size_t>(count);
}

// Gives back the label it was handed so that callers can chain a colour class or a margin onto the
// call.
Gtk::Label& noteLabel(Gtk::Label& label) {
    label.set_xalign(0);
    label.set_wrap(true);
    label.set_max_width_chars(52);
    label.add_css_class("qv-sheet-note");
    return label;
}

// The row is a managed box, so the container it is appended to takes it over. The two buttons stay
// members of the sheet, which is why they come in by reference.
Gtk::Box& buttonRow(Gtk::Button& cancel, Gtk::Button& confirm) {
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_margin(16);
    buttons->set_halign(Gtk::Align::END);
    buttons->append(cancel);
    confirm.add_css_class("suggested-action");
    buttons->append(confirm);
    return *buttons;
}

// Both constructors call this before they add content. The display comes from the parent, so the
// sheet and its style land on the screen where the parent is shown.
void prepareSheet(Gtk::Window& sheet, Gtk::Window& parent) {
    sheet.set_display(parent.get_display());
    installDisplayStyle(parent.get_display(), "qv-backup-sheet-style", kSheetCss);
    sheet.set_transient_for(parent);
    sheet.set_modal(true);
    presentAsDialog(sheet);
    sheet.set_resizable(false);
    sheet.add_css_class("qv-backup-sheet");
}

}  // namespace

// The length is checked before the match, so "abc" with the confirmation "abd" reports the length,
// and the mismatch shows only once the password has 8 characters. With the cookies off, whatever
// the fields hold is ignored.
std::optional<std::string> exportValidationMessage(bool includeCookies, const std::string& password,
                                                   const std::string& confirmation) {
    if (!includeCookies) return std::nullopt;
    if (graphemeCount(password) < 8) return tr("At least 8 characters.");
    if (password != confirmation) return tr("Passwords don't match.");
    return std::nullopt;
}

// ---- Export sheet ------------------------------------------------------------------------------

ExportBackupSheet* ExportBackupSheet::present(Gtk::Window& parent,
                                              std::function<void(std::optional<std::string>)> onExport) {
    // No owner is kept here: the sheet deletes itself after finish(), so the returned pointer must
    // not be used once the sheet has closed.
    auto* sheet = new ExportBackupSheet(parent, std::move(onExport));
    // The qualified name is needed because the static present() of this class hides the one
    // inherited from Gtk::Window.
    sheet->Gtk::Window::present();
    return sheet;
}

ExportBackupSheet::ExportBackupSheet(Gtk::Window& parent, std::function<void(std::optional<std::string>)> onExport)
    : onExport_(std::move(onExport)), passwordSection_(Gtk::Orientation::VERTICAL, 6) {
    prepareSheet(*this, parent);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    titleLabel_.add_css_class("qv-sheet-title");
    titleLabel_.set_margin_top(16);
    content->append(titleLabel_);

    auto* form = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    form->set_margin(16);
    form->set_margin_top(14);
    auto* cookiesCard = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    cookiesCard->add_css_class("qv-sheet-form");
    cookiesLabel_.set_xalign(0);
    cookiesLabel_.set_hexpand(true);
    cookiesLabel_.set_wrap(true);
    cookiesCard->append(cookiesLabel_);
    cookiesSwitch_.set_name("cookies");
    cookiesSwitch_.set_valign(Gtk::Align::CENTER);
    labelControlBy(cookiesSwitch_, cookiesLabel_);
    cookiesCard->append(cookiesSwitch_);
    form->append(*cookiesCard);
    for (Gtk::Label* note : {&alwaysLabel_, &cookiesNoteLabel_}) {
        noteLabel(*note).add_css_class("dim-label");
        form->append(*note);
    }

    auto* passwordCard = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    passwordCard->add_css_class("qv-sheet-form");
    // Both lines are built alike. The fixed label width of 130 lines the two entries up under each
    // other, though their labels differ in length.
    for (auto [label, entry] : {std::pair{&passwordLabel_, &passwordEntry_}, {&confirmationLabel_, &confirmationEntry_}}) {
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
        label->set_xalign(0);
        label->set_size_request(130, -1);
        line->append(*label);
        entry->set_hexpand(true);
        entry->set_show_peek_icon(true);
        labelControlBy(*entry, *label);
        // Return in either field activates the default widget, set to the Export button further
        // down.
        entry->property_activates_default() = true;
        // Either field can change the verdict, since the confirmation is compared with the
        // password, so both run the same check.
        entry->signal_changed().connect([this] { update(); });
        line->append(*entry);
        passwordCard->append(*line);
    }
    passwordEntry_.set_name("password");
    confirmationEntry_.set_name("confirmation");
    passwordSection_.set_margin_top(10);
    passwordSection_.append(*passwordCard);
    noteLabel(validationLabel_).add_css_class("dim-label");
    passwordSection_.append(validationLabel_);
    noteLabel(warningLabel_).add_css_class("qv-backup-warning");
    passwordSection_.append(warningLabel_);
    // The whole section is one box, so update() can show or hide the fields, the validation line
    // and the warning with a single call.
    form->append(passwordSection_);
    form->set_vexpand(true);
    content->append(*form);

    content->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    cancelButton_.set_name("cancel");
    cancelButton_.signal_clicked().connect([this] { dismiss(); });
    exportButton_.set_name("export");
    exportButton_.signal_clicked().connect([this] { finish(true); });
    content->append(buttonRow(cancelButton_, exportButton_));
    set_child(*content);
    set_default_widget(exportButton_);

    cookiesSwitch_.property_active().signal_changed().connect([this] { update(); });
    // This first call also sets the starting state, because relabel() ends in update(): note,
    // section, button and size are right before the sheet is shown.
    relabel();
    languageConnection_ = languageChangedSignal().connect([this] { relabel(); });
    dismissOnCloseOrEscape(*this, [this] { dismiss(); });
}

void ExportBackupSheet::relabel() {
    set_title(tr("Export Backup"));
    titleLabel_.set_text(tr("Export Backup"));
    cookiesLabel_.set_text(tr("Include sign-in sessions (cookies)"));
    alwaysLabel_.set_text(tr("Workspaces, environments, and bookmarks are always included. Passwords are never exported."));
    passwordLabel_.set_text(tr("Backup Password"));
    confirmationLabel_.set_text(tr("Confirm Password"));
    warningLabel_.set_text(
        tr("If you forget this password, this backup cannot be restored. Quorvel cannot recover it."));
    cancelButton_.set_label(tr("Cancel"));
    exportButton_.set_label(tr("Export…"));
    // The note and the validation message are translated texts chosen by state, so they are made
    // again here; otherwise they would stay in the old language until the next edit.
    update();
}

// Derives everything that depends on the switch and the two fields from their present values, so
// it can run at any time and in any order.
void ExportBackupSheet::update() {
    const bool cookies = cookiesSwitch_.get_active();
    cookiesNoteLabel_.set_text(
        cookies ? tr("Anyone who gets these cookies can open your accounts without a password or two-factor code, so "
                     "this backup will be encrypted with a password.")
                : tr("Without cookies, you'll need to sign in to each site again after restoring."));
    passwordSection_.set_visible(cookies);
    const auto message = exportValidationMessage(cookies, passwordEntry_.get_text(), confirmationEntry_.get_text());
    validationLabel_.set_text(message.value_or(""));
    validationLabel_.set_visible(message.has_value());
    // Export is enabled exactly when there is no message. finish() reads this state instead of
    // validating again, so the two must stay tied.
    exportButton_.set_sensitive(!message);
    const int height = cookies ? kHeightWithCookies : kHeightWithoutCookies;
    // The minimum and the default size change together, to 440 by 420 with the cookies and 440 by
    // 280 without, so the sheet can shrink again when the password section goes.
    set_size_request(kWidth, height);
    set_default_size(kWidth, height);
}

void ExportBackupSheet::dismiss() { finish(false); }

// Runs its body once: later calls return at closed_, and an export with a disabled button returns
// without closing the sheet.
void ExportBackupSheet::finish(bool exported) {
    if (closed_ || (exported && !exportButton_.get_sensitive())) return;
    closed_ = true;
    languageConnection_.disconnect();
    // The password counts only while the cookies go with the backup.
    std::optional<std::string> password;
    // The password must be copied before the fields are cleared. Clearing them also runs update()
    // through their change signals, which disables Export while the cookies are on, so the check
    // of the button has to come first as well.
    if (cookiesSwitch_.get_active()) password = passwordEntry_.get_text();
    passwordEntry_.set_text("");
    confirmationEntry_.set_text("");
    hide();
    // The callback is moved into a local, so what it captured is released when this call returns
    // and not at the later deletion. It runs after hide(), when the sheet no longer covers its
    // parent.
    auto onExport = std::move(onExport_);
    if (exported && onExport) onExport(std::move(password));
    // This often runs inside the click signal of a button that is a member of the sheet. Deleting
    // at once would destroy that button during its own signal, so deletion waits for the main
    // loop.
    Glib::signal_idle().connect_once([this] { delete this; });
}

// Covers a sheet destroyed without finish(), as the language handler holds a bare pointer to it.
// Disconnecting a second time does nothing.
ExportBackupSheet::~ExportBackupSheet() { languageConnection_.disconnect(); }

// ---- Password prompt ---------------------------------------------------------------------------

BackupPasswordPrompt* BackupPasswordPrompt::present(Gtk::Window& parent, const std::string& fileName,
                                                    std::optional<std::string> message,
                                                    std::function<void(std::optional<std::string>)> done) {
    auto* prompt = new BackupPasswordPrompt(parent, fileName, std::move(message), std::move(done));
    prompt->Gtk::Window::present();
    // The focus is set after the window is presented, so the user can type the password straight
    // away.
    prompt->passwordEntry_.grab_focus();
    return prompt;
}

BackupPasswordPrompt::BackupPasswordPrompt(Gtk::Window& parent, std::string fileName,
                                           std::optional<std::string> message,
                                           std::function<void(std::optional<std::string>)> done)
    : fileName_(std::move(fileName)), message_(std::move(message)), done_(std::move(done)) {
    prepareSheet(*this, parent);
    // The width starts at 380 and the height of -1 leaves it to the content, since the message can
    // wrap over several lines.
    set_default_size(380, -1);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    titleLabel_.add_css_class("qv-sheet-title");
    titleLabel_.set_margin_top(16);
    content->append(titleLabel_);
    noteLabel(messageLabel_).set_margin_start(16);
    messageLabel_.set_margin_end(16);
    content->append(messageLabel_);
    passwordEntry_.set_name("password");
    passwordEntry_.set_size_request(260, 24);
    passwordEntry_.set_halign(Gtk::Align::CENTER);
    passwordEntry_.set_show_peek_icon(true);
    passwordEntry_.property_activates_default() = true;
    // The alert's message says what the field is for.
    labelControlBy(passwordEntry_, titleLabel_);
    content->append(passwordEntry_);
    content->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    cancelButton_.set_name("cancel");
    cancelButton_.signal_clicked().connect([this] { dismiss(); });
    unlockButton_.set_name("unlock");
    unlockButton_.signal_clicked().connect([this] { finish(true); });
    content->append(buttonRow(cancelButton_, unlockButton_));
    set_child(*content);
    set_default_widget(unlockButton_);
    relabel();
    languageConnection_ = languageChangedSignal().connect([this] { relabel(); });
    dismissOnCloseOrEscape(*this, [this] { dismiss(); });
}

// A message given by the caller is shown as it came and does not change with the language; only
// the line built from the file name is translated again.
void BackupPasswordPrompt::relabel() {
    set_title(tr("Enter Backup Password"));
    titleLabel_.set_text(tr("Enter Backup Password"));
    messageLabel_.set_text(message_ ? *message_
                                    : trf("\"%@\" is encrypted. Enter the password you set when exporting it.", fileName_));
    cancelButton_.set_label(tr("Cancel"));
    unlockButton_.set_label(tr("Unlock"));
}

void BackupPasswordPrompt::dismiss() { finish(false); }

// Unlike the export sheet, this asks nothing of the text, so Unlock works with an empty field too.
void BackupPasswordPrompt::finish(bool unlocked) {
    if (closed_) return;
    closed_ = true;
    languageConnection_.disconnect();
    std::optional<std::string> password;
    // An empty field with Unlock gives a present but empty string, while Cancel gives no value.
    // Callers must test for the value itself, not for emptiness, to tell the two apart.
    if (unlocked) password = passwordEntry_.get_text();
    passwordEntry_.set_text("");
    hide();
    auto done = std::move(done_);
    // Called for cancelling as well, so the caller learns about each way the prompt ends.
    if (done) done(std::move(password));
    Glib::signal_idle().connect_once([this] { delete this; });
}

BackupPasswordPrompt::~BackupPasswordPrompt() { languageConnection_.disconnect(); }

}  // namespace qv

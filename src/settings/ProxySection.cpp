/*
 * Builds the controls for choosing, filling in and testing an environment's proxy, and keeps them
 * in step with an EnvironmentEditorModel. The constructor loads the fields from the model,
 * connects their signals, adds the test rows and ends with a first refresh(). After that, edits
 * and clicks flow from the widgets into the model, and refresh() carries the model's state back to
 * the widgets. Typing does not call refresh() from here, so a change in the model shows only once
 * refresh() is called again.
 */
#include "settings/ProxySection.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"

#include <gtkmm/separator.h>
#include <gtkmm/stringlist.h>

#include <algorithm>

namespace qv {

namespace editor_form {

// Exactly one of the two widgets takes the spare width. With controlExpands true the control fills
// the row and the label keeps its own width; with false the label stretches and pushes the control
// to the far end. The row is managed, so it belongs to the container it is appended to, and the
// caller has to append it somewhere.
Gtk::Box* labelledRow(Gtk::Label& label, Gtk::Widget& control, bool controlExpands) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    row->add_css_class("qv-env-form-row");
    label.set_halign(Gtk::Align::START);
    label.set_xalign(0);
    label.set_hexpand(!controlExpands);
    row->append(label);
    control.set_hexpand(controlExpands);
    control.set_halign(controlExpands ? Gtk::Align::FILL : Gtk::Align::END);
    control.set_valign(Gtk::Align::CENTER);
    row->append(control);
    return row;
}

Gtk::Widget* rowSeparator() {
    auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
    line->add_css_class("qv-env-form-separator");
    return line;
}

void nameControl(Gtk::Label& label, Gtk::Widget& control, const std::string& text) {
    label.set_text(text);
    setAccessibleLabel(control, text);
}

}  // namespace editor_form

namespace {

// Not localized: an example of the kind of text the field takes.
constexpr const char* kHostPlaceholder = "proxy.example.com";
constexpr const char* kPortPlaceholder = "8080";

// The result is a row of the Type picker only because buildFields() fills the picker from the same
// allCases() list in the same order. A type that is not in the list gives the number of cases, one
// past the last row.
guint positionOf(ProxyType type) {
    const auto& types = allCases<ProxyType>();
    return static_cast<guint>(std::find(types.begin(), types.end(), type) - types.begin());
}

}  // namespace

ProxySection::ProxySection(std::shared_ptr<EnvironmentEditorModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), model_(std::move(model)) {
    buildFields();
    buildTestRows();

    footer_.set_text(tr("Applies only to this environment without affecting your system network or other "
                        "environments."));
    footer_.add_css_class("dim-label");
    footer_.add_css_class("qv-env-form-footer");
    footer_.set_wrap(true);
    footer_.set_xalign(0);
    refresh();
}

void ProxySection::buildFields() {
    std::vector<Glib::ustring> names;
    for (ProxyType type : allCases<ProxyType>()) names.push_back(displayName(type));
    typePicker_.set_model(Gtk::StringList::create(names));
    // Selected before the change handler is connected further down, so loading the form does not
    // write the type back to the model.
    typePicker_.set_selected(positionOf(model_->proxyType()));
    editor_form::nameControl(typeLabel_, typePicker_, tr("Type"));
    append(*editor_form::labelledRow(typeLabel_, typePicker_, false));

    typePicker_.set_name("proxy-type");
    hostEntry_.set_name("proxy-host");
    portEntry_.set_name("proxy-port");
    usernameEntry_.set_name("proxy-username");
    passwordEntry_.set_name("proxy-password");
    hostEntry_.set_placeholder_text(kHostPlaceholder);
    portEntry_.set_placeholder_text(kPortPlaceholder);
    // The input purpose is a hint for on-screen keyboards and does not filter what is typed. The
    // entry can hold any text, and the model receives the port as text, not as a number.
    portEntry_.set_input_purpose(Gtk::InputPurpose::DIGITS);
    usernameEntry_.set_placeholder_text(tr("Optional"));
    // The password is never shown in clear, not even on request.
    passwordEntry_.set_show_peek_icon(false);
    editor_form::nameControl(hostLabel_, hostEntry_, tr("Host"));
    editor_form::nameControl(portLabel_, portEntry_, tr("Port"));
    editor_form::nameControl(usernameLabel_, usernameEntry_, tr("Username"));
    editor_form::nameControl(passwordLabel_, passwordEntry_, tr("Password"));

    // The four texts are loaded only here, ahead of their change handlers. refresh() leaves them
    // alone, so it never disturbs what the user is typing, but it also does not show a host or
    // port changed in the model by other means.
    hostEntry_.set_text(model_->proxyHost());
    portEntry_.set_text(model_->proxyPortText());
    usernameEntry_.set_text(model_->proxyUsername());
    passwordEntry_.set_text(model_->proxyPassword());

    // The order of this array is the order of the rows on screen. It holds pointers to member
    // widgets, so the loop owns nothing.
    const std::pair<Gtk::Label*, Gtk::Widget*> rows[] = {
        {&hostLabel_, &hostEntry_},
        {&portLabel_, &portEntry_},
        {&usernameLabel_, &usernameEntry_},
        {&passwordLabel_, &passwordEntry_},
    };
    for (const auto& [label, control] : rows) {
        proxyRows_.append(*editor_form::rowSeparator());
        proxyRows_.append(*editor_form::labelledRow(*label, *control, true));
        // The field labels line up so the fields start at one edge.
        label->set_size_request(84, -1);
    }
    // Enter in any of these fields presses the window's default button. Gtk::PasswordEntry does
    // not derive from Gtk::Entry, so it cannot join this list and is set through its property
    // instead.
    for (Gtk::Entry* entry : {&hostEntry_, &portEntry_, &usernameEntry_}) entry->set_activates_default(true);
    passwordEntry_.property_activates_default() = true;

    // Each edit goes to the model as it is typed; the model drops a result it no longer matches.
    typePicker_.property_selected().signal_changed().connect([this] {
        const auto& types = allCases<ProxyType>();
        // With nothing selected GTK reports the largest guint as the position. The bounds check
        // drops that value, and the model keeps its type.
        const guint at = typePicker_.get_selected();
        if (at < types.size()) model_->setProxyType(types[at]);
    });
    hostEntry_.signal_changed().connect([this] { model_->setProxyHost(hostEntry_.get_text()); });
    portEntry_.signal_changed().connect([this] { model_->setProxyPortText(portEntry_.get_text()); });
    usernameEntry_.signal_changed().connect([this] { model_->setProxyUsername(usernameEntry_.get_text()); });
    passwordEntry_.signal_changed().connect([this] { model_->setProxyPassword(passwordEntry_.get_text()); });
    append(proxyRows_);
}

void ProxySection::buildTestRows() {
    auto* testRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    testRow->add_css_class("qv-env-form-row");
    testButton_.set_name("proxy-test");
    spinner_.set_name("proxy-spinner");
    hideFromScreenReaders(spinner_);
    resultLabel_.set_name("proxy-result");
    noticeLabel_.set_name("proxy-notice");
    footer_.set_name("proxy-footer");
    // The click only starts the test. The button's title, the spinner and the result line follow
    // when refresh() next reads the model.
    testButton_.signal_clicked().connect([this] { model_->runProxyTest(); });
    testRow->append(testButton_);
    spinner_.set_valign(Gtk::Align::CENTER);
    testRow->append(spinner_);
    proxyRows_.append(*editor_form::rowSeparator());
    proxyRows_.append(*testRow);

    resultRow_.add_css_class("qv-env-form-row");
    resultRow_.add_css_class("qv-proxy-result");
    resultIcon_.set_valign(Gtk::Align::CENTER);
    resultLabel_.set_xalign(0);
    resultLabel_.set_hexpand(true);
    resultLabel_.set_wrap(true);
    // Breaking inside words keeps a long address without spaces within the row. The limit of two
    // lines works only together with wrapping and ellipsizing; longer text is cut with an ellipsis
    // at the end of the second line.
    resultLabel_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    resultLabel_.set_lines(2);
    resultLabel_.set_ellipsize(Pango::EllipsizeMode::END);
    // The result's text beside it says whether the test passed.
    hideFromScreenReaders(resultIcon_);
    resultRow_.append(resultIcon_);
    resultRow_.append(resultLabel_);
    proxyRows_.append(resultRow_);

    noticeLabel_.add_css_class("qv-env-proxy-notice");
    noticeLabel_.set_wrap(true);
    noticeLabel_.set_xalign(0);
    proxyRows_.append(noticeLabel_);
}

void ProxySection::refresh() {
    const EnvironmentEditorModel& model = *model_;
    const bool proxied = model.proxyType() != ProxyType::none;
    // When the picker differs from the model, set_selected() also runs the handler from
    // buildFields(), which hands the model the type it already has. The comparison avoids touching
    // the picker in the usual case, where the user's own choice brought the change.
    if (typePicker_.get_selected() != positionOf(model.proxyType())) typePicker_.set_selected(positionOf(model.proxyType()));
    proxyRows_.set_visible(proxied);
    // The footer is not a child of proxyRows_, so hiding the rows does not hide it and it needs a
    // rule of its own. It also depends on showProxy().
    footer_.set_visible(proxied && model.showProxy());
    passwordEntry_.property_placeholder_text() = model.proxyPasswordPlaceholder();

    testButton_.set_label(model.testButtonTitle());
    testButton_.set_sensitive(model.canTestProxy());
    spinner_.set_visible(model.isTestingProxy());
    spinner_.set_spinning(model.isTestingProxy());

    const auto& result = model.proxyTestResult();
    // Without a result the row is only hidden; its old text and style classes stay until the next
    // result replaces them.
    resultRow_.set_visible(result.has_value());
    if (result) {
        const bool ok = result->isSuccess;
        resultIcon_.set_from_icon_name(symbolIconName(ok ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"));
        // Plain text: the exit address and the message come from outside.
        resultLabel_.set_text(proxyTestResultText(*result));
        resultLabel_.set_selectable(ok);
        // The same icon and label serve every test, so the class of the opposite outcome has to go
        // first. After a failure followed by a success, the icon would otherwise carry both
        // "error" and "success".
        resultIcon_.remove_css_class(ok ? "error" : "success");
        resultIcon_.add_css_class(ok ? "success" : "error");
        // A success reads as data (monospaced, plain colour); a failure is red throughout.
        if (ok) {
            resultLabel_.remove_css_class("error");
            resultLabel_.add_css_class("monospace");
        } else {
            resultLabel_.remove_css_class("monospace");
            resultLabel_.add_css_class("error");
        }
    }

    const auto notice = model.incompleteProxyNotice();
    noticeLabel_.set_visible(notice.has_value());
    if (notice) noticeLabel_.set_text(*notice);
}

}  // namespace qv

/*
 * Draws a page failure as a centred, scrollable column whose fixed widgets are built once and
 * refilled for each failure. The constructor leaves the button row empty, and update() fills it
 * after comparing its input with what was last drawn. The icon, tint and button choice come from
 * the error model, while this code adds translated text and wires each button to a callback. A
 * button carries its kind in its widget name, which is how press() finds it again.
 */
#include "window/PageErrorView.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "widgets/PaneWidgets.hpp"

#include <gtkmm/button.h>

namespace qv {

PageErrorView::PageErrorView(Actions actions)
    : actions_(std::move(actions)), column_(Gtk::Orientation::VERTICAL, 18), buttons_(Gtk::Orientation::HORIZONTAL, 10) {
    add_css_class("page-error-view");
    // Without horizontal scrolling the labels must wrap to the pane's width, and a column that is
    // too tall scrolls vertically.
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_hexpand(true);
    set_vexpand(true);

    column_.set_margin_start(28);
    column_.set_margin_end(28);
    column_.set_margin_top(48);
    column_.set_margin_bottom(48);
    column_.set_valign(Gtk::Align::CENTER);
    column_.set_vexpand(true);

    badge_.add_css_class("page-error-badge");
    badge_.set_size_request(64, 64);
    badge_.set_halign(Gtk::Align::CENTER);
    icon_.set_pixel_size(30);
    // The icon is decoration beside the title, so a screen reader need not stop at it.
    hideFromScreenReaders(icon_);
    icon_.set_hexpand(true);
    icon_.set_vexpand(true);
    badge_.append(icon_);
    column_.append(badge_);

    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    title_.add_css_class("page-error-title");
    title_.set_justify(Gtk::Justification::CENTER);
    title_.set_wrap(true);
    message_.add_css_class("page-error-message");
    message_.set_justify(Gtk::Justification::CENTER);
    message_.set_wrap(true);
    message_.set_max_width_chars(60);
    // The view stays in the pane, empty, while no page has failed.
    hideFromScreenReadersWhileEmpty(title_);
    hideFromScreenReadersWhileEmpty(message_);
    texts->append(title_);
    texts->append(message_);
    column_.append(*texts);

    address_.add_css_class("page-error-address");
    address_.set_selectable(true);
    // Selectable labels take the focus: an empty one would be a stop with nothing to read.
    address_.set_visible(false);
    // The line limit takes effect only together with wrapping and ellipsizing. A long address
    // fills at most two lines and loses its middle, keeping the host and the end readable.
    // Wrapping by character is needed because an address may have no spaces to break at.
    address_.set_lines(2);
    address_.set_wrap(true);
    address_.set_wrap_mode(Pango::WrapMode::CHAR);
    address_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    address_.set_max_width_chars(56);
    address_.set_halign(Gtk::Align::CENTER);
    column_.append(address_);

    buttons_.set_halign(Gtk::Align::CENTER);
    buttons_.set_margin_top(4);
    column_.append(buttons_);

    code_.add_css_class("page-error-code");
    code_.set_selectable(true);
    code_.set_visible(false);
    code_.set_margin_top(4);
    column_.append(code_);

    set_child(column_);
}

// The column is a member and so is destroyed before the base class. Detaching it first keeps the
// scrolled window from still holding it at that point.
PageErrorView::~PageErrorView() { unset_child(); }

void PageErrorView::update(const PageLoadError& error, const Gdk::RGBA& accent, bool hasActiveProxy, bool canGoBack) {
    // The settings answer and the language are read on every call, because either can change while
    // the arguments stay equal. A missing callback counts as true, so the button is offered.
    Shown shown{error, accent, hasActiveProxy, canGoBack,
                !actions_.canOpenAppSettings || actions_.canOpenAppSettings(), interfaceLanguage()};
    // Nothing has been drawn before the first call, so the empty optional compares unequal and
    // drawing goes ahead. Later equal calls leave the buttons in place, and with them any keyboard
    // focus they hold.
    if (drawnFrom_ == shown) return;
    drawnFrom_ = std::move(shown);
    const ErrorAppearance appearance = errorAppearance(error.kind);
    symbol_ = appearance.symbol;
    icon_.set_from_icon_name(symbolIconName(appearance.symbol));
    // The badge outlives each failure, so the previous tint must go first or two tint classes
    // would apply at once.
    for (const char* tint : {"tint-orange", "tint-red", "tint-secondary"}) badge_.remove_css_class(tint);
    badge_.add_css_class(appearance.tint == ErrorTint::orange ? "tint-orange"
                         : appearance.tint == ErrorTint::red  ? "tint-red"
                                                               : "tint-secondary");
    title_.set_text(error.title());
    message_.set_text(error.message());
    address_.set_text(error.failedURLString);
    // The tooltip gives the full address where the label shortens it.
    address_.set_tooltip_text(error.failedURLString);
    address_.set_visible(!error.failedURLString.empty());
    // A missing code and an empty one are treated alike, and both hide the label.
    const std::string code = error.errorCodeLabel.value_or("");
    code_.set_text(code);
    code_.set_visible(!code.empty());

    while (auto* child = buttons_.get_first_child()) buttons_.remove(*child);
    shown_ = errorButtons(error, hasActiveProxy, canGoBack);
    // A button that could open nothing is not offered.
    if (actions_.canOpenAppSettings && !actions_.canOpenAppSettings()) std::erase(shown_, ErrorButton::appSettings);
    for (const ErrorButton kind : shown_) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        std::string symbol, text;
        // Points at a member of actions_, not at a local, so the click handler can keep the
        // pointer for as long as the view lives.
        std::function<void()>* action = nullptr;
        switch (kind) {
        case ErrorButton::reload:
            symbol = "arrow.clockwise", text = tr("Reload Page"), action = &actions_.onReload;
            button->add_css_class("suggested-action");
            // The accent is baked into this button's style, so a new accent has to trigger a
            // redraw.
            setWidgetStyle(*button, "background: " + cssColor(accent) + "; color: white;");
            break;
        case ErrorButton::proxySettings:
            symbol = "network.badge.shield.half.filled", text = tr("Check Proxy Settings…");
            action = &actions_.onOpenProxySettings;
            break;
        case ErrorButton::appSettings:
            symbol = "gearshape", text = tr("Open Settings…"), action = &actions_.onOpenAppSettings;
            break;
        case ErrorButton::goBack: symbol = "chevron.left", text = tr("Go Back"), action = &actions_.onGoBack; break;
        case ErrorButton::startPage:
            text = tr("Start Page"), action = &actions_.onBackToStartPage;
            button->add_css_class("flat");
            button->add_css_class("page-error-start");
            break;
        }
        // The start page button sets no symbol and shows text alone.
        if (!symbol.empty()) content->append(*makeSymbol(symbol, 14));
        content->append(*Gtk::make_managed<Gtk::Label>(text));
        button->set_child(*content);
        // The name is the enumerator's number, for example "3" for goBack, and press() compares
        // against the same form.
        button->set_name(std::to_string(static_cast<int>(kind)));
        // A callback that was never set makes the click do nothing.
        button->signal_clicked().connect([action] { if (*action) (*action)(); });
        buttons_.append(*button);
    }
}

bool PageErrorView::press(ErrorButton kind) {
    for (auto* child = buttons_.get_first_child(); child; child = child->get_next_sibling()) {
        if (child->get_name() == Glib::ustring(std::to_string(static_cast<int>(kind)))) {
            // Emitting the signal runs the same handler as a real click. The loop ends right after
            // it, so a callback that redraws the buttons cannot leave it stepping through removed
            // children.
            g_signal_emit_by_name(child->gobj(), "clicked");
            return true;
        }
    }
    return false;
}

}  // namespace qv

/*
 * Builds a small fixed-width window whose widgets are placed once in the constructor, while its
 * translatable texts are filled in separately by relabel(), so that a language change rewrites the
 * labels without rebuilding anything. The website button shows only the host of the address but
 * hands the full address to the callback given at construction. The constructor ends by choosing
 * the first focus, filling in the texts and connecting the language signal and the closing keys.
 * The destructor takes the language connection down again.
 */
#include "app/AboutWindow.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Sheets.hpp"

#include <glib.h>
#include <gdk/gdkkeysyms.h>
#include <gtkmm/box.h>
#include <gtkmm/eventcontrollerkey.h>

namespace qv {

namespace {

// Used both as default and as minimum width; the height of -1 beside it leaves the window as tall
// as its content needs.
constexpr int kWidth = 340;

constexpr const char* kAboutCss = R"css(
.qv-about .qv-about-name { font-size: 1.6em; font-weight: bold; }
.qv-about .qv-about-website { font-weight: 500; }
)css";

// An address with scheme, host and path gives just the host, without the port. One that does not
// parse, or has no host, comes back unchanged, so the button never ends up blank because of it.
std::string hostOf(const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return address;
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : address;
    // The host string belongs to the GUri, so it is copied into a std::string before this
    // reference is dropped.
    g_uri_unref(uri);
    return host;
}

}  // namespace

std::string AboutWindow::versionText(std::string_view version, std::string_view build) {
    // Version "1.2" with build "34" reads "Version 1.2 (34)" in English; the whole pattern is
    // translated, so a language can place the parts differently.
    return trf("Version %@ (%@)", version, build);
}

std::string AboutWindow::websiteAddress() { return build::kApiBaseUrl; }

AboutWindow::AboutWindow(std::function<void(const std::string&)> openURI) : openURI_(std::move(openURI)) {
    installDisplayStyle(get_display(), "qv-about-style", kAboutCss);
    add_css_class("qv-about");
    set_resizable(false);
    set_default_size(kWidth, -1);
    set_size_request(kWidth, -1);

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
    content->set_margin_start(28);
    content->set_margin_end(28);
    content->set_margin_top(24);
    content->set_margin_bottom(24);
    icon_.set_from_icon_name(build::kAppId);
    icon_.set_pixel_size(96);
    hideFromScreenReaders(icon_);
    content->append(icon_);

    auto* names = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    name_.add_css_class("qv-about-name");
    names->append(name_);
    version_.add_css_class("dim-label");
    version_.set_selectable(true);
    names->append(version_);
    content->append(*names);

    description_.add_css_class("dim-label");
    description_.set_wrap(true);
    description_.set_justify(Gtk::Justification::CENTER);
    description_.set_max_width_chars(36);
    description_.set_size_request(-1, -1);
    content->append(description_);

    auto* buttonContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* globe = Gtk::make_managed<Gtk::Image>();
    globe->set_from_icon_name(symbolIconName("safari"));
    hideFromScreenReaders(*globe);
    buttonContent->append(*globe);
    websiteLabel_.add_css_class("qv-about-website");
    websiteLabel_.set_text(hostOf(websiteAddress()));
    buttonContent->append(websiteLabel_);
    website_.set_child(*buttonContent);
    // The button's child is a box rather than plain text, so its accessible name is tied to the
    // label inside.
    labelControlBy(website_, websiteLabel_);
    website_.set_halign(Gtk::Align::CENTER);
    website_.signal_clicked().connect([this] {
        // An empty callback is allowed and makes the click do nothing.
        if (openURI_) openURI_(websiteAddress());
    });
    content->append(website_);
    set_child(*content);
    // The version line stays selectable for copying, but opening the window must not focus it:
    // a focused selectable label selects all its text.
    set_focus(website_);

    relabel();
    languageConnection_ = languageChangedSignal().connect([this] { relabel(); });
    closeOnControlW(*this);
    // Escape closes it as it closes every other small window of the program.
    auto escape = Gtk::EventControllerKey::create();
    escape->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) {
            // False lets every other key travel on to the focused widget.
            if (keyval != GDK_KEY_Escape) return false;
            close();
            return true;
        },
        false);
    add_controller(escape);
}

// The handler captures this window, so a language change after its destruction would otherwise
// reach a dead object.
AboutWindow::~AboutWindow() { languageConnection_.disconnect(); }

void AboutWindow::relabel() {
    set_title(tr("About Quorvel"));
    name_.set_text(tr("Quorvel"));
    version_.set_text(versionText(build::kVersion, build::kBuildNumber));
    description_.set_text(tr("A lightweight native Linux browser for running multiple isolated accounts side by side."));
}

}  // namespace qv

/*
 * Translates symbol names into icon names and lets a display's icon theme find the icons in the
 * program's own resource bundle. One table serves both the lookup of a symbol and the list of
 * bundled icons. The lookup returns a name and loads nothing, so a "qv-" icon draws only on a
 * display whose theme knows the resource path. That path is added for the default display on
 * request, and for other displays together with their first style sheet.
 */
#include "platform/gtk/Icons.hpp"

#include <gdkmm/display.h>
#include <gio/gio.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <array>
#include <utility>

// The GUI resource bundle is compiled into the static library; referencing it keeps its
// object file (and the constructor that registers it) in every program that shows icons.
extern "C" GResource* qv_gui_get_resource(void);

namespace qv {
namespace {

// Has no "qv-" prefix and is not in the table, so it never appears among the bundled names; the
// icon theme has to supply it.
constexpr const char* kPlaceholderIcon = "image-missing-symbolic";

// Symbol names (stored ones and the interface's own) and the icons that draw them, in one
// table for the whole program. Icons starting with "qv-" are ours.
// Sized by its entries, so that adding one can never fall outside a written count.
constexpr std::pair<std::string_view, const char*> kSymbolIcons[] = {
    {"globe", "qv-globe-symbolic"},
    {"sparkles", "qv-sparkles-symbolic"},
    {"clock", "document-open-recent-symbolic"},
    {"star.fill", "starred-symbolic"},
    {"folder.fill", "folder-symbolic"},
    {"briefcase.fill", "qv-briefcase-symbolic"},
    {"building.2.fill", "qv-building-symbolic"},
    {"house.fill", "user-home-symbolic"},
    {"person.2.fill", "system-users-symbolic"},
    {"megaphone.fill", "qv-megaphone-symbolic"},
    {"cart.fill", "qv-cart-symbolic"},
    {"bag.fill", "qv-bag-symbolic"},
    {"creditcard.fill", "qv-creditcard-symbolic"},
    {"chart.bar.fill", "qv-chart-bar-symbolic"},
    {"envelope.fill", "mail-unread-symbolic"},
    {"hammer.fill", "applications-engineering-symbolic"},
    {"checklist", "qv-checklist-symbolic"},
    // The interface's own symbols that the desktop theme draws well.
    {"plus", "list-add-symbolic"},
    {"chevron.up.chevron.down", "pan-down-symbolic"},
    {"chevron.down", "pan-down-symbolic"},
    {"chevron.up", "pan-up-symbolic"},
    {"chevron.left", "go-previous-symbolic"},
    {"square.grid.2x2", "view-grid-symbolic"},
    {"tray", "folder-symbolic"},
    {"folder", "folder-open-symbolic"},
    {"iphone", "phone-symbolic"},
    {"desktopcomputer", "computer-symbolic"},
    {"network.badge.shield.half.filled", "network-vpn-symbolic"},
    {"note.text", "text-x-generic-symbolic"},
    {"checkmark.shield", "security-high-symbolic"},
    {"lock.slash", "security-low-symbolic"},
    {"moon.zzz", "weather-clear-night-symbolic"},
    {"speaker.slash.fill", "audio-volume-muted-symbolic"},
    {"speaker.wave.2.fill", "audio-volume-high-symbolic"},
    {"arrow.down.circle", "folder-download-symbolic"},
    {"arrow.down.circle.fill", "folder-download-symbolic"},
    {"arrow.up.forward.square", "send-to-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.clockwise.circle", "view-refresh-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"circle", "radio-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"wifi.slash", "network-offline-symbolic"},
    {"bolt.horizontal.circle", "network-error-symbolic"},
    {"clock.badge.exclamationmark", "preferences-system-time-symbolic"},
    {"magnifyingglass", "edit-find-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"pin.fill", "view-pin-symbolic"},
    {"pin", "view-pin-symbolic"},
    {"square.on.square", "edit-copy-symbolic"},
    {"gearshape", "emblem-system-symbolic"},
    {"star", "non-starred-symbolic"},
    {"puzzlepiece.extension", "application-x-addon-symbolic"},
    {"person.crop.circle", "avatar-default-symbolic"},
    {"externaldrive", "drive-harddisk-symbolic"},
    {"safari", "web-browser-symbolic"},
    {"rectangle", "window-maximize-symbolic"},
    {"rectangle.split.2x1", "view-dual-symbolic"},
    {"rectangle.split.2x2", "view-grid-symbolic"},
    {"trash", "user-trash-symbolic"},
    {"person.crop.circle.fill", "avatar-default-symbolic"},
    {"folder.badge.plus", "folder-new-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"arrow.uturn.backward.circle", "edit-undo-symbolic"},
    {"camera", "camera-photo-symbolic"},
    {"camera.on.rectangle", "camera-web-symbolic"},
    {"speaker.slash", "audio-volume-muted-symbolic"},
    {"plus.square.on.square", "window-new-symbolic"},
    {"doc.text.magnifyingglass", "system-search-symbolic"},
    {"memorychip", "media-flash-symbolic"},
    {"checkmark.icloud", "emblem-ok-symbolic"},
    {"icloud.slash", "network-offline-symbolic"},
    {"arrow.triangle.2.circlepath.icloud", "emblem-synchronizing-symbolic"},
    {"exclamationmark.icloud", "dialog-warning-symbolic"},
    {"bag", "qv-bag-symbolic"},
    {"questionmark.circle", "dialog-question-symbolic"},
    {"star.slash", "qv-star-slash-symbolic"},
    {"curlybraces", "text-x-generic-symbolic"},
    {"pencil", "document-edit-symbolic"},
    {"macwindow.on.rectangle", "focus-windows-symbolic"},
};

}  // namespace

// The list is built on the first call and kept for the life of the program, so the returned
// reference stays valid. It follows the order of the table: "qv-globe-symbolic",
// "qv-sparkles-symbolic", "qv-briefcase-symbolic" and so on.
const std::vector<std::string>& bundledIconNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> found;
        for (const auto& [symbol, icon] : kSymbolIcons) {
            std::string name(icon);
            // Several symbols may share an icon: "bag.fill" and "bag" both map to
            // "qv-bag-symbolic", and the search keeps the second one out of the list.
            if (name.starts_with("qv-") && std::ranges::find(found, name) == found.end()) {
                found.push_back(std::move(name));
            }
        }
        return found;
    }();
    return names;
}

namespace {

// The resource function is called ahead of the display check, so the bundle is referenced even
// where there is no display to register it with.
void addBundledIcons(const Glib::RefPtr<Gdk::Display>& display) {
    qv_gui_get_resource();
    if (!display) return;
    // Each display has an icon theme of its own, so a path added to one is unknown to the others.
    auto theme = Gtk::IconTheme::get_for_display(display);
    // Gtk::Application adds this path by itself for our application id; tests and tools
    // that run without the application object rely on this call.
    const auto paths = theme->get_resource_path();
    // The path is looked for first because this runs again for each style sheet installed on the
    // same display; without the check it could be listed several times.
    if (std::ranges::find(paths, std::string(kBundledIconResourcePath)) == paths.end()) {
        theme->add_resource_path(kBundledIconResourcePath);
    }
}

}  // namespace

// Reaches the default display's theme alone. A window opened on another display gets its icons
// through installDisplayStyle.
void registerBundledIcons() { addBundledIcons(Gdk::Display::get_default()); }

// The mark that a sheet is installed is stored on the display object, so it vanishes with the
// display and a newly opened one is styled afresh. Keys are compared by their text: a second sheet
// under a used key is skipped, even when its CSS differs. Any other non-null data stored on the
// display under the same key would also count as installed, so keys should be distinctive.
void installDisplayStyle(const Glib::RefPtr<Gdk::Display>& display, const char* key, const char* css) {
    if (!display || g_object_get_data(G_OBJECT(display->gobj()), key)) return;
    // The value only has to be non-null for the check above. Nothing is allocated for it, so no
    // destroy function is needed.
    g_object_set_data(G_OBJECT(display->gobj()), key, GINT_TO_POINTER(1));
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    // The display keeps its own reference to the provider, so the local one may go. The rules
    // reach every widget on that display, above the theme's and below the user's own CSS, so
    // selectors have to be specific to the widgets they are meant for.
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    addBundledIcons(display);
}

// Scans the table from the top for an exact, case-sensitive match: "star.fill" gives
// "starred-symbolic", while "Star.Fill" falls through to the placeholder. The first match wins, so
// a second entry for the same symbol would never be reached.
std::string symbolIconName(std::string_view symbolName) {
    for (const auto& [symbol, icon] : kSymbolIcons) {
        if (symbol == symbolName) return icon;
    }
    return kPlaceholderIcon;
}

}  // namespace qv

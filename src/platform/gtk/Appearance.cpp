/*
 * Decides whether the program is drawn dark, from the user's setting, the desktop's colour scheme
 * and GTK's own defaults, and writes the result to GTK's dark preference. The portal side connects
 * to the session bus, subscribes to changes and reads the current value, all asynchronously, and
 * hands each answer to the controller. Every new setting or answer goes through update(), which
 * writes the preference if needed and then reports a change of isDark(). The preference is written
 * only while a definite choice exists and is handed back to GTK otherwise.
 */
#include "platform/gtk/Appearance.hpp"

#include "platform/GObjectPtr.hpp"
#include "platform/Log.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <glibmm/miscutils.h>
#include <gtk/gtk.h>

namespace qv {
namespace {

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
constexpr const char* kPreferDarkProperty = "gtk-application-prefer-dark-theme";

// The old Read method wraps the value in one more variant than ReadOne does; accept both.
std::optional<SystemColorScheme> colorSchemeFromValue(GVariant* value) {
    // An own reference lets the loop release each layer in the same way without touching the
    // caller's value.
    GVariant* current = g_variant_ref(value);
    // ReadOne's value arrives here as a plain number and skips the loop; Read's is a variant
    // around the number and takes one round.
    while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(current);
        g_variant_unref(current);
        current = inner;
    }
    std::optional<SystemColorScheme> scheme;
    // A value of another type gives none rather than noPreference; update() leaves GTK's default
    // in place for both.
    if (g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) {
        switch (g_variant_get_uint32(current)) {
            case 1: scheme = SystemColorScheme::preferDark; break;
            case 2: scheme = SystemColorScheme::preferLight; break;
            // 0 and numbers not known here count as no preference.
            default: scheme = SystemColorScheme::noPreference; break;
        }
    }
    g_variant_unref(current);
    return scheme;
}

}  // namespace

// Talks to the settings portal on the session bus. Every callback holds the cancellable; the
// controller cancels it on destruction, so no answer reaches a controller that is gone.
struct AppearanceController::Portal {
    AppearanceController* owner;
    std::string busName;
    // Portals before version 2 only know the older Read method, whose value is one variant deeper.
    enum class Method { readOne, read };

    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    GObjectPtr<GDBusConnection> connection;
    // Zero means not subscribed; GDBus never gives out 0 as a subscription id.
    guint subscription = 0;

    Portal(AppearanceController* owner, std::string busName) : owner(owner), busName(std::move(busName)) {}

    ~Portal() {
        g_cancellable_cancel(cancellable.get());
        // Cancelling does not end a signal subscription, so it is dropped separately; otherwise a
        // later signal would reach a freed Portal. Without a bus there is no connection to drop it
        // from.
        if (connection && subscription) g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
    }

    void start() { g_bus_get(G_BUS_TYPE_SESSION, cancellable.get(), &Portal::onBus, this); }

    static void onBus(GObject*, GAsyncResult* result, gpointer data) {
        GErrorPtr error;
        auto connection = adoptGObject(g_bus_get_finish(result, error.out()));
        if (!connection) {
            // After a cancel the Portal may already be destroyed, so this path returns without
            // touching data.
            const bool cancelled = error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (!cancelled) {
                logInfo("appearance",
                        fmt::format("No session bus, the desktop's colour scheme is not followed: {}", error.message()));
                static_cast<Portal*>(data)->owner->settlePortal();
            }
            return;
        }
        auto* self = static_cast<Portal*>(data);
        self->connection = std::move(connection);
        // Subscribed before the first read, so that a change made while the read is under way is
        // not missed.
        self->subscription = g_dbus_connection_signal_subscribe(
            self->connection.get(), self->busName.c_str(), kSettingsInterface, "SettingChanged", kPortalPath,
            kAppearanceNamespace, G_DBUS_SIGNAL_FLAGS_NONE, &Portal::onSettingChanged, self, nullptr);
        self->read(Method::readOne);
    }

    void read(Method method) {
        const bool readOne = method == Method::readOne;
        // The -1 picks GDBus's default timeout, so a portal that never replies ends as an error in
        // finishRead() and still settles.
        g_dbus_connection_call(connection.get(), busName.c_str(), kPortalPath, kSettingsInterface,
                               readOne ? "ReadOne" : "Read",
                               g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
                               readOne ? &Portal::onReadOne : &Portal::onRead, this);
    }

    // The single data pointer carries the Portal, so which callback runs tells finishRead() which
    // method was asked.
    static void onReadOne(GObject* source, GAsyncResult* result, gpointer data) {
        finishRead(source, result, data, Method::readOne);
    }
    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        finishRead(source, result, data, Method::read);
    }

    static void finishRead(GObject* source, GAsyncResult* result, gpointer data, Method method) {
        GErrorPtr error;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
        if (!reply) {
            const bool cancelled = error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED);
            // Only a failed ReadOne can lead to the older method. A failed Read settles instead,
            // so there are at most two calls.
            const bool oldPortal = method == Method::readOne && error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
            if (!cancelled && !oldPortal) {
                logInfo("appearance", fmt::format("The settings portal did not tell the colour scheme: {}", error.message()));
            }
            if (cancelled) return;
            auto* self = static_cast<Portal*>(data);
            if (oldPortal) {
                self->read(Method::read);
                return;
            }
            self->owner->settlePortal();
            return;
        }
        GVariant* value = nullptr;
        // Unpacking "v" gives a new reference, so both value and reply are released below.
        g_variant_get(reply, "(v)", &value);
        auto* self = static_cast<Portal*>(data);
        self->owner->setSystemColorScheme(colorSchemeFromValue(value));
        g_variant_unref(value);
        g_variant_unref(reply);
    }

    static void onSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
        // Unpacking with a format that does not match the type is a programming error in GLib, so
        // a signal of another shape is dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* nameSpace = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // The "&s" strings point into parameters and are not freed; value is a new reference and
        // is.
        g_variant_get(parameters, "(&s&sv)", &nameSpace, &key, &value);
        // The subscription filters by namespace but not by key, so changes of other keys in the
        // namespace arrive here too.
        if (std::string_view(nameSpace) == kAppearanceNamespace && std::string_view(key) == kColorSchemeKey) {
            static_cast<Portal*>(data)->owner->setSystemColorScheme(colorSchemeFromValue(value));
        }
        g_variant_unref(value);
    }
};

AppearanceController::AppearanceController(Glib::RefPtr<Gtk::Settings> settings, std::string portalBusName)
    : settings_(std::move(settings)) {
    if (settings_) {
        // The desktop (settings.ini, XSettings) can change the defaults under us.
        preferDarkNotify_ = settings_->property_gtk_application_prefer_dark_theme().signal_changed().connect(
            sigc::mem_fun(*this, &AppearanceController::notifyIfDarkChanged));
        themeNameNotify_ = settings_->property_gtk_theme_name().signal_changed().connect(
            sigc::mem_fun(*this, &AppearanceController::notifyIfDarkChanged));
    }
    // Taken before the portal is asked, so its first answer is reported only if it changes how the
    // program is drawn.
    lastDark_ = isDark();
    portal_ = std::make_unique<Portal>(this, std::move(portalBusName));
    portal_->start();
}

AppearanceController::~AppearanceController() {
    // The portal goes first so that no answer arrives during the teardown. The handlers are
    // disconnected before the reset below, which would otherwise call back into a controller being
    // destroyed.
    portal_.reset();
    preferDarkNotify_.disconnect();
    themeNameNotify_.disconnect();
    // Only a preference written here is reset, which gives GTK's own default back.
    if (settings_ && written_) gtk_settings_reset_property(settings_->gobj(), kPreferDarkProperty);
}

void AppearanceController::apply(AppAppearance appearance) {
    appearance_ = appearance;
    update();
}

void AppearanceController::setSystemColorScheme(std::optional<SystemColorScheme> scheme) {
    scheme_ = scheme;
    // An answer without a usable value settles the portal too: it has replied, and there is
    // nothing more to wait for.
    portalSettled_ = true;
    update();
}

void AppearanceController::settlePortal() {
    portalSettled_ = true;
    update();
}

void AppearanceController::update() {
    // None means GTK's default should rule. If the desktop goes from preferDark to noPreference,
    // wanted goes from true to none, and the preference written earlier is reset below.
    std::optional<bool> wanted;
    switch (appearance_) {
        case AppAppearance::light: wanted = false; break;
        case AppAppearance::dark: wanted = true; break;
        case AppAppearance::system:
            if (scheme_ == SystemColorScheme::preferDark) wanted = true;
            if (scheme_ == SystemColorScheme::preferLight) wanted = false;
            break;
    }
    if (settings_ && wanted != written_) {
        // Writing the same value again would still make GTK reload its theme; skip it.
        if (wanted) {
            settings_->property_gtk_application_prefer_dark_theme() = *wanted;
        } else {
            gtk_settings_reset_property(settings_->gobj(), kPreferDarkProperty);
        }
        written_ = wanted;
    }
    // Needed even when the property kept its value: choosing light under the theme "Adwaita-dark"
    // turns isDark() from true to false though the preference was false all along. If the write
    // has already triggered the notification, lastDark_ keeps this call silent.
    notifyIfDarkChanged();
}

bool AppearanceController::isDark() const {
    switch (appearance_) {
        case AppAppearance::light: return false;
        case AppAppearance::dark: return true;
        case AppAppearance::system: break;
    }
    // An unanswered portal compares unequal to both values and falls through to GTK's defaults, as
    // noPreference does.
    if (scheme_ == SystemColorScheme::preferDark) return true;
    if (scheme_ == SystemColorScheme::preferLight) return false;
    if (!settings_) return false;
    // Nothing of ours is written in this case once update() has run, so this reads the desktop's
    // own default.
    if (settings_->property_gtk_application_prefer_dark_theme().get_value()) return true;
    // A dark theme by name ("Adwaita-dark") or the GTK_THEME variable ("Adwaita:dark").
    const std::string theme = settings_->property_gtk_theme_name().get_value();
    if (theme.ends_with("-dark") || theme.ends_with("-Dark")) return true;
    // An unset variable reads as an empty string, which does not match.
    return Glib::getenv("GTK_THEME").ends_with(":dark");
}

void AppearanceController::notifyIfDarkChanged() {
    const bool dark = isDark();
    if (dark == lastDark_) return;
    // Stored before emitting, so a handler that calls apply() compares against the new value and
    // the same change is not reported twice.
    lastDark_ = dark;
    darkChanged_.emit(dark);
}

AppearanceController* appearanceController() {
    // Lives as long as the process: torn down after main() it would write to GTK's settings
    // while GTK itself is going away.
    static AppearanceController* controller = nullptr;
    if (!controller) {
        auto settings = Gtk::Settings::get_default();
        // A missing display is not remembered, so a later call tries again.
        if (!settings) return nullptr;
        controller = new AppearanceController(settings);
    }
    return controller;
}

void applyAppearance(AppAppearance appearance) {
    // Without a display the setting is not kept; a controller created later starts with "system".
    if (auto* controller = appearanceController()) controller->apply(appearance);
}

bool isDarkAppearance() {
    auto* controller = appearanceController();
    // Without a display the answer is light.
    return controller && controller->isDark();
}

}  // namespace qv

#pragma once

#include "platform/AppearanceSetting.hpp"

#include <giomm/cancellable.h>
#include <gtkmm/settings.h>
#include <sigc++/signal.h>

#include <memory>
#include <optional>
#include <string>

namespace qv {

// The desktop's colour-scheme preference as the XDG settings portal reports it
// ("org.freedesktop.appearance" "color-scheme").
enum class SystemColorScheme { noPreference = 0, preferDark = 1, preferLight = 2 };

// Applies the appearance setting to GTK: light and dark through the settings' preference for
// the dark theme variant, "system" by following the desktop's colour scheme from the settings
// portal, live. Without a portal answer, "system" leaves GTK's own default in place.
class AppearanceController {
public:
    static constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";

    // Starts asking the portal at once; the answer comes later and never blocks.
    explicit AppearanceController(Glib::RefPtr<Gtk::Settings> settings,
                                  std::string portalBusName = kPortalBusName);
    ~AppearanceController();
    AppearanceController(const AppearanceController&) = delete;
    AppearanceController& operator=(const AppearanceController&) = delete;

    void apply(AppAppearance appearance);
    AppAppearance appearance() const { return appearance_; }

    // The desktop's preference, once the portal has told it.
    std::optional<SystemColorScheme> systemColorScheme() const { return scheme_; }
    // True once the portal has answered or is known not to answer.
    bool portalSettled() const { return portalSettled_; }

    // Whether windows are drawn in the dark variant now.
    bool isDark() const;
    // Emitted with the new value whenever isDark() changes.
    sigc::signal<void(bool)>& signalDarkChanged() { return darkChanged_; }

    struct Portal;  // the D-Bus side, kept out of this header

private:
    friend struct Portal;
    void setSystemColorScheme(std::optional<SystemColorScheme> scheme);
    void settlePortal();
    void update();
    void notifyIfDarkChanged();

    Glib::RefPtr<Gtk::Settings> settings_;
    AppAppearance appearance_ = AppAppearance::system;
    std::optional<SystemColorScheme> scheme_;
    bool portalSettled_ = false;
    // What we last wrote to the preference; none while GTK's own default is in place.
    std::optional<bool> written_;
    bool lastDark_ = false;
    sigc::signal<void(bool)> darkChanged_;
    sigc::connection preferDarkNotify_, themeNameNotify_;
    std::unique_ptr<Portal> portal_;
};

// The controller for the default display, created on first use (nothing happens without a
// display).
AppearanceController* appearanceController();
void applyAppearance(AppAppearance appearance);
// Whether the program is drawn dark now, for colours that have a light and a dark variant.
bool isDarkAppearance();

}  // namespace qv

/*
 * Drives AppearanceController against GTK's shared settings object and a settings portal faked on
 * the session bus. A choice passed to apply sets GTK's dark preference directly, while the system
 * choice takes the portal's colour scheme, or GTK's default when there is none. Portal answers and
 * change signals arrive through the main loop, so the tests run it until the controller has
 * settled before looking. The fixture resets the shared preference ahead of each test, because a
 * value left by one would otherwise be taken for the default by the next.
 */
#include "platform/gtk/Appearance.hpp"

#include "support/gui/GtkTest.hpp"
#include "support/gui/SessionBusService.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// The fake portals use names of another form, so a controller given this name finds nobody to
// answer it.
constexpr const char* kNoPortal = "org.quorvel.test.NoSuchPortal";

bool preferDark(const Glib::RefPtr<Gtk::Settings>& settings) {
    return settings->property_gtk_application_prefer_dark_theme().get_value();
}

// A settings portal of our own on the session bus, on its own connection, under a test name so
// that the desktop's real portal is never started.
class FakePortal {
public:
    // The process id and a running number keep names apart between parallel test processes and
    // between portals in one process: the first portal of process 4242 is
    // org.quorvel.test.Portal4242.n1. The letter before the number is needed because a part of a
    // bus name may not start with a digit.
    explicit FakePortal(guint32 colorScheme, bool hasReadOne = true)
        : scheme_(colorScheme), hasReadOne_(hasReadOne),
          name_(fmt::format("org.quorvel.test.Portal{}.n{}", getpid(), ++counter())),
          service_(name_, "/org/freedesktop/portal/desktop",
                   "<node><interface name='org.freedesktop.portal.Settings'>"
                   "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                   "<arg type='v' direction='out'/></method>"
                   "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                   "<arg type='v' direction='out'/></method>"
                   "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
                   "</interface></node>",
                   [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                       answer(method, parameters, invocation);
                   }) {}

    bool ready() const { return service_.ready(); }
    const std::string& name() const { return name_; }
    const std::vector<std::string>& calls() const { return calls_; }

    // Stores the value before announcing it, so a read that follows the signal gives the same
    // number. The defaults name the colour scheme; passing another namespace or key sends a signal
    // the controller has to ignore.
    void change(guint32 scheme, const char* nameSpace = "org.freedesktop.appearance",
                const char* key = "color-scheme") {
        scheme_ = scheme;
        g_dbus_connection_emit_signal(service_.connection(), nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", nameSpace, key, g_variant_new_uint32(scheme)), nullptr);
        // Emitting only queues the message. The flush writes it out before the test goes on to
        // wait for its effect.
        g_dbus_connection_flush_sync(service_.connection(), nullptr, nullptr);
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }

    void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        // Recorded before the method is judged, so a refused ReadOne appears in calls() as well.
        calls_.push_back(method);
        const gchar* nameSpace = nullptr;
        const gchar* key = nullptr;
        // The & in the format borrows the strings from parameters, so they are not freed and must
        // not be kept after this call.
        g_variant_get(parameters, "(&s&s)", &nameSpace, &key);
        const bool known = std::string_view(nameSpace) == "org.freedesktop.appearance" &&
                           std::string_view(key) == "color-scheme";
        // Tested ahead of the key, so a portal without ReadOne refuses it for known and unknown
        // settings alike, as a missing method would be.
        if (method == "ReadOne" && !hasReadOne_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "No such method");
        } else if (!known) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
        } else if (method == "ReadOne") {
            // A D-Bus reply is a tuple, hence "(v)" around the single variant. The new variants
            // are floating and are taken over by the call.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_uint32(scheme_)));
        } else {
            // The old method wraps the value once more.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme_))));
        }
    }

    guint32 scheme_;
    bool hasReadOne_;
    std::string name_;
    std::vector<std::string> calls_;
    // Declared last so that it is built after name_, which it is given, and destroyed before
    // calls_ and the other members that its handler uses.
    test::SessionBusService service_;
};

class Appearance : public testing::Test {
protected:
    void SetUp() override {
        if (!test::haveDisplay()) GTEST_SKIP() << "no display";
        settings_ = Gtk::Settings::get_default();
        // The settings object outlives a test, so a preference set by an earlier one is dropped
        // before the default is read.
        gtk_settings_reset_property(settings_->gobj(), "gtk-application-prefer-dark-theme");
        themeDefault_ = preferDark(settings_);
        // With a dark default, falling back to the default could not be told from a dark choice
        // that was still in force.
        ASSERT_FALSE(themeDefault_) << "these tests expect a light desktop default";
    }
    void requirePortal(const FakePortal& portal) {
        if (!portal.ready()) GTEST_SKIP() << "no session bus";
    }

    Glib::RefPtr<Gtk::Settings> settings_;
    bool themeDefault_ = false;
};

TEST_F(Appearance, LightAndDarkSetGtksPreference) {
    AppearanceController controller(settings_, kNoPortal);
    std::vector<bool> changes;
    controller.signalDarkChanged().connect([&](bool dark) { changes.push_back(dark); });
    controller.apply(AppAppearance::dark);
    EXPECT_TRUE(preferDark(settings_));
    EXPECT_TRUE(controller.isDark());
    controller.apply(AppAppearance::light);
    EXPECT_FALSE(preferDark(settings_));
    EXPECT_FALSE(controller.isDark());
    // Exactly one entry per real change; a repeated notification would make the list longer.
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(Appearance, SystemWithoutAPortalLeavesGtksDefault) {
    AppearanceController controller(settings_, kNoPortal);
    // Dark goes first so that the switch to the system has something to undo. Without it the final
    // checks would pass even if apply did nothing.
    controller.apply(AppAppearance::dark);
    controller.apply(AppAppearance::system);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return controller.portalSettled(); }));
    EXPECT_FALSE(controller.systemColorScheme().has_value());
    EXPECT_EQ(preferDark(settings_), themeDefault_);
    EXPECT_FALSE(controller.isDark());
}

TEST_F(Appearance, SystemFollowsThePortalLive) {
    FakePortal portal(1);
    requirePortal(portal);
    AppearanceController controller(settings_, portal.name());
    std::vector<bool> changes;
    controller.signalDarkChanged().connect([&](bool dark) { changes.push_back(dark); });
    controller.apply(AppAppearance::system);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller.portalSettled(); }));
    EXPECT_EQ(controller.systemColorScheme(), SystemColorScheme::preferDark);
    EXPECT_TRUE(preferDark(settings_));
    EXPECT_TRUE(controller.isDark());

    // The three scheme values used here are 0 for no preference, 1 for dark and 2 for light.
    portal.change(0);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return controller.systemColorScheme() == SystemColorScheme::noPreference; }));
    EXPECT_EQ(preferDark(settings_), themeDefault_);
    EXPECT_FALSE(controller.isDark());

    // Other settings of the namespace and other namespaces are not the colour scheme.
    portal.change(1, "org.freedesktop.appearance", "accent-color");
    portal.change(1, "org.gnome.desktop.interface", "color-scheme");
    // Sent after the two decoys on the same connection, so they have been delivered by the time
    // preferLight is seen. Had either decoy's 1 been accepted, the list of changes would have
    // gained another true and false.
    portal.change(2);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return controller.systemColorScheme() == SystemColorScheme::preferLight; }));
    EXPECT_FALSE(preferDark(settings_));
    // The step from no preference to light adds no entry, since the result was already not dark.
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(Appearance, AnExplicitChoiceWinsOverTheDesktop) {
    FakePortal portal(1);
    requirePortal(portal);
    AppearanceController controller(settings_, portal.name());
    controller.apply(AppAppearance::light);
    // The portal is asked even while an explicit choice is in force; its answer is kept but not
    // applied.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller.portalSettled(); }));
    EXPECT_FALSE(preferDark(settings_));
    EXPECT_FALSE(controller.isDark());
    // Going back to the system takes the desktop's answer without asking again.
    controller.apply(AppAppearance::system);
    // Checked without running the main loop in between, so the scheme has to come from what the
    // controller already holds.
    EXPECT_TRUE(preferDark(settings_));
    EXPECT_TRUE(controller.isDark());
}

TEST_F(Appearance, OlderPortalsAreReadWithTheOldMethod) {
    FakePortal portal(1, /*hasReadOne=*/false);
    requirePortal(portal);
    AppearanceController controller(settings_, portal.name());
    controller.apply(AppAppearance::system);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller.portalSettled(); }));
    EXPECT_EQ(controller.systemColorScheme(), SystemColorScheme::preferDark);
    // The order shows that ReadOne is tried first and Read follows its refusal. The dark result
    // above also shows that the extra variant around Read's value is unwrapped.
    EXPECT_EQ(portal.calls(), (std::vector<std::string>{"ReadOne", "Read"}));
}

TEST_F(Appearance, ALeavingControllerRestoresGtksDefault) {
    {
        AppearanceController controller(settings_, kNoPortal);
        controller.apply(AppAppearance::dark);
        EXPECT_TRUE(preferDark(settings_));
        // Destroyed before the portal answers: the pending call must not reach it.
    }
    EXPECT_EQ(preferDark(settings_), themeDefault_);
    // Gives a late reply time to be dispatched while the controller is already gone.
    test::runMainLoopFor(std::chrono::milliseconds(100));
}

TEST_F(Appearance, TheProgramWideControllerDrivesTheDefaultSettings) {
    ASSERT_NE(appearanceController(), nullptr);
    // Two calls must give the same object, or a choice made through one would be unknown to the
    // other.
    EXPECT_EQ(appearanceController(), appearanceController());
    applyAppearance(AppAppearance::dark);
    EXPECT_TRUE(preferDark(settings_));
    EXPECT_TRUE(isDarkAppearance());
    applyAppearance(AppAppearance::light);
    EXPECT_FALSE(preferDark(settings_));
    EXPECT_FALSE(isDarkAppearance());
}

}  // namespace
}  // namespace qv

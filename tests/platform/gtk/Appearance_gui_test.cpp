#include "platform/gtk/Appearance.hpp"

#include "support/gui/GtkTest.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

constexpr const char* kNoPortal = "org.quorvel.test.NoSuchPortal";

bool preferDark(const Glib::RefPtr<Gtk::Settings>& settings) {
    return settings->property_gtk_application_prefer_dark_theme().get_value();
}

// A settings portal of our own on the session bus, on its own connection, under a test name so
// that the desktop's real portal is never started.
class FakePortal {
public:
    explicit FakePortal(guint32 colorScheme, bool hasReadOne = true) : scheme_(colorScheme), hasReadOne_(hasReadOne) {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!address) return;
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (!connection_) return;
        static const char* kXml =
            "<node><interface name='org.freedesktop.portal.Settings'>"
            "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method>"
            "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method>"
            "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
            "</interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable{&FakePortal::onCall, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        name_ = fmt::format("org.quorvel.test.Portal{}.n{}", getpid(), ++counter());
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned_ = result == 1;
            g_variant_unref(reply);
        }
    }
    ~FakePortal() {
        if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

    bool ready() const { return owned_; }
    const std::string& name() const { return name_; }
    const std::vector<std::string>& calls() const { return calls_; }

    void change(guint32 scheme, const char* nameSpace = "org.freedesktop.appearance",
                const char* key = "color-scheme") {
        scheme_ = scheme;
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", nameSpace, key, g_variant_new_uint32(scheme)), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakePortal*>(data);
        self->calls_.emplace_back(method);
        const gchar* nameSpace = nullptr;
        const gchar* key = nullptr;
        g_variant_get(parameters, "(&s&s)", &nameSpace, &key);
        const bool known = std::string_view(nameSpace) == "org.freedesktop.appearance" &&
                           std::string_view(key) == "color-scheme";
        if (std::string_view(method) == "ReadOne" && !self->hasReadOne_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "No such method");
        } else if (!known) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
        } else if (std::string_view(method) == "ReadOne") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_uint32(self->scheme_)));
        } else {
            // The old method wraps the value once more.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->scheme_))));
        }
    }

    guint32 scheme_;
    bool hasReadOne_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    std::string name_;
    bool owned_ = false;
    std::vector<std::string> calls_;
};

class Appearance : public testing::Test {
protected:
    void SetUp() override {
        if (!test::haveDisplay()) GTEST_SKIP() << "no display";
        settings_ = Gtk::Settings::get_default();
        gtk_settings_reset_property(settings_->gobj(), "gtk-application-prefer-dark-theme");
        themeDefault_ = preferDark(settings_);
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
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(Appearance, SystemWithoutAPortalLeavesGtksDefault) {
    AppearanceController controller(settings_, kNoPortal);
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

    portal.change(0);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return controller.systemColorScheme() == SystemColorScheme::noPreference; }));
    EXPECT_EQ(preferDark(settings_), themeDefault_);
    EXPECT_FALSE(controller.isDark());

    // Other settings of the namespace and other namespaces are not the colour scheme.
    portal.change(1, "org.freedesktop.appearance", "accent-color");
    portal.change(1, "org.gnome.desktop.interface", "color-scheme");
    portal.change(2);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return controller.systemColorScheme() == SystemColorScheme::preferLight; }));
    EXPECT_FALSE(preferDark(settings_));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(Appearance, AnExplicitChoiceWinsOverTheDesktop) {
    FakePortal portal(1);
    requirePortal(portal);
    AppearanceController controller(settings_, portal.name());
    controller.apply(AppAppearance::light);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller.portalSettled(); }));
    EXPECT_FALSE(preferDark(settings_));
    EXPECT_FALSE(controller.isDark());
    // Going back to the system takes the desktop's answer without asking again.
    controller.apply(AppAppearance::system);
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
    test::runMainLoopFor(std::chrono::milliseconds(100));
}

TEST_F(Appearance, TheProgramWideControllerDrivesTheDefaultSettings) {
    ASSERT_NE(appearanceController(), nullptr);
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

#include "platform/gtk/Icons.hpp"

#include "support/gui/GtkTest.hpp"
#include "widgets/WorkspaceIcons.hpp"

#include <gdkmm/display.h>
#include <giomm/resource.h>
#include <gtkmm/icontheme.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

Glib::RefPtr<Gtk::IconTheme> registeredTheme() {
    registerBundledIcons();
    return Gtk::IconTheme::get_for_display(Gdk::Display::get_default());
}

TEST(Icons, EveryBundledIconIsAResourceAndResolvesAsSymbolic) {
    QV_REQUIRE_DISPLAY();
    auto theme = registeredTheme();
    ASSERT_FALSE(bundledIconNames().empty());
    for (const auto& name : bundledIconNames()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Gio::Resource::get_file_exists_global_nothrow(
            std::string(kBundledIconResourcePath) + "/scalable/actions/" + name + ".svg"));
        EXPECT_TRUE(theme->has_icon(name));
        auto paintable = theme->lookup_icon(name, 16);
        ASSERT_TRUE(paintable);
        EXPECT_TRUE(paintable->is_symbolic());
        // A name the theme does not know comes back as its "missing" image, whose file is
        // not one of ours.
        auto file = paintable->get_file();
        ASSERT_TRUE(file);
        EXPECT_NE(file->get_uri().find(name), std::string::npos) << file->get_uri();
    }
}

TEST(Icons, RegisteringTwiceAddsThePathOnce) {
    QV_REQUIRE_DISPLAY();
    auto theme = registeredTheme();
    registerBundledIcons();
    const auto paths = theme->get_resource_path();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), std::string(kBundledIconResourcePath)), 1);
}

TEST(Icons, EveryWorkspaceIconAndFallbackSymbolHasAnIcon) {
    QV_REQUIRE_DISPLAY();
    auto theme = registeredTheme();
    for (WorkspaceIcon icon : allCases<WorkspaceIcon>()) {
        SCOPED_TRACE(rawValue(icon));
        const std::string name = bundledIconName(icon);
        EXPECT_NE(name, symbolIconName("no.such.symbol"));
        EXPECT_TRUE(theme->has_icon(name)) << name;
    }
    // The symbols that site-icon views fall back to.
    for (const char* symbol : {"globe", "sparkles", "clock", "star.fill"}) {
        SCOPED_TRACE(symbol);
        EXPECT_TRUE(theme->has_icon(symbolIconName(symbol)));
    }
}

TEST(Icons, UnknownSymbolsGetAPlaceholderThatExists) {
    QV_REQUIRE_DISPLAY();
    auto theme = registeredTheme();
    EXPECT_EQ(symbolIconName(""), symbolIconName("no.such.symbol"));
    EXPECT_TRUE(theme->has_icon(symbolIconName("no.such.symbol")));
}

}  // namespace
}  // namespace qv

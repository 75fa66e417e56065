/*
 * Checks that the symbol names used by the program lead to icons that the GTK theme can show. A
 * symbol name is mapped to an icon name, and the theme finds that icon among the bundled resources
 * once their path is registered. Unknown symbols map to a placeholder that itself exists, so
 * asking the theme is not enough: the tests also compare the mapped name with the placeholder's.
 */
#include "platform/gtk/Icons.hpp"

#include "navigation/NavigationIcons.hpp"
#include "settings/SettingsPanes.hpp"
#include "support/gui/GtkTest.hpp"
#include "widgets/WorkspaceIcons.hpp"

#include <gdkmm/display.h>
#include <giomm/resource.h>
#include <gtkmm/icontheme.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace qv {
namespace {

// Registers first, so the returned theme already has the bundled path. Tests may call it
// repeatedly in one process because a second registration adds nothing.
Glib::RefPtr<Gtk::IconTheme> registeredTheme() {
    registerBundledIcons();
    return Gtk::IconTheme::get_for_display(Gdk::Display::get_default());
}

TEST(Icons, EveryBundledIconIsAResourceAndResolvesAsSymbolic) {
    QV_REQUIRE_DISPLAY();
    auto theme = registeredTheme();
    // An empty list would let the loop below pass without checking anything.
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
    // registeredTheme has registered once already, so this is at least the second time for the
    // same display's theme.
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
        // An icon without a mapping of its own would get the placeholder's name, and has_icon
        // would still accept it.
        EXPECT_NE(name, symbolIconName("no.such.symbol"));
        EXPECT_TRUE(theme->has_icon(name)) << name;
    }
    // The symbols that site-icon views fall back to.
    for (const char* symbol : {"globe", "sparkles", "clock", "star.fill"}) {
        SCOPED_TRACE(symbol);
        EXPECT_TRUE(theme->has_icon(symbolIconName(symbol)));
    }
}

// The symbol names written in the program's source where an icon is drawn for them: the
// arguments of the icon lookups and of the helpers that draw a symbol, and the symbols that
// models hand to their views.
std::set<std::string> symbolNamesInSource() {
    // Three alternatives with one capture group each: an argument of a lookup or drawing helper,
    // an assignment to a symbol or icon, and a returned pair with an ErrorTint. For example,
    // symbolIconName("globe") puts globe in group 1. Names start with a lower-case letter and go
    // on with lower-case letters, digits and dots, so other strings are passed over.
    const std::regex uses(
        R"re((?:symbolIconName|navigationIconName|layoutIconName|iconFor|symbolImage|badgeIcon|\.build|iconButton\(\w+,)\(?\s*"([a-z][a-z0-9.]*)")re"
        R"re(|(?:\.symbol|symbol|\.icon) = "([a-z][a-z0-9.]*)")re"
        R"re(|return \{"([a-z][a-z0-9.]*)", ErrorTint)re");
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(QV_SOURCE_DIR) / "src")) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        // The whole file is searched as one string, so a call whose argument stands on the next
        // line is found too.
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), uses), end; it != end; ++it) {
            // Group 0 is the whole match and is skipped. Just one of the others takes part in a
            // match, depending on the alternative.
            for (std::size_t group = 1; group < it->size(); ++group)
                if ((*it)[group].matched) found.insert((*it)[group].str());
        }
    }
    return found;
}

TEST(Icons, EverySymbolNameTheProgramDrawsHasAnIconTheThemeHas) {
    QV_REQUIRE_DISPLAY();
    auto theme = registeredTheme();
    std::set<std::string> symbols = symbolNamesInSource();
    // The scan must see the lookups, or it would pass on nothing.
    ASSERT_TRUE(symbols.contains("star.slash"));
    ASSERT_TRUE(symbols.contains("gearshape"));
    // These names come out of functions or are listed by hand, to add to what the scan finds in
    // the source. The set absorbs names that were found already.
    for (SettingsPane pane : allSettingsPanes()) symbols.insert(std::string(settingsPaneSymbol(pane)));
    for (WorkspaceIcon icon : allCases<WorkspaceIcon>()) symbols.insert(systemImage(icon));
    for (const char* symbol : {"rectangle", "rectangle.split.2x1", "rectangle.split.2x2", "checkmark.shield", "folder",
                               "checkmark.icloud", "icloud.slash", "arrow.triangle.2.circlepath.icloud",
                               "exclamationmark.icloud", "person.crop.circle", "person.crop.circle.fill"})
        symbols.insert(symbol);
    for (const std::string& symbol : symbols) {
        SCOPED_TRACE(symbol);
        const std::string icon = navigationIconName(symbol);
        EXPECT_NE(icon, symbolIconName("no.such.symbol"));
        EXPECT_TRUE(theme->has_icon(icon)) << icon;
    }
}

TEST(Icons, UnknownSymbolsGetAPlaceholderThatExists) {
    QV_REQUIRE_DISPLAY();
    auto theme = registeredTheme();
    // The empty name takes the same path as an unknown one and must not give an empty icon name.
    EXPECT_EQ(symbolIconName(""), symbolIconName("no.such.symbol"));
    EXPECT_TRUE(theme->has_icon(symbolIconName("no.such.symbol")));
}

}  // namespace
}  // namespace qv

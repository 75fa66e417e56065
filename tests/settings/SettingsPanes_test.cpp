/*
 * Checks the logic behind the settings window without opening one: which pane a stored preference
 * shows, how a control's edit reaches the store, and what the zoom picker and update section
 * display. A StoreHarness supplies the preferences and records what a write sends to the pool, the
 * appearance and the state file. The update section is fed by a scripted updater, so each case
 * decides its answers. Tests that change or depend on the interface language hold a LanguageScope.
 */
#include "settings/SettingsPanes.hpp"

#include "model/JsonCoding.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/UpdaterInterface.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/LanguageScope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace qv {
namespace {

// Panes of later issues too: a tab that shows the theme's "missing image" is easy to overlook.
TEST(SettingsPanes, EveryPaneHasAnIconOfItsOwnRatherThanThePlaceholder) {
    for (SettingsPane pane : allSettingsPanes()) {
        SCOPED_TRACE(std::string(settingsPaneSymbol(pane)));
        // Asking for a symbol that does not exist yields the placeholder, so the test need not
        // know the placeholder's own icon name.
        EXPECT_NE(symbolIconName(settingsPaneSymbol(pane)), symbolIconName("no.such.symbol"));
    }
}

// Separates two questions: whether a text names a pane at all, and whether that pane is in the
// list the window offers. Only the selection is given the list; a text that fails either question
// falls back to general.
TEST(SettingsPanes, ReadsOnlyTheExactRawValueOfAPaneTheWindowHas) {
    test::StoreHarness harness;
    const std::vector<SettingsPane> available{SettingsPane::general, SettingsPane::browsing};
    struct Case {
        std::optional<std::string> stored;
        std::optional<SettingsPane> parsed;
        SettingsPane shown;
    };
    // Case and blanks count: "Browsing" and " browsing" parse to nothing. "data" does parse to its
    // pane yet shows general, because available holds just general and browsing.
    const Case cases[] = {
        {std::nullopt, std::nullopt, SettingsPane::general},
        {"general", SettingsPane::general, SettingsPane::general},
        {"browsing", SettingsPane::browsing, SettingsPane::browsing},
        {"Browsing", std::nullopt, SettingsPane::general},
        {"Bookmarks", std::nullopt, SettingsPane::general},
        {"sync", std::nullopt, SettingsPane::general},
        {" browsing", std::nullopt, SettingsPane::general},
        {"", std::nullopt, SettingsPane::general},
        // A pane this build does not show yet is no choice either.
        {"data", SettingsPane::data, SettingsPane::general},
        {"extensions", SettingsPane::extensions, SettingsPane::general},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            harness.defaults.setString(kSelectedSettingsPaneKey, *c.stored);
            EXPECT_EQ(settingsPaneFromText(*c.stored), c.parsed) << *c.stored;
        } else {
            harness.defaults.remove(kSelectedSettingsPaneKey);
        }
        EXPECT_EQ(selectedSettingsPane(harness.defaults, available), c.shown) << c.stored.value_or("(absent)");
    }
    // A stored number is no pane.
    harness.defaults.setInt(kSelectedSettingsPaneKey, 1);
    // Browsing is at index 1 of available, so a reader that took the number for a position would
    // answer browsing and fail here.
    EXPECT_EQ(selectedSettingsPane(harness.defaults, available), SettingsPane::general);

    requestSettingsPane(harness.defaults, SettingsPane::browsing);
    EXPECT_EQ(harness.defaults.getString(kSelectedSettingsPaneKey), "browsing");
    // Round trip over the full list, so a pane whose raw value the parser does not know fails even
    // if the table above leaves it out.
    for (SettingsPane pane : allSettingsPanes()) EXPECT_EQ(settingsPaneFromText(rawValue(pane)), pane);
}

// Every control's write: the field is set, the pool gets it, the language and appearance follow,
// and the state file on disk holds it at once (no debounced save waits).
TEST(SettingsPanes, AWriteSetsAppliesAndSavesAtOnceEvenWhenNothingChanged) {
    // The language case switches the interface language of the whole process; the scope keeps that
    // from reaching later tests.
    test::LanguageScope keepLanguage(interfaceLanguage());
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> edit;
    };
    // Each edit has to move a field away from its default, as the first round expects exactly one
    // change signal. The home address keeps its outer blanks: a write stores the text as given.
    const Case cases[] = {
        {"appearance", [](AppSettings& s) { s.appearance = AppAppearance::dark; }},
        {"language", [](AppSettings& s) { s.language = AppLanguage::zhHans; }},
        {"bookmarks bar", [](AppSettings& s) { s.showBookmarksBar = false; }},
        {"unread badges", [](AppSettings& s) { s.showUnreadBadges = false; }},
        {"auto-sleep", [](AppSettings& s) { s.autoSleepInterval = AutoSleepInterval::off; }},
        {"search engine", [](AppSettings& s) { s.searchEngine = SearchEngine::duckduckgo; }},
        {"new tab", [](AppSettings& s) { s.newTabBehavior = NewTabBehavior::customURL; }},
        {"home address", [](AppSettings& s) { s.customHomepageURL = " example.org "; }},
        {"zoom", [](AppSettings& s) { s.defaultPageZoom = 1.25; }},
        {"self-signed", [](AppSettings& s) { s.allowSelfSignedLocalCerts = true; }},
        {"inspector", [](AppSettings& s) { s.enableWebInspector = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StoreHarness harness;
        auto store = harness.makeStore();
        AppSettings expected = store->settings.get();
        c.edit(expected);
        // Round 0 makes a real change, round 1 writes the same values again. The second write
        // sends no change signal yet must still reach the pool and the disk, so applying and
        // saving cannot depend on that signal.
        for (int round = 0; round < 2; ++round) {
            // With the old file gone, whatever is read back below was written by this call.
            // Removing a file that does not exist is no error.
            std::filesystem::remove(harness.stateFile());
            const auto applied = harness.pool->appliedSettings.size();
            int notified = 0;
            // The slot refers to this round's counter, so it is disconnected before the counter
            // goes out of scope.
            auto connection = store->settings.signalChanged().connect([&] { ++notified; });
            writeSetting(*store, c.edit);
            connection.disconnect();
            EXPECT_EQ(store->settings.get(), expected);
            EXPECT_EQ(notified, round == 0 ? 1 : 0);
            ASSERT_EQ(harness.pool->appliedSettings.size(), applied + 1) << "round " << round;
            EXPECT_EQ(harness.pool->appliedSettings.back(), expected);
            const auto saved = decodeStateDocument(harness.stateFileText());
            ASSERT_TRUE(saved.has_value()) << "round " << round << ": nothing saved";
            EXPECT_EQ(saved->settings, expected);
        }
        // Checked for all cases, so an edit to another field must leave the appearance and
        // language in step with the settings too.
        EXPECT_EQ(harness.appliedAppearances.back(), expected.appearance);
        EXPECT_EQ(interfaceLanguage(), interfaceLanguageOf(expected.language));
    }
}

// A stored zoom very close to a standard step snaps to it; another value is added to the list in
// sorted position. The cases bracket the limit: 0.7491 is 0.0009 away from 0.75 and snaps, while
// 1.002 is 0.002 away from 1.0 and gets an entry of its own.
TEST(SettingsPanes, ZoomChoicesKeepTheStoredValueSelectable) {
    const std::vector<double> standard{0.75, 0.8, 0.85, 0.9, 1.0, 1.1, 1.25, 1.5};
    struct Case {
        double stored;
        std::vector<double> choices;
        double selected;
        std::vector<std::string> labels;
    };
    // Labels are whole percentages, so two entries can look alike: 1.002 reads 100% beside the
    // real 1.0. The 0.333 and 3.0 cases insert at the two ends of the list.
    const Case cases[] = {
        {1.0, standard, 1.0, {"75%", "80%", "85%", "90%", "100%", "110%", "125%", "150%"}},
        {1.0004, standard, 1.0, {"75%", "80%", "85%", "90%", "100%", "110%", "125%", "150%"}},
        {0.7491, standard, 0.75, {"75%", "80%", "85%", "90%", "100%", "110%", "125%", "150%"}},
        {1.2, {0.75, 0.8, 0.85, 0.9, 1.0, 1.1, 1.2, 1.25, 1.5}, 1.2,
         {"75%", "80%", "85%", "90%", "100%", "110%", "120%", "125%", "150%"}},
        {1.002, {0.75, 0.8, 0.85, 0.9, 1.0, 1.002, 1.1, 1.25, 1.5}, 1.002,
         {"75%", "80%", "85%", "90%", "100%", "100%", "110%", "125%", "150%"}},
        {0.333, {0.333, 0.75, 0.8, 0.85, 0.9, 1.0, 1.1, 1.25, 1.5}, 0.333,
         {"33%", "75%", "80%", "85%", "90%", "100%", "110%", "125%", "150%"}},
        {3.0, {0.75, 0.8, 0.85, 0.9, 1.0, 1.1, 1.25, 1.5, 3.0}, 3.0,
         {"75%", "80%", "85%", "90%", "100%", "110%", "125%", "150%", "300%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(zoomChoices(c.stored), c.choices);
        EXPECT_EQ(selectedZoom(c.stored), c.selected);
        std::vector<std::string> labels;
        for (double zoom : zoomChoices(c.stored)) labels.push_back(zoomLabel(zoom));
        EXPECT_EQ(labels, c.labels);
    }
}

TEST(SettingsPanes, ZoomLabelsRoundHalvesAwayFromZeroAndSurviveValuesWithoutAPercentage) {
    // 0.125 is 12.5 percent and becomes 13%; -0.125 mirrors it as -13%, where rounding halves
    // upwards would give -12%. NaN, infinity and 1e300 fit no integer percentage and show a dash.
    const std::pair<double, std::string> cases[] = {
        {0.125, "13%"},
        {0.005, "1%"},
        {0.0, "0%"},
        {-0.125, "-13%"},
        {1.5, "150%"},
        {std::numeric_limits<double>::quiet_NaN(), "–"},
        {std::numeric_limits<double>::infinity(), "–"},
        {1e300, "–"},
    };
    for (const auto& [zoom, label] : cases) EXPECT_EQ(zoomLabel(zoom), label) << zoom;
    // A value that is not a number is still listed, and the picker is left with it.
    const auto choices = zoomChoices(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(choices.size(), 9u);
    // NaN is unequal even to itself, so comparing whole lists as above could not succeed here.
    EXPECT_TRUE(std::isnan(choices.back()));
}

// Answers from public fields that a case can set, and the two setters write to the same fields.
// The defaults describe a configured updater that is free to check, has both switches on and has
// never checked.
class ScriptedUpdater : public UpdaterInterface {
public:
    bool configured = true, canCheck = true, packageManaged = false, checks = true, downloads = true;
    std::optional<Date> last;
    bool isConfigured() const override { return configured; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool isPackageManaged() const override { return packageManaged; }
    bool automaticallyChecksForUpdates() const override { return checks; }
    void setAutomaticallyChecksForUpdates(bool value) override { checks = value; }
    bool automaticallyDownloadsUpdates() const override { return downloads; }
    void setAutomaticallyDownloadsUpdates(bool value) override { downloads = value; }
    std::optional<Date> lastUpdateCheckDate() const override { return last; }
    std::optional<std::string> availableUpdateVersion() const override { return std::nullopt; }
    void checkForUpdates() override {}
};

TEST(SettingsPanes, UpdateSectionReadsTheUpdater) {
    test::LanguageScope english(InterfaceLanguage::en);
    struct Case {
        const char* name;
        std::function<void(ScriptedUpdater&)> setUp;
        std::optional<std::string> statusPrefix;  // none: no status line
        std::optional<std::string> footer;
        bool switches, download, checkNow, downloadValue;
    };
    const std::string quitFooter = "Downloaded updates are installed when you quit Quorvel.";
    // With checks off the download switch is disabled but keeps its value of true. A running check
    // blocks the check button and leaves the switches enabled. Package management changes the
    // footer alone.
    const Case cases[] = {
        {"not configured", [](ScriptedUpdater& u) { u.configured = false; u.canCheck = false; },
         "Updates are not configured in this build.", std::nullopt, false, false, false, true},
        {"never checked", [](ScriptedUpdater&) {}, std::nullopt, quitFooter, true, true, true, true},
        {"checked", [](ScriptedUpdater& u) { u.last = Date::fromUnixSeconds(1'700'000'000); },
         "Last checked: 2023-11-", quitFooter, true, true, true, true},
        {"checks off keeps the download value", [](ScriptedUpdater& u) { u.checks = false; },
         std::nullopt, quitFooter, true, false, true, true},
        {"check running", [](ScriptedUpdater& u) { u.canCheck = false; u.downloads = false; },
         std::nullopt, quitFooter, true, true, false, false},
        {"package managed", [](ScriptedUpdater& u) { u.packageManaged = true; },
         std::nullopt, "Updates are delivered by your package manager.", true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUpdater updater;
        c.setUp(updater);
        const UpdateSection section = updateSection(updater, "1.4", "27");
        EXPECT_EQ(section.versionLine, "Version 1.4 (27)");
        ASSERT_EQ(section.statusLine.has_value(), c.statusPrefix.has_value());
        if (c.statusPrefix) {
            // The time stamp falls in the middle of a month, so the text up to the month holds in
            // any time zone, while the day and hour may not.
            EXPECT_TRUE(section.statusLine->starts_with(*c.statusPrefix)) << *section.statusLine;
        }
        EXPECT_EQ(section.footer, c.footer);
        EXPECT_EQ(section.switchesEnabled, c.switches);
        EXPECT_EQ(section.downloadSwitchEnabled, c.download);
        EXPECT_EQ(section.checkNowEnabled, c.checkNow);
        EXPECT_EQ(section.automaticDownloads, c.downloadValue);
    }
    // The build that has no updater.
    const UpdateSection none = updateSection(NullUpdater(), "1.4", "27");
    EXPECT_EQ(none.statusLine, "Updates are not configured in this build.");
    EXPECT_FALSE(none.switchesEnabled || none.checkNowEnabled || none.footer);

    // An empty version or build number is replaced by a dash, so the line keeps its shape.
    EXPECT_EQ(versionLine("", "27"), "Version - (27)");
    EXPECT_EQ(versionLine("1.4", ""), "Version 1.4 (-)");
    test::LanguageScope chinese(InterfaceLanguage::zhHans);
    EXPECT_EQ(versionLine("1.4", "27"), "版本 1.4 (27)");
}

}  // namespace
}  // namespace qv

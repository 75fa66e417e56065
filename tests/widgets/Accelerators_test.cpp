/*
 * Checks the accelerator table as data, without opening a window. Each key string goes through
 * parsed(), so keys are compared as GTK reads them, not as text: first against each other, then
 * against the editing keys that text entries need. The remaining tests compare the labels and the
 * environment-switching keys with literal strings, so a change to the table usually needs a
 * matching change here.
 */
#include "widgets/Accelerators.hpp"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

namespace qv {
namespace {

// What GTK makes of an accelerator: the key symbol and the modifiers, so that two spellings of
// one key ("<Control>x", "<Ctrl>X") count as the same key.
std::pair<guint, GdkModifierType> parsed(const std::string& accelerator) {
    guint key = 0;
    GdkModifierType modifiers{};
    EXPECT_TRUE(gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers)) << accelerator;
    // Lower-casing the key symbol makes "X" and "x" equal. Shift still counts, because it stays in
    // the modifiers.
    return {gdk_keyval_to_lower(key), modifiers};
}

TEST(Accelerators, EveryKeyParsesAndTriggersOneCommandOnly) {
    // Maps each parsed key to the first action that listed it, across the whole table.
    std::map<std::pair<guint, GdkModifierType>, std::string> owner;
    std::set<std::string> actions;
    for (const auto& entry : acceleratorTable()) {
        EXPECT_TRUE(entry.action.starts_with("app.")) << entry.action;
        EXPECT_TRUE(actions.insert(entry.action).second) << "listed twice: " << entry.action;
        for (const auto& accelerator : entry.accelerators) {
            const auto key = parsed(accelerator);
            EXPECT_NE(key.first, 0u) << accelerator;
            // emplace leaves an existing entry alone, so on a clash the iterator points at the
            // earlier owner, which the failure message names.
            const auto [it, added] = owner.emplace(key, entry.action);
            EXPECT_TRUE(added) << accelerator << " of " << entry.action << " is " << it->second << "'s already";
        }
    }
}

TEST(Accelerators, TheEditingKeysOfEntriesAndPagesStayFree) {
    std::set<std::pair<guint, GdkModifierType>> taken;
    for (const auto& entry : acceleratorTable()) {
        for (const auto& accelerator : entry.accelerators) taken.insert(parsed(accelerator));
    }
    // Modifier order does not matter here, since both sides are compared as parsed pairs.
    for (const char* editing : {"<Ctrl>a", "<Ctrl>c", "<Ctrl>v", "<Ctrl>x", "<Ctrl>z", "<Ctrl>y", "<Shift><Ctrl>z",
                                "<Shift><Ctrl>a", "<Ctrl>Insert", "<Shift>Insert", "<Shift>Delete"}) {
        EXPECT_FALSE(taken.contains(parsed(editing))) << editing;
    }
    // The Edit menu's own commands are reached from the menu only.
    for (auto action : {command::undo, command::redo, command::cut, command::copy, command::paste, command::selectAll}) {
        EXPECT_TRUE(acceleratorsFor(action).empty()) << action;
    }
}

TEST(Accelerators, LabelsAreTheDesktopsOwn) {
    // The expected text fixes the modifier order, Shift before Ctrl before Alt, and upper-case
    // letters.
    const std::pair<std::string_view, std::string> cases[] = {
        {command::copyURL, "Shift+Ctrl+C"},
        {command::back, "Ctrl+["},
        {command::nextTab, "Shift+Ctrl+]"},
        {command::reloadVisiblePanes, "Ctrl+Alt+R"},
        {command::actualSize, "Ctrl+0"},
        {command::zoomIn, "Ctrl+="},
        {command::quit, "Ctrl+Q"},
        {command::history, "Ctrl+H"},
    };
    for (const auto& [action, label] : cases) EXPECT_EQ(shortcutLabel(action), label) << action;
    EXPECT_EQ(shortcutLabel(command::switchToEnvironmentAt(8)), "Ctrl+9");
    // No keys, or a name the table does not know: no label.
    EXPECT_EQ(shortcutLabel(command::saveScreenshot), "");
    EXPECT_EQ(shortcutLabel("app.no-such-command"), "");
    // Modifiers without a key give no label either.
    EXPECT_EQ(acceleratorLabel("<Ctrl>"), "");

    for (const auto& entry : acceleratorTable()) {
        for (const auto& accelerator : entry.accelerators) {
            const std::string label = acceleratorLabel(accelerator);
            EXPECT_FALSE(label.empty()) << accelerator;
            for (const char* mac : {"⌘", "⇧", "⌥"}) EXPECT_EQ(label.find(mac), std::string::npos) << label;
        }
    }
}

TEST(Accelerators, SwitchToCoversTheFirstNineEnvironments) {
    for (int i = 0; i < command::kSwitchToCount; ++i) {
        // Indices start at 0 and keys at 1: index 0 has exactly "<Ctrl>1", index 8 "<Ctrl>9".
        EXPECT_EQ(acceleratorsFor(command::switchToEnvironmentAt(i)),
                  (std::vector<std::string>{"<Ctrl>" + std::to_string(i + 1)}));
    }
    EXPECT_TRUE(acceleratorsFor(command::switchToEnvironmentAt(9)).empty());
    // The action name carries the index itself, so the environment reached by Ctrl+4 is number 3
    // here.
    EXPECT_EQ(command::switchToEnvironmentAt(3), "app.switch-to-environment(3)");
}

}  // namespace
}  // namespace qv

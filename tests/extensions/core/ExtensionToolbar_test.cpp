// The toolbar's items for a tab, how the row divides them, a click on a button, the options
// page and reading an extension again, on the real manager with a runtime that answers actions
// as a test sets them.

#include "extensions/core/ExtensionManager.hpp"

#include "extensions/ExtensionTestSupport.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the runtime answers: actions by extension and tab (-1 stands for no tab).
struct Answers {
    // The string in the key is the unique identifier that uid() gives, not the bare Uuid. A
    // missing key is an answer in itself: actionForTab then returns nullopt, which the manager
    // treats differently from a stored ExtensionAction with empty fields.
    std::map<std::pair<std::string, int>, qx::ExtensionAction> actions;
    // One entry per click that reached the runtime, in call order: the identifier, a space, then
    // the tab number or "none".
    std::vector<std::string> performed;
};

// Looks into the shared Answers at each call, so a test can change them after the manager has its
// controller. Loading a context succeeds and window and tab events are dropped; what a test can
// observe goes through actionForTab and performAction.
class ActionController final : public qx::EngineController {
public:
    explicit ActionController(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}
    std::expected<void, std::string> loadContext(const qx::ContextSpec&) override { return {}; }
    void unloadContext(const std::string&) override {}
    void didOpenWindow() override {}
    void didCloseWindow() override {}
    void didOpenTab(int, Uuid) override {}
    void didActivateTab(int, std::optional<int>) override {}
    void didCloseTab(int, bool) override {}
    void didChangeTabProperties(int, unsigned) override {}
    // Finds the exact pair only. A known tab does not fall back to the entry under -1, so an
    // answer meant for a tab has to be stored under that tab's number.
    std::optional<qx::ExtensionAction> actionForTab(const std::string& id, std::optional<int> tab) const override {
        auto it = answers_->actions.find({id, tab.value_or(-1)});
        if (it == answers_->actions.end()) return std::nullopt;
        return it->second;
    }
    // Records the click without looking at isEnabled, so when a disabled action leaves no entry,
    // it was the manager that held the click back.
    void performAction(const std::string& id, std::optional<int> tab) override {
        answers_->performed.push_back(id + " " + (tab ? std::to_string(*tab) : "none"));
    }
    Task<std::vector<std::string>> fetchDataRecords() override { co_return std::vector<std::string>{}; }
    Task<void> removeData(std::vector<std::string>) override { co_return; }

private:
    std::shared_ptr<Answers> answers_;
};

// Gives the same Answers to each controller it makes, so all environments share one set of actions
// and one list of clicks.
class ActionEngine final : public qx::ExtensionEngine {
public:
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    // Reads the real folder with "en" as the language, so a manifest that cannot be parsed comes
    // back as an error here. The reload test relies on that to fill loadErrors.
    Task<std::expected<std::shared_ptr<const qx::Bundle>, std::string>> loadBundle(fs::path root) override {
        auto bundle = qx::Bundle::load(root, "en");
        if (!bundle) co_return std::unexpected(bundle.error());
        co_return std::make_shared<const qx::Bundle>(std::move(*bundle));
    }
    std::shared_ptr<qx::EngineController> makeController(Uuid) override {
        return std::make_shared<ActionController>(answers);
    }
};

// Fixed ids keep folder names and identifiers the same from run to run. The order of the items
// comes from the order given to install(), not from these values.
const Uuid kFirst = *Uuid::parse("A1000000-0000-4000-8000-000000000001");
const Uuid kSecond = *Uuid::parse("A2000000-0000-4000-8000-000000000002");
const Uuid kThird = *Uuid::parse("A3000000-0000-4000-8000-000000000003");
const Uuid kEnvironment = *Uuid::parse("E1000000-0000-4000-8000-000000000001");
const Uuid kOtherEnvironment = *Uuid::parse("E2000000-0000-4000-8000-000000000002");
const Uuid kTab = *Uuid::parse("7A000000-0000-4000-8000-000000000001");

// Each test first calls install() to put the extensions on disk and then start(), which reads them
// once. Later changes to the files need a reload to be seen.
class ExtensionToolbarTest : public ::testing::Test {
protected:
    fs::path folder() const { return dir_.path() / "Extensions"; }

    // Extensions written in list order; `records` says which are enabled and pinned.
    void install(const std::vector<std::pair<InstalledExtension, json>>& extensions) {
        std::vector<InstalledExtension> records;
        for (const auto& [record, manifest] : extensions) {
            // The folder is named by the record's fileName, which record() sets to the id's text.
            // The reload test rewrites manifests under kFirst.toString(), so the two have to stay
            // equal.
            test::writeText(folder() / record.fileName / "manifest.json", manifest.dump());
            records.push_back(record);
        }
        test::writeText(folder() / "extensions.json", encodeInstalledExtensions(records));
    }
    // Leaving `pinned` out stores no pin state at all, which is a third state beside true and
    // false.
    static InstalledExtension record(Uuid id, const std::string& name, bool enabled = true,
                                     std::optional<bool> pinned = std::nullopt) {
        return InstalledExtension{id, name, "1", enabled, Date::now(), id.toString(), pinned, std::nullopt};
    }
    // update() replaces top-level keys whole, without merging nested objects, so `extra` can also
    // override the name or version set here.
    static json manifest(const std::string& name, json extra = json::object()) {
        json m = {{"manifest_version", 3}, {"name", name}, {"version", "1"}};
        m.update(extra);
        return m;
    }
    // Asking for the controller is more than a check: it is what sets up kEnvironment. An
    // environment nobody asked for, like kOtherEnvironment in the first test, has no items. EXPECT
    // is used because ASSERT works only in functions that return void.
    std::shared_ptr<ExtensionManager> start() {
        auto manager = std::make_shared<ExtensionManager>(folder(), engine_, std::make_shared<test::FakeStoreAccess>());
        EXPECT_TRUE(test::awaitTask(manager->loadInstalledExtensions()));
        EXPECT_NE(manager->controller(kEnvironment), nullptr);
        return manager;
    }
    std::string uid(Uuid id) const { return ExtensionManager::uniqueIdentifier(id); }

    test::TempDir dir_;
    // Held by the fixture as well, so a test can set answers and read clicks while the manager is
    // running.
    std::shared_ptr<ActionEngine> engine_ = std::make_shared<ActionEngine>();
};

// The label can come from the runtime, the manifest's default_title or the installed name, and the
// icon from the runtime, the action's default_icon or the extension's own icons. Each source has a
// different value here, so the expected text shows which one won.
TEST_F(ExtensionToolbarTest, ItemsFollowTheListAndFallBackForWhatTheActionLeavesOut) {
    install({
        {record(kFirst, "First"), manifest("First", {{"icons", {{"16", "own16.png"}, {"48", "own48.png"}}},
                                                     {"action", {{"default_title", "From manifest"},
                                                                 {"default_icon", {{"16", "action16.png"}}}}}})},
        {record(kSecond, "Off", false), manifest("Off")},
        {record(kThird, "Third", true, false), manifest("Third", {{"options_page", "options.html"}})},
    });
    auto manager = start();

    struct Case {
        const char* name;
        std::optional<qx::ExtensionAction> runtime;  // what the runtime answers for the first
        std::string label, iconPath, badge, badgeColor;
        bool enabled;
    };
    // A runtime answer replaces the manifest's action as a whole, not field by field. The empty
    // ExtensionAction in the second case therefore gives "First" and own16.png, not "From
    // manifest" and action16.png.
    const std::vector<Case> cases = {
        {"no answer: the manifest's action", std::nullopt, "From manifest", "action16.png", "", "", true},
        {"empty title: the installed name", qx::ExtensionAction{}, "First", "own16.png", "", "", true},
        {"the runtime's own", qx::ExtensionAction{.label = "Counting", .iconPath = "set.png", .badgeText = "12", .badgeBackgroundColor = "#123456", .isEnabled = false}, "Counting", "set.png", "12",
         "#123456", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first makes a case without a runtime value mean a missing entry, whichever case
        // ran before it.
        engine_->answers->actions.clear();
        // Stored under -1 because the items are asked for without a tab.
        if (c.runtime) engine_->answers->actions[{uid(kFirst), -1}] = *c.runtime;
        const auto items = manager->toolbarItems(kEnvironment, std::nullopt);
        // The disabled one has no item; the unpinned one comes after in list order.
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].id, kFirst);
        EXPECT_EQ(items[0].label, c.label);
        EXPECT_EQ(items[0].iconPath, c.iconPath);
        // iconPath stays relative, as the manifest or runtime wrote it; iconRoot is the
        // extension's folder to resolve it against.
        EXPECT_EQ(items[0].iconRoot, folder() / kFirst.toString());
        EXPECT_EQ(items[0].badge, c.badge);
        EXPECT_EQ(items[0].badgeColor, c.badgeColor);
        EXPECT_EQ(items[0].isEnabled, c.enabled);
        EXPECT_TRUE(items[0].isPinned);  // no pin state counts as pinned
        EXPECT_FALSE(items[0].hasOptionsPage);

        // No action at all: its name, no icon, no badge, enabled.
        EXPECT_EQ(items[1].label, "Third");
        EXPECT_EQ(items[1].iconPath, "");
        EXPECT_EQ(items[1].badge, "");
        EXPECT_TRUE(items[1].isEnabled);
        EXPECT_FALSE(items[1].isPinned);
        EXPECT_TRUE(items[1].hasOptionsPage);
    }

    // A tab's own answer holds for that tab once it has a live page; before, the default one.
    engine_->answers->actions[{uid(kFirst), -1}] = qx::ExtensionAction{.label = "Default"};
    EXPECT_EQ(manager->toolbarItems(kEnvironment, kTab)[0].label, "Default");
    manager->didOpenTab({kEnvironment, kTab});
    // The manager assigns the tab's number, so it can be read only after didOpenTab. The runtime's
    // answer for the tab has to be stored under this number.
    const int tab = *manager->extensionTabId(kTab);
    engine_->answers->actions[{uid(kFirst), tab}] = qx::ExtensionAction{.label = "For the tab", .badgeText = "3"};
    EXPECT_EQ(manager->toolbarItems(kEnvironment, kTab)[0].label, "For the tab");
    EXPECT_EQ(manager->toolbarItems(kEnvironment, kTab)[0].badge, "3");
    // The tab's answer must not leak into a question asked without a tab.
    EXPECT_EQ(manager->toolbarItems(kEnvironment, std::nullopt)[0].label, "Default");

    // An environment without a controller has no items.
    EXPECT_TRUE(manager->toolbarItems(kOtherEnvironment, std::nullopt).empty());
}

// Splitting works on plain values, so no manager is needed. Up to four pinned items are shown;
// further pinned ones and the unpinned ones go to the overflow in list order. The puzzle appears
// when the setting is on or the overflow has something in it.
TEST(ExtensionToolbarRow, SplitsPinnedButtonsFromTheMenuAndDecidesThePuzzle) {
    // The id is random because the checks compare labels only.
    auto item = [](int n, bool pinned, std::string badge = "") {
        ExtensionToolbarItem made;
        made.id = Uuid::random();
        made.label = "E" + std::to_string(n);
        made.isPinned = pinned;
        made.badge = std::move(badge);
        return made;
    };
    // Joins the labels with commas, so one comparison covers both which items are there and their
    // order. An empty list gives an empty string.
    auto labels = [](const std::vector<ExtensionToolbarItem>& items) {
        std::string text;
        for (const auto& i : items) text += (text.empty() ? "" : ",") + i.label;
        return text;
    };
    struct Case {
        const char* name;
        std::vector<ExtensionToolbarItem> items;
        bool setting;
        std::string shown, overflow;
        bool puzzle, dot, nothing;
    };
    // In the fifth case E1 is unpinned with badge "3" and E2 is pinned. E2 is shown, E1 goes to
    // the overflow, which brings up the puzzle although the setting is off, and E1's badge puts
    // the dot on it.
    const std::vector<Case> cases = {
        {"six pinned: four shown, the puzzle forced",
         {item(1, true), item(2, true), item(3, true), item(4, true), item(5, true), item(6, true)}, false,
         "E1,E2,E3,E4", "E5,E6", true, false, false},
        {"three pinned, setting off: no puzzle", {item(1, true), item(2, true), item(3, true)}, false, "E1,E2,E3", "",
         false, false, false},
        {"nothing, setting off: nothing drawn", {}, false, "", "", false, false, true},
        {"nothing, setting on: only the puzzle", {}, true, "", "", true, false, false},
        {"an unpinned one in the menu, in list order", {item(1, false, "3"), item(2, true)}, false, "E2", "E1", true, true,
         false},
        {"a badge on a shown button puts no dot on the puzzle", {item(1, true, "9"), item(2, false)}, true, "E1", "E2",
         true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtensionToolbarRow row = splitToolbarItems(c.items, c.setting);
        EXPECT_EQ(labels(row.shown), c.shown);
        EXPECT_EQ(labels(row.overflow), c.overflow);
        EXPECT_EQ(row.showsPuzzle, c.puzzle);
        EXPECT_EQ(row.overflowHasBadge, c.dot);
        EXPECT_EQ(row.drawsNothing(), c.nothing);
    }
    // The title adds the badge in brackets after two spaces. With the badge cleared, neither
    // brackets nor trailing spaces may remain.
    ExtensionToolbarItem notes = item(0, false, "3");
    notes.label = "Notes";
    EXPECT_EQ(overflowEntryTitle(notes), "Notes  (3)");
    notes.badge.clear();
    EXPECT_EQ(overflowEntryTitle(notes), "Notes");
}

// The manager returns the pop-up's address for the caller to show, or nullopt. Since nullopt does
// not tell whether the click was delivered, the test also reads `performed`.
TEST_F(ExtensionToolbarTest, AClickShowsThePopupOrGoesToTheExtension) {
    install({
        {record(kFirst, "Popup"), manifest("Popup", {{"action", {{"default_popup", "/pop/up.html"}}}})},
        {record(kSecond, "Clicks"), manifest("Clicks", {{"action", json::object()}})},
    });
    auto manager = start();
    const std::string base = manager->baseURL(kFirst, kEnvironment);
    // The slash that starts the manifest's path is not doubled: the base URL ends without one.
    EXPECT_EQ(manager->performAction(kFirst, kEnvironment, std::nullopt), base + "/pop/up.html");
    EXPECT_TRUE(engine_->answers->performed.empty());

    // Without a pop-up the click reaches the extension, with the tab once it is known.
    EXPECT_EQ(manager->performAction(kSecond, kEnvironment, kTab), std::nullopt);
    manager->didOpenTab({kEnvironment, kTab});
    EXPECT_EQ(manager->performAction(kSecond, kEnvironment, kTab), std::nullopt);
    const std::string tab = std::to_string(*manager->extensionTabId(kTab));
    // The first click came before didOpenTab, so it carries "none"; the second carries the number
    // the tab got in between.
    EXPECT_EQ(engine_->answers->performed, (std::vector<std::string>{uid(kSecond) + " none", uid(kSecond) + " " + tab}));

    // A disabled action, or no context in the environment: nothing happens.
    engine_->answers->actions[{uid(kSecond), -1}] = qx::ExtensionAction{.isEnabled = false};
    EXPECT_EQ(manager->performAction(kSecond, kEnvironment, std::nullopt), std::nullopt);
    EXPECT_EQ(manager->performAction(kFirst, kOtherEnvironment, std::nullopt), std::nullopt);
    EXPECT_EQ(engine_->answers->performed.size(), 2u);
}

TEST_F(ExtensionToolbarTest, OptionsPagesOpenOnlyForALoadedContextThatHasOne) {
    install({
        {record(kFirst, "With"), manifest("With", {{"options_ui", {{"page", "settings/index.html"}}}})},
        {record(kSecond, "Without"), manifest("Without")},
    });
    auto manager = start();
    test::RecordingPageOpener pages;
    // Two different reasons to open nothing: kSecond has a context but no options page, while
    // kFirst has a page but no context in kOtherEnvironment.
    manager->openOptionsPage(kSecond, kEnvironment, pages);
    manager->openOptionsPage(kFirst, kOtherEnvironment, pages);
    EXPECT_TRUE(pages.opened.empty());
    manager->openOptionsPage(kFirst, kEnvironment, pages);
    using Opened = test::RecordingPageOpener::Opened;
    // This manifest path has no leading slash, so one is put between the base URL and the path.
    EXPECT_EQ(pages.opened, (std::vector<Opened>{{kEnvironment, kFirst,
                                                  manager->baseURL(kFirst, kEnvironment) + "/settings/index.html"}}));
}

TEST_F(ExtensionToolbarTest, ReloadingReadsTheFolderAgainAndTellsWhereItsPagesWent) {
    install({{record(kFirst, "First"), manifest("Before", {{"action", {{"default_title", "Before"}}}})}});
    auto manager = start();
    std::vector<Uuid> unloaded;
    // Connected after start(), so only the unloads caused by the reloads below are collected.
    manager->signalContextUnloaded().connect([&](Uuid extensionId, Uuid environmentId) {
        EXPECT_EQ(extensionId, kFirst);
        unloaded.push_back(environmentId);
    });
    const long long revision = manager->actionRevision.get();

    // Only the manifest changes; the record in extensions.json still says "First". The label
    // "After" can therefore come only from reading the folder again.
    test::writeText(folder() / kFirst.toString() / "manifest.json",
                    manifest("After", {{"action", {{"default_title", "After"}}}}).dump());
    ASSERT_TRUE(test::awaitTask(manager->reloadExtension(kFirst)));
    EXPECT_EQ(unloaded, std::vector<Uuid>{kEnvironment});
    // One reload counts as one change, although the old context is unloaded and a new one loaded.
    EXPECT_EQ(manager->actionRevision.get(), revision + 1);
    ASSERT_EQ(manager->toolbarItems(kEnvironment, std::nullopt).size(), 1u);
    EXPECT_EQ(manager->toolbarItems(kEnvironment, std::nullopt)[0].label, "After");

    // A manifest broken meanwhile: the load error, and no item until it is mended.
    test::writeText(folder() / kFirst.toString() / "manifest.json", "{");
    // The reload is expected to give true even for an unreadable manifest, so the failure has to
    // be looked up in loadErrors.
    ASSERT_TRUE(test::awaitTask(manager->reloadExtension(kFirst)));
    EXPECT_TRUE(manager->loadErrors.get().contains(kFirst));
    EXPECT_TRUE(manager->toolbarItems(kEnvironment, std::nullopt).empty());
    EXPECT_EQ(manager->webExtension(kFirst), nullptr);
    test::writeText(folder() / kFirst.toString() / "manifest.json", manifest("Mended").dump());
    ASSERT_TRUE(test::awaitTask(manager->reloadExtension(kFirst)));
    // A successful reading removes the old error, and the extension returns under the same id
    // without being installed again.
    EXPECT_FALSE(manager->loadErrors.get().contains(kFirst));
    ASSERT_EQ(manager->toolbarItems(kEnvironment, std::nullopt).size(), 1u);

    // Unknown ids change nothing.
    const long long before = manager->actionRevision.get();
    // kThird was not installed in this test. A reload that took place would have raised the
    // revision by one, as above.
    ASSERT_TRUE(test::awaitTask(manager->reloadExtension(kThird)));
    EXPECT_EQ(manager->actionRevision.get(), before);
}

TEST_F(ExtensionToolbarTest, TurningOffOrRemovingTellsThatItsPagesLostTheirExtension) {
    install({{record(kFirst, "First"), manifest("First")}});
    auto manager = start();
    // Asking for the second controller gives the extension a context there too, so turning it off
    // has two unloads to report.
    ASSERT_NE(manager->controller(kOtherEnvironment), nullptr);
    std::vector<Uuid> unloaded;
    manager->signalContextUnloaded().connect([&](Uuid, Uuid environmentId) { unloaded.push_back(environmentId); });
    manager->setEnabled(kFirst, false);
    // The order in which environments are reported is left open, so both lists are sorted before
    // they are compared.
    std::sort(unloaded.begin(), unloaded.end());
    std::vector<Uuid> both{kEnvironment, kOtherEnvironment};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(unloaded, both);
    unloaded.clear();
    // Turning it on again has to restore both contexts, or closing kOtherEnvironment would have no
    // unload to report.
    manager->setEnabled(kFirst, true);
    manager->closeEnvironment(kOtherEnvironment);
    EXPECT_EQ(unloaded, std::vector<Uuid>{kOtherEnvironment});
    unloaded.clear();
    // kOtherEnvironment is closed by now, so removal reports kEnvironment alone.
    manager->removeExtension(kFirst);
    EXPECT_EQ(unloaded, std::vector<Uuid>{kEnvironment});
}

}  // namespace
}  // namespace qv

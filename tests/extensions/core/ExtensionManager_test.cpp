/*
 * Runs the extension manager on a temporary folder with a fake engine and a fake store, and checks
 * both what it writes to disk and what it asks of the engine. The usual path is to write extension
 * folders and the list file, start a manager, ask it for an environment's controller, and compare
 * the engine's log line by line. Because the log is shared and keeps growing, tests clear it just
 * before the step they look at. Making a second manager on the same folder shows what the next
 * start would read, and actionRevision shows whether a call counted as a change.
 */
#include "extensions/core/ExtensionManager.hpp"

#include "extensions/ExtensionTestSupport.hpp"
#include "extensions/core/FakeExtensionEngine.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeController;
using test::FakeEngine;
using test::Log;

// The ids contain letters so that case matters: folder names and the list file use the upper-case
// form, engine identifiers and addresses the lower-case one.
const Uuid kExtension = *Uuid::parse("A1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF");
const Uuid kOther = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kEnvironment = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const Uuid kSecondEnvironment = *Uuid::parse("FFFFFFFF-0000-4000-8000-000000000001");

// fileName is the id's text, the same name installFolder gives the folder, so a record and its
// files find each other. Both optional values start out absent, which is not the same as false or
// empty.
InstalledExtension record(Uuid id, bool enabled = true) {
    return InstalledExtension{id, "Ext", "1.0", enabled, *parseIso8601("2025-03-01T08:15:00Z"), id.toString(),
                              std::nullopt, std::nullopt};
}

class ExtensionManagerTest : public ::testing::Test {
protected:
    // The folder lies one level below the temporary directory, leaving room beside it for files
    // the manager must not touch.
    fs::path folder() const { return dir_.path() / "Extensions"; }

    // This makes the files but does not list them. A test also needs writeList before the manager
    // can know the extension.
    void installFolder(Uuid id, json manifest) {
        fs::create_directories(folder() / id.toString());
        std::ofstream(folder() / id.toString() / "manifest.json") << manifest.dump();
    }
    static json manifest(const std::string& name, json permissions = json::array()) {
        return {{"manifest_version", 3}, {"name", name}, {"version", "1"}, {"permissions", permissions}};
    }
    // Call this before a manager is made, because the constructor already reads the list.
    void writeList(const std::vector<InstalledExtension>& list) {
        fs::create_directories(folder());
        std::ofstream(folder() / "extensions.json") << encodeInstalledExtensions(list);
    }
    std::shared_ptr<ExtensionManager> start() {
        // The names are the short labels the engine's log uses, so "A: unload …" belongs to the
        // first environment and "B: …" to the second.
        engine_->names[kEnvironment] = "A";
        engine_->names[kSecondEnvironment] = "B";
        auto manager = std::make_shared<ExtensionManager>(folder(), engine_, store_);
        Task<void> load = manager->loadInstalledExtensions();
        // The load has to finish without a main loop, so done() is checked right after the call.
        // Clearing the log afterwards hides the bundle loads from the tests.
        EXPECT_TRUE(load.done());
        engine_->log->clear();
        return manager;
    }
    Log& log() { return *engine_->log; }

    test::TempDir dir_;
    // The engine and the store outlive each manager, so a second manager in the same test works on
    // the same log and the same stored data.
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    std::shared_ptr<test::FakeStoreAccess> store_ = std::make_shared<test::FakeStoreAccess>();
};

// ---- The list file --------------------------------------------------------------------------

TEST(InstalledExtensionList, WritesSortedKeysAndLeavesOutAbsentValues) {
    InstalledExtension pinned = record(kExtension);
    // The id is parsed from lower case, yet the file below holds upper case: the writer fixes the
    // form and does not keep the spelling it was read from.
    pinned.id = *Uuid::parse("a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff");
    pinned.isPinned = false;
    pinned.webStoreId = "abcdefghijklmnopabcdefghijklmnop";
    const std::string text = encodeInstalledExtensions({pinned, record(kOther)});
    // Comparing the whole text pins key order and indentation too. An absent optional is left out
    // and not written as null, while isPinned false is written, because it differs from never
    // having been set.
    EXPECT_EQ(text, R"([
  {
    "fileName": "A1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF",
    "id": "A1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF",
    "installedAt": "2025-03-01T08:15:00Z",
    "isEnabled": true,
    "isPinned": false,
    "name": "Ext",
    "version": "1.0",
    "webStoreId": "abcdefghijklmnopabcdefghijklmnop"
  },
  {
    "fileName": "11111111-2222-4333-8444-555555555555",
    "id": "11111111-2222-4333-8444-555555555555",
    "installedAt": "2025-03-01T08:15:00Z",
    "isEnabled": true,
    "name": "Ext",
    "version": "1.0"
  }
])");
    EXPECT_EQ(decodeInstalledExtensions(text), (std::vector<InstalledExtension>{pinned, record(kOther)}));
}

TEST(InstalledExtensionList, OneBadRecordMakesTheFileUnreadable) {
    // A readable record is the starting point, so each case differs from it in one place and a
    // failure points at that value.
    json good = json::parse(encodeInstalledExtensions({record(kExtension)}))[0];
    // The changed record goes second, after a good one, so an unreadable result shows that one bad
    // record spoils the whole list. A discarded value serves as the sign to drop the key, since
    // null is itself one of the values to try.
    auto with = [&](const char* key, json value) {
        json changed = good;
        if (value.is_discarded()) changed.erase(key);
        else changed[key] = value;
        return json::array({good, changed}).dump();
    };
    const json removed = json(json::value_t::discarded);
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    };
    // Two records with the same id are still readable, so decoding does not look for duplicates.
    // Optional values may be null but not of another type, and a key it does not know is passed
    // over.
    const Case cases[] = {
        {"two good records", json::array({good, good}).dump(), true},
        {"a lower-case id", with("id", "a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff"), true},
        {"null optionals", with("isPinned", nullptr), true},
        {"an unknown key", with("color", "red"), true},
        {"no fileName", with("fileName", removed), false},
        {"no version", with("version", removed), false},
        {"an id that is no UUID", with("id", "not-a-uuid"), false},
        {"a date with a fraction", with("installedAt", "2025-03-01T08:15:00.5Z"), false},
        {"a date as a number", with("installedAt", 762500100), false},
        {"isEnabled as text", with("isEnabled", "true"), false},
        {"isPinned as a number", with("isPinned", 1), false},
        {"webStoreId as a list", with("webStoreId", json::array()), false},
        {"an object, not a list", good.dump(), false},
        {"not JSON", "[{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeInstalledExtensions(c.text).has_value(), c.readable) << c.what;
}

TEST_F(ExtensionManagerTest, AFileThatCannotBeDecodedIsMovedAsideBeforeItIsReplaced) {
    fs::create_directories(folder());
    // This is valid JSON, but the record lacks most of its keys, so reading fails at decoding and
    // not at parsing.
    const std::string broken = R"([{"id": "A1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF", "name": "Lost"}])";
    std::ofstream(folder() / "extensions.json") << broken;
    auto manager = std::make_shared<ExtensionManager>(folder(), engine_, store_);
    EXPECT_TRUE(manager->installed.get().empty());

    // The unreadable file counts as an empty list in memory. Saving then has to put the old bytes
    // aside first, or the new list would destroy the only copy of them.
    manager->installed.set({record(kOther)});
    manager->save();
    std::vector<fs::path> aside;
    for (const auto& item : fs::directory_iterator(folder()))
        if (item.path().filename().string().starts_with("extensions.json.unreadable-")) aside.push_back(item.path());
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream in(aside[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
    // The new list was written under the usual name and can be read back.
    EXPECT_EQ(std::make_shared<ExtensionManager>(folder(), engine_, store_)->installed.get(), std::vector{record(kOther)});

    // Only the file that failed is kept aside, once.
    manager->save();
    int count = 0;
    // The dot at the end of the prefix keeps extensions.json itself out of the count, so just
    // files set aside are counted. The second save replaces a file the manager wrote itself, so it
    // adds no further copy.
    for (const auto& item : fs::directory_iterator(folder())) count += item.path().filename().string().starts_with("extensions.json.") ? 1 : 0;
    EXPECT_EQ(count, 1);
}

TEST_F(ExtensionManagerTest, AWriteCutShortLeavesNoTemporaryFileForTheNextStart) {
    writeList({record(kExtension)});
    // A half-written temporary file beside an intact list, as left when writing stops before the
    // end. The list must be read as it is, and the leftover must go.
    const fs::path leftover = folder() / ".extensions.json.tmp-0123456789abcdef";
    std::ofstream(leftover) << R"([{"id": )";
    auto manager = start();
    EXPECT_EQ(manager->installed.get(), std::vector{record(kExtension)});
    EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(ExtensionManagerTest, SavingTwiceWritesTheSameBytes) {
    writeList({record(kExtension)});
    auto manager = start();
    // The first save may still change the form of a list written by the test, so the comparison is
    // between two saves.
    manager->save();
    std::ifstream first(folder() / "extensions.json");
    const std::string once(std::istreambuf_iterator<char>(first), {});
    manager->save();
    std::ifstream second(folder() / "extensions.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), once);
}

// ---- Start-up load --------------------------------------------------------------------------

TEST_F(ExtensionManagerTest, StartupLoadKeepsFailuresPerExtension) {
    // Five records cover the ways to fail side by side: one good, one without a folder, one whose
    // fileName leaves the folder, one named like an archive, and one good but disabled. None may
    // stop the ones after it.
    const Uuid missing = *Uuid::parse("22222222-2222-4222-8222-222222222222");
    const Uuid stranger = *Uuid::parse("33333333-3333-4333-8333-333333333333");
    const Uuid archive = *Uuid::parse("44444444-4444-4444-8444-444444444444");
    installFolder(kExtension, manifest("Ext"));
    installFolder(kOther, manifest("Other"));
    InstalledExtension elsewhere = record(stranger);
    elsewhere.fileName = "../victim";  // a list file edited by hand
    fs::create_directories(dir_.path() / "victim");
    std::ofstream(dir_.path() / "victim" / "manifest.json") << manifest("Not an installed extension").dump();
    InstalledExtension zipped = record(archive);
    zipped.fileName = archive.toString() + ".zip";
    writeList({record(kExtension), record(missing), elsewhere, zipped, record(kOther, false)});

    // The helper start() is not used here because it clears the log, and the bundle loads are what
    // this test reads.
    engine_->names[kEnvironment] = "A";
    auto manager = std::make_shared<ExtensionManager>(folder(), engine_, store_);
    Task<void> load = manager->loadInstalledExtensions();
    ASSERT_TRUE(load.done());
    EXPECT_EQ(manager->actionRevision.get(), 1);
    // The engine is asked for three of the five. The path outside the folder and the archive name
    // are turned away before it is called.
    EXPECT_EQ(log(), (Log{"loadBundle " + kExtension.toString(), "loadBundle " + missing.toString(),
                          "loadBundle " + kOther.toString()}));
    // Records that failed stay in the list. The failure is kept apart, in loadErrors under the
    // extension's id.
    EXPECT_EQ(manager->installed.get().size(), 5u);
    EXPECT_NE(manager->webExtension(kOther), nullptr);  // disabled extensions are read too
    const auto& errors = manager->loadErrors.get();
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors.at(missing), "The extension has no readable manifest.json.");
    EXPECT_TRUE(errors.contains(stranger));
    EXPECT_TRUE(errors.contains(archive));
    // The manifest outside the folder is still there: its record was neither loaded nor cleaned
    // up.
    EXPECT_TRUE(fs::exists(dir_.path() / "victim" / "manifest.json"));
    EXPECT_EQ(manager->webExtension(stranger), nullptr);

    // A controller made now gets only the enabled extension that could be read.
    log().clear();
    ASSERT_NE(manager->controller(kEnvironment), nullptr);
    // The address is made of the first 16 hex digits of the extension's id and of the
    // environment's id, both without dashes and in lower case: A1B2C3D4-E5F6-4A7B gives
    // a1b2c3d4e5f64a7b.
    EXPECT_EQ(log(), (Log{"makeController A", "A: openWindow",
                          "A: load a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff "
                          "webkit-extension://a1b2c3d4e5f64a7b-0a1b2c3d4e5f4a6b"}));
}

TEST_F(ExtensionManagerTest, AnEmptyListLoadsNothingAndMakesNoController) {
    auto manager = std::make_shared<ExtensionManager>(folder(), engine_, store_);
    Task<void> load = manager->loadInstalledExtensions();
    // The revision rises once for the finished load, even when there was nothing to load.
    EXPECT_EQ(manager->actionRevision.get(), 1);
    // With no extension installed there is no controller to be had, and the empty log shows that
    // the engine was not asked to make one.
    EXPECT_EQ(manager->controller(kEnvironment), nullptr);
    EXPECT_FALSE(manager->attachController(kEnvironment));
    EXPECT_TRUE(log().empty());
}

// ---- Controllers and contexts ---------------------------------------------------------------

TEST_F(ExtensionManagerTest, EachEnvironmentGetsItsOwnBaseURLForTheSameExtension) {
    installFolder(kExtension, manifest("Ext"));
    writeList({record(kExtension)});
    auto manager = start();
    ASSERT_TRUE(manager->attachController(kEnvironment));
    ASSERT_TRUE(manager->attachController(kSecondEnvironment));
    const auto* first = manager->context(kExtension, kEnvironment);
    const auto* second = manager->context(kExtension, kSecondEnvironment);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->uniqueIdentifier, "a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff");
    // The identifier is the same in both environments; what tells the two contexts apart is the
    // address.
    EXPECT_EQ(first->uniqueIdentifier, second->uniqueIdentifier);
    EXPECT_EQ(first->baseURL, "webkit-extension://a1b2c3d4e5f64a7b-0a1b2c3d4e5f4a6b");
    EXPECT_EQ(first->baseURL.size(), 52u);
    EXPECT_NE(first->baseURL, second->baseURL);
    EXPECT_EQ(first->root, folder() / kExtension.toString());
    // Asking again gives the same controller.
    log().clear();
    // The empty log is the proof that no second controller was made and nothing was loaded again.
    EXPECT_TRUE(manager->attachController(kEnvironment));
    EXPECT_TRUE(log().empty());
}

TEST_F(ExtensionManagerTest, GrantsWhatIsAskedForAndTheActiveTabWithMenus) {
    // This manifest does not ask for activeTab. It is granted in addition because contextMenus is
    // asked for, and the second extension, which has no menus, gets just its storage.
    installFolder(kExtension, manifest("Menus", {"contextMenus", "storage"}));
    installFolder(kOther, manifest("Plain", {"storage"}));
    writeList({record(kExtension), record(kOther)});
    auto manager = start();
    manager->controller(kEnvironment);
    EXPECT_EQ(manager->context(kExtension, kEnvironment)->grantedPermissions,
              (std::set<std::string>{"activeTab", "contextMenus", "storage"}));
    EXPECT_EQ(manager->context(kOther, kEnvironment)->grantedPermissions, std::set<std::string>{"storage"});
}

TEST_F(ExtensionManagerTest, AContextTheEngineRefusesKeepsItsError) {
    installFolder(kExtension, manifest("Refused"));
    writeList({record(kExtension)});
    auto manager = start();
    manager->controller(kEnvironment);
    EXPECT_EQ(manager->context(kExtension, kEnvironment), nullptr);
    // A refusal leaves the context null but does not lose the reason: the engine's own text is
    // stored under the extension's id.
    EXPECT_EQ(manager->loadErrors.get().at(kExtension), "refused by the engine");
}

TEST_F(ExtensionManagerTest, DisabledExtensionsGetNoContext) {
    installFolder(kExtension, manifest("Ext"));
    writeList({record(kExtension, false)});
    auto manager = start();
    ASSERT_NE(manager->controller(kEnvironment), nullptr);
    EXPECT_EQ(manager->context(kExtension, kEnvironment), nullptr);
    // The controller and its window are made as usual; what is missing is a load line for the
    // disabled extension.
    EXPECT_EQ(log(), (Log{"makeController A", "A: openWindow"}));
}

TEST_F(ExtensionManagerTest, TurningAnExtensionOffAndOnReachesEveryController) {
    installFolder(kExtension, manifest("Ext"));
    writeList({record(kExtension)});
    auto manager = start();
    manager->controller(kEnvironment);
    manager->controller(kSecondEnvironment);
    log().clear();
    const long long revision = manager->actionRevision.get();

    manager->setEnabled(kExtension, false);
    // One call reaches both controllers, in the order they were made.
    EXPECT_EQ(log(), (Log{"A: unload a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff", "B: unload a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff"}));
    // A fresh manager reads the file again, which shows that the change was saved and not just
    // kept in memory.
    EXPECT_FALSE(std::make_shared<ExtensionManager>(folder(), engine_, store_)->installed.get().at(0).isEnabled);
    manager->setEnabled(kExtension, false);  // saves and raises again, unloads nothing twice
    log().clear();
    manager->setEnabled(kExtension, true);
    EXPECT_EQ(log().size(), 2u);
    manager->setEnabled(kExtension, true);
    // Still the two loads from the call before: turning on what is already on loads nothing.
    EXPECT_EQ(log().size(), 2u);
    // Four calls for a known extension raise the revision by four, whether or not they changed
    // anything. An id that is not installed, as below, raises nothing.
    EXPECT_EQ(manager->actionRevision.get(), revision + 4);
    EXPECT_NE(manager->context(kExtension, kSecondEnvironment), nullptr);

    manager->setEnabled(Uuid::random(), false);
    EXPECT_EQ(manager->actionRevision.get(), revision + 4);
}

// ---- Tabs -----------------------------------------------------------------------------------

TEST_F(ExtensionManagerTest, TabsAreReportedWithIntegerIdsAndActivationsOnce) {
    installFolder(kExtension, manifest("Ext"));
    writeList({record(kExtension)});
    auto manager = start();
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    BrowserEnvironment environment;
    environment.id = kEnvironment;
    // The store names the first tab as active, which is why reporting it as opened also activates
    // it in the log below, without a call from the test.
    environment.activeTabId = first;
    store_->environmentFor = [&](Uuid) { return std::optional(environment); };

    manager->didOpenTab({kEnvironment, first});  // no controller yet: not known
    EXPECT_TRUE(log().empty());
    manager->controller(kEnvironment);
    log().clear();
    const long long revision = manager->actionRevision.get();

    // Some reports are sent twice on purpose. The second one must leave no line in the log.
    manager->didOpenTab({kEnvironment, first});
    manager->didOpenTab({kEnvironment, first});
    manager->didOpenTab({kEnvironment, second});
    manager->didActivateTab({kEnvironment, second});
    manager->didActivateTab({kEnvironment, second});
    manager->didChangeTabProperties(second, kTabTitleChanged | kTabURLChanged);
    manager->didCloseTab(second);
    manager->didCloseTab(second);
    manager->didActivateTab({kEnvironment, first});
    // Tab ids are whole numbers counted from 1, and the 3 in changeTab is the two change flags
    // combined. After tab 2 is closed, the next activation says "after none", because a closed tab
    // is no longer given as the previous one.
    EXPECT_EQ(log(), (Log{"A: openTab 1", "A: activateTab 1 after none", "A: openTab 2", "A: activateTab 2 after 1",
                          "A: changeTab 2 3", "A: closeTab 2", "A: activateTab 1 after none"}));
    // Nine calls raise the revision by three, so opening a known tab or repeating a report does
    // not count as a change.
    EXPECT_EQ(manager->actionRevision.get(), revision + 3);
    EXPECT_EQ(manager->extensionTabId(first), 1);
    // Closing a tab also forgets its number.
    EXPECT_EQ(manager->extensionTabId(second), std::nullopt);
}

TEST_F(ExtensionManagerTest, ClosingAnEnvironmentDropsItsController) {
    installFolder(kExtension, manifest("Ext"));
    writeList({record(kExtension)});
    auto manager = start();
    // Without a controller there is nothing to take down, so the call leaves both the revision and
    // the log untouched.
    manager->closeEnvironment(kEnvironment);  // never had one
    EXPECT_EQ(manager->actionRevision.get(), 1);
    EXPECT_TRUE(log().empty());

    manager->controller(kEnvironment);
    const Uuid tab = Uuid::random();
    manager->didOpenTab({kEnvironment, tab});
    log().clear();
    manager->closeEnvironment(kEnvironment);
    // The extension is unloaded while its window still exists, and the window is closed after
    // that.
    EXPECT_EQ(log(), (Log{"A: unload a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff", "A: closeWindow"}));
    EXPECT_EQ(manager->actionRevision.get(), 2);
    EXPECT_FALSE(manager->hasController(kEnvironment));
    // The tabs of the environment go with its controller, although nobody reported this one as
    // closed.
    EXPECT_EQ(manager->extensionTabId(tab), std::nullopt);
    EXPECT_EQ(manager->context(kExtension, kEnvironment), nullptr);
}

TEST_F(ExtensionManagerTest, RemovingDataReachesEnvironmentsWithoutAController) {
    installFolder(kExtension, manifest("Ext"));
    writeList({record(kExtension)});
    auto manager = start();
    (*engine_->data)["A"] = {"a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff", "other-extension"};
    (*engine_->data)["B"] = {"other-extension"};
    // Just the second environment has a controller, so the two take different paths through the
    // removal.
    manager->controller(kSecondEnvironment);
    log().clear();

    manager->removeExtensionData("a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff", {kEnvironment, kSecondEnvironment});
    // For A a controller is made just to reach its data. B uses the one it has and stops after the
    // fetch, because nothing stored there belongs to this extension.
    EXPECT_EQ(log(), (Log{"makeController A", "A: fetch", "A: remove a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff", "B: fetch"}));
    EXPECT_EQ((*engine_->data)["A"], std::set<std::string>{"other-extension"});
    EXPECT_FALSE(manager->hasController(kEnvironment));  // the temporary one is not kept

    log().clear();
    // Without an identifier everything found is removed, here the data of other-extension, which
    // the call before had left alone.
    manager->removeExtensionData(std::nullopt, {kSecondEnvironment});
    EXPECT_EQ(log(), (Log{"B: fetch", "B: remove other-extension"}));
}


// ---- Installing, moving, removing -----------------------------------------------------------

class ExtensionInstallTest : public ExtensionManagerTest {
protected:
    // The source lies outside the Extensions folder, so a copy found there later can only come
    // from the install.
    fs::path package(const std::string& name, json manifestJson) {
        const fs::path source = dir_.path() / "packages" / name;
        fs::create_directories(source);
        std::ofstream(source / "manifest.json") << manifestJson.dump();
        return source;
    }
    ExtensionManager::PendingInstall prepare(ExtensionManager& manager, const fs::path& source) {
        auto result = test::awaitTask(manager.prepareInstall(source));
        EXPECT_TRUE(result.has_value());
        // There are two layers to check: the outer one tells whether the task gave a result in
        // time, the inner one whether the staging succeeded or holds an error text.
        EXPECT_TRUE(result->has_value()) << (result && !result->has_value() ? result->error() : "");
        return **result;
    }
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
        // Directory order is not defined, so the names are sorted to make two listings comparable.
        std::ranges::sort(names);
        return names;
    }
};

TEST_F(ExtensionInstallTest, TheFirstInstallRebuildsThePagesAndLaterOnesDoNot) {
    auto manager = start();
    // A reference, so each later check reads the store's current count and not a copy from before
    // the installs.
    int& rebuilds = store_->rebuilds;

    auto first = prepare(*manager, package("first", manifest("First")));
    EXPECT_TRUE(manager->installed.get().empty());  // nothing is listed before the confirmation
    // The files are already in place before the confirmation, under the id chosen for the install.
    // Until then just the list does not know them.
    EXPECT_TRUE(fs::exists(folder() / first.fileName / "manifest.json"));
    EXPECT_EQ(first.fileName, first.id.toString());
    // The answer tells whether the pages were rebuilt: true for the first extension, false for the
    // second, and the counter stays at 1.
    EXPECT_TRUE(manager->confirmInstall(first));
    EXPECT_EQ(rebuilds, 1);

    // The controller exists before the second install, so confirming has to load the new extension
    // into it at once.
    manager->controller(kEnvironment);
    auto second = prepare(*manager, package("second", {{"manifest_version", 3}, {"name", "Second"}, {"version", "2.1"},
                                                         {"version_name", "2.1 beta"}}));
    log().clear();
    EXPECT_FALSE(manager->confirmInstall(second, "abcdefghijklmnopabcdefghijklmnop"));
    EXPECT_EQ(rebuilds, 1);
    EXPECT_NE(manager->context(second.id, kEnvironment), nullptr);  // loaded where a controller is

    const auto reread = std::make_shared<ExtensionManager>(folder(), engine_, store_)->installed.get();
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_EQ(reread[1].name, "Second");
    // The record takes version_name, "2.1 beta", over the plain version "2.1" when the manifest
    // has both.
    EXPECT_EQ(reread[1].version, "2.1 beta");
    EXPECT_TRUE(reread[1].isEnabled);
    // Installing pins the button with an explicit true, where a record without the value would be
    // left unset.
    EXPECT_EQ(reread[1].isPinned, true);
    EXPECT_EQ(reread[0].webStoreId, std::nullopt);
    EXPECT_EQ(reread[1].webStoreId, "abcdefghijklmnopabcdefghijklmnop");
}

// Sites an extension shows its files to see its address: the address of a new install tells
// nothing of the environment, and what was installed before keeps the address it had.
TEST_F(ExtensionInstallTest, NewAddressesCarryNoEnvironmentIdAndInstalledOnesKeepTheirs) {
    // This one goes straight into the list file without prepareInstall, so it counts as installed
    // before and keeps the address built from both ids.
    installFolder(kExtension, manifest("Old"));
    writeList({record(kExtension)});
    auto manager = start();
    auto added = prepare(*manager, package("new", manifest("New")));
    manager->confirmInstall(added);
    ASSERT_TRUE(manager->attachController(kEnvironment));
    ASSERT_TRUE(manager->attachController(kSecondEnvironment));
    auto addresses = [&](ExtensionManager& m) {
        std::vector<std::string> made;
        // The order is the old extension in both environments, then the new one in both, so
        // entries 2 and 3 are the new install's addresses.
        for (Uuid id : {kExtension, added.id})
            for (Uuid environment : {kEnvironment, kSecondEnvironment})
                made.push_back(m.context(id, environment) ? m.context(id, environment)->baseURL : "none");
        return made;
    };
    const auto first = addresses(*manager);
    EXPECT_EQ(first[0], "webkit-extension://a1b2c3d4e5f64a7b-0a1b2c3d4e5f4a6b");
    std::string shortId = added.id.toLowerString();
    std::erase(shortId, '-');
    for (const std::string& address : {first[2], first[3]}) {
        // A new address keeps the length and the extension's half of the old form. Its second half
        // must hold neither environment's first 16 digits, but still has to differ between the
        // two.
        EXPECT_EQ(address.size(), 52u);
        EXPECT_TRUE(address.starts_with("webkit-extension://" + shortId.substr(0, 16) + "-")) << address;
        EXPECT_EQ(address.find("0a1b2c3d4e5f4a6b"), std::string::npos) << address;
        EXPECT_EQ(address.find("ffffffff00004000"), std::string::npos) << address;
    }
    EXPECT_NE(first[2], first[3]);

    // The next start gives every extension the address it had.
    auto again = start();
    ASSERT_TRUE(again->attachController(kEnvironment));
    ASSERT_TRUE(again->attachController(kSecondEnvironment));
    // The second half for the new install cannot be worked out from the environment's id, so equal
    // addresses here mean it was kept across the start.
    EXPECT_EQ(addresses(*again), first);
}

TEST_F(ExtensionInstallTest, FailuresAndCancelsLeaveNothingBehind) {
    auto manager = start();
    // Taken after the start, so files the manager makes for itself do not count as left behind.
    const auto before = folderNames();

    // Refused by the staging: its own text, nothing in the folder.
    const fs::path notAPackage = dir_.path() / "notes.txt";
    std::ofstream(notAPackage) << "plain text";
    auto refused = test::awaitTask(manager->prepareInstall(notAPackage));
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->has_value());
    EXPECT_FALSE(refused->error().empty());
    EXPECT_EQ(folderNames(), before);

    // Staged, but the manifest cannot be read as an extension.
    auto unreadable = test::awaitTask(manager->prepareInstall(package("broken", {{"manifest_version", 9}, {"name", "x"}})));
    // Having a result while holding no value means that the task ended and refused the package.
    // The copy that was already staged must be gone again, as the next check shows.
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_FALSE(unreadable->has_value());
    EXPECT_EQ(folderNames(), before);

    auto pending = prepare(*manager, package("kept", manifest("Kept")));
    // Cancelling takes the staged folder away. The list needs no undoing, since nothing was
    // entered before the confirmation.
    manager->cancelInstall(pending);
    EXPECT_EQ(folderNames(), before);
    EXPECT_TRUE(manager->installed.get().empty());
}

TEST_F(ExtensionInstallTest, MovingFollowsTheRuleForListRows) {
    std::vector<InstalledExtension> list;
    for (int i = 0; i < 5; ++i) list.push_back(record(Uuid::random()));
    struct Case {
        std::vector<std::size_t> sources;
        std::size_t destination;
        std::vector<int> order;
    };
    // The destination is a gap in the old order, counted before anything is taken out. Moving rows
    // 0 and 2 to 4 puts them before the old row 4 and gives 1 3 0 2 4. For row 1 the gaps 1 and 2
    // lie on either side of itself, so nothing changes, and 5 is the end of the list.
    const Case cases[] = {
        {{0, 2}, 4, {1, 3, 0, 2, 4}},
        {{1}, 5, {0, 2, 3, 4, 1}},
        {{1}, 1, {0, 1, 2, 3, 4}},
        {{1}, 2, {0, 1, 2, 3, 4}},
        {{3, 4}, 0, {3, 4, 0, 1, 2}},
        {{1, 9}, 0, {1, 0, 2, 3, 4}},  // a position past the list is ignored
    };
    for (const Case& c : cases) {
        // Each move is saved, so the list is written again to start every case from the same
        // order.
        writeList(list);
        auto manager = start();
        const long long revision = manager->actionRevision.get();
        manager->moveExtensions(c.sources, c.destination);
        std::vector<int> order;
        // Every moved record is turned back into its position in the original list, so the random
        // ids can be compared with the plain numbers of the case.
        for (const auto& moved : manager->installed.get())
            order.push_back(static_cast<int>(std::ranges::find(list, moved.id, &InstalledExtension::id) - list.begin()));
        EXPECT_EQ(order, c.order) << c.destination;
        // A move that leaves the order as it was still raises the revision once.
        EXPECT_EQ(manager->actionRevision.get(), revision + 1);
        EXPECT_EQ(std::make_shared<ExtensionManager>(folder(), engine_, store_)->installed.get(), manager->installed.get());
    }
}

TEST_F(ExtensionInstallTest, PinningStoresAnExplicitValue) {
    writeList({record(kExtension)});
    auto manager = start();
    manager->setPinned(kExtension, false);
    // The record had no value before, so reading false from a new manager shows that unpinning is
    // written down and not treated as absent.
    EXPECT_EQ(std::make_shared<ExtensionManager>(folder(), engine_, store_)->installed.get().at(0).isPinned, false);
    const long long revision = manager->actionRevision.get();
    manager->setPinned(Uuid::random(), true);
    EXPECT_EQ(manager->actionRevision.get(), revision);
}

TEST_F(ExtensionInstallTest, RemovingTakesTheExtensionOutOfEverything) {
    // Just this manifest names an options page, so hasOptionsPage can be seen to turn from true to
    // false with the removal.
    installFolder(kExtension, {{"manifest_version", 3}, {"name", "Ext"}, {"version", "1"}, {"options_page", "o.html"}});
    std::ofstream(folder() / kExtension.toString() / "o.html") << "options";
    installFolder(kOther, manifest("Other"));
    writeList({record(kExtension), record(kOther)});
    auto manager = start();
    // The store lists both environments, and B holds data for the extension without having a
    // controller. Removing must reach that data too.
    store_->ids = {kEnvironment, kSecondEnvironment};
    (*engine_->data)["B"] = {"a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff", "11111111-2222-4333-8444-555555555555"};
    manager->controller(kEnvironment);
    EXPECT_TRUE(manager->hasOptionsPage(kExtension));
    EXPECT_EQ(manager->loadedEnvironmentIds(kExtension), std::vector<Uuid>{kEnvironment});
    log().clear();
    const long long revision = manager->actionRevision.get();

    manager->removeExtension(kExtension);
    // The context is unloaded before any data is looked at. A has nothing stored, so its fetch is
    // not followed by a remove, while B gets a controller made for the purpose.
    EXPECT_EQ(log(), (Log{"A: unload a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff", "A: fetch", "makeController B", "B: fetch",
                          "B: remove a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff"}));
    EXPECT_FALSE(fs::exists(folder() / kExtension.toString()));
    EXPECT_TRUE(fs::exists(folder() / kOther.toString()));
    // Data of the other extension in the same environment stays.
    EXPECT_EQ((*engine_->data)["B"], std::set<std::string>{"11111111-2222-4333-8444-555555555555"});
    EXPECT_EQ(manager->webExtension(kExtension), nullptr);
    EXPECT_FALSE(manager->hasOptionsPage(kExtension));
    EXPECT_TRUE(manager->loadedEnvironmentIds(kExtension).empty());
    // Unloading, deleting data and files and saving the list count together as one change.
    EXPECT_EQ(manager->actionRevision.get(), revision + 1);
    const auto reread = std::make_shared<ExtensionManager>(folder(), engine_, store_)->installed.get();
    ASSERT_EQ(reread.size(), 1u);
    EXPECT_EQ(reread[0].id, kOther);

    // A folder already gone, with a load error: the record and the error still go.
    fs::remove_all(folder() / kOther.toString());
    manager->removeExtension(kOther);
    EXPECT_TRUE(manager->installed.get().empty());
    // The removal does not stop at a missing folder, and no error is left for an extension that is
    // no longer listed.
    EXPECT_TRUE(manager->loadErrors.get().empty());
}

}  // namespace
}  // namespace qv

/*
 * Starts an AppStore in a test harness, edits its observable fields, saves, and compares the state
 * file, keyring, toasts and website data removals with what they should be. Time moves when a test
 * advances the harness's scheduler, while file writes run behind the caller, so a test either
 * waits through saveAndWait, flushSaves or stateFileText, or reads the file directly to observe
 * the writer itself. Loading tests put a file, fixture, keyring entry or failure switch in place
 * before the store starts, because the constructor path already loads, repairs and cleans up.
 * Restart tests end the first store before they build the next on the same folder.
 */
#include "store/AppStore.hpp"

#include "model/JsonCoding.hpp"
#include "platform/L10n.hpp"
#include "store/StateFileReadAhead.hpp"
#include "store/support/StoreHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include <sys/stat.h>

namespace qv {
namespace {

using test::StoreHarness;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The parse result is dereferenced without a check, so pass well-formed UUID literals.
Uuid id(const char* text) { return *Uuid::parse(text); }

// These values must match the fixture files. The tests expect kWork and kShop out of
// legacy-no-workspaces.json, and kClients, kHome, kClientA, kNoWorkspace and kFamily out of
// two-workspaces.json. kWork also serves as the environment of the keyring and tombstone tests.
const Uuid kWork = id("11111111-1111-4111-8111-111111111111");
const Uuid kShop = id("22222222-2222-4222-8222-222222222222");
const Uuid kClients = id("0000000A-0000-4000-8000-000000000001");
const Uuid kHome = id("0000000B-0000-4000-8000-000000000002");
const Uuid kClientA = id("E0000001-0000-4000-8000-000000000001");
const Uuid kNoWorkspace = id("E0000002-0000-4000-8000-000000000002");
const Uuid kFamily = id("E0000003-0000-4000-8000-000000000003");
const Uuid kUnknownWorkspace = id("E0000004-0000-4000-8000-000000000004");

// Keeps the order of the environment list and leaves an empty optional for an environment without
// a workspace, so ElementsAre on the result checks position as well as membership.
std::vector<std::optional<Uuid>> workspaceIds(const AppStore& store) {
    std::vector<std::optional<Uuid>> ids;
    for (const auto& environment : store.environments.get()) ids.push_back(environment.workspaceId);
    return ids;
}

// A store held by a test body is gone before TearDown runs and before h and saves are destroyed,
// so the callback that captures this has a live counter for as long as the store can fire it.
class StateFileTest : public ::testing::Test {
protected:
    // The interface language belongs to the process, not to the store. Without the reset, a test
    // that loads a zh-Hans file would leave later tests comparing English names and toasts with
    // translated ones.
    void TearDown() override { setInterfaceLanguage(InterfaceLanguage::system); }

    // Starts a store and counts its saves from then on.
    std::shared_ptr<AppStore> start() {
        auto store = h.makeStore();
        // Hooked up after the store is built, so a save made during start-up is not counted: a
        // first run writes its file, yet saves is still 0 here. The counter is not reset, so a
        // test that starts twice adds both stores together unless it clears saves itself.
        h.onStoreChanges([this] { ++saves; });
        return store;
    }

    PersistedAppState savedState() const {
        // stateFileText waits for the writer, so a test may call this straight after save() and
        // see the result. StoreHarness::readText is the way to look at the file without waiting.
        auto decoded = decodeStateDocument(h.stateFileText());
        // The message is built even when decoding succeeds, and error() may be asked for only on
        // failure, hence the condition. A failed decode marks the test as failed and hands back a
        // default state, so the caller goes on without dereferencing an empty result.
        EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().message);
        return decoded ? *decoded : PersistedAppState{};
    }

    StoreHarness h;
    // Goes up inside save() itself, before the outcome of the write is known. A save whose
    // encoding fails, or one that finds nothing to write, counts too.
    int saves = 0;
};

// ---- Writing ---------------------------------------------------------------------------------

TEST_F(StateFileTest, ABurstOfScheduledSavesEndsInOneWriteAfterTheLastCall) {
    auto store = start();
    store->isSidebarVisible.set(false);
    for (int i = 0; i < 10; ++i) {
        // Every call restarts the delay. The last one comes at 0.9 s; the loop then adds 0.1 s,
        // and the steps below reach 0.39 s and 0.41 s after it. The first must be too early and
        // the second late enough, which pins the delay to about 0.4 s.
        store->scheduleSave();
        h.scheduler.advance(0.1);
    }
    // The last call was 0.1 s ago.
    h.scheduler.advance(0.29);
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(store->hasPendingSave());
    h.scheduler.advance(0.02);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(savedState().isSidebarVisible);
    // A long further wait shows that the nine replaced timers were really dropped and do not fire
    // late.
    h.scheduler.advance(10);
    EXPECT_EQ(saves, 1);
}

TEST_F(StateFileTest, SavesLandInOrderAndTheNewestWins) {
    auto store = start();
    // Saves far faster than the disk: whatever the writer skips, the file ends on the last.
    for (int i = 0; i < 200; ++i) {
        editField(store->recentURLs, [&](std::vector<std::string>& list) {
            list = {"https://example.com/" + std::to_string(i)};
        });
        store->save();
    }
    // flushSaves blocks until the writer is done and reports whether the saved state reached the
    // file; it returns false after a failed write.
    EXPECT_TRUE(store->flushSaves());
    EXPECT_EQ(savedState().recentURLs, std::vector<std::string>{"https://example.com/199"});
    // The count follows the calls to save(), not the writes: intermediate states may be skipped on
    // disk, but sync is told of all 200.
    EXPECT_EQ(saves, 200);
}

// Each atomic write renames a new file over the old one, so a write shows as a new inode.
ino_t fileIdentity(const std::filesystem::path& path) {
    // The struct keyword is needed because a function named stat hides the type of the same name.
    struct stat status {};
    // Zero stands for a file that cannot be examined. The test asserts that its first identity is
    // not zero, otherwise two failed lookups would compare equal and look like an untouched file.
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST_F(StateFileTest, ASaveThatChangesNothingLeavesTheFileAsItIs) {
    auto store = start();
    editField(store->recentURLs, [](std::vector<std::string>& list) { list = {"https://example.com/a"}; });
    ASSERT_TRUE(store->saveAndWait());
    const ino_t first = fileIdentity(h.stateFile());
    ASSERT_NE(first, 0U);

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->saveAndWait());
    EXPECT_EQ(fileIdentity(h.stateFile()), first) << "an unchanged state was written again";
    // One save for the edit plus three that changed nothing.
    EXPECT_EQ(saves, 4) << "every save still tells sync of it";

    editField(store->recentURLs, [](std::vector<std::string>& list) { list = {"https://example.com/b"}; });
    ASSERT_TRUE(store->saveAndWait());
    const ino_t changed = fileIdentity(h.stateFile());
    // The new file exists beside the old one until the rename, so the two cannot share an inode at
    // that moment and the numbers are sure to differ.
    EXPECT_NE(changed, first);
    EXPECT_EQ(savedState().recentURLs, std::vector<std::string>{"https://example.com/b"});

    // A file that is gone or was replaced from outside is written again though the state is the same.
    std::filesystem::remove(h.stateFile());
    // The state equals what was last written, so a comparison with the previous text alone would
    // skip this save and leave no file at all.
    ASSERT_TRUE(store->saveAndWait());
    EXPECT_EQ(savedState().recentURLs, std::vector<std::string>{"https://example.com/b"});
    {
        std::ofstream replaced(h.stateFile(), std::ios::trunc);
        // Truncating in place keeps the inode, so a check of the file's identity alone would miss
        // this replacement. The enclosing block closes the stream, which puts the two bytes on
        // disk before the store looks.
        replaced << "{}";
    }
    ASSERT_TRUE(store->saveAndWait());
    EXPECT_EQ(savedState().recentURLs, std::vector<std::string>{"https://example.com/b"});
}

TEST_F(StateFileTest, TheLastStateIsOnDiskWhenTheSaveAtExitReturnsAndWhenTheStoreGoes) {
    struct Case {
        const char* name;
        bool saveAtExit;  // otherwise a save is followed at once by the store's end
    };
    for (const Case& c : {Case{"exit", true}, Case{"store gone", false}}) {
        SCOPED_TRACE(c.name);
        auto store = start();
        // The second round loads the file the first one left, so each round needs its own address.
        // With a shared one, the leftover would pass for a successful write.
        const std::string address = std::string("https://example.com/") + (c.saveAtExit ? "exit" : "gone");
        editField(store->recentURLs, [&](std::vector<std::string>& list) { list = {address}; });
        if (c.saveAtExit) {
            store->saveBeforeExit();
        } else {
            store->save();
            // This drops the last reference, so the destructor runs here and must not return
            // before the queued write has landed.
            store.reset();
        }
        // Read directly: nothing else waits for the writer.
        auto decoded = decodeStateDocument(StoreHarness::readText(h.stateFile()));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->recentURLs, std::vector<std::string>{address});
    }
}

// A save that comes while the one before is written shares with it the records that did not
// change since: each kind of change must still reach the file, whether its save is waited for
// or comes while the one before is being written, and quitting right after a change keeps it.
TEST_F(StateFileTest, EverySaveHoldsTheChangesSinceTheLastWhicheverRecordTheyTouch) {
    using Edit = std::function<void(AppStore&, int)>;
    auto tabOf = [](AppStore& store, std::size_t environment, int round) {
        editField(store.environments, [&](std::vector<BrowserEnvironment>& list) {
            // Both indexes wrap around, because the other edits add, remove and reorder
            // environments between calls. With three tabs, round 5 renames tab 2; with the single
            // tab of the first-run environment, every round renames tab 0.
            auto& tabs = list.at(environment % list.size()).tabs;
            tabs.at(static_cast<std::size_t>(round) % tabs.size()).title = "Title " + std::to_string(round);
        });
    };
    const std::vector<std::pair<const char*, Edit>> edits = {
        {"a tab's title", [&](AppStore& store, int round) { tabOf(store, 0, round); }},
        {"a tab of another environment", [&](AppStore& store, int round) { tabOf(store, 2, round); }},
        {"a new environment",
         [](AppStore& store, int round) {
             editField(store.environments, [&](std::vector<BrowserEnvironment>& list) {
                 BrowserEnvironment added{.name = "Added " + std::to_string(round)};
                 // Takes over the workspace of the first environment, so the new one is not a
                 // stray that a later load would move.
                 added.workspaceId = list.front().workspaceId;
                 added.tabs = {TabItem{.title = "New", .urlString = "https://new.example/"}};
                 list.push_back(std::move(added));
             });
         }},
        {"two environments swapped",
         [](AppStore& store, int) {
             editField(store.environments,
                       [](std::vector<BrowserEnvironment>& list) { std::swap(list.at(0), list.at(1)); });
         }},
        {"an environment removed",
         [](AppStore& store, int) {
             editField(store.environments, [](std::vector<BrowserEnvironment>& list) {
                 // Stops at three environments, which keeps begin() + 1 valid and leaves index 2
                 // for the edit of another environment's tab. The list starts with five, grows to
                 // eight through three additions and returns to five through three removals.
                 if (list.size() > 3) list.erase(list.begin() + 1);
             });
         }},
        {"a bookmark",
         [](AppStore& store, int round) {
             editField(store.bookmarks, [&](std::vector<BookmarkItem>& list) {
                 list.push_back(BookmarkItem{.title = "Mark " + std::to_string(round), .urlString = "https://mark.example/"});
             });
         }},
        {"a visit",
         [this](AppStore& store, int round) {
             // The history only grows, so earlier visits are records that did not change and may
             // be reused by the writer while the new one has to be added.
             editField(store.history, [&](std::vector<HistoryEntry>& list) {
                 list.push_back(HistoryEntry{.urlString = "https://visit.example/" + std::to_string(round),
                                             .title = "Visit",
                                             .lastVisitedAt = h.clock.now(),
                                             .visitCount = round});
             });
         }},
        {"the recent addresses",
         [](AppStore& store, int round) { store.recentURLs.set({"https://recent.example/" + std::to_string(round)}); }},
        {"a setting",
         [](AppStore& store, int round) {
             editField(store.settings, [&](AppSettings& s) { s.customHomepageURL = "https://home.example/" + std::to_string(round); });
         }},
        {"a workspace's name",
         [](AppStore& store, int round) {
             editField(store.workspaces,
                       [&](std::vector<EnvWorkspace>& list) { list.front().name = "Space " + std::to_string(round); });
         }},
        {"the sidebar", [](AppStore& store, int) { store.isSidebarVisible.set(!store.isSidebarVisible.get()); }},
    };

    auto store = start();
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) {
        // Together with the first-run environment this gives five, enough for a change in one
        // environment to leave several others untouched.
        for (int e = 0; e < 4; ++e) {
            BrowserEnvironment environment{.name = "Environment " + std::to_string(e)};
            environment.workspaceId = list.front().workspaceId;
            for (int t = 0; t < 3; ++t)
                environment.tabs.push_back(TabItem{.title = "Tab", .urlString = "https://tab.example/" + std::to_string(t)});
            list.push_back(std::move(environment));
        }
    });
    // The file is the live state, in the form the whole state always had.
    auto expectFileIsTheLiveState = [&] {
        // The comparison is byte for byte, so a file put together from reused records has to match
        // a fresh encoding of the whole state, including order and spacing. Dereferencing the
        // encoding is fine as long as no edit stores a value JSON cannot hold.
        EXPECT_EQ(h.stateFileText(), *encodeStateDocument(store->makePersistedState()));
    };
    ASSERT_TRUE(store->saveAndWait());

    // Runs on through all the loops below, so no title, name or address made from it repeats and
    // an outdated record cannot be mistaken for the current one.
    int round = 0;
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        edit(*store, ++round);
        ASSERT_TRUE(store->saveAndWait());
        expectFileIsTheLiveState();
        // The same change again, and once more before that save is written.
        edit(*store, ++round);
        // Not waited for, so the next edit may arrive before, during or after this write. For the
        // swap and the sidebar, this edit undoes the first and the next one redoes it: the final
        // state equals the file of the earlier save, yet it must be written again if the state in
        // between got to disk.
        store->save();
        edit(*store, ++round);
        ASSERT_TRUE(store->saveAndWait());
        expectFileIsTheLiveState();
    }

    // Every kind of change in turn, each saved while the one before may still be written, then
    // one last change and the quit.
    for (int pass = 0; pass < 3; ++pass) {
        for (const auto& [name, edit] : edits) {
            // Eleven kinds of edit took 33 rounds above, three each, and these passes take another
            // 33. Neighbouring saves touch different records, which is where a record wrongly
            // treated as unchanged would show.
            edit(*store, ++round);
            store->save();
        }
    }
    // No save() follows this edit, so saveBeforeExit has to collect the current state itself
    // rather than just wait for saves already queued.
    edits.front().second(*store, ++round);
    // Taken while the store still exists, since the comparison happens after it is gone.
    const PersistedAppState last = store->makePersistedState();
    store->saveBeforeExit();
    store.reset();
    EXPECT_EQ(StoreHarness::readText(h.stateFile()), *encodeStateDocument(last));
}

TEST_F(StateFileTest, EverySchedulingNotifiesTheSaveHandle) {
    auto store = start();
    int notifications = 0;
    store->signalSaveWorkItemChanged().connect([&] { ++notifications; });
    store->scheduleSave();
    store->scheduleSave();
    // The second call replaces a save that is already pending and must still notify, because a
    // listener that holds on to the first handle would be left with a cancelled one.
    EXPECT_EQ(notifications, 2);
}

TEST_F(StateFileTest, AnImmediateSaveCancelsThePendingOne) {
    auto store = start();
    store->scheduleSave();
    store->save();
    // Reached without advancing the scheduler: save() notifies before it returns.
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(store->hasPendingSave());
    h.scheduler.advance(5);
    EXPECT_EQ(saves, 1);
}

TEST_F(StateFileTest, AfterBeginEraseNothingIsWritten) {
    auto store = start();
    // Leaves a save pending, so beginErase has to drop this one as well as refuse the later ones.
    store->scheduleSave();
    store->beginErase();
    // Read after beginErase, and with a wait for the writer, so the write made at start-up is
    // already part of the text being compared.
    const std::string before = h.stateFileText();
    // A real change to the state. Without it, a write that slipped through could produce the same
    // text and go unnoticed.
    store->isSidebarVisible.set(false);
    store->save();
    store->scheduleSave();
    EXPECT_FALSE(store->hasPendingSave());
    h.scheduler.advance(5);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(h.stateFileText(), before);
}

TEST_F(StateFileTest, AFailedWriteKeepsTheOldFileAndWarnsOncePerRun) {
    auto store = start();
    const std::string before = h.stateFileText();
    // JSON cannot hold a page zoom that is not a number: encoding fails.
    editField(store->settings, [](AppSettings& s) { s.defaultPageZoom = std::numeric_limits<double>::quiet_NaN(); });
    store->save();
    EXPECT_EQ(saves, 1);  // sync still hears of the change
    // The outcome comes back through the main loop, with nobody waiting for it.
    for (int i = 0; i < 1000 && !store->toastMessage.get(); ++i) {
        // The writer works in real time and the scheduler does not, so the loop really sleeps and
        // then runs what was posted. It ends as soon as the toast appears and gives up after 1000
        // rounds of 10 ms, about ten seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        h.scheduler.runPending();
    }
    EXPECT_EQ(store->toastMessage.get(), "Couldn't save your data. Changes may be lost.");
    EXPECT_EQ(h.stateFileText(), before);
    EXPECT_FALSE(store->flushSaves());

    // Lets the first toast run out, so the check below would notice if a second failure put it up
    // again.
    h.scheduler.advance(3);
    store->save();
    // The second failure has to come back before the absence of a toast means anything.
    h.settle();
    EXPECT_EQ(store->toastMessage.get(), std::nullopt);
    EXPECT_EQ(saves, 2);
}

TEST_F(StateFileTest, WithoutADataFolderTheStoreRunsAndSaysItCannotSave) {
    // Something that is no folder stands where the data folder would be.
    h.dataFolder = h.dir.path() / "blocked" / "Quorvel";
    // The temporary stream closes at the end of the statement, so the file is there when the store
    // tries to create a folder beneath it. A path that runs through a regular file cannot be
    // created.
    std::ofstream(h.dir.path() / "blocked") << "a file";
    auto store = start();
    EXPECT_EQ(store->dataFolder(), std::nullopt);
    // The first-run environment exists in memory although nothing can be stored, and the toast
    // checked next appears without any call to save().
    EXPECT_EQ(store->environments.get().size(), 1u);
    EXPECT_EQ(store->toastMessage.get(), "Couldn't save your data. Changes may be lost.");
    EXPECT_TRUE(h.extensions->extensionsFolder.empty());
}

TEST_F(StateFileTest, AFailedKeyringWriteIsToldOnceAndTheFileIsStillWritten) {
    h.failKeyringWrites = true;
    auto store = start();
    // Lets any toast from start-up run out, so the one checked below comes from this test's own
    // save.
    h.scheduler.advance(3);
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) {
        list.front().proxyConfig = EnvProxyConfig{.type = ProxyType::socks5, .host = "10.0.0.2", .port = 1080,
                                                  .username = "me", .password = "s3cret"};
    });
    store->save();
    // Visible right after save() with no scheduler step in between, so save() tries the keyring
    // before it returns rather than leaving that to the main loop.
    EXPECT_EQ(store->toastMessage.get(), "Couldn't save a password to the keyring. Please re-enter it later.");
    // The proxy's other fields are kept in the file even though its password could not be stored.
    EXPECT_TRUE(savedState().environments.front().proxyConfig);

    // Once the toast has run out, two more failing saves must not bring it back: the warning is
    // given once per run and didWarnKeychainFailure remembers it.
    h.scheduler.advance(3);
    store->save();
    store->save();
    EXPECT_EQ(store->toastMessage.get(), std::nullopt);
    EXPECT_TRUE(store->didWarnKeychainFailure);
}

TEST_F(StateFileTest, PasswordsAreDeletedOnlyOnceTheFileNoLongerNamesThem) {
    auto store = start();
    // A copy of the identifier, because the edits below may change the list it comes from.
    const Uuid environment = store->environments.get().front().id;
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) {
        list.front().proxyConfig = EnvProxyConfig{.type = ProxyType::socks5, .host = "10.0.0.2", .port = 1080,
                                                  .username = "me", .password = "s3cret"};
    });
    store->save();
    // A precondition for the rest: if the password had not been stored, its absence at the end
    // would prove nothing.
    ASSERT_EQ(h.keyringPassword(environment, "proxy"), "s3cret");

    // The proxy goes, but the file cannot be written: the file on disk still names the proxy, so
    // its password stays in the keyring.
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list.front().proxyConfig.reset(); });
    editField(store->settings, [](AppSettings& s) { s.defaultPageZoom = std::numeric_limits<double>::quiet_NaN(); });
    // The state in memory has no proxy any more, but encoding fails on the zoom. Deleting the
    // password now would leave the older file on disk naming a proxy whose password is lost after
    // a restart.
    store->save();
    EXPECT_TRUE(savedState().environments.front().proxyConfig);
    EXPECT_EQ(h.keyringPassword(environment, "proxy"), "s3cret");

    // A finite number makes the state encodable again, so the next save replaces the file and the
    // password is no longer needed.
    editField(store->settings, [](AppSettings& s) { s.defaultPageZoom = 1; });
    store->save();
    EXPECT_FALSE(savedState().environments.front().proxyConfig);
    EXPECT_EQ(h.keyringPassword(environment, "proxy"), std::nullopt);
}

TEST_F(StateFileTest, ASaveStoresPasswordsBeforeTheFileAndTheSaveAtExitWritesTheFileFirst) {
    struct Case {
        const char* name;
        // A pointer to the member function lets one body test both ways of saving; the order of
        // steps is the only difference expected between them.
        void (AppStore::*save)();
        bool fileBeforeKeyring;
    };
    for (const Case& c : {Case{"save", &AppStore::save, false}, Case{"exit", &AppStore::saveBeforeExit, true}}) {
        SCOPED_TRACE(c.name);
        auto store = start();
        // Without this wait, keyring steps that belong to start-up could be recorded together with
        // those of the save under test.
        store->flushSaves();  // the start's own save
        // Differs between the rounds because the second store loads what the first one saved. A
        // common name would be found in the file before the second save had written anything.
        const std::string name = std::string("Renamed for ") + c.name;
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
            list.front().name = name;
            list.front().proxyConfig = EnvProxyConfig{.type = ProxyType::http, .host = "proxy", .port = 3128,
                                                      .username = "me", .password = std::string("pw-") + c.name};
        });
        // Each keyring step, and whether the file on disk named the change when it began.
        std::vector<std::pair<std::string, bool>> steps;
        h.vault->beforeCall = [&](const std::string& call) {
            // Read directly: waiting for the writer here would change what is observed.
            steps.emplace_back(call, StoreHarness::readText(h.stateFile()).find(name) != std::string::npos);
        };
        (store.get()->*c.save)();
        // The removal of unwanted passwords follows the file write, so the hook has to stay in
        // place until the writer is done.
        store->flushSaves();
        // The hook refers to steps and name, which end with this round, while the vault lives on
        // in the harness.
        h.vault->beforeCall = nullptr;
        // A normal save gives false, then true: passwords first, then the file, then the removal.
        // The save at exit gives true twice, since the file is already written when the first
        // keyring step begins. In both, removal comes after the file.
        EXPECT_EQ(steps, (std::vector<std::pair<std::string, bool>>{{"vault.persistSecrets", c.fileBeforeKeyring},
                                                                    {"vault.removeUnwantedSecrets", true}}));
        EXPECT_EQ(h.keyringPassword(store->environments.get().front().id, "proxy"), std::string("pw-") + c.name);
    }
}

TEST_F(StateFileTest, PasswordsGoToTheKeyringAndComeBackFromIt) {
    auto store = start();
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) {
        list.front().proxyConfig = EnvProxyConfig{.type = ProxyType::http, .host = "proxy", .port = 3128,
                                                  .username = "me", .password = "proxy-s3cret"};
        list.front().credential = EnvCredential{.username = "me", .password = "login-s3cret"};
    });
    store->save();
    // Both passwords end in the same text, so one search covers the proxy's and the login's.
    EXPECT_THAT(h.stateFileText(), Not(HasSubstr("s3cret")));
    // Ends the first store, so the next one has nothing but the file and the keyring to get the
    // passwords from.
    store.reset();

    auto reloaded = start();
    const auto& environment = reloaded->environments.get().front();
    EXPECT_EQ(environment.proxyConfig->password, "proxy-s3cret");
    EXPECT_EQ(environment.credential->password, "login-s3cret");
}

TEST_F(StateFileTest, AMissingStateFileAlsoDiscardsTheSyncState) {
    // The state file lost (deleted by hand, a disk restored without it) while sync's shadows of
    // its records survive: the next sync must not take their absence for deletions.
    std::filesystem::create_directories(h.dataFolder);
    // An empty record map with a cursor is enough to show that the sync state was discarded; the
    // folder had to be made by hand because no store has opened it yet.
    std::ofstream(h.dataFolder / "sync.json") << R"({"userId":"u","epoch":"e","cursor":9,"records":{}})";
    auto store = start();
    // The name given to a first-run workspace, which shows that the store took the missing state
    // file for a first run.
    EXPECT_EQ(store->workspaces.get().front().name, "Personal");
    EXPECT_FALSE(std::filesystem::exists(h.dataFolder / "sync.json"));
}

TEST_F(StateFileTest, TheFirstRunStateIsSavedPrettyPrintedInRecordOrder) {
    auto store = start();
    const PersistedAppState saved = savedState();
    ASSERT_EQ(saved.workspaces->size(), 1u);
    const EnvWorkspace& workspace = saved.workspaces->front();
    ASSERT_EQ(saved.environments.size(), 1u);
    const BrowserEnvironment& environment = saved.environments.front();

    EXPECT_EQ(workspace.name, "Personal");
    EXPECT_EQ(workspace.icon, WorkspaceIcon::sparkle);
    EXPECT_EQ(workspace.color, EnvColor::blue);
    EXPECT_EQ(workspace.primaryEnvironmentId, environment.id);
    EXPECT_EQ(saved.activeWorkspaceId, workspace.id);
    EXPECT_EQ(environment.name, "Personal Account");
    EXPECT_EQ(environment.workspaceId, workspace.id);
    ASSERT_EQ(environment.tabs.size(), 1u);
    EXPECT_EQ(environment.tabs.front().title, "");  // blank: its views show the placeholder
    EXPECT_EQ(environment.tabs.front().urlString, "");
    EXPECT_EQ(environment.activeTabId, environment.tabs.front().id);
    EXPECT_EQ(saved.primaryEnvironmentId, environment.id);
    EXPECT_EQ(saved.settings, AppSettings{});
    // The lists must be present and empty, not left out. A file without a history is taken for an
    // older one, and its history is rebuilt from the recent addresses when it is loaded.
    EXPECT_TRUE(saved.history && saved.history->empty());
    EXPECT_TRUE(saved.bookmarks && saved.bookmarks->empty());
    EXPECT_TRUE(saved.removedEnvironments && saved.removedEnvironments->empty());

    const std::string text = h.stateFileText();
    // A line break followed by two spaces shows that the text is indented by two.
    EXPECT_THAT(text, HasSubstr("\n  \"workspaces\""));
    // A missing key would give npos, the largest value. If activeWorkspaceId were absent, this
    // line would pass but the next would fail, so the pair checks both presence and order.
    EXPECT_LT(text.find("\"workspaces\""), text.find("\"activeWorkspaceId\""));
    EXPECT_LT(text.find("\"activeWorkspaceId\""), text.find("\"environments\""));
    // The mask leaves out the special bits, so exactly read and write for the owner remain: mode
    // 0600, with nothing for group or others.
    EXPECT_EQ(std::filesystem::status(h.stateFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(StateFileTest, TheSeedFingerprintIsStoredOnlyWhenTheFirstRunStateIsBuilt) {
    int calls = 0;
    // The provider gets a store that already holds the first-run records; reading the first
    // environment's name relies on that.
    h.seedFingerprintProvider = [&](const AppStore& store) {
        ++calls;
        return "fp-" + store.environments.get().front().name;
    };
    // Dropping the result ends each store before the next begins. The first start finds no file
    // and asks the provider; the second loads the saved file and must leave the stored fingerprint
    // alone, so the count stays at 1.
    start().reset();
    EXPECT_EQ(h.defaults.getString("sync.seedFingerprint"), "fp-Personal Account");
    start().reset();
    EXPECT_EQ(calls, 1);
}

TEST_F(StateFileTest, WithoutAProviderTheSeedFingerprintIsThatOfTheFirstRunRecords) {
    auto store = start();
    const auto stored = h.defaults.getString("sync.seedFingerprint");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, canonicalRecordsText(store->workspaceAndEnvironmentRecords()));
    // One workspace and one environment, as a first run creates them.
    EXPECT_EQ(store->workspaceAndEnvironmentRecords().size(), 2u);
}

TEST_F(StateFileTest, ASavedStateLoadsBackAsItWas) {
    auto store = start();
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) {
        BrowserEnvironment second{.name = "Second", .color = EnvColor::red};
        // An environment without a workspace would be moved into the first one on loading, and the
        // reloaded state would then differ from the saved one.
        second.workspaceId = list.front().workspaceId;
        second.tabs = {TabItem{.title = "Example", .urlString = "https://example.com/", .isPinned = true}};
        second.activeTabId = second.tabs.front().id;
        list.push_back(second);
    });
    store->bookmarks.set({BookmarkItem{.title = "Docs", .urlString = "https://docs.example.com/"}});
    store->history.set({HistoryEntry{.urlString = "https://example.com/", .title = "Example",
                                     .lastVisitedAt = h.clock.now(), .visitCount = 3}});
    store->recentURLs.set({"https://example.com/"});
    editField(store->settings, [](AppSettings& s) {
        s.searchEngine = SearchEngine::bing;
        s.autoSleepInterval = AutoSleepInterval::off;
    });
    store->isSidebarVisible.set(false);
    store->save();
    // Taken before the store goes, as the reference for the reloaded state.
    const PersistedAppState first = store->makePersistedState();
    store.reset();
    // The first store's save is already counted; clearing it here means that the check at the end
    // speaks for the reload alone.
    saves = 0;

    auto reloaded = start();
    // Comparing the encoded texts covers every field the file can hold, including generated
    // identifiers, without naming them one by one.
    EXPECT_EQ(*encodeStateDocument(reloaded->makePersistedState()), *encodeStateDocument(first));
    EXPECT_EQ(saves, 0);  // loading a current file saves nothing
}

TEST_F(StateFileTest, AStateFileReadAheadIsTakenOnlyForTheDataFoldersOwnFile) {
    {
        // The block ends the store, so the file is complete before it is copied and changed below.
        auto store = start();
        editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list.front().name = "Own"; });
        store->save();
    }
    // Another data folder's file, read ahead by mistake, must not become this folder's state.
    const auto otherFolder = h.dir.path() / "other";
    std::filesystem::create_directories(otherFolder);
    std::string other = h.stateFileText();
    // The search text is five characters with its quotes, and so is the replacement. Including the
    // quotes keeps a longer word that contains the same letters from matching. The copy stays a
    // valid state file that differs in one name.
    other.replace(other.find("\"Own\""), 5, "\"Not\"");
    std::ofstream(otherFolder / "state.json", std::ios::binary) << other;

    struct Case {
        const char* name;
        std::filesystem::path readAhead;
        bool taken;
    };
    for (const Case& c : {Case{"own file", h.stateFile(), true}, Case{"other folder's file", otherFolder / "state.json", false},
                          Case{"own file, missing", h.dir.path() / "missing" / "state.json", false}}) {
        SCOPED_TRACE(c.name);
        // Handed to the harness before the start, because the store decides while loading whether
        // to use it.
        h.stateFileReadAhead = StateFileReadAhead::start(c.readAhead);
        auto store = start();
        EXPECT_EQ(store->environments.get().front().name, "Own");
        // An empty result means that the store has already taken the text. For the two other paths
        // the result must still be there, the missing file included, so a failed read also counts
        // as something to take. The name alone cannot show this, as reading the file in the normal
        // way gives the same one.
        EXPECT_EQ(h.stateFileReadAhead->take().has_value(), !c.taken);
        h.stateFileReadAhead.reset();
    }
}

TEST_F(StateFileTest, TheAllEnvironmentsViewSavesItsOwnLayoutWithTheLivePanes) {
    auto store = start();
    const Uuid environment = store->environments.get().front().id;
    store->activeWorkspaceId.set(std::nullopt);
    store->layoutMode.set(SplitLayoutMode::single);
    // The two layouts differ on purpose, so the saved value tells which of them was picked.
    store->allViewLayoutMode.set(SplitLayoutMode::splitGrid2x2);
    PersistedAppState state = store->makePersistedState();
    // With no active workspace, the All Environments layout goes into the file's single layout
    // field. Once a workspace is active again, the same field holds the ordinary layout.
    EXPECT_EQ(state.layoutMode, SplitLayoutMode::splitGrid2x2);
    EXPECT_EQ(state.primaryEnvironmentId, environment);
    EXPECT_EQ(state.activeWorkspaceId, std::nullopt);

    store->activeWorkspaceId.set(store->workspaces.get().front().id);
    EXPECT_EQ(store->makePersistedState().layoutMode, SplitLayoutMode::single);
}

// ---- Loading and migrations ------------------------------------------------------------------

TEST_F(StateFileTest, AFileWithoutWorkspacesMovesEverythingIntoOneNewWorkspaceAndSavesIt) {
    // The fixture has to be in place before the start, since migration happens while the store
    // loads.
    h.useFixture("legacy-no-workspaces.json");
    auto store = start();

    ASSERT_EQ(store->workspaces.get().size(), 1u);
    const EnvWorkspace& workspace = store->workspaces.get().front();
    EXPECT_EQ(workspace.name, "Default Workspace");
    EXPECT_EQ(workspace.icon, WorkspaceIcon::workflow);
    EXPECT_EQ(workspace.color, EnvColor::blue);
    EXPECT_EQ(store->activeWorkspaceId.get(), workspace.id);
    EXPECT_THAT(workspaceIds(*store), ElementsAre(workspace.id, workspace.id));
    // The file's pane assignment and layout carry over.
    EXPECT_EQ(workspace.primaryEnvironmentId, kShop);
    // The panes are checked twice: in the new workspace, so that they come back when it is opened
    // again, and in the store's live fields, which the window shows now.
    EXPECT_EQ(workspace.secondaryEnvironmentId, kWork);
    EXPECT_EQ(workspace.layoutMode, SplitLayoutMode::splitHorizontal);
    EXPECT_EQ(store->primaryEnvironmentId.get(), kShop);
    EXPECT_EQ(store->secondaryEnvironmentId.get(), kWork);
    EXPECT_EQ(store->layoutMode.get(), SplitLayoutMode::splitHorizontal);
    EXPECT_FALSE(store->isSidebarVisible.get());
    // Not a first run.
    EXPECT_FALSE(store->isShowingWelcome.get());

    // Saved at once, with the lists the old file lacked.
    const PersistedAppState saved = savedState();
    // No test step called save(), so a workspace list on disk proves that the migration stored its
    // own result. Otherwise the next start would migrate again and create a workspace with a new
    // identifier.
    ASSERT_TRUE(saved.workspaces);
    EXPECT_EQ(saved.workspaces->front().id, workspace.id);
    EXPECT_TRUE(saved.bookmarks && saved.history && saved.settings && saved.removedEnvironments);
}

TEST_F(StateFileTest, AnEmptyWorkspaceListIsMigratedLikeAMissingOne) {
    auto document = nlohmann::json::parse(StoreHarness::readText(StoreHarness::fixture("legacy-no-workspaces.json")));
    // The rest of the fixture stays as it is, so an empty list is the one difference from the
    // missing key.
    document["workspaces"] = nlohmann::json::array();
    h.writeStateFile(document.dump());
    auto store = start();
    ASSERT_EQ(store->workspaces.get().size(), 1u);
    EXPECT_EQ(store->workspaces.get().front().name, "Default Workspace");
    EXPECT_THAT(workspaceIds(*store), ElementsAre(store->activeWorkspaceId.get(), store->activeWorkspaceId.get()));
}

TEST_F(StateFileTest, AFileWithoutHistoryGetsOneEntryPerRecentAddress) {
    h.useFixture("legacy-no-workspaces.json");
    auto store = start();
    const auto& entries = store->history.get();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].urlString, "https://example.com/");
    EXPECT_EQ(entries[0].title, "example.com");
    EXPECT_EQ(entries[1].urlString, "http://localhost:8080/app");
    EXPECT_EQ(entries[1].title, "localhost:8080");
    EXPECT_EQ(entries[2].title, "news.example.org");
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.visitCount, 1);
        // The old list holds no times or counts, so each entry is dated to the load and counted as
        // one visit.
        EXPECT_EQ(entry.lastVisitedAt, h.clock.now());
        EXPECT_EQ(entry.environmentId, std::nullopt);
    }
    // Entries made at the same instant still need identifiers of their own.
    EXPECT_NE(entries[0].id, entries[1].id);
    // Missing bookmarks and settings take their defaults.
    EXPECT_TRUE(store->bookmarks.get().empty());
    EXPECT_EQ(store->settings.get(), AppSettings{});
}

TEST_F(StateFileTest, TheActiveWorkspaceAndStrayEnvironmentsAreRepairedOnLoading) {
    struct Case {
        const char* name;
        std::optional<std::string> active;  // none: the key is left out
        std::optional<Uuid> expectedActive;
        std::optional<Uuid> expectedPrimary;
        SplitLayoutMode expectedLayout;
    };
    // The expected panes and layout follow from which workspace ends up active: the one named in
    // the file, the first when that name is unknown, or the file's own top-level panes when there
    // is no name.
    const Case cases[] = {
        {"a known workspace stays active", "0000000B-0000-4000-8000-000000000002", kHome, kFamily,
         SplitLayoutMode::splitHorizontal},
        {"an unknown one gives the first", "0000000D-0000-4000-8000-000000000000", kClients, kClientA,
         SplitLayoutMode::single},
        {"none opens All Environments with the file's panes", std::nullopt, std::nullopt, kNoWorkspace,
         SplitLayoutMode::splitGrid2x2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A harness of its own gives each case a fresh data folder, so one case cannot load what
        // another left.
        StoreHarness harness;
        auto document = nlohmann::json::parse(StoreHarness::readText(StoreHarness::fixture("two-workspaces.json")));
        if (c.active)
            document["activeWorkspaceId"] = *c.active;
        else
            document.erase("activeWorkspaceId");
        harness.writeStateFile(document.dump(2));
        // Compared again at the end of the round: stray environments and an unknown active
        // workspace are repaired in memory, while the file stays as it was until something else
        // saves.
        const std::string written = harness.stateFileText();

        auto store = harness.makeStore();
        EXPECT_EQ(store->activeWorkspaceId.get(), c.expectedActive);
        EXPECT_EQ(store->primaryEnvironmentId.get(), c.expectedPrimary);
        EXPECT_EQ(store->layoutMode.get(), c.expectedLayout);
        // Environments without a workspace, or with one that does not exist, join the first.
        EXPECT_THAT(workspaceIds(*store), ElementsAre(kClients, kClients, kHome, kClients));
        // Repairing stray environments reuses the first workspace and must not create a third.
        EXPECT_EQ(store->workspaces.get().size(), 2u);
        EXPECT_EQ(store->history.get().size(), 1u);
        EXPECT_EQ(store->history.get().front().visitCount, 4);
        EXPECT_EQ(store->bookmarks.get().size(), 1u);
        EXPECT_EQ(store->settings.get().searchEngine, SearchEngine::duckduckgo);
        EXPECT_EQ(store->settings.get().autoSleepInterval, AutoSleepInterval::min15);
        // A file with workspaces is not saved by loading it.
        EXPECT_EQ(harness.stateFileText(), written);
    }
}

TEST_F(StateFileTest, TheLanguageOfTheFileIsInForceBeforeTheSettingsAreApplied) {
    auto document = nlohmann::json::parse(StoreHarness::readText(StoreHarness::fixture("legacy-no-workspaces.json")));
    // Replaces the whole settings object, so the file states nothing but the language.
    document["settings"] = {{"language", "zh-Hans"}};
    h.writeStateFile(document.dump());
    auto store = start();
    EXPECT_EQ(interfaceLanguage(), InterfaceLanguage::zhHans);
    // The migration's workspace is named in that language.
    EXPECT_EQ(store->workspaces.get().front().name, tr("Default Workspace"));
    // Needed next to the comparison with tr(): if the language had not taken effect, both sides
    // there would be the English text and still agree.
    EXPECT_NE(store->workspaces.get().front().name, "Default Workspace");
}

// ---- Unreadable files ------------------------------------------------------------------------

class UnreadableStateFileTest : public StateFileTest {
protected:
    // Sets up what an earlier installation would leave apart from the state file itself: a sync
    // file that should go and a password that should stay. Each test then writes its own
    // unreadable file.
    void SetUp() override {
        std::filesystem::create_directories(h.dataFolder);
        std::ofstream(h.dataFolder / "sync.json") << "{}";
        h.putKeyringPassword(kWork, "proxy", "kept");
    }
    // The stamp comes from the harness's clock, so the name matches as long as the clock has not
    // moved since the store set the file aside. The suffix stands for the number added when the
    // name is taken.
    std::filesystem::path setAsideFile(const std::string& suffix = "") const {
        return h.dataFolder / ("state.json.unreadable-" + fileStamp(h.clock.now()) + suffix);
    }
    // Expects the store's start to have finished and the clock not to matter; the test checks the
    // set-aside copy itself, since its form differs from case to case.
    void expectFirstRunStateWithTheOldDataKept(const AppStore& store) const {
        EXPECT_EQ(store.workspaces.get().front().name, "Personal");
        EXPECT_EQ(store.environments.get().front().name, "Personal Account");
        EXPECT_TRUE(store.isShowingWelcome.get());
        EXPECT_TRUE(store.onboarding.get().checklistActive);
        // The fresh state must already be on disk, so that the next start finds a readable file.
        EXPECT_TRUE(decodeStateDocument(h.stateFileText()));
        // The keyring still holds the passwords of the lost file's environments, and sync starts
        // over with a first sync.
        EXPECT_EQ(h.keyringPassword(kWork, "proxy"), "kept");
        EXPECT_FALSE(std::filesystem::exists(h.dataFolder / "sync.json"));
    }
};

TEST_F(UnreadableStateFileTest, AFileThatDoesNotDecodeIsSetAsideAndTheFirstRunStateStarts) {
    // The second text lacks layoutMode and is otherwise well formed. The third has all the
    // top-level keys, but its environment carries an identifier that is too short.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{ \"environments\": [ "},
        {"a required key missing", "{\"environments\": [], \"isSidebarVisible\": true, \"recentURLs\": []}"},
        {"an identifier that is no UUID",
         "{\"environments\": [{\"id\": \"11111111\", \"name\": \"Work\"}], \"layoutMode\": \"single\", "
         "\"isSidebarVisible\": true, \"recentURLs\": []}"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // The clock stands still between the rounds, so each one uses the same copy name. A copy
        // left over would push the next to a numbered name, and the check below would read the
        // wrong file.
        std::filesystem::remove_all(setAsideFile());
        // Run again by hand because the previous round's start deleted sync.json; without it the
        // check for that deletion would pass for nothing.
        SetUp();
        h.writeStateFile(text);
        auto store = start();
        expectFirstRunStateWithTheOldDataKept(*store);
        EXPECT_EQ(StoreHarness::readText(setAsideFile()), text);
    }
}

TEST_F(UnreadableStateFileTest, ASetAsideCopyIsNeverOverwritten) {
    // Takes the name that the store would choose first.
    std::ofstream(setAsideFile()) << "an older copy";
    h.writeStateFile("garbage");
    auto store = start();
    expectFirstRunStateWithTheOldDataKept(*store);
    EXPECT_EQ(StoreHarness::readText(setAsideFile()), "an older copy");
    EXPECT_EQ(StoreHarness::readText(setAsideFile("-2")), "garbage");
}

TEST_F(UnreadableStateFileTest, AStateFileThatCannotBeReadIsSetAsideToo) {
    // A folder where the file should be cannot be read as a file.
    std::filesystem::create_directories(h.stateFile() / "inside");
    auto store = start();
    expectFirstRunStateWithTheOldDataKept(*store);
    // The folder arrives with its content, so the unreadable item is moved as it is rather than
    // read and copied.
    EXPECT_TRUE(std::filesystem::is_directory(setAsideFile() / "inside"));
}

TEST_F(UnreadableStateFileTest, TheCopyKeepsItsPasswordsWhileItExistsAndThePersonIsToldOnce) {
    // The text breaks off inside the proxy settings. It cannot be decoded, yet it names an
    // environment whose password someone would need if the copy were repaired by hand.
    h.writeStateFile("{\"environments\": [{\"id\": \"" + kWork.toString() + "\", \"proxyConfig\": {\"host\": ");
    const std::string told =
        "Your earlier data couldn't be read and was kept as " + setAsideFile().filename().string() + ".";
    auto store = start();
    EXPECT_EQ(store->toastMessage.get(), told);
    store.reset();

    // Later starts load the fresh file; the copy's passwords stay and nothing more is said.
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE(run);
        store = start();
        EXPECT_NE(store->toastMessage.get(), told);
        EXPECT_EQ(h.keyringPassword(kWork, "proxy"), "kept");
        // Ended explicitly, because assigning a new store to the variable would build it while the
        // old one was still alive on the same folder.
        store.reset();
    }

    // Once the copy is gone, its passwords belong to no environment any more.
    std::filesystem::remove(setAsideFile());
    // This start finds no copy, so the keyring is again cleaned against the environments of the
    // readable file.
    store = start();
    EXPECT_EQ(h.keyringPassword(kWork, "proxy"), std::nullopt);
}

TEST_F(StateFileTest, AFirstRunWithoutAnyFileCleansUpTheKeyring) {
    // No environment owns this password and no set-aside copy could refer to it, which is the
    // difference from the tests with an unreadable file.
    h.putKeyringPassword(kWork, "proxy", "stray");
    auto store = start();
    EXPECT_EQ(h.keyringPassword(kWork, "proxy"), std::nullopt);
}

// ---- Tombstones ------------------------------------------------------------------------------

class TombstoneTest : public StateFileTest {
protected:
    // Seconds in a day, the unit that plusSeconds takes.
    static constexpr double kDay = 86'400;

    void writeState(std::vector<RemovedEnvironment> tombstones) {
        EnvWorkspace workspace{.name = "W", .icon = WorkspaceIcon::folder};
        // The workspace gets its identifier when it is created above; using it here and as the
        // active one keeps the state consistent, so loading has nothing to repair and no reason of
        // that kind to save.
        BrowserEnvironment environment{.id = kWork, .name = "Work", .workspaceId = workspace.id};
        PersistedAppState state{
            .workspaces = std::vector<EnvWorkspace>{workspace},
            .activeWorkspaceId = workspace.id,
            .environments = {environment},
            .removedEnvironments = std::move(tombstones),
        };
        h.writeStateFile(*encodeStateDocument(state));
    }
    RemovedEnvironment tombstone(Uuid id, double ageInDays) const {
        // The age is turned into a time before now: 31 days gives 2,678,400 seconds back. While
        // the clock stands still, the same call gives an equal tombstone, so tests rebuild
        // expected values instead of keeping them.
        return RemovedEnvironment{.id = id, .name = "Gone", .removedAt = h.clock.now().plusSeconds(-ageInDays * kDay)};
    }
};

TEST_F(TombstoneTest, ExpiredAndResurrectedTombstonesAreDroppedAndOnlyExpiredStoresRemoved) {
    const Uuid expired = Uuid::random(), fresh = Uuid::random(), thirtyDays = Uuid::random();
    // Day 31 is past the limit and goes; day 29 stays, and so does day 30 exactly, which makes the
    // limit inclusive. The tombstone for kWork goes for another reason: an environment with that
    // identifier exists again, so its data store must not be removed with it.
    writeState({tombstone(expired, 31), tombstone(fresh, 29), tombstone(kWork, 40), tombstone(thirtyDays, 30)});
    h.putKeyringPassword(fresh, "login", "protected");

    auto store = start();
    EXPECT_THAT(store->removedEnvironments.get(), ElementsAre(tombstone(fresh, 29), tombstone(thirtyDays, 30)));
    // Dropping tombstones changes the state, so loading saves the shortened list without being
    // asked.
    EXPECT_EQ(savedState().removedEnvironments, store->removedEnvironments.get());
    // A remembered deletion keeps its keyring items.
    EXPECT_EQ(h.keyringPassword(fresh, "login"), "protected");

    // The data stores go in a task that runs after start-up.
    EXPECT_TRUE(h.pool->removedDataStores.empty());
    // Runs the posted task. Just one store goes: the one that expired, not the one whose
    // environment is back.
    h.scheduler.runPending();
    EXPECT_THAT(h.pool->removedDataStores, ElementsAre(expired));
}

TEST_F(TombstoneTest, FreshTombstonesChangeNothingAndSaveNothing) {
    writeState({tombstone(Uuid::random(), 1), tombstone(Uuid::random(), 29.9)});
    const std::string before = h.stateFileText();
    auto store = start();
    // Gives posted work its chance to run, so a late save or removal would show in the checks
    // below.
    h.scheduler.runPending();
    EXPECT_EQ(store->removedEnvironments.get().size(), 2u);
    EXPECT_EQ(h.stateFileText(), before);
    EXPECT_TRUE(h.pool->removedDataStores.empty());
}

TEST_F(TombstoneTest, AFailedRemovalDoesNotStopTheOthers) {
    const Uuid first = Uuid::random(), second = Uuid::random();
    writeState({tombstone(first, 60), tombstone(second, 90)});
    auto store = start();
    // Can be set after the start because the removals are still waiting in the scheduler.
    h.pool->failRemoveDataStore = true;
    h.scheduler.runPending();
    // The fake pool records a removal even when it fails, so both identifiers show that the second
    // was attempted after the first had failed.
    EXPECT_THAT(h.pool->removedDataStores, ElementsAre(first, second));
    EXPECT_TRUE(store->removedEnvironments.get().empty());
}

// ---- Website data on disk ---------------------------------------------------------------------

TEST_F(TombstoneTest, StoresOfNeitherAnEnvironmentNorATombstoneAreRemovedAfterLoading) {
    const Uuid remembered = Uuid::random(), orphan = Uuid::random(), another = Uuid::random();
    writeState({tombstone(remembered, 5)});
    // Stands for what is found on disk: one store of a living environment, one of a remembered
    // deletion, and two that nothing in the state file accounts for.
    h.storedDataStores = {kWork, remembered, orphan, another};
    auto store = start();
    EXPECT_TRUE(h.pool->removedDataStores.empty());  // not on the start-up path
    h.scheduler.runPending();
    std::vector<Uuid> removed = h.pool->removedDataStores;
    // Both lists are sorted because the order of removal is not part of what is promised, and
    // random identifiers would make it differ from run to run.
    std::sort(removed.begin(), removed.end());
    std::vector<Uuid> expected = {orphan, another};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
}

TEST_F(TombstoneTest, NoStoreIsRemovedWithoutAReadableStateFileToTellWhichAreOrphans) {
    const Uuid orphan = Uuid::random();
    h.storedDataStores = {orphan};
    // Each start's store stays alive while its posted work runs.
    auto startAndSettle = [&] {
        auto store = start();
        h.scheduler.runPending();
        return store;
    };

    // A first run: the file may have been moved away by hand.
    startAndSettle();
    // With no file to load, the store cannot tell an orphan from an environment it has merely lost
    // track of, so the data stays.
    EXPECT_TRUE(h.pool->removedDataStores.empty());

    // An unreadable file, and later starts while its set-aside copy is still there.
    h.writeStateFile("{ not json");
    for (int run = 0; run < 2; ++run) {
        // The first pass sets the broken file aside and writes a fresh one. The second loads that
        // fresh file without trouble, yet it must hold back as well, because the environments of
        // the copy are missing from it.
        startAndSettle();
        EXPECT_TRUE(h.pool->removedDataStores.empty()) << run;
    }

    // Once the copy is gone the sweep runs again.
    for (const auto& entry : std::filesystem::directory_iterator(h.dataFolder)) {
        // The stamp in the name is left open, so the copy is found by its prefix alone; the state
        // file itself does not match and remains.
        if (entry.path().filename().string().starts_with("state.json.unreadable-")) std::filesystem::remove(entry.path());
    }
    startAndSettle();
    // The file is readable and no copy is left, so the store that belongs to nothing is finally
    // removed.
    EXPECT_THAT(h.pool->removedDataStores, ElementsAre(orphan));
}

TEST_F(StateFileTest, OpeningTheDataFolderRemovesWhatAnInterruptedWriteLeftBehind) {
    std::filesystem::create_directories(h.dataFolder);
    // A hidden name with the temporary prefix and an unfinished text, as a write cut off before
    // its rename would leave it.
    std::ofstream(h.dataFolder / ".state.json.tmp-0123456789abcdef") << "{ half";
    std::ofstream(h.dataFolder / "notes.txt") << "mine";
    // The returned store is dropped at once: the cleaning belongs to opening the folder and needs
    // neither a save nor a scheduler step.
    start();
    EXPECT_FALSE(std::filesystem::exists(h.dataFolder / ".state.json.tmp-0123456789abcdef"));
    // The cleaning goes by the name of the temporary files, so a file that someone else put into
    // the folder survives.
    EXPECT_TRUE(std::filesystem::exists(h.dataFolder / "notes.txt"));
}

}  // namespace
}  // namespace qv

/*
 * Checks what a backup export writes and what a restore does to a running store. One fixture holds
 * a store with two environments, a tombstone and cookies in the pool; the restore fixture adds a
 * backup made by a separate store, so its environments have other identifiers. Export tests decode
 * the returned bytes again, while restore tests look at the store's fields, the pool, the keyring,
 * the state file and the call log. The log collects calls over a whole test, so it is cleared
 * before the step whose calls are counted or put in order. Both operations are asynchronous, and
 * the helpers wait for the task before anything is asserted.
 */
#include "store/AppStore.hpp"

#include "backup/BackupCrypto.hpp"
#include "backup/BackupFile.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "store/support/StoreScene.hpp"
#include "support/MainLoop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace qv {
namespace {

using test::StoreHarness;
using test::StoreScene;

// Only the name varies, so a test tells cookies apart by name alone.
SerializedCookie cookie(std::string name) {
    return SerializedCookie{.name = std::move(name), .value = "v", .domain = ".example.com", .path = "/"};
}

// Keeps the order of the list, so comparing the result checks both which cookies arrived and their
// order, but no other field.
std::vector<std::string> names(const std::vector<SerializedCookie>& cookies) {
    std::vector<std::string> list;
    for (const auto& c : cookies) list.push_back(c.name);
    return list;
}

std::vector<std::string> environmentNames(const std::vector<BrowserEnvironment>& environments) {
    std::vector<std::string> list;
    for (const auto& e : environments) list.push_back(e.name);
    return list;
}

// The identifier is drawn once per run of the test program, so every comparison with this constant
// sees the same record, its time included.
const RemovedEnvironment kLocalTombstone{Uuid::random(), "Deleted here", ManualClock::kDefaultStart};

// A store with A and B in workspace W1, a tombstone, and cookies in the pool for both.
class BackupTest : public ::testing::Test {
protected:
    // B has to exist before the cookies are set, because the pool's map is keyed by the identifier
    // text of each environment. Clearing the log comes last so that calls made during the setup do
    // not count in the tests.
    void SetUp() override {
        b = s.addEnvironment("B", s.w1, "https://b.example/");
        store().removedEnvironments.set({kLocalTombstone});
        s.h.pool->cookies = {{s.a.toString(), {cookie("a1"), cookie("a2")}}, {b.toString(), {cookie("b1")}}};
        s.h.log->clear();
    }

    AppStore& store() { return *s.store; }
    // There are two layers of result: the outer one says whether the awaited task delivered
    // anything, the inner one is the export's own answer. When the task delivers nothing, the
    // expectation marks the test as failed and an encoding failure stands in, so the caller can
    // still go on with a valid value.
    std::expected<std::string, AppStore::BackupExportFailure> exportBackup(std::optional<std::string> password) {
        auto result = test::awaitTask(store().exportBackup(std::move(password)));
        EXPECT_TRUE(result);
        return result.value_or(std::unexpected(AppStore::BackupExportFailure::encoding));
    }

    StoreScene s;
    Uuid b;
};

// ---- Export ----------------------------------------------------------------------------------

TEST_F(BackupTest, WithoutAPasswordTheBackupIsPlainJsonWithoutCookiesOrTombstones) {
    // A missing password and an empty one have to lead to the same plain file, so both go through
    // the same checks.
    for (std::optional<std::string> password : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(password ? "empty password" : "no password");
        // Each pass is judged on its own calls, not on those of the pass before.
        s.h.log->clear();
        auto bytes = exportBackup(password);
        ASSERT_TRUE(bytes);
        EXPECT_FALSE(BackupCrypto::isEncrypted(*bytes));
        // Searching the raw text shows that the key itself is absent, which is stricter than
        // decoding an empty list.
        EXPECT_EQ(bytes->find("removedEnvironments"), std::string::npos);
        EXPECT_FALSE(s.h.log->contains("pool.exportCookies"));

        auto backup = BackupFile::decode(*bytes);
        ASSERT_TRUE(backup);
        EXPECT_EQ(backup->version, 2);
        // The exported time may carry a fraction of a second, which floor drops. The comparison
        // can hold only while the harness clock stands on a whole second.
        EXPECT_EQ(std::floor(backup->exportedAt.secondsSinceReferenceDate), s.h.clock.now().secondsSinceReferenceDate);
        EXPECT_TRUE(backup->cookiesByEnvironment.empty());
        EXPECT_EQ(environmentNames(backup->state.environments), (std::vector<std::string>{"A", "B"}));
        EXPECT_FALSE(backup->state.removedEnvironments);
    }
    // The store keeps its tombstones and is not saved by an export.
    EXPECT_EQ(store().removedEnvironments.get(), std::vector<RemovedEnvironment>{kLocalTombstone});
    EXPECT_TRUE(s.notSaved());
}

TEST_F(BackupTest, TheExportHoldsTheLiveLayout) {
    store().layoutMode.set(SplitLayoutMode::splitHorizontal);
    // The layout is changed on the store's live fields after the setup. The assertions read it
    // from the first workspace record in the backup, so the export has to write the current layout
    // into that record.
    store().setEnvironmentIdInPane(b, PaneSlot::secondary);
    auto backup = BackupFile::decode(*exportBackup(std::nullopt));
    ASSERT_TRUE(backup);
    const auto& workspace = backup->state.workspaces->front();
    EXPECT_EQ(workspace.layoutMode, SplitLayoutMode::splitHorizontal);
    EXPECT_EQ(workspace.secondaryEnvironmentId, b);
}

TEST_F(BackupTest, WithAPasswordTheCookiesComeAlongAndEverythingIsEncrypted) {
    auto bytes = exportBackup("correct horse");
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(BackupCrypto::isEncrypted(*bytes));
    // The quotes belong to the search: a bare a1 could turn up by chance in encoded text, while
    // the quoted form is how the name stands in JSON.
    EXPECT_EQ(bytes->find("\"a1\""), std::string::npos);
    // One call to the pool gathers the cookies of both environments.
    EXPECT_EQ(s.h.log->count("pool.exportCookies"), 1);

    auto plain = BackupCrypto::decrypt(*bytes, "correct horse");
    ASSERT_TRUE(plain);
    auto backup = BackupFile::decode(*plain);
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->cookiesByEnvironment.size(), 2u);
    EXPECT_EQ(names(backup->cookiesByEnvironment.at(s.a.toString())), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(names(backup->cookiesByEnvironment.at(b.toString())), std::vector<std::string>{"b1"});
    // Tombstones stay out of the encrypted form too. Only the decrypted text can show this, since
    // the sealed bytes would hide the key either way.
    EXPECT_EQ(plain->find("removedEnvironments"), std::string::npos);

    // Without any cookie it is still encrypted, with an empty cookie map inside.
    s.h.pool->cookies.clear();
    auto empty = exportBackup("pw");
    ASSERT_TRUE(empty);
    ASSERT_TRUE(BackupCrypto::isEncrypted(*empty));
    auto emptyBackup = BackupFile::decode(*BackupCrypto::decrypt(*empty, "pw"));
    ASSERT_TRUE(emptyBackup);
    EXPECT_TRUE(emptyBackup->cookiesByEnvironment.empty());
}

TEST_F(BackupTest, AnEncodingErrorEndsTheExportAndChangesNothing) {
    // JSON has no number for NaN, so this setting makes the encoding fail. NaN is also unequal to
    // itself, so a before-and-after comparison that included this zoom would fail; the
    // environments are compared instead.
    editField(store().settings, [](AppSettings& settings) { settings.defaultPageZoom = std::nan(""); });
    const auto environments = store().environments.get();
    // The encoding comes before any encryption matters, so the failure is the same with and
    // without a password.
    for (std::optional<std::string> password : {std::optional<std::string>(), std::optional<std::string>("pw")}) {
        auto bytes = exportBackup(password);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error(), AppStore::BackupExportFailure::encoding);
    }
    EXPECT_EQ(store().environments.get(), environments);
    EXPECT_TRUE(s.notSaved());
    // The failure is only returned to the caller; the store shows no message of its own.
    EXPECT_FALSE(store().toastMessage.get());
}

// ---- Restore ---------------------------------------------------------------------------------

// A backup of another computer: environments X and Y in workspace "Saved", a tombstone of its
// own, and cookies under several kinds of keys.
struct SavedBackup {
    // The source store lives only as long as this constructor, so the backup keeps the state and
    // outlives it. The state is taken after all the edits, otherwise they would be missing from
    // it. The cookie map stays empty, and a test that needs cookies fills it in.
    SavedBackup() {
        StoreScene source;
        x = source.a;
        y = source.addEnvironment("Y", source.w1, "https://y.example/");
        // Only the name changes: the scene's first environment keeps its identifier, which x
        // already holds.
        editField(source.store->environments, [](std::vector<BrowserEnvironment>& list) { list.front().name = "X"; });
        editField(source.store->workspaces, [](std::vector<EnvWorkspace>& list) { list.front().name = "Saved"; });
        editField(source.store->settings, [](AppSettings& settings) { settings.defaultPageZoom = 1.25; });
        // A tombstone of its own makes it visible if a restore took over the list from the file
        // instead of keeping the local one.
        source.store->removedEnvironments.set({RemovedEnvironment{Uuid::random(), "Theirs", ManualClock::kDefaultStart}});
        backup.state = source.store->makePersistedState();
        backup.exportedAt = source.h.clock.now();
    }

    QuorvelBackupFile backup;
    Uuid x, y;
};

// Starts from the live store with A and B, and adds a backup in which neither of them appears.
class RestoreTest : public BackupTest {
protected:
    // The pair counts the restored environments and the imported cookies. The fallback of -1 and
    // -1 cannot be mistaken for real counts. The backup is taken by value, so a test can pass its
    // saved one and still read it afterwards.
    std::pair<std::int64_t, std::int64_t> restore(QuorvelBackupFile backup) {
        auto result = test::awaitTask(store().restoreBackup(std::move(backup)));
        EXPECT_TRUE(result);
        return result.value_or(std::pair<std::int64_t, std::int64_t>{-1, -1});
    }
    SavedBackup saved;
};

TEST_F(RestoreTest, TheBackupReplacesTheLiveStateAndKeepsThisComputersTombstones) {
    // Gives each environment a tab with a live web view. Without this the later check for an empty
    // set would pass even if the restore unloaded nothing.
    for (const auto& environment : store().environments.get()) s.h.pool->liveTabs.insert(environment.tabs.front().id);
    s.h.pool->cookies.clear();
    int hookCalls = 0;
    s.h.onStoreChanges({}, [&] { ++hookCalls; });

    // Two environments, X and Y, and no cookies, because the saved backup's cookie map is empty.
    EXPECT_EQ(restore(saved.backup), (std::pair<std::int64_t, std::int64_t>{2, 0}));

    EXPECT_EQ(s.environmentNames(), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(store().workspaces.get().front().name, "Saved");
    EXPECT_EQ(store().settings.get().defaultPageZoom, 1.25);
    EXPECT_EQ(store().removedEnvironments.get(), std::vector<RemovedEnvironment>{kLocalTombstone});
    // The panes have to follow the new state: A is gone, so the primary pane moves to X.
    EXPECT_EQ(store().primaryEnvironmentId.get(), saved.x);
    // No web view survives: every tab shown afterwards loads again.
    EXPECT_TRUE(s.h.pool->liveTabs.empty());
    // Many fields are replaced, but the hook runs once for the whole restore.
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(s.toast(), "Restored 2 environments and 0 cookies");

    // Saved at once, with the new settings applied, before the cookies are asked in.
    EXPECT_TRUE(s.savedAtOnce());
    const auto& calls = s.h.log->calls;
    EXPECT_LT(s.h.log->indexOf("pool.unloadWebViewsExcept"), s.h.log->indexOf("pool.applySettings"));
    EXPECT_LT(s.h.log->indexOf("pool.applySettings"), s.h.log->indexOf("vault.persistSecrets"));
    EXPECT_LT(s.h.log->indexOf("vault.persistSecrets"), s.h.log->indexOf("pool.importCookies"));
    // The comparisons above are about positions only. This one requires the import call to be in
    // the log at all, even though there are no cookies to bring in.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "pool.importCookies"), calls.end());
    // Reads the file back, so the names and tombstones are checked as written and not only as held
    // in memory.
    auto onDisk = decodeStateDocument(s.h.stateFileText());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(environmentNames(onDisk->environments), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(onDisk->removedEnvironments, std::vector<RemovedEnvironment>{kLocalTombstone});
}

TEST_F(RestoreTest, TheWebsiteDataOfEnvironmentsTheBackupLacksIsRemovedAfterTheSave) {
    // The backup holds A (as it is here) beside its own X and Y; B is not in it.
    QuorvelBackupFile backup = saved.backup;
    // A is copied from the live store under its own identifier, so it exists before and after the
    // restore and has to keep its data.
    backup.state.environments.push_back(*store().environmentById(s.a));
    restore(std::move(backup));
    // The removal is looked for only after the scheduler's pending work has run.
    s.h.scheduler.runPending();

    // Live were A and B, the backup holds X, Y and A, so B is the only one dropped.
    EXPECT_EQ(s.h.pool->removedDataStores, std::vector<Uuid>{b});
    // The order matters: if the data went first and the save then failed, the old state file would
    // still list an environment whose data is gone.
    EXPECT_LT(s.h.log->indexOf("vault.persistSecrets"), s.h.log->indexOf("pool.removeDataStore " + b.toString()));
    ASSERT_TRUE(decodeStateDocument(s.h.stateFileText()));
    EXPECT_EQ(environmentNames(decodeStateDocument(s.h.stateFileText())->environments),
              (std::vector<std::string>{"X", "Y", "A"}));
}

TEST_F(RestoreTest, WhenTheStateCannotBeSavedTheDroppedEnvironmentsKeepTheirWebsiteData) {
    // A folder where the state file goes makes every write fail, for root too.
    std::filesystem::remove(s.h.stateFile());
    // The state path itself becomes a folder, and the child inside keeps it from being an empty
    // one that could simply be replaced.
    std::filesystem::create_directories(s.h.stateFile() / "in-the-way");
    restore(saved.backup);
    s.h.scheduler.runPending();
    // The restore still takes effect in memory and reports its usual counts. Only the removal of
    // A's and B's data depends on the save.
    EXPECT_EQ(s.toast(), "Restored 2 environments and 0 cookies");
    EXPECT_TRUE(s.h.pool->removedDataStores.empty());
}

TEST_F(RestoreTest, CookiesGoOnlyIntoEnvironmentsThatExistAfterTheRestore) {
    // Starting from an empty pool, the size check further down counts imported entries only.
    s.h.pool->cookies.clear();
    std::string lowerY = saved.y.toString();
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& ch : lowerY) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    saved.backup.cookiesByEnvironment = {
        {saved.x.toString(), {cookie("x1"), cookie("x2")}},
        {lowerY, {cookie("y1")}},                         // read as Y's identifier
        {Uuid::random().toString(), {cookie("stray")}},   // an environment the backup does not have
        {b.toString(), {cookie("old")}},                  // gone with the live state
        {"../../escape", {cookie("evil")}},
    };
    // Stays at -1 if the hook does not run, which no real size can equal.
    int cookiesAtHook = -1;
    s.h.onStoreChanges({}, [&] { cookiesAtHook = static_cast<int>(s.h.pool->cookies.size()); });

    // Of five keys two are accepted: x1 and x2 under X plus y1 under Y make 3 cookies. The three
    // others are left out of the count as well as out of the pool.
    EXPECT_EQ(restore(saved.backup), (std::pair<std::int64_t, std::int64_t>{2, 3}));
    ASSERT_EQ(s.h.pool->cookies.size(), 2u);
    EXPECT_EQ(names(s.h.pool->cookies.at(saved.x.toString())), (std::vector<std::string>{"x1", "x2"}));
    // The lower-case key was parsed as an identifier, so the cookies lie under its usual spelling
    // and not under the text from the file.
    EXPECT_EQ(names(s.h.pool->cookies.at(saved.y.toString())), std::vector<std::string>{"y1"});
    EXPECT_EQ(cookiesAtHook, 2);  // the hook comes after the import
    EXPECT_EQ(s.toast(), "Restored 2 environments and 3 cookies");
}

TEST_F(RestoreTest, AnEncryptedBackupRoundTripsAndAWrongPasswordOrDamageChangesNothing) {
    auto sealed = exportBackup("secret");
    ASSERT_TRUE(sealed);

    // The data settings decrypt first; a failure there never reaches the store.
    EXPECT_EQ(BackupCrypto::decrypt(*sealed, "Secret").error(), BackupCrypto::Failure::wrongPasswordOrDamaged);
    auto envelope = BackupCrypto::decodeEnvelope(*sealed);
    ASSERT_TRUE(envelope);
    // Puts in a letter that differs from the one there: an A becomes B, anything else becomes A.
    // The payload is therefore changed whatever it held before.
    envelope->payload[20] = envelope->payload[20] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(BackupCrypto::decrypt(BackupCrypto::encodeEnvelope(*envelope), "secret"));

    // Restored into a fresh store elsewhere, the environments and their cookies come back.
    StoreHarness other;
    // This store has a pool of its own. The first pool already holds these cookies, so restoring
    // there could not show that they came from the backup.
    auto target = other.makeStore();
    other.log->clear();
    auto backup = BackupFile::decode(*BackupCrypto::decrypt(*sealed, "secret"));
    ASSERT_TRUE(backup);
    auto counts = test::awaitTask(target->restoreBackup(std::move(*backup)));
    ASSERT_TRUE(counts);
    // Environments A and B, with the cookies a1, a2 and b1.
    EXPECT_EQ(*counts, (std::pair<std::int64_t, std::int64_t>{2, 3}));
    EXPECT_EQ(environmentNames(target->environments.get()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(names(other.pool->cookies.at(b.toString())), std::vector<std::string>{"b1"});
    // The fresh store had no tombstones and the export carries none, so the list stays empty.
    EXPECT_TRUE(target->removedEnvironments.get().empty());
}

TEST_F(RestoreTest, ALocalProxyPasswordIsCarriedOverOnlyToTheSameProxy) {
    const EnvProxyConfig local{.type = ProxyType::socks5, .host = "10.0.0.2", .port = 1080, .username = "me",
                               .password = "local-secret"};
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(EnvProxyConfig&);
        bool carried;
    };
    // Each row after the first changes exactly one field, which shows that type, host, port and
    // user name all have to match for the password to be kept.
    const Case cases[] = {
        {"unchanged", [](EnvProxyConfig&) {}, true},
        {"another type", [](EnvProxyConfig& p) { p.type = ProxyType::http; }, false},
        {"another host", [](EnvProxyConfig& p) { p.host = "attacker.example"; }, false},
        {"another port", [](EnvProxyConfig& p) { p.port = 1081; }, false},
        {"another user name", [](EnvProxyConfig& p) { p.username = "someone"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The restore at the end of the previous case replaced this proxy, so each case puts the
        // full local one back first.
        editField(store().environments, [&](std::vector<BrowserEnvironment>& list) { list.front().proxyConfig = local; });
        store().save();
        // Confirms that the save put the password into the keyring. Without it, a later check for
        // an empty entry could pass merely because nothing had been stored.
        ASSERT_EQ(s.h.keyringPassword(s.a, "proxy"), "local-secret");

        // A backup of this computer's own environment A, with the proxy as the file has it.
        QuorvelBackupFile backup{.version = QuorvelBackupFile::kCurrentVersion, .state = store().makePersistedState()};
        EnvProxyConfig& inFile = backup.state.environments.front().proxyConfig.value();
        // With the password emptied in the file, one that is there after the restore can only have
        // come from this computer.
        inFile.password.clear();
        c.change(inFile);
        restore(std::move(backup));

        // Otherwise the editor finds the password empty and asks for it, and no later start
        // finds the old one in the keyring.
        const std::string expected = c.carried ? "local-secret" : "";
        EXPECT_EQ(s.environment(s.a).proxyConfig->password, expected);
        // A missing keyring entry and an empty one both count as no password.
        EXPECT_EQ(s.h.keyringPassword(s.a, "proxy").value_or(""), expected);
    }
}

TEST_F(RestoreTest, PasswordsOfAnUnreadableCopyKeptAsideSurviveARestore) {
    const Uuid lost = Uuid::random();
    // The JSON is cut off on purpose and cannot be parsed as a document, yet the identifier stands
    // in its text. The stream is a temporary, so the file is closed before the restore runs.
    std::ofstream(s.h.dataFolder / "state.json.unreadable-20240101-000000")
        << "{\"environments\": [{\"id\": \"" << lost.toString() << "\"";
    s.h.putKeyringPassword(lost, "proxy", "kept");
    // The counterpart: this identifier belongs to no environment and no copy kept aside, so its
    // password has to go. It shows that the restore does clear the keyring, and that the other
    // entry was spared for a reason.
    const Uuid stray = Uuid::random();
    s.h.putKeyringPassword(stray, "login", "stray");

    restore(saved.backup);
    EXPECT_EQ(s.h.keyringPassword(lost, "proxy"), "kept");
    EXPECT_EQ(s.h.keyringPassword(stray, "login"), std::nullopt);
}

}  // namespace
}  // namespace qv

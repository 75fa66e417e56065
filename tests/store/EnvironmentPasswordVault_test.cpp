// The password vault over an in-memory secret store that counts calls and fails on demand.

#include "platform/L10n.hpp"
#include "platform/MemorySecretStore.hpp"
#include "store/EnvironmentPasswordVault.hpp"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;
using Kind = EnvironmentPasswordVault::Kind;

// Written out here rather than taken from the vault, so a changed service name, under which items
// stored earlier would no longer be found, fails a test.
const std::string kService = "app.quorvel.Quorvel.environment-password";
// Two data folders that share one keyring. The vault under test works for the first; items tagged
// with the second belong to another folder and must survive.
const std::string kProfile = "0A0B0C0D-1111-4222-8333-444455556666";
const std::string kOtherProfile = "FFFFFFFF-1111-4222-8333-444455556666";

// Log lines of the "keychain" category, captured for the whole process (GLib takes one writer).
std::vector<std::string>& keychainLog() {
    // Created on first use and kept until the process ends, so the writer has a place for its
    // lines whenever GLib calls it; each test empties it in SetUp.
    static std::vector<std::string> lines;
    return lines;
}

// Receives a structured GLib message as key and value fields, picks out the category and the text,
// and keeps the text of keychain messages only.
GLogWriterOutput captureLog(GLogLevelFlags, const GLogField* fields, gsize count, gpointer) {
    std::string category, message;
    for (gsize i = 0; i < count; ++i) {
        const auto* value = static_cast<const char*>(fields[i].value);
        // A negative length marks a string that ends with a null byte; otherwise the length is the
        // number of bytes and there may be no terminator.
        std::string text = fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
        if (std::string_view(fields[i].key) == "QV_CATEGORY") category = text;
        if (std::string_view(fields[i].key) == "MESSAGE") message = text;
    }
    if (category == "keychain") keychainLog().push_back(message);
    // Reports the message as dealt with even when its category is dropped, so GLib prints nothing
    // more for it.
    return G_LOG_WRITER_HANDLED;
}

BrowserEnvironment environment(const char* id, const char* name) {
    BrowserEnvironment env;
    env.id = *Uuid::parse(id);
    env.name = name;
    return env;
}

// Type, host, port and user are the same for every proxy made here, so two of them differ at most
// in the password.
EnvProxyConfig proxy(std::string password) {
    EnvProxyConfig config;
    config.type = ProxyType::socks5;
    config.host = "10.0.0.2";
    config.port = 1080;
    config.username = "user";
    config.password = std::move(password);
    return config;
}

EnvCredential credential(std::string password) { return EnvCredential{"login-user", std::move(password)}; }

// In lower case, while the account names below are in upper case, so a match proves that the vault
// converts the id.
constexpr const char* kIdA = "6f1c2b9e-0d4a-4f4e-9a51-3c2d1e0f9a7b";

// Environment A ("Work") with a proxy and, unless `loginPassword` is none, a login credential.
BrowserEnvironment work(std::string proxyPassword, std::optional<std::string> loginPassword) {
    auto env = environment(kIdA, "Work");
    env.proxyConfig = proxy(std::move(proxyPassword));
    if (loginPassword) env.credential = credential(std::move(*loginPassword));
    return env;
}

constexpr const char* kIdB = "A0B1C2D3-E4F5-4A6B-8C7D-9E0F1A2B3C4D";
constexpr const char* kIdC = "11111111-2222-4333-8444-555555555555";
const std::string kProxyA = "6F1C2B9E-0D4A-4F4E-9A51-3C2D1E0F9A7B/proxy";
const std::string kLoginA = "6F1C2B9E-0D4A-4F4E-9A51-3C2D1E0F9A7B/login";
const std::string kProxyB = "A0B1C2D3-E4F5-4A6B-8C7D-9E0F1A2B3C4D/proxy";
const std::string kLoginB = "A0B1C2D3-E4F5-4A6B-8C7D-9E0F1A2B3C4D/login";
const std::string kProxyC = "11111111-2222-4333-8444-555555555555/proxy";

// Runs the vault against a store held in memory. The tests share that store with the vault, so
// they can seed items, make the next call fail, count the calls and look at the result without
// asking the vault.
class EnvironmentPasswordVaultTest : public testing::Test {
protected:
    // Installed once for the suite rather than for each test, because GLib allows the writer to be
    // set a single time in a process.
    static void SetUpTestSuite() { g_log_set_writer_func(captureLog, nullptr, nullptr); }

    void SetUp() override {
        setInterfaceLanguage(InterfaceLanguage::en);
        keychainLog().clear();
    }
    void TearDown() override { setInterfaceLanguage(InterfaceLanguage::system); }

    // An item of this vault's data folder, unless another profile (or none: "") is given.
    void seed(const std::string& account, const std::string& secret, const std::string& service = kService,
              const std::string& profile = kProfile) {
        ASSERT_TRUE(store->write(service, account, secret, "seeded", profile));
        // The seeding itself is a write; resetting here keeps it out of the counts a test checks
        // later. It also drops calls counted before the seed, so seed first.
        store->resetCalls();
    }
    // The accounts of this folder's items.
    std::vector<std::string> accounts(const std::string& profile = kProfile) const {
        std::vector<std::string> out;
        // Filters by service and by profile, so items of other services or folders don't show up
        // here and need a check of their own.
        for (const auto& item : store->items()) {
            if (item.service == kService && item.profile == profile) out.push_back(item.account);
        }
        return out;
    }
    std::optional<std::string> secretOf(const std::string& account, const std::string& profile = kProfile) const {
        const auto* item = store->find(kService, account, ProfileMatch::of(profile));
        // None means there is no item, which differs from an item with an empty secret.
        return item ? std::optional(item->secret) : std::nullopt;
    }
    // What the store does at each save: new passwords, then (after the file) the deletions.
    void save(const std::vector<BrowserEnvironment>& envs, const std::set<Uuid>& protectedIds) {
        // Only the second call deletes, so a test that calls persistSecrets alone can check the
        // writing apart from the deleting.
        vault.persistSecrets(envs, protectedIds);
        vault.removeUnwantedSecrets(envs, protectedIds);
    }
    // No logged line may carry a password of the tests.
    void expectNoSecretLogged() const {
        for (const auto& line : keychainLog()) {
            // A test that uses a new password is covered only once that password is in this list.
            for (const char* secret : {"pw-proxy-a", "pw-login-a", "pw-proxy-b", "pw-new", "stray-secret"}) {
                EXPECT_THAT(line, Not(HasSubstr(secret)));
            }
        }
    }

    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    // Declared after the store because members are built in this order and the vault takes the
    // store in its constructor. Both pointers refer to the same object.
    EnvironmentPasswordVault vault{store, kProfile};
};

TEST_F(EnvironmentPasswordVaultTest, NamesItemsByServiceUpperCaseIdentifierAndKind) {
    EXPECT_EQ(EnvironmentPasswordVault::service(), kService);
    EXPECT_EQ(EnvironmentPasswordVault::account(*Uuid::parse(kIdA), Kind::proxy), kProxyA);
    EXPECT_EQ(EnvironmentPasswordVault::account(*Uuid::parse(kIdA), Kind::login), kLoginA);
    EXPECT_EQ(EnvironmentPasswordVault::account(*Uuid::parse(kIdB), Kind::proxy), kProxyB);

    EXPECT_EQ(EnvironmentPasswordVault::label("Work", Kind::proxy), "Quorvel \u00B7 Work \u00B7 Proxy password");
    EXPECT_EQ(EnvironmentPasswordVault::label("Work", Kind::login), "Quorvel \u00B7 Work \u00B7 Login password");
    // The label takes its language at the time of the call, so the same kind gives a different
    // text from here on.
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    EXPECT_EQ(EnvironmentPasswordVault::label("工作", Kind::proxy), "Quorvel \u00B7 工作 \u00B7 代理密码");
    EXPECT_EQ(EnvironmentPasswordVault::label("工作", Kind::login), "Quorvel \u00B7 工作 \u00B7 登录密码");
}

TEST_F(EnvironmentPasswordVaultTest, PersistWritesNonEmptyPasswordsExactlyAndOnlyOnce) {
    auto a = environment(kIdA, "Work");
    a.proxyConfig = proxy("  pw-proxy-a \n");  // stored as it stands, blanks included
    a.credential = credential("pw-login-a");
    auto b = environment(kIdB, "Shop");
    b.proxyConfig = proxy("");  // an empty password is not stored
    b.credential = credential("");
    auto c = environment(kIdC, "Plain");  // no proxy, no credential
    std::vector envs{a, b, c};

    vault.persistSecrets(envs, {});
    EXPECT_FALSE(vault.lastSyncFailed());
    EXPECT_THAT(accounts(), UnorderedElementsAre(kProxyA, kLoginA));
    EXPECT_EQ(secretOf(kProxyA), "  pw-proxy-a \n");
    EXPECT_EQ(secretOf(kLoginA), "pw-login-a");
    EXPECT_EQ(store->find(kService, kProxyA)->label, "Quorvel \u00B7 Work \u00B7 Proxy password");
    EXPECT_EQ(store->find(kService, kLoginA)->label, "Quorvel \u00B7 Work \u00B7 Login password");
    // The cache holds the password together with the label; both must match for a save to skip the
    // item.
    EXPECT_EQ(vault.known().at(kProxyA), (EnvironmentPasswordVault::Entry{"  pw-proxy-a \n",
                                                                          "Quorvel \u00B7 Work \u00B7 Proxy password"}));

    store->resetCalls();
    vault.persistSecrets(envs, {});
    // Nothing changed since the first save, so the cache alone settles it and the keyring isn't
    // touched.
    EXPECT_EQ(store->totalCalls(), 0);
    EXPECT_FALSE(vault.lastSyncFailed());
}

TEST_F(EnvironmentPasswordVaultTest, PersistRewritesOnPasswordNameOrLanguageChange) {
    auto a = work("pw-proxy-a", "pw-login-a");
    std::vector envs{a};
    vault.persistSecrets(envs, {});

    store->resetCalls();
    envs[0].proxyConfig->password = "pw-new";
    vault.persistSecrets(envs, {});
    EXPECT_EQ(store->calls(SecretOperation::write), 1);
    EXPECT_EQ(secretOf(kProxyA), "pw-new");

    store->resetCalls();
    envs[0].name = "Office";
    vault.persistSecrets(envs, {});
    // The name is part of both labels, so the proxy and the login item are each rewritten though
    // their passwords stay the same.
    EXPECT_EQ(store->calls(SecretOperation::write), 2);
    EXPECT_EQ(store->find(kService, kLoginA)->label, "Quorvel \u00B7 Office \u00B7 Login password");

    store->resetCalls();
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    vault.persistSecrets(envs, {});
    EXPECT_EQ(store->calls(SecretOperation::write), 2);
    EXPECT_EQ(store->find(kService, kProxyA)->label, "Quorvel \u00B7 Office \u00B7 代理密码");
    // Two writes and no other call: the vault relabels without reading or deleting first.
    EXPECT_EQ(store->totalCalls(), 2);
}

TEST_F(EnvironmentPasswordVaultTest, PersistDeletesWhatIsNoLongerWantedUnlessProtected) {
    auto a = work("pw-proxy-a", "pw-login-a");
    auto b = environment(kIdB, "Shop");
    b.proxyConfig = proxy("pw-proxy-b");
    std::vector envs{a, b};
    vault.persistSecrets(envs, {});

    // A cleared password and a removed credential give up their items; a deleted environment
    // whose identifier sync still remembers keeps its item.
    envs[0].proxyConfig->password.clear();
    envs[0].credential.reset();
    envs.erase(envs.begin() + 1);
    store->resetCalls();
    vault.persistSecrets(envs, {*Uuid::parse(kIdB)});
    EXPECT_EQ(store->totalCalls(), 0) << "writing the passwords deletes nothing";
    vault.removeUnwantedSecrets(envs, {*Uuid::parse(kIdB)});
    // A's proxy and login items go, as one password is now empty and the credential is gone. B is
    // missing from the list too, but its id is protected.
    EXPECT_EQ(store->calls(SecretOperation::remove), 2);
    EXPECT_EQ(store->calls(SecretOperation::write), 0);
    EXPECT_THAT(accounts(), ElementsAre(kProxyB));
    EXPECT_THAT(vault.known(), testing::SizeIs(1));

    // Once no longer protected, the next save deletes it.
    save(envs, {});
    EXPECT_THAT(accounts(), IsEmpty());
    EXPECT_THAT(vault.known(), IsEmpty());
}

TEST_F(EnvironmentPasswordVaultTest, FailedWriteSetsFlagKeepsCacheAndIsRetried) {
    auto a = work("pw-proxy-a", "pw-login-a");
    std::vector envs{a};

    // Fails one write only, so of the two items one is stored and the other isn't.
    store->failNext(SecretOperation::write, SecretError::locked);
    vault.persistSecrets(envs, {});
    EXPECT_TRUE(vault.lastSyncFailed());
    EXPECT_EQ(vault.known().size(), 1u);  // the other write went through
    ASSERT_EQ(keychainLog().size(), 1u);
    EXPECT_THAT(keychainLog()[0], HasSubstr("Couldn't write keyring item"));
    EXPECT_THAT(keychainLog()[0], HasSubstr("2 ("));  // the status as a number

    store->resetCalls();
    vault.persistSecrets(envs, {});
    // The flag describes the latest pass, so one without a failure takes it back.
    EXPECT_FALSE(vault.lastSyncFailed());
    // The item that got through is in the cache; only the failed one is tried again.
    EXPECT_EQ(store->calls(SecretOperation::write), 1);
    EXPECT_THAT(accounts(), UnorderedElementsAre(kProxyA, kLoginA));
    expectNoSecretLogged();
}

TEST_F(EnvironmentPasswordVaultTest, FailedDeleteIsLoggedNotReportedAndRetried) {
    auto a = work("pw-proxy-a", std::nullopt);
    std::vector envs{a};
    vault.persistSecrets(envs, {});

    envs[0].proxyConfig.reset();
    store->failNext(SecretOperation::remove, SecretError::failed);
    save(envs, {});
    // The flag reports failed writes. A failed delete loses no password, it just leaves an item
    // too many, so it gets a log line instead.
    EXPECT_FALSE(vault.lastSyncFailed());
    // The entry stays in the cache for as long as the item exists, and the next save tries the
    // delete again.
    EXPECT_TRUE(vault.known().contains(kProxyA));
    EXPECT_THAT(accounts(), ElementsAre(kProxyA));
    ASSERT_EQ(keychainLog().size(), 1u);
    EXPECT_EQ(keychainLog()[0], "Couldn't delete keyring item " + kProxyA + ": 5 (" +
                                    std::string(describe(SecretError::failed)) + ")");

    save(envs, {});
    EXPECT_THAT(accounts(), IsEmpty());
    EXPECT_THAT(vault.known(), IsEmpty());
}

TEST_F(EnvironmentPasswordVaultTest, HydrateFillsOnlyEmptyPasswordsThenPrunes) {
    seed(kProxyA, "pw-proxy-a");
    seed(kLoginA, "pw-login-a");
    seed(kProxyB, "keychain-value");
    seed(kProxyC, "stray-secret");           // environment gone, not protected: deleted
    seed("no-slash-account", "stray-secret");  // never protected
    seed("not-a-uuid/proxy", "stray-secret");
    seed(kLoginB, "kept-without-record", "some.other.service");  // another service: untouched

    auto a = work("", "");
    auto b = environment(kIdB, "Shop");
    b.proxyConfig = proxy("already-set");  // neither read nor replaced
    // Kept without the filled-in passwords, so the second hydrate below starts from the same
    // records as a new load.
    const std::vector loaded{a, b};
    auto envs = loaded;

    vault.hydrateSecrets(envs, {*Uuid::parse(kIdC), *Uuid::parse("99999999-2222-4333-8444-555555555555")});
    EXPECT_EQ(envs[0].proxyConfig->password, "pw-proxy-a");
    EXPECT_EQ(envs[0].credential->password, "pw-login-a");
    EXPECT_EQ(envs[1].proxyConfig->password, "already-set");
    // One read for each empty password of A; B's proxy has its password already and costs no read.
    EXPECT_EQ(store->calls(SecretOperation::read), 2);
    // B's item stays because B still has a proxy, and C's because its id is protected. The two
    // accounts without a valid identifier can't match an environment or a protected id, so they
    // are deleted.
    EXPECT_THAT(accounts(), UnorderedElementsAre(kProxyA, kLoginA, kProxyB, kProxyC));
    EXPECT_NE(store->find("some.other.service", kLoginB), nullptr);
    EXPECT_THAT(vault.known(), testing::SizeIs(2));

    // Without protection the stray item of the deleted environment goes too.
    envs = loaded;
    vault.hydrateSecrets(envs, {});
    EXPECT_THAT(accounts(), UnorderedElementsAre(kProxyA, kLoginA, kProxyB));

    // A password the record held at load is not known, so the next save writes it; what was read
    // is known and not written again.
    store->resetCalls();
    vault.persistSecrets(envs, {});
    // The one write is B's proxy, whose item changes from keychain-value to already-set.
    EXPECT_EQ(store->calls(SecretOperation::write), 1);
    EXPECT_EQ(secretOf(kProxyB), "already-set");
    EXPECT_EQ(store->totalCalls(), 1);
    EXPECT_THAT(keychainLog(), IsEmpty());
}

TEST_F(EnvironmentPasswordVaultTest, HydrateStartsFromAnEmptyCache) {
    auto a = work("pw-proxy-a", std::nullopt);
    std::vector envs{a};
    vault.persistSecrets(envs, {});
    // Makes sure there is something in the cache to lose; otherwise the check after the hydrate
    // would prove nothing.
    ASSERT_TRUE(vault.known().contains(kProxyA));

    // The record already holds its password, so nothing is read and nothing is known afterwards.
    vault.hydrateSecrets(envs, {});
    EXPECT_THAT(vault.known(), IsEmpty());
    EXPECT_THAT(accounts(), ElementsAre(kProxyA));
}

TEST_F(EnvironmentPasswordVaultTest, EmptyPasswordKeepsItsItemForTheNextLoad) {
    seed(kProxyA, "pw-proxy-a");
    auto a = work("", std::nullopt);
    std::vector envs{a};

    // A read that fails leaves the password empty; the item survives the prune and the save.
    store->failNext(SecretOperation::read, SecretError::unavailable);
    // The prune inside this call goes by whether A has a proxy, not by its password, so the failed
    // read doesn't cost the item.
    vault.hydrateSecrets(envs, {});
    EXPECT_EQ(envs[0].proxyConfig->password, "");
    ASSERT_EQ(keychainLog().size(), 1u);
    EXPECT_THAT(keychainLog()[0], HasSubstr("Couldn't read keyring item " + kProxyA + ": 1 ("));
    // An empty password is skipped, not written, so it can't overwrite the stored one.
    vault.persistSecrets(envs, {});
    EXPECT_EQ(secretOf(kProxyA), "pw-proxy-a");

    vault.hydrateSecrets(envs, {});
    EXPECT_EQ(envs[0].proxyConfig->password, "pw-proxy-a");
    expectNoSecretLogged();
}

TEST_F(EnvironmentPasswordVaultTest, ValueThatIsNotTextReadsAsNoPasswordSilently) {
    seed(kProxyA, "pw-proxy-a");
    auto a = work("", std::nullopt);
    // Unlike an unavailable keyring, this error is not logged; the password just stays empty.
    store->failNext(SecretOperation::read, SecretError::invalidData);
    vault.hydrateEnvironmentSecrets(a);
    EXPECT_EQ(a.proxyConfig->password, "");
    EXPECT_THAT(vault.known(), IsEmpty());
    EXPECT_THAT(keychainLog(), IsEmpty());
}

TEST_F(EnvironmentPasswordVaultTest, PruneKeepsConfiguredAndProtectedAccounts) {
    for (const auto& account : {kProxyA, kLoginA, kProxyB, kLoginB, kProxyC}) seed(account, "stray-secret");
    seed("no-slash-account", "stray-secret");
    auto a = environment(kIdA, "Work");
    a.proxyConfig = proxy("");  // kept whatever its password
    auto b = environment(kIdB, "Shop");
    b.credential = credential("");
    std::vector envs{a, b};

    vault.pruneSecrets(envs, {*Uuid::parse(kIdC)});
    // A has no credential and B no proxy, so kLoginA and kProxyB go although both environments
    // exist. An account is kept when its environment has that kind of record or when its id is
    // protected.
    EXPECT_THAT(accounts(), UnorderedElementsAre(kProxyA, kLoginB, kProxyC));
    EXPECT_EQ(store->calls(SecretOperation::read), 0);
    EXPECT_EQ(store->calls(SecretOperation::write), 0);

    // A listing that fails deletes nothing.
    store->failNext(SecretOperation::accounts, SecretError::locked);
    // With both lists empty, a listing that worked would delete all three items, so their survival
    // shows that the failure stopped the prune.
    vault.pruneSecrets({}, {});
    EXPECT_THAT(accounts(), UnorderedElementsAre(kProxyA, kLoginB, kProxyC));
    ASSERT_EQ(keychainLog().size(), 1u);
    EXPECT_THAT(keychainLog()[0], HasSubstr("Couldn't list keyring items: 2 ("));
}

TEST_F(EnvironmentPasswordVaultTest, EraseDeletesEveryItemOfTheService) {
    auto a = work("pw-proxy-a", "pw-login-a");
    std::vector envs{a};
    vault.persistSecrets(envs, {});
    seed(kProxyC, "stray-secret");
    seed(kLoginB, "other", "some.other.service");

    vault.pruneSecrets({}, {});
    // The cache must be empty as well: a password still listed as known would not be written again
    // if it were saved later with the same label.
    vault.forgetKnown();
    EXPECT_THAT(accounts(), IsEmpty());
    EXPECT_NE(store->find("some.other.service", kLoginB), nullptr);
    EXPECT_THAT(vault.known(), IsEmpty());
}

TEST_F(EnvironmentPasswordVaultTest, EnvironmentFromSyncIsFilledWithoutWritingOrPruning) {
    seed(kProxyA, "pw-proxy-a");
    seed(kLoginA, "pw-login-a");
    seed(kProxyC, "stray-secret");
    auto b = environment(kIdB, "Shop");
    b.proxyConfig = proxy("pw-proxy-b");
    std::vector envs{b};
    // A and C are protected here, or the prune in this call would delete their items before the
    // synced environment arrives.
    vault.hydrateSecrets(envs, {*Uuid::parse(kIdA), *Uuid::parse(kIdC)});
    vault.persistSecrets(envs, {});
    store->resetCalls();

    auto a = work("", std::nullopt);
    a.credential = credential("set-locally");
    // Handles one environment and, unlike hydrateSecrets, neither empties the cache nor prunes the
    // keyring.
    vault.hydrateEnvironmentSecrets(a);
    EXPECT_EQ(a.proxyConfig->password, "pw-proxy-a");
    EXPECT_EQ(a.credential->password, "set-locally");
    EXPECT_EQ(store->totalCalls(), 1);  // one read
    EXPECT_THAT(accounts(), UnorderedElementsAre(kProxyA, kLoginA, kProxyC, kProxyB));
    EXPECT_TRUE(vault.known().contains(kProxyB));  // the cache is kept
    EXPECT_TRUE(vault.known().contains(kProxyA));

    // An environment without a keyring item stays without a password.
    auto c = environment(kIdC, "Other");
    c.credential = credential("");
    vault.hydrateEnvironmentSecrets(c);
    // C's only item is for the proxy, and a login is not filled from it.
    EXPECT_EQ(c.credential->password, "");
}

// ---- Several data folders on one keyring

TEST_F(EnvironmentPasswordVaultTest, ItemsOfOtherDataFoldersAreNeitherListedNorPruned) {
    seed(kProxyA, "theirs", kService, kOtherProfile);
    seed(kProxyB, "from-before-profiles", kService, "");  // of no environment of this folder
    seed(kProxyC, "stray-secret");

    // A first run in a fresh folder, and erasing all data, touch only this folder's items.
    std::vector<BrowserEnvironment> fresh{environment("22222222-2222-4333-8444-555555555555", "Personal")};
    vault.hydrateSecrets(fresh, {});
    EXPECT_THAT(accounts(), IsEmpty());
    vault.pruneSecrets({}, {});
    EXPECT_EQ(secretOf(kProxyA, kOtherProfile), "theirs");
    EXPECT_EQ(secretOf(kProxyB, ""), "from-before-profiles");
    EXPECT_EQ(store->items().size(), 2u);
    // The one delete is kProxyC, done by the prune inside hydrateSecrets; the later prune finds
    // nothing more of this folder.
    EXPECT_EQ(store->calls(SecretOperation::remove), 1);
}

TEST_F(EnvironmentPasswordVaultTest, ItemsFromBeforeProfilesAreAdoptedByTheirEnvironments) {
    seed(kProxyA, "pw-proxy-a", kService, "");
    seed(kLoginA, "pw-login-a", kService, "");
    auto a = work("", "");
    std::vector envs{a};

    // Finds no item of this folder for either account and falls back to the untagged ones.
    vault.hydrateSecrets(envs, {});
    EXPECT_EQ(envs[0].proxyConfig->password, "pw-proxy-a");
    EXPECT_EQ(envs[0].credential->password, "pw-login-a");
    // Rewritten under this folder's profile with the vault's label, the untagged copy gone.
    EXPECT_THAT(accounts(), UnorderedElementsAre(kProxyA, kLoginA));
    EXPECT_THAT(accounts(""), IsEmpty());
    EXPECT_EQ(store->find(kService, kProxyA)->label, "Quorvel \u00B7 Work \u00B7 Proxy password");
    EXPECT_EQ(store->items().size(), 2u);

    // Adopted items are this folder's own: the next start and save write nothing.
    envs[0] = work("", "");
    store->resetCalls();
    // Empties the cache and reads both passwords again; since the stored labels match what the
    // vault would write, the save finds nothing to do.
    vault.hydrateSecrets(envs, {});
    save(envs, {});
    EXPECT_EQ(store->calls(SecretOperation::write), 0);
    EXPECT_EQ(store->calls(SecretOperation::remove), 0);
    EXPECT_EQ(envs[0].proxyConfig->password, "pw-proxy-a");
    expectNoSecretLogged();
}

TEST_F(EnvironmentPasswordVaultTest, PasswordFoundUnderAnotherProfileIsSavedUnderThisOne) {
    seed(kProxyA, "theirs", kService, kOtherProfile);
    seed(kLoginA, "theirs-login", kService, kOtherProfile);
    seed(kLoginA, "pw-login-a");  // this folder's own item is read first
    auto a = work("", "");
    std::vector envs{a};

    vault.hydrateSecrets(envs, {});
    EXPECT_EQ(envs[0].proxyConfig->password, "theirs");
    EXPECT_EQ(envs[0].credential->password, "pw-login-a");
    // The password came from another folder's item, so this folder has none yet. Leaving it out of
    // the cache makes the next save write one.
    EXPECT_FALSE(vault.known().contains(kProxyA));

    store->resetCalls();
    save(envs, {});
    // Only the proxy is written: the login came from this folder's own item and is already known.
    EXPECT_EQ(store->calls(SecretOperation::write), 1);
    EXPECT_EQ(secretOf(kProxyA), "theirs");
    EXPECT_EQ(secretOf(kProxyA, kOtherProfile), "theirs") << "the other folder keeps its item";
    EXPECT_EQ(secretOf(kLoginA, kOtherProfile), "theirs-login");
}

}  // namespace
}  // namespace qv

// Two data folders of one user on the test session's real GNOME Keyring: each start keeps to the
// items of its own folder.

#include "platform/LibsecretStore.hpp"
#include "store/EnvironmentPasswordVault.hpp"
#include "store/support/StoreHarness.hpp"

#include <libsecret/secret.h>

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreHarness;

// Has no password of its own: one test sets it on its copy, the other expects it to be filled in
// from the keyring.
const EnvProxyConfig kProxy{.type = ProxyType::socks5, .host = "10.0.0.2", .port = 1080, .username = "me"};

class DataFoldersKeyring : public testing::Test {
protected:
    void SetUp() override {
        const char* password = g_getenv("QV_TEST_KEYRING_PASSWORD");
        if (!password || !*password) GTEST_SKIP() << "needs the test session's keyring (scripts/lib/test-session)";
        keyring = std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::never});
        // Both folders share one keyring connection, so only the profile attribute can tell their
        // items apart.
        first.keyring = keyring;
        second.keyring = keyring;
    }
    void TearDown() override {
        // TearDown also runs after a skip, when SetUp has returned before creating the keyring.
        if (!keyring) return;
        for (StoreHarness* h : {&first, &second}) EnvironmentPasswordVault(keyring, h->profile()).pruneSecrets({}, {});
        // Items written without a profile belong to neither folder's vault, so they are removed by
        // account.
        for (const auto& account : untagged) (void)keyring->remove(EnvironmentPasswordVault::service(), account);
    }

    // Items with exactly these attributes, as the Secret Service reports them.
    static int itemsWith(const std::string& account, const std::string& profile) {
        g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
        // No expected count is -1, so an unreachable service cannot pass for an empty result.
        if (!service) return -1;
        const std::string serviceName = EnvironmentPasswordVault::service();
        // The table has no free functions and only borrows the strings, which must outlive the
        // search. The casts below are there because the table takes non-const pointers.
        g_autoptr(GHashTable) attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(serviceName.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        // The search matches items that carry at least the given attributes. With an empty profile
        // it therefore finds tagged and untagged items alike.
        if (!profile.empty())
            g_hash_table_insert(attributes, const_cast<char*>("profile"), const_cast<char*>(profile.c_str()));
        // Without SECRET_SEARCH_ALL only the first match would come back, and a second copy would
        // go unnoticed.
        GList* found = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
        const int count = static_cast<int>(g_list_length(found));
        g_list_free_full(found, g_object_unref);
        return count;
    }

    std::shared_ptr<LibsecretStore> keyring;
    StoreHarness first;
    StoreHarness second;
    std::vector<std::string> untagged;
};

TEST_F(DataFoldersKeyring, AFirstRunInAnotherDataFolderLeavesTheFirstFoldersPasswords) {
    Uuid work;
    {
        auto store = first.makeStore();
        work = store->environments.get().front().id;
        editField(store->environments, [](std::vector<BrowserEnvironment>& list) {
            list.front().proxyConfig = kProxy;
            // The non-ASCII letter also checks that UTF-8 survives the way into the keyring and
            // back.
            list.front().proxyConfig->password = "pröxy-secret";
            list.front().credential = EnvCredential{.username = "me", .password = "login-secret"};
        });
        store->save();
    }
    const std::string proxyAccount = work.toString() + "/proxy";
    EXPECT_TRUE(std::filesystem::is_regular_file(first.dataFolder / "keyring-profile"));
    EXPECT_EQ(itemsWith(proxyAccount, first.profile()), 1) << "each item names its data folder";
    EXPECT_EQ(itemsWith(proxyAccount, ""), 1) << "and is still found by service and account alone";

    // A second data folder (another XDG_DATA_HOME, or the first moved aside to start afresh)
    // starts for the first time, which cleans up the keyring.
    second.makeStore().reset();
    // If both folders had the same profile, the surviving passwords below would prove nothing
    // about keeping them apart.
    EXPECT_NE(second.profile(), first.profile());
    EXPECT_EQ(first.keyringPassword(work, "proxy"), "pröxy-secret");

    // Starts again on the first folder to show that the passwords also return to the model, not
    // just that they stayed in the keyring.
    auto store = first.makeStore();
    const BrowserEnvironment& environment = store->environments.get().front();
    EXPECT_EQ(environment.proxyConfig->password, "pröxy-secret");
    EXPECT_EQ(environment.credential->password, "login-secret");
}

TEST_F(DataFoldersKeyring, AnItemWrittenBeforeFoldersWereToldApartIsAdoptedByItsFolder) {
    Uuid work;
    {
        auto store = first.makeStore();
        work = store->environments.get().front().id;
        // Saved without a password, so the value found after the restart can only come from the
        // item written below.
        editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list.front().proxyConfig = kProxy; });
        store->save();
    }
    const std::string account = work.toString() + "/proxy";
    // Noted before the write, so that TearDown removes the item even if the assertion ends the
    // test early.
    untagged.push_back(account);
    // Written straight to the keyring, past the vault, so the item has a service and an account
    // but no profile.
    ASSERT_TRUE(keyring->write(EnvironmentPasswordVault::service(), account, "from-before", "old label"));

    // Another folder leaves it alone; its own folder takes it over.
    second.makeStore().reset();
    EXPECT_EQ(itemsWith(account, ""), 1);
    auto store = first.makeStore();
    EXPECT_EQ(store->environments.get().front().proxyConfig->password, "from-before");
    // This count and the next belong together. The search without a profile also finds the tagged
    // item, so 1 and 1 mean a single item, now tagged; a leftover untagged copy would make the
    // second count 2.
    EXPECT_EQ(itemsWith(account, first.profile()), 1);
    EXPECT_EQ(itemsWith(account, ""), 1) << "the untagged copy is gone";
    EXPECT_EQ(first.keyringPassword(work, "proxy"), "from-before");
}

}  // namespace
}  // namespace qv

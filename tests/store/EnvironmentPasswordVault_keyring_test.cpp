// The password vault against the test session's real GNOME Keyring: what one run stores, the
// next run reads back, and the prune clears what belongs to no environment.

#include "platform/L10n.hpp"
#include "platform/LibsecretStore.hpp"
#include "store/EnvironmentPasswordVault.hpp"

#include <libsecret/secret.h>

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using testing::IsEmpty;
using testing::UnorderedElementsAre;
using Kind = EnvironmentPasswordVault::Kind;

bool haveTestKeyring() {
    const char* password = g_getenv("QV_TEST_KEYRING_PASSWORD");
    return password && *password;
}

class EnvironmentPasswordVaultKeyring : public testing::Test {
protected:
    void SetUp() override {
        if (!haveTestKeyring()) GTEST_SKIP() << "needs the test session's keyring (scripts/lib/test-session)";
        setInterfaceLanguage(InterfaceLanguage::en);
        store = std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::never});
        profile = Uuid::random().toString();  // a data folder of its own
    }
    void TearDown() override {
        if (!store) return;
        EnvironmentPasswordVault(store, profile).pruneSecrets({}, {});
        setInterfaceLanguage(InterfaceLanguage::system);
    }

    std::vector<std::string> accounts() {
        auto listed = store->accounts(EnvironmentPasswordVault::service(), ProfileMatch::of(profile));
        EXPECT_TRUE(listed.has_value());
        return listed ? *listed : std::vector<std::string>{};
    }

    // The label the Secret Service holds for the item, read around the store.
    std::string labelOf(const std::string& account) {
        g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
        if (!service) return {};
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        const std::string serviceName = EnvironmentPasswordVault::service();
        g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(serviceName.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        GList* found = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_NONE, nullptr, nullptr);
        g_hash_table_unref(attributes);
        std::string label;
        if (found) {
            g_autofree char* text = secret_item_get_label(static_cast<SecretItem*>(found->data));
            label = text ? text : "";
        }
        g_list_free_full(found, g_object_unref);
        return label;
    }

    std::shared_ptr<LibsecretStore> store;
    std::string profile;
};

TEST_F(EnvironmentPasswordVaultKeyring, PasswordsSurviveARestartAndStraysArePruned) {
    BrowserEnvironment work;
    work.name = "Work · 工作";
    work.proxyConfig = EnvProxyConfig{ProxyType::socks5, "10.0.0.2", 1080, "user", "pröxy-secret 密码"};
    work.credential = EnvCredential{"me", "login-secret"};
    BrowserEnvironment gone;
    gone.name = "Gone";
    gone.proxyConfig = EnvProxyConfig{ProxyType::http, "proxy", 3128, "", "gone-secret"};
    BrowserEnvironment remembered;
    remembered.name = "Remembered";
    remembered.credential = EnvCredential{"", "remembered-secret"};

    const auto workProxy = EnvironmentPasswordVault::account(work.id, Kind::proxy);
    const auto workLogin = EnvironmentPasswordVault::account(work.id, Kind::login);
    const auto goneProxy = EnvironmentPasswordVault::account(gone.id, Kind::proxy);
    const auto rememberedLogin = EnvironmentPasswordVault::account(remembered.id, Kind::login);
    {
        EnvironmentPasswordVault vault(store, profile);
        vault.persistSecrets({work, gone, remembered}, {});
        ASSERT_FALSE(vault.lastSyncFailed());
    }
    EXPECT_THAT(accounts(), UnorderedElementsAre(workProxy, workLogin, goneProxy, rememberedLogin));
    EXPECT_EQ(labelOf(workProxy), "Quorvel \u00B7 Work \u00B7 工作 \u00B7 Proxy password");
    EXPECT_EQ(labelOf(workLogin), "Quorvel \u00B7 Work \u00B7 工作 \u00B7 Login password");

    // The next run loads records without passwords: the vault fills them in and deletes the item
    // of the environment that no longer exists, keeping the one sync still remembers.
    auto loadedWork = work;
    loadedWork.proxyConfig->password.clear();
    loadedWork.credential->password.clear();
    std::vector<BrowserEnvironment> loaded{loadedWork};
    EnvironmentPasswordVault vault(store, profile);
    vault.hydrateSecrets(loaded, {remembered.id});
    EXPECT_EQ(loaded[0].proxyConfig->password, "pröxy-secret 密码");
    EXPECT_EQ(loaded[0].credential->password, "login-secret");
    EXPECT_THAT(accounts(), UnorderedElementsAre(workProxy, workLogin, rememberedLogin));

    // A language change relabels the items at the next save.
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    vault.persistSecrets(loaded, {remembered.id});
    EXPECT_FALSE(vault.lastSyncFailed());
    EXPECT_EQ(labelOf(workProxy), "Quorvel \u00B7 Work \u00B7 工作 \u00B7 代理密码");
    EXPECT_EQ(store->read(EnvironmentPasswordVault::service(), workProxy).value(), "pröxy-secret 密码");

    // Erasing all data leaves nothing of this folder behind.
    vault.pruneSecrets({}, {});
    EXPECT_THAT(accounts(), IsEmpty());
}

}  // namespace
}  // namespace qv

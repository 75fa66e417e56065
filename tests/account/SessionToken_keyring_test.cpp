// The session token in the test session's real GNOME Keyring: one item that load, save and
// delete share, whose value never reaches the log.

#include "account/SessionToken.hpp"
#include "platform/LibsecretStore.hpp"
#include "support/LogCapture.hpp"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Runs the token functions against a real Secret Service and checks the result from two sides:
// through LibsecretStore and directly through libsecret, which can show duplicate items. Setup
// removes a leftover token and empties the captured log, so a test starts with nothing stored;
// teardown removes the token again. Without the keyring password variable the tests are skipped
// before the keyring is touched.
class SessionTokenKeyring : public testing::Test {
protected:
    void SetUp() override {
        const char* password = g_getenv("QV_TEST_KEYRING_PASSWORD");
        if (password == nullptr || *password == '\0')
            GTEST_SKIP() << "needs the test session's keyring (scripts/lib/test-session)";
        g_autoptr(GError) error = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        ASSERT_NE(service_, nullptr) << (error ? error->message : "");
        deleteSessionToken(store_);
        // Cleared after the deletion, so that a line the cleanup might log does not count against
        // the test.
        log_.clear();
    }

    void TearDown() override {
        // GoogleTest runs TearDown even after a skip or failure in SetUp; a null service_ means
        // the store was not used.
        if (service_ == nullptr) return;
        deleteSessionToken(store_);
        g_object_unref(service_);
    }

    // The table has no free functions and only borrows its strings, so they must outlive it. The
    // caller unrefs the table.
    GHashTable* attributes() {
        GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(serviceName_.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(kSessionTokenAccount.data()));
        return table;
    }

    // The items of the token as the Secret Service itself lists them, with their labels.
    std::vector<std::string> itemLabels() {
        GHashTable* table = attributes();
        g_autoptr(GError) error = nullptr;
        // The null schema matches by attributes alone, whichever schema an item was stored with.
        // SECRET_SEARCH_ALL is needed to see duplicates, since the default returns a single match.
        GList* found = secret_service_search_sync(service_, nullptr, table, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(table);
        EXPECT_EQ(error, nullptr);
        std::vector<std::string> labels;
        for (GList* l = found; l; l = l->next) {
            g_autofree char* label = secret_item_get_label(static_cast<SecretItem*>(l->data));
            labels.emplace_back(label != nullptr ? label : "");
        }
        g_list_free_full(found, g_object_unref);
        return labels;
    }

    SecretService* service_ = nullptr;
    const std::string serviceName_ = sessionTokenService();
    LibsecretStore store_{LibsecretStoreOptions{.unlock = UnlockPolicy::never}};
    test::LogCapture log_;
};

TEST_F(SessionTokenKeyring, NothingStoredGivesNoneWithoutALogLine) {
    EXPECT_EQ(serviceName_, "app.quorvel.Quorvel.account");
    EXPECT_EQ(loadSessionToken(store_), std::nullopt);
    deleteSessionToken(store_);
    EXPECT_TRUE(log_.messagesOf("account").empty());
}

TEST_F(SessionTokenKeyring, SavingTwiceKeepsOneItemWithTheLatestToken) {
    const std::string first = "first-token-9b41";
    const std::string second = "second-token-c2f0";
    ASSERT_TRUE(saveSessionToken(store_, first));
    ASSERT_TRUE(saveSessionToken(store_, second));
    EXPECT_EQ(loadSessionToken(store_), second);
    // A single label proves that the second save replaced the item; load alone could not tell that
    // from two items with the newer one found.
    EXPECT_EQ(itemLabels(), std::vector<std::string>{"Quorvel"});

    deleteSessionToken(store_);
    EXPECT_EQ(loadSessionToken(store_), std::nullopt);
    EXPECT_TRUE(itemLabels().empty());
    // Saving after someone else removed the item adds it again.
    ASSERT_TRUE(saveSessionToken(store_, first));
    EXPECT_EQ(loadSessionToken(store_), first);
    EXPECT_TRUE(log_.messagesOf("account").empty());
    EXPECT_FALSE(log_.contains(first));
    EXPECT_FALSE(log_.contains(second));
}

TEST_F(SessionTokenKeyring, AnItemThatIsNotTextLoadsAsNoneAndLogsOnlyTheStatus) {
    // A schema with another name but the same two attributes: the load below still finds the item,
    // so it logs a line instead of treating the token as missing.
    static const SecretSchema otherTool = {
        "org.example.OtherTool",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    // 0xff and 0xfe cannot occur in UTF-8. The rest is readable text, so a leaked value could be
    // found in the log.
    const char bytes[] = {'\xff', '\xfe', 's', 'e', 'c', 'r', 'e', 't', '-', 'x'};
    g_autoptr(SecretValue) value = secret_value_new(bytes, sizeof bytes, "application/octet-stream");
    GHashTable* table = attributes();
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(secret_service_store_sync(service_, &otherTool, table, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr,
                                          &error));
    g_hash_table_unref(table);

    EXPECT_EQ(loadSessionToken(store_), std::nullopt);
    auto lines = log_.messagesOf("account");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "读取账号 token 失败：4 (the stored value is not UTF-8 text)");
    EXPECT_FALSE(log_.contains("secret-x"));
}

}  // namespace
}  // namespace qv

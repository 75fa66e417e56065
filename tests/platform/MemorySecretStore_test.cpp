#include "platform/MemorySecretStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using testing::ElementsAre;

template <typename T>
std::optional<SecretError> errorOf(const std::expected<T, SecretError>& result) {
    if (result) return std::nullopt;
    return result.error();
}

constexpr const char* kService = "app.quorvel.Quorvel.environment-password";

TEST(MemorySecretStore, BehavesLikeAKeychain) {
    MemorySecretStore store;
    ASSERT_TRUE(store.write(kService, "A/proxy", "one", "label 1"));
    ASSERT_TRUE(store.write(kService, "B/login", "two", "label 2"));
    ASSERT_TRUE(store.write("other", "A/proxy", "three", "label 3"));
    ASSERT_TRUE(store.write(kService, "A/proxy", "one again", "label 1b"));  // update keeps its place

    EXPECT_EQ(store.read(kService, "A/proxy").value(), std::optional<std::string>("one again"));
    EXPECT_EQ(store.find(kService, "A/proxy")->label, "label 1b");
    EXPECT_EQ(store.read(kService, "a/proxy").value(), std::optional<std::string>());
    EXPECT_THAT(store.accounts(kService).value(), ElementsAre("A/proxy", "B/login"));

    EXPECT_TRUE(store.remove(kService, "A/proxy"));
    EXPECT_TRUE(store.remove(kService, "A/proxy"));  // already gone: still a success
    EXPECT_THAT(store.accounts(kService).value(), ElementsAre("B/login"));
    EXPECT_EQ(store.read("other", "A/proxy").value(), std::optional<std::string>("three"));
}

// The same profile rules as the desktop keyring (SecretStore_keyring_test), since the store
// tests stand on this one.
TEST(MemorySecretStore, KeepsTheItemsOfEachProfileApart) {
    MemorySecretStore store;
    ASSERT_TRUE(store.write(kService, "A/proxy", "mine", "l", "P1"));
    ASSERT_TRUE(store.write(kService, "A/proxy", "mine again", "l", "P1"));
    ASSERT_TRUE(store.write(kService, "A/proxy", "theirs", "l", "P2"));
    ASSERT_TRUE(store.write(kService, "B/login", "theirs", "l", "P2"));
    ASSERT_TRUE(store.write(kService, "C/proxy", "from before", "l"));
    EXPECT_EQ(store.items().size(), 4u);

    EXPECT_EQ(store.read(kService, "A/proxy", "P1").value(), std::optional<std::string>("mine again"));
    EXPECT_EQ(store.read(kService, "A/proxy", "P2").value(), std::optional<std::string>("theirs"));
    EXPECT_EQ(store.read(kService, "B/login", "P1").value(), std::optional<std::string>("theirs"));
    EXPECT_EQ(store.read(kService, "C/proxy", "P1").value(), std::optional<std::string>("from before"));

    EXPECT_THAT(store.accounts(kService, ProfileMatch::of("P1")).value(), ElementsAre("A/proxy"));
    EXPECT_THAT(store.accounts(kService, ProfileMatch::of("P2")).value(), ElementsAre("A/proxy", "B/login"));
    EXPECT_THAT(store.accounts(kService, ProfileMatch::untaggedItems()).value(), ElementsAre("C/proxy"));
    EXPECT_THAT(store.accounts(kService).value(), ElementsAre("A/proxy", "B/login", "C/proxy"));

    ASSERT_TRUE(store.remove(kService, "A/proxy", ProfileMatch::of("P1")));
    ASSERT_TRUE(store.remove(kService, "C/proxy", ProfileMatch::of("P2")));
    EXPECT_EQ(store.read(kService, "A/proxy", "P1").value(), std::optional<std::string>("theirs"));
    EXPECT_THAT(store.accounts(kService).value(), ElementsAre("A/proxy", "B/login", "C/proxy"));
    ASSERT_TRUE(store.remove(kService, "C/proxy", ProfileMatch::untaggedItems()));
    ASSERT_TRUE(store.remove(kService, "B/login"));
    EXPECT_THAT(store.accounts(kService).value(), ElementsAre("A/proxy"));
}

TEST(MemorySecretStore, FailNextFailsThatManyCallsOfOneKindThenRecovers) {
    MemorySecretStore store;
    ASSERT_TRUE(store.write(kService, "A", "secret", "label"));
    store.failNext(SecretOperation::read, SecretError::locked, 2);

    EXPECT_EQ(errorOf(store.read(kService, "A")), SecretError::locked);
    EXPECT_TRUE(store.accounts(kService));  // other kinds are not affected
    EXPECT_EQ(errorOf(store.read(kService, "A")), SecretError::locked);
    EXPECT_EQ(store.read(kService, "A").value(), std::optional<std::string>("secret"));
    EXPECT_EQ(store.calls(SecretOperation::read), 3);  // failed calls count too
    EXPECT_EQ(store.calls(SecretOperation::accounts), 1);
    EXPECT_EQ(store.totalCalls(), 5);
}

TEST(MemorySecretStore, FailedCallsChangeNothing) {
    MemorySecretStore store;
    ASSERT_TRUE(store.write(kService, "A", "old", "old label"));
    store.failNext(SecretOperation::write, SecretError::failed, 2);
    store.failNext(SecretOperation::remove, SecretError::unavailable);

    EXPECT_EQ(errorOf(store.write(kService, "A", "new", "new label")), SecretError::failed);
    EXPECT_EQ(errorOf(store.write(kService, "B", "new", "label")), SecretError::failed);
    EXPECT_EQ(errorOf(store.remove(kService, "A")), SecretError::unavailable);

    EXPECT_EQ(store.find(kService, "B"), nullptr);
    EXPECT_EQ(store.find(kService, "A")->secret, "old");
    EXPECT_EQ(store.find(kService, "A")->label, "old label");
}

TEST(MemorySecretStore, FailNextAnyAndFailAllFollowTheirOrder) {
    MemorySecretStore store;
    store.failAll(SecretOperation::accounts, SecretError::locked);
    store.failNextAny(SecretError::cancelled, 2);
    store.failNext(SecretOperation::accounts, SecretError::invalidData);

    EXPECT_EQ(errorOf(store.accounts(kService)), SecretError::invalidData);  // per-kind first
    EXPECT_EQ(errorOf(store.accounts(kService)), SecretError::cancelled);    // then any kind
    EXPECT_EQ(errorOf(store.write(kService, "A", "s", "l")), SecretError::cancelled);
    EXPECT_TRUE(store.write(kService, "A", "s", "l"));
    EXPECT_EQ(errorOf(store.accounts(kService)), SecretError::locked);  // then every call of the kind
    EXPECT_EQ(errorOf(store.accounts(kService)), SecretError::locked);

    store.clearFailures();
    EXPECT_THAT(store.accounts(kService).value(), ElementsAre("A"));
    store.resetCalls();
    EXPECT_EQ(store.totalCalls(), 0);
}

}  // namespace
}  // namespace qv

// The libsecret store against a real GNOME Keyring (the test session's unlocked login keyring),
// and against session buses on which no Secret Service can be reached.

#include "platform/LibsecretStore.hpp"
#include "support/SkipPolicy.hpp"
#include "support/TempHome.hpp"
#include "support/TestKeyring.hpp"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Turns success into nullopt, so one EXPECT_EQ can check for success or for a particular error and
// prints whichever came back. The value itself is dropped.
template <typename T>
std::optional<SecretError> errorOf(const std::expected<T, SecretError>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// A missing item and a failed call both come back as nullopt, but the failure is also recorded
// here, so a test that expects nullopt still fails on an error. The streamed text is evaluated
// only when the expectation fails, so error() is not called on a success.
std::optional<std::string> valueOf(const std::expected<std::optional<std::string>, SecretError>& result) {
    EXPECT_TRUE(result.has_value()) << "failed: " << describe(result.error());
    return result ? *result : std::nullopt;
}

// A new suffix for each test keeps items left by another test or an earlier run from matching. The
// returned std::string is built before g_autofree releases the C string.
std::string uniqueSuffix() {
    g_autofree char* uuid = g_uuid_string_random();
    return uuid;
}

const char* keyringPassword() { return test::testKeyringPassword(); }

// A table holding {service, account}, or only {service} when account is empty.
struct RawAttributes {
    // The table has no free functions and stores bare pointers to the caller's strings, so both
    // strings must outlive this object.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    RawAttributes(const std::string& service, const std::string& account) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        if (!account.empty()) g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~RawAttributes() { g_hash_table_unref(table); }
};

// Gives each test two service names of its own, a store that never prompts, and a direct
// connection to the Secret Service. The direct connection lets a test check stored items without
// going through the store, or plant items the store did not write. Tests may leave items behind,
// because TearDown removes whatever is listed under the two names.
class SecretStoreKeyring : public testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp before service_ is set, and TearDown takes the null pointer as a
        // sign that there is nothing to clean up.
        if (!keyringPassword()) GTEST_SKIP() << "needs the test session's keyring (scripts/lib/test-session)";
        g_autoptr(GError) error = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        ASSERT_NE(service_, nullptr) << (error ? error->message : "");
        serviceA_ = "app.quorvel.Quorvel.environment-password.test-" + uniqueSuffix();
        // Non-ASCII letters and a slash check that a service name is passed through as it is.
        serviceB_ = "app.quorvel.Quorvel.tëst/服务-" + uniqueSuffix();
    }

    void TearDown() override {
        if (!service_) return;
        // Unlocking comes first: the store never prompts, so on a locked keyring its listing would
        // fail and the test's items would stay in the keyring.
        if (locked_) unlockDefaultCollection();
        for (const auto& service : {serviceA_, serviceB_}) {
            auto accounts = store_.accounts(service);
            if (!accounts) continue;
            for (const auto& account : *accounts) (void)store_.remove(service, account);
        }
        g_object_unref(service_);
    }

    // Items matching exactly these attributes, as the Secret Service itself reports them.
    std::vector<SecretItem*> rawItems(const std::string& service, const std::string& account) {
        RawAttributes attributes(service, account);
        g_autoptr(GError) error = nullptr;
        // No schema is passed, so the attributes alone decide. SECRET_SEARCH_ALL is needed to see
        // duplicates, since without it the search returns a single match. Neither unlocking nor
        // loading of secrets is requested, so only item metadata is available.
        GList* found = secret_service_search_sync(service_, nullptr, attributes.table, SECRET_SEARCH_ALL, nullptr,
                                                  &error);
        EXPECT_EQ(error, nullptr) << error->message;
        std::vector<SecretItem*> items;
        for (GList* l = found; l; l = l->next) items.push_back(static_cast<SecretItem*>(l->data));
        // Frees just the list nodes; the item references now belong to the vector.
        g_list_free(found);
        return items;
    }

    // Clearing the vector keeps the released pointers from being used again.
    static void release(std::vector<SecretItem*>& items) {
        for (auto* item : items) g_object_unref(item);
        items.clear();
    }

    // Stores an item the way another program might: its own schema name, or raw bytes.
    void storeForeign(const std::string& service, const std::string& account, SecretValue* value) {
        // The schema name is stored with the item, so a store that filtered by its own schema name
        // would not find it.
        static const SecretSchema otherSchema = {
            "org.example.OtherTool",
            SECRET_SCHEMA_NONE,
            {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
        };
        RawAttributes attributes(service, account);
        g_autoptr(GError) error = nullptr;
        ASSERT_TRUE(secret_service_store_sync(service_, &otherSchema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                              "foreign item", value, nullptr, &error))
            << error->message;
    }

    void lockDefaultCollection() {
        // The assertion returns early on failure, so locked_ is set only once the keyring really
        // is locked and TearDown has something to undo.
        ASSERT_TRUE(test::lockDefaultKeyring(service_));
        locked_ = true;
    }
    void unlockDefaultCollection() {
        ASSERT_TRUE(test::unlockDefaultKeyring(service_));
        locked_ = false;
    }

    SecretService* service_ = nullptr;
    std::string serviceA_;
    std::string serviceB_;
    bool locked_ = false;
    // With UnlockPolicy::never a locked keyring comes back as an error, where a prompt would wait
    // for an answer in an unattended run.
    LibsecretStore store_{LibsecretStoreOptions{.unlock = UnlockPolicy::never}};
};

TEST_F(SecretStoreKeyring, WritesReadsOverwritesAndRemovesExactItems) {
    const std::string account = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/proxy";
    const std::string secret = "  pä ss/wörd 密码 \t";  // stored exactly, surrounding blanks included
    const std::string label = "Quorvel · Büro · Proxy password";

    EXPECT_EQ(valueOf(store_.read(serviceA_, account)), std::nullopt);
    ASSERT_EQ(errorOf(store_.write(serviceA_, account, secret, label)), std::nullopt);
    EXPECT_EQ(valueOf(store_.read(serviceA_, account)), secret);

    // Changes the secret and the label together, so the checks below show that an overwrite
    // replaces both.
    ASSERT_EQ(errorOf(store_.write(serviceA_, account, "second", "Quorvel · Büro · 代理密码")), std::nullopt);
    EXPECT_EQ(valueOf(store_.read(serviceA_, account)), "second");
    auto items = rawItems(serviceA_, account);
    ASSERT_EQ(items.size(), 1u) << "an overwrite must update the item, not add one";
    g_autofree char* storedLabel = secret_item_get_label(items[0]);
    EXPECT_STREQ(storedLabel, "Quorvel · Büro · 代理密码");
    release(items);

    // Matching is exact: no case folding, no prefix match, and the same account under another
    // service is a different item.
    for (const std::string other : {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/proxy",
                                    "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/prox",
                                    "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"})
        EXPECT_EQ(valueOf(store_.read(serviceA_, other)), std::nullopt) << other;
    // The account is identical here; only the service differs.
    EXPECT_EQ(valueOf(store_.read(serviceB_, account)), std::nullopt);

    ASSERT_EQ(errorOf(store_.remove(serviceA_, account)), std::nullopt);
    EXPECT_EQ(valueOf(store_.read(serviceA_, account)), std::nullopt);
    EXPECT_EQ(errorOf(store_.remove(serviceA_, account)), std::nullopt) << "removing a missing item succeeds";
}

TEST_F(SecretStoreKeyring, BothUnlockPoliciesUpdateTheSameItem) {
    // The prompting store writes through a different libsecret call; on an unlocked keyring both
    // must address one and the same item.
    LibsecretStore prompting(LibsecretStoreOptions{.unlock = UnlockPolicy::prompt});
    // The two stores take turns writing, and each value is read back through the other store. A
    // single raw item at the end shows that the second and third writes updated the first one's
    // item.
    ASSERT_EQ(errorOf(store_.write(serviceA_, "A/login", "first", "one")), std::nullopt);
    ASSERT_EQ(errorOf(prompting.write(serviceA_, "A/login", "second", "two")), std::nullopt);
    EXPECT_EQ(valueOf(store_.read(serviceA_, "A/login")), "second");
    ASSERT_EQ(errorOf(store_.write(serviceA_, "A/login", "third", "three")), std::nullopt);
    EXPECT_EQ(valueOf(prompting.read(serviceA_, "A/login")), "third");
    auto items = rawItems(serviceA_, "A/login");
    EXPECT_EQ(items.size(), 1u);
    release(items);
    EXPECT_THAT(prompting.accounts(serviceA_).value(), ElementsAre("A/login"));
    ASSERT_EQ(errorOf(prompting.remove(serviceA_, "A/login")), std::nullopt);
    EXPECT_EQ(valueOf(store_.read(serviceA_, "A/login")), std::nullopt);
}

TEST_F(SecretStoreKeyring, ListsTheAccountsOfOneServiceOnly) {
    EXPECT_THAT(store_.accounts(serviceA_).value(), ElementsAre());

    ASSERT_TRUE(store_.write(serviceA_, "A/proxy", "1", "l"));
    ASSERT_TRUE(store_.write(serviceA_, "A/login", "2", "l"));
    // Overwrites an account already present, which must not make it appear twice in the listing.
    ASSERT_TRUE(store_.write(serviceA_, "A/login", "2b", "l"));
    ASSERT_TRUE(store_.write(serviceA_, "Ünïcødé/login", "3", "l"));
    ASSERT_TRUE(store_.write(serviceB_, "B/proxy", "4", "l"));

    EXPECT_THAT(store_.accounts(serviceA_).value(), UnorderedElementsAre("A/proxy", "A/login", "Ünïcødé/login"));
    EXPECT_THAT(store_.accounts(serviceB_).value(), ElementsAre("B/proxy"));
    // A service that is a prefix of another sees nothing of it.
    EXPECT_THAT(store_.accounts("app.quorvel.Quorvel").value(), testing::Not(testing::Contains("B/proxy")));

    // Removing one account must leave its neighbours and the other service untouched.
    ASSERT_TRUE(store_.remove(serviceA_, "A/login"));
    EXPECT_THAT(store_.accounts(serviceA_).value(), UnorderedElementsAre("A/proxy", "Ünïcødé/login"));
    EXPECT_EQ(valueOf(store_.read(serviceB_, "B/proxy")), "4");
}

TEST_F(SecretStoreKeyring, ItemsOfOtherProgramsMatchByServiceAndAccountAlone) {
    // A length of -1 tells libsecret that the text ends at its NUL.
    g_autoptr(SecretValue) text = secret_value_new("from elsewhere", -1, "text/plain");
    storeForeign(serviceA_, "X/proxy", text);
    EXPECT_EQ(valueOf(store_.read(serviceA_, "X/proxy")), "from elsewhere");
    EXPECT_THAT(store_.accounts(serviceA_).value(), ElementsAre("X/proxy"));
    ASSERT_EQ(errorOf(store_.remove(serviceA_, "X/proxy")), std::nullopt);
    // Looks past the store to confirm that the foreign item is really gone and not merely hidden
    // from the store's own lookups.
    auto items = rawItems(serviceA_, "X/proxy");
    EXPECT_TRUE(items.empty());
    release(items);

    // A value that is not UTF-8 text is reported, never handed out as a password.
    g_autoptr(SecretValue) binary = secret_value_new("\xff\xfe\x00\x01", 4, "application/octet-stream");
    storeForeign(serviceA_, "Y/login", binary);
    // The byte 0xff cannot occur in UTF-8 at all. The item does exist, so the answer must be an
    // error and not the nullopt that stands for a missing item.
    EXPECT_EQ(errorOf(store_.read(serviceA_, "Y/login")), SecretError::invalidData);
}

TEST_F(SecretStoreKeyring, ItemsOfEachProfileAreListedWrittenAndRemovedApart) {
    const std::string mine = "11111111-1111-4111-8111-111111111111";
    const std::string theirs = "22222222-2222-4222-8222-222222222222";
    // Both writing paths must keep the profiles apart.
    LibsecretStore prompting(LibsecretStoreOptions{.unlock = UnlockPolicy::prompt});
    // After these five writes there are four items: A/proxy for each profile, B/login for the
    // second profile, and C/proxy without a profile. The second write updates the first one's item
    // through the other libsecret call.
    ASSERT_TRUE(store_.write(serviceA_, "A/proxy", "mine", "l", mine));
    ASSERT_TRUE(prompting.write(serviceA_, "A/proxy", "mine again", "l", mine));
    ASSERT_TRUE(store_.write(serviceA_, "A/proxy", "theirs", "l", theirs));
    ASSERT_TRUE(prompting.write(serviceA_, "B/login", "theirs", "l", theirs));
    ASSERT_TRUE(store_.write(serviceA_, "C/proxy", "from before", "l"));

    auto items = rawItems(serviceA_, "A/proxy");
    EXPECT_EQ(items.size(), 2u) << "one item per profile, found by service and account alone";
    release(items);
    // The profile given to read is a preference, not a filter. The profile's own item wins if
    // there is one; otherwise an item without a profile or one of another profile is returned, as
    // the C/proxy and B/login reads show.
    EXPECT_EQ(valueOf(store_.read(serviceA_, "A/proxy", mine)), "mine again");
    EXPECT_EQ(valueOf(store_.read(serviceA_, "A/proxy", theirs)), "theirs");
    EXPECT_EQ(valueOf(store_.read(serviceA_, "C/proxy", mine)), "from before");
    EXPECT_EQ(valueOf(store_.read(serviceA_, "B/login", mine)), "theirs") << "any profile's item is found";

    // Unlike read, a listing with a ProfileMatch is strict: it gives just the items with that tag,
    // or just those with none.
    EXPECT_THAT(store_.accounts(serviceA_, ProfileMatch::of(mine)).value(), ElementsAre("A/proxy"));
    EXPECT_THAT(store_.accounts(serviceA_, ProfileMatch::of(theirs)).value(),
                UnorderedElementsAre("A/proxy", "B/login"));
    EXPECT_THAT(store_.accounts(serviceA_, ProfileMatch::untaggedItems()).value(), ElementsAre("C/proxy"));
    // Two items share the account A/proxy, but the unfiltered listing names it once.
    EXPECT_THAT(store_.accounts(serviceA_).value(), UnorderedElementsAre("A/proxy", "B/login", "C/proxy"));

    ASSERT_TRUE(store_.remove(serviceA_, "A/proxy", ProfileMatch::of(mine)));
    // With the profile's own item gone, the same read now falls through to the other profile's
    // value. It also shows that the removal spared that item.
    EXPECT_EQ(valueOf(store_.read(serviceA_, "A/proxy", mine)), "theirs");
    // Neither this removal nor the next matches an item: the remaining A/proxy has a profile, and
    // C/proxy has none. Both succeed and remove nothing, so the listing still holds all three
    // accounts.
    ASSERT_TRUE(store_.remove(serviceA_, "A/proxy", ProfileMatch::untaggedItems()));
    ASSERT_TRUE(store_.remove(serviceA_, "C/proxy", ProfileMatch::of(theirs)));
    EXPECT_THAT(store_.accounts(serviceA_).value(), UnorderedElementsAre("A/proxy", "B/login", "C/proxy"));
    ASSERT_TRUE(store_.remove(serviceA_, "C/proxy", ProfileMatch::untaggedItems()));
    EXPECT_THAT(store_.accounts(serviceA_).value(), UnorderedElementsAre("A/proxy", "B/login"));
}

TEST_F(SecretStoreKeyring, TextsThatCannotTravelOverDBusAreRefused) {
    // The explicit length keeps the NUL inside the string (4 + 1 + 4 = 9 bytes); built from the
    // bare literal it would end after "pass".
    const std::string withNul("pass\0word", 9);
    EXPECT_EQ(errorOf(store_.write(serviceA_, "A/proxy", withNul, "l")), SecretError::invalidData);
    // 0xc3 opens a two-byte sequence, but 0x28 is not a continuation byte, so this is not valid
    // UTF-8.
    EXPECT_EQ(errorOf(store_.write(serviceA_, "A/proxy", "\xc3\x28", "l")), SecretError::invalidData);
    EXPECT_EQ(errorOf(store_.write(serviceA_, "\xff", "A/proxy", "l")), SecretError::invalidData);
    // Reading an account that could never have been written is an ordinary miss, while writing it
    // is an error.
    EXPECT_EQ(valueOf(store_.read(serviceA_, "\xff")), std::nullopt);
    // None of the refused writes left an item behind.
    EXPECT_THAT(store_.accounts(serviceA_).value(), ElementsAre());
}

// Kept last in this file: it locks the login keyring (and unlocks it again with the password).
TEST_F(SecretStoreKeyring, ZLockedKeyringIsReportedAsLockedWithoutPrompting) {
    // Written while the keyring is still open; once it is locked, writes are refused.
    ASSERT_TRUE(store_.write(serviceA_, "A/proxy", "kept", "l"));
    lockDefaultCollection();

    EXPECT_EQ(errorOf(store_.read(serviceA_, "A/proxy")), SecretError::locked);
    // Overwriting an existing item and adding a new one, as the next line does, must both report
    // the lock.
    EXPECT_EQ(errorOf(store_.write(serviceA_, "A/proxy", "new", "l")), SecretError::locked);
    EXPECT_EQ(errorOf(store_.write(serviceA_, "B/login", "new", "l")), SecretError::locked);
    EXPECT_EQ(errorOf(store_.remove(serviceA_, "A/proxy")), SecretError::locked)
        << "a locked item that was not removed must not be reported as removed";
    EXPECT_EQ(errorOf(store_.accounts(serviceA_)), SecretError::locked)
        << "a listing that cannot see every item must fail rather than come back short";

    unlockDefaultCollection();
    // The old value shows that the refused write and the refused removal changed nothing.
    EXPECT_EQ(valueOf(store_.read(serviceA_, "A/proxy")), "kept");
    EXPECT_THAT(store_.accounts(serviceA_).value(), ElementsAre("A/proxy"));
}

TEST_F(SecretStoreKeyring, ZAfterOneFailedUnlockPromptTheStoreAsksNoMore) {
    ASSERT_TRUE(store_.write(serviceA_, "A/proxy", "kept", "l"));
    // Takes the place of the real prompter and lets the unlock prompt fail, so the test needs
    // nobody to answer it. It also counts the prompts, which is how the test tells a remembered
    // failure from a second question.
    test::StandInPrompter prompter(test::StandInPrompter::Mode::failing);
    lockDefaultCollection();

    LibsecretStore prompting(LibsecretStoreOptions{.unlock = UnlockPolicy::prompt});
    const auto first = errorOf(prompting.read(serviceA_, "A/proxy"));
    // A prompt that fails may surface as either error, so both are accepted; a plain locked answer
    // would mean that the store had not asked.
    EXPECT_TRUE(first == SecretError::cancelled || first == SecretError::failed) << static_cast<int>(*first);
    EXPECT_EQ(prompter.prompts(), 1);

    // Every later call of the run reports the locked keyring at once instead of asking again.
    EXPECT_EQ(errorOf(prompting.read(serviceA_, "A/proxy")), SecretError::locked);
    EXPECT_EQ(errorOf(prompting.write(serviceA_, "A/proxy", "new", "l")), SecretError::locked);
    EXPECT_EQ(errorOf(prompting.write(serviceA_, "B/login", "new", "l")), SecretError::locked);
    EXPECT_EQ(errorOf(prompting.remove(serviceA_, "A/proxy")), SecretError::locked);
    EXPECT_EQ(errorOf(prompting.accounts(serviceA_)), SecretError::locked);
    // Five more calls, reads and writes alike, have not raised another prompt.
    EXPECT_EQ(prompter.prompts(), 1);

    // The failed prompt stops further questions, not access: once the keyring is unlocked by other
    // means, the same store object reads again.
    unlockDefaultCollection();
    EXPECT_EQ(valueOf(prompting.read(serviceA_, "A/proxy")), "kept");
}

// ---- No Secret Service: each case runs the store in a child process whose session bus is set up
// by the parent, because GLib and libsecret keep one session bus per process.

constexpr const char* kChildVariable = "QV_SECRET_STORE_CHILD";

// The body of the child process. The parent test starts this same binary with a filter for this
// case and with the variable set; in an ordinary run the variable is absent and the case skips
// itself.
TEST(SecretStoreAbsentChild, EveryCallReportsUnavailableQuickly) {
    if (!g_getenv(kChildVariable)) GTEST_SKIP() << test::kSkipOutsideChild << "SecretStoreAbsent";
    // The timeout is one second, so if each of the eight calls waited for activation they would
    // take about eight seconds and break the five-second limit below. The second round checks that
    // the answer stays the same and stays quick once the service is known to be absent.
    LibsecretStore store(LibsecretStoreOptions{.unlock = UnlockPolicy::never, .activationTimeout = 1000ms});
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(errorOf(store.read("app.quorvel.Quorvel.environment-password", "A/proxy")),
                  SecretError::unavailable);
        EXPECT_EQ(errorOf(store.write("app.quorvel.Quorvel.environment-password", "A/proxy", "s", "l")),
                  SecretError::unavailable);
        EXPECT_EQ(errorOf(store.remove("app.quorvel.Quorvel.environment-password", "A/proxy")),
                  SecretError::unavailable);
        EXPECT_EQ(errorOf(store.accounts("app.quorvel.Quorvel.environment-password")), SecretError::unavailable);
    }
    // Eight calls, of which at most the first waits for the activation timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The ways in which a Secret Service can be out of reach, from no bus address at all to a bus that
// tries to start the service in vain. In the last one no error arrives at once, so the store has
// to end the wait itself.
enum class Bus { noAddress, missingSocket, withoutSecretService, serviceNeverStarts };

struct AbsentCase {
    const char* name;
    Bus bus;
};

// Holds the scratch folder and, for the two cases that need one, a private bus daemon.
class SecretStoreAbsent : public testing::TestWithParam<AbsentCase> {
protected:
    void TearDown() override {
        // The daemon is null in the cases without a bus. Waiting after the signal makes sure it
        // has exited before its folder is deleted along with the fixture.
        if (daemon_) {
            g_subprocess_send_signal(daemon_, SIGTERM);
            g_subprocess_wait(daemon_, nullptr, nullptr);
            g_object_unref(daemon_);
        }
    }

    // A session bus of our own. Without a service folder nothing can be activated on it; with
    // one, the Secret Service is activatable but its program never takes the name.
    std::string startBus(bool stuckService) {
        std::filesystem::path services = dir_.path() / "services";
        std::filesystem::create_directories(services);
        std::ostringstream config;
        config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               << "<busconfig><type>session</type><listen>unix:dir=" << dir_.path().string() << "</listen>"
               << "<auth>EXTERNAL</auth>";
        // The service file makes the name activatable, but the program it starts merely sleeps and
        // never claims the name. Its redirected streams keep it from holding on to any it
        // inherited.
        if (stuckService) {
            config << "<servicedir>" << services.string() << "</servicedir>";
            std::ofstream(services / "org.freedesktop.secrets.service")
                << "[D-BUS Service]\nName=org.freedesktop.secrets\n"
                   "Exec=/bin/sh -c \"exec /bin/sleep 5 </dev/null >/dev/null 2>&1\"\n";
        }
        // The bus would wait 20 seconds for the service and the program sleeps for 5, so the
        // store's own timeout of 1 second is the first to end the wait.
        config << "<limit name=\"service_start_timeout\">20000</limit>"
               << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        const auto configPath = dir_.path() / "bus.conf";
        std::ofstream(configPath) << config.str();

        g_autoptr(GError) error = nullptr;
        const std::string configArgument = "--config-file=" + configPath.string();
        // Without forking, the daemon stays the direct child that TearDown signals and waits for.
        // The address goes to descriptor 1, the pipe read below. It has to be read from there,
        // because the configuration names only a folder and the daemon picks the socket name
        // itself.
        daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", configArgument.c_str(),
                                   "--nofork", "--print-address=1", nullptr);
        if (!daemon_) {
            ADD_FAILURE() << "cannot start dbus-daemon: " << error->message;
            return {};
        }
        g_autoptr(GDataInputStream) out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
        // Blocks until the daemon has printed its address, so the child is not started before
        // there is a bus to connect to.
        g_autofree char* address = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
        EXPECT_NE(address, nullptr) << "dbus-daemon printed no address";
        return address ? address : "";
    }

    test::TempDir dir_;
    GSubprocess* daemon_ = nullptr;
};

TEST_P(SecretStoreAbsent, ReportsUnavailableWithinSeconds) {
    const AbsentCase& c = GetParam();
    // Merging stderr into stdout sends both streams to the log file set below, so GLib warnings
    // show up in the failure text as well.
    g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE);
    const auto runtime = dir_.path() / "run";
    std::filesystem::create_directories(runtime);
    g_subprocess_launcher_setenv(launcher, kChildVariable, "1", TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);  // no "bus" socket in it
    g_subprocess_launcher_unsetenv(launcher, "DISPLAY");  // no X11 autolaunch of a bus
    g_subprocess_launcher_unsetenv(launcher, "QV_TEST_KEYRING_PASSWORD");
    switch (c.bus) {
    case Bus::noAddress:
        // With no address set, GLib would look for a socket in the runtime folder or ask for an
        // X11 autolaunch. The settings above have closed both ways.
        g_subprocess_launcher_unsetenv(launcher, "DBUS_SESSION_BUS_ADDRESS");
        break;
    case Bus::missingSocket:
        g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS",
                                     ("unix:path=" + (dir_.path() / "no-such-socket").string()).c_str(), TRUE);
        break;
    case Bus::withoutSecretService:
    case Bus::serviceNeverStarts: {
        // Both cases use a working bus; the flag decides whether the Secret Service can be
        // activated on it.
        const std::string address = startBus(c.bus == Bus::serviceNeverStarts);
        // An empty address means that the daemon did not come up; stop here, since the child would
        // otherwise test a different situation from the one named.
        ASSERT_FALSE(address.empty());
        g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
        break;
    }
    }
    // With a file in place of a pipe, the child cannot block on output that nobody reads while the
    // parent waits.
    const auto log = dir_.path() / "child.log";
    g_subprocess_launcher_set_stdout_file_path(launcher, log.c_str());

    // Resolves to the running test binary, so the child runs the same build whatever the working
    // directory is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSubprocess) child = g_subprocess_launcher_spawn(
        launcher, &error, self.c_str(), "--gtest_filter=SecretStoreAbsentChild.*", nullptr);
    ASSERT_NE(child, nullptr) << error->message;

    // Wait with a deadline: a hang is exactly the fault this test is after.
    struct Wait {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        bool done = false;
    } wait;
    g_subprocess_wait_async(
        child, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            w->done = true;
            g_main_loop_quit(w->loop);
        },
        &wait);
    // The deadline is far above the child's own five-second limit, so a slow child fails by its
    // own check and only a real hang ends here. The loop has two ways to stop, and the done flag
    // tells them apart.
    const guint timer = g_timeout_add_seconds(
        30, [](gpointer data) { g_main_loop_quit(static_cast<Wait*>(data)->loop); return G_SOURCE_REMOVE; }, &wait);
    g_main_loop_run(wait.loop);
    if (!wait.done) {
        // The child is hung, so it is killed outright and then waited for, which also completes
        // its log before it is read.
        g_subprocess_force_exit(child);
        g_subprocess_wait(child, nullptr, nullptr);
    } else {
        // The timer is still pending on this path and points at a local variable, so it must go
        // before the function returns. On the other path it has already removed itself by
        // returning G_SOURCE_REMOVE.
        g_source_remove(timer);
    }
    g_main_loop_unref(wait.loop);

    // Read before the assertions so that each failure can show what the child printed.
    std::ifstream logFile(log);
    const std::string output((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(wait.done) << "the store hung without a Secret Service\n" << output;
    EXPECT_TRUE(g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0) << output;
    // The exit status is not enough: a run in which the case was skipped, or in which the filter
    // matched nothing, also exits with 0. Only the count of one passed test proves that the checks
    // ran.
    EXPECT_THAT(output, testing::HasSubstr("[  PASSED  ] 1 test")) << output;
}

// The prefix is left empty, and the lambda names each instance after its case, so a failure reads
// as SecretStoreAbsent.ReportsUnavailableWithinSeconds/NoBusAddress and not as a bare index.
// GoogleTest accepts only letters, digits and underscores in such names and requires them to be
// unique.
INSTANTIATE_TEST_SUITE_P(, SecretStoreAbsent,
                         testing::Values(AbsentCase{"NoBusAddress", Bus::noAddress},
                                         AbsentCase{"MissingBusSocket", Bus::missingSocket},
                                         AbsentCase{"BusWithoutSecretService", Bus::withoutSecretService},
                                         AbsentCase{"ServiceNeverStarts", Bus::serviceNeverStarts}),
                         [](const testing::TestParamInfo<AbsentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv

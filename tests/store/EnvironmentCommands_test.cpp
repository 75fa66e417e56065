/*
 * Checks the store's commands for one environment: muting, copying cookies, switching the device
 * mode and clearing website data. The tests call a command on a store built by the harness and
 * then compare the traces it left: the environment record, the calls logged by the web view pool,
 * the toast, the clipboard and the number of change notifications. The fixture empties the log and
 * starts counting after its own setup, so a test sees only what its command did. Website data is
 * cleared in a queued task, so those tests must run the scheduler before they look at the result.
 */
#include "store/AppStore.hpp"

#include "platform/Date.hpp"
#include "platform/L10n.hpp"
#include "store/support/StoreHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreHarness;

class EnvironmentCommandsTest : public ::testing::Test {
protected:
    // The order matters: the tabs are seeded before the change counter is hooked up and the log is
    // emptied last, so neither holds traces of the setup.
    void SetUp() override {
        store = h.makeStore();
        env = store->environments.get().front().id;
        // Three tabs: A and B have live web views, B is muted on its own, C has no web view.
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
            auto& record = list.front();
            record.tabs = {TabItem{.title = "A", .urlString = "https://a.example/"},
                           TabItem{.title = "B", .urlString = "https://b.example/", .isMuted = true},
                           TabItem{.title = "C", .urlString = "https://c.example/"}};
            record.activeTabId = record.tabs[0].id;
        });
        // Only indexes 0 and 1 go in, so C is in the record but has no live page in the pool.
        for (std::size_t i = 0; i < 2; ++i) h.pool->liveTabs.insert(tabId(i));
        h.onStoreChanges([this] { ++saves; });
        h.log->clear();
    }
    // The interface language is shared by the whole process, so a test must not hand its own on to
    // the next one.
    void TearDown() override { setInterfaceLanguage(InterfaceLanguage::system); }

    // Returns a fresh copy on each call, so reading it after a command gives the current record.
    // The environment must still be in the list.
    BrowserEnvironment environment() const { return *store->environmentById(env); }
    Uuid tabId(std::size_t index) const { return environment().tabs.at(index).id; }
    std::string mutedCall(bool muted, std::size_t index) const {
        return std::string("pool.setTabMuted ") + (muted ? "true " : "false ") + tabId(index).toString();
    }
    // Keeps the order of the calls and drops log entries of other parts, so comparing with a full
    // list also proves that no further pool call was made.
    std::vector<std::string> poolCalls() const {
        std::vector<std::string> calls;
        for (const auto& call : h.log->calls)
            if (call.starts_with("pool.")) calls.push_back(call);
        return calls;
    }
    // No toast reads as an empty string here; tests that must prove its absence ask toastMessage
    // itself.
    std::string toast() const { return store->toastMessage.get().value_or(""); }

    StoreHarness h;
    std::shared_ptr<AppStore> store;
    Uuid env;
    int saves = 0;
};

// ---- Sound -----------------------------------------------------------------------------------

TEST_F(EnvironmentCommandsTest, MutingAnEnvironmentSilencesEveryLivePage) {
    store->toggleEnvironmentMute(env);
    EXPECT_TRUE(environment().isMuted);
    // C has no web view: it starts muted when one is built.
    EXPECT_EQ(poolCalls(), (std::vector<std::string>{mutedCall(true, 0), mutedCall(true, 1)}));
    EXPECT_EQ(toast(), "Muted audio for \"Personal Account\"");
    EXPECT_EQ(saves, 1);

    // Unmuting gives each page its own value back: B stays silent.
    h.log->clear();
    store->toggleEnvironmentMute(env);
    EXPECT_FALSE(environment().isMuted);
    // The pushed value is environment muted or tab muted: for A false or false gives false, for B
    // false or true gives true.
    EXPECT_EQ(poolCalls(), (std::vector<std::string>{mutedCall(false, 0), mutedCall(true, 1)}));
    EXPECT_EQ(toast(), "Unmuted audio for \"Personal Account\"");
    EXPECT_EQ(saves, 2);
}

TEST_F(EnvironmentCommandsTest, MutingWithoutLiveWebViewsOnlyChangesTheRecord) {
    h.pool->liveTabs.clear();
    store->toggleEnvironmentMute(env);
    EXPECT_TRUE(environment().isMuted);
    EXPECT_TRUE(poolCalls().empty());
    EXPECT_EQ(toast(), "Muted audio for \"Personal Account\"");
    EXPECT_EQ(saves, 1);
}

TEST_F(EnvironmentCommandsTest, ATabsMuteIsPushedAsItsEffectiveValue) {
    // The value pushed to the page is tabMutedAfter or environmentMuted. In the last row B goes
    // from muted to unmuted, but the environment is muted, so false or true still pushes true.
    struct Case {
        const char* name;
        bool environmentMuted;
        std::size_t tab;
        bool tabMutedAfter;
        bool pushed;
    };
    const Case cases[] = {
        {"muting a tab", false, 0, true, true},
        {"unmuting a tab", false, 1, false, false},
        {"muting a tab of a muted environment", true, 0, true, true},
        {"unmuting a tab of a muted environment keeps it silent", true, 1, false, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Every row starts with A unmuted and B muted, whatever the row before left behind, so tab
        // 0 stands for muting and tab 1 for unmuting.
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
            list.front().isMuted = test.environmentMuted;
            list.front().tabs[0].isMuted = false;
            list.front().tabs[1].isMuted = true;
        });
        h.log->clear();
        saves = 0;
        store->toggleTabMute({.environmentId = env, .tabId = tabId(test.tab)});
        EXPECT_EQ(environment().tabs[test.tab].isMuted, test.tabMutedAfter);
        EXPECT_EQ(environment().isMuted, test.environmentMuted);
        EXPECT_EQ(poolCalls(), std::vector<std::string>{mutedCall(test.pushed, test.tab)});
        EXPECT_EQ(saves, 1);
        EXPECT_FALSE(store->toastMessage.get());
    }
}

// ---- Cookies ---------------------------------------------------------------------------------

SerializedCookie cookie(std::string name, std::string value) {
    return SerializedCookie{.name = std::move(name), .value = std::move(value), .domain = ".example.com", .path = "/"};
}

TEST_F(EnvironmentCommandsTest, TheHeaderCopyJoinsNamesAndValuesAsTheyAre) {
    struct Case {
        std::vector<SerializedCookie> cookies;
        std::string text;
        std::string toast;
    };
    // The third row has a space, a quote, a semicolon and an equals sign in the value; they reach
    // the clipboard without quoting or escaping. The second row shows that an empty value keeps
    // its equals sign and that one cookie gets the singular toast.
    const Case cases[] = {
        {{cookie("a", "1"), cookie("b", "2")}, "a=1; b=2", "Copied 2 cookies as Cookie header"},
        {{cookie("a", "")}, "a=", "Copied 1 cookie as Cookie header"},
        {{cookie("sid", "x y\"z;="), cookie("a", "1")}, "sid=x y\"z;=; a=1", "Copied 2 cookies as Cookie header"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        store->copyCookiesAsHeader(test.cookies);
        EXPECT_EQ(h.clipboard->text, test.text);
        EXPECT_EQ(toast(), test.toast);
    }
    EXPECT_EQ(saves, 0);
}

TEST_F(EnvironmentCommandsTest, TheJsonCopyIsAnArrayWithSortedKeysAndIsoDates) {
    SerializedCookie persistent = cookie("token", "abc");
    persistent.expiresDate = *parseIso8601("2025-03-01T08:15:00Z");
    persistent.isSecure = true;
    persistent.isHTTPOnly = true;
    store->copyCookiesAsJSON({persistent, cookie("session", "1")});

    // A session cookie has no "expiresDate" at all.
    const std::string expected = R"([
  {
    "domain": ".example.com",
    "expiresDate": "2025-03-01T08:15:00Z",
    "isHTTPOnly": true,
    "isSecure": true,
    "name": "token",
    "path": "/",
    "value": "abc",
    "version": 0
  },
  {
    "domain": ".example.com",
    "isHTTPOnly": false,
    "isSecure": false,
    "name": "session",
    "path": "/",
    "value": "1",
    "version": 0
  }
])";
    // Compared as one string, so the indentation, the key order and the omitted key all count. The
    // version 0 comes from the default of the cookie type.
    EXPECT_EQ(h.clipboard->text, expected);
    EXPECT_EQ(toast(), "Copied 2 cookies as JSON");
}

TEST_F(EnvironmentCommandsTest, NothingToCopyLeavesTheClipboardAlone) {
    h.clipboard->setText("before");
    // Reset after the seeding, so the counter holds only writes made by the two commands.
    h.clipboard->writes = 0;
    store->copyCookiesAsHeader({});
    EXPECT_EQ(toast(), "No cookies to copy");
    // Without this the second check could pass on the message the first command left.
    store->toastMessage.set(std::nullopt);
    store->copyCookiesAsJSON({});
    EXPECT_EQ(toast(), "No cookies to copy");
    EXPECT_EQ(h.clipboard->writes, 0);
    EXPECT_EQ(h.clipboard->text, "before");
}

TEST_F(EnvironmentCommandsTest, ACookieThatCannotBeWrittenCopiesNothingSilently) {
    SerializedCookie broken = cookie("a", "1");
    // NaN is no point in time and has no ISO 8601 form, so this cookie can't be turned into JSON.
    broken.expiresDate = Date{std::numeric_limits<double>::quiet_NaN()};
    store->copyCookiesAsJSON({broken});
    EXPECT_EQ(h.clipboard->writes, 0);
    EXPECT_FALSE(store->toastMessage.get());
}

// ---- Device mode -----------------------------------------------------------------------------

TEST_F(EnvironmentCommandsTest, TogglingTheDeviceModeTwiceComesBack) {
    const std::string id = env.toString();
    store->toggleDeviceMode(env);
    EXPECT_EQ(environment().deviceMode, DeviceMode::mobile);
    EXPECT_EQ(poolCalls(), std::vector<std::string>{"pool.applyDeviceMode mobile " + id});
    EXPECT_EQ(toast(), "\"Personal Account\" switched to Mobile");
    EXPECT_EQ(saves, 1);

    store->toggleDeviceMode(env);
    EXPECT_EQ(environment().deviceMode, DeviceMode::desktop);
    EXPECT_EQ(poolCalls().back(), "pool.applyDeviceMode desktop " + id);
    EXPECT_EQ(toast(), "\"Personal Account\" switched to Desktop");
    EXPECT_EQ(saves, 2);
}

TEST_F(EnvironmentCommandsTest, AMobilePresetTurnsMobileModeOnWithoutAToast) {
    // One command changes two fields, the preset and the mode, yet makes one pool call and one
    // save.
    store->setMobilePreset(MobilePreset::iphoneSE, env);
    EXPECT_EQ(environment().mobilePreset, MobilePreset::iphoneSE);
    EXPECT_EQ(environment().deviceMode, DeviceMode::mobile);
    EXPECT_EQ(poolCalls(), std::vector<std::string>{"pool.applyDeviceMode mobile " + env.toString()});
    EXPECT_EQ(saves, 1);

    // Already mobile: every preset has the same user agent, so the pages are left alone.
    h.log->clear();
    store->setMobilePreset(MobilePreset::iphoneProMax, env);
    EXPECT_EQ(environment().mobilePreset, MobilePreset::iphoneProMax);
    EXPECT_TRUE(poolCalls().empty());
    EXPECT_EQ(saves, 2);
    EXPECT_FALSE(store->toastMessage.get());
}

// ---- Clearing website data -------------------------------------------------------------------

TEST_F(EnvironmentCommandsTest, ClearingDataRunsInATaskAndNamesTheEnvironmentAsItWas) {
    // Only queues the work, but the name for the toast is taken now, which the rename below brings
    // out.
    store->clearEnvironmentData(env);
    // Nothing happens before the task runs.
    EXPECT_TRUE(poolCalls().empty());
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list.front().name = "Renamed"; });

    h.scheduler.runPending();
    EXPECT_EQ(poolCalls(), std::vector<std::string>{"pool.clearWebsiteData " + env.toString()});
    EXPECT_EQ(toast(), "Cleared cookies & cache for \"Personal Account\"");
    // Neither the clear nor the rename through editField counts as a save.
    EXPECT_EQ(saves, 0);
}

TEST_F(EnvironmentCommandsTest, AFailedClearSaysSo) {
    h.pool->failClearWebsiteData = true;
    store->clearEnvironmentData(env);
    h.scheduler.runPending();
    EXPECT_EQ(toast(), "Couldn't clear data for \"Personal Account\"");
}

TEST_F(EnvironmentCommandsTest, TheClearOutlivesTheStoresOtherOwners) {
    auto pool = h.pool;
    store->clearEnvironmentData(env);
    // A weak pointer adds no owner, so it can tell when the last one is gone.
    std::weak_ptr<AppStore> weak = store;
    store.reset();
    // The task holds the store until it is done.
    EXPECT_FALSE(weak.expired());
    h.scheduler.runPending();
    EXPECT_TRUE(h.log->contains("pool.clearWebsiteData " + env.toString()));
    // Once the task has run it lets go of the store, and with the fixture's own pointer already
    // reset nothing else keeps it alive.
    EXPECT_TRUE(weak.expired());
}

TEST_F(EnvironmentCommandsTest, AnUnknownEnvironmentOrTabChangesNothing) {
    const auto before = store->environments.get();
    const Uuid missing = Uuid::random();
    store->toggleEnvironmentMute(missing);
    // Pairs a real tab with an unknown environment, and the next line does the reverse, so both
    // halves of the address must match.
    store->toggleTabMute({.environmentId = missing, .tabId = tabId(0)});
    store->toggleTabMute({.environmentId = env, .tabId = missing});
    store->toggleDeviceMode(missing);
    store->setMobilePreset(MobilePreset::iphoneSE, missing);
    store->clearEnvironmentData(missing);
    // Runs whatever was queued, so a clear started for the unknown id would show up in the pool
    // calls.
    h.scheduler.runPending();
    EXPECT_EQ(store->environments.get(), before);
    EXPECT_TRUE(poolCalls().empty());
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(store->toastMessage.get());
}

}  // namespace
}  // namespace qv

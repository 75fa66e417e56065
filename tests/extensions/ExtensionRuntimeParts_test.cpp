// The parts of the extension runtime that decide without a view: which handler answers a call,
// who hears what on a port as its ends accept, post, close and go away, and how long a tab the
// user gave an extension stays given.

#include "extensions/ApiTable.hpp"
#include "extensions/ContextGrants.hpp"
#include "extensions/KeptList.hpp"
#include "extensions/PortRouter.hpp"
#include "extensions/core/ExtensionStorage.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <optional>
#include <set>

namespace qv {
namespace {

using nlohmann::json;

TEST(ApiTable, AnswersByExactNameThenLongestNamespaceAndOnlyForCallersItAllows) {
    struct Case {
        std::string api;
        bool fromPage;
        std::optional<std::string> entry;  // none: refused as not available
    };
    const std::vector<Case> cases = {
        {"tabs.connect", true, "tabs.connect"},
        {"tabs.query", true, "tabs."},
        {"windows.getAll", true, "windows."},
        {"runtime.sendMessage", false, "runtime.sendMessage"},
        {"runtime.port.post", false, "runtime.port.post"},
        {"storage.local.get", false, "storage."},
        {"storage.session.set", true, "storage."},
        {"alarms.create", true, "alarms."},
        {"scripting.executeScript", true, "scripting."},
        // The extension's own pages only: a content script is told the API is not there.
        {"tabs.query", false, std::nullopt},
        {"tabs.connect", false, std::nullopt},
        {"runtime.openOptionsPage", false, std::nullopt},
        {"permissions.request", false, std::nullopt},
        // Names nothing answers.
        {"bookmarks.getTree", true, std::nullopt},
        {"runtime.reload", true, std::nullopt},
        {"tabs", true, std::nullopt},
        {"", true, std::nullopt},
        {".", true, std::nullopt},
    };
    for (const Case& c : cases) {
        const ApiTable::Entry* found = apiTable().find(c.api, c.fromPage);
        SCOPED_TRACE(c.api + (c.fromPage ? " from a page" : " from a content script"));
        if (c.entry) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->name, *c.entry);
        } else {
            EXPECT_EQ(found, nullptr);
        }
    }
}

TEST(ApiTable, DeeperNamespaceWinsAndALaterHandlerReplacesAnEarlierOne) {
    ApiTable table;
    std::string ran;
    table.add("a.", ApiAccess::everyone, [&](ApiCall&) { ran = "a."; });
    table.add("a.b.", ApiAccess::everyone, [&](ApiCall&) { ran = "a.b."; });
    table.add("a.b.exact", ApiAccess::pages, {});
    EXPECT_EQ(table.find("a.b.c", false)->name, "a.b.");
    EXPECT_EQ(table.find("a.x.c", false)->name, "a.");
    // An exact name that the caller may not use is not answered by its namespace instead.
    EXPECT_EQ(table.find("a.b.exact", false), nullptr);
    EXPECT_EQ(table.find("a.b.exact", true)->name, "a.b.exact");
    table.add("a.", ApiAccess::pages, {});
    EXPECT_EQ(table.find("a.x", false), nullptr);
}

// Ends reached by a recording stand-in for the views: each delivery is kept with its end, and
// the answers to "connect" deliveries are given by the test.
class PortRouterTest : public ::testing::Test {
protected:
    struct Delivery {
        PortEndpoint to;
        std::string kind;  // connect, portMessage, portDisconnect
        std::string body;  // the payload as JSON text
    };

    PortRouterTest()
        : router(PortRouter::Reach{
              [this](const PortEndpoint& end) { return present.contains(key(end)); },
              [this](const PortEndpoint& end, const std::string& kind, const json& payload,
                     std::function<void(std::optional<std::string>)> done) {
                  deliveries.push_back({end, kind, payload.dump()});
                  if (kind == "connect") pendingAccepts[key(end)] = std::move(done);
              }}) {
        for (const PortEndpoint& end : {opener, first, second}) present.insert(key(end));
    }

    static std::uintptr_t key(const PortEndpoint& end) {
        return reinterpret_cast<std::uintptr_t>(end.page) ^ reinterpret_cast<std::uintptr_t>(end.tab);
    }
    static PortEndpoint page(std::uintptr_t address) { return PortEndpoint{reinterpret_cast<ExtensionPage*>(address), nullptr}; }

    void open(std::vector<PortEndpoint> targets, const std::string& id = "p1") {
        router.open(opener, {{"id", "ext"}}, targets, {{"portId", id}, {"name", "n"}},
                    [this](const std::string& error) { outcomes.push_back(error); });
    }
    void answer(const PortEndpoint& end, bool accepted) {
        auto done = std::move(pendingAccepts.at(key(end)));
        pendingAccepts.erase(key(end));
        done(json{{"accepted", accepted}}.dump());
    }
    std::vector<Delivery> deliveriesTo(const PortEndpoint& end, const std::string& kind) const {
        std::vector<Delivery> found;
        for (const Delivery& delivery : deliveries)
            if (delivery.to == end && delivery.kind == kind) found.push_back(delivery);
        return found;
    }

    const PortEndpoint opener{nullptr, reinterpret_cast<WebKitUserContentManager*>(0x1000)};
    const PortEndpoint first = page(0x2000);
    const PortEndpoint second = page(0x3000);
    std::set<std::uintptr_t> present;
    std::vector<Delivery> deliveries;
    std::map<std::uintptr_t, std::function<void(std::optional<std::string>)>> pendingAccepts;
    std::vector<std::string> outcomes;
    PortRouter router;
};

// A port reserved while its other ends are found keeps what the opener posts for them, and a
// port the opener closed meanwhile is not opened after all.
TEST_F(PortRouterTest, WhatTheOpenerPostsOnAReservedPortReachesTheEndsOnceItOpens) {
    const json info = {{"portId", "early"}, {"name", "n"}};
    ASSERT_TRUE(router.reserve(opener, info));
    EXPECT_FALSE(router.reserve(opener, info)) << "an id is used once";
    EXPECT_TRUE(router.post("early", opener, "sent at once"));
    ASSERT_TRUE(router.isReserved(info, opener));
    router.open(opener, {{"id", "ext"}}, {first}, info, [this](const std::string& error) { outcomes.push_back(error); });
    answer(first, true);
    ASSERT_EQ(outcomes, std::vector<std::string>{""});
    const auto messages = deliveriesTo(first, "portMessage");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_LT(messages[0].body.find("sent at once"), messages[0].body.size());

    const json closed = {{"portId", "closed"}, {"name", "n"}};
    ASSERT_TRUE(router.reserve(opener, closed));
    router.disconnect("closed", opener);
    EXPECT_FALSE(router.isReserved(closed, opener));
}

// A tab that goes takes the ends of each of its frames with it, not only its top frame's; an
// end in another frame of the tab is an end of its own.
TEST_F(PortRouterTest, ATabThatGoesClosesThePortsOfEveryOneOfItsFrames) {
    const PortEndpoint subframe{nullptr, opener.tab, 3};
    router.open(subframe, {{"id", "ext"}}, {first}, {{"portId", "sub"}, {"name", "n"}},
                [this](const std::string& error) { outcomes.push_back(error); });
    answer(first, true);
    open({second});
    answer(second, true);
    ASSERT_EQ(outcomes, (std::vector<std::string>{"", ""}));
    EXPECT_FALSE(router.post("sub", opener, "from the top frame")) << "the top frame holds no end of the frame's port";

    router.tabGone(opener.tab);
    EXPECT_EQ(deliveriesTo(first, "portDisconnect").size(), 1u);
    EXPECT_EQ(deliveriesTo(second, "portDisconnect").size(), 1u);
    EXPECT_FALSE(router.holds(first));
    EXPECT_FALSE(router.holds(second));
}

TEST_F(PortRouterTest, OpenerHearsTheDisconnectOnlyOnceTheLastAcceptingPageClosed) {
    open({first, second});
    answer(first, true);
    EXPECT_TRUE(outcomes.empty());  // the port opens once every end answered
    answer(second, true);
    ASSERT_EQ(outcomes, std::vector<std::string>{""});
    EXPECT_TRUE(router.holds(first));

    router.endpointGone(first);
    EXPECT_TRUE(deliveriesTo(opener, "portDisconnect").empty());
    EXPECT_TRUE(router.post("p1", opener, "still there"));
    EXPECT_EQ(deliveriesTo(second, "portMessage").size(), 1u);
    EXPECT_TRUE(deliveriesTo(first, "portMessage").empty());

    router.endpointGone(second);
    EXPECT_EQ(deliveriesTo(opener, "portDisconnect").size(), 1u);
    EXPECT_FALSE(router.post("p1", opener, "gone"));
    EXPECT_FALSE(router.holds(opener));
}

TEST_F(PortRouterTest, WhatTheOpenerPostedBeforeAcceptanceArrivesInOrderAfterIt) {
    open({first});
    EXPECT_TRUE(router.post("p1", opener, "one"));
    EXPECT_TRUE(router.post("p1", opener, "two"));
    EXPECT_TRUE(deliveriesTo(first, "portMessage").empty());
    // An end that is not on the port can't post to it.
    EXPECT_FALSE(router.post("p1", second, "stranger"));
    answer(first, true);
    const auto messages = deliveriesTo(first, "portMessage");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_LT(messages[0].body.find("one"), messages[0].body.size());
    EXPECT_LT(messages[1].body.find("two"), messages[1].body.size());
    // The accepting end answers the opener.
    EXPECT_TRUE(router.post("p1", first, "back"));
    EXPECT_EQ(deliveriesTo(opener, "portMessage").size(), 1u);
}

TEST_F(PortRouterTest, OpeningFailsWithoutAnEndThatStaysAndAnEndAcceptingLateIsToldItIsGone) {
    // Nobody accepts; one accepts but went away while it did.
    open({first, second});
    answer(first, false);
    present.erase(key(second));
    answer(second, true);
    EXPECT_EQ(outcomes, std::vector<std::string>{"Could not establish connection. Receiving end does not exist."});
    EXPECT_FALSE(router.holds(opener));

    // The opener closes before the end accepts: the end hears the port went, the opener nothing.
    present.insert(key(second));
    outcomes.clear();
    open({second}, "p2");
    router.disconnect("p2", opener);
    answer(second, true);
    EXPECT_EQ(deliveriesTo(second, "portDisconnect").size(), 1u);
    EXPECT_TRUE(outcomes.empty());

    // An id in use or none at all.
    open({first}, "p3");
    open({first}, "p3");
    open({first}, "");
    EXPECT_EQ(outcomes, (std::vector<std::string>{"The port couldn't be opened.", "The port couldn't be opened."}));
}

TEST_F(PortRouterTest, AnswersStillOwedWhenThePortsAreClearedAreDropped) {
    open({first});
    router.clear();
    answer(first, true);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_FALSE(router.holds(first));
    EXPECT_TRUE(deliveriesTo(first, "portDisconnect").empty());
}

// A tab given through activeTab stays given while it shows the site it was given on, and only
// that site's frames are reached through it; host permissions reach what they match.
TEST(ContextGrants, AGivenTabEndsWhenItShowsAnotherSiteAndReachesOnlyThatSitesFrames) {
    qx::ContextSpec spec;
    spec.grantedPermissions = {"activeTab"};
    spec.grantedMatchPatterns.push_back(*qx::MatchPattern::parse("http://permitted.test/*"));
    struct Case {
        const char* name;
        std::string shows;
        bool stays;
    };
    const Case cases[] = {
        {"another page of the site", "http://given.test/other?q=1", true},
        {"the site's top again", "http://given.test", true},
        {"another port", "http://given.test:8080/page", false},
        {"another scheme", "https://given.test/page", false},
        {"another host", "http://other.test/page", false},
        {"a subdomain", "http://www.given.test/page", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ContextGrants grants(spec, {}, Uuid::random());
        grants.grantTab(4, "http://given.test/page");
        EXPECT_TRUE(grants.mayScript(4, "http://given.test/page"));
        EXPECT_FALSE(grants.mayScript(5, "http://given.test/page"));
        grants.tabShows(4, test.shows);
        EXPECT_EQ(grants.mayScript(4, test.shows), test.stays);
        EXPECT_EQ(grants.grantedTabs().contains(4), test.stays);
    }

    ContextGrants grants(spec, {}, Uuid::random());
    grants.grantTab(4, "http://given.test/page");
    EXPECT_TRUE(grants.mayScriptFrame(4, "http://given.test/page", "http://given.test/inner"));
    EXPECT_FALSE(grants.mayScriptFrame(4, "http://given.test/page", "http://other.test/inner"));
    EXPECT_TRUE(grants.mayScriptFrame(4, "http://given.test/page", "http://permitted.test/inner"));
    EXPECT_TRUE(grants.mayScript(9, "http://permitted.test/"));
    grants.forgetTab(4);
    EXPECT_FALSE(grants.mayScript(4, "http://given.test/page"));

    // Without activeTab a click gives nothing.
    spec.grantedPermissions.clear();
    ContextGrants without(spec, {}, Uuid::random());
    without.grantTab(4, "http://given.test/page");
    EXPECT_FALSE(without.mayScript(4, "http://given.test/page"));
    EXPECT_TRUE(without.grantedTabs().empty());
}

// A grant made just before quitting: the main loop stops at once, so a write queued behind the
// one under way never starts. What quit finishes is the latest list, and a write of an older
// list that runs after it does not put that one back.
TEST(KeptListTest, QuitRightAfterChangesLeavesTheLatestListOnDisk) {
    test::TempDir root;
    const Uuid environment = Uuid::random();
    const std::string extension = Uuid::random().toLowerString();
    const auto onDisk = [&] { return qx::ExtensionStorage(root.path(), environment).grants(extension); };
    {
        KeptList kept(root.path(), environment, extension, "Granted", "its permissions", &qx::ExtensionStorage::setGrants);
        kept.keep(json::array({"tabs"}));
        kept.keep(json::array({"tabs", "history"}));  // waits behind the first write
        KeptList::finishWrites();
        EXPECT_EQ(onDisk(), json::array({"tabs", "history"}));
        // The first write, still queued or under way, finds a later list on disk.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(onDisk(), json::array({"tabs", "history"}));
    }
    // The main loop coming back afterwards (a quit by signal keeps running it) changes nothing.
    test::spinMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(onDisk(), json::array({"tabs", "history"}));

    // A list kept while the main loop runs as usual gets there too.
    KeptList later(root.path(), environment, extension, "Granted", "its permissions", &qx::ExtensionStorage::setGrants);
    later.keep(json::array());
    EXPECT_TRUE(test::spinMainLoopUntil([&] { return onDisk() == json::array(); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace qv

// The parts of the chrome.* bridge that need no web engine: storage calls and the changes they
// report, the toolbar action per tab and by default, the calls the bridge sends, and the page a
// background made of scripts runs in.

#include "extensions/core/ExtensionBridge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::qx {
namespace {

using nlohmann::json;

// There is no slash at the end, so paths are appended with their own.
constexpr const char* kBase = "webkit-extension://0123456789abcdef-0123456789abcdef";

// Goes through the real parser, so tests use manifests as an extension would supply them. The
// manifest must be one that parses, because the result is dereferenced even after a failed
// expectation.
Bundle bundle(const json& manifest) {
    auto parsed = Bundle::parse(manifest.dump(), MemoryLocaleSource(), "en");
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    return std::move(*parsed);
}

TEST(ExtensionBridgeStorage, CallsAnswerAndReportOnlyRealChanges) {
    // This one object is carried through the cases, so each starts from what the previous one left
    // and their order matters.
    json stored = {{"a", 1}, {"b", "two"}};
    struct Case {
        const char* verb;
        json args;
        json result;
        json changes;
        json after;
    };
    // A get with null returns everything; a get with an object treats its values as defaults, so
    // the stored 1 wins over 0 for "a" while the absent "c" gives 3. In the changes, a new key has
    // just newValue, a removed key just oldValue and an overwritten key both. Removing "missing"
    // reports nothing for it.
    const Case cases[] = {
        {"get", json::array({nullptr}), {{"a", 1}, {"b", "two"}}, json::object(), {{"a", 1}, {"b", "two"}}},
        {"get", json::array({"a"}), {{"a", 1}}, json::object(), {{"a", 1}, {"b", "two"}}},
        {"get", json::array({{{"a", 0}, {"c", 3}}}), {{"a", 1}, {"c", 3}}, json::object(), {{"a", 1}, {"b", "two"}}},
        // Setting a key to the value it has is no change.
        {"set", json::array({{{"a", 1}, {"c", true}}}), nullptr, {{"c", {{"newValue", true}}}},
         {{"a", 1}, {"b", "two"}, {"c", true}}},
        {"set", json::array({{{"a", 5}}}), nullptr, {{"a", {{"oldValue", 1}, {"newValue", 5}}}},
         {{"a", 5}, {"b", "two"}, {"c", true}}},
        {"remove", json::array({{"b", "missing"}}), nullptr, {{"b", {{"oldValue", "two"}}}}, {{"a", 5}, {"c", true}}},
        {"clear", json::array(), nullptr, {{"a", {{"oldValue", 5}}}, {"c", {{"oldValue", true}}}}, json::object()},
    };
    for (const Case& c : cases) {
        // The call edits the stored object in place and returns the answer and the changes
        // separately.
        StorageOutcome outcome = applyStorageCall(c.verb, c.args, stored);
        EXPECT_FALSE(outcome.error) << c.verb << " " << c.args;
        EXPECT_EQ(outcome.result, c.result) << c.verb << " " << c.args;
        EXPECT_EQ(outcome.changes, c.changes) << c.verb << " " << c.args;
        EXPECT_EQ(stored, c.after) << c.verb << " " << c.args;
    }
}

TEST(ExtensionBridgeStorage, BadArgumentsAreErrorsAndChangeNothing) {
    json stored = {{"a", 1}};
    // The list holding "a" and 2 is the telling case: "a" exists and comes first, so the arguments
    // must be checked in full before a key is removed.
    for (const auto& [verb, args] : std::vector<std::pair<const char*, json>>{
             {"set", json::array({"a"})}, {"get", json::array({7})}, {"remove", json::array({{{"a", 1}}})},
             {"remove", json::array({json::array({"a", 2})})}, {"getBytesInUse", json::array()}}) {
        StorageOutcome outcome = applyStorageCall(verb, args, stored);
        EXPECT_TRUE(outcome.error) << verb << " " << args;
        EXPECT_TRUE(outcome.changes.empty()) << verb;
    }
    // Compared once after the loop, since any call that had altered the store would still show
    // here.
    EXPECT_EQ(stored, json({{"a", 1}}));
    // The name is split into storage area and verb. The managed area is not served, so it gives no
    // result.
    EXPECT_EQ(storageCall("storage.sync.get"), std::pair(std::string("sync"), std::string("get")));
    EXPECT_FALSE(storageCall("storage.managed.get"));
}

TEST(ExtensionBridgeAction, TabValuesOverrideTheDefaultUntilCleared) {
    ActionState action(bundle({{"manifest_version", 3},
                               {"name", "Named"},
                               {"version", "1"},
                               {"action", {{"default_popup", "/popup.html"}, {"default_icon", {{"16", "i16.png"}, {"48", "i48.png"}}}}}}),
                       kBase);
    // No tab has values of its own yet, so tab 3 shows the manifest's defaults: the larger of the
    // two icons, and the popup path without its leading slash.
    const ExtensionAction initial = action.forTab(3);
    EXPECT_EQ(initial.label, "Named");  // no default title: the extension's name
    EXPECT_EQ(initial.popupPath, "popup.html");
    EXPECT_EQ(initial.iconPath, "i48.png");
    EXPECT_TRUE(initial.isEnabled);

    // apply reports through this whether the state was altered, apart from its return value, which
    // tells whether the call was accepted.
    bool changed = false;
    ASSERT_TRUE(action.apply("setBadgeText", json::array({{{"text", "9"}, {"tabId", 3}}}), changed));
    EXPECT_TRUE(changed);
    ASSERT_TRUE(action.apply("setBadgeText", json::array({{{"text", "d"}}}), changed));
    // Here the tab id is the argument itself, not a member of an object as in the badge calls.
    ASSERT_TRUE(action.apply("disable", json::array({3}), changed));
    // The popup may be given as a full address under the extension's own base. It is kept as a
    // relative path, and getPopup puts the base back in front.
    ASSERT_TRUE(action.apply("setPopup", json::array({{{"popup", std::string(kBase) + "/other.html"}}}), changed));
    // The channels run from 0 to 255, but alpha in the CSS text runs from 0 to 1, so 255 becomes
    // 1.
    ASSERT_TRUE(action.apply("setBadgeBackgroundColor", json::array({{{"color", json::array({255, 0, 0, 255})}}}), changed));
    // Values are resolved one by one: tab 3 has its own badge text and enabled state yet takes
    // popup and colour from the defaults, while tab 4 has nothing of its own.
    EXPECT_EQ(action.forTab(3).badgeText, "9");
    EXPECT_FALSE(action.forTab(3).isEnabled);
    EXPECT_EQ(action.forTab(4).badgeText, "d");
    EXPECT_TRUE(action.forTab(4).isEnabled);
    EXPECT_EQ(action.forTab(std::nullopt).popupPath, "other.html");
    EXPECT_EQ(action.forTab(3).badgeBackgroundColor, "rgba(255, 0, 0, 1)");
    EXPECT_EQ(action.apply("getPopup", json::array({{{"tabId", 3}}}), changed).value(), std::string(kBase) + "/other.html");

    // A tab's text set to null gives the default again; a closed tab forgets its values.
    ASSERT_TRUE(action.apply("setBadgeText", json::array({{{"text", nullptr}, {"tabId", 3}}}), changed));
    // Null removes the tab's entry, so "d" shows through; an empty string would be a value of its
    // own.
    EXPECT_EQ(action.forTab(3).badgeText, "d");
    action.forgetTab(3);
    // The earlier disable belonged to tab 3 alone and goes with it.
    EXPECT_TRUE(action.forTab(3).isEnabled);
}

TEST(ExtensionBridgeAction, UnusableArgumentsAreRefused) {
    ActionState action(bundle({{"manifest_version", 3}, {"name", "N"}, {"version", "1"}, {"action", json::object()}}),
                       kBase);
    // The refusals include a popup on a web address, an icon under another extension's base, a
    // colour carrying extra CSS text after a semicolon, and a tab id given as text.
    for (const auto& [verb, args] : std::vector<std::pair<const char*, json>>{
             {"setPopup", json::array({{{"popup", "https://example.com/"}}})},
             {"setIcon", json::array({{{"imageData", json::object()}}})},
             {"setIcon", json::array({{{"path", "webkit-extension://another/i.png"}}})},
             {"setBadgeBackgroundColor", json::array({{{"color", "red; x"}}})},
             {"setBadgeText", json::array({{{"text", "x"}, {"tabId", "three"}}})},
             {"setTitle", json::array({"plain text"})},
             {"openPopup", json::array()}}) {
        // Starting from true proves that a refused call sets the flag to false, not that it merely
        // leaves it alone.
        bool changed = true;
        EXPECT_FALSE(action.apply(verb, args, changed)) << verb << " " << args;
        EXPECT_FALSE(changed) << verb;
    }
    EXPECT_EQ(action.forTab(std::nullopt).popupPath, "");
}

TEST(ExtensionBridgePermissions, GrantsHoldWhatTheyReach) {
    ContextSpec context;
    context.grantedPermissions = {"storage"};
    // parse returns an optional, dereferenced directly because these patterns are known to be
    // valid.
    context.grantedMatchPatterns = {*MatchPattern::parse("https://*/*"), *MatchPattern::parse("http://a.example/*")};
    struct Case {
        json argument;
        bool held;
    };
    // A request is held when every permission and origin in it is granted, so "tabs" spoils the
    // pair with "storage". An origin need not be listed word for word, as a wider pattern can
    // cover it. An empty request asks for nothing and is held.
    for (const Case& c : {Case{{{"permissions", {"storage"}}}, true}, Case{{{"permissions", {"storage", "tabs"}}}, false},
                          Case{{{"origins", {"https://b.example/*"}}}, true},  // every https host is granted
                          Case{{{"origins", {"http://a.example/*"}}}, true},
                          Case{{{"origins", {"http://b.example/*"}}}, false}, Case{json::object(), true}}) {
        auto set = readPermissionSet(c.argument);
        ASSERT_TRUE(set) << c.argument;
        EXPECT_EQ(holds(context, *set), c.held) << c.argument;
    }
    // These are malformed rather than ungranted, so they fail on reading and never get as far as
    // holds.
    for (const json& bad : {json("tabs"), json{{"permissions", "tabs"}}, json{{"origins", {"not a pattern"}}},
                            json{{"permissions", {1}}}})
        EXPECT_FALSE(readPermissionSet(bad)) << bad;

    // Version 2 names optional hosts among its optional permissions.
    const PermissionSet optional = optionalPermissions(bundle({{"manifest_version", 2},
                                                                {"name", "N"},
                                                                {"version", "1"},
                                                                {"optional_permissions", {"tabs", "*://*.example.com/*"}}}));
    // The single list is split by kind of entry: "tabs" goes to the permissions and the host
    // pattern to the origins.
    EXPECT_EQ(optional.permissions, std::set<std::string>{"tabs"});
    EXPECT_EQ(optional.origins, std::set<std::string>{"*://*.example.com/*"});
}

TEST(ExtensionBridgeCalls, OnlyWellFormedCallsAreRead) {
    auto call = parseBridgeCall(R"({"api": "runtime.sendMessage", "args": [1], "token": "t", "generation": 4})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->api, "runtime.sendMessage");
    EXPECT_EQ(call->token, "t");
    EXPECT_EQ(call->generation, 4u);
    // The bad texts cover input that is empty, a top level that is not an object, an api that is
    // not text, and args that are absent or not a list.
    for (const char* text : {"", "[]", R"({"api": 1, "args": []})", R"({"api": "x"})", R"({"api": "x", "args": {}})"})
        EXPECT_FALSE(parseBridgeCall(text)) << text;
}

// A content script's frame is read only as a short list of indexes; anything else is the top
// frame, so a malformed position never names another frame.
TEST(ExtensionBridgeCalls, AFramePositionIsReadOnlyWhenWellFormed) {
    // A bad position does not make the call fail; it just yields an empty path, the same as an
    // explicit empty list.
    const std::pair<const char*, std::vector<int>> cases[] = {
        {R"([0, 2])", {0, 2}},
        {R"([])", {}},
        {R"([-1])", {}},
        {R"(["0"])", {}},
        {R"([1.5])", {}},
        {R"({"0": 1})", {}},
        {R"(3)", {}},
    };
    for (const auto& [frame, expected] : cases) {
        auto call = parseBridgeCall(std::string(R"({"api": "x", "args": [], "frame": )") + frame + "}");
        ASSERT_TRUE(call) << frame;
        EXPECT_EQ(call->framePath, expected) << frame;
    }
    // Sixty-five valid indexes are refused for their number alone, and the whole path is dropped
    // rather than cut short, since a shortened path would point at some other frame.
    EXPECT_TRUE(parseBridgeCall(R"({"api": "x", "args": [], "frame": )" + nlohmann::json(std::vector<int>(65, 0)).dump() + "}")
                    ->framePath.empty())
        << "a position deeper than any page nests frames";
}

TEST(ExtensionBridgeBackground, ScriptsRunInAGeneratedPageWithTheirPathsEscaped) {
    // The second name holds a quote and an angle bracket, which could end the src attribute if
    // written as they are.
    Background scripts{Background::Kind::scripts, "", {"a.js", "/dir/b\"<.js"}, "", false};
    // Script paths are made absolute from the extension's root: "a.js" gains a slash, while "/dir"
    // keeps the one it has. Order is kept, because scripts may depend on earlier ones.
    EXPECT_EQ(generatedBackgroundPage(scripts),
              "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<script src=\"/a.js\"></script>\n"
              "<script src=\"/dir/b&quot;&lt;.js\"></script>\n");
    // A background with its own page needs no generated one, which shows as an empty string.
    EXPECT_EQ(generatedBackgroundPage(Background{Background::Kind::page, "bg.html", {}, "", false}), "");
}

// A service worker's host page runs no script of the extension (the worker does), and the script
// the worker starts from is written in the worker's own folder alone.
TEST(ExtensionBridgeBackground, AWorkerStartsFromAScriptInItsOwnFolder) {
    const Background worker{Background::Kind::serviceWorker, "", {}, "/js/sw.js", false};
    // One function serves both generated files, chosen by the requested path, and returns nothing
    // for other paths.
    auto page = generatedBackgroundFile(worker, kGeneratedBackgroundPath);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->find("<script"), std::string::npos);
    // The folder is taken from the worker's path, so "/js/sw.js" gives "/js/". A worker's default
    // scope is the folder of its script, so a script placed elsewhere would change it.
    EXPECT_EQ(workerBootstrapPath(worker), "/js/_generated_background_worker.js");
    auto bootstrap = generatedBackgroundFile(worker, "/js/_generated_background_worker.js");
    ASSERT_TRUE(bootstrap);
    EXPECT_EQ(*bootstrap, workerBootstrapScript());
    // The right file name in the wrong folder is not answered, nor is the worker's own script,
    // which belongs to the extension and is not generated.
    for (const char* elsewhere : {"/_generated_background_worker.js", "/js/sw.js", "/other/_generated_background_worker.js"})
        EXPECT_FALSE(generatedBackgroundFile(worker, elsewhere)) << elsewhere;
    // A worker path without any slash counts as being in the root folder.
    const Background atTop{Background::Kind::serviceWorker, "", {}, "sw.js", true};
    EXPECT_EQ(workerBootstrapPath(atTop), "/_generated_background_worker.js");
    const Background scripts{Background::Kind::scripts, "", {"a.js"}, "", false};
    // The path would be right for a worker at the top, but this background has none, so the kind
    // is checked as well as the path.
    EXPECT_FALSE(generatedBackgroundFile(scripts, "/_generated_background_worker.js"));
}

}  // namespace
}  // namespace qv::qx

// Content scripts registered at run time: which calls are refused (and that a refused call
// changes nothing), how updates merge, and what is kept between runs.

#include "extensions/core/RegisteredScripts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::qx {
namespace {

using nlohmann::json;

// Builds a script that is valid by itself, so a test states just what differs. update() overwrites
// existing keys: passing an empty "matches" replaces the default list and does not add to it.
json script(const std::string& id, json extra = json::object()) {
    json object = {{"id", id}, {"matches", {"http://127.0.0.1/*"}}, {"js", {"a.js"}}};
    object.update(extra);
    return object;
}

TEST(RegisteredScripts, RegisterRefusesWhatEngineRefusesAndKeepsNothingOfARefusedCall) {
    struct Case {
        const char* name;
        json scripts;
        const char* error;
    };
    // Positions in the messages count from zero, so "nowhere", the second pattern, is matches[1].
    // The row without files builds its object by hand, because script() puts in a "js" list.
    const Case cases[] = {
        {"duplicate of a registered id", json::array({script("new"), script("kept")}), "Duplicate script ID 'kept'"},
        {"duplicate within the call", json::array({script("a"), script("a")}), "Duplicate script ID 'a'"},
        {"bad pattern", json::array({script("b", {{"matches", {"http://127.0.0.1/*", "nowhere"}}})}),
         "Script with ID 'b' has invalid value for matches[1]: Invalid url pattern 'nowhere'"},
        {"bad exclusion", json::array({script("b", {{"excludeMatches", {"ftp:/x"}}})}),
         "Script with ID 'b' has invalid value for excludeMatches[0]: Invalid url pattern 'ftp:/x'"},
        {"no matches", json::array({script("c", {{"matches", json::array()}})}), "Script with ID 'c' must specify 'matches'."},
        {"no files", json::array({json{{"id", "d"}, {"matches", {"<all_urls>"}}}}),
         "Script with ID 'd' must specify at least one 'css' or 'js' file."},
        {"reserved id", json::array({script("_x")}), "Script's ID '_x' must not start with '_'"},
        {"empty id", json::array({script("")}), "Script's ID must not be empty"},
        {"unknown time", json::array({script("e", {{"runAt", "later"}})}), "Script with ID 'e' has an invalid 'runAt'."},
        {"unknown world", json::array({script("f", {{"world", "USER"}})}), "Script with ID 'f' has an invalid 'world'."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RegisteredScripts scripts;
        // One script is registered beforehand, both to provoke the duplicate in the first row and
        // to show what survives. There "new" is valid, but it must not remain once "kept" is
        // refused.
        ASSERT_TRUE(scripts.add(json::array({script("kept")})));
        auto outcome = scripts.add(test.scripts);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), test.error);
        // Has to hold before element 0 is read below.
        ASSERT_EQ(scripts.scripts().size(), 1u);
        EXPECT_EQ(scripts.scripts()[0].id, "kept");
    }
}

TEST(RegisteredScripts, ReadsBackWithDefaultsUpdatesAndUnregisters) {
    RegisteredScripts scripts;
    ASSERT_TRUE(scripts.add(json::array({script("one"), script("two", {{"css", {"b.css"}}, {"world", "MAIN"},
                                                                       {"runAt", "document_start"},
                                                                       {"persistAcrossSessions", false}})})));
    const json one = scripts.get(json::object())[0];
    // Keys that were not given come back with their defaults, apart from "css", which is left out
    // when the script has none.
    EXPECT_EQ(one, (json{{"id", "one"}, {"matches", {"http://127.0.0.1/*"}}, {"js", {"a.js"}}, {"allFrames", false},
                         {"runAt", "document_idle"}, {"world", "ISOLATED"}, {"persistAcrossSessions", true},
                         {"matchOriginAsFallback", false}}));
    EXPECT_EQ(scripts.get({{"ids", {"two"}}}).size(), 1u);
    EXPECT_EQ(scripts.get({{"ids", {"two"}}})[0]["world"], "MAIN");

    // An update changes what it names and keeps the rest; a missing id fails the whole call.
    ASSERT_TRUE(scripts.update(json::array({{{"id", "one"}, {"allFrames", true}, {"js", {"c.js"}}}})));
    // The list is replaced, not extended: a.js is gone.
    EXPECT_EQ(scripts.get({{"ids", {"one"}}})[0]["js"], json({"c.js"}));
    EXPECT_EQ(scripts.get({{"ids", {"one"}}})[0]["allFrames"], true);
    EXPECT_EQ(scripts.get({{"ids", {"one"}}})[0]["matches"], json({"http://127.0.0.1/*"}));
    // The first entry could be applied, but the second names an unknown id. allFrames is still
    // true afterwards, so no entry takes effect until all are checked.
    auto missing = scripts.update(json::array({{{"id", "one"}, {"allFrames", false}}, {{"id", "none"}}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Script with ID 'none' does not exist or is not fully registered");
    EXPECT_EQ(scripts.get({{"ids", {"one"}}})[0]["allFrames"], true);
    // The rule that a script needs a file is applied to the merged result, so an update cannot
    // empty both lists.
    EXPECT_FALSE(scripts.update(json::array({{{"id", "one"}, {"js", json::array()}, {"css", json::array()}}})));

    // Only what persists is kept, and it reads back as it was.
    const RegisteredScripts read = RegisteredScripts::fromKept(scripts.kept());
    // "two" was registered with persistAcrossSessions false, so "one" is all that comes back.
    EXPECT_EQ(read.get(json::object()), scripts.get({{"ids", {"one"}}}));
    // Stored data is read leniently, unlike add(): the repeated id, the entry whose id is a number
    // and the bare string are dropped, and the one good script stays.
    EXPECT_EQ(RegisteredScripts::fromKept(json::array({script("ok"), script("ok"), {{"id", 1}}, "x"})).scripts().size(), 1u);

    // "one" exists, but the unknown "nope" fails the call, so both scripts are still registered.
    auto unknown = scripts.remove({{"ids", {"one", "nope"}}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Nonexistent script ID 'nope'");
    EXPECT_EQ(scripts.scripts().size(), 2u);
    ASSERT_TRUE(scripts.remove({{"ids", {"one"}}}));
    EXPECT_EQ(scripts.get(json::object()).size(), 1u);
    // A null filter selects everything, which removes the remaining "two".
    ASSERT_TRUE(scripts.remove(json()));
    EXPECT_TRUE(scripts.scripts().empty());
}

TEST(RegisteredScripts, NamesEachFileOnce) {
    // Both scripts use a.js, yet it is listed once. The input is the raw JSON of a call, so no
    // script has to be registered first.
    EXPECT_EQ(RegisteredScripts::filesNamed(json::array({script("a", {{"css", {"s.css"}}}), script("b")})),
              (std::vector<std::string>{"a.js", "s.css"}));
}

}  // namespace
}  // namespace qv::qx

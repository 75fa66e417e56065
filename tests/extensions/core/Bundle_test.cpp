/*
 * Checks how an extension's manifest and its translations are turned into a `Bundle`, and which
 * error text comes out when they cannot be. Most tests build the manifest as a JSON value, change
 * a few keys and hand it as text to `Bundle::parse` together with translations held in memory; two
 * go through `Bundle::load` and a real folder. The result is an expected value, so each test first
 * settles whether there is a bundle and then reads it, or compares the error word for word. The
 * tests share only constants and small helpers, so they can run in any order.
 */
#include "extensions/core/Bundle.hpp"

#include "extensions/core/PackageStaging.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace qv::qx {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Built from the source folder given at compile time, so the tests do not depend on the folder
// they are started in.
const fs::path kFixtures = fs::path(QV_SOURCE_DIR) / "tests" / "fixtures" / "extensions";

using MemoryLocales = MemoryLocaleSource;

// The smallest manifest that is accepted: a manifest version, a name and a version. Tests add keys
// to it or take them away, so that a refusal comes from their change alone.
json base(int version = 3) { return {{"manifest_version", version}, {"name", "Ext"}, {"version", "1.0"}}; }

// The manifest is written out as text first, so the tests go through the same reading as a real
// file. By default there are no translations at all, which is valid only as long as the manifest
// names no default locale.
std::expected<Bundle, std::string> parse(const json& manifest, const LocaleSource& locales = MemoryLocales(),
                                         std::string_view language = "en") {
    return Bundle::parse(manifest.dump(), locales, language);
}

// Keeps the order of the bundle's list, so comparisons with it check the order of the patterns as
// well as their presence.
std::vector<std::string> patternStrings(const Bundle& bundle) {
    std::vector<std::string> out;
    for (const auto& pattern : bundle.allRequestedMatchPatterns()) out.push_back(pattern.string());
    return out;
}

TEST(Bundle, ReadsTheChromiumFixture) {
    test::TempDir dir;
    // The package is unpacked into a folder first and the bundle is then read from there, so this
    // test covers the whole way from the packed file to the parsed values.
    ASSERT_TRUE(ExtensionPackage::stage(kFixtures / "word-counter.crx", dir.path() / "ext").has_value());
    auto bundle = Bundle::load(dir.path() / "ext", "en");
    ASSERT_TRUE(bundle.has_value()) << bundle.error();
    EXPECT_EQ(bundle->displayName(), "Page Word Counter");
    EXPECT_EQ(bundle->displayVersion(), "1.2.0");
    EXPECT_EQ(bundle->displayDescription(), "Counts the words on the current page.");
    EXPECT_EQ(bundle->action().popup, "popup.html");
    EXPECT_EQ(bundle->action().title, "Count words");
    EXPECT_EQ(bundle->iconForSize(16), "icon16.png");
    // A size without an icon of its own is served by the next larger one, so 32 gives the 48 pixel
    // file.
    EXPECT_EQ(bundle->iconForSize(32), "icon48.png");
    EXPECT_EQ(bundle->requestedPermissions(), (std::set<std::string>{"activeTab", "storage"}));
    EXPECT_EQ(patternStrings(*bundle), std::vector<std::string>{"<all_urls>"});
    ASSERT_EQ(bundle->contentScripts().size(), 1u);
    EXPECT_EQ(bundle->contentScripts()[0].js, std::vector<std::string>{"content.js"});
}

TEST(Bundle, AcceptsCommentsAndAByteOrderMark) {
    // The three bytes EF BB BF are the UTF-8 byte order mark. One line comment and one block
    // comment follow, neither of which is allowed in strict JSON. The version has four parts, the
    // most that are accepted.
    const std::string text = "\xEF\xBB\xBF// made by hand\n{ /* inline */ \"manifest_version\": 2, \"name\": \"Old\", "
                             "\"version\": \"0.9.1.2\" }";
    auto bundle = Bundle::parse(text, MemoryLocales(), "en");
    ASSERT_TRUE(bundle.has_value()) << bundle.error();
    EXPECT_EQ(bundle->manifestVersion(), 2);
    EXPECT_EQ(bundle->displayName(), "Old");
}

TEST(Bundle, RefusesManifestsItCannotRun) {
    // Applies changes to the minimal manifest: a null value removes the key and any other value
    // replaces it. A row can therefore test a missing key, but not a key whose value is null.
    auto with = [](std::initializer_list<std::pair<const char*, json>> changes, int version = 3) {
        json manifest = base(version);
        for (const auto& [key, value] : changes) {
            if (value.is_null()) manifest.erase(key);
            else manifest[key] = value;
        }
        return manifest;
    };
    // Two rows share this text: a list in place of the object, and an object whose key is not a
    // size.
    const std::string invalidIcons = "The value of “icons” in the extension's manifest isn't valid.";
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    // Each row breaks one thing. Some sit right at a limit: "1.65536" is one above the largest
    // version part, and "1.2.3.4.5" has one part too many. Types are not converted, so the text
    // "3" is no manifest version. "[1]" is valid JSON but no object, and gets the same message as
    // broken text.
    const Case cases[] = {
        {"not JSON", "{ nope", "The extension's manifest.json isn't valid JSON."},
        {"an array", "[1]", "The extension's manifest.json isn't valid JSON."},
        {"manifest version 1", with({{"manifest_version", 1}}).dump(),
         "The extension's manifest must give manifest_version 2 or 3."},
        {"manifest version as text", with({{"manifest_version", "3"}}).dump(),
         "The extension's manifest must give manifest_version 2 or 3."},
        {"no name", with({{"name", nullptr}}).dump(), "The extension's manifest has no name."},
        {"an empty name", with({{"name", ""}}).dump(), "The extension's manifest has no name."},
        {"a name of the wrong type", with({{"name", 5}}).dump(),
         "The value of “name” in the extension's manifest isn't valid."},
        {"no version", with({{"version", nullptr}}).dump(), "The extension's manifest has no valid version."},
        {"a version with letters", with({{"version", "1.0beta"}}).dump(), "The extension's manifest has no valid version."},
        {"five version parts", with({{"version", "1.2.3.4.5"}}).dump(), "The extension's manifest has no valid version."},
        {"a version part above 65535", with({{"version", "1.65536"}}).dump(),
         "The extension's manifest has no valid version."},
        {"icons as a list", with({{"icons", json::array({"a.png"})}}).dump(), invalidIcons},
        {"an icon size that is no number", with({{"icons", {{"big", "a.png"}}}}).dump(), invalidIcons},
        {"permissions as text", with({{"permissions", "tabs"}}).dump(),
         "The value of “permissions” in the extension's manifest isn't valid."},
        {"content scripts without matches", with({{"content_scripts", json::array({{{"js", {"a.js"}}}})}}).dump(),
         "The value of “content_scripts.matches” in the extension's manifest isn't valid."},
        {"a content script match that is no pattern",
         with({{"content_scripts", json::array({{{"matches", {"example.com"}}}})}}).dump(),
         "The value of “content_scripts.matches” in the extension's manifest isn't valid."},
        {"an unknown run_at",
         with({{"content_scripts", json::array({{{"matches", {"<all_urls>"}}, {"run_at", "later"}}})}}).dump(),
         "The value of “content_scripts.run_at” in the extension's manifest isn't valid."},
        {"a version 3 resource list of texts", with({{"web_accessible_resources", json::array({"a.png"})}}).dump(),
         "The value of “web_accessible_resources” in the extension's manifest isn't valid."},
        {"a background that is text", with({{"background", "bg.js"}}).dump(),
         "The value of “background” in the extension's manifest isn't valid."},
        {"a default locale that climbs out", with({{"default_locale", "../../x"}}).dump(),
         "The value of “default_locale” in the extension's manifest isn't valid."},
    };
    // The check for a missing value has to stop the test, because `error()` may not be called on a
    // result that holds a bundle.
    for (const auto& c : cases) {
        auto bundle = Bundle::parse(c.text, MemoryLocales(), "en");
        ASSERT_FALSE(bundle.has_value()) << c.what;
        EXPECT_EQ(bundle.error(), c.error) << c.what;
    }
}

TEST(Bundle, TextsComeFromTheInterfaceLanguageWithFallbacks) {
    // Writes the text of one messages file. An empty description leaves `appDesc` out altogether,
    // which gives the rows a language that has some of the messages but not all.
    const auto messages = [](std::string name, std::string description = {}) {
        json file = {{"appName", {{"message", name}}}};
        if (!description.empty()) file["appDesc"] = {{"message", description}};
        return file.dump();
    };
    json manifest = base();
    manifest["name"] = "__MSG_appName__";
    // The key is in capitals here and `appDesc` in the files, so the lookup must ignore case. The
    // unknown message becomes empty text, which leaves the bare " and ." in every expected
    // description.
    manifest["description"] = "Says __MSG_APPDESC__ and __MSG_unknown__.";
    manifest["default_locale"] = "en";
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        const char* language;
        const char* name;
        const char* description;
    };
    // The fallback works message by message, not file by file. In the second row "zh" has only the
    // name, so the name is "记" while the description comes from the default language: "Says hi and
    // .". A file that cannot be read counts as absent and does not make the bundle fail.
    const Case cases[] = {
        {"zh-Hans takes zh_CN", {{"en", messages("Notes", "hi")}, {"zh_CN", messages("笔记", "你好")}, {"zh", messages("记")}},
         "zh-Hans", "笔记", "Says 你好 and ."},
        {"then zh", {{"en", messages("Notes", "hi")}, {"zh", messages("记")}}, "zh-Hans", "记", "Says hi and ."},
        {"then the default", {{"en", messages("Notes", "hi")}, {"fr", messages("Notes FR")}}, "zh-Hans", "Notes",
         "Says hi and ."},
        {"a broken translation falls back", {{"en", messages("Notes", "hi")}, {"zh_CN", "{ broken"}}, "zh-Hans",
         "Notes", "Says hi and ."},
        {"English reads the default", {{"en", messages("Notes", "hi")}, {"zh_CN", messages("笔记")}}, "en", "Notes",
         "Says hi and ."},
    };
    for (const auto& c : cases) {
        auto bundle = parse(manifest, MemoryLocales(c.files), c.language);
        ASSERT_TRUE(bundle.has_value()) << c.what << ": " << bundle.error();
        EXPECT_EQ(bundle->displayName(), c.name) << c.what;
        EXPECT_EQ(bundle->displayDescription(), c.description) << c.what;
    }
}

TEST(Bundle, MessagesFillTheirPlaceholders) {
    json manifest = base();
    manifest["name"] = "__MSG_title__";
    manifest["default_locale"] = "en";
    // `$brand$` finds the placeholder `BRAND` despite the case, and its content "Acme$1" becomes
    // "Acme" because no argument is given. `$$5` gives "$5", and the last `$1` is empty, so the
    // result ends in a space: "Acme costs $5 ".
    const json file = {{"title", {{"message", "$brand$ costs $$5 $1"}, {"placeholders", {{"BRAND", {{"content", "Acme$1"}}}}}}}};
    auto bundle = parse(manifest, MemoryLocales({{"en", file.dump()}}));
    ASSERT_TRUE(bundle.has_value()) << bundle.error();
    EXPECT_EQ(bundle->displayName(), "Acme costs $5 ");
    EXPECT_EQ(bundle->message("TITLE"), "Acme costs $5 ");
    // Asked for directly, an unknown message gives no value, so callers can tell it from an empty
    // one. Inside a manifest text the same case is filled with nothing.
    EXPECT_EQ(bundle->message("missing"), std::nullopt);
}

TEST(Bundle, LocalesNeedADefaultThatCanBeRead) {
    json manifest = base();
    // One valid message, enough for a language to count as readable.
    const std::string good = json{{"a", {{"message", "b"}}}}.dump();
    EXPECT_EQ(parse(manifest, MemoryLocales({{"en", good}})).error(),
              "The extension has translations but its manifest names no default_locale.");
    manifest["default_locale"] = "en";
    // The same error stands for three cases: no translations at all, translations only in another
    // language, and a file for the default language in which no entry has a message.
    const std::string noMessages = "The extension's default language “en” has no readable messages.";
    EXPECT_EQ(parse(manifest).error(), noMessages);
    EXPECT_EQ(parse(manifest, MemoryLocales({{"fr", good}})).error(), noMessages);
    EXPECT_EQ(parse(manifest, MemoryLocales({{"en", std::string(R"({"a": {"text": "no message key"}})")}})).error(), noMessages);
    // The same manifest passes once the default language has a message, so the failures above come
    // from the translations alone.
    EXPECT_TRUE(parse(manifest, MemoryLocales({{"en", good}})).has_value());
}

// Goes through real files, because the limit is on the size of a file on disk.
TEST(Bundle, AHugeMessagesFileIsNotRead) {
    test::TempDir dir;
    json manifest = base();
    manifest["default_locale"] = "en";
    std::ofstream(dir.path() / "manifest.json") << manifest.dump();
    fs::create_directories(dir.path() / "_locales" / "en");
    {
        // The inner block closes the stream, so the whole text is on disk before the bundle is
        // loaded.
        std::ofstream out(dir.path() / "_locales" / "en" / "messages.json");
        // The text value alone is as long as the limit, and the JSON around it takes the file just
        // above. It is valid otherwise, so only its size can make it unreadable.
        out << R"({"a": {"message": ")" << std::string(kMaxManifestFileSize, 'x') << R"("}})";
    }
    auto bundle = Bundle::load(dir.path(), "en");
    ASSERT_FALSE(bundle.has_value());
    EXPECT_EQ(bundle.error(), "The extension's default language “en” has no readable messages.");
    // A folder that does not exist is reported like a manifest that cannot be read; no exception
    // comes out.
    EXPECT_EQ(Bundle::load(dir.path() / "absent", "en").error(), "The extension has no readable manifest.json.");
}

// Each half also sets the key that belongs to the other manifest version, to show that it is
// ignored: `action` in version 2 and `browser_action` in version 3.
TEST(Bundle, ReadsTheActionOptionsAndBackgroundOfEitherVersion) {
    json v2 = base(2);
    v2["browser_action"] = {{"default_title", "Old"}, {"default_icon", "i.png"}, {"default_popup", "p.html"}};
    v2["action"] = {{"default_title", "ignored in version 2"}};
    v2["options_page"] = "opts.html";
    v2["background"] = {{"scripts", {"a.js", "b.js"}}, {"persistent", false}};
    auto old = parse(v2);
    ASSERT_TRUE(old.has_value()) << old.error();
    EXPECT_TRUE(old->action().present);
    EXPECT_EQ(old->action().title, "Old");
    // An icon given as a single text has no size and serves whatever size is asked for.
    EXPECT_EQ(iconForSize(old->action().icons, 32), "i.png");
    EXPECT_EQ(old->optionsPage(), "opts.html");
    EXPECT_EQ(old->background().kind, Background::Kind::scripts);
    EXPECT_EQ(old->background().scripts, (std::vector<std::string>{"a.js", "b.js"}));

    json v3 = base(3);
    v3["browser_action"] = {{"default_title", "not read in version 3"}};
    // Both ways to name an options page are set, and the page from `options_ui` is expected to
    // win.
    v3["options_ui"] = {{"page", "ui.html"}};
    v3["options_page"] = "page.html";
    v3["background"] = {{"service_worker", "sw.js"}, {"type", "module"}};
    v3["short_name"] = "E";
    v3["version_name"] = "1.0 beta";
    auto current = parse(v3);
    ASSERT_TRUE(current.has_value()) << current.error();
    // The title was given under the version 2 key only, so for a version 3 manifest there is no
    // action.
    EXPECT_FALSE(current->action().present);
    EXPECT_EQ(current->optionsPage(), "ui.html");
    EXPECT_TRUE(current->hasOptionsPage());
    EXPECT_EQ(current->background().kind, Background::Kind::serviceWorker);
    EXPECT_TRUE(current->background().isModule);
    EXPECT_EQ(current->displayShortName(), "E");
    // `version_name` is free text for display, here "1.0 beta"; as `version` the same text would
    // be refused. `version()` therefore keeps the numeric value.
    EXPECT_EQ(current->displayVersion(), "1.0 beta");
    EXPECT_EQ(current->version(), "1.0");
    EXPECT_FALSE(parse(base()).value().hasOptionsPage());
}

// Where runtime.openOptionsPage shows the page: a tab for "options_page" and for "options_ui"
// asking for one, its own window otherwise.
TEST(Bundle, TellsWhetherTheOptionsPageOpensInATab) {
    struct Case {
        const char* what;
        json options_ui;  // null: none
        json options_page;
        bool inTab;
    };
    // `options_ui` decides only when it names a page. Without one its `open_in_tab` counts for
    // nothing, and `options_page` with its tab is used. The text "true" is not taken for the
    // Boolean, so that row keeps its own window.
    const std::vector<Case> cases = {
        {"options_page", nullptr, "o.html", true},
        {"options_ui", {{"page", "u.html"}}, nullptr, false},
        {"options_ui in a tab", {{"page", "u.html"}, {"open_in_tab", true}}, nullptr, true},
        {"options_ui not in a tab, beside options_page", {{"page", "u.html"}, {"open_in_tab", false}}, "o.html", false},
        {"options_ui without a page falls back to options_page", {{"open_in_tab", false}}, "o.html", true},
        {"open_in_tab that is no Bool", {{"page", "u.html"}, {"open_in_tab", "true"}}, nullptr, false},
        {"none", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        // Adds the row's name to every failure in this round, including one from the assertion on
        // the parsing.
        SCOPED_TRACE(c.what);
        json manifest = base(3);
        if (!c.options_ui.is_null()) manifest["options_ui"] = c.options_ui;
        if (!c.options_page.is_null()) manifest["options_page"] = c.options_page;
        auto bundle = parse(manifest);
        ASSERT_TRUE(bundle.has_value()) << bundle.error();
        EXPECT_EQ(bundle->optionsOpenInTab(), c.inTab);
    }
}

TEST(Bundle, IconsPickTheNearestSizeAtLeastAsLarge) {
    // With 16, 48 and 128 at hand, 17 already moves up to 48, because a larger picture is
    // preferred to one that is too small. 256 is above them all and gets the largest, 128. An
    // empty set gives empty text, not an error.
    const IconSet icons = {{16, "16.png"}, {48, "48.png"}, {128, "128.png"}};
    EXPECT_EQ(iconForSize(icons, 16), "16.png");
    EXPECT_EQ(iconForSize(icons, 17), "48.png");
    EXPECT_EQ(iconForSize(icons, 32), "48.png");
    EXPECT_EQ(iconForSize(icons, 256), "128.png");
    EXPECT_EQ(iconForSize({}, 16), "");
}

TEST(Bundle, CollectsPermissionsAndEveryRequestedPattern) {
    json v2 = base(2);
    // Version 2 keeps API names and host patterns in one list, so the reader has to sort them
    // apart. The last entry looks like an address but is no valid pattern; it must show up neither
    // as a permission nor as a pattern.
    v2["permissions"] = {"tabs", "https://*.example.com/*", "<all_urls>", "storage", "not a :// pattern"};
    v2["optional_permissions"] = {"bookmarks", "https://optional.example/*"};
    v2["content_scripts"] = json::array({{{"matches", {"https://*.example.com/*", "http://news.example/*"}},
                                          {"exclude_matches", {"http://news.example/private/*"}},
                                          {"run_at", "document_start"},
                                          {"all_frames", true}}});
    auto old = parse(v2);
    ASSERT_TRUE(old.has_value()) << old.error();
    // What is only optional is left out of both lists, the bookmarks here and the optional host
    // below.
    EXPECT_EQ(old->requestedPermissions(), (std::set<std::string>{"storage", "tabs"}));
    EXPECT_EQ(patternStrings(*old),
              (std::vector<std::string>{"https://*.example.com/*", "<all_urls>", "http://news.example/*"}));
    ASSERT_EQ(old->contentScripts().size(), 1u);
    EXPECT_EQ(old->contentScripts()[0].runAt, RunAt::documentStart);
    EXPECT_TRUE(old->contentScripts()[0].allFrames);
    // The excluded pattern stays with its script and is not among the requested ones above. `at()`
    // throws on an empty list, where an index would read past its end.
    EXPECT_EQ(old->contentScripts()[0].excludeMatches.at(0).string(), "http://news.example/private/*");

    json v3 = base(3);
    // In version 3 hosts have a key of their own, so a pattern among the permissions is dropped. A
    // bad host pattern is dropped too, unlike a bad one in a content script's matches, which makes
    // the whole manifest fail.
    v3["permissions"] = {"storage", "contextMenus", "https://ignored.example/*"};
    v3["host_permissions"] = {"https://api.example/*", "bad pattern"};
    v3["optional_host_permissions"] = {"*://*/*"};
    v3["content_scripts"] = json::array({{{"matches", {"https://api.example/*"}}, {"world", "MAIN"}}});
    auto current = parse(v3);
    ASSERT_TRUE(current.has_value()) << current.error();
    EXPECT_EQ(current->requestedPermissions(), (std::set<std::string>{"contextMenus", "storage"}));
    EXPECT_EQ(patternStrings(*current), std::vector<std::string>{"https://api.example/*"});
    EXPECT_TRUE(current->contentScripts()[0].mainWorld);
    // The script gives no `run_at`, so this is the default; the version 2 script above asked for
    // the document's start.
    EXPECT_EQ(current->contentScripts()[0].runAt, RunAt::documentIdle);
}

TEST(Bundle, WebAccessibleResourcesNameThePagesThatMayLoadThem) {
    json v3 = base(3);
    // Each entry ties a group of files to the sites that may load them, so the same page can be
    // allowed one file and refused another.
    v3["web_accessible_resources"] = json::array({{{"resources", {"images/*", "/font.woff"}}, {"matches", {"https://*.site.example/*"}}},
                                                  {{"resources", {"public.js"}}, {"matches", {"<all_urls>"}}}});
    auto current = parse(v3);
    ASSERT_TRUE(current.has_value()) << current.error();
    struct Case {
        const char* path;
        const char* page;
        bool allowed;
    };
    // A leading slash makes no difference, neither in the manifest ("/font.woff") nor in the
    // request ("/images/a.png"). "*.site.example" covers the bare "site.example" as well. A file
    // that no entry names is refused even to a site that may load others.
    const Case cases[] = {
        {"images/a.png", "https://www.site.example/page", true},
        {"/images/a.png", "https://site.example/", true},
        {"images/a.png", "https://other.example/", false},
        {"font.woff", "https://site.example/", true},
        {"public.js", "https://anyone.example/", true},
        {"secret.js", "https://site.example/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(current->isWebAccessible(c.path, c.page), c.allowed) << c.path << " " << c.page;
    // When nobody says who asks, what is limited to some sites is refused; what is open to all is not.
    EXPECT_FALSE(current->isWebAccessible("images/a.png", std::nullopt));
    EXPECT_TRUE(current->isWebAccessible("public.js", std::nullopt));

    // What asks for a dynamic address is reached through it alone, and the rest never through it.
    v3["web_accessible_resources"].push_back({{"resources", {"dyn/*"}}, {"matches", {"<all_urls>"}}, {"use_dynamic_url", true}});
    auto dynamic = parse(v3);
    ASSERT_TRUE(dynamic.has_value()) << dynamic.error();
    EXPECT_EQ(dynamic->dynamicResources(), std::vector<std::string>{"dyn/*"});
    EXPECT_FALSE(dynamic->isWebAccessible("dyn/a.txt", "https://site.example/"));
    // The third argument says that the request came through the dynamic address. The same file and
    // page as in the line before are now allowed, so this argument alone decides.
    EXPECT_TRUE(dynamic->isWebAccessible("dyn/a.txt", "https://site.example/", true));
    EXPECT_FALSE(dynamic->isWebAccessible("public.js", "https://site.example/", true));

    // Version 2 has a plain list of files without sites, so a listed file is open to every page
    // and the others to none.
    json v2 = base(2);
    v2["web_accessible_resources"] = {"inject/*.js"};
    auto old = parse(v2);
    ASSERT_TRUE(old.has_value()) << old.error();
    EXPECT_TRUE(old->isWebAccessible("inject/a.js", "https://any.example/"));
    EXPECT_FALSE(old->isWebAccessible("popup.html", "https://any.example/"));
}

TEST(Bundle, LocaleFallbacksForInterfaceLanguages) {
    // The script name "Hans" is turned into the folder name in use, "zh_CN", and the bare language
    // follows. This is the order in which the translations are tried in the test of the interface
    // languages.
    EXPECT_EQ(localeFallbacks("zh-Hans"), (std::vector<std::string>{"zh_CN", "zh"}));
    EXPECT_EQ(localeFallbacks("en"), std::vector<std::string>{"en"});
    // Manifests use an underscore in their folder names where language tags have a hyphen, so
    // "pt-BR" is looked for as "pt_BR" and then as "pt".
    EXPECT_EQ(localeFallbacks("pt-BR"), (std::vector<std::string>{"pt_BR", "pt"}));
    // A language becomes part of a path below "_locales", so text that is no language code gives
    // no candidates at all. The manifest's `default_locale` is held to a similar rule and makes
    // the parsing fail.
    EXPECT_TRUE(localeFallbacks("../x").empty());
}

}  // namespace
}  // namespace qv::qx

/*
 * Checks how an extension's files are served and how its data is stored, on real folders made
 * afresh for each test. The resource half opens paths below a root and reads the descriptor back,
 * then compares the pure text functions for types, policies and addresses with literal results.
 * The storage half writes through one ExtensionStorage and reads through the same object or a new
 * one built on the same folder and environment, which shows that the data lives on disk and not in
 * the object.
 */
#include "extensions/core/ExtensionResources.hpp"
#include "extensions/core/ExtensionStorage.hpp"

#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::qx {
namespace {

namespace fs = std::filesystem;

// Takes over the descriptor and closes it, so a caller must not use it again. One read of at most
// 256 bytes is enough for the few bytes the fixtures hold; a failed read and an empty file both
// give an empty text.
std::string readAll(int fd) {
    std::string text(256, '\0');
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

TEST(ExtensionResources, PathsResolveInsideTheRootOnly) {
    // The root is a subfolder of the temporary one, so the files beside it really exist. A path
    // that climbs out would find something to open, and a refusal cannot be explained by a missing
    // file.
    test::TempDir dir;
    const fs::path root = dir.path() / "ext";
    fs::create_directories(root / "js");
    fs::create_directories(dir.path() / "outside");
    std::ofstream(root / "js" / "a.js") << "inside";
    std::ofstream(dir.path() / "secret.txt") << "secret";
    std::ofstream(dir.path() / "outside" / "b.js") << "outside";
    // Both links have names below the root and targets outside it, one for a file and one for a
    // folder. A check on the text of the path alone would let them through.
    fs::create_symlink(dir.path() / "secret.txt", root / "link.txt");
    fs::create_directory_symlink(dir.path() / "outside", root / "linked");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a plain
    // blocking open would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    // Without a refusal the path must open and lead to the file that says "inside"; otherwise the
    // open must fail with exactly this reason.
    struct Case {
        std::string path;
        std::optional<ResourceRefusal> refusal;
    };
    // Any step through ".." is refused, even "/js/../js/a.js", which would end inside the root
    // again. The length 9 counts the eight characters of "/js/a.js" and the zero byte after them,
    // which a plain literal would lose. What exists but is no regular file, such as the pipe or a
    // folder, answers notFound like a missing name.
    const Case cases[] = {
        {"/js/a.js", std::nullopt},
        {"js/a.js", std::nullopt},
        {"//js/./a.js", std::nullopt},
        {"/../secret.txt", ResourceRefusal::outsideRoot},
        {"/js/../../secret.txt", ResourceRefusal::outsideRoot},
        {"/js/../js/a.js", ResourceRefusal::outsideRoot},
        {"/link.txt", ResourceRefusal::outsideRoot},
        {"/linked/b.js", ResourceRefusal::outsideRoot},
        {std::string("/js/a.js\0", 9), ResourceRefusal::outsideRoot},
        {"/pipe", ResourceRefusal::notFound},
        {"/js", ResourceRefusal::notFound},
        {"/", ResourceRefusal::notFound},
        {"/missing.js", ResourceRefusal::notFound},
        {(dir.path() / "secret.txt").string(), ResourceRefusal::notFound},  // an absolute path stays below the root
    };
    for (const auto& c : cases) {
        auto fd = openResource(root, c.path);
        if (!c.refusal) {
            ASSERT_TRUE(fd.has_value()) << c.path;
            EXPECT_EQ(readAll(*fd), "inside") << c.path;
        } else {
            // An opened descriptor compares unequal here and fails the case without ending the
            // loop, so the next line still has to close it.
            EXPECT_EQ(fd, std::unexpected(*c.refusal)) << c.path;
            if (fd) ::close(*fd);
        }
    }
}

TEST(ExtensionResources, TypesAndPolicies) {
    // The ending is matched without regard to case, and only in the last part of the path: the dot
    // in "dir.v2" gives "file" no type.
    EXPECT_EQ(mimeTypeForPath("/popup.html"), "text/html");
    EXPECT_EQ(mimeTypeForPath("/js/App.MJS"), "text/javascript");
    EXPECT_EQ(mimeTypeForPath("/icons/16.png"), "image/png");
    EXPECT_EQ(mimeTypeForPath("/a.svg"), "image/svg+xml");
    EXPECT_EQ(mimeTypeForPath("/data"), "application/octet-stream");
    EXPECT_EQ(mimeTypeForPath("/dir.v2/file"), "application/octet-stream");

    // The manifest version picks the default policy. A policy in the manifest replaces that
    // default whole instead of adding to it; version 2 gives it as a string, version 3 as an
    // object with extension_pages.
    auto bundle = [](const std::string& text) { return Bundle::parse(text, MemoryLocaleSource(), "en").value(); };
    EXPECT_EQ(contentSecurityPolicy(bundle(R"({"manifest_version": 3, "name": "a", "version": "1"})")),
              "script-src 'self' 'wasm-unsafe-eval'; object-src 'self';");
    EXPECT_EQ(contentSecurityPolicy(bundle(R"({"manifest_version": 2, "name": "a", "version": "1"})")),
              "script-src 'self' blob: filesystem:; object-src 'self' blob: filesystem:;");
    EXPECT_EQ(contentSecurityPolicy(bundle(R"({"manifest_version": 2, "name": "a", "version": "1",
                                             "content_security_policy": "script-src 'self' https://cdn.example"})")),
              "script-src 'self' https://cdn.example");
    EXPECT_EQ(contentSecurityPolicy(bundle(R"({"manifest_version": 3, "name": "a", "version": "1",
                                             "content_security_policy": {"extension_pages": "script-src 'self'"}})")),
              "script-src 'self'");
}

TEST(ExtensionResources, TheExtensionsChromeAddressesBecomeItsOwn) {
    const std::string id = "a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff";
    // The base shares no part with the id, so a result that used one in place of the other would
    // show.
    const std::string base = "webkit-extension://0123456789abcdef-fedcba9876543210";
    // The styleSheet flag decides whether the message text is replaced. Inside an address the
    // outcome is the base, not the bare id, and both addresses of the first text must change, not
    // just the first.
    const struct {
        std::string text;
        bool styleSheet;
        std::string resolved;
    } cases[] = {
        {"url(chrome-extension://__MSG_@@extension_id__/a.png) url(chrome-extension://__MSG_@@extension_id__/b.png)",
         true, "url(" + base + "/a.png) url(" + base + "/b.png)"},
        {"content: '__MSG_@@extension_id__'", true, "content: '" + id + "'"},
        {"<img src=\"chrome-extension://" + std::string(id) + "/i.png\">", false, "<img src=\"" + base + "/i.png\">"},
        // Pages keep the message text; another extension's address stays as written.
        {"__MSG_@@extension_id__ chrome-extension://abcdefghijklmnopabcdefghijklmnop/x.png", false,
         "__MSG_@@extension_id__ chrome-extension://abcdefghijklmnopabcdefghijklmnop/x.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveOwnAddresses(c.text, id, base, c.styleSheet), c.resolved) << c.text;
}

TEST(ExtensionStorage, EachEnvironmentKeepsItsOwnData) {
    test::TempDir dir;
    const std::string extension = "a1b2c3d4-e5f6-4a7b-8c9d-aabbccddeeff";
    const std::string other = "11111111-2222-4333-8444-555555555555";
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    // Both objects share one folder, so the environment's id is all that keeps their data apart.
    ExtensionStorage a(dir.path(), first);
    ExtensionStorage b(dir.path(), second);

    ASSERT_TRUE(a.set(extension, {{"theme", "dark"}, {"count", 1}}));
    // A second set merges into what is stored: "count" goes from 1 to 2 and "theme" stays.
    ASSERT_TRUE(a.set(extension, {{"count", 2}}));
    ASSERT_TRUE(a.set(other, {{"x", true}}));
    EXPECT_EQ(a.get(extension), (nlohmann::json{{"theme", "dark"}, {"count", 2}}));
    EXPECT_EQ(b.get(extension), nlohmann::json::object());
    EXPECT_TRUE(b.records().empty());
    EXPECT_EQ(ExtensionStorage(dir.path(), first).get(extension)["theme"], "dark");

    ASSERT_TRUE(a.remove(extension, {"theme"}));
    EXPECT_EQ(a.get(extension), (nlohmann::json{{"count", 2}}));
    // The order of records is not part of what is tested, hence the sort; "1111..." then comes
    // before "a1b2...".
    auto records = a.records();
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::string>{other, extension}));
    a.removeRecords({extension});
    EXPECT_EQ(a.records(), std::vector<std::string>{other});

    // Only lower-case UUID names: nothing else can name a file.
    for (const char* name : {"../escape", "A1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF", "", "x.json"})
        EXPECT_FALSE(a.set(name, {{"k", 1}})) << name;
    EXPECT_FALSE(fs::exists(dir.path() / "escape.json"));
}

// What a background keeps between runs: nothing before its first run; the empty mark earlier
// versions wrote counts as a run whose version and events are unknown; removing the extension's
// data forgets it, so the next run is an install again.
TEST(ExtensionStorage, ABackgroundsRecordSurvivesAndGoesWithItsData) {
    test::TempDir dir;
    const Uuid environment = Uuid::random();
    // Storage refuses names with capitals, so the id has to be written in lower case.
    const std::string extension = Uuid::random().toLowerString();
    ExtensionStorage storage(dir.path(), environment);
    EXPECT_FALSE(storage.background(extension).loaded);

    ASSERT_TRUE(storage.markLoaded(extension));
    auto legacy = storage.background(extension);
    EXPECT_TRUE(legacy.loaded);
    EXPECT_EQ(legacy.version, "");
    EXPECT_FALSE(legacy.events);

    // The events are optional: none at all means unknown, while an empty list means known to be
    // empty. The steps below check that the empty list is not read back as unknown.
    ASSERT_TRUE(storage.setBackground(extension, {true, "2.1", std::vector<std::string>{"runtime.onMessage"}}));
    auto kept = ExtensionStorage(dir.path(), environment).background(extension);
    EXPECT_EQ(kept.version, "2.1");
    EXPECT_EQ(kept.events, (std::vector<std::string>{"runtime.onMessage"}));
    ASSERT_TRUE(storage.setBackground(extension, {true, "2.1", std::vector<std::string>{}}));
    EXPECT_EQ(storage.background(extension).events, std::vector<std::string>{});

    storage.removeRecords({extension});
    EXPECT_FALSE(storage.background(extension).loaded);
    EXPECT_FALSE(storage.setBackground("../escape", {true, "1", std::nullopt}));
}


// The lists an extension keeps beside its storage areas: each in a file of its own, listed
// among the environment's records even when the extension stored nothing else, and gone with
// its data, so that a removed extension's menu items or alarms never come back.
TEST(ExtensionStorage, KeptListsAreListedAndGoWithTheExtensionsData) {
    // Pairs each list's setter with its getter as member pointers, so the same checks run for both
    // lists and a new one needs just another row.
    struct List {
        const char* name;
        bool (ExtensionStorage::*set)(const std::string&, const nlohmann::json&);
        nlohmann::json (ExtensionStorage::*get)(const std::string&) const;
    };
    const List lists[] = {{"alarms", &ExtensionStorage::setAlarms, &ExtensionStorage::alarms},
                          {"menus", &ExtensionStorage::setMenus, &ExtensionStorage::menus}};
    for (const List& list : lists) {
        SCOPED_TRACE(list.name);
        test::TempDir dir;
        ExtensionStorage storage(dir.path(), Uuid::random());
        const std::string extension = Uuid::random().toLowerString();
        const nlohmann::json kept = nlohmann::json::array({{{"id", "x"}}});
        ASSERT_TRUE((storage.*list.set)(extension, kept));
        EXPECT_EQ((storage.*list.get)(extension), kept);
        // Storing one list must leave the other empty. A list that was never set reads as an empty
        // array, not as null.
        for (const List& other : lists) {
            if (&other != &list) {
                EXPECT_EQ((storage.*other.get)(extension), nlohmann::json::array());
            }
        }
        EXPECT_EQ(storage.get(extension), nlohmann::json::object());
        EXPECT_EQ(storage.records(), std::vector<std::string>{extension});
        storage.removeRecords({extension});
        EXPECT_EQ((storage.*list.get)(extension), nlohmann::json::array());
        EXPECT_TRUE(storage.records().empty());
        // An empty list leaves no file behind; a name that is not an id is refused.
        ASSERT_TRUE((storage.*list.set)(extension, kept));
        ASSERT_TRUE((storage.*list.set)(extension, nlohmann::json::array()));
        EXPECT_TRUE(storage.records().empty());
        EXPECT_FALSE((storage.*list.set)("../escape", kept));
    }
}

}  // namespace
}  // namespace qv::qx

/*
 * Runs packages and folders through stage() and compares what lands in the destination, or which
 * refusal comes back, with what each input deserves. Every staging test works in its own temporary
 * folder, with inputs kept outside the Extensions folder, so leftovers there can be told from the
 * result. Three steps are also called directly: missingReferencedFiles and installStartupShim on a
 * folder already in place, and userMessage on bare failures. A recurring rule is that a refusal
 * leaves the destination as it was, whether absent or holding an earlier install.
 */
#include "extensions/core/PackageStaging.hpp"

#include "extensions/core/CrxFixtures.hpp"
#include "extensions/core/StagePrinting.hpp"
#include "extensions/core/ZipFixtures.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>

namespace qv::ExtensionPackage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::buildZip;
using test::bytesOf;
using test::ZipEntrySpec;

// Built from the source folder, so the fixtures are found whatever directory the tests are started
// in.
const fs::path kFixtures = fs::path(QV_SOURCE_DIR) / "tests" / "fixtures" / "extensions";
const std::string kManifest = R"({"manifest_version": 3, "name": "Ext", "version": "1.0"})";

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string, so a missing file fails a comparison with real text and does not throw.
std::string textOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, std::string_view text) { test::writeFile(path, bytesOf(text)); }

StageError refused(Failure::Kind kind) { return StageError::refused(kind); }

// GoogleTest constructs a new fixture object for each test, so no test sees the files of another.
// The Extensions folder is not created here; stage() has to cope with its absence.
class StagingTest : public ::testing::Test {
protected:
    fs::path extensions() const { return dir_.path() / "Extensions"; }
    fs::path destination() const { return extensions() / "A1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF"; }

    // Inputs go into "in", beside the Extensions folder, so that expectNothingElseLeft does not
    // count them as leftovers.
    fs::path package(const std::string& name, const Bytes& bytes) { return test::writeFile(dir_.path() / "in" / name, bytes); }
    fs::path zipPackage(const std::vector<ZipEntrySpec>& entries, const std::string& name = "ext.zip") {
        return package(name, buildZip(entries).bytes);
    }

    // Only the destination may remain in the extensions folder.
    void expectNothingElseLeft() const {
        // A package refused early may mean the folder was never made, and directory_iterator would
        // throw on a missing path.
        if (!fs::exists(extensions())) return;
        for (const auto& item : fs::directory_iterator(extensions()))
            EXPECT_EQ(item.path(), destination()) << "left behind: " << item.path();
    }

    test::TempDir dir_;
};

TEST_F(StagingTest, ChromiumPackagesStageAsTheyAreAndADamagedOneIsRefused) {
    // Both forms are staged to the same destination without clearing it, so the second round also
    // replaces an existing install.
    for (const char* name : {"word-counter.crx", "word-counter.zip"}) {
        ASSERT_TRUE(stage(kFixtures / name, destination()).has_value()) << name;
        for (const char* file : {"manifest.json", "popup.html", "popup.js", "content.js", "icon16.png", "icon48.png"})
            EXPECT_TRUE(fs::is_regular_file(destination() / file)) << name << " " << file;
        expectNothingElseLeft();
    }
    Bytes crx = test::readFile(kFixtures / "word-counter.crx");
    // One flipped bit near the end leaves the header and the length unchanged, so the refusal has
    // to come from checking the content.
    crx[crx.size() - 40] ^= 0x01;
    // Cleared first, so that its absence afterwards shows the refused package put nothing there.
    fs::remove_all(destination());
    EXPECT_EQ(stage(package("changed.crx", crx), destination()), std::unexpected(refused(Failure::Kind::invalidCRX)));
    EXPECT_FALSE(fs::exists(destination()));
    expectNothingElseLeft();
}

TEST_F(StagingTest, AFolderIsCopiedWithoutItsLinksAndLeftAsItWas) {
    const fs::path source = dir_.path() / "source";
    // Lies outside the chosen folder and is reachable from it through the links alone; following
    // either one would copy a private file into the extension.
    const fs::path secret = dir_.path() / "secret";
    writeText(source / "manifest.json", kManifest);
    writeText(source / "lib" / "a.js", "a");
    writeText(secret / "id_rsa", "private");
    fs::create_symlink(secret / "id_rsa", source / "key.txt");
    fs::create_directory_symlink(secret, source / "lib" / "more");

    ASSERT_TRUE(stage(source, destination()).has_value());
    EXPECT_TRUE(fs::is_regular_file(destination() / "lib" / "a.js"));
    // symlink_status looks at the link itself. A plain exists() would follow it and report a
    // copied link as absent if its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination() / "key.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination() / "lib" / "more")));
    // The links are left out of the copy, not removed from the user's folder.
    EXPECT_TRUE(fs::is_symlink(source / "key.txt"));
    EXPECT_EQ(textOf(source / "manifest.json"), kManifest);
}

// The chosen folder is searched where it is: only the extension inside it is copied, within
// the limits an archive has, and a folder without one is refused without copying anything.
TEST_F(StagingTest, AFolderIsSearchedBeforeAnythingIsCopiedAndKeptToTheLimits) {
    // A file whose path only fits where it is: copied below the Extensions folder, its path
    // would be longer than the system allows, so any copy of it fails.
    auto deepFile = [](const fs::path& folder) {
        // Adds folders of 200 letters until the path has at least 3800 characters, then picks a
        // file name that brings the total to exactly 4080. Linux allows 4096 including the
        // terminating zero. Below the destination, "Extensions/" and its 36-character name replace
        // the single letter of the source folder, adding 46 and giving 4126, which no longer fits.
        fs::path path = folder;
        while (path.string().size() < 3800) path /= std::string(200, 'd');
        path /= std::string(4080 - path.string().size() - 1, 'f');
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        // If the file could not be created, the checks that follow would pass without proving
        // anything.
        ASSERT_TRUE(fs::is_regular_file(path));
    };
    // The one-letter name matters: it keeps the path here shorter than any copy's path below
    // Extensions.
    const fs::path source = dir_.path() / "c";
    writeText(source / "ext" / "manifest.json", kManifest);
    writeText(source / "ext" / "a.js", std::string(100, 'a'));
    deepFile(source / ".git");
    ASSERT_TRUE(stage(source, destination()).has_value());
    // The contents of "ext" land directly in the destination, without the folder that held them.
    EXPECT_TRUE(fs::is_regular_file(destination() / "a.js"));
    EXPECT_FALSE(fs::exists(destination() / ".git"));
    expectNothingElseLeft();

    const fs::path empty = dir_.path() / "n";
    writeText(empty / "other" / "b.txt", "x");
    deepFile(empty / "data");
    // Getting noManifest, not a copying error, shows the search ended before the deep file was
    // touched.
    EXPECT_EQ(stage(empty, destination()), std::unexpected(refused(Failure::Kind::noManifest)));

    const auto unzip = safeUnzip(std::make_shared<ExtractionBudget>());
    const ExtractionLimits threeEntries{.packageBytes = 1 << 20, .outputBytes = 1 << 20, .entries = 3};
    // The manifest has 56 bytes and a.js has 100, so the 156 bytes of "ext" exceed 120 while its
    // two entries stay far below 100.
    const ExtractionLimits fewBytes{.packageBytes = 1 << 20, .outputBytes = 120, .entries = 100};
    // Removes the earlier successful result, otherwise the check that no destination exists after
    // the refusals could not hold.
    fs::remove_all(destination());
    EXPECT_EQ(stage(source / "ext", destination(), unzip, fewBytes), std::unexpected(refused(Failure::Kind::tooLarge)));
    // Now there are three files and the folder "lib". Folders count as entries, so a limit of 3
    // refuses what a limit of 4 accepts further down.
    writeText(source / "ext" / "lib" / "b.js", "b");
    EXPECT_EQ(stage(source / "ext", destination(), unzip, threeEntries),
              std::unexpected(refused(Failure::Kind::tooLarge)));
    EXPECT_FALSE(fs::exists(destination()));
    expectNothingElseLeft();
    EXPECT_TRUE(stage(source / "ext", destination(), unzip, {.packageBytes = 1 << 20, .outputBytes = 1 << 20, .entries = 4})
                    .has_value());
}

TEST_F(StagingTest, TheManifestIsFoundThroughSingleFoldersAndLoneArchives) {
    const Bytes manifest = bytesOf(kManifest);
    const Bytes crx = test::readFile(kFixtures / "word-counter.crx");
    const Bytes innerZip = buildZip({{"manifest.json", manifest}}).bytes;
    struct Case {
        const char* what;
        std::vector<ZipEntrySpec> entries;
        bool found;
    };
    // The search steps down while there is one clear candidate, at most three folders deep. Hidden
    // files and __MACOSX do not count as candidates, and a folder is preferred to an archive
    // beside it. Two folders, or two archives, leave no clear choice and end in noManifest.
    const Case cases[] = {
        {"one folder beside __MACOSX",
         {{"ext-1.2/manifest.json", manifest}, {"__MACOSX/ext-1.2/._manifest.json", bytesOf("fork")}}, true},
        {"a lone CRX", {{"word-counter.crx", crx}}, true},
        {"a lone ZIP", {{"inner.zip", innerZip}}, true},
        {"a folder beside a ZIP", {{"ext/manifest.json", manifest}, {"other.zip", innerZip}}, true},
        {"a hidden file beside one folder", {{".DS_Store", bytesOf("x")}, {"ext/manifest.json", manifest}}, true},
        {"three folders down", {{"a/b/c/manifest.json", manifest}}, true},
        {"four folders down", {{"a/b/c/d/manifest.json", manifest}}, false},
        {"two folders", {{"a/manifest.json", manifest}, {"b/manifest.json", manifest}}, false},
        {"a CRX beside a ZIP", {{"x.crx", crx}, {"y.zip", innerZip}}, false},
    };
    for (const auto& c : cases) {
        auto result = stage(zipPackage(c.entries), destination());
        if (c.found) {
            EXPECT_TRUE(result.has_value()) << c.what << ": " << ::testing::PrintToString(result);
            // However deep the manifest was found, it ends up at the top of the destination.
            EXPECT_TRUE(fs::is_regular_file(destination() / "manifest.json")) << c.what;
        } else {
            EXPECT_EQ(result, std::unexpected(refused(Failure::Kind::noManifest))) << c.what;
        }
        expectNothingElseLeft();
        // Each row starts without a destination, so a manifest found there cannot come from the
        // row before.
        fs::remove_all(destination());
    }
}

TEST_F(StagingTest, PackagesThatCannotBeAddedAreRefusedAndLeaveNothing) {
    Bytes version4 = test::readFile(kFixtures / "word-counter.crx");
    // Bytes 4 to 7 of a CRX hold its format version, directly after the "Cr24" mark.
    version4[4] = 4;
    Bytes headerPastEnd = test::readFile(kFixtures / "word-counter.crx");
    // The header length is stored at offset 8. This value claims about 16 MB, which has to be
    // compared with the file's real size before anything is read or skipped by it.
    test::put32(headerPastEnd, 8, 0x00FFFFFF);
    struct Case {
        const char* what;
        std::string name;
        Bytes bytes;
        StageError error;
    };
    // The kind of file is decided by its first bytes, not by its name. "PK" and the byte 3 alone
    // are too short to be taken for a ZIP and give unsupportedFile, while the four-byte mark gives
    // damaged once no directory is found. One encrypted or escaping entry refuses the whole
    // package, even when its manifest is fine.
    const Case cases[] = {
        {"a CRX of version 4", "v4.crx", version4, refused(Failure::Kind::invalidCRX)},
        {"a CRX of 11 bytes", "short.crx", bytesOf("Cr24\3\0\0\0\0\0\0"), refused(Failure::Kind::invalidCRX)},
        {"a CRX header past the end", "long.crx", headerPastEnd, refused(Failure::Kind::invalidCRX)},
        {"a RAR named .zip", "ext.zip", bytesOf("Rar!\x1a\x07\x00 and more"), refused(Failure::Kind::unsupportedFile)},
        {"three bytes", "ext.zip", bytesOf("PK\3"), refused(Failure::Kind::unsupportedFile)},
        {"an encrypted entry", "ext.zip",
         buildZip({{"manifest.json", bytesOf(kManifest)}, {"a.js", bytesOf("x"), 0, true}}).bytes,
         refused(Failure::Kind::encrypted)},
        {"an entry that climbs out", "ext.zip",
         buildZip({{"manifest.json", bytesOf(kManifest)}, {"../../x.js", bytesOf("x")}}).bytes,
         refused(Failure::Kind::unsafeEntries)},
        {"a damaged archive", "ext.zip", bytesOf("PK\3\4 and nothing of a directory after it"),
         refused(Failure::Kind::damaged)},
    };
    // Stands for a version already in use: every refusal below has to leave it in place with its
    // content unchanged.
    writeText(destination() / "manifest.json", "the installed one");
    for (const auto& c : cases) {
        EXPECT_EQ(stage(package(c.name, c.bytes), destination()), std::unexpected(c.error)) << c.what;
        EXPECT_EQ(textOf(destination() / "manifest.json"), "the installed one") << c.what;
        expectNothingElseLeft();
    }
    // Seen from the destination, "../../x.js" climbs over the extension's own folder and
    // Extensions, which would put the file here.
    EXPECT_FALSE(fs::exists(dir_.path() / "x.js"));
}

TEST_F(StagingTest, NestedArchivesShareOneBudget) {
    const Bytes inner = buildZip({{"manifest.json", bytesOf(kManifest)}, {"a.js", Bytes(600, 'a')}}).bytes;
    const fs::path outer = zipPackage({{"inner.zip", inner}});
    // Unpacking the outer archive spends inner.size() bytes and leaves 100. The inner files need
    // 56 + 600 = 656, so the second unpacking goes over the sum, and the error is tooLarge.
    auto budget = std::make_shared<ExtractionBudget>(
        ExtractionLimits{.packageBytes = 1 << 20, .outputBytes = static_cast<std::int64_t>(inner.size()) + 100, .entries = 10});
    EXPECT_EQ(stage(outer, destination(), safeUnzip(budget)), std::unexpected(refused(Failure::Kind::tooLarge)));
    expectNothingElseLeft();
    // The same package passes with the default limits, so the refusal came from the budget and not
    // from the nesting.
    EXPECT_TRUE(stage(outer, destination()).has_value());
}

TEST_F(StagingTest, FilesTheManifestNamesMustBeThere) {
    // This file really exists at root/../outside.js, so the "../outside.js" row checks that a path
    // leaving the package counts as missing even when something is there.
    writeText(dir_.path() / "outside.js", "not part of the package");
    struct Case {
        const char* what;
        json manifest;
        std::vector<std::string> present;
        std::vector<std::string> missing;
    };
    // Names are cleaned before the lookup: "popup.html#main" becomes "popup.html" and
    // "/options.html?x=1" becomes "options.html". Order counts, because the lists are compared as
    // vectors.
    const Case cases[] = {
        {"pop-up and options cut at # and ?",
         {{"background", {{"scripts", {"background.js"}}}},
          {"action", {{"default_popup", "popup.html#main"}}},
          {"options_page", "/options.html?x=1"}},
         {"background.js"},
         {"popup.html", "options.html"}},
        {"at most three, each once",
         {{"content_scripts", {{{"js", {"a.js", "b.js", "a.js"}}, {"css", {"c.css", "d.css", "e.css"}}}}}},
         {},
         {"a.js", "b.js", "c.css", "d.css", "e.css"}},
        {"web addresses are not files",
         {{"background", {{"page", "https://example.com/bg.html"}}}, {"options_ui", {{"page", "opt.html"}}}},
         {"opt.html"},
         {}},
        {"a path out of the package counts as missing",
         {{"background", {{"service_worker", "../outside.js"}}}},
         {},
         {"../outside.js"}},
        {"nested arrays and every action key",
         {{"browser_action", {{"default_popup", {{"p1.html"}}}}}, {"page_action", {{"default_popup", "p2.html"}}}},
         {"p2.html"},
         {"p1.html"}},
    };
    for (const auto& c : cases) {
        const fs::path root = dir_.path() / "root";
        fs::remove_all(root);
        json manifest = c.manifest;
        manifest["manifest_version"] = 3;
        manifest["name"] = "Ext";
        manifest["version"] = "1";
        writeText(root / "manifest.json", manifest.dump());
        for (const auto& file : c.present) writeText(root / file, "x");
        // Returns the full list, without repeats; the cut to three names is made in the failure
        // that stage() reports.
        EXPECT_EQ(missingReferencedFiles(root), c.missing) << c.what;
        if (!c.missing.empty()) {
            auto result = stage(root, destination());
            ASSERT_FALSE(result.has_value()) << c.what;
            // failure() is a pointer that may be null, so this has to stop the test before the
            // lines below dereference it.
            ASSERT_NE(result.error().failure(), nullptr) << c.what;
            EXPECT_EQ(result.error().failure()->kind, Failure::Kind::missingFiles) << c.what;
            // With five missing files this keeps a.js, b.js and c.css. The minimum stops the range
            // at the end of shorter lists, and its type is spelled out so both arguments of
            // std::min agree.
            const std::vector<std::string> firstThree(c.missing.begin(),
                                                      c.missing.begin() + std::min<std::ptrdiff_t>(3, std::ssize(c.missing)));
            EXPECT_EQ(result.error().failure()->missingFiles, firstThree) << c.what;
        }
    }

    const fs::path broken = dir_.path() / "broken";
    writeText(broken / "manifest.json", "{ not json");
    // A manifest that cannot be parsed names no files, so nothing counts as missing, and staging
    // copies it as it is instead of refusing.
    EXPECT_TRUE(missingReferencedFiles(broken).empty());
    ASSERT_TRUE(stage(broken, destination()).has_value());
    EXPECT_EQ(textOf(destination() / "manifest.json"), "{ not json");
}

TEST_F(StagingTest, TheStartupShimWrapsWorkersAndPrependsScripts) {
    struct Case {
        const char* what;
        json background;
        std::vector<std::string> files;
        json expectedBackground;  // null: the manifest stays byte-identical
        // Maps a path below the package root to the exact text expected in that file.
        std::map<std::string, std::string> wrappers;
    };
    const std::string shim(kStartupShimFileName);
    // The wrapper sits in the worker's own folder, so "./sw.js" resolves beside it, while the shim
    // is addressed from the root. A module worker gets import statements and a classic one
    // importScripts, with the shim first in both so that it runs before the extension's code.
    // Background scripts need no wrapper: the shim becomes the first in their list.
    const Case cases[] = {
        {"a module worker in a folder",
         {{"service_worker", "js/sw.js"}, {"type", "module"}},
         {"js/sw.js"},
         {{"service_worker", "js/__quorvel_background.js"}, {"type", "module"}},
         {{"js/__quorvel_background.js", "import \"/__quorvel_startup_shim.js\";\nimport \"./sw.js\";\n"}}},
        {"a classic worker given from the root",
         {{"service_worker", "/sw.js"}},
         {"sw.js"},
         {{"service_worker", "__quorvel_background.js"}},
         {{"__quorvel_background.js", "importScripts(\"/__quorvel_startup_shim.js\", \"./sw.js\");\n"}}},
        {"a worker outside the package", {{"service_worker", "../sw.js"}}, {}, nullptr, {}},
        {"a worker that is missing", {{"service_worker", "gone.js"}}, {}, nullptr, {}},
        {"background scripts",
         {{"scripts", {"a.js", "b.js"}}},
         {"a.js", "b.js"},
         {{"scripts", {shim, "a.js", "b.js"}}},
         {}},
        {"a background page only", {{"page", "bg.html"}}, {"bg.html"}, nullptr, {}},
    };
    for (const auto& c : cases) {
        const fs::path root = dir_.path() / "shim";
        fs::remove_all(root);
        // Comments and a "/" that must not come back escaped.
        const std::string text = "// made by hand\n" +
                                 json{{"manifest_version", 3}, {"name", "Ext"}, {"version", "1"},
                                      {"homepage_url", "https://example.com/a"}, {"background", c.background}}
                                     .dump();
        writeText(root / "manifest.json", text);
        for (const auto& file : c.files) writeText(root / file, "// code");

        // Having nothing to adapt is a success too, so rows with a missing worker or just a page
        // also pass here.
        ASSERT_TRUE(installStartupShim(root).has_value()) << c.what;
        if (c.expectedBackground.is_null()) {
            EXPECT_EQ(textOf(root / "manifest.json"), text) << c.what;
            EXPECT_FALSE(fs::exists(root / shim)) << c.what;
            continue;
        }
        const std::string rewritten = textOf(root / "manifest.json");
        // Searched in the raw text, because an escaped "\/" would parse back to the same address
        // and go unnoticed.
        EXPECT_NE(rewritten.find("\"https://example.com/a\""), std::string::npos) << c.what;
        // json::parse rejects comments by default, so this also shows that the rewritten manifest
        // no longer carries the leading comment line.
        EXPECT_EQ(json::parse(rewritten)["background"], c.expectedBackground) << c.what;
        EXPECT_NE(textOf(root / shim).find("__quorvelShim"), std::string::npos) << c.what;
        EXPECT_NE(textOf(root / shim).find("chrome_update"), std::string::npos) << c.what;
        for (const auto& [path, content] : c.wrappers) EXPECT_EQ(textOf(root / path), content) << c.what;

        // Adapted once is adapted for good.
        ASSERT_TRUE(installStartupShim(root).has_value()) << c.what;
        // Without recognising its own work, a second run would list the shim twice or wrap the
        // wrapper, which would then load itself.
        EXPECT_EQ(textOf(root / "manifest.json"), rewritten) << c.what;
    }
}

TEST_F(StagingTest, TheShimIsNeverWrittenThroughALink) {
    const fs::path root = dir_.path() / "linked";
    const fs::path outside = dir_.path() / "elsewhere";
    writeText(outside / "sw.js", "// outside");
    writeText(root / "manifest.json",
              json{{"manifest_version", 3}, {"name", "E"}, {"version", "1"}, {"background", {{"service_worker", "js/sw.js"}}}}
                  .dump());
    // The worker js/sw.js can be read through this link, but a wrapper written beside it would
    // land in "elsewhere", outside the package.
    fs::create_directory_symlink(outside, root / "js");
    ASSERT_TRUE(installStartupShim(root).has_value());
    EXPECT_FALSE(fs::exists(outside / kBackgroundWrapperFileName));
    // The shim is left out as well, so the package is not half adapted.
    EXPECT_FALSE(fs::exists(root / kStartupShimFileName));
}

TEST_F(StagingTest, ReinstallingReplacesTheDestination) {
    writeText(destination() / "old.js", "old");
    writeText(destination() / "manifest.json", "old");
    ASSERT_TRUE(stage(zipPackage({{"manifest.json", bytesOf(kManifest)}}), destination()).has_value());
    // The old folder is replaced as a whole, not merged: a file the new package lacks must not
    // live on in the extension.
    EXPECT_FALSE(fs::exists(destination() / "old.js"));
    EXPECT_EQ(textOf(destination() / "manifest.json"), kManifest);
}

TEST(StagingTexts, EveryRefusalHasItsText) {
    EXPECT_EQ(userMessage({Failure::Kind::invalidCRX, {}}),
              "This .crx file is damaged or uses a format Quorvel doesn't support.");
    EXPECT_EQ(userMessage({Failure::Kind::unsupportedFile, {}}),
              "This isn't an extension file. Choose an unpacked folder, a .zip or a .crx file.");
    EXPECT_EQ(userMessage({Failure::Kind::encrypted, {}}),
              "This .zip file is password-protected. Unzip it first, then choose the unzipped folder in Settings → "
              "Extensions.");
    // What is wrong with an archive is said, not taken for a file of another kind.
    EXPECT_EQ(userMessage({Failure::Kind::damaged, {}}),
              "This .zip file is damaged or uses a format Quorvel doesn't support.");
    EXPECT_EQ(userMessage({Failure::Kind::unsafeEntries, {}}),
              "This package holds files whose names would put them outside the extension's folder or clash with each "
              "other, so Quorvel won't unpack it.");
    EXPECT_EQ(userMessage({Failure::Kind::tooLarge, {}}),
              "This package is too large to add: an extension may hold at most 50,000 files and 1 GB, and an archive "
              "may be at most 512 MB.");
    // Both failures share one text, so the names in missingFiles do not appear in it.
    EXPECT_EQ(userMessage({Failure::Kind::noManifest, {}}), userMessage({Failure::Kind::missingFiles, {"a.js"}}));
    EXPECT_NE(userMessage({Failure::Kind::noManifest, {}}).find("“Source code”"), std::string::npos);
}

TEST(StoreIdCharacters, OnlyAToPPass) {
    // The function looks for a wrong character and does not judge length: an empty text and one of
    // 16 letters both pass.
    EXPECT_FALSE(containsNonStoreIdCharacter(""));
    EXPECT_FALSE(containsNonStoreIdCharacter("abcdefghijklmnop"));
    for (const char* text : {"q", "A", "0", "abc-", "ab cd", "é"}) EXPECT_TRUE(containsNonStoreIdCharacter(text)) << text;
}

}  // namespace
}  // namespace qv::ExtensionPackage

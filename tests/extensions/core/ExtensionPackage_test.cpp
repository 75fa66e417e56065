/*
 * Checks two functions against tables of inputs: inflate, which decodes a raw deflate stream to a
 * declared size, and isExtensionArchive, which decides whether an archive on disk holds a browser
 * extension. The decoder is handed to isExtensionArchive as an argument, so a test can swap it for
 * null or for a fake. Archives come from three sources: the installed zip program, sample packages
 * in the source tree, and byte buffers built in memory and then patched. Each ends up as a file in
 * a temporary folder, because the function under test takes a path and judges the file name as
 * well as the content.
 */
#include "extensions/core/ExtensionPackage.hpp"

#include "extensions/core/ZipFixtures.hpp"
#include "support/TempHome.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

namespace qv::ExtensionPackage {
namespace {

namespace fs = std::filesystem;
using test::buildZip;
using test::bytesOf;
using test::ZipEntrySpec;

// QV_SOURCE_DIR must expand to a string literal. Building the path from it keeps the fixtures
// reachable whatever the working directory is.
const fs::path kFixtures = fs::path(QV_SOURCE_DIR) / "tests" / "fixtures" / "extensions";
// The quoted key manifest_version is what the layout cases turn on: a manifest without it, or with
// it unquoted, is expected to be refused.
constexpr const char* kManifest = R"({"manifest_version": 3, "name": "Ext", "version": "1.0"})";

// --- inflate ---------------------------------------------------------------------------------

TEST(Inflate, DecodesExactlyTheExpectedSize) {
    const Bytes text = bytesOf(std::string(5000, 'a') + "tail of the text");
    const Bytes stream = test::deflateRaw(text);
    // Half of the compressed bytes, not half of the text, so the decoder runs out of input before
    // the stream ends.
    Bytes half(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    const auto size = static_cast<std::int64_t>(text.size());

    // An empty result and no result differ here: Bytes{} means success with zero bytes,
    // std::nullopt means the decode was refused.
    struct Case {
        const char* what;
        Bytes input;
        std::int64_t expectedSize;
        std::optional<Bytes> result;
    };
    // The text is 5000 + 16 = 5016 bytes. Asking for 5017 fails because the stream ends one byte
    // short, while asking for 100 succeeds with the first 100 letters. A longer stream is
    // therefore cut to the declared size, but a shorter one is never padded. With size 0 the input
    // isn't judged at all, so even garbage gives an empty success.
    const Case cases[] = {
        {"size 0, empty input", {}, 0, Bytes{}},
        {"size 0 ignores the input", bytesOf("garbage"), 0, Bytes{}},
        {"negative size", stream, -1, std::nullopt},
        {"empty input with a positive size", {}, 1, std::nullopt},
        {"the right size", stream, size, text},
        {"a stream that decodes to fewer bytes", stream, size + 1, std::nullopt},
        {"a stream that decodes to more bytes", stream, 100, Bytes(100, 'a')},
        {"a stream cut in half", half, size, std::nullopt},
        {"garbage", bytesOf("\xff\xfe not deflate at all"), 10, std::nullopt},
        {"a zlib header is no raw stream", bytesOf("\x78\x9c\x03\x00\x00\x00\x00\x01"), 1, std::nullopt},
        {"a declared size above the limit", stream, kMaxInflatedSize + 1, std::nullopt},
        {"the largest declared size", stream, std::numeric_limits<std::int64_t>::max(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(inflate(c.input, c.expectedSize), c.result) << c.what;
}

// --- archives made by Info-ZIP ---------------------------------------------------------------

class ZipToolTest : public ::testing::Test {
protected:
    // Without the zip program these tests are skipped, not failed. GTEST_SKIP returns from SetUp,
    // and the test body then doesn't run, so zip_ is set whenever zipTree is called. GLib
    // allocates the found path, hence the copy followed by g_free.
    void SetUp() override {
        gchar* found = g_find_program_in_path("zip");
        if (!found) GTEST_SKIP() << "the zip program is not installed";
        zip_ = found;
        g_free(found);
    }

    // Writes the files into a fresh folder and packs everything at its top level (hidden
    // entries included) into `archiveName`; `storeOnly` packs without compression.
    fs::path zipTree(const std::map<std::string, std::string>& files, bool storeOnly,
                     const std::string& archiveName = "ext.zip") {
        // A new folder for each call keeps files of an earlier case out of the tree, and also
        // keeps zip from adding to an archive that already exists. The folders stay in dirs_ so
        // that returned paths remain valid until the fixture is destroyed.
        dirs_.push_back(std::make_unique<test::TempDir>());
        // The tree is a subfolder so that the archive, written beside it, isn't part of what gets
        // packed.
        const fs::path tree = dirs_.back()->path() / "tree";
        std::vector<std::string> topLevel;
        for (const auto& [name, content] : files) {
            test::writeFile(tree / name, bytesOf(content));
            // Only the first path component is handed to zip, and -r fetches the rest:
            // "ext-1.2/manifest.json" and "ext-1.2/icon.png" both give "ext-1.2", which is listed
            // once. Naming the entries one by one brings in hidden ones such as ".DS_Store"
            // without relying on a shell pattern.
            std::string top = fs::path(name).begin()->string();
            if (std::find(topLevel.begin(), topLevel.end(), top) == topLevel.end()) topLevel.push_back(top);
        }
        const fs::path archive = dirs_.back()->path() / archiveName;
        std::vector<std::string> args = {zip_, "-q", "-r", "-X"};
        if (storeOnly) args.push_back("-0");
        // zip takes the first name after the options as the archive and the following ones as
        // input, so this must come before the top-level names.
        args.push_back(archive.string());
        args.insert(args.end(), topLevel.begin(), topLevel.end());
        // Running inside the tree makes the stored names relative to it, with no temporary folder
        // in front.
        run(args, tree);
        return archive;
    }

    // Returns void because the ASSERT macros need it. They leave only this function, so after a
    // failure zipTree still returns its path, though the archive may not exist.
    static void run(const std::vector<std::string>& args, const fs::path& cwd) {
        std::vector<char*> argv;
        // The pointers borrow from args, which must outlive the spawn. The list has to end with a
        // null pointer.
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        gint status = -1;
        GError* error = nullptr;
        // G_SPAWN_DEFAULT doesn't search PATH, so args[0] must be the full path that SetUp found.
        gboolean started = g_spawn_sync(cwd.c_str(), argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                                        nullptr, &status, &error);
        ASSERT_TRUE(started) << (error ? error->message : "");
        // A successful start says nothing about the outcome; this second check catches a zip that
        // ran but ended with an error.
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << args[0] << " failed";
    }

    std::string zip_;
    std::vector<std::unique_ptr<test::TempDir>> dirs_;
};

TEST_F(ZipToolTest, LayoutTable) {
    const std::string nfc = "caf\xC3\xA9";   // "café" precomposed
    const std::string nfd = "cafe\xCC\x81";  // "café" with a combining accent
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        bool expected;
    };
    // A manifest is accepted below up to three nested single folders, so "a/b/c/manifest.json"
    // passes and "a/b/c/d/manifest.json" doesn't. Loose files beside the one folder do no harm,
    // but two folders with a manifest each are refused. A lone .crx inside the archive counts by
    // its name, since its content here is no real package, whereas a lone .zip doesn't count.
    const Case cases[] = {
        {"manifest at the top", {{"manifest.json", kManifest}, {"popup.js", "x"}}, true},
        {"one folder beside __MACOSX and .DS_Store",
         {{"ext-1.2/manifest.json", kManifest},
          {"ext-1.2/icon.png", "png"},
          {"__MACOSX/ext-1.2/._manifest.json", "fork"},
          {".DS_Store", "junk"}},
         true},
        {"three single folders down", {{"a/b/c/manifest.json", kManifest}}, true},
        {"four single folders down", {{"a/b/c/d/manifest.json", kManifest}}, false},
        {"two folders with a manifest each", {{"one/manifest.json", kManifest}, {"two/manifest.json", kManifest}}, false},
        {"one folder beside loose files", {{"ext/manifest.json", kManifest}, {"README.txt", "r"}, {"LICENSE", "l"}}, true},
        {"a folder named manifest.json is passed over", {{"manifest.json/manifest.json", kManifest}}, true},
        {"a lone .crx", {{"ext.crx", "Cr24 not opened"}}, true},
        {"a lone .CRX in upper case", {{"Ext.CRX", "Cr24"}}, true},
        {"a lone .zip", {{"ext.zip", "PK not opened"}}, false},
        {"a .crx beside a .zip", {{"ext.crx", "Cr24"}, {"other.zip", "PK"}}, false},
        {"a manifest without the key", {{"manifest.json", R"({"name": "x", "version": "1"})"}}, false},
        {"the key without its quotes", {{"manifest.json", "{manifest_version: 3}"}}, false},
        {"MANIFEST.JSON in upper case", {{"MANIFEST.JSON", kManifest}}, false},
        {"only inside a hidden folder", {{".ext/manifest.json", kManifest}}, false},
        {"one folder written in two normal forms", {{nfd + "/manifest.json", kManifest}, {nfc + "/icon.png", "png"}}, true},
        {"nothing but the resource forks", {{"__MACOSX/manifest.json", kManifest}}, false},
    };
    // Each layout is packed both ways, because the verdict must not depend on whether the manifest
    // has to be decoded.
    for (bool storeOnly : {true, false}) {
        for (const auto& c : cases) {
            auto archive = zipTree(c.files, storeOnly);
            EXPECT_EQ(isExtensionArchive(archive, inflate), c.expected) << c.what << (storeOnly ? " (stored)" : "");
        }
    }
}

TEST_F(ZipToolTest, OnlyZipAndCrxNamesAreExamined) {
    const fs::path archive = zipTree({{"manifest.json", kManifest}}, false);
    // The copies hold the same bytes under different names, so only the name can change the
    // answer.
    const fs::path dir = archive.parent_path();
    for (const char* name : {"ext.rar", "ext", "ext.zip.txt", "ext.jar"}) {
        fs::copy_file(archive, dir / name);
        EXPECT_FALSE(isExtensionArchive(dir / name, inflate)) << name;
    }
    for (const char* name : {"ext.CRX", "ext.Zip", "ext.crx"}) {
        fs::copy_file(archive, dir / name);
        EXPECT_TRUE(isExtensionArchive(dir / name, inflate)) << name;
    }
    // A missing file and a folder with a fitting name must give false; an exception would fail the
    // test as well.
    EXPECT_FALSE(isExtensionArchive(dir / "missing.zip", inflate));
    fs::create_directory(dir / "folder.zip");
    EXPECT_FALSE(isExtensionArchive(dir / "folder.zip", inflate));
}

TEST_F(ZipToolTest, DeflatedManifestNeedsTheInflater) {
    // The 400 trailing spaces make the manifest shrink under compression. zip stores a file that
    // deflate can't make smaller, and then the decoder would play no part in this test.
    const fs::path archive = zipTree({{"manifest.json", std::string(kManifest) + std::string(400, ' ')}}, false);
    EXPECT_TRUE(isExtensionArchive(archive, inflate));
    // Without a decoder the manifest cannot be read, which still counts as an extension; a
    // decoder that yields other bytes is believed.
    EXPECT_TRUE(isExtensionArchive(archive, nullptr));
    // Returns exactly the requested number of bytes, so the length gives no reason for refusal;
    // only the absence of the key in the text does.
    Inflater wrongText = [](std::span<const std::uint8_t>, std::int64_t size) {
        return std::optional<Bytes>(Bytes(static_cast<std::size_t>(size), ' '));
    };
    EXPECT_FALSE(isExtensionArchive(archive, wrongText));
}

// --- the committed sample extension ----------------------------------------------------------

class SampleExtension : public ::testing::Test {
protected:
    // The samples belong to the source tree, so their absence is a failure here and not a reason
    // to skip. A fatal failure in SetUp also keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kFixtures / "word-counter.crx"));
        ASSERT_TRUE(fs::exists(kFixtures / "word-counter.zip"));
    }
    test::TempDir dir_;
};

TEST_F(SampleExtension, BothPackagesHoldAnExtensionUnderEitherName) {
    EXPECT_TRUE(isExtensionArchive(kFixtures / "word-counter.crx", inflate));
    EXPECT_TRUE(isExtensionArchive(kFixtures / "word-counter.zip", inflate));
    // The reader works from the end of the file, so the kind of header does not matter.
    EXPECT_TRUE(isExtensionArchive(test::writeFile(dir_.path() / "crx-named.zip",
                                                   test::readFile(kFixtures / "word-counter.crx")),
                                   inflate));
    EXPECT_TRUE(isExtensionArchive(test::writeFile(dir_.path() / "zip-named.crx",
                                                   test::readFile(kFixtures / "word-counter.zip")),
                                   inflate));
}

TEST_F(SampleExtension, CutOrDamagedCopiesHoldNone) {
    for (const char* name : {"word-counter.crx", "word-counter.zip"}) {
        const Bytes original = test::readFile(kFixtures / name);
        const fs::path copy = test::writeFile(dir_.path() / name, original);
        // Tries every length from size - 1 down to 0. Going downwards lets one file be shortened
        // in place; growing it again would fill it with zeros and not with the original bytes.
        for (std::size_t length = original.size(); length-- > 0;) {
            fs::resize_file(copy, length);
            ASSERT_FALSE(isExtensionArchive(copy, inflate)) << name << " cut to " << length << " bytes";
        }

        // No end record.
        Bytes noEnd = original;
        auto end = std::search(noEnd.rbegin(), noEnd.rend(), std::begin("\x06\x05KP"), std::begin("\x06\x05KP") + 4);
        ASSERT_NE(end, noEnd.rend());
        *end = 0;
        EXPECT_FALSE(isExtensionArchive(test::writeFile(copy, noEnd), inflate)) << name;

        // The manifest's name in the central directory (its last mention) renamed.
        Bytes renamed = original;
        const std::string manifest = "manifest.json";
        auto at = std::find_end(renamed.begin(), renamed.end(), manifest.begin(), manifest.end());
        ASSERT_NE(at, renamed.end());
        // Turns the name into "manifesX.json". The length stays the same, so all sizes and offsets
        // in the archive still hold and only the name lookup can fail.
        at[7] = 'X';
        EXPECT_FALSE(isExtensionArchive(test::writeFile(copy, renamed), inflate)) << name;
    }
}

// --- hand-built archives ---------------------------------------------------------------------

class BuiltArchive : public ::testing::Test {
protected:
    // Writes the bytes under the given name and runs the real decoder on them. Calls within a test
    // may reuse a name, as each one writes its own content first.
    bool check(const test::Bytes& bytes, const char* name = "ext.zip") {
        return isExtensionArchive(test::writeFile(dir_.path() / name, bytes), inflate);
    }
    test::TempDir dir_;
};

TEST_F(BuiltArchive, ManifestRules) {
    // Pads a valid manifest with spaces to an exact size, so the size limit is tested on text that
    // would otherwise be accepted.
    auto sized = [](std::size_t size) {
        std::string text = R"({"manifest_version": 2})";
        text.resize(size, ' ');
        return bytesOf(text);
    };
    // Overwrites one 32-bit field in the first entry's central directory header, leaving its local
    // header and data as built.
    auto withField = [](std::vector<ZipEntrySpec> entries, std::size_t field, std::uint32_t value) {
        auto zip = buildZip(entries);
        test::put32(zip.bytes, zip.centralHeaders[0] + field, value);
        return zip.bytes;
    };
    const std::vector<ZipEntrySpec> deflated = {{"manifest.json", bytesOf(kManifest), 8, false, {}}};
    auto badLocal = buildZip(deflated);
    // A ZIP file opens with the four-byte signature of its first local header; this breaks the
    // last of those bytes while the central directory stays intact.
    badLocal.bytes[3] = 0;

    struct Case {
        const char* what;
        test::Bytes bytes;
        bool expected;
    };
    // A manifest that is found but can't be read counts as an extension: encrypted, packed with
    // another method, or behind a damaged local header. Declaring 4000 bytes lands there too,
    // since inflate gives no result for a stream that ends early. A declared size above 1 MiB is
    // refused instead, so 1048576 passes and 1048577 fails. 0xFFFFFFF0 stays below 0xFFFFFFFF, the
    // ZIP64 marker, and so is taken as a plain size. Of two manifest files the first decides, but
    // a folder entry of that name is passed over.
    const Case cases[] = {
        {"exactly 1 MiB", buildZip({{"manifest.json", sized(1 << 20), 0, false, {}}}).bytes, true},
        {"1 MiB and one byte", buildZip({{"manifest.json", sized((1 << 20) + 1), 0, false, {}}}).bytes, false},
        {"encrypted", buildZip({{"manifest.json", bytesOf("\x01\x02 cipher"), 0, true, {}}}).bytes, true},
        {"compressed with method 12", buildZip({{"manifest.json", bytesOf("BZh9"), 12, false, {}}}).bytes, true},
        {"declared 4 GiB uncompressed", withField(deflated, test::kCentralUncompressedSize, 0xFFFFFFF0), false},
        {"declared larger than its stream", withField(deflated, test::kCentralUncompressedSize, 4000), true},
        {"a damaged local header", badLocal.bytes, true},
        {"stored as ./manifest.json", buildZip({{"./manifest.json", bytesOf(kManifest), 0, false, {}}}).bytes, false},
        {"only a folder entry named manifest.json", buildZip({{"manifest.json/", {}, 0, false, {}}}).bytes, false},
        {"the folder entry comes first",
         buildZip({{"manifest.json/", {}, 0, false, {}}, {"manifest.json", bytesOf(kManifest), 0, false, {}}}).bytes,
         true},
        {"the first of two manifests decides",
         buildZip({{"manifest.json", bytesOf("{}"), 0, false, {}}, {"manifest.json", bytesOf(kManifest), 0, false, {}}})
             .bytes,
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.bytes), c.expected) << c.what;
}

TEST_F(BuiltArchive, CrxHeadersInFront) {
    // Built once without any prefix; the helpers then put headers of different lengths in front,
    // and the manifest must still be found.
    const auto zip = buildZip({{"manifest.json", bytesOf(kManifest), 8, false, {}}}).bytes;
    EXPECT_TRUE(check(test::crx3(Bytes(300, 'h'), zip), "ext.crx"));
    EXPECT_TRUE(check(test::crx2(Bytes(294, 'k'), Bytes(256, 's'), zip), "ext.crx"));
    EXPECT_TRUE(check(test::crx3({}, zip), "named.zip"));
    EXPECT_FALSE(check(test::crx3(Bytes(300, 'h'), {}), "ext.crx"));
    // An end record without a comment takes 22 bytes, so this file is just long enough for one but
    // lacks its signature.
    EXPECT_FALSE(check(Bytes(22, 0), "tiny.zip"));
}

TEST_F(BuiltArchive, HostileArchivesHoldNoExtension) {
    // The order matters: the patches below address icon.png as index 0, manifest.json as 1 and
    // popup.js as 2.
    const std::vector<ZipEntrySpec> entries = {
        {"icon.png", Bytes(200, 7), 0, false, {}},
        {"manifest.json", bytesOf(kManifest), 8, false, {}},
        {"popup.js", bytesOf("let x = 1;"), 0, false, {}},
    };
    const auto sound = buildZip(entries);
    // The unpatched archive has to pass first, otherwise the refusals below would prove nothing
    // about the patches.
    ASSERT_TRUE(check(sound.bytes));

    // Each patch works on its own copy, so damage never adds up from one case to the next.
    auto patched = [&](auto&& patch) {
        auto copy = sound;
        patch(copy);
        return copy.bytes;
    };
    // One bad entry is enough to refuse the whole archive, even when the manifest itself is
    // untouched, as with the icon claiming 4 GiB. In a 32-bit field 0xFFFFFFFF, and in the 16-bit
    // count 0xFFFF, says that the true value is in a ZIP64 structure, which these archives don't
    // have. 0x7FFFFFF0 is an ordinary offset that lies far beyond the file.
    const std::pair<const char*, test::Bytes> cases[] = {
        {"directory offset past the end",
         patched([](auto& z) { test::put32(z.bytes, z.endRecord + test::kEndDirectoryOffset, 0x00F00000); })},
        {"directory size past the start",
         patched([](auto& z) { test::put32(z.bytes, z.endRecord + test::kEndDirectorySize, 0x00F00000); })},
        {"ZIP64 entry count without its record",
         patched([](auto& z) { test::put16(z.bytes, z.endRecord + test::kEndTotal, 0xFFFF); })},
        {"another entry claiming 4 GiB",
         patched([](auto& z) { test::put32(z.bytes, z.centralHeaders[0] + test::kCentralCompressedSize, 0xFFFFFFFF); })},
        {"the manifest's offset marked as ZIP64 without its field",
         patched([](auto& z) { test::put32(z.bytes, z.centralHeaders[1] + test::kCentralLocalOffset, 0xFFFFFFFF); })},
        {"the manifest's offset past the end",
         patched([](auto& z) { test::put32(z.bytes, z.centralHeaders[1] + test::kCentralLocalOffset, 0x7FFFFFF0); })},
        {"two entries sharing the manifest's data",
         patched([](auto& z) {
             // Points popup.js at the manifest's local header, so two directory entries claim the
             // same bytes.
             test::put32(z.bytes, z.centralHeaders[2] + test::kCentralLocalOffset,
                         static_cast<std::uint32_t>(z.localHeaders[1]));
         })},
        {"an entry inside another's data",
         patched([](auto& z) {
             // The icon's local header takes 30 bytes plus 8 for its name, so offset 50 falls 12
             // bytes into its 200 bytes of stored data.
             test::put32(z.bytes, z.centralHeaders[2] + test::kCentralLocalOffset,
                         static_cast<std::uint32_t>(z.localHeaders[0] + 50));
         })},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(check(bytes)) << what;

    const fs::path cut = test::writeFile(dir_.path() / "cut.zip", sound.bytes);
    // As with the samples, each strict prefix must be refused, down to the empty file. ASSERT
    // stops at the first length that is wrongly accepted, which avoids a flood of messages.
    for (std::size_t length = sound.bytes.size(); length-- > 0;) {
        fs::resize_file(cut, length);
        ASSERT_FALSE(isExtensionArchive(cut, inflate)) << "cut to " << length << " bytes";
    }
}

}  // namespace
}  // namespace qv::ExtensionPackage

/*
 * Checks the ZIP and CRX readers against archives built in memory and then damaged at known
 * places. The builder returns the bytes together with the positions of the headers, so a test can
 * patch one field and see whether the reader refuses the archive, shortens the list or clamps the
 * value. Listing works from the directory; entry data is then read through a byte source, and the
 * layout check needs only the listing. The last tests put a CRX header in front, first in memory
 * and then in a file.
 */
#include "extensions/core/ZipArchive.hpp"

#include "extensions/core/ExtensionPackage.hpp"
#include "extensions/core/ZipFixtures.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <limits>

namespace qv::ExtensionPackage {
namespace {

using test::buildZip;
using test::bytesOf;
using test::ZipEntrySpec;
using test::ZipLayout;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// A stored file of 23 bytes, a folder without data, and a deflated file of 300 + 14 = 314 bytes
// whose long run of x is sure to shrink. The sizes and counts expected below depend on these.
std::vector<ZipEntrySpec> threeEntries() {
    return {
        {"manifest.json", bytesOf(R"({"manifest_version": 3})"), 0, false, {}},
        {"js/", {}, 0, false, {}},
        {"js/main.js", bytesOf(std::string(300, 'x') + "console.log(1)"), 8, false, {}},
    };
}

// nullopt means the read was refused; an entry without data gives an empty string, so the two stay
// distinct.
std::optional<std::string> entryText(const ZipEntry& entry, std::span<const std::uint8_t> archive) {
    auto data = readEntryData(entry, MemoryByteSource(archive), inflate);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

TEST(ZipDirectoryListing, ListsEveryFieldAndReadsStoredAndDeflatedEntries) {
    ZipLayout zip = buildZip(threeEntries());
    auto entries = readZipEntries(zip.bytes);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);

    const ZipEntry& stored = (*entries)[0];
    EXPECT_EQ(stored.name, "manifest.json");
    EXPECT_FALSE(stored.isEncrypted);
    EXPECT_EQ(stored.method, 0);
    EXPECT_EQ(stored.compressedSize, 23);
    EXPECT_EQ(stored.uncompressedSize, 23);
    EXPECT_EQ(stored.localHeaderOffset, 0);
    EXPECT_EQ((*entries)[1].name, "js/");
    const ZipEntry& deflated = (*entries)[2];
    EXPECT_EQ(deflated.method, 8);
    EXPECT_LT(deflated.compressedSize, deflated.uncompressedSize);
    EXPECT_EQ(deflated.localHeaderOffset, static_cast<std::int64_t>(zip.localHeaders[2]));

    EXPECT_EQ(entryText(stored, zip.bytes), R"({"manifest_version": 3})");
    EXPECT_EQ(entryText(deflated, zip.bytes), std::string(300, 'x') + "console.log(1)");
    EXPECT_EQ(entryText((*entries)[1], zip.bytes), "");

    auto directory = readZipDirectory(MemoryByteSource(zip.bytes));
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->directoryStart, static_cast<std::int64_t>(zip.directoryStart));
    EXPECT_EQ(directory->archiveBase, 0);
    EXPECT_TRUE(hasSoundLayout(*directory));
}

TEST(ZipDirectoryListing, EndRecordIsFoundWithinTheLongestCommentOnly) {
    // 65535 is the most the 16-bit comment length can hold. With the 22-byte end record, the
    // search has to reach 65557 bytes back from the end and no further.
    auto longest = buildZip(threeEntries(), std::string(65535, 'c'));
    auto entries = readZipEntries(longest.bytes);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 3u);

    // One byte of trailing junk past the longest comment puts the record out of reach.
    longest.bytes.push_back('!');
    EXPECT_FALSE(readZipEntries(longest.bytes));

    EXPECT_FALSE(readZipEntries(bytesOf("PK\x05\x06 too short")));
    EXPECT_FALSE(readZipEntries(Bytes(4096, 0)));
    EXPECT_FALSE(readZipEntries(Bytes{}));
}

TEST(ZipDirectoryListing, EndRecordNearestTheEndWins) {
    // A comment that holds an end record of its own, claiming an empty archive.
    Bytes fakeRecord = bytesOf("PK\x05\x06");
    // A signature followed by zeros is a complete 22-byte record: entry count, directory size,
    // offset and comment length are all 0, and it stops exactly at the end of the file.
    fakeRecord.resize(22, 0);
    std::string comment(fakeRecord.begin(), fakeRecord.end());
    auto zip = buildZip(threeEntries(), comment);
    auto entries = readZipEntries(zip.bytes);
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());

    // Without that, the real record further back is used.
    auto plain = buildZip(threeEntries(), std::string(40, ' '));
    ASSERT_TRUE(readZipEntries(plain.bytes));
    EXPECT_EQ(readZipEntries(plain.bytes)->size(), 3u);
}

TEST(ZipDirectoryListing, EmptyArchiveListsNoEntries) {
    auto zip = buildZip({});
    auto entries = readZipEntries(zip.bytes);
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

TEST(ZipDirectoryListing, DirectorySizeLimitIsSixteenMebibytes) {
    for (std::int64_t size : {kMaxCentralDirectorySize, kMaxCentralDirectorySize + 1}) {
        // An archive without entries is just its end record, which therefore lands at position
        // `size` behind the zeros. Writing `size` as its directory size turns the zeros into the
        // directory. With an entry count of 0 nothing in it is parsed, so the size alone decides.
        auto zip = buildZip({});
        Bytes padded(static_cast<std::size_t>(size), 0);
        test::appendBytes(padded, zip.bytes);
        test::put32(padded, static_cast<std::size_t>(size) + test::kEndDirectorySize, static_cast<std::uint32_t>(size));
        auto entries = readZipEntries(padded);
        EXPECT_EQ(entries.has_value(), size == kMaxCentralDirectorySize) << size;
    }
}

TEST(ZipDirectoryListing, BytesInFrontBecomeTheArchiveBase) {
    auto zip = buildZip(threeEntries());
    Bytes prefixed(100, 'S');
    test::appendBytes(prefixed, zip.bytes);
    auto directory = readZipDirectory(MemoryByteSource(prefixed));
    ASSERT_TRUE(directory);
    // The base is where the directory really starts minus where the end record says it starts. The
    // 100 added bytes show up there, and the listed offsets already include them.
    EXPECT_EQ(directory->archiveBase, 100);
    ASSERT_EQ(directory->entries.size(), 3u);
    EXPECT_EQ(directory->entries[2].localHeaderOffset, 100 + static_cast<std::int64_t>(zip.localHeaders[2]));
    EXPECT_EQ(entryText(directory->entries[0], prefixed), R"({"manifest_version": 3})");
    EXPECT_TRUE(hasSoundLayout(*directory));
}

TEST(ZipDirectoryListing, UnusableEndRecordsGiveNothing) {
    // `field` is an offset within the end record. `wide` chooses a 4-byte or 2-byte write and must
    // fit the field, or the write would spill into its neighbour.
    struct Case {
        const char* what;
        std::size_t field;
        std::uint32_t value;
        bool wide;
    };
    // The first two values would put the archive base or the directory before the start of the
    // file. The other three are the all-ones values that refer the reader to a ZIP64 record, which
    // this archive does not have.
    const Case cases[] = {
        {"directory offset past its start (negative base)", test::kEndDirectoryOffset, 0x7FFFFFF0, true},
        {"directory larger than the file", test::kEndDirectorySize, 0x00FFFFF0, true},
        {"ZIP64 entry count without a ZIP64 record", test::kEndTotal, 0xFFFF, false},
        {"ZIP64 size without a ZIP64 record", test::kEndDirectorySize, 0xFFFFFFFF, true},
        {"ZIP64 offset without a ZIP64 record", test::kEndDirectoryOffset, 0xFFFFFFFF, true},
    };
    for (const auto& c : cases) {
        auto zip = buildZip(threeEntries());
        if (c.wide)
            test::put32(zip.bytes, zip.endRecord + c.field, c.value);
        else
            test::put16(zip.bytes, zip.endRecord + c.field, static_cast<std::uint16_t>(c.value));
        EXPECT_FALSE(readZipEntries(zip.bytes)) << c.what;
    }
}

TEST(ZipDirectoryListing, Zip64EndRecordIsReadAndChecked) {
    auto zip = buildZip(threeEntries(), {}, /*zip64EndRecord=*/true);
    auto entries = readZipEntries(zip.bytes);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 3u);

    auto badSignature = zip;
    // The ZIP64 end record (56 bytes) and its locator (20) stand right before the ordinary end
    // record, so the ZIP64 record starts 76 bytes earlier. Inside it the directory size is at 40
    // and the directory offset at 48.
    badSignature.bytes[zip.endRecord - 76] = 'X';
    EXPECT_FALSE(readZipEntries(badSignature.bytes));

    // Sizes at or above 2^63 saturate; such a directory lies before the start of the file.
    auto huge = zip;
    test::put64(huge.bytes, zip.endRecord - 76 + 40, 0x8000000000000000ull);
    EXPECT_FALSE(readZipEntries(huge.bytes));
    auto hugeOffset = zip;
    test::put64(hugeOffset.bytes, zip.endRecord - 76 + 48, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_FALSE(readZipEntries(hugeOffset.bytes));
}

TEST(ZipDirectoryListing, DamagedDirectoryShortensTheList) {
    std::vector<ZipEntrySpec> five;
    for (int i = 0; i < 5; ++i) five.push_back({"f" + std::to_string(i), bytesOf("data"), 0, false, {}});

    auto badSignature = buildZip(five);
    // Entries 0, 1 and 2 come before the damage and are kept. Listing stops at header 3, so the
    // intact entry 4 is lost as well.
    badSignature.bytes[badSignature.centralHeaders[3]] = 'X';
    ASSERT_TRUE(readZipEntries(badSignature.bytes));
    EXPECT_EQ(readZipEntries(badSignature.bytes)->size(), 3u);

    // A name length that runs past the directory ends the list there.
    auto longName = buildZip(five);
    test::put16(longName.bytes, longName.centralHeaders[3] + 28, 0xFFFF);
    ASSERT_TRUE(readZipEntries(longName.bytes));
    EXPECT_EQ(readZipEntries(longName.bytes)->size(), 3u);

    // A total above the entries present only bounds the loop.
    auto moreClaimed = buildZip(five);
    test::put16(moreClaimed.bytes, moreClaimed.endRecord + test::kEndTotal, 9);
    ASSERT_TRUE(readZipEntries(moreClaimed.bytes));
    EXPECT_EQ(readZipEntries(moreClaimed.bytes)->size(), 5u);
}

TEST(ZipDirectoryListing, InvalidUtf8NamesGetReplacementCharacters) {
    auto zip = buildZip({{std::string("caf\xE9/x\xFF.js"), bytesOf("x"), 0, false, {}}});
    auto entries = readZipEntries(zip.bytes);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    // Each bad byte becomes one U+FFFD, which is EF BF BD in UTF-8. E9 announces a longer
    // sequence, yet the slash after it has to survive, since it separates folder and file.
    EXPECT_EQ((*entries)[0].name, "caf\xEF\xBF\xBD/x\xEF\xBF\xBD.js");
}

TEST(ZipDirectoryListing, Zip64ExtraFieldsReplaceOnlySaturatedFields) {
    // Builds a ZIP64 extra block: id 1, the length in bytes, then 8-byte values. The values carry
    // no labels: they follow the order uncompressed size, compressed size, offset, and only a
    // field saturated in the directory header takes one.
    auto extra = [](std::vector<std::uint64_t> values) {
        Bytes out;
        test::append16(out, 0x0001);
        test::append16(out, static_cast<std::uint16_t>(values.size() * 8));
        for (auto value : values) test::append64(out, value);
        return out;
    };
    // Only the offset is saturated, so the block's first value is the offset.
    auto offsetOnly = buildZip({{"a", bytesOf("abc"), 0, false, extra({0})}});
    test::put32(offsetOnly.bytes, offsetOnly.centralHeaders[0] + test::kCentralLocalOffset, 0xFFFFFFFF);
    auto entries = readZipEntries(offsetOnly.bytes);
    ASSERT_TRUE(entries && entries->size() == 1u);
    EXPECT_EQ((*entries)[0].localHeaderOffset, 0);
    EXPECT_EQ((*entries)[0].compressedSize, 3);
    EXPECT_EQ(entryText((*entries)[0], offsetOnly.bytes), "abc");

    // Values of 2^63 and more saturate; a block too short for a value leaves the field as found.
    auto saturating = buildZip({{"b", bytesOf("abc"), 0, false, extra({0x8000000000000000ull, 7})}});
    // Three saturated fields share two values. 2^63 goes to the uncompressed size and is clamped,
    // 7 goes to the compressed size, and the offset finds nothing left and stays 0xFFFFFFFF.
    const std::size_t header = saturating.centralHeaders[0];
    test::put32(saturating.bytes, header + test::kCentralUncompressedSize, 0xFFFFFFFF);
    test::put32(saturating.bytes, header + test::kCentralCompressedSize, 0xFFFFFFFF);
    test::put32(saturating.bytes, header + test::kCentralLocalOffset, 0xFFFFFFFF);
    entries = readZipEntries(saturating.bytes);
    ASSERT_TRUE(entries && entries->size() == 1u);
    EXPECT_EQ((*entries)[0].uncompressedSize, kInt64Max);
    EXPECT_EQ((*entries)[0].compressedSize, 7);
    EXPECT_EQ((*entries)[0].localHeaderOffset, 0xFFFFFFFF);
}

TEST(ZipDirectoryListing, OffsetsNearTheTopOfTheRangeReadNothing) {
    Bytes block;
    test::append16(block, 0x0001);
    test::append16(block, 8);
    // This offset is 15 below the largest signed 64-bit value, so adding the base of 64 would
    // overflow. The sum is clamped instead, and a clamped offset has to fail both the read and the
    // layout check.
    test::append64(block, 0x7FFFFFFFFFFFFFF0ull);
    auto zip = buildZip({{"a", bytesOf("abc"), 0, false, block}});
    Bytes prefixed(64, 0);
    test::appendBytes(prefixed, zip.bytes);
    test::put32(prefixed, 64 + zip.centralHeaders[0] + test::kCentralLocalOffset, 0xFFFFFFFF);
    auto directory = readZipDirectory(MemoryByteSource(prefixed));
    ASSERT_TRUE(directory && directory->entries.size() == 1u);
    EXPECT_EQ(directory->entries[0].localHeaderOffset, kInt64Max);  // base + offset left the range
    EXPECT_FALSE(readEntryData(directory->entries[0], MemoryByteSource(prefixed), inflate));
    EXPECT_FALSE(hasSoundLayout(*directory));

    // Built by hand to reach the reader without the listing. Its last value is 10 below the top of
    // the range, where adding even the 30 bytes of a local header would overflow.
    ZipEntry entry{"x", false, 0, kInt64Max, 1, kInt64Max - 10};
    EXPECT_FALSE(readEntryData(entry, MemoryByteSource(prefixed), inflate));
}

TEST(ZipEntryData, RefusesWhatItCannotRead) {
    auto zip = buildZip({{"stored", bytesOf("plain"), 0, false, {}},
                         {"deflated", bytesOf(std::string(100, 'z')), 8, false, {}},
                         {"shrunk", bytesOf("data"), 12, false, {}}});
    auto entries = readZipEntries(zip.bytes);
    ASSERT_TRUE(entries && entries->size() == 3u);
    MemoryByteSource source(zip.bytes);

    EXPECT_FALSE(readEntryData((*entries)[1], source, nullptr)) << "DEFLATE without an inflater";
    EXPECT_FALSE(readEntryData((*entries)[2], source, inflate)) << "method 12";

    ZipEntry pastEnd = (*entries)[0];
    // Only 10 bytes remain from here, fewer than the 30 of a local header's fixed part.
    pastEnd.localHeaderOffset = static_cast<std::int64_t>(zip.bytes.size()) - 10;
    EXPECT_FALSE(readEntryData(pastEnd, source, inflate));
    ZipEntry longer = (*entries)[0];
    longer.compressedSize = static_cast<std::int64_t>(zip.bytes.size());
    EXPECT_FALSE(readEntryData(longer, source, inflate));

    auto badLocal = zip;
    // Breaks the first local header's signature. The entries were listed from the directory
    // beforehand, so it is the read itself that has to notice.
    badLocal.bytes[2] = 'X';
    EXPECT_FALSE(readEntryData((*entries)[0], MemoryByteSource(badLocal.bytes), inflate));

    // The local header's own lengths place the data, even when they differ from the directory.
    Bytes moved = zip.bytes;
    test::put16(moved, 26, 0);  // local name length 0: the data now starts where the name did
    auto read = readEntryData((*entries)[0], MemoryByteSource(moved), inflate);
    ASSERT_TRUE(read);
    // The directory still says 5 bytes, but they now come from the name and data run together,
    // storedplain, which gives store.
    EXPECT_EQ(std::string(read->begin(), read->end()), "store");
}

// Each copy changes one field of a sound listing, so a refusal can have only one cause.
TEST(ZipLayoutCheck, RefusesSharedOrMisplacedData) {
    auto zip = buildZip(threeEntries());
    auto listed = readZipDirectory(MemoryByteSource(zip.bytes));
    ASSERT_TRUE(listed);
    ASSERT_TRUE(hasSoundLayout(*listed));

    auto shared = *listed;
    shared.entries[2].localHeaderOffset = shared.entries[0].localHeaderOffset;
    EXPECT_FALSE(hasSoundLayout(shared)) << "two entries on one local header";

    auto overlapping = *listed;
    // The first entry has a 30-byte header, a 13-byte name and 23 bytes of data, so the next one
    // starts at 66. With 63 bytes of data it reaches at least 30 + 63 = 93, even if the name is
    // not counted.
    overlapping.entries[0].compressedSize += 40;
    EXPECT_FALSE(hasSoundLayout(overlapping)) << "data running into the next entry";

    auto intoDirectory = *listed;
    intoDirectory.entries[2].compressedSize = 0xFFFFFFFF;
    EXPECT_FALSE(hasSoundLayout(intoDirectory)) << "data running past the directory start";

    auto beforeBase = *listed;
    // The first entry's header is still at 0, which is now below the base.
    beforeBase.archiveBase = 10;
    EXPECT_FALSE(hasSoundLayout(beforeBase)) << "a local header in front of the archive";
}

TEST(CrxHeader, PayloadTable) {
    auto zip = buildZip(threeEntries()).bytes;
    // Key, signature and header have different lengths, so mixing them up would shift the payload
    // and show.
    Bytes key(5, 'k');
    Bytes signature(7, 's');
    Bytes header(9, 'h');

    EXPECT_TRUE(isCRX(bytesOf("Cr24")));
    EXPECT_FALSE(isCRX(bytesOf("Cr2")));
    EXPECT_FALSE(isCRX(bytesOf("PK\x03\x04")));

    auto v3 = crxPayload(test::crx3(header, zip));
    ASSERT_TRUE(v3);
    EXPECT_EQ(*v3, zip);
    auto v2 = crxPayload(test::crx2(key, signature, zip));
    ASSERT_TRUE(v2);
    EXPECT_EQ(*v2, zip);
    auto v2Empty = crxPayload(test::crx2({}, {}, zip));
    ASSERT_TRUE(v2Empty);
    EXPECT_EQ(*v2Empty, zip);

    auto withVersion = [&](std::uint32_t version) {
        Bytes out = test::crx3(header, zip);
        // The version is at byte 4 and the first length at byte 8; CRX2 has a second length at
        // byte 12. The fixed part is therefore 12 bytes in version 3 and 16 in version 2, and the
        // cases of 11 and 15 bytes each fall one short.
        test::put32(out, 4, version);
        return out;
    };
    auto hugeHeader = test::crx3(header, zip);
    test::put32(hugeHeader, 8, 0xFFFFFFFF);
    auto hugeV2 = test::crx2(key, signature, zip);
    // The two lengths have to be added in more than 32 bits, or their sum would wrap around.
    test::put32(hugeV2, 8, 0xFFFFFFFF);
    test::put32(hugeV2, 12, 0xFFFFFFFF);
    auto pastEnd = test::crx3(header, zip);
    // Leaves 3 bytes after the header, too few for the 4-byte signature that a payload must begin
    // with.
    test::put32(pastEnd, 8, static_cast<std::uint32_t>(header.size() + zip.size() - 3));
    // An archive without entries would begin with its end record. The payload check refuses that
    // as well, because it wants a local header first.
    auto endRecordFirst = test::crx3(header, bytesOf("PK\x05\x06 not a local header"));
    Bytes v2Short = test::crx2({}, {}, {});
    v2Short.resize(15);
    Bytes elevenBytes = test::crx3({}, {});
    elevenBytes.resize(11);

    const std::pair<const char*, Bytes> refused[] = {
        {"11 bytes", elevenBytes},
        {"version 4", withVersion(4)},
        {"version 1", withVersion(1)},
        {"version 2 of 15 bytes", v2Short},
        {"header length past the end", pastEnd},
        {"header length 0xFFFFFFFF", hugeHeader},
        {"key and signature lengths 0xFFFFFFFF", hugeV2},
        {"payload beginning with an end record", endRecordFirst},
        {"no CRX", zip},
    };
    for (const auto& [what, bytes] : refused) {
        auto payload = crxPayload(bytes);
        ASSERT_FALSE(payload) << what;
        EXPECT_EQ(payload.error(), Failure::invalidCRX()) << what;
    }
}

TEST(CrxHeader, CrxFileIsListedAndReadInPlace) {
    test::TempDir dir;
    auto zip = buildZip(threeEntries());
    Bytes header(77, 'h');
    auto path = test::writeFile(dir.path() / "ext.crx", test::crx3(header, zip.bytes));

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Seeking gives the size but leaves the descriptor at the end of the file, so the reads below
    // cannot count on its position.
    const auto size = static_cast<std::int64_t>(::lseek(fd, 0, SEEK_END));
    FileByteSource source(fd, size);
    auto directory = readZipDirectory(source);
    ASSERT_TRUE(directory);
    // 12 fixed bytes plus the 77-byte header make a base of 89. The CRX is listed whole, without
    // cutting out the ZIP, so the offsets point into the file itself.
    EXPECT_EQ(directory->archiveBase, 12 + 77);
    ASSERT_EQ(directory->entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(directory->entries[i].localHeaderOffset, 12 + 77 + static_cast<std::int64_t>(zip.localHeaders[i]));
    auto manifest = readEntryData(directory->entries[0], source, inflate);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(std::string(manifest->begin(), manifest->end()), R"({"manifest_version": 3})");
    auto script = readEntryData(directory->entries[2], source, inflate);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->size(), 314u);

    // The file form refuses reads outside the file like the memory form.
    EXPECT_FALSE(source.read(size - 2, 3));
    EXPECT_FALSE(source.read(-1, 1));
    EXPECT_FALSE(source.read(0, -1));
    EXPECT_FALSE(source.read(kInt64Max, 1));
    // An empty read at the very end touches nothing outside the file, so it succeeds.
    EXPECT_TRUE(source.read(size, 0));

    auto listed = readZipEntries(size, fd);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, directory->entries);
    ::close(fd);
}

}  // namespace
}  // namespace qv::ExtensionPackage

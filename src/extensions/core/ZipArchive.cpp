/*
 * Reads ZIP archives, including ones with other bytes in front, and cuts the archive out of a CRX
 * file. readZipDirectory finds the end record, works out where the directory and the archive
 * start, and lists the entries; readEntryData then follows an entry's localHeaderOffset, which is
 * already a position in the whole source. Both byte sources return exactly the range asked for or
 * nullopt, so the parsers need not handle short reads. hasSoundLayout is a separate test that a
 * caller has to ask for, since the reading functions do not run it.
 */
#include "extensions/core/ZipArchive.hpp"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include <unistd.h>

namespace qv::ExtensionPackage {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// A 22-byte end record plus the longest comment.
constexpr std::int64_t kEndRecordSearchLength = 22 + 65535;
constexpr std::int64_t kEndRecordLength = 22;
constexpr std::int64_t kZip64EndRecordLength = 56;
constexpr std::int64_t kZip64LocatorLength = 20;
constexpr std::int64_t kCentralHeaderLength = 46;
constexpr std::int64_t kLocalHeaderLength = 30;

// A field with all bits set says that the real value stands in a ZIP64 structure.
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFFu;
constexpr std::uint16_t kSaturated16 = 0xFFFFu;

// a and b tell the records apart: 1 2 is a directory entry, 3 4 a local header, 5 6 the end record
// and 6 6 its ZIP64 form. The length is tested first, so a place too near the end gives false and
// nothing past it is read.
bool hasSignature(std::span<const std::uint8_t> bytes, std::size_t at, std::uint8_t a, std::uint8_t b) {
    return at + 4 <= bytes.size() && bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == a &&
           bytes[at + 3] == b;
}

// Little-endian fields; callers have checked that the bytes are there.
std::uint16_t u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// 64-bit fields at or above 2^63 are taken as the largest signed value.
std::int64_t saturated64(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t value = 0;
    // The field is little-endian, so the loop starts with the highest byte, at + 7, and shifts it
    // up as the lower ones follow.
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value > static_cast<std::uint64_t>(kInt64Max) ? kInt64Max : static_cast<std::int64_t>(value);
}

// True when the sum fits. On overflow out holds the wrapped sum, so it must not be used after
// false.
bool addChecked(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// The range may end exactly at size: position 90 with count 10 fits a size of 100, count 11 does
// not. The checked sum keeps a huge count from wrapping round to a small end.
bool rangeFits(std::int64_t position, std::int64_t count, std::int64_t size) {
    std::int64_t end = 0;
    return position >= 0 && count >= 0 && addChecked(position, count, end) && end <= size;
}

// The name as UTF-8, every invalid byte replaced by U+FFFD, so every entry gets a name.
std::string decodeName(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    auto length = static_cast<gssize>(bytes.size());
    if (g_utf8_validate_len(text, static_cast<gsize>(length), nullptr)) return std::string(text, bytes.size());
    gchar* valid = g_utf8_make_valid(text, length);
    std::string name(valid);
    g_free(valid);
    return name;
}

// position is where the directory is taken to end: the start of the end record, or of the ZIP64
// record when that one supplies the values.
struct EndRecord {
    std::int64_t position = 0;
    std::int64_t total = 0;
    std::int64_t directorySize = 0;
    std::int64_t directoryOffset = 0;
};

// Searches the tail backwards for the signature. In a file of 100000 bytes the tail is 65557 bytes
// long and starts at 34443; the first index tried is 65535, file position 99978, where a record
// without a comment would stand.
std::optional<EndRecord> findEndRecord(const ByteSource& source) {
    const std::int64_t size = source.size();
    const std::int64_t tailLength = std::min(size, kEndRecordSearchLength);
    if (tailLength < kEndRecordLength) return std::nullopt;
    auto tail = source.read(size - tailLength, tailLength);
    if (!tail || static_cast<std::int64_t>(tail->size()) < kEndRecordLength) return std::nullopt;

    // Nearest the end of the file wins; a signature inside a comment further back is not seen.
    for (std::int64_t i = tailLength - kEndRecordLength; i >= 0; --i) {
        auto at = static_cast<std::size_t>(i);
        if (!hasSignature(*tail, at, 5, 6)) continue;
        EndRecord record;
        record.position = (size - tailLength) + i;
        record.total = u16(*tail, at + 10);
        record.directorySize = u32(*tail, at + 12);
        record.directoryOffset = u32(*tail, at + 16);
        // One saturated field is enough: all three values then come from the ZIP64 record,
        // including those that were not saturated.
        const bool needsZip64 = record.total == kSaturated16 || record.directorySize == kSaturated32 ||
                                record.directoryOffset == kSaturated32;
        if (!needsZip64) return record;

        // The ZIP64 record is expected right before its locator, and the locator right before the
        // end record, so it starts 76 bytes ahead. The offset stored in the locator is not read.
        const std::int64_t zip64Position = record.position - kZip64LocatorLength - kZip64EndRecordLength;
        if (zip64Position < 0) return std::nullopt;
        auto zip64 = source.read(zip64Position, kZip64EndRecordLength);
        if (!zip64 || !hasSignature(*zip64, 0, 6, 6)) return std::nullopt;
        record.total = saturated64(*zip64, 32);
        record.directorySize = saturated64(*zip64, 40);
        record.directoryOffset = saturated64(*zip64, 48);
        // The directory ends before the ZIP64 record, and readZipDirectory counts back from this
        // position.
        record.position = zip64Position;
        return record;
    }
    return std::nullopt;
}

// Replaces saturated 32-bit fields from a ZIP64 extended-information block, in the order
// uncompressed size, compressed size, local header offset.
void applyZip64Extra(std::span<const std::uint8_t> directory, std::size_t cursor, std::size_t end,
                     std::int64_t& uncompressedSize, std::int64_t& compressedSize, std::int64_t& offset) {
    // Each block is a two-byte id and a two-byte length followed by its data; cursor moves past
    // all of it, so blocks with other ids are skipped.
    while (cursor + 4 <= end) {
        const std::uint16_t id = u16(directory, cursor);
        const std::size_t dataSize = u16(directory, cursor + 2);
        if (id == 0x0001) {
            // Keeps the values inside the entry's extra field even if the block states a longer
            // length.
            const std::size_t fieldEnd = std::min(cursor + 4 + dataSize, end);
            std::size_t value = cursor + 4;
            for (std::int64_t* field : {&uncompressedSize, &compressedSize, &offset}) {
                // Only saturated fields take a value from the block. If the compressed size is 500
                // and the other two are saturated, the first eight bytes are the uncompressed
                // size, the next eight the offset, and 500 stays. A field with no room left in the
                // block keeps its saturated value.
                if (*field == kSaturated32 && value + 8 <= fieldEnd) {
                    *field = saturated64(directory, value);
                    value += 8;
                }
            }
        }
        cursor += 4 + dataSize;
    }
}

// A broken or cut-off entry ends the list without an error, so the result may hold fewer entries
// than total.
std::vector<ZipEntry> listEntries(std::span<const std::uint8_t> directory, std::int64_t total,
                                  std::int64_t archiveBase) {
    std::vector<ZipEntry> entries;
    const std::size_t length = directory.size();
    std::size_t p = 0;
    // total is the archive's own claim, so no memory is reserved from it. The directory's length
    // limits the loop, as an entry takes at least 46 bytes.
    while (static_cast<std::int64_t>(entries.size()) < total) {
        if (p + kCentralHeaderLength > length || !hasSignature(directory, p, 1, 2)) break;
        ZipEntry entry;
        entry.madeBy = u16(directory, p + 4);
        entry.isEncrypted = (directory[p + 8] & 0x01) != 0;
        entry.method = u16(directory, p + 10);
        entry.compressedSize = u32(directory, p + 20);
        entry.uncompressedSize = u32(directory, p + 24);
        const std::size_t nameLength = u16(directory, p + 28);
        const std::size_t extraLength = u16(directory, p + 30);
        const std::size_t commentLength = u16(directory, p + 32);
        entry.externalAttributes = u32(directory, p + 38);
        // Counts from the start of the archive; archiveBase is added below to make it a position
        // in the source.
        std::int64_t offset = u32(directory, p + 42);
        const std::size_t nameStart = p + kCentralHeaderLength;
        // The comment is left out of this test because it is never read. If it runs past the end,
        // the test at the top of the loop stops the next round.
        if (nameStart + nameLength + extraLength > length) break;

        entry.name = decodeName(directory.subspan(nameStart, nameLength));
        applyZip64Extra(directory, nameStart + nameLength, nameStart + nameLength + extraLength,
                        entry.uncompressedSize, entry.compressedSize, offset);
        // An offset that overflows with the base can be nowhere in the file: reads of it fail.
        if (!addChecked(offset, archiveBase, entry.localHeaderOffset)) entry.localHeaderOffset = kInt64Max;
        entries.push_back(std::move(entry));
        p = nameStart + nameLength + extraLength + commentLength;
    }
    return entries;
}

}  // namespace

// Gives the whole range or nothing. pread takes the position as an argument, so the descriptor's
// own offset does not move.
std::optional<Bytes> FileByteSource::read(std::int64_t position, std::int64_t count) const {
    if (!rangeFits(position, count, size_)) return std::nullopt;
    Bytes bytes;
    // rangeFits limits count to the file's size, which may still be more than memory allows; that
    // counts as a failed read.
    try {
        bytes.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::pread(fd_, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(position + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        // 0 means that the file ended before size_ was reached, for instance because it was
        // shortened meanwhile. The bytes read so far are dropped.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::optional<Bytes> MemoryByteSource::read(std::int64_t position, std::int64_t count) const {
    if (!rangeFits(position, count, size())) return std::nullopt;
    auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(position);
    // The result is a copy and does not depend on the source's bytes afterwards.
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(count));
}

bool isCRX(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "Cr24", 4) == 0;
}

// Skips the CRX header and returns a copy of the archive behind it. The version in bytes 4 to 7
// decides how the header's length is found.
std::expected<Bytes, Failure> crxPayload(std::span<const std::uint8_t> bytes) {
    if (!isCRX(bytes) || bytes.size() < 12) return std::unexpected(Failure::invalidCRX());
    // Lengths are 32-bit values added in 64 bits, so no header can wrap around.
    std::uint64_t start = 0;
    switch (u32(bytes, 4)) {
        case 3:
            // Twelve fixed bytes and one length: a length of 1000 puts the archive at 1012.
            start = 12 + static_cast<std::uint64_t>(u32(bytes, 8));
            break;
        case 2:
            if (bytes.size() < 16) return std::unexpected(Failure::invalidCRX());
            // Sixteen fixed bytes and two lengths: 294 and 256 put the archive at 566.
            start = 16 + static_cast<std::uint64_t>(u32(bytes, 8)) + u32(bytes, 12);
            break;
        default:
            return std::unexpected(Failure::invalidCRX());
    }
    if (bytes.size() < start + 4) return std::unexpected(Failure::invalidCRX());
    auto archive = bytes.subspan(static_cast<std::size_t>(start));
    // The archive has to begin with a local header, so one without entries, which starts with its
    // end record, is refused.
    if (!hasSignature(archive, 0, 3, 4)) return std::unexpected(Failure::invalidCRX());
    return Bytes(archive.begin(), archive.end());
}

std::optional<ZipDirectory> readZipDirectory(const ByteSource& source) {
    auto end = findEndRecord(source);
    if (!end) return std::nullopt;

    // The directory is taken to end where the end record begins; the stored offset only tells
    // how many bytes stand in front of the archive.
    if (end->directorySize > kMaxCentralDirectorySize) return std::nullopt;
    ZipDirectory directory;
    // With the end record at 10000, a directory size of 600 and a stored offset of 8400, the
    // directory starts at 9400 and the archive at 1000. An entry stored at offset 0 then has its
    // header at 1000.
    directory.directoryStart = end->position - end->directorySize;
    if (directory.directoryStart < 0) return std::nullopt;
    directory.archiveBase = directory.directoryStart - end->directoryOffset;
    if (directory.archiveBase < 0) return std::nullopt;

    auto bytes = source.read(directory.directoryStart, end->directorySize);
    if (!bytes) return std::nullopt;
    // An archive without entries is a valid result with an empty list, unlike nullopt.
    if (end->total == 0) return directory;
    directory.entries = listEntries(*bytes, end->total, directory.archiveBase);
    return directory;
}

std::optional<std::vector<ZipEntry>> readZipEntries(const ByteSource& source) {
    auto directory = readZipDirectory(source);
    if (!directory) return std::nullopt;
    return std::move(directory->entries);
}

std::optional<std::vector<ZipEntry>> readZipEntries(std::int64_t size, int fd) {
    return readZipEntries(FileByteSource(fd, size));
}

std::optional<std::vector<ZipEntry>> readZipEntries(std::span<const std::uint8_t> bytes) {
    return readZipEntries(MemoryByteSource(bytes));
}

// Tells whether each entry lies between the archive's start and the directory and no two share
// bytes. An extent counts the 30 fixed header bytes and the compressed data; the local name and
// extra lengths are not read, so it is the least space an entry takes.
bool hasSoundLayout(const ZipDirectory& directory) {
    struct Extent {
        std::int64_t begin;
        std::int64_t end;
    };
    std::vector<Extent> extents;
    extents.reserve(directory.entries.size());
    for (const auto& entry : directory.entries) {
        Extent extent{entry.localHeaderOffset, 0};
        if (entry.compressedSize < 0 || extent.begin < directory.archiveBase) return false;
        // An offset that listEntries set to the largest value overflows in this sum and fails the
        // layout.
        if (!addChecked(extent.begin, kLocalHeaderLength, extent.end) ||
            !addChecked(extent.end, entry.compressedSize, extent.end) || extent.end > directory.directoryStart)
            return false;
        extents.push_back(extent);
    }
    // Once sorted by start, comparing neighbours is enough. Extents of 0 to 130 and 120 to 200
    // fail, while a second one that begins at 130 passes.
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < extents.size(); ++i) {
        if (extents[i].begin < extents[i - 1].end) return false;
    }
    return true;
}

// Finds the data behind the local header, whose name and extra field have to be measured first,
// and decodes it by the entry's method.
std::optional<Bytes> readEntryData(const ZipEntry& entry, const ByteSource& source, const Inflater& inflater) {
    auto header = source.read(entry.localHeaderOffset, kLocalHeaderLength);
    if (!header || !hasSignature(*header, 0, 3, 4)) return std::nullopt;
    // The local lengths, which may differ from the central directory's.
    const std::int64_t localLengths = static_cast<std::int64_t>(u16(*header, 26)) + u16(*header, 28);
    std::int64_t dataStart = 0;
    if (!addChecked(entry.localHeaderOffset, kLocalHeaderLength + localLengths, dataStart)) return std::nullopt;
    // The size comes from the directory entry; the one in the local header is not read.
    auto data = source.read(dataStart, entry.compressedSize);
    if (!data) return std::nullopt;
    // 0 is stored data, returned as it is. 8 is deflate, which needs an inflater and hands it the
    // uncompressed size from the directory. Other methods give nullopt.
    switch (entry.method) {
        case 0:
            return data;
        case 8:
            if (!inflater) return std::nullopt;
            return inflater(*data, entry.uncompressedSize);
        default:
            return std::nullopt;
    }
}

}  // namespace qv::ExtensionPackage

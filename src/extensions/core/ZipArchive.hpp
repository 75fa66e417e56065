#pragma once

// Reading ZIP archives and CRX packages at the byte level: the CRX header, the end records, the
// central directory and single entries. Nothing here writes a file or extracts an archive; the
// install path lists an archive with this reader and unpacks it with its own guards.
//
// Every number read from an archive comes from outside. Positions and lengths are checked
// against the size of what is read before any allocation, and arithmetic on them is checked
// for overflow, so a crafted archive gives "nothing", never a crash or a huge allocation.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::ExtensionPackage {

using Bytes = std::vector<std::uint8_t>;

// A raw DEFLATE decoder into exactly `expectedSize` bytes (ExtensionPackage::inflate has this
// form); the reader takes it as a parameter so that callers choose the decoder and its limits.
using Inflater = std::function<std::optional<Bytes>(std::span<const std::uint8_t>, std::int64_t)>;

// The ways a package can be refused. Reading bytes only ever gives invalidCRX; the other
// cases are found while staging a package. Beside a file that is no archive at all
// (unsupportedFile), an archive can be damaged (its directory or data cannot be read soundly),
// hold unsafe entries (names that leave the folder or clash), or be too large for the limits.
struct Failure {
    enum class Kind { missingFiles, invalidCRX, noManifest, unsupportedFile, encrypted, damaged, unsafeEntries, tooLarge };

    Kind kind = Kind::unsupportedFile;
    std::vector<std::string> missingFiles;  // only for missingFiles: at most three paths

    static Failure invalidCRX() { return Failure{Kind::invalidCRX, {}}; }

    friend bool operator==(const Failure&, const Failure&) = default;
};

// One entry of a central directory.
struct ZipEntry {
    std::string name;  // as stored, "/" separated (a trailing "/" marks a folder); valid UTF-8
    bool isEncrypted = false;
    std::int64_t method = 0;  // 0 stored, 8 DEFLATE, anything else kept as found
    std::int64_t compressedSize = 0;
    std::int64_t uncompressedSize = 0;
    // Position of the local header in the file or buffer read, with the archive base added.
    std::int64_t localHeaderOffset = 0;
    // "Version made by" and the external attributes: for archives made on Unix (host 3), the
    // upper 16 bits of the attributes are the file's mode, which tells links and special files.
    std::uint16_t madeBy = 0;
    std::uint32_t externalAttributes = 0;

    friend bool operator==(const ZipEntry&, const ZipEntry&) = default;
};

// Where reads come from: exactly `count` bytes at `position`, or nothing.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::int64_t size() const = 0;
    // Nothing when position or count is negative, the range ends past size(), or the read fails
    // or comes back short.
    virtual std::optional<Bytes> read(std::int64_t position, std::int64_t count) const = 0;
};

// An open read-only file descriptor and the file's size. The descriptor stays the caller's.
class FileByteSource final : public ByteSource {
public:
    FileByteSource(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    std::int64_t size() const override { return size_; }
    std::optional<Bytes> read(std::int64_t position, std::int64_t count) const override;

private:
    int fd_;
    std::int64_t size_;
};

// Bytes in memory; they must outlive the source.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::optional<Bytes> read(std::int64_t position, std::int64_t count) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

// A listed central directory. The directory is taken to end where its end record begins, so
// `directoryStart` is where entry data must stop; `archiveBase` is the number of bytes in front
// of the archive (a CRX header, or a stub whose offsets were not adjusted).
struct ZipDirectory {
    std::vector<ZipEntry> entries;  // in the order of the central directory
    std::int64_t directoryStart = 0;
    std::int64_t archiveBase = 0;
};

// The largest central directory read (16 MiB; exactly this is accepted).
inline constexpr std::int64_t kMaxCentralDirectorySize = 16 * 1024 * 1024;

// The first four bytes are "Cr24".
bool isCRX(std::span<const std::uint8_t> bytes);

// A copy of the ZIP archive behind a CRX header (version 2 or 3). The header's key, signature
// and proofs are skipped, not checked.
std::expected<Bytes, Failure> crxPayload(std::span<const std::uint8_t> bytes);

// The central directory found from the end of the source, or nothing when the end records or
// the directory cannot be read. Damage inside the directory shortens the list instead.
std::optional<ZipDirectory> readZipDirectory(const ByteSource& source);

std::optional<std::vector<ZipEntry>> readZipEntries(const ByteSource& source);
std::optional<std::vector<ZipEntry>> readZipEntries(std::int64_t size, int fd);
std::optional<std::vector<ZipEntry>> readZipEntries(std::span<const std::uint8_t> bytes);

// True when every entry's data can lie where the directory says: each local header with its
// data (at least 30 + compressedSize bytes) inside [archiveBase, directoryStart], and no two
// such ranges overlapping. Archives built to share data between entries, or whose sizes and
// offsets point outside the archive, fail this.
bool hasSoundLayout(const ZipDirectory& directory);

// The uncompressed bytes of `entry` read from the source it was listed from: stored entries as
// they are, DEFLATE entries through `inflater` with the entry's uncompressed size. Nothing on a
// bad local header, a short read, another method, or a DEFLATE entry without an inflater.
std::optional<Bytes> readEntryData(const ZipEntry& entry, const ByteSource& source, const Inflater& inflater);

}  // namespace qv::ExtensionPackage

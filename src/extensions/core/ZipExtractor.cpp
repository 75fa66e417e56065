#include "extensions/core/ZipExtractor.hpp"

#include "platform/FileDescriptor.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::ExtensionPackage {
namespace {

constexpr int kUnixHost = 3;

StageError damaged() { return StageError::refused(Failure::Kind::damaged); }
StageError unsafeEntries() { return StageError::refused(Failure::Kind::unsafeEntries); }
StageError tooLarge() { return StageError::refused(Failure::Kind::tooLarge); }

enum class EntryKind { file, folder, skipped };

struct PlannedEntry {
    const ZipEntry* entry;
    std::vector<std::string> components;
    EntryKind kind;
};

// The entry's path as components, with "\" taken as a separator like "/" (archives made on
// Windows use it); "." and empty parts dropped. Nothing when the name is absolute, names a
// drive, climbs with "..", or holds a NUL: such a package is refused whole.
std::optional<std::vector<std::string>> safeComponents(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path.front() == '/') return std::nullopt;
    std::vector<std::string> components;
    std::string_view rest = path;
    bool first = true;
    while (!rest.empty() || first) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (first && part.size() >= 2 && part[1] == ':') return std::nullopt;  // "C:" and the like
        first = false;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        components.emplace_back(part);
    }
    return components;
}

EntryKind kindOf(const ZipEntry& entry) {
    const bool folderName = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
    if ((entry.madeBy >> 8) == kUnixHost) {
        // Some archivers (Python's zipfile among them) write permission bits without a file
        // type: such an entry is a plain file or folder, told by its name.
        const mode_t mode = entry.externalAttributes >> 16;
        if ((mode & S_IFMT) != 0) {
            if (S_ISLNK(mode)) return EntryKind::skipped;
            if (S_ISDIR(mode)) return EntryKind::folder;
            if (!S_ISREG(mode)) return EntryKind::skipped;  // devices, pipes, sockets
        }
    }
    return folderName ? EntryKind::folder : EntryKind::file;
}

// The folder at `components` below `root`, made where missing; never through a link or a file.
FileDescriptor openFolder(int root, const std::vector<std::string>& components, std::size_t count) {
    FileDescriptor current(::dup(root));
    for (std::size_t i = 0; i < count && current; ++i) {
        const char* name = components[i].c_str();
        if (::mkdirat(current.get(), name, 0755) != 0 && errno != EEXIST) return FileDescriptor();
        current = FileDescriptor(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

// Raw DEFLATE straight to the file, so a large entry never sits in memory. Exactly `expected`
// bytes must come out; a stream that would give more is cut there, as inflate() does.
bool inflateTo(int fd, std::span<const std::uint8_t> input, std::int64_t expected) {
    if (expected == 0) return true;
    if (input.empty()) return false;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    std::int64_t produced = 0;
    const std::uint8_t* next = input.data();
    std::size_t remaining = input.size();
    bool ok = true;
    while (produced < expected) {
        if (stream.avail_in == 0 && remaining > 0) {
            auto piece = std::min<std::size_t>(remaining, 1u << 30);
            stream.next_in = const_cast<Bytef*>(next);
            stream.avail_in = static_cast<uInt>(piece);
            next += piece;
            remaining -= piece;
        }
        const auto want = static_cast<uInt>(std::min<std::int64_t>(chunk.size(), expected - produced));
        stream.next_out = chunk.data();
        stream.avail_out = want;
        const int status = ::inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = want - stream.avail_out;
        if (got > 0 && !writeAll(fd, chunk.data(), got)) {
            ok = false;
            break;
        }
        produced += static_cast<std::int64_t>(got);
        if (status == Z_STREAM_END) break;
        if (status != Z_OK || (got == 0 && stream.avail_in == 0 && remaining == 0)) break;
    }
    inflateEnd(&stream);
    return ok && produced == expected;
}

std::optional<Bytes> readPackageFile(const std::filesystem::path& path, std::int64_t limit, StageError& error) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        error = StageError::fileSystem(std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = StageError::refused(Failure::Kind::unsupportedFile);
        return std::nullopt;
    }
    if (info.st_size > limit) {
        error = tooLarge();
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    Bytes bytes;
    bytes.reserve(size);
    if (!readAll(fd.get(), bytes, size)) {
        error = StageError::fileSystem(std::strerror(errno));
        return std::nullopt;
    }
    if (bytes.size() < size) {
        error = StageError::fileSystem("short read");
        return std::nullopt;
    }
    // A file that grew after it was measured counts as it was then.
    bytes.resize(size);
    return bytes;
}

}  // namespace

bool ExtractionBudget::take(std::int64_t entries, std::int64_t bytes) {
    std::int64_t newEntries = 0;
    std::int64_t newBytes = 0;
    if (entries < 0 || bytes < 0 || __builtin_add_overflow(entries_, entries, &newEntries) ||
        __builtin_add_overflow(bytes_, bytes, &newBytes))
        return false;
    if (newEntries > limits_.entries || newBytes > limits_.outputBytes) return false;
    entries_ = newEntries;
    bytes_ = newBytes;
    return true;
}

StageResult extractZip(const std::filesystem::path& zip, const std::filesystem::path& target,
                       ExtractionBudget& budget) {
    StageError readError = damaged();
    auto bytes = readPackageFile(zip, budget.limits().packageBytes, readError);
    if (!bytes) return std::unexpected(readError);
    MemoryByteSource source(*bytes);
    auto directory = readZipDirectory(source);
    // Entries sharing data, or pointing past the archive, are how overlap bombs are built.
    if (!directory || !hasSoundLayout(*directory)) return std::unexpected(damaged());

    // Every entry is checked, and the whole budget taken, before the first byte is written.
    std::vector<PlannedEntry> plan;
    std::int64_t outputBytes = 0;
    std::set<std::vector<std::string>> files;
    for (const auto& entry : directory->entries) {
        if (entry.isEncrypted) return std::unexpected(StageError::refused(Failure::Kind::encrypted));
        auto components = safeComponents(entry.name);
        if (!components) return std::unexpected(unsafeEntries());
        EntryKind kind = kindOf(entry);
        if (components->empty() || kind == EntryKind::skipped) continue;
        if (kind == EntryKind::file) {
            if (entry.method != 0 && entry.method != 8) return std::unexpected(damaged());
            const std::int64_t size = entry.method == 0 ? entry.compressedSize : entry.uncompressedSize;
            if (size < 0) return std::unexpected(damaged());
            if (__builtin_add_overflow(outputBytes, size, &outputBytes)) return std::unexpected(tooLarge());
            // The same name twice would leave it to the order which content wins.
            if (!files.insert(*components).second) return std::unexpected(unsafeEntries());
        }
        plan.push_back(PlannedEntry{&entry, std::move(*components), kind});
    }
    if (!budget.take(static_cast<std::int64_t>(directory->entries.size()), outputBytes))
        return std::unexpected(tooLarge());

    FileDescriptor root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::unexpected(StageError::fileSystem(std::strerror(errno)));
    for (const auto& planned : plan) {
        const auto& components = planned.components;
        // A folder that cannot be made or a file that cannot be created is a clash of names
        // (a file and a folder of one name, a name too long), never a path to follow.
        if (planned.kind == EntryKind::folder) {
            if (!openFolder(root.get(), components, components.size())) return std::unexpected(unsafeEntries());
            continue;
        }
        FileDescriptor parent = openFolder(root.get(), components, components.size() - 1);
        if (!parent) return std::unexpected(unsafeEntries());
        FileDescriptor file(::openat(parent.get(), components.back().c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file) return std::unexpected(unsafeEntries());

        const ZipEntry& entry = *planned.entry;
        auto header = source.read(entry.localHeaderOffset, 30);
        if (!header || std::memcmp(header->data(), "PK\3\4", 4) != 0) return std::unexpected(damaged());
        const std::int64_t dataStart = entry.localHeaderOffset + 30 + ((*header)[26] | ((*header)[27] << 8)) +
                                       ((*header)[28] | ((*header)[29] << 8));
        std::int64_t dataEnd = 0;
        if (__builtin_add_overflow(dataStart, entry.compressedSize, &dataEnd) || dataEnd > source.size())
            return std::unexpected(damaged());
        std::span<const std::uint8_t> data(bytes->data() + dataStart, static_cast<std::size_t>(entry.compressedSize));
        const bool written = entry.method == 0 ? writeAll(file.get(), data.data(), data.size())
                                               : inflateTo(file.get(), data, entry.uncompressedSize);
        if (!written) return std::unexpected(damaged());
    }
    return {};
}

Unzip safeUnzip(std::shared_ptr<ExtractionBudget> budget) {
    return [budget = std::move(budget)](const UnzipJob& job) { return extractZip(job.zip, job.target, *budget); };
}

}  // namespace qv::ExtensionPackage

/*
 * Writes, sets aside, cleans up and reads files through POSIX calls. A write goes to a hidden
 * temporary name in the target's folder and reaches the target only by rename, so the code that
 * builds such names and the test that recognises them must agree: the cleanup deletes the regular
 * files that test accepts. Setting a file aside depends on errno coming back unchanged from the
 * rename helper, which tells a taken name from a real failure. Reading opens first and examines
 * the open descriptor, so the check and the content concern the same file.
 */
#include "platform/AtomicFile.hpp"

#include "platform/FileDescriptor.hpp"
#include "platform/Log.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qv {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) { return std::strerror(err); }

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kRandomSuffixLength = 16;

// Two digits for each of the 8 bytes, leading zero kept (0x0a gives "0a"), make 16.
// isTemporaryFileName expects this length and lower case, so both must change together or the
// cleanup passes over leftovers.
std::string randomSuffix() {
    std::uint8_t bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Only uniqueness matters here (O_EXCL guards the creation), not secrecy.
        auto seed = static_cast<std::uint64_t>(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&bytes);
        std::memcpy(bytes, &seed, sizeof bytes);
    }
    std::string text;
    for (auto b : bytes) text += fmt::format("{:02x}", b);
    return text;
}

// ".<name>.tmp-<16 lower-case hexadecimal digits>", as writeFileAtomically names them.
bool isTemporaryFileName(std::string_view name) {
    if (!name.starts_with('.')) return false;
    // The last mark counts, since the target's own name may hold one. In
    // ".info.json.tmp-0123456789abcdef" it stands at 10 and 16 digits follow. A position below 2
    // leaves no name between the leading dot and the mark.
    const auto mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark < 2) return false;
    const std::string_view suffix = name.substr(mark + kTemporaryMark.size());
    if (suffix.size() != kRandomSuffixLength) return false;
    return std::all_of(suffix.begin(), suffix.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Renames `from` to `to` unless `to` exists. False with errno set otherwise (EEXIST when taken).
bool renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two errors mean that the flag or the call is not supported here. Any other, EEXIST
    // above all, is the final answer and stays in errno for the caller.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot rename without replacing: a hard link fails when `to` exists.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

std::expected<void, std::string> writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    if (!path.has_filename()) return std::unexpected(fmt::format("{} names no file", path.string()));
    // A bare name such as "info.json" has an empty parent, so the current folder stands in. The
    // temporary file shares the target's folder because rename cannot cross file systems.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");

    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = dir / fmt::format(".{}{}{}", path.filename().string(), kTemporaryMark, randomSuffix());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a taken name is worth another try with a new suffix; a missing folder or a denied
        // permission would fail again.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        int err = errno;
        return std::unexpected(fmt::format("cannot create a temporary file in {}: {}", dir.string(), errnoText(err)));
    }
    FileDescriptor file(fd);
    // The error number is passed by value, so it is read before the unlink can overwrite errno.
    // Usable only until the rename succeeds, while the temporary name still exists.
    auto fail = [&](const char* what, int err) -> std::expected<void, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("cannot {} {}: {}", what, path.string(), errnoText(err)));
    };

    // The order matters: the data must be on disk before the rename, or a power loss could leave
    // the target's name on an empty or partial file. Closing comes before it too, so that a late
    // write error still leaves the old file in place.
    if (!writeAll(file.get(), bytes.data(), bytes.size())) return fail("write", errno);
    if (::fsync(file.get()) != 0) return fail("flush", errno);
    if (!file.close()) return fail("close", errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("replace", errno);

    // Makes the rename itself durable. The new content is already in place when this fails, so
    // the write is not reported as failed.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

std::expected<fs::path, std::string> setAsideUnreadableFile(const fs::path& path, std::string_view stamp) {
    const std::string base = fmt::format("{}.unreadable-{}", path.filename().string(), stamp);
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (int attempt = 1; attempt <= 100; ++attempt) {
        // For "state.json" and the stamp "20250301-081500" the first try is
        // "state.json.unreadable-20250301-081500", the second adds "-2", and the last adds "-100".
        const fs::path aside = dir / (attempt == 1 ? base : fmt::format("{}-{}", base, attempt));
        if (renameWithoutReplacing(path, aside)) return aside;
        if (errno != EEXIST) break;
    }
    return std::unexpected(fmt::format("cannot move {} aside: {}", path.string(), errnoText(errno)));
}

int removeLeftoverTemporaryFiles(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A folder that is missing or cannot be listed counts as having nothing to remove, and is not
    // logged.
    if (error) return 0;
    int removed = 0;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& entry = it->path();
        // symlink_status: a link is never followed, whatever it is named.
        if (!isTemporaryFileName(entry.filename().string()) || !fs::is_regular_file(fs::symlink_status(entry, error)))
            continue;
        if (::unlink(entry.c_str()) == 0) {
            ++removed;
        } else {
            logWarning("files", fmt::format("cannot remove the leftover temporary file {}: {}", entry.string(),
                                            errnoText(errno)));
        }
    }
    return removed;
}

std::expected<std::string, ReadError> readFile(const fs::path& path) {
    // O_NONBLOCK keeps a named pipe at the path from blocking the open; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        // A missing file is told apart because callers may treat it as normal, as BundleInfo::load
        // does by staying silent.
        return std::unexpected(ReadError{err == ENOENT ? ReadFailure::notFound : ReadFailure::unreadable,
                                         fmt::format("cannot open {}: {}", path.string(), errnoText(err))});
    }
    FileDescriptor file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        int err = errno;
        return std::unexpected(
            ReadError{ReadFailure::unreadable, fmt::format("cannot read {}: {}", path.string(), errnoText(err))});
    }
    // A folder can be opened for reading too, so a successful open alone does not prove that this
    // is a file.
    if (!S_ISREG(st.st_mode))
        return std::unexpected(ReadError{ReadFailure::unreadable, fmt::format("{} is not a file", path.string())});

    std::string content;
    // Only a hint that saves reallocations: the size can be 0 for files under /proc or change
    // meanwhile, so reading goes on to the real end.
    if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
    if (!readAll(file.get(), content)) {
        int err = errno;
        return std::unexpected(
            ReadError{ReadFailure::unreadable, fmt::format("cannot read {}: {}", path.string(), errnoText(err))});
    }
    return content;
}

}  // namespace qv

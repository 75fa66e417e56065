#include "platform/AtomicFile.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qv {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) { return std::strerror(err); }

// Closes the descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result: on some file systems a deferred write error shows up
    // only here.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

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

bool writeAll(int fd, std::string_view bytes, int& err) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::expected<void, std::string> writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    if (!path.has_filename()) return std::unexpected(fmt::format("{} names no file", path.string()));
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");

    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = dir / fmt::format(".{}.tmp-{}", path.filename().string(), randomSuffix());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        int err = errno;
        return std::unexpected(fmt::format("cannot create a temporary file in {}: {}", dir.string(), errnoText(err)));
    }
    Fd file(fd);
    auto fail = [&](const char* what, int err) -> std::expected<void, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("cannot {} {}: {}", what, path.string(), errnoText(err)));
    };

    int err = 0;
    if (!writeAll(file.get(), bytes, err)) return fail("write", err);
    if (::fsync(file.get()) != 0) return fail("flush", errno);
    if (file.close() != 0) return fail("close", errno);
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

std::expected<std::string, ReadError> readFile(const fs::path& path) {
    // O_NONBLOCK keeps a named pipe at the path from blocking the open; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        return std::unexpected(ReadError{err == ENOENT ? ReadFailure::notFound : ReadFailure::unreadable,
                                         fmt::format("cannot open {}: {}", path.string(), errnoText(err))});
    }
    Fd file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        int err = errno;
        return std::unexpected(
            ReadError{ReadFailure::unreadable, fmt::format("cannot read {}: {}", path.string(), errnoText(err))});
    }
    if (!S_ISREG(st.st_mode))
        return std::unexpected(ReadError{ReadFailure::unreadable, fmt::format("{} is not a file", path.string())});

    std::string content;
    if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            return std::unexpected(
                ReadError{ReadFailure::unreadable, fmt::format("cannot read {}: {}", path.string(), errnoText(err))});
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace qv

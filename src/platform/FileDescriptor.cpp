/*
 * Wraps the close, write and read calls of a descriptor so that interruptions and partial
 * transfers are dealt with here, while other failures reach the caller as false with errno.
 */
#include "platform/FileDescriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace qv {

namespace {

template <typename Buffer>
bool readAllInto(int fd, Buffer& into, std::size_t atMost) {
    char chunk[65536];
    // The limit counts what `into` held before and is tested between chunks, so the result may
    // pass it by up to 65536 bytes: with a limit of 10, a first read of 4096 bytes is kept whole
    // and ends the loop with true.
    while (into.size() <= atMost) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        into.insert(into.end(), chunk, chunk + count);
    }
    return true;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileDescriptor::close() {
    // The number is forgotten before closing, even if that fails, so the destructor cannot close
    // it again after the system has given it to another file.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        // Nothing taken for a write of more than nothing: the descriptor will take no more.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool readAll(int fd, std::string& into, std::size_t atMost) { return readAllInto(fd, into, atMost); }

bool readAll(int fd, std::vector<std::uint8_t>& into, std::size_t atMost) { return readAllInto(fd, into, atMost); }

}  // namespace qv

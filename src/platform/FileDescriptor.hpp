#pragma once

// An open file descriptor that is closed on every path out of the scope that owns it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and says whether that went well (errno tells why not): on some file systems a
    // deferred write error shows up only here.
    bool close();

private:
    int fd_;
};

// Writes all of `size` bytes, again after an interruption or a short write. False with errno set
// when the descriptor takes no more.
bool writeAll(int fd, const void* data, std::size_t size);

// Reads to the end, again after an interruption, appending to `into`. Stops once `into` holds more
// than `atMost` bytes, which the caller then refuses. False with errno set when a read fails.
bool readAll(int fd, std::string& into, std::size_t atMost = std::numeric_limits<std::size_t>::max());
bool readAll(int fd, std::vector<std::uint8_t>& into,
             std::size_t atMost = std::numeric_limits<std::size_t>::max());

}  // namespace qv

#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// Replaces `path` with `bytes` so that a reader (or a crash) sees either the old file or the
// whole new one: a temporary file in the same folder is written, flushed to disk and renamed
// over the target, and the folder is flushed. On failure the old file is left as it was and no
// temporary file remains; the error text names what failed. `mode` applies to a new file
// (less the process umask).
std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                     mode_t mode = 0600);

enum class ReadFailure { notFound, unreadable };

struct ReadError {
    ReadFailure failure = ReadFailure::unreadable;
    std::string message;
};

// The whole content of a regular file.
std::expected<std::string, ReadError> readFile(const std::filesystem::path& path);

}  // namespace qv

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

// writeFileAtomically in two steps, for a write that may still be called off between them: the
// bytes in a new temporary file beside `path` (flushed to disk; removed again on failure), and
// that file renamed over `path`. A temporary file not wanted after all is simply unlinked.
std::expected<std::filesystem::path, std::string> writeTemporaryFileBeside(const std::filesystem::path& path,
                                                                           std::string_view bytes, mode_t mode = 0600);
std::expected<void, std::string> replaceWithTemporaryFile(const std::filesystem::path& temporary,
                                                          const std::filesystem::path& path);

// Moves an unreadable file out of the way as "<name>.unreadable-<stamp>" beside it (a number
// appended when that name is taken), never replacing a file already there, so that the next
// write cannot lose what it held. The new path, or the error text.
std::expected<std::filesystem::path, std::string> setAsideUnreadableFile(const std::filesystem::path& path,
                                                                         std::string_view stamp);

// Removes from `folder` (not below it) the temporary files that writeFileAtomically leaves only
// when it is interrupted (a kill, a crash, a power loss): regular files named as it names them.
// The number removed; failures are logged.
int removeLeftoverTemporaryFiles(const std::filesystem::path& folder);

enum class ReadFailure { notFound, unreadable };

struct ReadError {
    ReadFailure failure = ReadFailure::unreadable;
    std::string message;
};

// The whole content of a regular file.
std::expected<std::string, ReadError> readFile(const std::filesystem::path& path);

}  // namespace qv

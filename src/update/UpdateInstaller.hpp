#pragma once

// Putting a verified release in the running program's place. The new file is written beside the
// program under a temporary name, checked against the feed's hash as it is written, flushed
// to disk and then renamed over the program in one step: at every moment the program's path
// holds either the old file or the complete new one, so an install cut short (power loss, a
// crash, a full disk) leaves the old program able to start. Nothing of the new file is run.

#include "update/UpdateSignature.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace qv {

enum class InstallError { none, unreadable, hashMismatch, writeFailed };

struct InstallHooks {
    // Called with the complete temporary file, just before the rename (tests stop here).
    std::function<void(const std::filesystem::path& temporary)> beforeRename;
};

// Copies `verified` over `target` as described above. The copy is hashed while it is written
// and must match `expected`; a mismatch, a read or a write error leaves `target` untouched and
// removes the temporary file. Blocking: run it on a worker thread (or at quit).
InstallError installBeside(const std::filesystem::path& verified, const Sha256Digest& expected,
                           const std::filesystem::path& target, const InstallHooks& hooks = {});

// Removes temporary files an install cut short left beside `target`.
void removeLeftoverInstallFiles(const std::filesystem::path& target);

}  // namespace qv

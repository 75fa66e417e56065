/*
 * Replaces a program file by writing a complete copy next to it and renaming that over the target,
 * so the target's name leads to either the old file or the new one. The copy is hashed as it is
 * written, and a mismatch or failed step removes it and leaves the target as it was. Copies that
 * an interrupted install left behind are found again by their shared name prefix.
 */
#include "update/UpdateInstaller.hpp"

#include "platform/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

namespace {

// Installing and cleaning up must agree on this name: for a target "app" it gives ".app.update-",
// to which mkostemp's six characters are added.
std::string temporaryPrefix(const fs::path& target) { return "." + target.filename().string() + ".update-"; }

// Copies `from` into the open `out`, hashing what is written.
InstallError copyHashed(const fs::path& from, int out, const Sha256Digest& expected) {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return InstallError::unreadable;
    Sha256 hash;
    std::vector<std::uint8_t> buffer(256 * 1024);
    while (true) {
        const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return InstallError::unreadable;
        }
        if (count == 0) break;
        // The hash covers the very buffer that is written, so a source file changed since its
        // download ends in hashMismatch.
        hash.update({buffer.data(), static_cast<std::size_t>(count)});
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(count))) return InstallError::writeFailed;
    }
    return hash.finish() == expected ? InstallError::none : InstallError::hashMismatch;
}

}  // namespace

InstallError installBeside(const fs::path& verified, const Sha256Digest& expected, const fs::path& target,
                           const InstallHooks& hooks) {
    const fs::path folder = target.parent_path();
    std::string pattern = (folder / (temporaryPrefix(target) + "XXXXXX")).string();
    FileDescriptor out(::mkostemp(pattern.data(), O_CLOEXEC));
    if (out.get() < 0) return InstallError::writeFailed;
    const fs::path temporary = pattern;
    auto fail = [&](InstallError error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return error;
    };
    if (const InstallError copied = copyHashed(verified, out.get(), expected); copied != InstallError::none)
        return fail(copied);
    // mkostemp leaves the file at mode 0600, hence the chmod. The sync comes before the rename, or
    // a crash could leave the target's name on incomplete data.
    if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0 || !out.close())
        return fail(InstallError::writeFailed);
    if (hooks.beforeRename) hooks.beforeRename(temporary);
    // Both names are in one folder, so the rename stays on one filesystem and is atomic. A running
    // program keeps its old file open.
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(InstallError::writeFailed);
    // The rename itself reaches the disk with the folder.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return InstallError::none;
}

// A running install uses the same prefix, so calling this alongside one would delete its copy.
void removeLeftoverInstallFiles(const fs::path& target) {
    const std::string prefix = temporaryPrefix(target);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), error)) {
        if (entry.path().filename().string().starts_with(prefix) && entry.is_regular_file(error)) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

}  // namespace qv

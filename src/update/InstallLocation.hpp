#pragma once

// Where the running program lies, and who may replace it.

#include <filesystem>

namespace qv {

enum class InstallLocation {
    // The system's package manager owns the program: it delivers updates.
    packageManaged,
    // A folder the user can write to: the updater can replace the program itself.
    userWritable,
    // A read-only filesystem no package manager owns (a mounted image, for instance).
    readOnly,
    // Writable by others only (another user's folder, a system folder not owned by a package).
    notWritable,
};

// The running program's file (/proc/self/exe, links resolved); empty when it cannot be told.
std::filesystem::path runningExecutable();

// Whether dpkg lists `file` as part of an installed package, looking through the package file
// lists in `dpkgInfoFolder`. Both the path as given and its form with or without the merged
// "/usr" prefix count. Reads many small files: not for the main thread.
bool isOwnedByPackageManager(const std::filesystem::path& file,
                             const std::filesystem::path& dpkgInfoFolder = "/var/lib/dpkg/info");

// Not for the main thread either.
InstallLocation classifyInstallLocation(const std::filesystem::path& executable,
                                        const std::filesystem::path& dpkgInfoFolder = "/var/lib/dpkg/info");

}  // namespace qv

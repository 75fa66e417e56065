/*
 * Works out which file is running and whether this process may replace it, asking dpkg's file
 * lists first and the filesystem afterwards. The checks in classifyInstallLocation run in order
 * and the first match decides, so a packaged program counts as packaged even on a read-only
 * volume. Nothing is cached, so each call reads the lists again.
 */
#include "update/InstallLocation.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

fs::path runningExecutable() {
    std::error_code error;
    fs::path resolved = fs::canonical("/proc/self/exe", error);
    return error ? fs::path() : resolved;
}

bool isOwnedByPackageManager(const fs::path& file, const fs::path& dpkgInfoFolder) {
    if (file.empty()) return false;
    std::set<std::string> names = {file.string()};
    const std::string text = file.string();
    // On a merged-/usr system a list may record either path of one file, so /usr/bin/x also looks
    // for /bin/x, and /bin/x for /usr/bin/x.
    if (text.starts_with("/usr/")) names.insert(text.substr(4));
    else names.insert("/usr" + text);

    std::error_code error;
    fs::directory_iterator entries(dpkgInfoFolder, error);
    if (error) return false;
    for (const auto& entry : entries) {
        if (entry.path().extension() != ".list") continue;
        std::ifstream list(entry.path());
        std::string line;
        while (std::getline(list, line)) {
            if (names.contains(line)) return true;
        }
    }
    return false;
}

InstallLocation classifyInstallLocation(const fs::path& executable, const fs::path& dpkgInfoFolder) {
    if (isOwnedByPackageManager(executable, dpkgInfoFolder)) return InstallLocation::packageManaged;
    struct statvfs volume {};
    if (statvfs(executable.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) return InstallLocation::readOnly;
    const fs::path folder = executable.parent_path();
    if (access(folder.c_str(), W_OK) == 0 && access(executable.c_str(), W_OK) == 0) return InstallLocation::userWritable;
    return InstallLocation::notWritable;
}

}  // namespace qv

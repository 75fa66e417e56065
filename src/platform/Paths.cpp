#include "platform/Paths.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "Quorvel";

// Takes group and other access away from a folder of ours that an older version, another
// program or a wider umask left open. Folders of other users are left alone.
void tighten(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        (void)::fchmod(fd, st.st_mode & 07700);
    ::close(fd);
}

// Our own top folders: the data, cache and configuration folders.
bool isOwnRoot(const fs::path& dir) {
    return dir == fs::path(g_get_user_data_dir()) / kFolderName || dir == cacheDirectory() || dir == configDirectory();
}

}  // namespace

std::expected<void, std::string> ensurePrivateDirectory(const fs::path& dir) {
    if (dir.empty()) return std::unexpected(std::string("no folder given"));
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        int err = errno;
        return std::unexpected(fmt::format("cannot create folder {}: {}", dir.string(), std::strerror(err)));
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return std::unexpected(fmt::format("{} exists and is not a folder", dir.string()));
    tighten(dir);
    // A folder made inside one of ours would be open to others through a wider top folder.
    for (fs::path above = dir.parent_path(); !above.empty() && above != above.parent_path(); above = above.parent_path())
        if (isOwnRoot(above)) tighten(above);
    return {};
}

std::expected<fs::path, std::string> dataDirectory() {
    fs::path base(g_get_user_data_dir());
    // A relative XDG_DATA_HOME would put the data wherever the program happened to start.
    if (!base.is_absolute())
        return std::unexpected(fmt::format("the data folder {} is not an absolute path", base.string()));
    fs::path dir = base / kFolderName;
    if (auto made = ensurePrivateDirectory(dir); !made) return std::unexpected(made.error());
    return dir;
}

void narrowOwnFolders() {
    for (const fs::path& dir : {fs::path(g_get_user_data_dir()) / kFolderName, cacheDirectory(), configDirectory()}) {
        std::error_code ec;
        if (fs::is_directory(dir, ec)) tighten(dir);
    }
}

fs::path cacheDirectory() { return fs::path(g_get_user_cache_dir()) / kFolderName; }

fs::path configDirectory() { return fs::path(g_get_user_config_dir()) / kFolderName; }

fs::path downloadsDirectory() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return fs::path(dir);
    return fs::path(g_get_home_dir()) / "Downloads";
}

bool isPathInside(const fs::path& root, const fs::path& candidate) {
    if (root.empty() || candidate.empty()) return false;
    std::error_code ec;
    fs::path r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    fs::path c = fs::weakly_canonical(candidate, ec);
    if (ec) return false;
    // weakly_canonical keeps a trailing separator as an empty last element; drop it so that
    // "/a/b/" and "/a/b" compare alike.
    auto trimmed = [](const fs::path& p) { return p.has_filename() ? p : p.parent_path(); };
    r = trimmed(r);
    c = trimmed(c);
    auto ri = r.begin();
    auto ci = c.begin();
    for (; ri != r.end(); ++ri, ++ci) {
        if (ci == c.end() || *ri != *ci) return false;
    }
    return ci != c.end();
}

}  // namespace qv

#pragma once

#include <filesystem>
#include <string>

namespace qv::test {

// A private folder tree for one test process: HOME and every XDG base folder point into it,
// so no test reads or writes the user's own data, settings or keyring.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataHome() const { return root_ / "data"; }
    std::filesystem::path configHome() const { return root_ / "config"; }
    std::filesystem::path cacheHome() const { return root_ / "cache"; }

private:
    std::filesystem::path root_;
};

// A fresh empty folder removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Makes `folder` the desktop's downloads folder for the rest of the process, through the
// user-dirs file of the current XDG_CONFIG_HOME.
void useDownloadsFolder(const std::filesystem::path& folder);

// Redirects the XDG folders for the whole test process; called once from the test mains.
void installProcessTempHome();

}  // namespace qv::test

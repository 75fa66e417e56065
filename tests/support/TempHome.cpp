#include "TempHome.hpp"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace qv::test {

namespace fs = std::filesystem;

static fs::path makeTempDir(const char* pattern) {
    GError* error = nullptr;
    char* made = g_dir_make_tmp(pattern, &error);
    if (!made) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot create temporary folder: " + message);
    }
    fs::path result(made);
    g_free(made);
    return result;
}

TempDir::TempDir() : path_(makeTempDir("qv-test-XXXXXX")) {}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

TempHome::TempHome() : root_(makeTempDir("qv-home-XXXXXX")) {
    for (const auto& sub : {dataHome(), configHome(), cacheHome()}) fs::create_directories(sub);
    setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
    setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
    setenv("XDG_CACHE_HOME", cacheHome().c_str(), 1);
    // The keyring and D-Bus session are set up by the test runner around the process;
    // HOME itself is left alone so the Secret Service keeps finding its keyring.
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime || !fs::is_directory(runtime)) {
        fs::path run = root_ / "run";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    }
    // GLib caches the XDG folders on first use; make it read them again.
    g_reload_user_special_dirs_cache();
}

TempHome::~TempHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void useDownloadsFolder(const fs::path& folder) {
    const char* config = g_getenv("XDG_CONFIG_HOME");
    if (config == nullptr) throw std::runtime_error("XDG_CONFIG_HOME is not set");
    fs::create_directories(config);
    std::ofstream(fs::path(config) / "user-dirs.dirs", std::ios::trunc)
        << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
    g_reload_user_special_dirs_cache();
}

void installProcessTempHome() {
    static std::unique_ptr<TempHome> home = std::make_unique<TempHome>();
}

}  // namespace qv::test

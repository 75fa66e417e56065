#pragma once

// What several fuzz targets share: the check that stops a run, and a scratch folder of their
// own that lives as long as the target.

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv::fuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

class TemporaryFolder {
public:
    // `pattern` ends in "XXXXXX", as g_dir_make_tmp wants it.
    explicit TemporaryFolder(const char* pattern) {
        gchar* made = g_dir_make_tmp(pattern, nullptr);
        require(made != nullptr);
        path_ = made;
        g_free(made);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace qv::fuzz

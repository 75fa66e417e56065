#pragma once

// ZIP archives written by Python's zipfile, the way many packaging scripts make extensions: its
// entries carry Unix permissions but no file type, and it writes names as they are given.

#include <glib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

// Writes `entries` (name, content), deflated, into the archive `path`; gives its path, or the
// empty text when python3 is missing or failed.
inline std::string pythonZip(const std::filesystem::path& path,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
    gchar* python = g_find_program_in_path("python3");
    if (python == nullptr) return {};
    const std::string program = python;
    g_free(python);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, content] : entries) list.push_back({name, content});
    const std::string script =
        "import json, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as archive:\n"
        "    for name, content in json.loads(sys.argv[2]):\n"
        "        archive.writestr(name, content)\n";
    const std::string target = path.string();
    const std::string names = list.dump();
    const gchar* argv[] = {program.c_str(), "-c", script.c_str(), target.c_str(), names.c_str(), nullptr};
    gint status = -1;
    const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                      nullptr, nullptr, &status, nullptr);
    if (!ran || !g_spawn_check_wait_status(status, nullptr)) return {};
    return target;
}

}  // namespace qv::test

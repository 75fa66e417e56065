#pragma once

// Small extensions written by the tests: files in an extension folder and the installed list
// that names one enabled extension.

#include "extensions/core/InstalledExtension.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace qv::test {

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Writes `manifest` into the folder of `id` below `extensions` and lists it as enabled; the
// folder is given back for the extension's other files.
inline std::filesystem::path installTestExtension(const std::filesystem::path& extensions, Uuid id,
                                                  const nlohmann::json& manifest) {
    const std::filesystem::path root = extensions / id.toString();
    writeText(root / "manifest.json", manifest.dump());
    const std::string name = manifest.value("name", "");
    InstalledExtension record{id, name, "1", true, Date::now(), id.toString(), std::nullopt, std::nullopt};
    writeText(extensions / "extensions.json", encodeInstalledExtensions({record}));
    return root;
}

}  // namespace qv::test

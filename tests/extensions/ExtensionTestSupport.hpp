#pragma once

// Small extensions written by the tests: files in an extension folder and the installed list
// that names one enabled extension.

#include "extensions/core/ExtensionPageOpener.hpp"
#include "extensions/core/InstalledExtension.hpp"
#include "store/ExtensionManagerInterface.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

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

// Stands in for the store a manager is made with: answers for the environments as the test says
// and counts the page rebuilds asked for; tab requests do nothing.
struct FakeStoreAccess final : ExtensionStoreAccess {
    std::function<std::optional<BrowserEnvironment>(Uuid)> environmentFor;
    std::vector<Uuid> ids;
    int rebuilds = 0;

    std::optional<BrowserEnvironment> environment(Uuid environmentId) const override {
        return environmentFor ? environmentFor(environmentId) : std::nullopt;
    }
    std::vector<Uuid> environmentIds() const override { return ids; }
    std::optional<Uuid> openTab(Uuid, std::optional<std::string>, bool) override { return std::nullopt; }
    void selectTab(EnvironmentTab) override {}
    void closeTab(EnvironmentTab) override {}
    void rebuildPages() override { ++rebuilds; }
};

// Stands in for the page windows: records every page asked for.
struct RecordingPageOpener final : ExtensionPageOpener {
    struct Opened {
        Uuid environmentId;
        Uuid extensionId;
        std::string address;
        bool operator==(const Opened&) const = default;
    };
    std::vector<Opened> opened;
    void openPageWindow(Uuid environmentId, Uuid extensionId, std::string address) override {
        opened.push_back({environmentId, extensionId, std::move(address)});
    }
};

}  // namespace qv::test

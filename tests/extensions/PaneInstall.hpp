#pragma once

// Adding an extension the way a person does: a package folder written by the test, chosen with
// "Add Folder…" in the Extensions pane and confirmed in the alert that lists what it asks for.

#include "extensions/core/ExtensionManager.hpp"
#include "settings/ExtensionsSettingsPane.hpp"
#include "window/MenuTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace qv::test {

// Writes `manifest` and `files` (path → text) into `source`, adds it through `pane` and answers
// the confirmation and the announcement; gives the new extension's id, or none when it was not
// added.
inline std::optional<Uuid> addFolderThroughPane(ExtensionsSettingsPane& pane, ExtensionManager& manager,
                                                const std::filesystem::path& source, const nlohmann::json& manifest,
                                                const std::map<std::string, std::string>& files = {}) {
    std::filesystem::create_directories(source);
    std::ofstream(source / "manifest.json") << manifest.dump();
    for (const auto& [name, text] : files) {
        std::filesystem::create_directories((source / name).parent_path());
        std::ofstream(source / name) << text;
    }
    const std::size_t before = manager.installed.get().size();
    pane.chooser = [source](Gtk::Widget&, bool, ExtensionsSettingsPane::ChooserAnswer answer) { answer(source); };
    clickWidget(pane.addFolderButton());
    EXPECT_EQ(answerMessageDialog("Add Extension").first, "Add “" + manifest.value("name", "") + "”?");
    answerMessageDialog("OK");
    if (manager.installed.get().size() != before + 1) return std::nullopt;
    return manager.installed.get().back().id;
}

}  // namespace qv::test

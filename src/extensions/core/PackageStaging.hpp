#pragma once

// Staging an extension package: from a folder, a ".zip" or a ".crx" chosen by the user to a
// clean extension folder whose top level holds "manifest.json", with the files its manifest
// names present and the start-up script added. Runs away from the main thread; every name it
// creates is derived from the destination, so runs for different destinations never meet.

#include "extensions/core/ZipExtractor.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ExtensionPackage {

// The user text of a refused package, in the interface language.
std::string userMessage(const Failure& failure);

// Stages `source` into `destination` (a folder that is replaced when it exists). Archives are
// unpacked with `unzip`, nested ones included. A folder is searched for its manifest where it
// is, and only the extension's folder is copied, refused as tooLarge beyond `folderLimits`
// (entries and bytes, as for an archive). The staging folder beside the destination is gone
// afterwards, whatever the outcome; the destination is touched only once the package has
// passed every check.
StageResult stage(const std::filesystem::path& source, const std::filesystem::path& destination, const Unzip& unzip,
                  const ExtractionLimits& folderLimits = {});
// The same with the in-process extractor and one budget for the whole package.
StageResult stage(const std::filesystem::path& source, const std::filesystem::path& destination);

// Reads a ".zip" or ".crx" file and unpacks its archive into `target`, which it creates. A CRX
// must pass its signature check (invalidCRX otherwise); other files must start with a ZIP
// local header (unsupportedFile otherwise); a file above the archive limit is tooLarge; an
// encrypted entry refuses the package before anything is unpacked.
StageResult extractArchive(const std::filesystem::path& archive, const std::filesystem::path& target,
                           const Unzip& unzip);

// The folder at or below `folder` that holds "manifest.json": at the top, or down through single
// folders (hidden items and "__MACOSX" aside), or inside a lone nested archive, to depth 3.
std::expected<std::filesystem::path, StageError> locateManifestRoot(const std::filesystem::path& folder,
                                                                     const Unzip& unzip, int depth = 0);

// The paths that the manifest in `root` names (background, content scripts, pop-ups, options)
// and that are missing, in the order found. A path that would leave the root counts as missing
// and is never looked up. Empty when the manifest cannot be read.
std::vector<std::string> missingReferencedFiles(const std::filesystem::path& root);

// Adds the script that replays install listeners at start-up (so that context menus are made
// again) to a service-worker or background-scripts extension and rewrites its manifest.
StageResult installStartupShim(const std::filesystem::path& extension);

inline constexpr std::string_view kStartupShimFileName = "__quorvel_startup_shim.js";
inline constexpr std::string_view kBackgroundWrapperFileName = "__quorvel_background.js";

// Whether `text` holds a character that cannot be in a store extension id (only "a" to "p").
bool containsNonStoreIdCharacter(std::string_view text);

}  // namespace qv::ExtensionPackage

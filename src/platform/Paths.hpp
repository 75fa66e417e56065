#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace qv {

// The program's data folder, $XDG_DATA_HOME/Quorvel, created (mode 0700) when missing. There is
// no fallback to a shared temporary folder: when it cannot be made the error text says why and
// the caller keeps running without saving.
std::expected<std::filesystem::path, std::string> dataDirectory();

// $XDG_CACHE_HOME/Quorvel and $XDG_CONFIG_HOME/Quorvel; not created here.
std::filesystem::path cacheDirectory();
std::filesystem::path configDirectory();

// Narrows the data, cache and configuration folders to 0700 where they exist and others could
// enter them; creates nothing. Run once at start.
void narrowOwnFolders();

// The user's downloads folder (XDG_DOWNLOAD_DIR), else ~/Downloads; not created here.
std::filesystem::path downloadsDirectory();

// Makes `dir` (and missing parents) a folder only its owner can enter; an existing folder of
// ours that others could enter is narrowed to 0700, and so is our data, cache or configuration
// folder when `dir` lies inside it. Fails when something that is no folder stands in the way.
std::expected<void, std::string> ensurePrivateDirectory(const std::filesystem::path& dir);

// Whether `candidate` lies strictly inside `root` once both are resolved (symbolic links,
// "." and ".."), so that deleting `candidate` cannot reach outside `root` nor remove `root`
// itself. Empty paths and resolution failures give false.
bool isPathInside(const std::filesystem::path& root, const std::filesystem::path& candidate);

}  // namespace qv

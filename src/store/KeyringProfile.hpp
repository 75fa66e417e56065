#pragma once

// The identifier that tells this data folder's keyring items from those of the user's other data
// folders. It lives in a small file of its own inside the data folder, so that a state file that
// cannot be read does not take it along.

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

// The folder's identifier, created on first use. Without a folder, or when the file can be
// neither read nor written, an identifier for this run only: it owns no item, so nothing of
// another folder is pruned.
std::string keyringProfile(const std::optional<std::filesystem::path>& dataFolder);

// The file inside the data folder that holds it.
inline constexpr const char* kKeyringProfileFileName = "keyring-profile";

}  // namespace qv

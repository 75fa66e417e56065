/*
 * Makes a random identifier up front, which is returned and stored when the file is missing or
 * holds none, and returned without being stored when there is no folder or the file can't be read.
 */
#include "store/KeyringProfile.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/Log.hpp"
#include "platform/Text.hpp"
#include "platform/Uuid.hpp"

namespace qv {

namespace {

constexpr const char* kLogCategory = "keychain";

}  // namespace

std::string keyringProfile(const std::optional<std::filesystem::path>& dataFolder) {
    const std::string runOnly = Uuid::random().toString();
    if (!dataFolder) return runOnly;
    const auto file = *dataFolder / kKeyringProfileFileName;
    auto bytes = readFile(file);
    if (bytes) {
        // Trimming takes off the line break that the write below adds.
        if (auto id = Uuid::parse(trimmed(*bytes, WhiteSpace::ascii))) return id->toString();
        logError(kLogCategory, "The keyring profile file holds no identifier; a new one replaces it");
    } else if (bytes.error().failure != ReadFailure::notFound) {
        // Replacing a file that may still hold the identifier would orphan every item it names.
        logError(kLogCategory, "The keyring profile file could not be read: " + bytes.error().message);
        return runOnly;
    }
    // Only the owner may read or write the file. After a failed write the identifier still serves
    // this run, and a later one makes another.
    if (auto written = writeFileAtomically(file, runOnly + "\n", 0600); !written) {
        logError(kLogCategory, "The keyring profile file could not be written: " + written.error());
    }
    return runOnly;
}

}  // namespace qv

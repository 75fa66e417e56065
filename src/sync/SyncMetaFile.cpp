/*
 * Loads and saves the sync state as one encoded file, treating unreadable content as no state and
 * logging real failures.
 */
#include "sync/SyncMetaFile.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/Log.hpp"

#include <system_error>

namespace qv {

namespace {

constexpr const char* kLogCategory = "sync";

}  // namespace

std::optional<SyncMeta> SyncMetaFile::load() {
    auto bytes = readFile(path_);
    if (!bytes) return std::nullopt;
    auto meta = decodeSyncMeta(*bytes);
    if (!meta) {
        // The message names where the text stopped making sense, never what it held.
        logWarning(kLogCategory, "The sync state could not be read and is ignored: " + meta.error().message);
        return std::nullopt;
    }
    return std::move(*meta);
}

bool SyncMetaFile::save(const std::optional<SyncMeta>& meta) {
    if (!meta) {
        std::error_code error;
        // Removing a file that does not exist sets no error, so clearing twice succeeds both
        // times.
        std::filesystem::remove(path_, error);
        return !error;
    }
    // Mode 0600 lets only the owning user read or write it.
    auto written = writeFileAtomically(path_, encodeSyncMeta(*meta), 0600);
    if (!written) {
        logWarning(kLogCategory, "The sync state could not be saved: " + written.error());
        return false;
    }
    return true;
}

}  // namespace qv

#pragma once

// The sync state of this machine in "sync.json" in the data folder. A file that is missing or
// cannot be read counts as no state, so the next run is a first sync, which never pushes
// deletions. The store removes the file whenever it builds a first-run state (the records the
// state described are gone), so a lost state file can never turn into deletions of cloud data.

#include "sync/SyncRunner.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv {

inline constexpr std::string_view kSyncMetaFileName = "sync.json";

class SyncMetaFile : public SyncMetaStore {
public:
    explicit SyncMetaFile(std::filesystem::path dataFolder) : path_(std::move(dataFolder) / kSyncMetaFileName) {}

    const std::filesystem::path& path() const { return path_; }

    std::optional<SyncMeta> load() override;
    // Written atomically (a reader sees the old file or the new one, never a part); none
    // removes the file. False when the file could not be written or removed.
    bool save(const std::optional<SyncMeta>& meta) override;

private:
    std::filesystem::path path_;
};

}  // namespace qv

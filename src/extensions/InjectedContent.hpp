#pragma once

// What content injection of every kind shares: the extension's files read as text, and match
// patterns as the engine's user-content allow and block lists.

#include "extensions/core/MatchPattern.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The extension's file at `path` below `root`, as its scheme serves it; none when it can't be
// read. Blocking file work.
std::optional<std::string> readExtensionFile(const std::filesystem::path& root, const std::string& path);
// The files at `paths`, in order; the error names the first that could not be read, as the
// engine words it.
std::expected<std::vector<std::string>, std::string> readExtensionFiles(std::filesystem::path root,
                                                                        std::vector<std::string> paths);

// A NULL-ended list of the engine's patterns for match patterns, owning its strings; empty
// gives NULL. The engine's "*" scheme stands for the two web schemes, and "<all_urls>" for the
// web and files, as extension authors mean them.
class EnginePatterns {
public:
    explicit EnginePatterns(const std::vector<qx::MatchPattern>& patterns);
    const char* const* get() const { return strings_.empty() ? nullptr : pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<const char*> pointers_;
};

}  // namespace qv

/*
 * Loads a flat table of text settings from a JSON file found relative to the running executable,
 * and answers lookups from memory. The shared instance resolves the executable, takes the first
 * candidate that is a regular file and loads it. Failures along the way end in an empty table, so
 * callers handle only an absent key.
 */
#include "platform/BundleInfo.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/JsonText.hpp"
#include "platform/Log.hpp"

#include <system_error>

namespace qv {

namespace {

constexpr std::string_view kLogCategory = "bundle";

}  // namespace

BundleInfo BundleInfo::load(const std::filesystem::path& path) {
    BundleInfo info;
    auto text = readFile(path);
    if (!text) {
        if (text.error().failure != ReadFailure::notFound)
            logWarning(kLogCategory, "The program's information file cannot be read: " + text.error().message);
        return info;
    }
    auto document = parseJsonText(*text);
    if (!document || !document->is_object()) {
        logWarning(kLogCategory, "The program's information file " + path.string() + " is not a JSON object");
        return info;
    }
    // Values of other types are skipped one by one without a log entry; they do not spoil the rest
    // of the file.
    for (const auto& [key, value] : document->items())
        if (value.is_string()) info.strings_.emplace(key, value.get<std::string>());
    return info;
}

std::vector<std::filesystem::path> BundleInfo::candidatePaths(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    const std::filesystem::path relative = std::filesystem::path("share") / "quorvel" / std::string(kFileName);
    return {folder.parent_path() / relative, folder / relative};
}

const BundleInfo& BundleInfo::main() {
    // A local static is initialised once even when several threads make the first call. The link
    // gives the executable's real path, so starting it through a symbolic link elsewhere still
    // finds its own files. If the first file found turns out to be malformed, the second candidate
    // is not tried.
    static const BundleInfo info = [] {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return BundleInfo();
        for (const auto& path : candidatePaths(executable))
            if (std::filesystem::is_regular_file(path, error)) return load(path);
        return BundleInfo();
    }();
    return info;
}

std::optional<std::string> BundleInfo::string(std::string_view key) const {
    auto it = strings_.find(key);
    if (it == strings_.end()) return std::nullopt;
    return it->second;
}

}  // namespace qv

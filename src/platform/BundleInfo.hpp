#pragma once

// The program's own configuration keys ("QVAPIBaseURL" and the like), kept in a small read-only
// JSON file installed with the program: "share/quorvel/info.json" beside the folder of the
// executable ($prefix/bin/quorvel reads $prefix/share/quorvel/info.json), and in the build tree
// "<build>/share/quorvel/info.json" beside build/quorvel. People and packagers change it; the
// program never writes it. It is read once, at the first use after start.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class BundleInfo {
public:
    static constexpr std::string_view kFileName = "info.json";
    static constexpr std::string_view kServiceBaseURLKey = "QVAPIBaseURL";

    // No keys at all: what a missing or unreadable file gives.
    BundleInfo() = default;
    // The keys of the file at `path`. A missing file gives no keys; a file that is not a JSON
    // object gives none either and is logged.
    static BundleInfo load(const std::filesystem::path& path);
    // The keys of the program's own file, read at the first call (a later change of the file
    // takes effect at the next start).
    static const BundleInfo& main();
    // Where the program looks for its file, first found wins: beside the executable's folder
    // ("../share/quorvel/info.json", installed) and below it ("share/quorvel/info.json", the build
    // tree).
    static std::vector<std::filesystem::path> candidatePaths(const std::filesystem::path& executable);

    // The value of `key` when it is a string; none when absent or of another type.
    std::optional<std::string> string(std::string_view key) const;

private:
    std::map<std::string, std::string, std::less<>> strings_;
};

}  // namespace qv

/*
 * Reads the files of an extension into memory, and turns its match patterns into the list of C
 * strings the engine takes.
 */
#include "extensions/InjectedContent.hpp"

#include "extensions/core/ExtensionResources.hpp"

#include <unistd.h>

#include <cerrno>

namespace qv {

std::optional<std::string> readExtensionFile(const std::filesystem::path& root, const std::string& path) {
    auto fd = qx::openResource(root, path);
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(*fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // Zero is the end of the file and a negative count is an error, so an empty file gives an
        // empty text and a failed read gives none, even after part was read.
        if (count <= 0) {
            ::close(*fd);
            if (count < 0) return std::nullopt;
            return text;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
}

// All or nothing: the texts come in the order of `paths`, and the first file that fails ends the
// reading and is named in the error.
std::expected<std::vector<std::string>, std::string> readExtensionFiles(std::filesystem::path root,
                                                                        std::vector<std::string> paths) {
    std::vector<std::string> texts;
    for (const std::string& path : paths) {
        auto text = readExtensionFile(root, path);
        if (!text) return std::unexpected("Could not load file: '" + path + "'.");
        texts.push_back(std::move(*text));
    }
    return texts;
}

EnginePatterns::EnginePatterns(const std::vector<qx::MatchPattern>& patterns) {
    for (const qx::MatchPattern& pattern : patterns) {
        if (pattern.matchesAllURLs()) {
            strings_.insert(strings_.end(), {"http://*/*", "https://*/*", "file:///*"});
            continue;
        }
        const std::string host =
            pattern.host() == "*" ? "*" : (pattern.matchesSubdomains() ? "*." : "") + pattern.host();
        if (pattern.scheme() == "*") {
            strings_.push_back("http://" + host + pattern.path());
            strings_.push_back("https://" + host + pattern.path());
        } else {
            strings_.push_back(pattern.scheme() + "://" + host + pattern.path());
        }
    }
    // Taken only once `strings_` is complete, since adding a string can move the others and leave
    // these pointers dangling. The null marks the end, and is the only entry when there are no
    // patterns.
    for (const std::string& text : strings_) pointers_.push_back(text.c_str());
    pointers_.push_back(nullptr);
}

}  // namespace qv

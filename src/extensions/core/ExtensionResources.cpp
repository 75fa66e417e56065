/*
 * Turns a request path into an open file below an extension's folder, and works out the type, text
 * and policy its pages are served with. The path is first cut into plain components, then walked
 * from the root one descriptor at a time, so a link is met at the step where it stands. The other
 * functions are pure computations on text or the manifest and touch no file. Nothing here keeps
 * state between calls; the one thing handed over is the descriptor, which belongs to the caller.
 */
#include "extensions/core/ExtensionResources.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::qx {
namespace {

constexpr std::string_view kDefaultPolicyV3 = "script-src 'self' 'wasm-unsafe-eval'; object-src 'self';";
constexpr std::string_view kDefaultPolicyV2 = "script-src 'self' blob: filesystem:; object-src 'self' blob: filesystem:;";

// Suffixes are lower case because the lookup lowers the name first. The count must match the rows:
// spare rows would be empty and match a name ending in a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"mp3", "audio/mpeg"},
}};

// Why `name` in `folder` could not be opened: a link is refused as leaving the root.
ResourceRefusal refusalFor(int folder, const std::string& name) {
    // Must run while `folder` is still open. The entry itself is examined because opening a link
    // with O_DIRECTORY can fail just as opening a plain file does.
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        return ResourceRefusal::outsideRoot;
    return ResourceRefusal::notFound;
}

}  // namespace

std::expected<int, ResourceRefusal> openResource(const std::filesystem::path& root, std::string_view path) {
    // The system calls take C strings and would stop at the NUL, opening a different name than the
    // one checked.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(ResourceRefusal::outsideRoot);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Refused even where it would stay inside, as in "a/../b.js".
        if (part == "..") return std::unexpected(ResourceRefusal::outsideRoot);
        // "/icons//./a.png" gives "icons" and "a.png"; an empty path or "/" gives no parts and is
        // not found.
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (parts.empty()) return std::unexpected(ResourceRefusal::notFound);

    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return std::unexpected(ResourceRefusal::notFound);
    // O_NOFOLLOW guards just the last component of a path, hence one openat per folder. Each round
    // closes the parent once its child is open, so a single descriptor is held between steps.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const ResourceRefusal refusal = refusalFor(folder, parts[i]);
            ::close(folder);
            return std::unexpected(refusal);
        }
        ::close(folder);
        folder = next;
    }
    // O_NONBLOCK keeps a FIFO in the folder from blocking the open until a writer appears.
    const int file = ::openat(folder, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        const ResourceRefusal refusal = refusalFor(folder, parts.back());
        ::close(folder);
        return std::unexpected(refusal);
    }
    ::close(folder);
    // Asks the opened descriptor, not the name, so the answer holds even if the entry is replaced
    // meanwhile. Folders, which open fine read-only, are turned away here.
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        return std::unexpected(ResourceRefusal::notFound);
    }
    return file;
}

std::string mimeTypeForPath(std::string_view path) {
    // Only the last component counts, so a dot in a folder name is no suffix: "v1.2/readme" gets
    // the fallback, "lib/Main.JS" gets "text/javascript".
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [suffix, type] : kTypes)
        if (suffix == extension) return std::string(type);
    return "application/octet-stream";
}

namespace {

// `from` must not be empty, or the search would never advance. Inserted text is not searched
// again.
std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(from, start)) != std::string_view::npos; start = found + from.size()) {
        out.append(text.substr(start, found - start));
        out.append(to);
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

std::string resolveOwnAddresses(std::string_view text, std::string_view uniqueIdentifier, std::string_view baseURL,
                                bool styleSheet) {
    std::string resolved = styleSheet ? replacedAll(text, "__MSG_@@extension_id__", uniqueIdentifier) : std::string(text);
    if (uniqueIdentifier.empty()) return resolved;
    // The closing slash keeps an id from matching the start of a longer one.
    return replacedAll(resolved, "chrome-extension://" + std::string(uniqueIdentifier) + "/", std::string(baseURL) + "/");
}

std::string contentSecurityPolicy(const Bundle& bundle) {
    const auto& manifest = bundle.manifest();
    if (auto policy = manifest.find("content_security_policy"); policy != manifest.end()) {
        // A policy whose shape does not fit the manifest version, such as a string in version 3,
        // falls through to the default.
        if (bundle.manifestVersion() == 2 && policy->is_string()) return policy->get<std::string>();
        if (bundle.manifestVersion() == 3 && policy->is_object()) {
            if (auto pages = policy->find("extension_pages"); pages != policy->end() && pages->is_string())
                return pages->get<std::string>();
        }
    }
    return std::string(bundle.manifestVersion() == 2 ? kDefaultPolicyV2 : kDefaultPolicyV3);
}

}  // namespace qv::qx

/*
 * Turns a chosen folder or archive into an extension folder at the destination. stage does its
 * work in a ".staging" folder beside the destination: a folder is searched in place and then
 * measured and copied, while an archive is unpacked and searched there, nested archives included.
 * The manifest root found either way must hold the files its manifest names; then it is renamed
 * onto the destination and gets the start-up script. Expected failures travel back as StageError,
 * which holds either a refusal of the package or a file system message, and userMessage turns both
 * into text for the user.
 */
#include "extensions/core/PackageStaging.hpp"

#include "extensions/core/CrxVerifier.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/L10n.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <system_error>

namespace qv::ExtensionPackage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kManifestName = "manifest.json";
constexpr int kMaxSearchDepth = 2;  // folders below this depth are not listed
// Caps the list carried by a missingFiles failure: with five files missing, the first three found
// are kept.
constexpr std::size_t kMaxMissingListed = 3;

// Kept as one text so that every installed copy is byte-identical.
constexpr std::string_view kStartupShim =
    "// Quorvel 添加的兼容代码：浏览器引擎重启后不会保留右键菜单，所以启动时以 \"chrome_update\" "
    "为原因重放安装事件，让扩展重新创建菜单。\n"
    "(() => {\n"
    "  const visited = [];\n"
    "  for (const namespace of [globalThis.chrome, globalThis.browser]) {\n"
    "    if (!namespace || visited.includes(namespace)) continue;\n"
    "    visited.push(namespace);\n"
    "    const runtime = namespace.runtime;\n"
    "    if (!runtime || !runtime.onInstalled || !runtime.onStartup || runtime.__quorvelShim) continue;\n"
    "    try {\n"
    "      const listeners = [];\n"
    "      const installed = runtime.onInstalled;\n"
    "      const addListener = installed.addListener;\n"
    "      installed.addListener = function (listener) {\n"
    "        listeners.push(listener);\n"
    "        return addListener.call(installed, listener);\n"
    "      };\n"
    "      if (installed.removeListener) {\n"
    "        const removeListener = installed.removeListener;\n"
    "        installed.removeListener = function (listener) {\n"
    "          const index = listeners.indexOf(listener);\n"
    "          if (index >= 0) listeners.splice(index, 1);\n"
    "          return removeListener.call(installed, listener);\n"
    "        };\n"
    "      }\n"
    "      runtime.onStartup.addListener(() => {\n"
    "        for (const listener of listeners.slice()) {\n"
    "          try {\n"
    "            listener({ reason: \"chrome_update\" });\n"
    "          } catch (error) {\n"
    "            console.error(error);\n"
    "          }\n"
    "        }\n"
    "      });\n"
    "      runtime.__quorvelShim = true;\n"
    "    } catch (error) {\n"
    "      console.error(error);\n"
    "    }\n"
    "  }\n"
    "})();\n";

// Keeps just the message of the code, so callers cannot tell one file system error from another
// afterwards.
StageError fileError(const std::error_code& code) { return StageError::fileSystem(code.message()); }

// Looks at the item itself and not at what a link points to, so a dangling link counts as
// existing. An item whose status cannot be read has type none and counts as absent.
bool itemExists(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found &&
           fs::symlink_status(path, ignored).type() != fs::file_type::none;
}

// For clean-up, where a failure must not replace the result being returned. A path that does not
// exist is no error for remove_all, and a link is removed without touching its target.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Lowers ASCII letters only, so the result does not depend on the locale: "Pack.ZIP" gives ".zip",
// and a name without an extension gives an empty string. g_ascii_strdown returns a new buffer,
// which is freed here once it has been copied.
std::string lowercasedExtension(const fs::path& path) {
    gchar* lower = g_ascii_strdown(path.extension().c_str(), -1);
    std::string result(lower);
    g_free(lower);
    return result;
}

std::expected<std::string, StageError> readText(const fs::path& path) {
    auto text = readFile(path);
    if (!text) return std::unexpected(StageError::fileSystem(text.error().message));
    return *text;
}

// Folds an unreadable file, invalid JSON and a top level that is no object into one empty result.
// installStartupShim parses for itself because it has to report the first two as errors.
std::optional<json> readManifest(const fs::path& root) {
    auto text = readFile(root / kManifestName);
    if (!text) return std::nullopt;
    // Chrome accepts comments in manifests, so packages made for it carry them.
    json manifest = json::parse(*text, nullptr, false, true);
    // Parsing runs with exceptions off, so a syntax error shows up as a discarded value and must
    // be tested for before the manifest is used.
    if (manifest.is_discarded() || !manifest.is_object()) return std::nullopt;
    return manifest;
}

// Walks `source` without following links, handing each item (the iterator, so that the visit
// may keep it out of a folder) and its own status to `visit`; the first failure of the file
// system or of the visit ends the walk.
template <class Visit>
StageResult walkTree(const fs::path& source, Visit visit) {
    std::error_code code;
    fs::recursive_directory_iterator it(source, fs::directory_options::none, code);
    if (code) return std::unexpected(fileError(code));
    // A failed increment turns the iterator into the end iterator, so the loop simply stops. The
    // check after the loop is what tells such a failure from a finished walk.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(code)) {
        if (code) return std::unexpected(fileError(code));
        const auto status = it->symlink_status(code);
        if (code) return std::unexpected(fileError(code));
        if (auto visited = visit(it, status); !visited) return visited;
    }
    if (code) return std::unexpected(fileError(code));
    return {};
}

// What a folder holds that would be copied: its folders and regular files, counted against
// the limits of an archive before anything is copied. Links and special files are not counted
// (nor copied).
StageResult checkFolderSize(const fs::path& source, const ExtractionLimits& limits) {
    ExtractionBudget budget(limits);
    return walkTree(source, [&](fs::recursive_directory_iterator& it, fs::file_status status) -> StageResult {
        // A folder is charged as one entry of zero bytes, so a deep tree of empty folders still
        // uses up the entry limit.
        std::int64_t bytes = 0;
        if (fs::is_regular_file(status)) {
            std::error_code code;
            // On failure file_size returns the largest uintmax_t, which the clamp brings into the
            // signed range; the error code is then checked before the number is used.
            bytes = static_cast<std::int64_t>(std::min<std::uintmax_t>(it->file_size(code), INT64_MAX));
            if (code) return std::unexpected(fileError(code));
        } else if (!fs::is_directory(status)) {
            // Skipped items must be the same ones copyRegularTree leaves out, or the count would
            // differ from what is copied.
            return {};
        }
        // Charged item by item, so the walk ends at the first one that goes over a limit and does
        // not go through the rest of a huge folder.
        if (!budget.take(1, bytes)) return std::unexpected(StageError::refused(Failure::Kind::tooLarge));
        return {};
    });
}

// Only folders and regular files: a link in the chosen folder could otherwise make the
// extension serve any file of the user's.
StageResult copyRegularTree(const fs::path& source, const fs::path& target) {
    std::error_code code;
    fs::create_directories(target, code);
    if (code) return std::unexpected(fileError(code));
    return walkTree(source, [&](fs::recursive_directory_iterator& it, fs::file_status status) -> StageResult {
        std::error_code copied;
        // The place below the source is kept below the target. The walk visits a folder before its
        // contents, so the parent of each copied file has already been created.
        const fs::path to = target / fs::relative(it->path(), source);
        if (fs::is_directory(status)) {
            fs::create_directory(to, copied);
        } else if (fs::is_regular_file(status)) {
            // Without an overwrite option copy_file fails when the file exists, so the target has
            // to start out empty; stage removes any earlier staging folder first.
            fs::copy_file(it->path(), to, copied);
        } else {
            std::error_code ignored;
            // This test follows links, unlike the status passed in, so it recognises a link to a
            // folder and keeps the walk out of it. An error here leaves the item skipped like
            // other special files.
            if (fs::is_directory(it->path(), ignored)) it.disable_recursion_pending();
        }
        if (copied) return std::unexpected(fileError(copied));
        return {};
    });
}

// The items of `folder` the manifest search looks at: its sub-folders and its ".crx" and
// ".zip" files, hidden items and "__MACOSX" aside; links are neither.
struct SearchLevel {
    std::vector<fs::path> folders;
    std::vector<fs::path> archives;
};

// Lists one level without going deeper. The order of a directory listing is unspecified, so
// callers use an entry only when it is the sole one of its kind.
std::expected<SearchLevel, StageError> searchLevel(const fs::path& folder) {
    SearchLevel level;
    std::error_code code;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        // macOS adds "__MACOSX" to the archives it makes; counted as a folder, it would stop a
        // package with one real folder from having a single way down.
        if (name.starts_with('.') || name == "__MACOSX") continue;
        // Kept apart from the code of the listing, so one item whose status cannot be read is
        // passed over and the others are still listed.
        std::error_code statusCode;
        const auto status = it->symlink_status(statusCode);
        if (!statusCode && fs::is_directory(status)) {
            level.folders.push_back(it->path());
        } else if (!statusCode && fs::is_regular_file(status)) {
            const auto extension = lowercasedExtension(it->path());
            if (extension == ".crx" || extension == ".zip") level.archives.push_back(it->path());
        }
    }
    // An error in opening or advancing the listing ends the loop early, so it is reported here and
    // a partial level is never returned.
    if (code) return std::unexpected(fileError(code));
    return level;
}

// Where the manifest search ends in a folder chosen by the user, looked up in place: the folder
// that holds "manifest.json", or a lone archive that has to be unpacked to go on (with the
// depth its content is searched at). Nothing is copied or written on the way.
struct FolderFind {
    fs::path path;
    bool isArchive = false;
    // Depth of the folder where the search stopped, with the chosen folder as 0. The content of an
    // archive found there is searched from depth + 1.
    int depth = 0;
};

// Goes down while there is exactly one way to go. The manifest is looked for before the depth is
// checked, so with a limit of 2 "a/b/c/manifest.json" is still found at depth 3, but the folder
// "c" is not listed when it has no manifest.
std::expected<FolderFind, StageError> findInFolder(const fs::path& folder, int depth) {
    if (itemExists(folder / kManifestName)) return FolderFind{folder, false, depth};
    if (depth > kMaxSearchDepth) return std::unexpected(StageError::refused(Failure::Kind::noManifest));
    auto level = searchLevel(folder);
    if (!level) return std::unexpected(level.error());
    // A single sub-folder wins over archives beside it. An archive is taken only when there are no
    // sub-folders, and two folders or two archives are refused because nothing says which one is
    // meant.
    if (level->folders.size() == 1) return findInFolder(level->folders.front(), depth + 1);
    if (level->folders.empty() && level->archives.size() == 1) return FolderFind{level->archives.front(), true, depth};
    return std::unexpected(StageError::refused(Failure::Kind::noManifest));
}

// A path from the manifest as the missing-file check reads it: cut at "#" and "?", leading
// "/" dropped.
std::string referencedPath(std::string_view text) {
    // Returns the first piece that is not empty, not simply the text before the separator:
    // "popup.html?tab=1#top" becomes "popup.html?tab=1" and then "popup.html", while "#top" gives
    // "top".
    auto cut = [](std::string_view value, char separator) {
        std::size_t start = 0;
        while (start <= value.size()) {
            auto next = value.find(separator, start);
            auto piece = value.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
            if (!piece.empty()) return piece;
            if (next == std::string_view::npos) break;
            start = next + 1;
        }
        return value;
    };
    std::string_view path = cut(cut(text, '#'), '?');
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return std::string(path);
}

// The path split at "/", or nothing when a part is ".." (it would leave the root).
std::optional<std::vector<std::string>> insideRoot(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Whether `parts` below `root` exists, looked up one component at a time without following a
// link out of the root.
bool existsInside(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path current = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        current /= parts[i];
        std::error_code code;
        const auto status = fs::symlink_status(current, code);
        if (code || !fs::exists(status)) return false;
        // Each part but the last must be a real folder; a link to a folder fails here because its
        // status was read without following it. The last part may be of any type.
        if (i + 1 < parts.size() && !fs::is_directory(status)) return false;
    }
    return true;
}

// Manifest values may be one string or a list, so both are accepted, nested lists too. Other types
// are ignored and do not count as missing files.
void collectPaths(const json& value, std::vector<std::string>& out) {
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const auto& element : value) collectPaths(element, out);
    }
}

// The pointer leads into `object` and is valid only while that value lives unchanged. It is null
// when the key is absent or the value is no object; a key set to JSON null still gives a pointer.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

StageResult writeInPlace(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the state is tested, because buffered bytes may reach the disk only now and a
    // full disk would otherwise go unnoticed.
    out.close();
    if (!out) return std::unexpected(StageError::fileSystem(std::strerror(errno)));
    return {};
}

// Rewrites the whole file from the parsed value, so comments and the original key order and layout
// are lost.
StageResult writeManifest(const fs::path& extension, const json& manifest) {
    // nlohmann::json keeps keys sorted and never escapes "/".
    auto written = writeFileAtomically(extension / kManifestName, manifest.dump(2) + "\n", 0644);
    if (!written) return std::unexpected(StageError::fileSystem(written.error()));
    return {};
}

}  // namespace

std::string userMessage(const Failure& failure) {
    switch (failure.kind) {
        case Failure::Kind::invalidCRX:
            return tr("This .crx file is damaged or uses a format Quorvel doesn't support.");
        case Failure::Kind::unsupportedFile:
            return tr("This isn't an extension file. Choose an unpacked folder, a .zip or a .crx file.");
        case Failure::Kind::encrypted:
            return tr("This .zip file is password-protected. Unzip it first, then choose the unzipped folder in "
                      "Settings → Extensions.");
        case Failure::Kind::damaged:
            return tr("This .zip file is damaged or uses a format Quorvel doesn't support.");
        case Failure::Kind::unsafeEntries:
            return tr("This package holds files whose names would put them outside the extension's folder or clash "
                      "with each other, so Quorvel won't unpack it.");
        // The numbers are part of the translated text and are not taken from ExtractionLimits, so
        // a change to the limits needs a change here too.
        case Failure::Kind::tooLarge:
            return tr("This package is too large to add: an extension may hold at most 50,000 files and 1 GB, and "
                      "an archive may be at most 512 MB.");
        // Both kinds leave the switch for the shared text below it; the paths listed in a
        // missingFiles failure are not shown to the user.
        case Failure::Kind::noManifest:
        case Failure::Kind::missingFiles:
            break;
    }
    return tr("There's no extension in this file that can be added directly. If you downloaded it from a site like "
              "GitHub, go back to the download page and get the file made for Chrome (usually a .zip or .crx, often "
              "with “chrome” in its name), not “Source code”. The easiest way is to add extensions from the Chrome "
              "Web Store.");
}

std::string StageError::userMessage() const {
    if (const auto* refused = failure()) return ExtensionPackage::userMessage(*refused);
    return trf("The extension's files couldn't be read or written (%@).", std::get<std::string>(reason));
}

// Tests characters only, not length: an empty text gives false, and "abcq" gives true because of
// the "q".
bool containsNonStoreIdCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c < 'a' || c > 'p'; });
}

StageResult extractArchive(const fs::path& archive, const fs::path& target, const Unzip& unzip) {
    // An error in reading the size is not reported here; the read that follows deals with a file
    // that cannot be opened. Checking first keeps an oversized file out of memory.
    std::error_code sizeCode;
    const auto size = fs::file_size(archive, sizeCode);
    if (!sizeCode && size > static_cast<std::uintmax_t>(ExtractionLimits{}.packageBytes))
        return std::unexpected(StageError::refused(Failure::Kind::tooLarge));
    auto text = readText(archive);
    if (!text) return std::unexpected(text.error());
    std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    // Declared outside the branch because `data` may point into it until the archive has been
    // written out.
    Bytes payload;
    if (isCRX(data)) {
        // A package whose signature does not hold may have been changed by anyone on its way.
        auto verified = verifyCrx(data);
        if (!verified) return std::unexpected(StageError{verified.error()});
        payload = std::move(verified->archive);
        data = payload;
    } else if (data.size() < 4 || std::memcmp(data.data(), "PK\3\4", 4) != 0) {
        return std::unexpected(StageError::refused(Failure::Kind::unsupportedFile));
    }
    // When the entries cannot be listed, no refusal is made here and the outcome is left to
    // `unzip`.
    if (auto entries = readZipEntries(data)) {
        if (std::any_of(entries->begin(), entries->end(), [](const ZipEntry& e) { return e.isEncrypted; }))
            return std::unexpected(StageError::refused(Failure::Kind::encrypted));
    }

    // Named after the target and placed beside it, so "x.staging" is unpacked from
    // "x.staging.zip". For a CRX this holds only the archive inside it, not the whole file.
    const fs::path temporary = target.parent_path() / (target.filename().string() + ".zip");
    auto written = writeFileAtomically(
        temporary, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0600);
    if (!written) return std::unexpected(StageError::fileSystem(written.error()));
    std::error_code code;
    fs::create_directories(target, code);
    if (code) {
        removeQuietly(temporary);
        return std::unexpected(fileError(code));
    }
    auto unpacked = unzip({.zip = temporary, .target = target});
    // Removed before the result is looked at, so it goes after a failed unpacking as well.
    // Anything already written to the target stays for the caller to clear.
    removeQuietly(temporary);
    return unpacked;
}

// Follows the same rules as findInFolder but unpacks a lone archive on the way, writing into
// `folder`. It is therefore meant for folders inside staging, not for one chosen by the user.
std::expected<fs::path, StageError> locateManifestRoot(const fs::path& folder, const Unzip& unzip, int depth) {
    if (itemExists(folder / kManifestName)) return folder;
    if (depth > kMaxSearchDepth) return std::unexpected(StageError::refused(Failure::Kind::noManifest));
    auto level = searchLevel(folder);
    if (!level) return std::unexpected(level.error());
    if (level->folders.size() == 1) return locateManifestRoot(level->folders.front(), unzip, depth + 1);
    if (level->folders.empty() && level->archives.size() == 1) {
        // The depth in the name keeps the levels apart. The folder above has already been listed,
        // so the new one cannot change the choice just made.
        const fs::path nested = folder / ("quorvel-unpacked-" + std::to_string(depth));
        auto extracted = extractArchive(level->archives.front(), nested, unzip);
        if (!extracted) return std::unexpected(extracted.error());
        return locateManifestRoot(nested, unzip, depth + 1);
    }
    return std::unexpected(StageError::refused(Failure::Kind::noManifest));
}

// Works in two passes: collect the paths from the manifest keys, then clean each one, drop repeats
// and look it up below the root.
std::vector<std::string> missingReferencedFiles(const fs::path& root) {
    auto manifest = readManifest(root);
    if (!manifest) return {};

    std::vector<std::string> referenced;
    if (const json* background = member(*manifest, "background"); background && background->is_object()) {
        for (const char* key : {"service_worker", "scripts", "page"})
            if (const json* value = member(*background, key)) collectPaths(*value, referenced);
    }
    if (const json* scripts = member(*manifest, "content_scripts");
        scripts && scripts->is_array() &&
        std::all_of(scripts->begin(), scripts->end(), [](const json& e) { return e.is_object(); })) {
        for (const auto& script : *scripts) {
            for (const char* key : {"js", "css"})
                if (const json* value = member(script, key)) collectPaths(*value, referenced);
        }
    }
    for (const char* key : {"action", "browser_action", "page_action"}) {
        if (const json* action = member(*manifest, key); action && action->is_object())
            if (const json* popup = member(*action, "default_popup")) collectPaths(*popup, referenced);
    }
    if (const json* options = member(*manifest, "options_page")) collectPaths(*options, referenced);
    if (const json* options = member(*manifest, "options_ui"); options && options->is_object())
        if (const json* page = member(*options, "page")) collectPaths(*page, referenced);

    std::vector<std::string> missing;
    std::vector<std::string> seen;
    for (const auto& text : referenced) {
        std::string path = referencedPath(text);
        if (path.empty() || path.find("://") != std::string::npos) continue;
        // Compared after cutting, so "/a.js" and "a.js?v=2" are one path and are reported once.
        if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
        seen.push_back(path);
        auto parts = insideRoot(path);
        if (!parts || !existsInside(root, *parts)) missing.push_back(path);
    }
    return missing;
}

// A service worker gets a wrapper that loads the shim and then the worker; a script list gets the
// shim as its first entry. Either way the shim must run before the extension's code, since it can
// only record listeners added after it replaced addListener. An extension without a usable
// background is left as it is and counts as success.
StageResult installStartupShim(const fs::path& extension) {
    auto text = readText(extension / kManifestName);
    if (!text) return std::unexpected(text.error());
    json manifest = json::parse(*text, nullptr, false, true);
    if (manifest.is_discarded()) return std::unexpected(StageError::fileSystem("manifest.json is not valid JSON"));
    if (!manifest.is_object()) return {};
    auto background = manifest.find("background");
    if (background == manifest.end() || !background->is_object()) return {};

    if (auto worker = background->find("service_worker"); worker != background->end() && worker->is_string()) {
        std::string path = worker->get<std::string>();
        // The wrapper is already in place; wrapping again would make it import itself.
        if (path.ends_with(kBackgroundWrapperFileName)) return {};
        if (path.starts_with('/')) path.erase(0, 1);
        std::vector<std::string> parts;
        for (std::size_t start = 0; start <= path.size();) {
            auto slash = path.find('/', start);
            auto part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (part == "..") return {};
            if (!part.empty()) parts.push_back(part);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // Looked up without following links, so the wrapper can only be written inside.
        if (parts.empty() || !existsInside(extension, parts)) return {};
        const auto lastSlash = path.rfind('/');
        // For "js/bg.js" the folder is "js" and the file "bg.js", so the wrapper becomes
        // "js/__quorvel_background.js" and loads "./bg.js". Staying in the same folder keeps
        // relative importScripts paths of a classic worker valid, as they resolve against the
        // address of the worker script.
        const std::string folderPart = lastSlash == std::string::npos ? "" : path.substr(0, lastSlash);
        const std::string fileName = lastSlash == std::string::npos ? path : path.substr(lastSlash + 1);
        auto type = background->find("type");
        // Module workers cannot call importScripts and classic ones cannot use import statements,
        // so the wrapper has to match the declared type. Both forms run their files in the order
        // written.
        const bool module = type != background->end() && type->is_string() && type->get<std::string>() == "module";

        // The shim and wrapper are written before the manifest, so a failure up to that point
        // leaves a manifest that still names the original worker.
        if (auto shim = writeInPlace(extension / kStartupShimFileName, kStartupShim); !shim) return shim;
        const std::string wrapper =
            module ? "import \"/" + std::string(kStartupShimFileName) + "\";\nimport \"./" + fileName + "\";\n"
                   : "importScripts(\"/" + std::string(kStartupShimFileName) + "\", \"./" + fileName + "\");\n";
        const fs::path wrapperFolder = folderPart.empty() ? extension : extension / folderPart;
        if (auto written = writeInPlace(wrapperFolder / kBackgroundWrapperFileName, wrapper); !written) return written;
        (*background)["service_worker"] = folderPart.empty() ? std::string(kBackgroundWrapperFileName)
                                                             : folderPart + "/" + std::string(kBackgroundWrapperFileName);
        return writeManifest(extension, manifest);
    }

    // Reached only when there is no service worker given as a string; a list with an element that
    // is no string is left alone.
    auto scripts = background->find("scripts");
    if (scripts == background->end() || !scripts->is_array() ||
        !std::all_of(scripts->begin(), scripts->end(), [](const json& e) { return e.is_string(); }))
        return {};
    // A list that already names the shim is kept, so a second run does not add it twice.
    for (const auto& script : *scripts)
        if (script.get<std::string>() == kStartupShimFileName) return {};
    if (auto shim = writeInPlace(extension / kStartupShimFileName, kStartupShim); !shim) return shim;
    json list = json::array({std::string(kStartupShimFileName)});
    for (const auto& script : *scripts) list.push_back(script);
    *scripts = std::move(list);
    return writeManifest(extension, manifest);
}

StageResult stage(const fs::path& source, const fs::path& destination, const Unzip& unzip,
                  const ExtractionLimits& folderLimits) {
    // A sibling of the destination, so the final rename normally stays within one file system.
    // What an interrupted run left under this name is cleared before work starts.
    const fs::path staging = destination.parent_path() / (destination.filename().string() + ".staging");
    removeQuietly(staging);
    std::error_code ignored;
    fs::create_directories(destination.parent_path(), ignored);

    // Wrapped in a lambda so that each early return still passes through the removal of the
    // staging folder below.
    auto run = [&]() -> StageResult {
        std::error_code code;
        // Starts as the staging folder itself, which is right for a copied folder because its
        // manifest root is copied to the top. The archive paths replace it with the folder their
        // search finds.
        std::expected<fs::path, StageError> root = staging;
        if (fs::is_directory(source, code)) {
            // A chosen folder is searched where it is, and only the extension found in it is
            // copied, within the limits an archive has.
            auto found = findInFolder(source, 0);
            if (!found) return std::unexpected(found.error());
            if (found->isArchive) {
                const fs::path nested = staging / ("quorvel-unpacked-" + std::to_string(found->depth));
                if (auto extracted = extractArchive(found->path, nested, unzip); !extracted) return extracted;
                // Continues one level below the folder that held the archive, so unpacking does
                // not start the depth count afresh.
                root = locateManifestRoot(nested, unzip, found->depth + 1);
            } else {
                // Measured first, so a folder over the limits is refused before any of it is
                // copied.
                if (auto fits = checkFolderSize(found->path, folderLimits); !fits) return fits;
                if (auto copied = copyRegularTree(found->path, staging); !copied) return copied;
            }
        } else if (auto extracted = extractArchive(source, staging, unzip); !extracted) {
            return extracted;
        } else {
            root = locateManifestRoot(staging, unzip, 0);
        }
        if (!root) return std::unexpected(root.error());
        auto missing = missingReferencedFiles(*root);
        if (!missing.empty()) {
            if (missing.size() > kMaxMissingListed) missing.resize(kMaxMissingListed);
            return std::unexpected(StageError{Failure{Failure::Kind::missingFiles, std::move(missing)}});
        }
        // A rename cannot replace a folder that has contents, so the old one has to go first. The
        // root may lie deep inside staging; whatever surrounds it is removed with staging
        // afterwards.
        removeQuietly(destination);
        fs::rename(*root, destination, code);
        if (code) return std::unexpected(fileError(code));
        // Without the shim the extension still works; only its menus are not made again.
        (void)installStartupShim(destination);
        return {};
    };
    auto result = run();
    removeQuietly(staging);
    return result;
}

// The budget is created anew for each call and shared by the extractions within it, so nested
// archives draw on what the outer one left.
StageResult stage(const fs::path& source, const fs::path& destination) {
    return stage(source, destination, safeUnzip(std::make_shared<ExtractionBudget>()), ExtractionLimits{});
}

}  // namespace qv::ExtensionPackage

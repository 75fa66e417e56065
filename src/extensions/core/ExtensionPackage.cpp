#include "extensions/core/ExtensionPackage.hpp"

#include <glib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <set>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace qv::ExtensionPackage {
namespace {

constexpr std::int64_t kMinArchiveSize = 22;  // no ZIP archive is 22 bytes or shorter
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kManifestVersionKey = "\"manifest_version\"";
constexpr int kMaxFolderDescent = 3;

// Two encodings of the same accented name are the same name.
std::string normalized(std::string_view text) {
    gchar* nfc = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC);
    if (!nfc) return std::string(text);
    std::string result(nfc);
    g_free(nfc);
    return result;
}

std::string lowercased(std::string_view text) {
    gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string result(lower);
    g_free(lower);
    return result;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct KeptEntry {
    const ZipEntry* entry;
    std::vector<std::string> components;  // NFC, no empty parts
    bool isFolderEntry;                   // the stored name ends in "/"
};

std::vector<KeptEntry> keptEntries(const std::vector<ZipEntry>& entries) {
    std::vector<KeptEntry> kept;
    for (const auto& entry : entries) {
        std::vector<std::string> components;
        bool hidden = false;
        std::string_view rest = entry.name;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            std::string_view part = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
            if (part.empty()) continue;
            // Resource forks and hidden files or folders at any depth are not part of a package.
            if (part == "__MACOSX" || part.front() == '.') {
                hidden = true;
                break;
            }
            components.push_back(normalized(part));
        }
        if (hidden || components.empty()) continue;
        kept.push_back(KeptEntry{&entry, std::move(components), endsWith(entry.name, "/")});
    }
    return kept;
}

bool startsWithFolder(const KeptEntry& kept, const std::vector<std::string>& folder) {
    return kept.components.size() > folder.size() &&
           std::equal(folder.begin(), folder.end(), kept.components.begin());
}

// An encrypted manifest or one that cannot be decoded still marks an extension: the install
// decides. Only a readable manifest without the key, or an oversized one, says no.
bool manifestAnswer(const ZipEntry& entry, const ByteSource& source, const Inflater& inflater) {
    if (entry.isEncrypted) return true;
    if (entry.uncompressedSize > kMaxManifestSize || entry.compressedSize > kMaxManifestSize) return false;
    auto data = readEntryData(entry, source, inflater);
    if (!data) return true;
    std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    return text.find(kManifestVersionKey) != std::string_view::npos;
}

}  // namespace

std::optional<Bytes> inflate(std::span<const std::uint8_t> compressed, std::int64_t expectedSize) {
    if (expectedSize == 0) return Bytes{};
    if (expectedSize < 0 || expectedSize > kMaxInflatedSize || compressed.empty()) return std::nullopt;

    Bytes output;
    try {
        output.resize(static_cast<std::size_t>(expectedSize));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());  // at most kMaxInflatedSize

    // zlib counts input in 32 bits: longer input is handed over in pieces.
    const std::uint8_t* next = compressed.data();
    std::size_t remaining = compressed.size();
    while (stream.avail_out > 0) {
        if (stream.avail_in == 0 && remaining > 0) {
            auto piece = std::min<std::size_t>(remaining, UINT_MAX);
            stream.next_in = const_cast<Bytef*>(next);
            stream.avail_in = static_cast<uInt>(piece);
            next += piece;
            remaining -= piece;
        }
        int status = ::inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK) break;  // the stream ended short, is damaged, or has no more input
    }
    const bool filled = stream.avail_out == 0;
    inflateEnd(&stream);
    if (!filled) return std::nullopt;
    return output;
}

bool findManifestEntry(const std::vector<ZipEntry>& entries, const ByteSource& source, const Inflater& inflater) {
    const auto kept = keptEntries(entries);
    if (kept.empty()) return false;

    std::vector<std::string> folder;
    for (int level = 0;; ++level) {
        for (const auto& candidate : kept) {
            if (candidate.components.size() == folder.size() + 1 && !candidate.isFolderEntry &&
                startsWithFolder(candidate, folder) && candidate.components.back() == kManifestName)
                return manifestAnswer(*candidate.entry, source, inflater);
        }
        if (level == kMaxFolderDescent) return false;

        std::set<std::string> folderNames;
        std::vector<const std::string*> nestedArchives;
        for (const auto& candidate : kept) {
            if (!startsWithFolder(candidate, folder)) continue;
            const std::string& next = candidate.components[folder.size()];
            if (candidate.components.size() == folder.size() + 1 && !candidate.isFolderEntry) {
                auto lower = lowercased(next);
                if (endsWith(lower, ".crx") || endsWith(lower, ".zip")) nestedArchives.push_back(&next);
            } else {
                folderNames.insert(next);
            }
        }
        if (folderNames.size() == 1) {
            folder.push_back(*folderNames.begin());
            continue;
        }
        // A lone packed extension counts without being opened; a lone archive of another kind
        // is not looked into.
        if (folderNames.empty() && nestedArchives.size() == 1) return endsWith(lowercased(*nestedArchives[0]), ".crx");
        return false;
    }
}

bool isExtensionArchive(const std::filesystem::path& path, const Inflater& inflater) {
    gchar* extension = g_ascii_strdown(path.extension().c_str(), -1);
    const bool packageName = std::string_view(extension) == ".zip" || std::string_view(extension) == ".crx";
    g_free(extension);
    if (!packageName) return false;

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool answer = false;
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size > kMinArchiveSize) {
        // A CRX header in front of the archive needs no test of its own: it becomes the base.
        FileByteSource source(fd, size);
        auto directory = readZipDirectory(source);
        if (directory && hasSoundLayout(*directory)) answer = findManifestEntry(directory->entries, source, inflater);
    }
    ::close(fd);
    return answer;
}

}  // namespace qv::ExtensionPackage

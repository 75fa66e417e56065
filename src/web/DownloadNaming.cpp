#include "web/DownloadNaming.hpp"

#include <glib.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace qv {

namespace {

// Past this the numbered names are not worth trying: something else is wrong with the folder.
constexpr unsigned kMaxCounter = 10000;
// A longer "extension" is a dot inside a long name rather than a file type; cutting such a
// name to length does not try to keep it.
constexpr std::size_t kMaxKeptExtensionBytes = 64;

constexpr std::string_view kFallbackName = "download";

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest start of `text` of at most `bytes` bytes that ends between two characters.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && isContinuationByte(text[bytes])) --bytes;
    return text.substr(0, bytes);
}

// The name split before its last dot: ("backup.tar", ".gz"). A name whose only dot is its first
// character, or that ends in a dot, has no extension.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// stem + marker + extension, with the stem cut so that the whole fits a file name.
std::string composeName(std::string_view stem, std::string_view marker, std::string_view extension) {
    if (stem.size() + marker.size() + extension.size() <= kMaxDownloadNameBytes)
        return std::string(stem).append(marker).append(extension);
    std::string joined;
    if (extension.size() > kMaxKeptExtensionBytes) {
        joined = std::string(stem).append(extension);
        stem = joined;
        extension = {};
    }
    const std::size_t room = kMaxDownloadNameBytes - marker.size() - extension.size();
    return std::string(utf8Prefix(stem, room)).append(marker).append(extension);
}

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

// Control characters (C0, DEL and C1) and backslashes replaced by "_".
std::string withoutControlCharacters(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls are U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            result += '_';
            ++i;
        } else if (c < 0x20 || c == 0x7F || c == '\\') {
            result += '_';
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

DownloadPathError errorFor(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return DownloadPathError::folderUnavailable;
    case EACCES:
    case EPERM:
    case EROFS:
        return DownloadPathError::notPermitted;
    default:
        return DownloadPathError::failed;
    }
}

}  // namespace

std::string safeDownloadName(std::string_view suggested) {
    if (const std::size_t slash = suggested.rfind('/'); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    // Control characters first: mending would turn a NUL into U+FFFD rather than "_".
    std::string name = validUtf8(withoutControlCharacters(suggested));
    name.erase(0, name.find_first_not_of(". "));
    if (name.empty()) return std::string(kFallbackName);
    const auto [stem, extension] = splitExtension(name);
    return composeName(stem, {}, extension);
}

std::expected<std::filesystem::path, DownloadPathError> reserveUniqueDownloadPath(const std::filesystem::path& folder,
                                                                                 std::string_view name) {
    const std::string safe = safeDownloadName(name);
    const auto [stem, extension] = splitExtension(safe);
    for (unsigned counter = 0; counter <= kMaxCounter; ++counter) {
        std::filesystem::path candidate =
            folder / (counter == 0 ? safe : composeName(stem, " (" + std::to_string(counter) + ")", extension));
        int fd = -1;
        do {
            // O_NOFOLLOW: a link planted under the name is never followed (O_EXCL alone already
            // refuses it, this says so twice).
            fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return std::unexpected(errorFor(errno));
    }
    return std::unexpected(DownloadPathError::noFreeName);
}

}  // namespace qv

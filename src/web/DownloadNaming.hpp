#pragma once

// Where a download is written: the name a site suggests made safe to use as one file name, and
// a free place for it in the downloads folder, taken without a window in which another
// download could take the same one.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// The longest file name most Linux file systems take, in bytes.
inline constexpr std::size_t kMaxDownloadNameBytes = 255;

// The suggested name reduced to a plain file name that stays in the folder it is saved in:
// only its last "/"-separated part is kept; backslashes and control characters become "_";
// leading dots and spaces are dropped (no hidden files, no "." or ".."); text that is not
// UTF-8 is mended; a name longer than kMaxDownloadNameBytes is cut at a character boundary,
// keeping its extension. What is left empty becomes "download". Applying it twice changes
// nothing more.
std::string safeDownloadName(std::string_view suggested);

enum class DownloadPathError {
    folderUnavailable,  // the folder does not exist or is not a folder
    notPermitted,       // the folder may not be written
    failed,             // any other failure of the file system
    noFreeName,         // every numbered name tried is taken
};

// Creates an empty file for the download in `folder` and gives its path. The name is
// safeDownloadName(name); when a file (or anything else) of that name exists, " (1)", " (2)" …
// go before the extension (the part after the last dot): report.pdf, report (1).pdf,
// backup.tar (1).gz, notes (1). The file is created exclusively (O_EXCL), so two downloads of
// one name made at the same time get two files; the download then writes into the file it
// was given, overwriting the empty one.
std::expected<std::filesystem::path, DownloadPathError> reserveUniqueDownloadPath(const std::filesystem::path& folder,
                                                                                 std::string_view name);

}  // namespace qv

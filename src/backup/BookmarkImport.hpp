#pragma once

// Reading the HTML bookmarks file that browsers export (the Netscape bookmark format: nested
// DL lists whose DT entries are an H3 folder heading followed by its own list, or an A link).
//
// The file comes from outside, so the scan is a single left-to-right pass: every search that
// could be repeated from many starting points (the next ">", the next closing tag) is looked
// up once and reused, and no input makes the work more than linear in its length. Memory stays
// proportional to the file: folder paths are capped in depth and title length, the number of
// folders is capped, and a bookmark does not carry a copy of its folder's path.

#include "store/ImportedBookmark.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The links that share one folder path. Sub-folders are folders of their own with a longer path.
struct ImportedBookmarkFolder {
    std::vector<std::string> path;  // outermost first; empty for links outside every folder
    std::vector<ImportedBookmark> bookmarks;  // at least one, in file order
    bool isToolbar = false;  // the folder, or one it lies in, is the browser's toolbar folder

    // The path joined with U+001F; the selection of the import sheet is keyed by it.
    std::string key() const;

    friend bool operator==(const ImportedBookmarkFolder&, const ImportedBookmarkFolder&) = default;
};

namespace bookmark_import {
// Folders nested deeper than this are filed with their deepest ancestor within the limit.
inline constexpr std::size_t kMaxFolderDepth = 32;
// Longer folder titles are cut (at a character boundary) to this many bytes.
inline constexpr std::size_t kMaxFolderTitleBytes = 256;
// Links found in further folders are filed with the links outside every folder; imported
// bookmarks keep no folders anyway, the folders only help choosing.
inline constexpr std::size_t kMaxFolders = 10000;
// The largest file the import reads.
inline constexpr std::uintmax_t kMaxFileBytes = 20971520;
}  // namespace bookmark_import

// Toolbar folders first, then the others, each group in the order of its first link. Never
// fails: text that holds no usable http or https link gives an empty list.
std::vector<ImportedBookmarkFolder> parseBookmarksHTML(std::string_view text);

// Character references: amp, lt, gt, quot, apos, nbsp (a plain space) in any letter case, and
// decimal or hexadecimal numeric ones. A reference whose ";" is more than 10 characters after
// its "&" is not one; an unknown one is kept as written.
std::string decodeHTMLEntities(std::string_view text);
std::optional<std::string> decodeHTMLEntity(std::string_view name);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

// What reading a chosen file gave: the folders, or the message to show (then `folders` is empty).
struct BookmarksFileResult {
    std::vector<ImportedBookmarkFolder> folders;
    std::string error;
};

// Refuses a file over the size limit, reads and decodes it and parses it; a file that holds no
// bookmark gives the message naming the file. Messages are in the interface language.
BookmarksFileResult readBookmarksFile(const std::string& path);

}  // namespace qv

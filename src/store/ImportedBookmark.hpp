#pragma once

// A bookmark read from an HTML bookmarks file, as the import hands it to the store.

#include <string>
#include <vector>

namespace qv {

struct ImportedBookmark {
    std::string title;  // possibly empty
    std::string url;    // the address text as the file has it
    std::vector<std::string> folderPath;  // the folders it was found in, outermost first

    friend bool operator==(const ImportedBookmark&, const ImportedBookmark&) = default;
};

}  // namespace qv

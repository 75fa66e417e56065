// Feeds arbitrary bytes, decoded as the import decodes a chosen file, to the bookmarks parser
// and checks what it promises: no empty folder, toolbar folders first, every folder path once,
// every address once and an http or https address with a host, paths within the depth limit.

#include "backup/BookmarkImport.hpp"
#include "model/Url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = qv::decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto folders = qv::parseBookmarksHTML(text);

    std::set<std::string> keys;
    std::set<std::string> addresses;
    bool toolbarGroup = true;
    for (const auto& folder : folders) {
        if (folder.bookmarks.empty() || folder.path.size() > qv::bookmark_import::kMaxFolderDepth) std::abort();
        if (folder.isToolbar && !toolbarGroup) std::abort();
        toolbarGroup = folder.isToolbar;
        if (!keys.insert(folder.key()).second) std::abort();
        for (const auto& bookmark : folder.bookmarks) {
            if (!addresses.insert(bookmark.url).second) std::abort();
            const auto url = qv::Url::parse(bookmark.url);
            if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->host() || url->host()->empty())
                std::abort();
        }
    }
    if (folders.size() > qv::bookmark_import::kMaxFolders + 1) std::abort();

    // Decoding references only ever shortens text or keeps it as it is.
    if (qv::decodeHTMLEntities(text).size() > text.size()) std::abort();
    return 0;
}

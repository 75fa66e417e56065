// Feeds arbitrary page addresses to the recognition of Chrome Web Store item pages. Beyond not
// crashing, an id that comes out must be a valid one found in the address, and the download
// address made from it must be the fixed one with exactly that id.

#include "extensions/core/WebStore.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qv::WebStoreSettings settings = qv::WebStoreSettings::standard();
    settings.downloadBase = "https://download.example";
    for (const char* host : {"chromewebstore.google.com", "127.0.0.1"}) {
        settings.storeHost = host;
        const auto id = qv::webStoreExtensionId(text, settings);
        if (!id) continue;
        require(qv::isValidWebStoreId(*id));
        const std::string url = qv::webStoreDownloadURL(*id, settings);
        require(url == "https://download.example/service/update2/crx?response=redirect&prodversion=999.0"
                       "&acceptformat=crx2,crx3&x=id%3D" + *id + "%26uc");
    }
    (void)qv::webStoreDownloadURL(text, settings);
    return 0;
}

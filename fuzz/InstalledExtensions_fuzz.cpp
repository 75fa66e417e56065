// Feeds arbitrary text to the reader of "extensions.json". A list it accepts must be written
// and read back to the same records, and the written form must read back to itself.

#include "extensions/core/InstalledExtension.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto list = qv::decodeInstalledExtensions(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!list) return 0;
    const std::string written = qv::encodeInstalledExtensions(*list);
    auto again = qv::decodeInstalledExtensions(written);
    if (!again || *again != *list || qv::encodeInstalledExtensions(*again) != written) std::abort();
    for (const auto& record : *list) (void)qv::namesOwnFolder(record);
    return 0;
}

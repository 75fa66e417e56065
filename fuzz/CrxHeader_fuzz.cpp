// Feeds arbitrary bytes to the CRX signature check. Whatever it accepts must be the same
// archive that the plain header cut finds, with an id of 32 letters from "a" to "p".

#include "extensions/core/CrxVerifier.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv::ExtensionPackage;
    std::span<const std::uint8_t> bytes(data, size);
    auto verified = verifyCrx(bytes);
    if (!verified) return 0;
    auto payload = crxPayload(bytes);
    if (!payload || *payload != verified->archive) std::abort();
    if (verified->extensionId.size() != 32) std::abort();
    for (char c : verified->extensionId)
        if (c < 'a' || c > 'p') std::abort();
    return 0;
}

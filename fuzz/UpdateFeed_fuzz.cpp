// Feeds arbitrary bytes to the update feed reader (as if a signed feed said them). A feed it
// accepts must hold only what the updater relies on: a well-formed build and version, an
// address it may fetch, a size within the limit and notes that are valid UTF-8.

#include "update/UpdateFeed.hpp"
#include "update/UpdateVersion.hpp"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (auto policy : {qv::UpdateAddressPolicy::httpsOnly, qv::UpdateAddressPolicy::allowLoopbackHttp}) {
        const auto item = qv::parseUpdateFeed(bytes, policy);
        if (!item) continue;
        require(qv::isValidBuild(item->build));
        require(qv::isValidDisplayVersion(item->version));
        require(qv::isAllowedUpdateAddress(item->url, policy));
        require(item->size > 0 && item->size <= qv::kMaximumUpdateBytes);
        require(item->notes.size() <= qv::kMaximumReleaseNotesBytes);
        require(g_utf8_validate(item->notes.data(), static_cast<gssize>(item->notes.size()), nullptr));
        // Ordering a build with itself and with the running build never misbehaves.
        require(qv::compareBuilds(item->build, item->build) == 0);
        (void)qv::compareBuilds(item->build, "41");
    }
    return 0;
}

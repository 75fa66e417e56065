// Feeds arbitrary bytes to the address-bar conversion and the host and title readers. Beyond
// not crashing, an address that comes out must read back as itself and hold nothing that
// parsing refuses.

#include "model/AddressHelpers.hpp"
#include "model/Enums.hpp"
#include "model/Url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkAddress(const qv::Url& url) {
    const std::string& text = url.absoluteString();
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        require(c > 0x20 && c < 0x7F);
    }
    const auto again = qv::Url::parse(text);
    require(again.has_value() && again->absoluteString() == text);
    require(!url.scheme().empty());
    (void)qv::displayHost(text);
    if (url.host()) (void)qv::isLocalHost(*url.host());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (const auto engine : {qv::SearchEngine::google, qv::SearchEngine::bing, qv::SearchEngine::baidu,
                              qv::SearchEngine::duckduckgo}) {
        if (const auto url = qv::urlFromAddressInput(text, engine)) checkAddress(*url);
    }
    if (const auto url = qv::Url::parse(text)) checkAddress(*url);

    require(qv::unreadCountFromTitle(text) >= 0);
    (void)qv::isLocalHost(text);
    (void)qv::isIPv4Address(text);
    (void)qv::displayHost(text);
    return 0;
}

// Feeds arbitrary bytes as the answer of an IP-echo service to the proxy test. Whatever comes
// back is shown in the environment editor: valid UTF-8 text without white space at either end,
// and never an empty location.

#include "web/ProxyTester.hpp"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkShown(const std::string& text) {
    // JSON may spell a NUL character ("\u0000"), which g_utf8_validate stops at.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        require(g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr));
        start = end + 1;
    }
    constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
    if (text.empty()) return;
    require(kWhiteSpace.find(text.front()) == std::string_view::npos);
    require(kWhiteSpace.find(text.back()) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::optional<qv::EchoAnswer> answer;
    try {
        answer = qv::readEchoAnswer(body);
    } catch (...) {
        std::abort();  // the proxy test must never throw on what a service sends
    }
    if (!answer) return 0;
    require(body.find('{') != std::string_view::npos);
    if (answer->exitIP) checkShown(*answer->exitIP);
    if (answer->location) {
        require(!answer->location->empty());
        checkShown(*answer->location);
    }
    return 0;
}

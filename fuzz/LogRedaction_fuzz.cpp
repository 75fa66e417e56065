// Feeds arbitrary bytes to the log redaction. No address in what comes out has user
// information left; a proxy address with credentials, written into running text the way the
// network layer's messages carry it, comes out as the same address without them while the text
// around it reads as if redacted alone; text without an address is left as it is.

#include "model/BrowserEnvironment.hpp"
#include "platform/Log.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isSchemeChar(char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where user information would end its search for "@": path, query, fragment, white space or
// a control character.
bool endsAuthority(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == 0x7F || static_cast<unsigned char>(c) < 0x20;
}

// Every "scheme://" (a scheme holds a letter) in `text` is followed by an authority without "@".
void requireNoUserInfo(std::string_view text) {
    for (std::size_t pos = text.find("://"); pos != std::string_view::npos; pos = text.find("://", pos + 1)) {
        bool letter = false;
        for (std::size_t i = pos; i > 0 && isSchemeChar(text[i - 1]); --i) letter = letter || isLetter(text[i - 1]);
        if (!letter) continue;
        for (std::size_t i = pos + 3; i < text.size() && !endsAuthority(text[i]); ++i) require(text[i] != '@');
    }
}

// The next piece of `rest` up to a NUL byte (or its end).
std::string_view takePiece(std::string_view& rest) {
    const std::size_t end = rest.find('\0');
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string once = qv::redactUserInfo(text);
    require(once.size() <= text.size());
    requireNoUserInfo(once);
    require(qv::redactUserInfo(once) == once);
    if (text.find("://") == std::string_view::npos) require(once == text);

    // The first two bytes choose the proxy type, port and separators; the rest is split at NUL
    // bytes into the text before, user name, password, host and text after.
    if (size < 2) return 0;
    constexpr std::array<std::string_view, 4> kBefore{"", " ", "\n", "\t"};
    constexpr std::array<std::string_view, 4> kAfter{"", " ", "\n", "/"};
    std::string_view rest = text.substr(2);
    const std::string_view before = takePiece(rest);
    const std::string_view user = takePiece(rest);
    const std::string_view password = takePiece(rest);
    const std::string_view host = takePiece(rest);
    const std::string_view after = rest;
    if (user.empty()) return 0;

    qv::ProxyConfiguration proxy;
    proxy.type = (data[0] & 1) != 0 ? qv::ProxyType::socks5 : qv::ProxyType::http;
    proxy.port = static_cast<std::uint16_t>(1 + data[1] * 200);
    proxy.host = host.empty() ? std::string("proxy.test") : std::string(host);
    proxy.credential = qv::ProxyConfiguration::Credential{std::string(user), std::string(password)};
    // Text right before the address is kept apart from it, as in any message.
    const std::string_view leading = before.empty() ? kBefore[0] : kBefore[1 + (data[0] >> 1) % 3];
    const std::string_view trailing = after.empty() ? kAfter[0] : kAfter[1 + (data[0] >> 3) % 3];

    const std::string message =
        std::string(before) + std::string(leading) + proxy.uriWithCredential() + std::string(trailing) + std::string(after);
    const std::string expected = qv::redactUserInfo(before) + std::string(leading) + proxy.uri() + std::string(trailing) +
                                 qv::redactUserInfo(after);
    require(qv::redactUserInfo(message) == expected);
    return 0;
}

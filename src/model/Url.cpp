#include "model/Url.hpp"

#include "platform/UrlCoding.hpp"

#include <glib.h>

#include <memory>

namespace qv {

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return g_ascii_isxdigit(c); }

// Bytes that stand as they are in a user, path, query or fragment: printable ASCII except the
// characters that have no place in an address but that people paste anyway (" < > \ ^ ` { | }).
// Those and every byte outside ASCII are escaped rather than refused.
constexpr ByteSet kKeptAsWritten =
    ByteSet("!#$&'()*+,-./0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_abcdefghijklmnopqrstuvwxyz~");

// The component with what cannot stand in an address escaped and its own escapes kept; none
// when a "%" does not start an escape of two hexadecimal digits.
std::optional<std::string> escapeUnsafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto percent = text.find('%');
        out += percentEncode(text.substr(0, percent), kKeptAsWritten);
        if (percent == std::string_view::npos) break;
        if (percent + 2 >= text.size() || !isHexDigit(text[percent + 1]) || !isHexDigit(text[percent + 2])) {
            return std::nullopt;
        }
        out += text.substr(percent, 3);
        text.remove_prefix(percent + 3);
    }
    return out;
}

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !isAsciiAlpha(scheme.front())) return false;
    for (const char c : scheme) {
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// A registered name: letters, digits and the few marks a host name may carry. Escapes are
// refused so that the host we show is the host that is contacted.
bool isValidRegName(std::string_view host) {
    for (const char c : host) {
        if (isAsciiAlpha(c) || isAsciiDigit(c)) continue;
        switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
        case ')': case '*': case '+': case ',': case ';': case '=':
            continue;
        default:
            return false;
        }
    }
    return true;
}

bool hasSpaceOrControl(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return true;
    }
    return false;
}

bool isAscii(std::string_view text) {
    for (const char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    }
    return true;
}

struct GUriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::nullopt;
    }
    if (hasSpaceOrControl(text)) return std::nullopt;

    // The generic split of RFC 3986 (appendix B): scheme ":" ["//" authority] path
    // ["?" query] ["#" fragment].
    Url url;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    if (!isValidScheme(scheme)) return std::nullopt;
    std::string_view rest = text.substr(colon + 1);

    std::string rebuilt(scheme);
    rebuilt += ':';

    bool bracketed = false;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

        rebuilt += "//";
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const auto userinfo = escapeUnsafe(authority.substr(0, at));
            if (!userinfo) return std::nullopt;
            rebuilt += *userinfo;
            rebuilt += '@';
            authority.remove_prefix(at + 1);
        }
        std::string_view hostPart;
        std::string_view portPart;
        bool hasPort = false;
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            hostPart = authority.substr(0, close + 1);
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                hasPort = true;
                portPart = after.substr(1);
            }
            bracketed = true;
        } else {
            const auto portColon = authority.find(':');
            hostPart = authority.substr(0, portColon);
            if (portColon != std::string_view::npos) {
                hasPort = true;
                portPart = authority.substr(portColon + 1);
            }
        }
        for (const char c : portPart) {
            if (!isAsciiDigit(c)) return std::nullopt;
        }

        std::string host(hostPart);
        if (!bracketed) {
            if (!isAscii(host)) {
                std::unique_ptr<gchar, decltype(&g_free)> ascii(g_hostname_to_ascii(host.c_str()), &g_free);
                if (!ascii) return std::nullopt;
                host = ascii.get();
            }
            if (!isValidRegName(host)) return std::nullopt;
        }
        rebuilt += host;
        if (hasPort) {
            rebuilt += ':';
            rebuilt += portPart;
        }
        url.host_ = bracketed ? host.substr(1, host.size() - 2) : host;
    }

    const auto queryMark = rest.find_first_of("?#");
    auto path = escapeUnsafe(rest.substr(0, queryMark));
    if (!path) return std::nullopt;
    rest = queryMark == std::string_view::npos ? std::string_view() : rest.substr(queryMark);
    rebuilt += *path;
    url.path_ = std::move(*path);
    if (rest.starts_with('?')) {
        const auto hash = rest.find('#');
        auto query = escapeUnsafe(rest.substr(1, hash == std::string_view::npos ? hash : hash - 1));
        if (!query) return std::nullopt;
        rebuilt += '?';
        rebuilt += *query;
        url.query_ = std::move(*query);
        rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
    }
    if (rest.starts_with('#')) {
        auto fragment = escapeUnsafe(rest.substr(1));
        if (!fragment) return std::nullopt;
        rebuilt += '#';
        rebuilt += *fragment;
        url.fragment_ = std::move(*fragment);
    }

    // GLib checks what the split above leaves open: IPv6 literals and the port's range. Its
    // reading of the host must agree with ours, or the address is too odd to trust: a bracketed
    // host too, since GLib may split the authority elsewhere and never see the brackets.
    const std::unique_ptr<GUri, GUriDeleter> parsed(g_uri_parse(rebuilt.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed) return std::nullopt;
    const char* parsedHost = g_uri_get_host(parsed.get());
    if (url.host_.has_value() != (parsedHost != nullptr)) return std::nullopt;
    if (url.host_ && *url.host_ != parsedHost) return std::nullopt;
    if (const int port = g_uri_get_port(parsed.get()); port >= 0) url.port_ = port;

    url.scheme_ = std::string(scheme);
    for (char& c : url.scheme_) c = g_ascii_tolower(c);
    url.text_ = std::move(rebuilt);
    return url;
}

}  // namespace qv

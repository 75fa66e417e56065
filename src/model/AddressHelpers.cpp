/*
 * Turns text typed into an address field into a URL or a search, and answers questions about
 * addresses and page titles: what to show as the host, whether a host is local, how to drop a
 * password, which unread count a title carries. Parsing is built from small helpers that pass
 * around views into the caller's text, so nothing is copied until a result is put together. The
 * title scanner walks raw UTF-8 pointers and relies on its entry point to repair the text first.
 * The only state kept between calls is a constant table of suggested sites, built on first use.
 */
#include "model/AddressHelpers.hpp"

#include "platform/GObjectPtr.hpp"
#include "platform/L10n.hpp"
#include "platform/Text.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <array>
#include <limits>
#include <map>
#include <memory>

namespace qv {

namespace {

// "\s" of the title patterns: tab, line feed, form feed, carriage return and every Unicode
// separator (spaces, line and paragraph separators).
bool isPatternSpace(gunichar c) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r') return true;
    const GUnicodeType type = g_unichar_type(c);
    return type == G_UNICODE_SPACE_SEPARATOR || type == G_UNICODE_LINE_SEPARATOR ||
           type == G_UNICODE_PARAGRAPH_SEPARATOR;
}

// The pieces are views into `text`, so they live only as long as its buffer. The last piece is
// stored before the loop ends, because `find` then gives npos and `substr` takes the whole rest.
// "a//b" gives "a" and "b".
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        const std::string_view piece = text.substr(0, at);
        if (!piece.empty()) pieces.push_back(piece);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

// Leading separators are skipped along with the empty pieces, so "/a/b" gives "a". Text that is
// empty or made of separators alone comes back unchanged.
std::string_view firstPieceOrWhole(std::string_view text, char separator) {
    const auto pieces = splitDroppingEmpty(text, separator);
    return pieces.empty() ? text : pieces.front();
}

// An optional sign, then ASCII digits only, with a value from 0 to 255.
bool isOctetNumber(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) return false;
    int value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Stopping at the first value above 255 also keeps `value` from overflowing on a long run
        // of digits.
        if (value > 255) return false;
    }
    // "-0" passes because its value is still in range; "-1" does not.
    return !negative || value == 0;
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = g_ascii_tolower(c);
    return lower;
}

bool isLocalIPv4(const guint8* b) {
    // The mask keeps the upper four bits of the second byte, so 172.16 to 172.31 match (31 & 0xF0
    // is 16) and 172.32 does not.
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
           (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254);
}

bool isLocalIPv6(const guint8* b) {
    static constexpr std::array<guint8, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::equal(kLoopback.begin(), kLoopback.end(), b)) return true;
    if ((b[0] & 0xFE) == 0xFC) return true;                   // unique local, fc00::/7
    // The top two bits of the second byte must be 10, which covers fe80 to febf.
    return b[0] == 0xFE && (b[1] & 0xC0) == 0x80;             // link-local, fe80::/10
}

bool isLocalIPLiteral(const std::string& host) {
    // `c_str()` would end at a NUL, and only the part in front of it would be judged.
    if (host.find('\0') != std::string::npos) return false;
    const auto address = adoptGObject(g_inet_address_new_from_string(host.c_str()));
    if (!address) return false;
    // The bytes belong to `address`, which must stay alive while they are tested. The family
    // decides whether there are 4 or 16 of them.
    const guint8* bytes = g_inet_address_to_bytes(address.get());
    return g_inet_address_get_family(address.get()) == G_SOCKET_FAMILY_IPV4 ? isLocalIPv4(bytes)
                                                                             : isLocalIPv6(bytes);
}

// Reads one bracketed count, the cursor on its opening bracket: bracket, spaces, digits, an
// optional "+", spaces, closing bracket. Gives the digits and leaves the cursor after the
// closing bracket.
bool isOpeningBracket(gunichar c) { return c == '(' || c == '[' || c == 0xFF08 || c == 0x3010; }
bool isClosingBracket(gunichar c) { return c == ')' || c == ']' || c == 0xFF09 || c == 0x3011; }

// `digits` is a view into the scanned title, and `end` points just past the closing bracket, which
// lets a caller tell whether anything follows.
struct BracketedCount {
    std::string_view digits;
    const char* end;
};

// Expects valid UTF-8, since the GLib steps trust each lead byte for the length of its character.
// Digits of any script are accepted here; positiveCount later refuses those that are not ASCII.
// Opening and closing brackets need not be of the same kind.
std::optional<BracketedCount> readBracketedCount(const char* p, const char* end) {
    if (p >= end || !isOpeningBracket(g_utf8_get_char(p))) return std::nullopt;
    p = g_utf8_next_char(p);
    while (p < end && isPatternSpace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
    const char* digitsBegin = p;
    while (p < end && g_unichar_isdigit(g_utf8_get_char(p))) p = g_utf8_next_char(p);
    const char* digitsEnd = p;
    if (digitsBegin == digitsEnd) return std::nullopt;
    if (p < end && *p == '+') ++p;
    while (p < end && isPatternSpace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
    if (p >= end || !isClosingBracket(g_utf8_get_char(p))) return std::nullopt;
    return BracketedCount{{digitsBegin, static_cast<std::size_t>(digitsEnd - digitsBegin)}, g_utf8_next_char(p)};
}

// A count of at least 1 written in ASCII digits that fits a 64-bit signed integer.
std::optional<std::int64_t> positiveCount(std::string_view digits) {
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, so the sum cannot overflow. With 922337203685477580 read so
        // far, a next digit 7 gives exactly the maximum and passes, while 8 lowers the bound to
        // 922337203685477579 and is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1) return std::nullopt;
    return value;
}

// A count at the very start: "(3) Inbox".
std::optional<std::int64_t> leadingCount(std::string_view title) {
    const auto count = readBracketedCount(title.data(), title.data() + title.size());
    if (!count) return std::nullopt;
    return positiveCount(count->digits);
}

// A count at the very end, after white space: "Inbox (3)". Only one opening bracket can start
// a bracket that closes exactly at the end, so every candidate after a space is tried.
std::optional<std::int64_t> trailingCount(std::string_view title) {
    const char* const end = title.data() + title.size();
    for (const char* p = title.data(); p < end; p = g_utf8_next_char(p)) {
        if (!isPatternSpace(g_utf8_get_char(p))) continue;
        const char* bracket = g_utf8_next_char(p);
        const auto count = readBracketedCount(bracket, end);
        // The bracket must reach the end of the title: in "Inbox (3) new (5)" the "(3)" is passed
        // over and 5 is returned.
        if (count && count->end == end) return positiveCount(count->digits);
    }
    return std::nullopt;
}

// Callers receive references into this table, which stay valid because it is never changed or
// rebuilt. The "en" key must remain, as popularSites falls back to it with `at`, which throws on a
// missing key.
const std::map<std::string, std::vector<SuggestedSite>>& suggestedSiteTable() {
    static const std::map<std::string, std::vector<SuggestedSite>> table{
        {"en",
         {{"Gmail", "https://mail.google.com/"},
          {"Instagram", "https://www.instagram.com/"},
          {"Facebook", "https://www.facebook.com/"},
          {"X", "https://x.com/"},
          {"TikTok", "https://www.tiktok.com/"},
          {"LinkedIn", "https://www.linkedin.com/"},
          {"YouTube", "https://www.youtube.com/"},
          {"Reddit", "https://www.reddit.com/"}}},
        {"zh-Hans",
         {{"小红书", "https://www.xiaohongshu.com/"},
          {"抖音", "https://www.douyin.com/"},
          {"微博", "https://weibo.com/"},
          {"微信公众平台", "https://mp.weixin.qq.com/"},
          {"哔哩哔哩", "https://www.bilibili.com/"},
          {"TikTok", "https://www.tiktok.com/"},
          {"Instagram", "https://www.instagram.com/"},
          {"Gmail", "https://mail.google.com/"}}},
    };
    return table;
}

}  // namespace

bool isExtensionPageAddress(std::string_view text) {
    // The strict size comparison means a bare prefix with nothing after it does not count, and it
    // keeps the comparison within the text.
    for (std::string_view prefix : {std::string_view("webkit-extension://"), std::string_view("chrome-extension://")})
        if (text.size() > prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0)
            return true;
    return false;
}

std::optional<Url> urlFromAddressInput(std::string_view text, SearchEngine engine) {
    // Lowercasing needs valid UTF-8, so anything else gives nothing at once.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    const std::string_view input = trimmed(text, WhiteSpace::unicode);
    if (input.empty()) return std::nullopt;

    // The lowercase copy serves comparisons only; `input` is what gets parsed or searched, so the
    // case of a path survives.
    const std::unique_ptr<gchar, decltype(&g_free)> lowered(
        g_utf8_strdown(input.data(), static_cast<gssize>(input.size())), &g_free);
    const std::string_view lower(lowered.get());

    for (const char* prefix : {"http://", "https://", "file://", "about:"}) {
        if (lower.starts_with(prefix)) return Url::parse(input);
    }

    std::string candidate;
    // Has to come before the search test, or "localhost:3000", which has no dot, would be
    // searched.
    if (lower == "localhost" || lower.starts_with("localhost:") || lower.starts_with("localhost/") ||
        lower.starts_with("127.0.0.1") || lower.starts_with("0.0.0.0") || isIPv4Address(lower)) {
        candidate = "http://";
    } else if (input.find(' ') != std::string_view::npos || input.find('.') == std::string_view::npos) {
        const auto search = searchURL(engine, input);
        if (!search) return std::nullopt;
        return Url::parse(*search);
    } else {
        candidate = "https://";
    }
    candidate += input;
    return Url::parse(candidate);
}

std::string displayHost(std::string_view text) {
    const auto url = Url::parse(text);
    if (!url || !url->host() || url->host()->empty()) return std::string(text);
    const std::string& host = *url->host();
    // An IPv6 literal keeps its brackets, or its port could not be told from its groups.
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (url->port()) shown += ":" + std::to_string(*url->port());
    return shown;
}

std::string addressWithoutPassword(std::string_view address) {
    // The split of an address as Url::parse makes it: "scheme://" authority up to the first
    // "/", "?" or "#", user information up to the authority's last "@", the password after the
    // user name's ":". Done on the text so that an address that does not parse loses it too.
    const auto separator = address.find("://");
    if (separator == std::string_view::npos) return std::string(address);
    const std::size_t authorityStart = separator + 3;
    const std::size_t authorityEnd = address.find_first_of("/?#", authorityStart);
    const std::string_view authority = address.substr(
        authorityStart, authorityEnd == std::string_view::npos ? authorityEnd : authorityEnd - authorityStart);
    // The last "@" ends the user information, so a password may hold one itself. An "@" in the
    // path or query lies outside `authority` and is ignored.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    // Looks only in front of the "@", so the colon of a port is not taken for the start of a
    // password.
    const auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(address);
    std::string kept(address.substr(0, authorityStart + colon));
    kept += address.substr(authorityStart + at);
    return kept;
}

std::string typedAddressWithoutPassword(std::string_view text) {
    if (text.find("://") != std::string_view::npos) return addressWithoutPassword(text);
    // Typed without a scheme, the text is the authority and what follows it.
    constexpr std::string_view kScheme = "https://";
    std::string withScheme(kScheme);
    withScheme += text;
    return addressWithoutPassword(withScheme).substr(kScheme.size());
}

bool isIPv4Address(std::string_view text) {
    const std::string_view address = firstPieceOrWhole(firstPieceOrWhole(text, '/'), ':');
    const auto octets = splitDroppingEmpty(address, '.');
    if (octets.size() != 4) return false;
    for (const auto octet : octets) {
        if (!isOctetNumber(octet)) return false;
    }
    return true;
}

bool isLocalHost(std::string_view host) {
    std::string lower = asciiLower(host);
    // URLs write IPv6 hosts in brackets, but the address parser is given the bare form, "::1" for
    // "[::1]".
    if (lower.size() >= 2 && lower.front() == '[' && lower.back() == ']') lower = lower.substr(1, lower.size() - 2);
    if (lower.empty()) return false;
    if (lower == "localhost" || lower.ends_with(".local")) return true;
    return isLocalIPLiteral(lower);
}

std::int64_t unreadCountFromTitle(std::string_view title) {
    // `text` points into this buffer, so `valid` must outlive both scans.
    const std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(title.data(), static_cast<gssize>(title.size())), &g_free);
    const std::string_view text = trimmed(valid.get(), WhiteSpace::unicode);
    if (text.empty()) return 0;
    // A leading count wins: "(2) Chat (5)" gives 2. A leading zero is no count, so "(0) Inbox (4)"
    // goes on to the end and gives 4.
    if (const auto count = leadingCount(text)) return *count;
    if (const auto count = trailingCount(text)) return *count;
    return 0;
}

std::string currentLanguageCode() { return resolvedLanguageCode(); }

// The language is looked up on each call, and a code without a list of its own gets the English
// one.
const std::vector<SuggestedSite>& SuggestedSite::popularSites() {
    const auto& table = suggestedSiteTable();
    const auto found = table.find(currentLanguageCode());
    return found != table.end() ? found->second : table.at("en");
}

}  // namespace qv

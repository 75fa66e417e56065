#pragma once

// Percent-encoding of URL components. Each component has its own set of bytes that may stand
// as they are; everything else, including every byte of a non-ASCII UTF-8 sequence, is written
// as "%XX" with upper-case hexadecimal digits.

#include <array>
#include <string>
#include <string_view>

namespace qv {

// A set of byte values, built at compile time from the characters it holds.
class ByteSet {
public:
    constexpr ByteSet() = default;
    constexpr explicit ByteSet(std::string_view chars) { add(chars); }

    constexpr bool contains(unsigned char byte) const { return bits_[byte]; }

    constexpr ByteSet with(std::string_view chars) const {
        ByteSet copy = *this;
        copy.add(chars);
        return copy;
    }
    constexpr ByteSet without(std::string_view chars) const {
        ByteSet copy = *this;
        for (char c : chars) copy.bits_[static_cast<unsigned char>(c)] = false;
        return copy;
    }

private:
    constexpr void add(std::string_view chars) {
        for (char c : chars) bits_[static_cast<unsigned char>(c)] = true;
    }

    std::array<bool, 256> bits_{};
};

namespace url_chars {

// RFC 3986 "unreserved": ALPHA / DIGIT / "-" / "." / "_" / "~".
inline constexpr ByteSet kUnreserved{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"};
// RFC 3986 "sub-delims".
inline constexpr std::string_view kSubDelims = "!$&'()*+,;=";

// What may stand unescaped anywhere in a query: pchar / "/" / "?".
inline constexpr ByteSet kQuery = kUnreserved.with(kSubDelims).with(":@/?");
// The value (or name) of one query item "name=value": the query set without the item separator
// "&" and the "=" between name and value ("#" and space are outside the query set anyway).
// "+" is escaped too: search engines decode query items as form data, where a bare "+" is a
// space, so a search for "c++" would otherwise arrive as "c".
inline constexpr ByteSet kQueryItem = kQuery.without("&=+");
// The user name or the password inside "user:password@host": unreserved characters only.
// Sub-delims would be allowed, but text that quotes such an address (an error message, a log
// line) cuts it at "; , ( )" and the like, which must not split a password in two.
inline constexpr ByteSet kUserinfoPart = kUnreserved;

}  // namespace url_chars

// `text` with every byte outside `keep` (and every "%") written as "%XX".
std::string percentEncode(std::string_view text, const ByteSet& keep);

}  // namespace qv

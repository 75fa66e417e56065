/*
 * Escapes text for URLs one byte at a time.
 */
#include "platform/UrlCoding.hpp"

namespace qv {

std::string percentEncode(std::string_view text, const ByteSet& keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside kHex
        // without this cast.
        auto byte = static_cast<unsigned char>(c);
        if (byte != '%' && keep.contains(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

}  // namespace qv

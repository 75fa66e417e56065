/*
 * Doubles each non-ASCII byte of a login into a two-byte UTF-8 letter, and overwrites used strings
 * in place.
 */
#include "web/ProxyLogin.hpp"

namespace qv {

std::string basicLoginText(std::string_view utf8) {
    std::string out;
    // Room for the worst case, so growth never leaves an unwiped copy behind.
    out.reserve(utf8.size() * 2);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            // "é" is C3 A9: C3 becomes C3 83, A9 becomes C2 A9.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

void wipe(std::string& text) {
    // Without volatile the compiler may drop these writes, as nothing reads them.
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

}  // namespace qv

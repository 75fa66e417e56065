#include "platform/UrlCoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// Every printable ASCII character through each named set: what stands and what is escaped is
// the contract the address builders rely on.
TEST(UrlCoding, NamedSetsOverPrintableAscii) {
    std::string printable;
    for (char c = 0x20; c < 0x7F; ++c) printable.push_back(c);

    EXPECT_EQ(percentEncode(printable, url_chars::kUnreserved),
              "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40"
              "ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~");
    EXPECT_EQ(percentEncode(printable, url_chars::kQueryItem),
              "%20!%22%23$%25%26'()*%2B,-./0123456789:;%3C%3D%3E?@"
              "ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~");
    // Unreserved only: "; , ( )" and the other sub-delims would end a quoted address early.
    EXPECT_EQ(percentEncode(printable, url_chars::kUserinfoPart), percentEncode(printable, url_chars::kUnreserved));
}

TEST(UrlCoding, BytesOutsideAsciiAndControlsAreEscaped) {
    EXPECT_EQ(percentEncode("你好", url_chars::kQueryItem), "%E4%BD%A0%E5%A5%BD");
    EXPECT_EQ(percentEncode(std::string("a\0b\n\x7F\xFF", 6), url_chars::kQueryItem), "a%00b%0A%7F%FF");
    EXPECT_EQ(percentEncode("", url_chars::kQueryItem), "");
    // "%" is never kept, even by a set that names it: an escape must always mean an escape.
    EXPECT_EQ(percentEncode("100%", ByteSet("0123456789%")), "100%25");
}

}  // namespace
}  // namespace qv

#include "platform/Text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

struct TrimCase {
    const char* name;
    std::string text;
    WhiteSpace rule;
    std::string expected;
};

class TrimmedTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimmedTest, KeepsTheContentBetweenTheWhiteSpaceOfItsRule) {
    const TrimCase& c = GetParam();
    EXPECT_EQ(std::string(trimmed(c.text, c.rule)), c.expected);
    EXPECT_EQ(isBlank(c.text, c.rule), c.expected.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TrimmedTest,
    ::testing::Values(
        TrimCase{"Empty", "", WhiteSpace::unicode, ""},
        TrimCase{"AsciiRuns", " \t\n\v\f\ra b\r\n", WhiteSpace::ascii, "a b"},
        TrimCase{"AsciiOnlySpaces", " \t\r\n", WhiteSpace::ascii, ""},
        // Next line, no-break space, ideographic space, line separator: white space to people,
        // content to a protocol.
        TrimCase{"UnicodeSpacesAsPeopleSeeThem", "\xC2\x85\xC2\xA0\xE3\x80\x80" "a\xE2\x80\xA8", WhiteSpace::unicode, "a"},
        TrimCase{"UnicodeSpacesAreContentToAscii", "\xC2\xA0" "a ", WhiteSpace::ascii, "\xC2\xA0" "a"},
        TrimCase{"UnicodeOnlySpaces", "\xE2\x80\x83\xE2\x80\xA9\t", WhiteSpace::unicode, ""},
        // A zero-width space is a format character, not a space separator.
        TrimCase{"ZeroWidthSpaceIsContent", "\xE2\x80\x8B", WhiteSpace::unicode, "\xE2\x80\x8B"},
        // A broken byte is content: it is kept, and the spaces beyond it are trimmed.
        TrimCase{"BrokenByteIsContent", " \xFF x \xE3\x80\x80", WhiteSpace::unicode, "\xFF x"},
        TrimCase{"InnerSpacesStay", "\xE3\x80\x80\xE4\xBD\xA0 \xE5\xA5\xBD\n", WhiteSpace::unicode, "\xE4\xBD\xA0 \xE5\xA5\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimmedTest, IsAViewIntoTheTextItWasGiven) {
    const std::string text = "  page  ";
    const std::string_view view = trimmed(text, WhiteSpace::unicode);
    EXPECT_EQ(view.data(), text.data() + 2);
    EXPECT_EQ(view.size(), 4u);
    EXPECT_EQ(trimmed(std::string_view(text).substr(0, 2), WhiteSpace::ascii).data(), text.data());
}

}  // namespace
}  // namespace qv

#include "store/OperationSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::store {
namespace {

// The in-place search must answer exactly as folding a copy and searching it would.
TEST(ContainsFolded, AgreesWithSearchingTheFoldedText) {
    struct Case {
        std::string text;
        std::string query;
        bool contains;
    };
    const Case cases[] = {
        {"https://Example.COM/Path", "example.com", true},
        {"https://Example.COM/Path", "PATH", true},
        {"Docs", "docs and more", false},
        {"abc", "", true},
        {"", "a", false},
        {"aaab", "aab", true},
        {"Bookmark number 12", "number 13", false},
        // Outside ASCII: letters of other scripts, and folds that give ASCII letters.
        {"Straße", "STRASSE", true},
        {"\xE2\x84\xAA" "elvin", "kelvin", true},  // the Kelvin sign
        {"Mi\xC5\xBF" "sion", "mission", true},     // long s
        {"ÜBER uns", "über", true},
        {"日本語のページ", "ページ", true},
        {"bad \xFF byte", "byte", true},
    };
    for (const auto& c : cases) {
        const std::string needle = foldedText(c.query);
        EXPECT_EQ(containsFolded(c.text, needle), c.contains) << c.text << " / " << c.query;
        EXPECT_EQ(containsFolded(c.text, needle), foldedText(c.text).find(needle) != std::string::npos) << c.text;
    }
}

}  // namespace
}  // namespace qv::store

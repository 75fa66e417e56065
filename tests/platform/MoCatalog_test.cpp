#include "platform/MoCatalog.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

struct Message {
    std::string original;
    std::string translation;
};

void putWord(std::string& out, std::size_t at, std::uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xff);
    }
}

// The layout msgfmt writes: header, the two tables, then every string with its NUL. There is
// no hash table, which readers may do without.
std::string buildMo(const std::vector<Message>& messages, bool bigEndian, std::uint32_t revision = 0) {
    const auto count = static_cast<std::uint32_t>(messages.size());
    const std::uint32_t originals = 28;
    const std::uint32_t translations = originals + 8 * count;
    std::string out(translations + 8 * count, '\0');
    putWord(out, 0, 0x950412de, bigEndian);
    putWord(out, 4, revision, bigEndian);
    putWord(out, 8, count, bigEndian);
    putWord(out, 12, originals, bigEndian);
    putWord(out, 16, translations, bigEndian);
    putWord(out, 20, 0, bigEndian);
    putWord(out, 24, static_cast<std::uint32_t>(out.size()), bigEndian);
    const auto addString = [&](std::size_t entry, const std::string& text) {
        putWord(out, entry, static_cast<std::uint32_t>(text.size()), bigEndian);
        putWord(out, entry + 4, static_cast<std::uint32_t>(out.size()), bigEndian);
        out += text;
        out += '\0';
    };
    for (std::uint32_t i = 0; i < count; ++i) addString(originals + 8 * i, messages[i].original);
    for (std::uint32_t i = 0; i < count; ++i) addString(translations + 8 * i, messages[i].translation);
    return out;
}

const std::vector<Message> kMessages = {
    {"", "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=1; plural=0;\n"},
    {"New Tab", "新标签页"},
    {std::string("%lld tab") + '\0' + "%lld tabs", std::string("%lld 个标签页") + '\0' + "第二种"},
    {"Menu\x04Open", "打开"},
    {"Untranslated", ""},
    {"Page zoom: %lld%", "页面缩放：%lld%"},
};

// An exactly sized copy, so that a read one byte past the end is a heap overflow the address
// sanitizer reports rather than a read of the source's next byte.
std::expected<MoCatalog, MoCatalogError> parseExact(std::string_view bytes) {
    const std::vector<char> copy(bytes.begin(), bytes.end());
    return MoCatalog::parse(std::string_view(copy.data(), copy.size()));
}

class MoCatalogByteOrder : public testing::TestWithParam<bool> {};

TEST_P(MoCatalogByteOrder, KeepsTranslatedMessagesWithTheirContexts) {
    for (const std::uint32_t revision : {0u, 1u}) {
        const auto catalog = parseExact(buildMo(kMessages, GetParam(), revision));
        ASSERT_TRUE(catalog.has_value()) << toString(catalog.error());

        EXPECT_EQ(catalog->lookup("New Tab"), "新标签页");
        EXPECT_EQ(catalog->lookup("Page zoom: %lld%"), "页面缩放：%lld%");
        EXPECT_EQ(catalog->lookup("%lld tab"), "%lld 个标签页");  // a plural gives its first form
        EXPECT_EQ(catalog->lookup(""), std::nullopt);            // the header is not a message
        EXPECT_EQ(catalog->lookup("Open"), std::nullopt);        // only in a context
        EXPECT_EQ(catalog->lookup("Menu\x04Open"), "打开");
        EXPECT_EQ(catalog->lookup("Untranslated"), std::nullopt);
        EXPECT_EQ(catalog->lookup("new tab"), std::nullopt);
        EXPECT_EQ(catalog->size(), 4u);
    }
}

TEST_P(MoCatalogByteOrder, RefusesEveryTruncation) {
    const std::string mo = buildMo(kMessages, GetParam());
    for (std::size_t length = 0; length < mo.size(); ++length) {
        EXPECT_FALSE(parseExact(std::string_view(mo).substr(0, length)).has_value()) << "cut at " << length;
    }
    EXPECT_TRUE(parseExact(mo).has_value());
}

// Whatever one byte becomes, reading neither crashes nor reads outside the data (the sanitizer
// build checks the second), and what it finds is still a lookup.
TEST_P(MoCatalogByteOrder, SurvivesEverySingleByteCorruption) {
    const std::string mo = buildMo(kMessages, GetParam());
    for (std::size_t at = 0; at < mo.size(); ++at) {
        for (const unsigned char value : {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff}) {
            std::string damaged = mo;
            damaged[at] = static_cast<char>(value);
            const auto catalog = parseExact(damaged);
            if (catalog) {
                EXPECT_LE(catalog->size(), kMessages.size());
                (void)catalog->lookup("New Tab");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, MoCatalogByteOrder, testing::Bool(),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

TEST(MoCatalog, RefusesHostileHeadersAndEntries) {
    const std::vector<Message> messages = {{"New Tab", "新标签页"}, {"Close Tab", "关闭标签页"}};
    const std::size_t firstOriginal = 28;
    const std::size_t firstTranslation = 28 + 8 * messages.size();
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        MoCatalogError error;
    };
    const Case cases[] = {
        {"magic", 0, 0x12345678, MoCatalogError::badMagic},
        {"major revision 1", 4, 0x00010000, MoCatalogError::unsupportedRevision},
        {"count past the end", 8, 0xffffffff, MoCatalogError::tableOutOfRange},
        {"originals wrap round", 12, 0xfffffff8, MoCatalogError::tableOutOfRange},
        {"translations past the end", 16, 0x7fffffff, MoCatalogError::tableOutOfRange},
        {"hash table past the end", 20, 0x40000000, MoCatalogError::tableOutOfRange},
        {"length wraps round", firstOriginal, 0xffffffff, MoCatalogError::stringOutOfRange},
        {"offset past the end", firstOriginal + 4, 0xfffffffe, MoCatalogError::stringOutOfRange},
        {"translation too long", firstTranslation, 0x1000, MoCatalogError::stringOutOfRange},
        {"length swallows the NUL", firstTranslation, 13, MoCatalogError::stringOutOfRange},
    };
    for (const bool bigEndian : {false, true}) {
        for (const Case& c : cases) {
            std::string mo = buildMo(messages, bigEndian);
            putWord(mo, c.at, c.value, bigEndian);
            const auto catalog = parseExact(mo);
            ASSERT_FALSE(catalog.has_value()) << c.what;
            EXPECT_EQ(catalog.error(), c.error) << c.what;
        }
    }
    EXPECT_EQ(parseExact("").error(), MoCatalogError::tooShort);
    EXPECT_EQ(parseExact(std::string(27, '\0')).error(), MoCatalogError::tooShort);
}

TEST(MoCatalog, ReadsFromBytes) {
    const std::string mo = buildMo(kMessages, false);
    const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(mo.data()),
                                       reinterpret_cast<const std::byte*>(mo.data() + mo.size()));
    const auto catalog = MoCatalog::parse(std::span<const std::byte>(bytes));
    ASSERT_TRUE(catalog.has_value());
    EXPECT_EQ(catalog->lookup("New Tab"), "新标签页");
    EXPECT_TRUE(MoCatalog().empty());
}

}  // namespace
}  // namespace qv

#include "model/Enums.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"
#include "support/LanguageScope.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace qv {
namespace {

// Pane slots live only in memory; nothing may write one to a file, not even as an integer.
static_assert(!std::is_constructible_v<nlohmann::json, PaneSlot>);
static_assert(!std::is_constructible_v<nlohmann::ordered_json, PaneSlot>);

using test::LanguageScope;

// The stored form of every case, in list order, and its English name; `localized` tells whether
// the name changes in Simplified Chinese. These are file-format and interface facts, so they
// are written out here rather than derived from the code under test.
struct Case {
    std::string raw;
    std::string english;
    bool localized;
};

template <class E>
struct Expected;

template <>
struct Expected<AppLanguage> {
    static inline const std::vector<Case> cases{
        {"system", "Follow System", true}, {"en", "English", false}, {"zh-Hans", "简体中文", false}};
};
template <>
struct Expected<AppAppearance> {
    static inline const std::vector<Case> cases{
        {"system", "Follow System", true}, {"light", "Light", true}, {"dark", "Dark", true}};
};
template <>
struct Expected<EnvColor> {
    static inline const std::vector<Case> cases{
        {"blue", "Blue", true},   {"green", "Green", true}, {"orange", "Orange", true},
        {"purple", "Purple", true}, {"pink", "Pink", true},  {"red", "Red", true},
        {"teal", "Teal", true},   {"indigo", "Indigo", true}, {"yellow", "Yellow", true}};
};
template <>
struct Expected<ProxyType> {
    static inline const std::vector<Case> cases{{"none", "Direct (System)", true},
                                                {"http", "HTTP Proxy", true},
                                                {"socks5", "SOCKS5 Proxy", true}};
};
template <>
struct Expected<SearchEngine> {
    static inline const std::vector<Case> cases{{"google", "Google", false},
                                                {"bing", "Bing", false},
                                                {"baidu", "Baidu", true},
                                                {"duckduckgo", "DuckDuckGo", false}};
};
template <>
struct Expected<NewTabBehavior> {
    static inline const std::vector<Case> cases{{"startPage", "Start Page", true},
                                                {"customURL", "Custom Web Address", true}};
};
template <>
struct Expected<WorkspaceIcon> {
    static inline const std::vector<Case> cases{
        {"folder.fill", "Folder", true},        {"briefcase.fill", "Briefcase", true},
        {"building.2.fill", "Building", true},  {"house.fill", "House", true},
        {"person.2.fill", "People", true},      {"megaphone.fill", "Megaphone", true},
        {"cart.fill", "Cart", true},            {"bag.fill", "Bag", true},
        {"creditcard.fill", "Credit Card", true}, {"chart.bar.fill", "Chart", true},
        {"envelope.fill", "Envelope", true},    {"globe", "Globe", true},
        {"hammer.fill", "Hammer", true},        {"checklist", "Checklist", true},
        {"sparkles", "Sparkles", true},         {"star.fill", "Star", true}};
};
template <>
struct Expected<DeviceMode> {
    static inline const std::vector<Case> cases{{"desktop", "Desktop", true}, {"mobile", "Mobile", true}};
};
template <>
struct Expected<MobilePreset> {
    static inline const std::vector<Case> cases{{"iphone15", "iPhone 15 / 16 (390×844)", false},
                                                {"iphoneSE", "iPhone SE (375×667)", false},
                                                {"iphoneProMax", "iPhone Plus / Max (430×932)", false}};
};
template <>
struct Expected<SplitLayoutMode> {
    static inline const std::vector<Case> cases{{"single", "Single", true},
                                                {"splitHorizontal", "Split", true},
                                                {"splitGrid2x2", "Grid", true}};
};
template <>
struct Expected<PaneSlot> {
    static inline const std::vector<Case> cases{{"primary", "Top-Left / Primary", true},
                                                {"secondary", "Top-Right / Secondary", true},
                                                {"tertiary", "Bottom-Left Pane", true},
                                                {"quaternary", "Bottom-Right Pane", true}};
};

template <class E>
class TextEnum : public testing::Test {};

using TextEnums = testing::Types<AppLanguage, AppAppearance, EnvColor, ProxyType, SearchEngine, NewTabBehavior,
                                 WorkspaceIcon, DeviceMode, MobilePreset, SplitLayoutMode, PaneSlot>;
TYPED_TEST_SUITE(TextEnum, TextEnums);

TYPED_TEST(TextEnum, CasesAndRawValuesInListOrder) {
    using E = TypeParam;
    const auto& expected = Expected<E>::cases;
    const auto& cases = allCases<E>();
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(cases[i]), i);
        EXPECT_EQ(rawValue(cases[i]), expected[i].raw);
        EXPECT_EQ(parseRaw<E>(expected[i].raw), cases[i]) << expected[i].raw;
    }
}

TYPED_TEST(TextEnum, RefusesTextsThatAreAlmostRawValues) {
    using E = TypeParam;
    for (const auto& c : Expected<E>::cases) {
        std::string upper = c.raw;
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        for (const std::string& text : {" " + c.raw, c.raw + " ", upper, c.raw.substr(0, c.raw.size() - 1),
                                        c.raw + "\n", std::string()}) {
            EXPECT_FALSE(parseRaw<E>(text).has_value()) << "\"" << text << "\"";
        }
    }
}

TYPED_TEST(TextEnum, DisplayNamesInBothLanguages) {
    using E = TypeParam;
    const auto& expected = Expected<E>::cases;
    const auto& cases = allCases<E>();
    {
        LanguageScope english(InterfaceLanguage::en);
        for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(displayName(cases[i]), expected[i].english);
    }
    LanguageScope chinese(InterfaceLanguage::zhHans);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string name = displayName(cases[i]);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(seen.insert(name).second) << name << " names two cases";
        if (expected[i].localized) {
            EXPECT_NE(name, expected[i].english) << "no Simplified Chinese for \"" << expected[i].english << "\"";
        } else {
            EXPECT_EQ(name, expected[i].english);
        }
    }
}

// Enumerations with a JSON form (every text enumeration except PaneSlot).
template <class E>
class JsonTextEnum : public testing::Test {};

using JsonTextEnums = testing::Types<AppLanguage, AppAppearance, EnvColor, ProxyType, SearchEngine,
                                     NewTabBehavior, WorkspaceIcon, DeviceMode, MobilePreset, SplitLayoutMode>;
TYPED_TEST_SUITE(JsonTextEnum, JsonTextEnums);

template <class Json, class E>
void expectRoundTrip() {
    for (E value : allCases<E>()) {
        Json j = value;
        ASSERT_TRUE(j.is_string());
        EXPECT_EQ(j.template get<std::string>(), rawValue(value));
        EXPECT_EQ(Json::parse(j.dump()).template get<E>(), value);
        // Inside a record, as the record decoders meet it.
        Json record = {{"field", value}};
        EXPECT_EQ(record.at("field").template get<E>(), value);
    }
}

TYPED_TEST(JsonTextEnum, EveryCaseRoundTrips) {
    expectRoundTrip<nlohmann::json, TypeParam>();
    expectRoundTrip<nlohmann::ordered_json, TypeParam>();
}

template <class Json, class E>
void expectDecodingFails() {
    for (const char* text : {"null", "0", "1", "true", "[]", "{}", "1.5", "[\"system\"]"}) {
        EXPECT_THROW((void)Json::parse(text).template get<E>(), nlohmann::json::type_error) << text;
    }
    for (const auto& c : Expected<E>::cases) {
        EXPECT_THROW((void)Json(" " + c.raw).template get<E>(), nlohmann::json::other_error) << c.raw;
    }
    EXPECT_THROW((void)Json("").template get<E>(), nlohmann::json::other_error);
}

TYPED_TEST(JsonTextEnum, WrongTypesAndUnknownTextsThrow) {
    expectDecodingFails<nlohmann::json, TypeParam>();
    expectDecodingFails<nlohmann::ordered_json, TypeParam>();
}

TEST(Enums, NamedNearMissesAreNoCase) {
    EXPECT_FALSE(parseRaw<SearchEngine>("Google"));
    EXPECT_FALSE(parseRaw<AppLanguage>("zh-hans"));
    EXPECT_FALSE(parseRaw<AppLanguage>("zhHans"));
    EXPECT_FALSE(parseRaw<AppLanguage>(" en"));
    EXPECT_FALSE(parseRaw<ProxyType>("socks"));
    EXPECT_FALSE(parseRaw<WorkspaceIcon>("folder"));
    EXPECT_EQ(parseRaw<AppLanguage>("zh-Hans"), AppLanguage::zhHans);
    EXPECT_EQ(parseRaw<SplitLayoutMode>("splitGrid2x2"), SplitLayoutMode::splitGrid2x2);
    EXPECT_THROW((void)nlohmann::json("socks").get<ProxyType>(), nlohmann::json::other_error);
    EXPECT_THROW((void)nlohmann::json("Google").get<SearchEngine>(), nlohmann::json::other_error);
}

TEST(Enums, AutoSleepIntervalIsWholeMinutes) {
    const std::vector<std::pair<AutoSleepInterval, int>> table{{AutoSleepInterval::off, 0},
                                                                 {AutoSleepInterval::min15, 15},
                                                                 {AutoSleepInterval::min30, 30},
                                                                 {AutoSleepInterval::min60, 60}};
    ASSERT_EQ(allCases<AutoSleepInterval>().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        auto [value, minutes] = table[i];
        EXPECT_EQ(allCases<AutoSleepInterval>()[i], value);
        EXPECT_EQ(rawValue(value), minutes);
        EXPECT_EQ(parseAutoSleepInterval(minutes), value);
        nlohmann::json j = value;
        EXPECT_EQ(j.dump(), std::to_string(minutes));
        EXPECT_EQ(nlohmann::json::parse(j.dump()).get<AutoSleepInterval>(), value);
        nlohmann::ordered_json o = value;
        EXPECT_EQ(o.get<AutoSleepInterval>(), value);
    }
    for (long long minutes : {45LL, -15LL, 1LL, 14LL, 61LL, 90LL, -1LL, 4294967311LL}) {
        EXPECT_FALSE(parseAutoSleepInterval(minutes)) << minutes;
    }
}

TEST(Enums, AutoSleepIntervalJsonRefusesOtherNumbersAndTypes) {
    for (const char* text : {"45", "-15", "-1", "16", "18446744073709551615", "9223372036854775823"}) {
        EXPECT_THROW((void)nlohmann::json::parse(text).get<AutoSleepInterval>(), nlohmann::json::other_error)
            << text;
        EXPECT_THROW((void)nlohmann::ordered_json::parse(text).get<AutoSleepInterval>(),
                     nlohmann::json::other_error)
            << text;
    }
    for (const char* text : {"\"15\"", "\"off\"", "15.0", "15.5", "null", "true", "[15]", "{}"}) {
        EXPECT_THROW((void)nlohmann::json::parse(text).get<AutoSleepInterval>(), nlohmann::json::type_error)
            << text;
    }
}

TEST(Enums, DisplayNamesFollowTheLanguageAtCallTime) {
    LanguageScope scope(InterfaceLanguage::en);
    EXPECT_EQ(displayName(AppAppearance::system), "Follow System");
    EXPECT_EQ(displayName(NewTabBehavior::startPage), "Start Page");
    EXPECT_EQ(displayName(AutoSleepInterval::min15), "After 15 minutes");
    EXPECT_EQ(displayName(AutoSleepInterval::off), "Off");
    EXPECT_EQ(shortName(ProxyType::none), "Direct");
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    EXPECT_EQ(displayName(AppAppearance::system), "跟随系统");
    EXPECT_EQ(displayName(AppLanguage::system), "跟随系统");
    EXPECT_EQ(displayName(NewTabBehavior::startPage), "起始页");
    EXPECT_EQ(displayName(AutoSleepInterval::min15), "15 分钟后");
    EXPECT_EQ(displayName(SearchEngine::baidu), "百度");
    EXPECT_EQ(shortName(ProxyType::none), "直连");
    std::set<std::string> sleepNames;
    for (AutoSleepInterval v : allCases<AutoSleepInterval>()) sleepNames.insert(displayName(v));
    EXPECT_EQ(sleepNames.size(), 4u);
    EXPECT_EQ(sleepNames.count("Off"), 0u);
}

TEST(Enums, ProxyShortNames) {
    for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
        LanguageScope scope(language);
        EXPECT_EQ(shortName(ProxyType::http), "HTTP");
        EXPECT_EQ(shortName(ProxyType::socks5), "SOCKS5");
    }
}

TEST(Enums, MobilePresetsCarryTheirViewportWithAMultiplicationSign) {
    const std::vector<std::pair<MobilePreset, ViewportSize>> table{{MobilePreset::iphone15, {390, 844}},
                                                                   {MobilePreset::iphoneSE, {375, 667}},
                                                                   {MobilePreset::iphoneProMax, {430, 932}}};
    for (auto [preset, size] : table) {
        EXPECT_EQ(viewportSize(preset), size);
        std::string label = displayName(preset);
        std::string dimensions = std::to_string(size.width) + "\u00D7" + std::to_string(size.height);
        EXPECT_NE(label.find("(" + dimensions + ")"), std::string::npos) << label;
    }
}

TEST(Enums, LayoutsShowTheirSlotsInOrder) {
    using S = PaneSlot;
    EXPECT_EQ(visibleSlots(SplitLayoutMode::single), (std::vector<S>{S::primary}));
    EXPECT_EQ(visibleSlots(SplitLayoutMode::splitHorizontal), (std::vector<S>{S::primary, S::secondary}));
    EXPECT_EQ(visibleSlots(SplitLayoutMode::splitGrid2x2),
              (std::vector<S>{S::primary, S::secondary, S::tertiary, S::quaternary}));
    EXPECT_EQ(visibleSlots(SplitLayoutMode::splitGrid2x2), allCases<PaneSlot>());
}

TEST(Enums, WorkspaceSymbolsAreTheStoredNames) {
    for (WorkspaceIcon icon : allCases<WorkspaceIcon>()) EXPECT_EQ(systemImage(icon), rawValue(icon));
    EXPECT_EQ(systemImage(WorkspaceIcon::workflow), "checklist");
    EXPECT_EQ(systemImage(WorkspaceIcon::sparkle), "sparkles");
    EXPECT_EQ(systemImage(WorkspaceIcon::globe), "globe");
    EXPECT_EQ(systemImage(WorkspaceIcon::folder), "folder.fill");
}

bool adwaitaHasIcon(const std::filesystem::path& theme, const std::string& name) {
    std::error_code error;
    for (const auto& sizeDir : std::filesystem::directory_iterator(theme, error)) {
        if (!sizeDir.is_directory()) continue;
        for (const auto& context : std::filesystem::directory_iterator(sizeDir.path(), error)) {
            for (const char* ending : {".svg", ".symbolic.png", ".png"}) {
                if (std::filesystem::exists(context.path() / (name + ending))) return true;
            }
        }
    }
    return false;
}

TEST(Enums, WorkspaceIconsExistInTheIconTheme) {
    const std::filesystem::path theme = "/usr/share/icons/Adwaita";
    if (!std::filesystem::exists(theme / "index.theme")) GTEST_SKIP() << "Adwaita icon theme not installed";
    std::set<std::string> names;
    for (WorkspaceIcon icon : allCases<WorkspaceIcon>()) {
        std::string name = iconName(icon);
        EXPECT_TRUE(name.ends_with("-symbolic")) << name;
        EXPECT_TRUE(adwaitaHasIcon(theme, name)) << name << " is not in the Adwaita theme";
        EXPECT_TRUE(names.insert(name).second) << name << " draws two workspace icons";
    }
}

TEST(Enums, EnvironmentColoursAreDistinctInBothAppearances) {
    auto inRange = [](const Rgba& c) {
        return c.r >= 0 && c.r <= 1 && c.g >= 0 && c.g <= 1 && c.b >= 0 && c.b <= 1 && c.a == 1.0;
    };
    auto key = [](const Rgba& c) { return std::tuple(c.r, c.g, c.b); };
    std::set<std::tuple<double, double, double>> light, dark;
    for (EnvColor color : allCases<EnvColor>()) {
        ColorPair pair = colorOf(color);
        EXPECT_TRUE(inRange(pair.light) && inRange(pair.dark)) << rawValue(color);
        EXPECT_EQ(colorOf(color, false), pair.light);
        EXPECT_EQ(colorOf(color, true), pair.dark);
        EXPECT_TRUE(light.insert(key(pair.light)).second) << rawValue(color);
        EXPECT_TRUE(dark.insert(key(pair.dark)).second) << rawValue(color);
    }
    // A glance at the hue keeps a table slip (two rows swapped) from passing.
    EXPECT_GT(colorOf(EnvColor::blue).light.b, colorOf(EnvColor::blue).light.r);
    EXPECT_GT(colorOf(EnvColor::red).light.r, colorOf(EnvColor::red).light.b);
    EXPECT_GT(colorOf(EnvColor::green).light.g, colorOf(EnvColor::green).light.r);
    EXPECT_GT(colorOf(EnvColor::yellow).light.g, colorOf(EnvColor::yellow).light.b);
}

TEST(Enums, SearchAddresses) {
    const std::string google = std::string("https://") + build::kSearchHostGoogle;
    const std::string bing = std::string("https://") + build::kSearchHostBing;
    const std::string baidu = std::string("https://") + build::kSearchHostBaidu;
    const std::string duck = std::string("https://") + build::kSearchHostDuckDuckGo;
    struct Row {
        SearchEngine engine;
        std::string query;
        std::string expected;
    };
    const std::vector<Row> rows{
        {SearchEngine::bing, "hello world", bing + "/search?q=hello%20world"},
        {SearchEngine::baidu, "hello world", baidu + "/s?wd=hello%20world"},
        {SearchEngine::duckduckgo, "hello world", duck + "/?q=hello%20world"},
        // A bare "+" would reach the engine as a space.
        {SearchEngine::google, "c++", google + "/search?q=c%2B%2B"},
        {SearchEngine::google, "a&b=c#d", google + "/search?q=a%26b%3Dc%23d"},
        {SearchEngine::google, "你好", google + "/search?q=%E4%BD%A0%E5%A5%BD"},
        {SearchEngine::google, "café", google + "/search?q=caf%C3%A9"},
        {SearchEngine::google, "100%", google + "/search?q=100%25"},
        {SearchEngine::google, "a/b?c:d@e", google + "/search?q=a/b?c:d@e"},
        {SearchEngine::google, "\"x\" <y>", google + "/search?q=%22x%22%20%3Cy%3E"},
        {SearchEngine::google, "", google + "/search?q="},
    };
    for (const auto& row : rows) EXPECT_EQ(searchURL(row.engine, row.query), row.expected) << row.query;
}

}  // namespace
}  // namespace qv

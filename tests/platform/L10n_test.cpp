/*
 * Tests the user-visible text layer: filling in directives, looking up translations, choosing
 * plural forms and deciding which language applies. A lookup takes the language in force, searches
 * the catalogue when that language is Chinese, and falls back to the English source text; the
 * formatter then fills in the arguments. Language, catalogue and locale variables are
 * process-wide, so the fixture saves and restores them around each test. Some tests compile a
 * small catalogue with msgfmt and are skipped without it, while others check the built-in one and
 * scan the program's own sources.
 */
#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"
#include "platform/MoCatalog.hpp"
#include "support/TempHome.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <climits>
#include <fstream>
#include <optional>
#include <sstream>

namespace qv {
namespace {

// --- the formatter --------------------------------------------------------------------------

struct FormatCase {
    const char* pattern;
    // An argument carries text or an integer, and its kind need not match the directive that uses
    // it.
    std::vector<FormatArg> args;
    const char* expected;
};

TEST(FormatText, FillsOnlyItsOwnDirectives) {
    // Scanning runs once from left to right: in `%%@` the pair `%%` becomes a percent sign and the
    // `@` is then plain text. Numbered directives count from 1, so `%0$@`, and `%3$@` with two
    // arguments, stay as written.
    const FormatCase cases[] = {
        {"", {}, ""},
        {"Page zoom: %lld%", {110}, "Page zoom: 110%"},
        {"%", {}, "%"},
        {"100% sure", {}, "100% sure"},
        {"%%", {}, "%"},
        {"100%% of %@", {"this"}, "100% of this"},
        {"%%@", {"x"}, "%@"},
        // Arguments go in as they are: neither printf directives nor ours are read in them.
        {"Close “%@”", {"50% off %d %s %n"}, "Close “50% off %d %s %n”"},
        {"%@ and %@", {"%@", "b"}, "%@ and b"},
        {"%@%@", {"%", "lld"}, "%lld"},
        // A directive without its argument stays as written.
        {"%@ and %@", {"a"}, "a and %@"},
        {"%lld items", {}, "%lld items"},
        {"%3$@", {"a", "b"}, "%3$@"},
        {"%0$@", {"a"}, "%0$@"},
        {"%lld", {-42}, "-42"},
        {"%lld", {LLONG_MIN}, "-9223372036854775808"},
        {"%lld and %lld", {0, LLONG_MAX}, "0 and 9223372036854775807"},
        {"%2$@ in %1$@", {"Work", "Cookies"}, "Cookies in Work"},
        {"%1$lld/%1$lld", {7}, "7/7"},
        {"%2$lld%%", {"x", 5}, "5%"},
        // Anything else with a "%" is plain text, however printf would read it.
        {"%d %s %ld %x %n %1$s %ll %l", {1, 2}, "%d %s %ld %x %n %1$s %ll %l"},
        {"%12345678901$@", {"a"}, "%12345678901$@"},
        {"%1$", {"a"}, "%1$"},
        {"trailing %ll", {1}, "trailing %ll"},
        // Mismatched kinds are written sensibly rather than refused.
        {"%@ tabs", {3}, "3 tabs"},
        {"%lld tabs", {"many"}, "many tabs"},
        // Bytes other than "%" pass through untouched, so UTF-8 text stays whole.
        {"“%@”已关闭（%lld）", {"标签", 2}, "“标签”已关闭（2）"},
    };
    for (const FormatCase& c : cases) {
        // The arguments are passed separately from the pattern, so text inside them is not scanned
        // again: `%` and `lld` placed side by side give the literal `%lld`.
        EXPECT_EQ(formatText(c.pattern, c.args), c.expected) << "pattern: " << c.pattern;
    }
}

TEST(FormatText, TrfTakesEveryIntegerWidth) {
    // The arguments are an int, an unsigned, a long, an unsigned long long and a string view; all
    // four integers must arrive through the same `%lld`.
    EXPECT_EQ(trf("%lld %lld %lld %lld %@", 1, 2u, -3L, 4ULL, std::string_view("x")), "1 2 -3 4 x");
}

// --- languages and lookups ------------------------------------------------------------------

// Keeps the locale environment and the process-wide language as each test found them.
class L10nTest : public testing::Test {
protected:
    static constexpr const char* kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        saved_language_ = interfaceLanguage();
        for (const char* name : kLocaleVariables) {
            const char* value = g_getenv(name);
            // The optional keeps an unset variable apart from one set to an empty string. Entries
            // are added in the order of the name table, because the restore pairs them by index.
            saved_env_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }

    // The environment goes back first, since a saved language of `system` is resolved through it.
    // The catalogue comes last, as a test may have replaced it.
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(kLocaleVariables); ++i) {
            if (saved_env_[i]) {
                g_setenv(kLocaleVariables[i], saved_env_[i]->c_str(), TRUE);
            } else {
                g_unsetenv(kLocaleVariables[i]);
            }
        }
        setInterfaceLanguage(saved_language_);
        resetCatalogForTesting();
    }

    // Clears all four variables so that nothing from the developer's session shows through, then
    // sets LANGUAGE, or leaves everything unset for null.
    static void useSystemLocale(const char* language) {
        for (const char* name : kLocaleVariables) g_unsetenv(name);
        if (language) g_setenv("LANGUAGE", language, TRUE);
    }

    // Compiles `po` with the gettext tools, as the build does for the real catalogue.
    static std::optional<std::string> compile(const std::string& po) {
        // The result is null when the tool is not on the PATH. That case alone returns nullopt,
        // which callers turn into a skip; a failed compilation is reported as a test failure.
        gchar* msgfmt = g_find_program_in_path("msgfmt");
        if (msgfmt == nullptr) return std::nullopt;
        // The folder is a local object, so the compiled bytes are read into memory before the
        // function returns.
        const test::TempDir dir;
        const std::string in = (dir.path() / "test.po").string();
        const std::string out = (dir.path() / "test.mo").string();
        std::ofstream(in, std::ios::binary) << po;
        // The array borrows its pointers: `msgfmt`, `in` and `out` must stay alive until the tool
        // has finished, and the closing null marks its end.
        const gchar* argv[] = {msgfmt, "--check-format", "-o", out.c_str(), in.c_str(), nullptr};
        gint status = 0;
        GError* error = nullptr;
        const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT,
                                          nullptr, nullptr, nullptr, nullptr, &status, &error);
        // The program path is `argv[0]`, so it can be freed only after the spawn. GLib allocated
        // it, hence `g_free`.
        g_free(msgfmt);
        // A successful spawn says just that the tool ran; its exit status needs the second call.
        // The `&&` also keeps that call from receiving an error that is already set.
        EXPECT_TRUE(ran && g_spawn_check_wait_status(status, &error)) << (error ? error->message : "");
        g_clear_error(&error);
        std::ifstream file(out, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }

    InterfaceLanguage saved_language_ = InterfaceLanguage::system;
    // Parallel to `kLocaleVariables`: entry i belongs to name i.
    std::vector<std::optional<std::string>> saved_env_;
};

// The header declares one plural form for any count. In this raw string `\n` stays as two
// characters, which msgfmt reads as an escape.
constexpr const char* kTestPo = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=1; plural=0;\n"

msgid "Page zoom: %lld%"
msgstr "页面缩放：%lld%"

msgid "%1$@ in %2$@"
msgstr "%2$@ 中的 %1$@"

msgctxt "menu"
msgid "Open"
msgstr "打开"

msgid "%lld tab"
msgid_plural "%lld tabs"
msgstr[0] "%lld 个标签页"

#, fuzzy
msgid "Reload"
msgstr "重新载入"
)";

TEST_F(L10nTest, LooksUpTheCatalogueOfTheLanguageInForce) {
    const auto mo = compile(kTestPo);
    if (!mo) GTEST_SKIP() << "msgfmt is not installed";
    ASSERT_TRUE(setCatalogForTesting(*mo).has_value());

    // The catalogue is already loaded here, so these checks show that English ignores it rather
    // than lacking one.
    setInterfaceLanguage(InterfaceLanguage::en);
    EXPECT_EQ(resolvedLanguageCode(), "en");
    EXPECT_EQ(tr("Page zoom: %lld%"), "Page zoom: %lld%");
    EXPECT_EQ(trf("Page zoom: %lld%", 110), "Page zoom: 110%");
    EXPECT_EQ(trf("%1$@ in %2$@", "Cookies", "Work"), "Cookies in Work");

    setInterfaceLanguage(InterfaceLanguage::zhHans);
    EXPECT_EQ(resolvedLanguageCode(), "zh-Hans");
    EXPECT_EQ(tr("Page zoom: %lld%"), "页面缩放：%lld%");
    EXPECT_EQ(trf("Page zoom: %lld%", 110), "页面缩放：110%");
    // The arguments keep their order and the translation moves them: its `%2$@` comes first and
    // takes `Work`, the second argument.
    EXPECT_EQ(trf("%1$@ in %2$@", "Cookies", "Work"), "Work 中的 Cookies");
    // An entry with a plural is also found by its singular text alone, without going through the
    // counting functions.
    EXPECT_EQ(trf("%lld tab", 3), "3 个标签页");
    EXPECT_EQ(tr("Open"), "Open");      // its translation belongs to a context
    EXPECT_EQ(trc("menu", "Open"), "打开");
    EXPECT_EQ(trc("toolbar", "Open"), "Open");  // another context has no translation
    EXPECT_EQ(tr("Reload"), "Reload");  // fuzzy translations are not compiled
    EXPECT_EQ(tr("Not in the catalogue"), "Not in the catalogue");
}

TEST_F(L10nTest, CountedTextsTakeTheFormOfTheirCount) {
    const auto mo = compile(kTestPo);
    if (!mo) GTEST_SKIP() << "msgfmt is not installed";
    ASSERT_TRUE(setCatalogForTesting(*mo).has_value());
    struct Case {
        InterfaceLanguage language;
        long long count;
        std::string tabs, untranslated;
    };
    // In English just the count 1 takes the singular, so -1 reads as plural. The last column has
    // no translation and keeps the English rule in Chinese too: 1 gives `1 page`, 5 gives `5
    // pages`.
    const Case cases[] = {
        {InterfaceLanguage::en, 0, "0 tabs", "0 pages"},
        {InterfaceLanguage::en, 1, "1 tab", "1 page"},
        {InterfaceLanguage::en, 2, "2 tabs", "2 pages"},
        {InterfaceLanguage::en, -1, "-1 tabs", "-1 pages"},
        {InterfaceLanguage::zhHans, 1, "1 个标签页", "1 page"},
        {InterfaceLanguage::zhHans, 5, "5 个标签页", "5 pages"},
    };
    for (const Case& c : cases) {
        setInterfaceLanguage(c.language);
        SCOPED_TRACE(resolvedLanguageCode() + " " + std::to_string(c.count));
        // The count is passed twice: the first one selects the form, the second fills the `%lld`.
        EXPECT_EQ(trnf("%lld tab", "%lld tabs", c.count, c.count), c.tabs);
        EXPECT_EQ(trnf("%lld page", "%lld pages", c.count, c.count), c.untranslated);
    }
}

// Every counted text of the program has its two English forms and its Chinese one, and no
// text puts a count before an English plural that one would read wrongly ("1 environments").
TEST_F(L10nTest, EveryCountedTextOfTheProgramHasItsForms) {
    // Matches `trn(` or `trnf(` followed by two string literals and captures both as they stand in
    // the source, with escaped quotes inside them allowed.
    const std::regex counted(R"re(trnf?\(\s*"((?:[^"\\]|\\.)*)",\s*"((?:[^"\\]|\\.)*)")re");
    // Finds uncounted calls where `%lld` is followed by words, one of them ending in `s` after at
    // least two letters. So `trf("%lld environments"` is caught, while `%lld tab` and a lone `is`
    // are not.
    const std::regex onePlural(R"re(trf?\(\s*"[^"]*%lld [A-Za-z ]*?[A-Za-z]{2,}s\b[^"]*")re");
    std::vector<std::pair<std::string, std::string>> forms;
    std::vector<std::string> singleForm;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(QV_SOURCE_DIR) / "src")) {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        // The text needs a named string, because the regex iterators and their matches point into
        // it.
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), counted), end; it != end; ++it)
            forms.emplace_back((*it)[1].str(), (*it)[2].str());
        for (std::sregex_iterator it(source.begin(), source.end(), onePlural), end; it != end; ++it)
            singleForm.push_back(entry.path().filename().string() + ": " + it->str());
    }
    // Comparing with an empty list, instead of checking the size, makes a failure print each
    // offending call with its file name.
    EXPECT_EQ(singleForm, std::vector<std::string>{});
    // Without a minimum, an expression that stopped matching would leave the loop below empty and
    // the test would pass having checked nothing.
    ASSERT_GE(forms.size(), 10u);
    for (const auto& [singular, plural] : forms) {
        SCOPED_TRACE(singular);
        EXPECT_NE(singular, plural);
        EXPECT_NE(singular.find("%lld"), std::string::npos);
        setInterfaceLanguage(InterfaceLanguage::zhHans);
        // Source text holds escapes (\"): the catalogue holds what they stand for.
        const std::string key = std::regex_replace(singular, std::regex(R"(\\")"), "\"");
        // A missing translation falls back to the English form for 2, which is the empty plural
        // given here, so an empty result means no entry. A result equal to the key means an entry
        // that merely repeats the English.
        const std::string chinese = trn(key, "", 2);
        EXPECT_FALSE(chinese.empty()) << "no Chinese form";
        EXPECT_NE(chinese, key) << "no Chinese form";
    }
}

TEST_F(L10nTest, UnreadableCatalogueFallsBackToEnglish) {
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    // The text is longer than the 28-byte header of a compiled catalogue, so the refusal comes
    // from its first bytes and not from its length.
    const auto result = setCatalogForTesting("not a catalogue at all, but long enough");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), MoCatalogError::badMagic);
    // The built-in catalogue does translate this text, so the English result shows that it does
    // not step in for the refused one.
    EXPECT_EQ(tr("New Tab"), "New Tab");
}

TEST_F(L10nTest, BuiltInCatalogueTranslatesAndIsReadSafely) {
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    EXPECT_EQ(tr("New Tab"), "新标签页");
    setInterfaceLanguage(InterfaceLanguage::en);
    EXPECT_EQ(tr("New Tab"), "New Tab");

    // What msgfmt writes ends in a string's NUL, so no cut of it reads as a whole catalogue.
    GBytes* bytes = g_resources_lookup_data("/app/quorvel/Quorvel/locale/zh_CN.mo",
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    ASSERT_NE(bytes, nullptr);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The bytes belong to `bytes`, so they are copied before the reference is dropped.
    const std::string whole(data, size);
    g_bytes_unref(bytes);
    ASSERT_TRUE(MoCatalog::parse(whole).has_value());
    for (std::size_t length = 0; length < whole.size(); ++length) {
        // Each cut gets a buffer of exactly its own length. A view into `whole` would let a read
        // past the cut land on valid bytes, whereas here it leaves the allocation and a memory
        // checker can report it.
        const std::vector<char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(MoCatalog::parse(std::string_view(cut.data(), cut.size())).has_value()) << length;
    }
}

TEST_F(L10nTest, LanguageChangeIsAnnouncedOnceWhenLookupsChange) {
    useSystemLocale("zh_CN.UTF-8");
    // Starts from a known language before connecting, so the count does not depend on what was in
    // force earlier.
    setInterfaceLanguage(InterfaceLanguage::en);
    int changes = 0;
    sigc::connection connection = languageChangedSignal().connect([&] { ++changes; });

    setInterfaceLanguage(InterfaceLanguage::zhHans);
    EXPECT_EQ(changes, 1);
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    EXPECT_EQ(changes, 1);
    setInterfaceLanguage(InterfaceLanguage::system);  // the system is Chinese too: nothing changes
    // The setting itself is stored even though no signal was sent, because the signal follows the
    // resolved language and not the chosen option.
    EXPECT_EQ(interfaceLanguage(), InterfaceLanguage::system);
    EXPECT_EQ(changes, 1);
    setInterfaceLanguage(InterfaceLanguage::en);
    EXPECT_EQ(changes, 2);
    // The handler refers to the local `changes`, and TearDown sets the language again after this
    // function has ended, so a handler left connected could write to a dead variable.
    connection.disconnect();
}

TEST_F(L10nTest, SystemLanguageFollowsTheLocaleEnvironment) {
    struct Case {
        const char* variable;
        const char* value;
        const char* expected;
    };
    // A list in LANGUAGE is tried in order: `fr_FR` is not carried, so `zh_CN` is taken, while
    // `en_GB` is carried and ends the search. `zh_TW` finds nothing and leaves English.
    const Case cases[] = {
        {nullptr, nullptr, "en"},  // nothing set: GLib reports the C locale
        {"LANG", "C", "en"},
        {"LANG", "zh_CN.UTF-8", "zh-Hans"},
        {"LC_MESSAGES", "zh_SG.UTF-8", "zh-Hans"},
        {"LC_ALL", "zh_TW.UTF-8", "en"},
        {"LANGUAGE", "fr_FR:zh_CN", "zh-Hans"},
        {"LANGUAGE", "en_GB:zh_CN", "en"},
    };
    // Set once, before the loop: the resolved language has to follow later changes to the
    // environment without another call.
    setInterfaceLanguage(InterfaceLanguage::system);
    for (const Case& c : cases) {
        useSystemLocale(nullptr);
        if (c.variable) g_setenv(c.variable, c.value, TRUE);
        EXPECT_EQ(resolvedLanguageCode(), c.expected) << (c.value ? c.value : "(none)");
    }
    // LANGUAGE comes before LANG, as for every other program.
    useSystemLocale("en_US");
    g_setenv("LANG", "zh_CN.UTF-8", TRUE);
    EXPECT_EQ(resolvedLanguageCode(), "en");
}

TEST(LanguageCodeForLocaleNames, TakesTheFirstCarriedLanguage) {
    struct Case {
        std::vector<const char*> names;
        const char* expected;
    };
    // A plain `zh` means Simplified Chinese when it stands alone, but not after a Traditional
    // name: `zh, C` gives `zh-Hans`, `zh_HK, zh, C` gives `en`. Upper and lower case are treated
    // alike, and an empty name is passed over.
    const Case cases[] = {
        {{}, "en"},
        {{"C"}, "en"},
        {{"POSIX"}, "en"},
        {{"C.UTF-8", "C"}, "en"},
        {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, "en"},
        {{"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C"}, "zh-Hans"},
        {{"zh_SG", "zh", "C"}, "zh-Hans"},
        {{"zh", "C"}, "zh-Hans"},
        {{"zh-Hans", "zh", "C"}, "zh-Hans"},
        {{"zh@Hans", "zh", "C"}, "zh-Hans"},
        {{"ZH_cn.utf8", "C"}, "zh-Hans"},
        // Traditional Chinese is not carried, even through its plain "zh" variant.
        {{"zh_TW.UTF-8", "zh_TW", "zh.UTF-8", "zh", "C"}, "en"},
        {{"zh_HK", "zh", "C"}, "en"},
        {{"zh_MO", "zh", "C"}, "en"},
        {{"zh-Hant", "zh", "C"}, "en"},
        {{"zh_Hant_TW", "zh", "C"}, "en"},
        {{"zh@Hant", "zh", "C"}, "en"},
        // Languages not carried are passed over in favour of a later carried one.
        {{"zh_TW", "zh", "zh_CN", "zh", "C"}, "zh-Hans"},
        {{"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "zh_CN", "zh", "C"}, "zh-Hans"},
        {{"de_DE", "de", "en_US", "en", "zh_CN", "zh", "C"}, "en"},
        {{"ja_JP", "ja"}, "en"},
        {{"", "zh_CN", "C"}, "zh-Hans"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> names = c.names;
        // The function takes a null-terminated array, so the end mark is added to a copy; for the
        // first row the array holds nothing else.
        names.push_back(nullptr);
        EXPECT_EQ(languageCodeForLocaleNames(names.data()), c.expected)
            << (c.names.empty() ? "(empty)" : c.names.front());
    }
    // A null array is accepted as well and counts as an empty list.
    EXPECT_EQ(languageCodeForLocaleNames(nullptr), "en");
}

}  // namespace
}  // namespace qv

/*
 * Checks a key-value store that keeps its values as one JSON object in a file. Tests mostly write
 * through one instance and read through a fresh one on the same path, so the value must have come
 * from disk; doing so while the first still lives shows that a change is written at once, not at
 * destruction. Other tests prepare a damaged file, a leftover or a blocked folder first, because
 * the store deals with what it finds when it is constructed. Getters return an empty optional for
 * a missing key or an unsuitable type.
 */
#include "platform/UserDefaults.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/Paths.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <regex>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder. The "conf" folder inside is not created up front, so
// the store has to make it on its first write.
class UserDefaultsTest : public testing::Test {
protected:
    test::TempDir tmp;
    fs::path file() const { return tmp.path() / "conf" / "defaults.json"; }
    // Throws if the file is missing or is not valid JSON, which fails the test that called it.
    nlohmann::json onDisk() const { return nlohmann::json::parse(readFile(file()).value()); }
    // Replaces the whole file. The temporary stream closes at the end of its statement, so a store
    // constructed next sees the complete text.
    void writeRaw(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
};

TEST_F(UserDefaultsTest, ValuesRoundTripThroughTheFile) {
    {
        UserDefaults d(file());
        EXPECT_FALSE(fs::exists(file()));  // nothing written before the first change
        d.setBool("onboarding.usedSplit", true);
        d.setInt("count", -42);
        // The largest 64-bit integer has no exact double, so a detour through floating point would
        // show up as a changed value.
        d.setInt("big", std::numeric_limits<std::int64_t>::max());
        d.setDouble("sync.lastSyncedAt", 761234567.5);
        d.setString("name", "新标签页 \"quoted\"");
        d.setStringList("list", {"a", "", "c"});
        d.setJson("account.user", {{"id", "U1"}, {"email", "a@example.com"}});
    }
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(onDisk().is_object());

    UserDefaults d(file());
    EXPECT_EQ(d.getBool("onboarding.usedSplit"), true);
    EXPECT_EQ(d.getInt("count"), -42);
    EXPECT_EQ(d.getInt("big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(d.getDouble("sync.lastSyncedAt"), 761234567.5);
    EXPECT_EQ(d.getString("name"), "新标签页 \"quoted\"");
    EXPECT_EQ(d.getStringList("list"), (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(d.getJson("account.user")->at("email"), "a@example.com");
    EXPECT_EQ(d.keys().size(), 7u);

    d.remove("count");
    EXPECT_FALSE(d.contains("count"));
    // Read from disk while d is still alive, so the removal must already have been written.
    EXPECT_FALSE(UserDefaults(file()).contains("count"));
    d.setJson("name", nullptr);  // null means absent, never a stored null
    EXPECT_FALSE(UserDefaults(file()).contains("name"));
}

// Getters do not convert between kinds: the text "1" is neither a bool nor an integer, and 7 is
// not a bool. Numbers are the exception, where a conversion without loss is allowed.
TEST_F(UserDefaultsTest, MissingOrOtherTypeGivesNone) {
    UserDefaults d(file());
    EXPECT_FALSE(d.getBool("missing"));
    EXPECT_FALSE(d.getJson("missing"));
    d.setString("text", "1");
    d.setBool("flag", true);
    d.setDouble("half", 2.5);
    d.setDouble("whole", 3.0);
    d.setInt("int", 7);
    d.setJson("mixed", nlohmann::json::array({"a", 1}));
    // Both huge values are whole numbers but lie beyond the signed 64-bit range, so getInt must
    // give none rather than wrap or clamp.
    d.setJson("huge", 1e300);
    d.setJson("unsignedHuge", std::numeric_limits<std::uint64_t>::max());

    EXPECT_FALSE(d.getBool("text"));
    EXPECT_FALSE(d.getInt("text"));
    EXPECT_FALSE(d.getInt("flag"));
    EXPECT_FALSE(d.getString("flag"));
    // 2.5 has a fraction and gives none, while 3.0 below is whole and reads as 3.
    EXPECT_FALSE(d.getInt("half"));
    EXPECT_EQ(d.getInt("whole"), 3);
    EXPECT_EQ(d.getDouble("int"), 7.0);
    // A single element that is not a string rules out the whole list; the strings in it are not
    // returned on their own.
    EXPECT_FALSE(d.getStringList("mixed"));
    EXPECT_FALSE(d.getStringList("text"));
    EXPECT_FALSE(d.getInt("huge"));
    EXPECT_FALSE(d.getInt("unsignedHuge"));
    EXPECT_FALSE(d.getBool("int"));
}

TEST_F(UserDefaultsTest, SignalsOnlyRealChanges) {
    UserDefaults d(file());
    std::vector<std::string> seen;
    d.signalChanged().connect([&](const std::string& key) {
        seen.push_back(key);
        // Listeners see the new value and may write back what they read without a loop.
        if (key == "a") d.setInt("a", *d.getInt("a"));
    });
    d.setInt("a", 1);
    d.setInt("a", 1);
    d.setDouble("a", 1.0);  // the same number
    d.setInt("a", 2);
    d.remove("b");  // nothing there
    d.setStringList("b", {"x"});
    d.setStringList("b", {"x"});
    d.setStringList("b", {"x", "y"});
    d.remove("b");
    d.remove("b");
    d.setDouble("c", std::nan(""));  // refused: JSON has no NaN
    // The two "a" entries come from the values 1 and 2. The three "b" entries are the list being
    // added, the list growing, and the first removal. Repeated writes, the listener's own
    // write-back and removals of an absent key add nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "a", "b", "b", "b"}));
    EXPECT_FALSE(d.contains("c"));
}

// What was set aside, by content, in the order of the names' stamps and numbers.
std::vector<std::string> setAsideContents(const fs::path& folder) {
    static const std::regex kName(R"(defaults\.json\.unreadable-\d{8}-\d{6}(-\d+)?)");
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Matches more loosely than the pattern, so a set-aside file with a malformed name fails
        // the check below instead of being skipped.
        if (name.starts_with("defaults.json.unreadable")) {
            EXPECT_TRUE(std::regex_match(name, kName)) << name;
            found.emplace_back(name, readFile(entry.path()).value());
        }
    }
    // Shorter names sort first because the numbers are not padded: by text alone "-10" would come
    // before "-2". A name without a number also precedes the numbered ones of its second.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    std::vector<std::string> contents;
    for (auto& [name, content] : found) contents.push_back(std::move(content));
    return contents;
}

TEST_F(UserDefaultsTest, UnreadableFileIsSetAsideNeverOverwrittenAndStartsEmpty) {
    std::string tooDeep;
    // Opens 65 nested objects, and the line after closes as many. The text is well-formed JSON, so
    // only its depth can make it unreadable.
    for (int i = 0; i < 65; ++i) tooDeep += "{\"a\":";
    tooDeep += "1" + std::string(65, '}');
    // A valid array or string is refused as well, since the top level must be an object. An empty
    // file counts as unreadable too.
    const std::vector<std::string> bad = {"{ not json", "[1, 2]", "\"text\"", "", "{\"a\": 1} trailing", tooDeep};
    for (const auto& text : bad) {
        writeRaw(text);
        UserDefaults d(file());
        EXPECT_TRUE(d.keys().empty()) << text;
        // The bad file has left its place before anything is set, so the write below cannot
        // replace it.
        EXPECT_FALSE(fs::exists(file())) << text;
        d.setBool("flag", false);
        EXPECT_EQ(onDisk(), (nlohmann::json{{"flag", false}})) << text;
    }
    // Several within one second keep numbered names rather than replacing each other. On a busy
    // machine the six may span two seconds, which changes their names' order, not their number.
    auto kept = setAsideContents(file().parent_path());
    auto expected = bad;
    // Both lists are sorted by content, so the comparison ignores naming order but still notices a
    // lost or doubled file.
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);

    // A readable file stays where it is.
    UserDefaults again(file());
    EXPECT_EQ(again.getBool("flag"), false);
    EXPECT_EQ(setAsideContents(file().parent_path()).size(), bad.size());
}

TEST_F(UserDefaultsTest, AWriteCutShortLeavesNoTemporaryFileForTheNextStart) {
    writeRaw(R"({"kept": true})");
    // Stands for a write that was interrupted before its temporary file took the real name. The
    // cut-off text must neither replace the good file nor stay behind.
    const fs::path leftover = file().parent_path() / ".defaults.json.tmp-0123456789abcdef";
    std::ofstream(leftover) << R"({"kept": tr)";

    UserDefaults d(file());
    EXPECT_EQ(d.getBool("kept"), true);
    EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(UserDefaultsTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    UserDefaults d(file());
    // The byte E9 announces a longer UTF-8 sequence, but a space follows, so that one byte becomes
    // a single replacement character and the text after it stays.
    d.setString("name", "caf\xE9 ok");
    // Covers an object key and an array element, so the replacement has to reach every level and
    // not just top-level strings.
    d.setJson("nested", {{"k\xFF", {"x\xC3"}}});
    EXPECT_EQ(UserDefaults(file()).getString("name"), "caf\uFFFD ok");
    EXPECT_EQ(UserDefaults(file()).getJson("nested"), (nlohmann::json{{"k\uFFFD", {"x\uFFFD"}}}));
}

TEST_F(UserDefaultsTest, FailedWriteKeepsValueInMemory) {
    fs::create_directories(tmp.path());
    // A regular file occupies the folder's name, so the folder cannot be created and the write
    // fails. The setter must not throw, and the obstacle must be left alone.
    std::ofstream(tmp.path() / "conf") << "a file where the folder should be";
    UserDefaults d(file());
    d.setString("k", "v");
    EXPECT_EQ(d.getString("k"), "v");
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "conf"));
}

TEST(UserDefaultsShared, LivesInTheConfigFolder) {
    UserDefaults& d = UserDefaults::shared();
    // Compares addresses: repeated calls give the same object, so its users share one set of
    // values in memory.
    EXPECT_EQ(&d, &UserDefaults::shared());
    EXPECT_EQ(d.filePath(), configDirectory() / "defaults.json");
    d.setBool("test.flag", true);
    EXPECT_TRUE(fs::exists(configDirectory() / "defaults.json"));
    EXPECT_EQ(UserDefaults(configDirectory() / "defaults.json").getBool("test.flag"), true);
}

}  // namespace
}  // namespace qv

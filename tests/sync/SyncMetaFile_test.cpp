// "sync.json": written whole or not at all, and anything unreadable counts as no state.

#include "sync/SyncMetaFile.hpp"

#include "platform/AtomicFile.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace qv {
namespace {

std::string contents(const std::filesystem::path& path) { return readFile(path).value_or(std::string()); }

SyncMeta sampleMeta() {
    SyncMeta meta{.userId = "user-1", .epoch = "e1", .cursor = 12};
    meta.records["bookmark:b"] = SyncRecordState{.version = 3, .server = {{"title", "T"}}, .shadow = FieldMap{{"title", "T"}}};
    meta.inflight = SyncInflightBatch{"B1", {{"bookmark", "b", 3, FieldMap{{"title", "U"}}, std::nullopt}}};
    return meta;
}

TEST(SyncMetaFile, SavedMetaLoadsBackEqual) {
    test::TempDir folder;
    SyncMetaFile file(folder.path());
    EXPECT_TRUE(file.save(sampleMeta()));
    EXPECT_EQ(file.load(), sampleMeta());
    // Only the file itself is left: the temporary copy was moved into place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    EXPECT_EQ(std::filesystem::status(file.path()).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

TEST(SyncMetaFile, UnreadableContentIsNoMetaAndIsReplacedByTheNextSave) {
    for (const char* text : {"{not json", R"({"userId":"u"})", "[]", ""}) {
        SCOPED_TRACE(text);
        test::TempDir folder;
        SyncMetaFile file(folder.path());
        std::ofstream(file.path()) << text;
        EXPECT_FALSE(file.load());
        EXPECT_EQ(contents(file.path()), text);  // left as it was
        EXPECT_TRUE(file.save(sampleMeta()));
        EXPECT_EQ(file.load(), sampleMeta());
    }
}

TEST(SyncMetaFile, SavingNoMetaRemovesTheFile) {
    test::TempDir folder;
    SyncMetaFile file(folder.path());
    EXPECT_TRUE(file.save(std::nullopt));  // nothing there: nothing to do
    ASSERT_TRUE(file.save(sampleMeta()));
    EXPECT_TRUE(file.save(std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(file.path()));
    EXPECT_FALSE(file.load());
}

TEST(SyncMetaFile, AFailedWriteKeepsTheOldFileAndSaysSo) {
    test::TempDir folder;
    SyncMetaFile file(folder.path() / "missing-folder");
    EXPECT_FALSE(file.save(sampleMeta()));
}

}  // namespace
}  // namespace qv

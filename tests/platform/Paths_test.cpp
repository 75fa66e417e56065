/*
 * Checks the directory helpers against real folders on disk: which XDG variable each location
 * follows, that folders end up with mode 0700, and when a path counts as lying inside a root.
 * XDG_DATA_HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME must be set before these cases run. The cases
 * share the folders beneath them, so one that depends on a mode or a file there first puts it in
 * place. Scratch trees are built in a TempDir instead.
 */
#include "platform/Paths.hpp"

#include "support/TempHome.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type bits but keeps setuid, setgid and sticky, so a comparison with 0700
// also fails on a stray special bit.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(Paths, DataDirectoryIsPrivateUnderXdgDataHome) {
    auto dir = dataDirectory();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, fs::path(g_getenv("XDG_DATA_HOME")) / "Quorvel");
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_EQ(modeOf(*dir), 0700u);
    // The second call finds the folder the first one made and must accept it.
    auto again = dataDirectory();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *dir);
}

TEST(Paths, OtherFoldersFollowTheirXdgVariables) {
    EXPECT_EQ(cacheDirectory(), fs::path(g_getenv("XDG_CACHE_HOME")) / "Quorvel");
    EXPECT_EQ(configDirectory(), fs::path(g_getenv("XDG_CONFIG_HOME")) / "Quorvel");
}

TEST(Paths, DownloadsFromUserDirsElseHomeDownloads) {
    test::TempDir target;
    fs::path userDirs = fs::path(g_getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
    // The temporary stream is closed at the end of its statement, so the text is on disk before
    // GLib rereads it. GLib caches these folders per process; without the reload the next lookup
    // would give the previous answer.
    auto writeUserDirs = [&](const std::string& lines) {
        std::ofstream(userDirs) << lines;
        g_reload_user_special_dirs_cache();
    };
    // The file exists but has no download entry, which must lead to the same fallback as no entry
    // at all.
    writeUserDirs("XDG_MUSIC_DIR=\"" + target.path().string() + "\"\n");
    EXPECT_EQ(downloadsDirectory(), fs::path(g_get_home_dir()) / "Downloads");

    writeUserDirs("XDG_DOWNLOAD_DIR=\"" + target.path().string() + "\"\n");
    EXPECT_EQ(downloadsDirectory(), target.path());

    // Reloading from an empty file takes the temporary folder out of GLib's cache, which would
    // otherwise outlive this case.
    writeUserDirs("");
    fs::remove(userDirs);
}

TEST(Paths, EnsurePrivateDirectoryCreatesParentsAndRefusesFiles) {
    test::TempDir tmp;
    fs::path nested = tmp.path() / "a" / "b";
    ASSERT_TRUE(ensurePrivateDirectory(nested));
    EXPECT_EQ(modeOf(nested), 0700u);
    // The intermediate folder is made private too, not just the last one.
    EXPECT_EQ(modeOf(tmp.path() / "a"), 0700u);
    EXPECT_TRUE(ensurePrivateDirectory(nested));  // already there

    fs::path file = tmp.path() / "file";
    std::ofstream(file) << "x";
    auto onFile = ensurePrivateDirectory(file);
    ASSERT_FALSE(onFile);
    EXPECT_NE(onFile.error().find(file.string()), std::string::npos);
    // The parent here is a regular file, so no folder can be made below it.
    EXPECT_FALSE(ensurePrivateDirectory(file / "child"));
    EXPECT_FALSE(ensurePrivateDirectory(fs::path()));
}

TEST(Paths, OurFoldersAreNarrowedToTheirOwnerWhenTheyOpen) {
    const fs::path dataHome(g_getenv("XDG_DATA_HOME"));
    const fs::path data = dataHome / "Quorvel";
    const fs::path cache = cacheDirectory();
    const fs::path config = configDirectory();
    // An explicit chmod is needed because the umask limits the mode create_directories gives, and
    // an existing folder keeps its old one.
    auto widen = [](const fs::path& dir, unsigned mode) {
        fs::create_directories(dir);
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0) << dir;
    };
    for (const auto& dir : {data, cache, config}) widen(dir, 0755);
    widen(dataHome, 0755);

    // The data folder as the store opens it; the folder above it is not ours.
    ASSERT_TRUE(dataDirectory());
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(dataHome), 0755u);
    // A folder made inside the cache folder (a website data folder) narrows that too.
    ASSERT_TRUE(ensurePrivateDirectory(cache / "WebsiteData" / "env"));
    EXPECT_EQ(modeOf(cache), 0700u);
    EXPECT_EQ(modeOf(cache / "WebsiteData" / "env"), 0700u);
    // An existing folder of ours, opened again.
    widen(config, 0750);
    ASSERT_TRUE(ensurePrivateDirectory(config));
    EXPECT_EQ(modeOf(config), 0700u);

    // At start every one that exists is narrowed; a missing one is not made.
    for (const auto& dir : {data, cache}) widen(dir, 0755);
    // Leaves two folders to narrow and one that must stay absent.
    fs::remove_all(config);
    narrowOwnFolders();
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(cache), 0700u);
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(modeOf(dataHome), 0755u);
}

TEST(Paths, IsPathInsideResolvesBeforeComparing) {
    test::TempDir tmp;
    fs::path root = tmp.path() / "root";
    fs::path outside = tmp.path() / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "escape");
    fs::create_directory_symlink(root, tmp.path() / "rootLink");

    struct Case {
        fs::path candidate;
        bool inside;
    };
    const Case cases[] = {
        {root / "sub", true},
        {root / "sub" / "not-yet-there", true},
        {root / "missing" / "deeper", true},
        {root / "sub" / ".." / "sub", true},
        {root / "sub/", true},
        {tmp.path() / "rootLink" / "sub", true},  // a link to the root is the root
        {root, false},                             // the root itself is not inside
        {root / "", false},
        {root / ".", false},
        {root / "sub" / "..", false},
        {root / ".." / "outside", false},
        {root / "escape", false},  // a link out of the root
        {root / "escape" / "x", false},
        {tmp.path() / "rootx", false},  // a name that merely starts like the root
        {tmp.path(), false},
        {"/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPathInside(root, c.candidate), c.inside) << c.candidate;
    // The root is resolved like the candidate: a trailing slash or a link changes nothing, while
    // an empty root contains nothing.
    EXPECT_TRUE(isPathInside(root / "", root / "sub"));
    EXPECT_TRUE(isPathInside(tmp.path() / "rootLink", root / "sub"));
    EXPECT_FALSE(isPathInside("", root / "sub"));
}

}  // namespace
}  // namespace qv

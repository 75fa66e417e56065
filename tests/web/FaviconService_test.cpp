/*
 * Checks the parts of the icon service that need no server: turning an address into a key, naming
 * the cache file, judging, shrinking and decoding pictures, and serving icons from memory or disk.
 * The pure steps are called as static functions on small pictures made in memory, several of them
 * through tables of input and expected result. Tests that need an instance give it a temporary
 * folder of its own. Pictures are plain GdkPixbuf references owned by the test, which must release
 * each one itself.
 */
#include "web/FaviconService.hpp"

#include "platform/AtomicFile.hpp"
#include "support/TempHome.hpp"
#include "web/FaviconTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

using test::makePicture;
using test::pngBytes;
using test::Rgba;

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

TEST(FaviconService, KeysAreTheOriginOfTheAddress) {
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"", std::nullopt},
        {"word", std::nullopt},
        {"about:blank", std::nullopt},
        {"file:///home/page.html", std::nullopt},
        {"https://a.example/one?x=1#top", "https://a.example"},
        {"https://a.example/two", "https://a.example"},
        {"http://a.example/one", "http://a.example"},
        {"http://a.example:8080/p", "http://a.example:8080"},
        {"https://WWW.Example.com/", "https://WWW.Example.com"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
    };
    for (const auto& [address, key] : rows) EXPECT_EQ(FaviconService::cacheKey(address), key) << address;
}

TEST(FaviconService, CacheFilesAreNamedByTheKeyInFileSafeBase64) {
    test::TempDir folder;
    FaviconService service({.cacheDirectory = folder.path()});
    // These 17 bytes would end in one "=" in plain base64; the file name goes without the padding.
    EXPECT_EQ(service.cacheFileURL("https://a.example"), folder.path() / "aHR0cHM6Ly9hLmV4YW1wbGU.png");
    // The bytes of "/a~" encode to "L2F+" in plain base64, and "-" takes the place of the plus
    // sign.
    EXPECT_EQ(service.cacheFileURL("http://a~a.io"), folder.path() / "aHR0cDovL2F-YS5pbw.png");
    EXPECT_EQ(service.cacheFileURL("http://??"), folder.path() / "aHR0cDovLz8_.png");
}

TEST(FaviconService, BlankIconsAreRefused) {
    struct Row {
        const char* what;
        GdkPixbuf* picture;
        bool usable;
    };
    // Seven marked pixels of the 256 are too few and eight are enough. White does not count as
    // colour, even at 240 per channel, nor does anything fully transparent, while half-transparent
    // black does.
    const Row rows[] = {
        {"7 coloured pixels", makePicture(16, 16, kClear, 7, kBlack), false},
        {"8 coloured pixels", makePicture(16, 16, kClear, 8, kBlack), true},
        {"an opaque white square", makePicture(16, 16, kWhite), false},
        {"a nearly white square", makePicture(16, 16, {240, 240, 240, 255}), false},
        {"a fully transparent square", makePicture(16, 16, kClear), false},
        // Premultiplied, half-transparent white reads as grey: it must still count as white.
        {"a half-transparent white square", makePicture(16, 16, {255, 255, 255, 128}), false},
        {"a half-transparent black square", makePicture(16, 16, {0, 0, 0, 128}), true},
        {"a large coloured picture", makePicture(64, 64, {200, 30, 30, 255}), true},
    };
    for (const Row& row : rows) {
        // A mismatch does not end the loop, so the remaining pictures are still checked and
        // released.
        EXPECT_EQ(FaviconService::isUsableFavicon(row.picture), row.usable) << row.what;
        g_object_unref(row.picture);
    }
}

TEST(FaviconService, LargeIconsAreReducedToThirtyTwoPixels) {
    // Up to 48 pixels a side is left alone. One longer side is enough to reduce the picture, as 16
    // x 60 shows, and the result is always 32 x 32 in these rows, without keeping the proportions
    // of 100 x 50.
    const std::tuple<int, int, int, int> rows[] = {{64, 64, 32, 32}, {48, 48, 48, 48}, {100, 50, 32, 32}, {16, 60, 32, 32}};
    for (const auto& [width, height, expectedWidth, expectedHeight] : rows) {
        GdkPixbuf* picture = makePicture(width, height, kBlack);
        FaviconImage reduced = FaviconService::downscaledFavicon(picture);
        EXPECT_EQ(gdk_pixbuf_get_width(reduced.get()), expectedWidth) << width << "x" << height;
        EXPECT_EQ(gdk_pixbuf_get_height(reduced.get()), expectedHeight) << width << "x" << height;
        if (width <= 48 && height <= 48) {
            // The same object comes back, not a copy. The result outlives the release below, so it
            // has to hold a reference of its own.
            EXPECT_EQ(reduced.get(), picture);
        }
        g_object_unref(picture);
    }
}

TEST(FaviconService, DecodingRefusesPicturesLargerThanTheLimit) {
    // One pixel too wide but only four high: a single side over the limit is enough to refuse it.
    GdkPixbuf* huge = makePicture(FaviconService::kMaximumImageSide + 1, 4, kBlack);
    EXPECT_FALSE(FaviconService::decodeImage(pngBytes(huge)));
    g_object_unref(huge);
    // Exactly at the limit, which is still accepted.
    GdkPixbuf* edge = makePicture(FaviconService::kMaximumImageSide, 4, kBlack);
    EXPECT_TRUE(FaviconService::decodeImage(pngBytes(edge)));
    g_object_unref(edge);
    EXPECT_FALSE(FaviconService::decodeImage("not a picture"));
    EXPECT_FALSE(FaviconService::decodeImage(""));
}

TEST(FaviconService, DiskCacheServesIconsDropsBlankFilesAndClears) {
    test::TempDir folder;
    FaviconService service({.cacheDirectory = folder.path()});
    int changes = 0;
    service.signalChanged().connect([&] { ++changes; });

    GdkPixbuf* icon = makePicture(16, 16, kBlack);
    // Puts the file where the service itself would look, as if an earlier run had left it; nothing
    // is in memory yet.
    ASSERT_TRUE(writeFileAtomically(service.cacheFileURL("https://kept.example"), pngBytes(icon)));
    GdkPixbuf* blank = makePicture(16, 16, kWhite);
    const auto blankFile = service.cacheFileURL("https://blank.example");
    ASSERT_TRUE(writeFileAtomically(blankFile, pngBytes(blank)));
    g_object_unref(icon);
    g_object_unref(blank);

    FaviconImage found = service.cachedImage("https://kept.example/any/page");
    ASSERT_TRUE(found);
    // Taking an icon from disk into memory is announced once; the repeat below finds the same
    // object and stays silent.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(service.cachedImage("https://kept.example/other"), found);  // from memory now
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(service.cachedImage("http://kept.example/"));  // another scheme, another key

    EXPECT_FALSE(service.cachedImage("https://blank.example/"));
    // The refused file is deleted as well, so it does not have to be read and judged again.
    EXPECT_FALSE(std::filesystem::exists(blankFile));

    service.clearCache();
    // One more than before: the miss and the dropped blank file announced nothing, and clearing
    // announces itself once.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // The folder is already empty, so an icon found here could only have stayed behind in memory.
    EXPECT_FALSE(service.cachedImage("https://kept.example/"));
}

TEST(FaviconService, IconsLoadedByWebKitAreKeptAndNothingIsFetchedBehindAProxy) {
    test::TempDir folder;
    // The public service's address is on this machine, so even a stray request would not leave it.
    FaviconService service({.cacheDirectory = folder.path(), .publicServiceBase = "http://127.0.0.1:9"});
    service.fetch("https://proxied.example/page", std::nullopt, FaviconService::Route::viaProxy);
    EXPECT_FALSE(service.isInFlight("https://proxied.example"));

    GdkPixbuf* picture = makePicture(64, 64, {10, 120, 10, 255});
    GdkTexture* texture = gdk_texture_new_for_pixbuf(picture);
    service.adoptPageIcon("https://proxied.example/page", texture);
    // Both references are given up before the icon is asked for, so what the service keeps cannot
    // depend on them.
    g_object_unref(texture);
    g_object_unref(picture);
    FaviconImage kept = service.cachedImage("https://proxied.example/");
    ASSERT_TRUE(kept);
    // An adopted icon is reduced like a downloaded one, from 64 to 32 pixels, and also written to
    // disk.
    EXPECT_EQ(gdk_pixbuf_get_width(kept.get()), 32);
    EXPECT_TRUE(std::filesystem::exists(service.cacheFileURL("https://proxied.example")));
}

}  // namespace
}  // namespace qv

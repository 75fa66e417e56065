#include "store/AppStore.hpp"

#include "store/WebViewPoolInterface.hpp"
#include "store/support/StoreScene.hpp"
#include "support/MainLoop.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>

namespace qv {
namespace {

using test::StoreScene;
using Captures = std::vector<std::pair<BrowserEnvironment, PageSnapshot>>;

// Channels are whole numbers from 0 to 255. Alpha is left out, since the tests compare only opaque
// colours.
struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Lets a failed check print the colours as readable values.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb rgbOf(const Rgba& color) {
    auto channel = [](double v) { return static_cast<int>(std::lround(v * 255)); };
    return {channel(color.r), channel(color.g), channel(color.b)};
}

// A snapshot whose left `split` columns are `left` and the rest `right` (opaque colours).
PageSnapshot snapshot(int width, int height, Rgb left, Rgb right, int split) {
    // Rows are packed without padding here. Images made by cairo may have a longer stride, so
    // readers must use the stride and not width * 4.
    PageSnapshot image{.width = width, .height = height, .stride = width * 4};
    image.pixels.resize(static_cast<std::size_t>(image.stride) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = x < split ? left : right;
            // One pixel is a 32-bit word in the machine's byte order, with alpha on top, then red,
            // green and blue, as cairo's ARGB32 has it. {220, 30, 30} becomes 0xFFDC1E1E. Copying
            // the word with memcpy avoids any alignment demand on the byte buffer.
            const std::uint32_t word = 0xFF000000u | (c.r << 16) | (c.g << 8) | c.b;
            std::memcpy(&image.pixels[static_cast<std::size_t>(y) * image.stride + x * 4], &word, 4);
        }
    }
    return image;
}
// With the split at the full width every column takes the first colour, so the second one is never
// used.
PageSnapshot solid(int width, int height, Rgb color) { return snapshot(width, height, color, color, width); }

// The inverse of the packing in snapshot(). The top byte is ignored, and at() throws when the
// pixel's first byte lies outside the buffer, so a wrong coordinate fails the test.
Rgb pixel(const PageSnapshot& image, int x, int y) {
    std::uint32_t word = 0;
    std::memcpy(&word, &image.pixels.at(static_cast<std::size_t>(y) * image.stride + x * 4), 4);
    return {static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF), static_cast<int>(word & 0xFF)};
}

::testing::AssertionResult near(Rgb actual, Rgb expected) {
    // Scaling and blending round their results, so each channel may be off by 2: 220 matches 222
    // but not 223. Pixels that were only copied or encoded are compared with == instead.
    if (std::abs(actual.r - expected.r) <= 2 && std::abs(actual.g - expected.g) <= 2 && std::abs(actual.b - expected.b) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not " << expected;
}

BrowserEnvironment environment(std::string name, EnvColor color) {
    return BrowserEnvironment{.name = std::move(name), .color = color};
}

// Owns a copy of the pixels, so it stays valid after the cairo surface is gone.
struct Decoded {
    int width = 0;
    int height = 0;
    PageSnapshot image;
};

// Feeds cairo from memory. The view does not own its bytes, so they must outlive the decoding.
struct PngReader {
    std::string_view bytes;
    std::size_t offset = 0;
    static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
        auto* self = static_cast<PngReader*>(closure);
        // The offset never passes the size, so the subtraction cannot wrap. A request for more
        // than is left fails as a whole, which makes truncated data an error instead of a partly
        // filled image.
        if (self->bytes.size() - self->offset < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, self->bytes.data() + self->offset, length);
        self->offset += length;
        return CAIRO_STATUS_SUCCESS;
    }
};

// Decodes PNG bytes with cairo; none when they are no PNG.
std::optional<Decoded> decodePng(std::string_view bytes) {
    PngReader reader{bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(&PngReader::read, &reader);
    // Cairo reports failure through the status of the surface it returns, not with a null pointer,
    // so the surface is destroyed on this path too.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    Decoded decoded{cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), {}};
    decoded.image = {.width = decoded.width, .height = decoded.height, .stride = cairo_image_surface_get_stride(surface)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // The data belongs to the surface, so it has to be copied before the surface is destroyed. The
    // size uses cairo's stride, which may include padding.
    decoded.image.pixels.assign(data, data + static_cast<std::size_t>(decoded.image.stride) * decoded.height);
    cairo_surface_destroy(surface);
    return decoded;
}

// Any two of these differ by far more than near() allows, so one page cannot pass for another.
const Rgb kRed{220, 30, 30};
const Rgb kGreen{20, 200, 40};
const Rgb kBlue{30, 40, 230};

// ---- The comparison image --------------------------------------------------------------------

TEST(ComparisonImageTest, TheCanvasFollowsTheCountTheLayoutAndTheClampedCellSize) {
    struct Case {
        const char* name;
        SplitLayoutMode layout;
        std::vector<std::pair<int, int>> sizes;
        int width, height;
    };
    // All cells share one size: the largest page width, held between 480 and 1200, and the largest
    // page height, held between 360 and 840. For pages of 1920 × 1080 and 800 × 600 the cell is
    // 1200 × 840, so the canvas is 40 + 2 * 1200 + 16 = 2456 wide and 40 + 840 + 34 = 914 high.
    // Only the grid wraps to a second row, and only from the third page on.
    const Case cases[] = {
        {"two side by side", SplitLayoutMode::splitHorizontal, {{1000, 700}, {1000, 700}}, 2056, 774},
        {"cells take the largest width and height, capped", SplitLayoutMode::splitHorizontal,
         {{1920, 1080}, {800, 600}}, 40 + 2 * 1200 + 16, 40 + 840 + 34},
        {"small pages get the smallest cell", SplitLayoutMode::single, {{300, 200}}, 40 + 480, 40 + 360 + 34},
        {"width and height clamp separately", SplitLayoutMode::single, {{300, 900}}, 520, 40 + 840 + 34},
        {"three in the grid: two columns, two rows", SplitLayoutMode::splitGrid2x2,
         {{500, 400}, {500, 400}, {500, 400}}, 40 + 1000 + 16, 40 + 2 * 434 + 16},
        {"two in the grid: one row", SplitLayoutMode::splitGrid2x2, {{500, 400}, {500, 400}}, 1056, 474},
        {"four side by side without the grid", SplitLayoutMode::splitHorizontal,
         {{500, 400}, {500, 400}, {500, 400}, {500, 400}}, 40 + 4 * 500 + 3 * 16, 474},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Captures captures;
        for (auto [w, h] : test.sizes) captures.emplace_back(environment("E", EnvColor::blue), solid(w, h, kRed));
        const PageSnapshot image = AppStore::makeComparisonImage(captures, test.layout, false);
        EXPECT_EQ(image.width, test.width);
        EXPECT_EQ(image.height, test.height);
        // The stride may be padded, so only its lower bound is fixed. The buffer, however, must
        // hold exactly its rows.
        EXPECT_GE(image.stride, image.width * 4);
        EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.stride) * image.height);
    }
}

TEST(ComparisonImageTest, EachTileHasItsBandDotNameAndPageAndEmptyCellsStayBackground) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const auto colors = AppStore::screenshotColors(dark);
        const Captures captures = {
            {environment("Work", EnvColor::green), solid(500, 400, kRed)},
            {environment("Home", EnvColor::orange), solid(500, 400, kGreen)},
            {environment("Test", EnvColor::purple), solid(500, 400, kBlue)},
        };
        const PageSnapshot image = AppStore::makeComparisonImage(captures, SplitLayoutMode::splitGrid2x2, dark);
        // The coordinates below hold only for this canvas, so a wrong width stops the test here
        // instead of failing every sample.
        ASSERT_EQ(image.width, 1056);

        // The expected colours come from the same table the image is drawn with. The test
        // therefore checks where each colour lands, not its value.
        const Rgb window = rgbOf(colors.windowBackground);
        const Rgb tile = rgbOf(colors.controlBackground);
        EXPECT_TRUE(near(pixel(image, 5, 5), window));
        // The canvas is 1056 × 924, so this point lies in the right margin, which starts at 1036.
        EXPECT_TRUE(near(pixel(image, 1050, 900), window));
        EXPECT_TRUE(near(pixel(image, 528, 200), window));  // the gap between the columns
        // The fourth cell of the grid is left empty.
        EXPECT_TRUE(near(pixel(image, 536 + 250, 470 + 200), window));

        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(captures[i].first.name);
            // The step across is a cell plus a gap, 500 + 16 = 516, and the step down adds the
            // band, 400 + 34 + 16 = 450. For i = 2 this gives x = 20 and y = 470, the first cell
            // of the second row.
            const int x = 20 + (i % 2) * 516;
            const int y = 20 + (i / 2) * 450;
            // Outside the rounded corner, the canvas shows.
            EXPECT_TRUE(near(pixel(image, x + 1, y + 1), window));
            // The header band, right of the name.
            EXPECT_TRUE(near(pixel(image, x + 480, y + 10), tile));
            // The band covers rows 0 to 33 of the tile, so row 32 is still header.
            EXPECT_TRUE(near(pixel(image, x + 250, y + 32), tile));
            // The dot: 10 across, 12 in from the left, centred on the band.
            EXPECT_TRUE(near(pixel(image, x + 17, y + 17), rgbOf(colorOf(captures[i].first.color, dark))));
            // The dot spans 12 to 22 both ways with its centre at 17. Row 10 and column 9 lie just
            // outside it, so a dot that is too large or misplaced shows up here.
            EXPECT_TRUE(near(pixel(image, x + 17, y + 10), tile));
            EXPECT_TRUE(near(pixel(image, x + 9, y + 17), tile));
            // The page fills the area below the band, up to the edges.
            const Rgb page = pixel(captures[i].second, 0, 0);
            // Row 34 is the first below the band, so an offset of a single row would be noticed.
            EXPECT_TRUE(near(pixel(image, x + 250, y + 34), page));
            EXPECT_TRUE(near(pixel(image, x + 250, y + 233), page));
            EXPECT_TRUE(near(pixel(image, x + 1, y + 234), page));
            EXPECT_TRUE(near(pixel(image, x + 498, y + 420), page));
            // The outline tints the tile's edge.
            EXPECT_FALSE(near(pixel(image, x + 250, y), tile));
            EXPECT_FALSE(near(pixel(image, x + 250, y), window));

            // The name is drawn from 30 points in, in the band, in the label colour.
            int nameLeft = 1000, nameTop = 1000, nameBottom = -1;
            // The scan starts at column 23, just past the dot, and ends at column 480, before the
            // tile's right edge, so neither is taken for text.
            for (int py = y; py < y + 34; ++py) {
                for (int px = x + 23; px < x + 480; ++px) {
                    const Rgb c = pixel(image, px, py);
                    // A large difference in red counts only the solid parts of the letters and
                    // skips their soft edges. If no name is drawn, nameLeft keeps 1000, which is
                    // beyond the limit for every tile, so the test fails.
                    if (std::abs(c.r - tile.r) > 60) {
                        nameLeft = std::min(nameLeft, px);
                        nameTop = std::min(nameTop, py);
                        nameBottom = std::max(nameBottom, py);
                    }
                }
            }
            // Allows up to 3 pixels, because a letter's ink may begin a little right of where the
            // text starts.
            EXPECT_GE(nameLeft, x + 30);
            EXPECT_LE(nameLeft, x + 33);
            EXPECT_GT(nameTop, y + 3);
            EXPECT_LT(nameBottom, y + 26);  // the text box ends 8 below the band's middle
        }
    }
}

TEST(ComparisonImageTest, APageIsStretchedToTheCellWithoutKeepingItsShape) {
    // 300 × 200, left half green, right half blue, in a cell of 480 × 360.
    const Captures captures = {{environment("E", EnvColor::blue), snapshot(300, 200, kGreen, kBlue, 150)}};
    const PageSnapshot image = AppStore::makeComparisonImage(captures, SplitLayoutMode::single, false);
    ASSERT_EQ(image.width, 520);
    ASSERT_EQ(image.height, 434);
    const int top = 20 + 34;
    // The width grows by 480 / 300 = 1.6, which moves the colour border from column 150 to 240.
    // Columns 235 and 245 lie 5 pixels to either side of it.
    EXPECT_TRUE(near(pixel(image, 20 + 235, top + 180), kGreen));
    EXPECT_TRUE(near(pixel(image, 20 + 245, top + 180), kBlue));
    // Keeping the page's shape would scale it to 480 × 320 and leave bars of 20 rows above and
    // below. Rows 355 and 5 would fall into those bars, so finding the page's colours there proves
    // the stretch.
    EXPECT_TRUE(near(pixel(image, 20 + 210, top + 355), kGreen));
    EXPECT_TRUE(near(pixel(image, 20 + 470, top + 5), kBlue));
}

TEST(ComparisonImageTest, ThePngBytesDecodeToTheSameImage) {
    const PageSnapshot page = snapshot(64, 40, kRed, kBlue, 20);
    auto bytes = AppStore::pngData(page);
    ASSERT_TRUE(bytes);
    // The first eight bytes of every PNG are this fixed signature.
    EXPECT_EQ(bytes->substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto decoded = decodePng(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 64);
    EXPECT_EQ(decoded->height, 40);
    // PNG loses nothing, so the colours must match exactly. The two points lie on either side of
    // the split at column 20, the second one in the last row.
    EXPECT_EQ(pixel(decoded->image, 5, 5), kRed);
    EXPECT_EQ(pixel(decoded->image, 40, 39), kBlue);

    // A snapshot whose buffer does not hold its rows gives nothing rather than reading past it.
    PageSnapshot broken = page;
    // The rows need 64 * 4 * 40 = 10240 bytes, so one byte less must already be refused. The empty
    // snapshot after it covers sizes of zero.
    broken.pixels.resize(broken.pixels.size() - 1);
    EXPECT_FALSE(AppStore::pngData(broken));
    EXPECT_FALSE(AppStore::pngData(PageSnapshot{}));
}

// ---- Taking screenshots ----------------------------------------------------------------------

// A and B side by side, each with a live page of 600 × 400; C off screen.
class ScreenshotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        b = s.addEnvironment("B", s.w1, "https://b.example/");
        c = s.addEnvironment("C", s.w1, "https://c.example/");
        // Layout and panes are set directly, so C stays off screen although it has a page and
        // belongs to the same workspace.
        store().layoutMode.set(SplitLayoutMode::splitHorizontal);
        store().setEnvironmentIdInPane(s.a, PaneSlot::primary);
        store().setEnvironmentIdInPane(b, PaneSlot::secondary);
        givePage(s.a, kRed);
        givePage(b, kGreen);
        givePage(c, kBlue);
        // Answers the dialog at once, inside the request, with whatever the destination holds at
        // that moment. What the dialog would have shown is kept for the tests to check.
        s.h.desktop->screenshotChooser = [this](SaveLocationRequest request) {
            dialogTitle = request.title;
            suggestedName = request.suggestedName;
            request.done(destination);
        };
        s.h.log->clear();
    }

    // Dereferences the scene's store, so it must not be called after a test has released it.
    AppStore& store() { return *s.store; }
    // Snapshots are stored under the id of the environment's first tab, so the environment needs
    // at least one. A tab without an entry counts as having no live page.
    void givePage(Uuid environment, Rgb color, int width = 600, int height = 400) {
        s.h.pool->snapshots[s.environment(environment).tabs.front().id] = solid(width, height, color);
    }
    // A failed assertion in here leaves only this helper, not the test that called it.
    void take(bool allPanes, bool saveToFile) { ASSERT_TRUE(test::awaitTask(store().takeScreenshot(allPanes, saveToFile))); }
    std::optional<Decoded> copied() const { return s.h.clipboard->pngBytes ? decodePng(*s.h.clipboard->pngBytes) : std::nullopt; }

    StoreScene s;
    Uuid b, c;
    // Empty means that the user cancels the dialog, which is the state each test starts with.
    std::optional<std::filesystem::path> destination;
    std::string dialogTitle, suggestedName;
};

TEST_F(ScreenshotsTest, AllPanesSideBySideGiveOneComparisonImage) {
    take(true, false);
    auto image = copied();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 40 + 2 * 600 + 16);
    EXPECT_EQ(image->height, 40 + 400 + 34);
    // The second tile starts at 20 + 600 + 16 = 636. Each sample is taken at the middle of its
    // page, below the band.
    EXPECT_TRUE(near(pixel(image->image, 20 + 300, 20 + 34 + 200), kRed));
    EXPECT_TRUE(near(pixel(image->image, 636 + 300, 20 + 34 + 200), kGreen));
    EXPECT_EQ(s.toast(), "Copied 2-pane comparison screenshot to clipboard");
    EXPECT_EQ(s.h.clipboard->writes, 1);
}

TEST_F(ScreenshotsTest, TheGridWithThreePagesLeavesTheFourthCellEmpty) {
    store().layoutMode.set(SplitLayoutMode::splitGrid2x2);
    store().setEnvironmentIdInPane(c, PaneSlot::tertiary);
    // Setting the layout field fills no panes, and clearing quaternary makes sure that only three
    // pages are taken.
    store().setEnvironmentIdInPane(std::nullopt, PaneSlot::quaternary);
    take(true, false);
    auto image = copied();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 40 + 2 * 600 + 16);
    EXPECT_EQ(image->height, 40 + 2 * 434 + 16);
    EXPECT_TRUE(near(pixel(image->image, 20 + 300, 470 + 34 + 200), kBlue));
    // The sample is where a fourth page would have its middle, so the empty cell is seen to be
    // plain canvas.
    EXPECT_TRUE(near(pixel(image->image, 636 + 300, 470 + 34 + 200), rgbOf(AppStore::screenshotColors(false).windowBackground)));
    EXPECT_EQ(s.toast(), "Copied 3-pane comparison screenshot to clipboard");
}

TEST_F(ScreenshotsTest, OnePageIsCopiedAsItIsUnlessAllPanesAreAskedFor) {
    // Moves the focus off primary, so the result shows that the focused pane is used and not
    // simply the first.
    store().focusedPane.set(PaneSlot::secondary);
    take(false, false);
    auto plain = copied();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width, 600);
    EXPECT_EQ(plain->height, 400);
    // An exact match is possible because a single page is copied without frame or scaling.
    EXPECT_EQ(pixel(plain->image, 10, 10), kGreen);  // the focused pane's page
    EXPECT_EQ(s.toast(), "Copied screenshot to clipboard");

    // All panes of the single layout: still the labelled frame.
    store().layoutMode.set(SplitLayoutMode::single);
    take(true, false);
    auto framed = copied();
    ASSERT_TRUE(framed);
    // One tile of 600 × 400 with margins and band: 40 + 600 = 640 and 40 + 400 + 34 = 474. The
    // toast names no pane count for one page, framed or not.
    EXPECT_EQ(framed->width, 640);
    EXPECT_EQ(framed->height, 474);
    EXPECT_EQ(s.toast(), "Copied screenshot to clipboard");
}

TEST_F(ScreenshotsTest, PanesWithoutAPageAreLeftOutAndNoneAtAllSaysSo) {
    // B's tab has no live web view (the pool gives no image): only A is taken.
    s.h.pool->snapshots.clear();
    givePage(s.a, kRed);
    take(true, false);
    auto image = copied();
    ASSERT_TRUE(image);
    // The canvas is sized by the pages taken, not by the panes of the layout. B leaves no empty
    // cell behind.
    EXPECT_EQ(image->width, 640);
    EXPECT_EQ(s.toast(), "Copied screenshot to clipboard");

    s.h.pool->snapshots.clear();
    // The count of writes tells a new copy from the one made above, which the decoded image alone
    // would not.
    const int writes = s.h.clipboard->writes;
    take(false, false);
    EXPECT_EQ(s.toast(), "Open a web page before taking a screenshot");
    EXPECT_EQ(s.h.clipboard->writes, writes);

    // An empty pane is skipped too.
    store().setEnvironmentIdInPane(std::nullopt, PaneSlot::primary);
    givePage(b, kGreen);
    // B is visible in secondary and has a page, but only the focused pane is asked for. The
    // request does not move on to another pane.
    take(false, false);
    EXPECT_EQ(s.toast(), "Open a web page before taking a screenshot");
}

TEST_F(ScreenshotsTest, TheComparisonImageUsesTheColoursOfTheAppearanceInEffect) {
    struct Case {
        AppAppearance appearance;
        std::optional<bool> systemIsDark;  // none: the desktop has no answer
        bool dark;
    };
    // A fixed light or dark setting wins over the desktop, which is why the first two rows give
    // the desktop the opposite answer. The system setting follows the desktop and falls back to
    // light when there is no answer.
    const Case cases[] = {
        {AppAppearance::light, true, false}, {AppAppearance::dark, false, true},
        {AppAppearance::system, true, true}, {AppAppearance::system, false, false},
        {AppAppearance::system, std::nullopt, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(rawValue(test.appearance));
        editField(store().settings, [&](AppSettings& settings) { settings.appearance = test.appearance; });
        s.h.desktop->systemIsDark = test.systemIsDark;
        take(true, false);
        auto image = copied();
        ASSERT_TRUE(image);
        // The point lies in the margin, so it shows the canvas colour whatever the pages look
        // like.
        EXPECT_TRUE(near(pixel(image->image, 5, 5), rgbOf(AppStore::screenshotColors(test.dark).windowBackground)));
    }
}

TEST_F(ScreenshotsTest, SavingWritesThePngWhereTheUserChose) {
    destination = s.h.dir.path() / "shot.png";
    take(true, true);
    EXPECT_EQ(dialogTitle, "Save Screenshot");
    EXPECT_TRUE(std::regex_match(suggestedName, std::regex(R"(Quorvel-\d{8}-\d{6}\.png)"))) << suggestedName;
    // The pattern fixes the shape of the name, and this fixes its value: the stamp comes from the
    // scene's own clock, so the test does not depend on the time it runs.
    EXPECT_EQ(suggestedName, "Quorvel-" + fileStamp(s.h.clock.now()) + ".png");
    auto written = decodePng(test::StoreHarness::readText(*destination));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width, 1256);
    EXPECT_EQ(s.toast(), "Saved screenshot: shot.png");
    // Saving replaces copying: a screenshot goes to the file or to the clipboard, not to both.
    EXPECT_EQ(s.h.clipboard->writes, 0);
}

TEST_F(ScreenshotsTest, CancellingOrAFailedWriteEndsQuietly) {
    destination.reset();
    take(false, true);
    EXPECT_FALSE(store().toastMessage.get());

    // The parent folder does not exist, so the write fails after the user has chosen. The task
    // must still finish, with no file and no toast.
    destination = s.h.dir.path() / "missing-folder" / "shot.png";
    take(false, true);
    EXPECT_FALSE(std::filesystem::exists(*destination));
    EXPECT_FALSE(store().toastMessage.get());

    // Without a window to ask, nothing is saved.
    s.h.desktop->screenshotChooser = nullptr;
    take(false, true);
    EXPECT_FALSE(store().toastMessage.get());
    EXPECT_EQ(s.h.clipboard->writes, 0);
}

TEST_F(ScreenshotsTest, TheAnswerOfTheDialogMayComeLaterAndFindTheStoreGone) {
    std::function<void(std::optional<std::filesystem::path>)> pending;
    // Keeps the callback instead of calling it, which leaves the dialog open for as long as the
    // test likes.
    s.h.desktop->screenshotChooser = [&](SaveLocationRequest request) { pending = std::move(request.done); };
    Task<void> task = store().takeScreenshot(false, true);
    // The task runs up to the dialog as soon as it is started, so the callback is already here
    // without waiting. It then stays unfinished until the answer comes.
    ASSERT_TRUE(pending);
    EXPECT_FALSE(task.done());
    const auto file = s.h.dir.path() / "later.png";
    pending(file);
    // The answer resumes the task inside the call, so the file is written and the toast set by the
    // time the call returns.
    EXPECT_TRUE(task.done());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(s.toast(), "Saved screenshot: later.png");

    // Cleared so that the check below proves a second request and does not find the first one's
    // callback.
    pending = nullptr;
    Task<void> orphan = store().takeScreenshot(false, true);
    ASSERT_TRUE(pending);
    // Releases the store while the task still waits for the dialog. The late answer must then end
    // the task without touching the store or writing the file.
    s.store.reset();
    pending(s.h.dir.path() / "orphan.png");
    EXPECT_TRUE(orphan.done());
    EXPECT_FALSE(std::filesystem::exists(s.h.dir.path() / "orphan.png"));
}

}  // namespace
}  // namespace qv

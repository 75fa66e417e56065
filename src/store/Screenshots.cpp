// Screenshots of the focused pane or of all visible panes: one page as it is, or several as a
// labelled comparison image drawn with cairo and pango, copied to the clipboard or saved as a
// PNG file where the user chooses.

#include "store/AppStore.hpp"

#include "platform/AtomicFile.hpp"
#include "store/Clipboard.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <coroutine>
#include <cstring>
#include <memory>

namespace qv {

namespace {

// Lengths in pixels of the comparison image: the margin surrounds all tiles, the gap separates
// them, and each tile has the header above its page.
constexpr double kMargin = 20;
constexpr double kGap = 16;
constexpr double kHeaderHeight = 34;
constexpr double kCornerRadius = 10;
constexpr double kDotDiameter = 10;
constexpr double kDotInset = 12;
constexpr double kLabelOffset = 8;
constexpr double kLabelFontSize = 13;

using Capture = std::pair<BrowserEnvironment, PageSnapshot>;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct ContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

bool isWellFormed(const PageSnapshot& image) {
    // Dividing avoids overflow for huge widths. A width of 100 needs a stride of at least 400, as
    // 399 / 4 gives 99. Passing this check also means the stride is positive, so the division
    // below cannot be by zero.
    if (image.width <= 0 || image.height <= 0 || image.stride / 4 < image.width) return false;
    // Counts whole rows: 1199 bytes at a stride of 400 are 2 rows, too few for a height of 3.
    return image.pixels.size() / static_cast<std::size_t>(image.stride) >= static_cast<std::size_t>(image.height);
}

// A cairo surface holding a copy of the snapshot's pixels; none for a malformed snapshot.
Surface surfaceOf(const PageSnapshot& image) {
    if (!isWellFormed(image)) return nullptr;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
    // Cairo reports a failed creation through the status of the surface, not through a null
    // pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    // Cairo requires a flush before its pixels are touched directly, and mark_dirty afterwards so
    // that it notices the change.
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    // Copied row by row because cairo chooses its own stride. Bytes are taken unchanged, so the
    // snapshot has to use cairo's ARGB32 pixel layout already.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(data + static_cast<std::size_t>(y) * stride,
                    image.pixels.data() + static_cast<std::size_t>(y) * image.stride, row);
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Copies the pixels with their padding and stride, so the result stays valid after the surface is
// destroyed. The caller keeps the surface.
PageSnapshot snapshotOf(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    PageSnapshot image{.width = cairo_image_surface_get_width(surface),
                       .height = cairo_image_surface_get_height(surface),
                       .stride = cairo_image_surface_get_stride(surface)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    image.pixels.assign(data, data + static_cast<std::size_t>(image.stride) * image.height);
    return image;
}

void setColor(cairo_t* cr, const Rgba& color) { cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a); }

void roundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
    // Keeps the first arc from being joined to an earlier current point. The arcs run clockwise
    // from the top right corner; cairo draws the straight edges between them, and closing the path
    // adds the top one.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

// The name with its text box's lower-left corner at (x, baseline row `bottom`).
void drawLabel(cairo_t* cr, const std::string& text, double x, double bottom, const Rgba& color) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Sans");
    pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
    // An absolute size is in device units, so the label does not grow with the font resolution of
    // the desktop.
    pango_font_description_set_absolute_size(font, kLabelFontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description.
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    setColor(cr, color);
    // Pango draws from the top left corner, so the measured height is subtracted: a box 18 high
    // with its bottom at 45 starts at 27.
    cairo_move_to(cr, x, bottom - height);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Waits for the desktop's answer to "where should the file go?", which may come at once.
class DestinationChoice {
public:
    // Only a reference to the desktop is kept, so the caller has to hold the host until the wait
    // is over.
    DestinationChoice(DesktopHost& desktop, std::string title, std::string suggestedName)
        : desktop_(desktop), title_(std::move(title)), suggestedName_(std::move(suggestedName)) {}
    DestinationChoice(const DestinationChoice&) = delete;
    DestinationChoice& operator=(const DestinationChoice&) = delete;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) {
        // The callback shares ownership of the state, so an answer that comes after this object is
        // gone still has somewhere to go.
        std::shared_ptr<State> state = state_;
        state->handle = handle;
        desktop_.chooseScreenshotDestination(
            {.title = title_, .suggestedName = suggestedName_, .done = [state](std::optional<std::filesystem::path> path) {
                 // Only the first answer counts; resuming the coroutine a second time would be
                 // undefined behaviour.
                 if (state->answered) return;
                 state->answered = true;
                 state->path = std::move(path);
                 // During an answer given inside the call, `suspended` is still false, so nothing
                 // is resumed here and the check below lets the coroutine carry on.
                 if (state->suspended) state->handle.resume();
             }});
        // Returning false continues the coroutine straight away with the path already stored.
        if (state->answered) return false;
        state->suspended = true;
        return true;
    }
    std::optional<std::filesystem::path> await_resume() { return std::move(state_->path); }

private:
    // Shared by the waiting coroutine and the callback. The flags are plain bools, so the answer
    // is expected on the thread that asked.
    struct State {
        std::coroutine_handle<> handle;
        std::optional<std::filesystem::path> path;
        bool answered = false;
        bool suspended = false;
    };
    DesktopHost& desktop_;
    std::string title_;
    std::string suggestedName_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Cairo delivers the PNG in pieces, and each is added to the string behind `closure`.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

AppStore::ScreenshotColors AppStore::screenshotColors(bool dark) {
    if (dark)
        return {.windowBackground = {0.196, 0.196, 0.196, 1},
                .controlBackground = {0.118, 0.118, 0.118, 1},
                .label = {1, 1, 1, 0.85},
                .separator = {1, 1, 1, 0.1}};
    return {.windowBackground = {0.925, 0.925, 0.925, 1},
            .controlBackground = {1, 1, 1, 1},
            .label = {0, 0, 0, 0.85},
            .separator = {0, 0, 0, 0.1}};
}

bool AppStore::screenshotsUseDarkColors() const {
    // An explicit choice in the settings wins; only the system setting asks the desktop.
    switch (settings.get().appearance) {
        case AppAppearance::light: return false;
        case AppAppearance::dark: return true;
        case AppAppearance::system: break;
    }
    return desktop_->systemAppearanceIsDark();
}

PageSnapshot AppStore::makeComparisonImage(const std::vector<Capture>& captures, SplitLayoutMode layout) const {
    return makeComparisonImage(captures, layout, screenshotsUseDarkColors());
}

PageSnapshot AppStore::makeComparisonImage(const std::vector<Capture>& captures, SplitLayoutMode layout, bool dark) {
    const int count = static_cast<int>(captures.size());
    // Also keeps `columns` above zero for the division below.
    if (count == 0) return {};
    // A grid has at most two columns, other layouts a single row. Three captures in a grid give (3
    // + 2 - 1) / 2 = 2 rows; side by side they give (3 + 3 - 1) / 3 = 1.
    const int columns = layout == SplitLayoutMode::splitGrid2x2 ? std::min(count, 2) : count;
    const int rows = (count + columns - 1) / columns;
    int widest = 0;
    int tallest = 0;
    for (const auto& [environment, image] : captures) {
        widest = std::max(widest, image.width);
        tallest = std::max(tallest, image.height);
    }
    // Cells share one size, taken from the largest capture within limits. Captures of 1600 x 900
    // and 800 x 600 give cells of 1200 x 840 and tiles 874 high; side by side the canvas is 40 +
    // 2400 + 16 = 2456 wide and 40 + 874 = 914 high.
    const double cellWidth = std::clamp(widest, 480, 1200);
    const double cellHeight = std::clamp(tallest, 360, 840);
    const double tileHeight = cellHeight + kHeaderHeight;
    const int canvasWidth = static_cast<int>(2 * kMargin + columns * cellWidth + (columns - 1) * kGap);
    const int canvasHeight = static_cast<int>(2 * kMargin + rows * tileHeight + (rows - 1) * kGap);

    const ScreenshotColors colors = screenshotColors(dark);
    Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, canvasWidth, canvasHeight));
    if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) return {};
    Context context(cairo_create(canvas.get()));
    cairo_t* cr = context.get();

    setColor(cr, colors.windowBackground);
    cairo_paint(cr);

    for (int i = 0; i < count; ++i) {
        const auto& [environment, image] = captures[static_cast<std::size_t>(i)];
        // Tiles fill row by row. With two columns and cells of 1200 x 840, index 3 is column 1 of
        // row 1, at x = 20 + 1216 = 1236 and y = 20 + 890 = 910.
        const double x = kMargin + (i % columns) * (cellWidth + kGap);
        const double y = kMargin + (i / columns) * (tileHeight + kGap);

        roundedRectangle(cr, x, y, cellWidth, tileHeight, kCornerRadius);
        setColor(cr, colors.controlBackground);
        cairo_fill(cr);

        const double bandMiddle = y + kHeaderHeight / 2;
        cairo_new_path(cr);
        cairo_arc(cr, x + kDotInset + kDotDiameter / 2, bandMiddle, kDotDiameter / 2, 0, 2 * G_PI);
        setColor(cr, colorOf(environment.color, dark));
        cairo_fill(cr);

        // The box ends 8 pixels below the middle of the header, which puts text about 16 pixels
        // high at its centre.
        drawLabel(cr, environment.name, x + kDotInset + kDotDiameter + kLabelOffset, bandMiddle + kLabelOffset,
                  colors.label);

        // A malformed snapshot leaves the tile with its header and plain background.
        if (Surface page = surfaceOf(image)) {
            // The clip and the scale must end with this tile; otherwise the border below and the
            // next tiles would be cut and stretched.
            cairo_save(cr);
            cairo_new_path(cr);
            // Clipping to the whole tile rounds the lower corners of the page as well.
            roundedRectangle(cr, x, y, cellWidth, tileHeight, kCornerRadius);
            cairo_clip(cr);
            // Moving comes before scaling, so the offset stays in canvas pixels. Each axis has its
            // own factor: 800 x 600 in a cell of 1200 x 840 is scaled by 1.5 and 1.4.
            cairo_translate(cr, x, y + kHeaderHeight);
            cairo_scale(cr, cellWidth / image.width, cellHeight / image.height);
            cairo_set_source_surface(cr, page.get(), 0, 0);
            // Scaling must not blend the page's edge with the transparent outside.
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_rectangle(cr, 0, 0, image.width, image.height);
            cairo_fill(cr);
            cairo_restore(cr);
        }

        cairo_new_path(cr);
        // Drawn last, so the page cannot cover the border.
        roundedRectangle(cr, x, y, cellWidth, tileHeight, kCornerRadius);
        setColor(cr, colors.separator);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    // Drawing ends before the pixels are read; the canvas has its own owner and remains.
    context.reset();
    return snapshotOf(canvas.get());
}

// None for a malformed snapshot or a failed encoding, whose partial bytes are dropped.
std::optional<std::string> AppStore::pngData(const PageSnapshot& image) {
    Surface surface = surfaceOf(image);
    if (!surface) return std::nullopt;
    std::string bytes;
    if (cairo_surface_write_to_png_stream(surface.get(), &appendToString, &bytes) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return bytes;
}

Task<void> AppStore::takeScreenshot(bool allPanes, bool saveToFile) {
    // The task gets a weak pointer, so a pending screenshot does not keep the store alive.
    return screenshotTask(weak_from_this(), allPanes, saveToFile);
}

Task<void> AppStore::screenshotTask(std::weak_ptr<AppStore> weak, bool allPanes, bool saveToFile) {
    std::vector<PaneSlot> panes;
    if (auto self = weak.lock()) {
        panes = allPanes ? visibleSlots(self->layoutMode.get()) : std::vector<PaneSlot>{self->focusedPane.get()};
    }

    std::vector<Capture> captures;
    for (PaneSlot pane : panes) {
        auto self = weak.lock();
        if (!self) co_return;
        // A copy of the record, so it outlives the store during the wait and `tab` points into it
        // rather than into the store.
        auto environment = self->environmentById(self->environmentIdInPane(pane));
        if (!environment) continue;
        const TabItem* tab = environment->activeTab();
        if (!tab) continue;
        const Uuid tabId = tab->id;
        // The pool stays alive for the wait even if the store goes meanwhile.
        std::shared_ptr<WebViewPoolInterface> pool = self->pool_;
        // Holding the store across the wait would delay its destruction; the next round locks it
        // again.
        self.reset();
        auto snapshot = co_await pool->snapshot(tabId);
        // A failed snapshot and a page without a picture are both skipped, so the other panes
        // still make an image.
        if (!snapshot || !*snapshot) continue;
        captures.emplace_back(std::move(*environment), std::move(**snapshot));
    }

    auto self = weak.lock();
    if (!self) co_return;
    if (captures.empty()) {
        self->showToast(tr("Open a web page before taking a screenshot"));
        co_return;
    }
    // The layout in effect now, after the last wait.
    PageSnapshot image = captures.size() > 1 || allPanes ? self->makeComparisonImage(captures, self->layoutMode.get())
                                                         : std::move(captures.front().second);

    if (saveToFile) {
        // The store is let go while the dialog is open; the host it asks is held instead.
        std::shared_ptr<DesktopHost> desktop = self->desktop_;
        DestinationChoice choice(*desktop, tr("Save Screenshot"), "Quorvel-" + fileStamp(self->clock_->now()) + ".png");
        // The choice was built first, as its suggested name needs the store's clock. `desktop` is
        // declared before `choice` and so outlives it.
        self.reset();
        std::optional<std::filesystem::path> destination = co_await choice;
        self = weak.lock();
        // A dismissed dialog ends quietly, without a message.
        if (!self || !destination || destination->empty()) co_return;
        // Encoding waits until a destination is known, so a dismissed dialog costs none.
        auto bytes = pngData(image);
        if (!bytes) co_return;
        // The file is readable by everyone and writable by its owner. The message below appears
        // only after a successful write.
        if (!writeFileAtomically(*destination, *bytes, 0644)) co_return;
        self->showToast(trf("Saved screenshot: %@", destination->filename().string()));
        co_return;
    }

    // Without PNG bytes there is nothing the clipboard could take: then nothing was copied.
    auto bytes = pngData(image);
    if (!bytes || !self->clipboard_) co_return;
    self->clipboard_->setPngImage(*bytes);
    // Counts pages captured, not panes asked for: two visible panes with one page give the single
    // message. A snapshot moved out above still counts as an entry.
    if (captures.size() == 1)
        self->showToast(tr("Copied screenshot to clipboard"));
    else
        self->showToast(trf("Copied %lld-pane comparison screenshot to clipboard", captures.size()));
}

}  // namespace qv

/*
 * Writes to the display's clipboard through DisplayClipboard and checks the result through GDK's C
 * interface, so the class is not tested against itself. Reading is asynchronous, and readText()
 * turns it into a plain call by running the main loop until the callback has fired.
 */
#include "widgets/DisplayClipboard.hpp"

#include "support/gui/GtkTest.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

DisplayClipboard displayClipboard() { return DisplayClipboard(Gdk::Display::get_default()); }

::GdkClipboard* rawClipboard() { return gdk_display_get_clipboard(gdk_display_get_default()); }

std::optional<std::string> readText() {
    // Lives on the stack while the callback holds its address, so readText() must not return
    // before done is set.
    struct State {
        bool done = false;
        std::optional<std::string> text;
    } state;
    gdk_clipboard_read_text_async(
        rawClipboard(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            // A failed read gives null and leaves the optional empty, which differs from an empty
            // string.
            if (text) s->text = text;
            g_free(text);
            s->done = true;
        },
        &state);
    test::runMainLoopUntil([&] { return state.done; });
    return state.text;
}

TEST(DisplayClipboard, TextIsReadBackExactly) {
    QV_REQUIRE_DISPLAY();
    auto clipboard = displayClipboard();
    const std::string text = "name=value; other=\xE4\xBD\xA0\xE5\xA5\xBD";
    clipboard.setText(text);
    EXPECT_EQ(readText(), text);
}

TEST(DisplayClipboard, PngBecomesATextureAndBadBytesLeaveTheClipboardAlone) {
    QV_REQUIRE_DISPLAY();
    auto clipboard = displayClipboard();
    clipboard.setText("before");

    clipboard.setPngImage("not a png");
    EXPECT_EQ(readText(), "before");

    // A 2×1 image, encoded by GDK itself so the test needs no fixture file.
    const guchar pixels[] = {255, 0, 0, 255, 0, 0, 255, 255};
    GBytes* data = g_bytes_new(pixels, sizeof pixels);
    // The last argument is the row stride: 2 pixels of 4 bytes make 8.
    GdkTexture* texture = gdk_memory_texture_new(2, 1, GDK_MEMORY_R8G8B8A8, data, 8);
    GBytes* png = gdk_texture_save_to_png_bytes(texture);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(png, &size));
    // The view only borrows the bytes of png, so png is released after the call.
    clipboard.setPngImage(std::string_view(bytes, size));
    g_bytes_unref(png);
    g_object_unref(texture);
    g_bytes_unref(data);

    GdkContentFormats* formats = gdk_clipboard_get_formats(rawClipboard());
    EXPECT_TRUE(gdk_content_formats_contain_gtype(formats, GDK_TYPE_TEXTURE));
}

}  // namespace
}  // namespace qv

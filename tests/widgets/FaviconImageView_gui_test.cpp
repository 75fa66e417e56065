/*
 * Drives FaviconImageView in a real window and checks two things: when it asks for an icon, and
 * what it paints. IconWindow records each requested address in a list, and show() runs the main
 * loop until the view is mapped and has a width, so pixels are read only after layout. Solid red
 * icons and a green fallback colour let the pixel tests tell the image from the symbol. The last
 * test needs no window and looks at the stored texture alone.
 */
#include "widgets/FaviconImageView.hpp"

#include "support/gui/GtkTest.hpp"
#include "window/WidgetPixels.hpp"

#include <gdk/gdk.h>
#include <glibmm/bytes.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

using test::Pixel;
using test::WidgetPixels;

// A solid red icon of the given size.
Glib::RefPtr<Gdk::Texture> redIcon(int width, int height) {
    // The vector starts zeroed, so only red and alpha need setting to get opaque red.
    std::vector<guint8> data(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < data.size(); i += 4) {
        data[i] = 255;      // R
        data[i + 3] = 255;  // A
    }
    // g_bytes_new copies the pixels, so the vector may go at return. The texture holds its own
    // reference to the bytes, which lets this one be dropped.
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, bytes,
                                                 static_cast<gsize>(width * 4));
    g_bytes_unref(bytes);
    // The wrapper takes over the reference from gdk_memory_texture_new, so no unref follows.
    return Glib::wrap(texture);
}

Gdk::RGBA green() {
    Gdk::RGBA color;
    color.set_rgba(0, 1, 0, 1);
    return color;
}

struct IconWindow {
    Gtk::Window window;
    Gtk::Box box;
    FaviconImageView* view;
    std::vector<std::string> fetches;

    // Sets up the view but does not show it, so a test can change the address or image before
    // calling show().
    IconWindow(std::string url, double size) {
        view = Gtk::make_managed<FaviconImageView>("globe", size, green());
        view->setUrl(std::move(url));
        // The handler captures this, so an IconWindow must stay where it was built.
        view->setFetchHandler([this](const std::string& u) { fetches.push_back(u); });
        // Start alignment keeps the view at its own size; filling the window would shift the pixel
        // positions the tests rely on.
        view->set_halign(Gtk::Align::START);
        view->set_valign(Gtk::Align::START);
        box.append(*view);
    }
    void show() {
        window.set_child(box);
        window.present();
        test::runMainLoopUntil([&] { return view->get_mapped() && view->get_width() > 0; });
        test::runMainLoopFor(std::chrono::milliseconds(30));
    }
    ~IconWindow() { window.destroy(); }
};

TEST(FaviconImageView, FallbackSymbolSizeHasALowerBound) {
    // These values fit the size less 2, but at least 9.5: 16 gives 14, while 10 would give 8 and
    // is raised to 9.5.
    EXPECT_DOUBLE_EQ(FaviconImageView::fallbackSymbolSize(13), 11);
    EXPECT_DOUBLE_EQ(FaviconImageView::fallbackSymbolSize(16), 14);
    EXPECT_DOUBLE_EQ(FaviconImageView::fallbackSymbolSize(10), 9.5);
    EXPECT_DOUBLE_EQ(FaviconImageView::fallbackSymbolSize(4), 9.5);
}

TEST(FaviconImageView, AsksForTheIconWhenShownAndWhenTheAddressChanges) {
    QV_REQUIRE_DISPLAY();
    IconWindow w("https://example.com/a", 16);
    w.view->setUrl("https://example.com/b");  // not shown yet: the showing asks
    EXPECT_TRUE(w.fetches.empty());
    w.show();
    // One request only, for the latest address; the one given to the constructor was replaced
    // before showing.
    EXPECT_EQ(w.fetches, std::vector<std::string>{"https://example.com/b"});
    w.view->setUrl("https://example.com/b");  // unchanged
    w.view->setUrl("https://example.com/c");  // same site, still asked: the service decides
    w.view->setUrl("");
    EXPECT_EQ(w.fetches, (std::vector<std::string>{"https://example.com/b", "https://example.com/c"}));
    // Shown again later: asked again.
    w.view->set_visible(false);
    // Set while hidden, so the request waits for the showing below. The final count of 3 proves
    // that the two steps together ask once.
    w.view->setUrl("https://example.org/");
    w.view->set_visible(true);
    test::runMainLoopFor(std::chrono::milliseconds(30));
    EXPECT_EQ(w.fetches.back(), "https://example.org/");
    EXPECT_EQ(w.fetches.size(), 3u);
}

TEST(FaviconImageView, AnEmptyAddressShowsTheSymbolAndAsksNothing) {
    QV_REQUIRE_DISPLAY();
    IconWindow w("", 16);
    // An image is supplied on purpose: with an empty address the symbol must still win over it.
    w.view->setImage(redIcon(16, 16));
    w.show();
    EXPECT_TRUE(w.fetches.empty());
    EXPECT_FALSE(w.view->showsImage());
    EXPECT_EQ(w.view->get_width(), 16);
    EXPECT_EQ(w.view->get_height(), 16);
    WidgetPixels pixels(*w.view);
    ASSERT_FALSE(pixels.empty());
    int greenPixels = 0, otherPixels = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const Pixel p = pixels.at(x, y);
            // Fully transparent pixels count for neither side. Soft edges of the symbol still
            // count as green, since their red and blue stay 0.
            if (p.a == 0) continue;
            (p.r == 0 && p.b == 0 && p.g > 0) ? ++greenPixels : ++otherPixels;
        }
    }
    // The globe, drawn in the fallback colour only, inside the 14-pixel symbol square.
    EXPECT_GT(greenPixels, 30);
    EXPECT_EQ(otherPixels, 0);
    // A 14-pixel symbol centred in 16 leaves (16 - 14) / 2 = 1 clear pixel, so row 0 and column 0
    // must be empty.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(pixels.at(i, 0).a, 0);
        EXPECT_EQ(pixels.at(0, i).a, 0);
    }
}

TEST(FaviconImageView, AWideIconIsShownWholeAndRounded) {
    QV_REQUIRE_DISPLAY();
    IconWindow w("https://example.com/", 16);
    // Scaling by 16 / 64 gives 16 x 8, which leaves (16 - 8) / 2 = 4 empty rows above and below.
    w.view->setImage(redIcon(64, 32));
    w.show();
    EXPECT_TRUE(w.view->showsImage());
    WidgetPixels pixels(*w.view);
    ASSERT_FALSE(pixels.empty());
    // Letterboxed to 16 x 8 in the middle: rows 4 to 11.
    EXPECT_EQ(pixels.at(8, 2).a, 0);
    EXPECT_EQ(pixels.at(8, 13).a, 0);
    const Pixel middle = pixels.at(8, 8);
    EXPECT_EQ(middle.a, 255);
    EXPECT_EQ(middle.r, 255);
    EXPECT_GE(pixels.at(0, 8).a, 250);  // the full width is used
    EXPECT_GE(pixels.at(15, 8).a, 250);
    // The corners of the fitted image are cut by the radius-4 clip.
    EXPECT_LT(pixels.at(0, 4).a, 64);
    // The limit of 64 out of 255 leaves room for a softened edge at the cut corners.
    EXPECT_LT(pixels.at(15, 11).a, 64);

    // Without an image the fallback comes back.
    w.view->setImage(Glib::RefPtr<Gdk::Texture>());
    EXPECT_FALSE(w.view->showsImage());
}

TEST(FaviconImageView, TakesThePixbufsOfTheFaviconServiceWithoutRemakingTextures) {
    QV_REQUIRE_DISPLAY();
    FaviconImageView view("globe", 16);
    view.setUrl("https://example.com/");
    // gdk_pixbuf_new does not initialise the pixels, so this test compares only sizes and
    // identity.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    view.setImage(pixbuf);
    ASSERT_TRUE(view.showsImage());
    // Holding this reference keeps the first texture alive, so a newly made one could not reuse
    // its address and pass the comparison below.
    const auto first = view.image();
    EXPECT_EQ(first->get_width(), 32);
    view.setImage(pixbuf);  // the same icon again, as on every change of the service's cache
    EXPECT_EQ(view.image(), first);
    GdkPixbuf* other = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    view.setImage(other);
    EXPECT_EQ(view.image()->get_width(), 16);
    // The cast selects the pixbuf overload; the previous test cleared the image through the
    // texture one.
    view.setImage(static_cast<GdkPixbuf*>(nullptr));
    EXPECT_FALSE(view.showsImage());
    g_object_unref(pixbuf);
    g_object_unref(other);
}

}  // namespace
}  // namespace qv

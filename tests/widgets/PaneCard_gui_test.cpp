#include "widgets/PaneCard.hpp"

#include "support/gui/GtkTest.hpp"
#include "window/WidgetPixels.hpp"

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::Pixel;
using test::WidgetPixels;

// A card of 200 x 100 pixels with an opaque blue content, 8 pixels inside a transparent box.
struct CardWindow {
    Gtk::Window window;
    Gtk::Box box;
    Gtk::DrawingArea* content = Gtk::make_managed<Gtk::DrawingArea>();
    PaneCard* card;

    explicit CardWindow(std::optional<Gdk::RGBA> tint) {
        content->set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
            cr->set_source_rgb(0, 0, 1);
            cr->paint();
        });
        content->set_size_request(200, 100);
        card = Gtk::make_managed<PaneCard>(*content, tint);
        card->set_margin(8);
        card->set_halign(Gtk::Align::START);
        card->set_valign(Gtk::Align::START);
        box.append(*card);
        window.set_child(box);
        window.set_decorated(false);
        window.present();
        test::runMainLoopUntil([&] { return card->get_mapped() && card->get_width() == 200; });
        test::runMainLoopFor(std::chrono::milliseconds(50));
    }
    ~CardWindow() { window.destroy(); }
};

Gdk::RGBA red() {
    Gdk::RGBA color;
    color.set_rgba(1, 0, 0, 1);
    return color;
}

bool isBlue(Pixel p) { return p.r < 8 && p.g < 8 && p.b > 247 && p.a == 255; }
bool isRed(Pixel p) { return p.r > 247 && p.g < 8 && p.b < 8 && p.a == 255; }

TEST(PaneCard, WithoutATintShowsTheRoundedContentAndAHairlineOnly) {
    QV_REQUIRE_DISPLAY();
    CardWindow w(std::nullopt);
    ASSERT_EQ(w.card->get_width(), 200);
    WidgetPixels pixels(w.box);
    ASSERT_FALSE(pixels.empty());
    EXPECT_TRUE(isBlue(pixels.at(108, 58)));  // the middle of the card
    // The corner is cut away by the radius-8 clip.
    EXPECT_LT(pixels.at(8, 8).a, 40);
    // The outermost pixel carries the faint border over the content, the next does not.
    const Pixel edge = pixels.at(8, 58);
    EXPECT_FALSE(isBlue(edge));
    EXPECT_GT(edge.b, 200);
    EXPECT_TRUE(isBlue(pixels.at(9, 58)));
    // Nothing is drawn outside the card.
    EXPECT_EQ(pixels.at(6, 58).a, 0);
}

TEST(PaneCard, FocusRingCoversTwoPixelsOfTheCardAndAHaloOfThreeOutside) {
    QV_REQUIRE_DISPLAY();
    CardWindow w(red());
    WidgetPixels pixels(w.box);
    ASSERT_FALSE(pixels.empty());
    EXPECT_TRUE(isRed(pixels.at(8, 58)));
    EXPECT_TRUE(isRed(pixels.at(9, 58)));
    EXPECT_TRUE(isBlue(pixels.at(10, 58)));
    EXPECT_TRUE(isRed(pixels.at(108, 9)));     // the top edge too
    EXPECT_TRUE(isRed(pixels.at(207, 58)));    // and the right one
    for (int x : {5, 6, 7}) {
        SCOPED_TRACE(x);
        const Pixel halo = pixels.at(x, 58);  // 25 % of the colour, premultiplied
        EXPECT_NEAR(halo.a, 64, 3);
        EXPECT_NEAR(halo.r, 64, 3);
        EXPECT_LT(halo.g, 3);
    }
    EXPECT_EQ(pixels.at(4, 58).a, 0);
    EXPECT_TRUE(isBlue(pixels.at(108, 58)));

    // Dropping the tint removes the ring.
    w.card->setFocusTint(std::nullopt);
    test::runMainLoopFor(std::chrono::milliseconds(50));
    WidgetPixels after(w.box);
    EXPECT_TRUE(isBlue(after.at(9, 58)));
    EXPECT_EQ(after.at(6, 58).a, 0);
}

TEST(PaneCard, ClicksOnTheBorderAndRingReachTheContent) {
    QV_REQUIRE_DISPLAY();
    CardWindow w(red());
    for (double x : {8.5, 9.5, 100.0, 207.5}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(w.box.pick(x, 58, Gtk::PickFlags::DEFAULT), w.content);
    }
}

TEST(PaneCard, ModelColoursBecomeGtkColours) {
    const Gdk::RGBA color = gdkColor(Rgba{0.25, 0.5, 0.75, 0.5});
    EXPECT_DOUBLE_EQ(color.get_red(), 0.25);
    EXPECT_DOUBLE_EQ(color.get_green(), 0.5);
    EXPECT_DOUBLE_EQ(color.get_blue(), 0.75);
    EXPECT_DOUBLE_EQ(color.get_alpha(), 0.5);
}

}  // namespace
}  // namespace qv

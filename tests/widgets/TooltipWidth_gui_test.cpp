/*
 * Checks what a hovered tooltip really looks like: text that fits stays on one line, and longer
 * text still wraps below a width limit. The test widens tooltips once for the process, builds a
 * row of buttons with one tooltip text each, and moves a fake pointer over them in turn. For each
 * button it finds the label inside the mapped tooltip window and compares its line count and
 * height with a fresh one-line layout of the same text. It needs a display and a usable fake
 * pointer, and skips without them.
 */
#include "widgets/TooltipWidth.hpp"

#include "platform/L10n.hpp"
#include "support/LanguageScope.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

// The label of the tooltip `window` shows now, when it shows `text`.
GtkLabel* shownTooltipLabel(Gtk::Window& window, const std::string& text) {
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(window.gobj())); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        // The tooltip window type is private to GTK and has no cast macro, so it is recognised by
        // its type name. One that is not mapped may still hold the text of an earlier hover.
        if (std::strcmp(G_OBJECT_TYPE_NAME(child), "GtkTooltipWindow") != 0 || !gtk_widget_get_mapped(child)) continue;
        std::vector<GtkWidget*> pending{child};
        while (!pending.empty()) {
            GtkWidget* widget = pending.back();
            pending.pop_back();
            // Matching the text as well keeps the tooltip of the previous button, which may still
            // be up, from being measured for the next one.
            if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) && text == gtk_label_get_text(GTK_LABEL(widget))) {
                return GTK_LABEL(widget);
            }
            for (GtkWidget* c = gtk_widget_get_first_child(widget); c != nullptr; c = gtk_widget_get_next_sibling(c)) {
                pending.push_back(c);
            }
        }
    }
    return nullptr;
}

// The height of `text` laid out on one line in `label`'s font.
int oneLineHeight(GtkLabel* label, const std::string& text) {
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(label), text.c_str());
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    // The layout comes with a reference that belongs to the caller.
    g_object_unref(layout);
    return height;
}

TEST(TooltipWidth, HoveredTooltipsKeepShortChineseTextOnOneLineAndStillWrapLongText) {
    QV_REQUIRE_DISPLAY();
    test::LanguageScope chinese(InterfaceLanguage::zhHans);
    widenTooltipsForWideCharacters();
    widenTooltipsForWideCharacters();  // a second call must not watch twice

    std::string longChinese;
    // Eight times 13 characters gives 104, far more than one tooltip line holds.
    for (int i = 0; i < 8; ++i) longChinese += "在另一个环境中打开这个链接";
    struct Case {
        std::string text;
        bool oneLine;
    };
    const std::vector<Case> cases = {
        {tr("Split"), true},                 // 分屏: broke after each character
        {"在新标签页中打开", true},          // longer, still short of the cap
        {"Split layout", true},              // narrow characters keep GTK's own cap
        {"混合 mixed 文字", true},
        {longChinese, false},                // past the cap it still wraps
    };

    Gtk::Window window;
    window.set_default_size(700, 120);
    Gtk::Box row(Gtk::Orientation::HORIZONTAL, 12);
    std::vector<Gtk::Button*> buttons;
    for (const auto& c : cases) {
        auto* button = Gtk::make_managed<Gtk::Button>("X");
        button->set_tooltip_text(c.text);
        button->set_valign(Gtk::Align::START);
        row.append(*button);
        // buttons[i] carries the text of cases[i]; the loop below relies on the two lists staying
        // in step.
        buttons.push_back(button);
    }
    window.set_child(row);
    window.present();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return buttons.back()->get_mapped() && buttons.back()->get_width() > 0; }));
    test::FakeInput pointer(window);
    if (!pointer.usable()) GTEST_SKIP() << "needs an X server with the test extension";

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        Gtk::Button& button = *buttons[i];
        pointer.moveTo(button, 4, 4);
        // The second move is motion inside the button, after the first has entered it near the
        // corner.
        pointer.moveTo(button, button.get_width() / 2.0, button.get_height() / 2.0);
        GtkLabel* label = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            label = shownTooltipLabel(window, cases[i].text);
            return label != nullptr && gtk_widget_get_height(GTK_WIDGET(label)) > 0;
        }));
        // The label already has a height here; the extra time lets a late resize settle before it
        // is measured.
        test::runMainLoopFor(std::chrono::milliseconds(50));
        const int lines = pango_layout_get_line_count(gtk_label_get_layout(label));
        const int height = gtk_widget_get_height(GTK_WIDGET(label));
        if (cases[i].oneLine) {
            EXPECT_EQ(lines, 1);
            // A line count of 1 is not enough: the label could still be allocated the height of a
            // wrapped text and show empty space.
            EXPECT_EQ(height, oneLineHeight(label, cases[i].text));
        } else {
            EXPECT_GT(lines, 1);
            EXPECT_LT(gtk_widget_get_width(GTK_WIDGET(label)), 600);
        }
    }
}

}  // namespace
}  // namespace qv

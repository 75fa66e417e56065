#pragma once

// Menus as a person uses them: a real click opens a menu button's popover or a row's context
// menu, a real click on an item chooses it. The widgets must live on the private X server of a
// test (PrivateXServer), so that no other window comes between the pointer and the menu.

#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <glib.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qv::test {

// One private X server for all the tests of a program: a display closed while the program still
// holds things made for it (style sheets, icons, web views) takes the program down.
inline PrivateXServer& sharedPrivateXServer() {
    static PrivateXServer server;
    return server;
}

// A window without decorations on the private X server, for widgets a test clicks.
inline std::unique_ptr<Gtk::Window> makePrivateWindow(int width, int height) {
    auto window = std::make_unique<Gtk::Window>();
    gtk_window_set_display(window->gobj(), sharedPrivateXServer().display());
    window->set_decorated(false);
    window->set_default_size(width, height);
    return window;
}

// Shows the window and waits until `widget` is on screen; false when the server takes no fake
// input (no test extension).
inline bool presentForClicks(Gtk::Window& window, Gtk::Widget& widget) {
    window.present();
    if (!runMainLoopUntil([&] { return widget.get_mapped() && widget.get_width() > 0; })) return false;
    runMainLoopFor(std::chrono::milliseconds(200));
    return FakeInput(widget).usable();
}

inline void forEachDescendant(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& visit) {
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        visit(*child);
        forEachDescendant(*child, visit);
    }
}

// The popovers parented to `root` or to any of its descendants that are open now.
inline std::vector<Gtk::Popover*> openPopovers(Gtk::Widget& root) {
    std::vector<Gtk::Popover*> open;
    auto look = [&](Gtk::Widget& widget) {
        if (auto* popover = dynamic_cast<Gtk::Popover*>(&widget); popover && popover->get_visible()) open.push_back(popover);
    };
    look(root);
    forEachDescendant(root, look);
    return open;
}

// The clickable item of an open menu whose label reads `text`, or null.
inline Gtk::Widget* menuItem(Gtk::Popover& menu, const std::string& text) {
    Gtk::Widget* found = nullptr;
    forEachDescendant(menu, [&](Gtk::Widget& widget) {
        auto* label = dynamic_cast<Gtk::Label*>(&widget);
        if (found || !label || label->get_text().raw() != text || !label->is_drawable()) return;
        for (Gtk::Widget* up = label; up && up != &menu; up = up->get_parent()) {
            if (g_str_equal(G_OBJECT_TYPE_NAME(up->gobj()), "GtkModelButton") ||
                dynamic_cast<Gtk::Button*>(up)) {
                found = up;
                return;
            }
        }
    });
    return found;
}

// The window of type W on screen now, or null.
template <class W>
W* shownWindow() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (auto* found = dynamic_cast<W*>(window); found && found->get_visible()) return found;
    return nullptr;
}

// The alert on screen now, or null.
inline Gtk::MessageDialog* shownMessageDialog() { return shownWindow<Gtk::MessageDialog>(); }

// The labels of the buttons of `dialog`, in order.
inline std::vector<std::string> dialogButtonTitles(Gtk::Widget& dialog) {
    std::vector<std::string> titles;
    forEachDescendant(dialog, [&](Gtk::Widget& widget) {
        if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && !button->get_label().empty())
            titles.push_back(button->get_label());
    });
    return titles;
}

// The button of `dialog` labelled `title`, or null.
inline Gtk::Button* dialogButton(Gtk::Widget& dialog, const std::string& title) {
    Gtk::Button* found = nullptr;
    forEachDescendant(dialog, [&](Gtk::Widget& widget) {
        if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && button->get_label().raw() == title) found = button;
    });
    return found;
}

// Presses the button of `dialog` labelled `title` and lets the answer run.
inline void pressDialogButton(Gtk::Widget& dialog, const std::string& title) {
    Gtk::Button* found = dialogButton(dialog, title);
    ASSERT_NE(found, nullptr) << title;
    g_signal_emit_by_name(found->gobj(), "clicked");
    runMainLoopFor(std::chrono::milliseconds(50));
}

// How long a hand holds a button other than the first down in a click: long enough for a menu
// shown on the press to be on screen before the release.
inline constexpr std::chrono::milliseconds kHandClickHold{150};

// Presses `buttonNumber` over (x, y) of `widget`, holds it as a hand does and lets it go.
inline void holdClick(Gtk::Widget& widget, double x, double y, unsigned buttonNumber) {
    FakeInput input(widget);
    input.moveTo(widget, x, y);
    input.click(buttonNumber, buttonNumber == GDK_BUTTON_PRIMARY ? FakeInput::kClickHold : kHandClickHold);
}

// Clicks the middle of `widget` with the real pointer, on whatever surface it lies, the button
// held as a hand holds it.
inline void clickWidget(Gtk::Widget& widget, unsigned buttonNumber = 1) {
    holdClick(widget, widget.get_width() / 2.0, widget.get_height() / 2.0, buttonNumber);
}

// Right-clicks `widget` as a hand does and returns the context menu that opened under `owner`
// (the widget the menu hangs on, or one of its ancestors) once it is on screen, else null.
inline Gtk::Popover* openContextMenuByHand(Gtk::Widget& widget, Gtk::Widget& owner) {
    clickWidget(widget, GDK_BUTTON_SECONDARY);
    Gtk::Popover* menu = nullptr;
    runMainLoopUntil([&] {
        const auto open = openPopovers(owner);
        menu = open.empty() ? nullptr : open.front();
        return menu && menu->get_mapped();
    });
    return menu && menu->get_mapped() ? menu : nullptr;
}

// Opens the menu of `button` with a click and returns its popover once it is shown, else null.
inline Gtk::Popover* openMenu(Gtk::MenuButton& button) {
    clickWidget(button);
    Gtk::Popover* popover = nullptr;
    runMainLoopUntil([&] {
        popover = button.get_popover();
        return popover && popover->get_visible() && popover->get_mapped();
    });
    return popover && popover->get_mapped() ? popover : nullptr;
}

// Closes the open menu of `button` with the Escape key, as a person does.
inline void closeMenu(Gtk::MenuButton& button) {
    if (Gtk::Popover* menu = button.get_popover(); menu && menu->get_visible()) FakeInput(*menu).keys({GDK_KEY_Escape});
    runMainLoopUntil([&] {
        Gtk::Popover* shown = button.get_popover();
        return !shown || !shown->get_visible();
    });
    runMainLoopFor(std::chrono::milliseconds(100));
}

// Clicks the item `text` of the open menu `menu`; false when the menu has no such item.
inline bool chooseMenuItem(Gtk::Popover& menu, const std::string& text) {
    runMainLoopUntil([&] { return menuItem(menu, text) && menuItem(menu, text)->get_mapped(); });
    Gtk::Widget* item = menuItem(menu, text);
    if (!item) return false;
    // A menu just shown may still lay its items out again as it takes its size: the click goes
    // where the item has stayed for a few looks in a row.
    auto place = [&] {
        double x = 0, y = 0;
        gtk_widget_translate_coordinates(item->gobj(), GTK_WIDGET(menu.gobj()), 0, 0, &x, &y);
        return std::tuple{x, y, item->get_width(), menu.get_width(), menu.get_height()};
    };
    auto last = place();
    int same = 0;
    runMainLoopUntil([&] {
        runMainLoopFor(std::chrono::milliseconds(50));
        const auto now = place();
        same = now == last ? same + 1 : 0;
        last = now;
        return same >= 3;
    });
    clickWidget(*item);
    runMainLoopFor(std::chrono::milliseconds(50));
    return true;
}

// Turns GLib warnings and criticals into aborts for the life of the value, as G_DEBUG=fatal-warnings
// does for a whole run.
class FatalWarnings {
public:
    FatalWarnings() : previous_(g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_WARNING |
                                                                                      G_LOG_LEVEL_CRITICAL))) {}
    ~FatalWarnings() { g_log_set_always_fatal(previous_); }
    FatalWarnings(const FatalWarnings&) = delete;
    FatalWarnings& operator=(const FatalWarnings&) = delete;

private:
    GLogLevelFlags previous_;
};

// Waits for the alert and answers it with the button `title`, clicked; gives its title and text.
inline std::pair<std::string, std::string> answerMessageDialog(const std::string& title) {
    Gtk::MessageDialog* dialog = nullptr;
    EXPECT_TRUE(runMainLoopUntil([&] { return (dialog = shownMessageDialog()) && dialog->get_mapped(); }));
    if (!dialog) return {};
    // A window just mapped may not take the pointer yet.
    runMainLoopFor(std::chrono::milliseconds(300));
    std::pair<std::string, std::string> texts{dialog->property_text().get_value(),
                                             dialog->property_secondary_text().get_value()};
    Gtk::Button* chosen = nullptr;
    forEachDescendant(*dialog, [&](Gtk::Widget& widget) {
        if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && button->get_label().raw() == title) chosen = button;
    });
    EXPECT_NE(chosen, nullptr) << title;
    if (chosen) clickWidget(*chosen);
    EXPECT_TRUE(runMainLoopUntil([&] { return shownMessageDialog() != dialog; }));
    return texts;
}

// Keys a person answers a confirmation with, for tables of cases.
struct AnswerKey {
    unsigned keysym;
    const char* name;
};
inline constexpr AnswerKey kReturnAndEscape[] = {{GDK_KEY_Return, "Return"}, {GDK_KEY_Escape, "Escape"}};

// Waits for the confirmation, checks that the button `safe` has the keyboard focus and is the
// default while the button `destructive` keeps its destructive style, then answers it with
// `keysym` as a person does (the pointer over the dialog, the key struck) and waits until it
// has closed.
inline void answerConfirmationWithKey(unsigned keysym, const std::string& safe, const std::string& destructive) {
    Gtk::MessageDialog* dialog = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (dialog = shownMessageDialog()) && dialog->get_mapped(); }));
    // A window just mapped may not take keys yet.
    runMainLoopFor(std::chrono::milliseconds(300));
    Gtk::Button* safeButton = dialogButton(*dialog, safe);
    Gtk::Button* destructiveButton = dialogButton(*dialog, destructive);
    ASSERT_NE(safeButton, nullptr) << safe;
    ASSERT_NE(destructiveButton, nullptr) << destructive;
    EXPECT_EQ(dialog->get_focus(), safeButton) << "the keyboard focus is not on " << safe;
    EXPECT_EQ(dialog->get_default_widget(), safeButton) << safe << " is not the default";
    EXPECT_TRUE(destructiveButton->has_css_class("destructive-action")) << destructive;
    FakeInput input(*dialog);
    input.moveTo(*dialog, 20, 20);
    input.keys({keysym});
    EXPECT_TRUE(runMainLoopUntil([&] { return shownMessageDialog() != dialog; }));
    runMainLoopFor(std::chrono::milliseconds(100));
}

}  // namespace qv::test

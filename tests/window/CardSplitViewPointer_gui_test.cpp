// The divider driven by real pointer events (X server test extension), so that GTK's own
// gesture machinery decides what the divider sees: a claimed drag must not swallow the
// divider's double click. The test runs its own X server, so that windows of tests running
// beside it cannot come between the pointer and the divider.

#include "window/CardSplitView.hpp"

#include "support/gui/GtkTest.hpp"

#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/native.h>
#include <gtkmm/window.h>

#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace qv {
namespace {

// The few Xlib, XTest and GDK X11 calls needed, looked up at run time so the test needs no
// extra libraries or X headers at build time and skips where they are missing.
class FakePointer {
public:
    explicit FakePointer(Gtk::Widget& widget) {
        GdkDisplay* display = gtk_widget_get_display(widget.gobj());
        auto x11DisplayType = reinterpret_cast<GType (*)()>(dlsym(RTLD_DEFAULT, "gdk_x11_display_get_type"));
        auto getXDisplay = reinterpret_cast<void* (*)(GdkDisplay*)>(dlsym(RTLD_DEFAULT, "gdk_x11_display_get_xdisplay"));
        auto getXid = reinterpret_cast<unsigned long (*)(GdkSurface*)>(dlsym(RTLD_DEFAULT, "gdk_x11_surface_get_xid"));
        if (!x11DisplayType || !getXDisplay || !getXid) return;
        if (!G_TYPE_CHECK_INSTANCE_TYPE(display, x11DisplayType())) return;
        xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!xtst_ || !x11_) return;
        button_ = reinterpret_cast<ButtonFn>(dlsym(xtst_, "XTestFakeButtonEvent"));
        warp_ = reinterpret_cast<WarpFn>(dlsym(x11_, "XWarpPointer"));
        flush_ = reinterpret_cast<FlushFn>(dlsym(x11_, "XFlush"));
        xdisplay_ = getXDisplay(display);
        GdkSurface* surface = gtk_native_get_surface(gtk_widget_get_native(widget.gobj()));
        xwindow_ = getXid(surface);
        window_ = GTK_WIDGET(gtk_widget_get_native(widget.gobj()));
    }
    ~FakePointer() {
        if (xtst_) dlclose(xtst_);
        if (x11_) dlclose(x11_);
    }
    bool usable() const { return button_ && warp_ && flush_ && xdisplay_ && xwindow_; }

    // Moves the pointer to (x, y) in `widget`'s coordinates.
    void moveTo(Gtk::Widget& widget, double x, double y) {
        double wx = 0, wy = 0;
        gtk_widget_translate_coordinates(widget.gobj(), window_, x, y, &wx, &wy);
        // The window's surface includes the area outside its widget (client-side shadows).
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window_), &sx, &sy);
        warp_(xdisplay_, 0, xwindow_, 0, 0, 0, 0, static_cast<int>(wx + sx), static_cast<int>(wy + sy));
        settle();
    }
    void press() { button(true); }
    void release() { button(false); }

private:
    using Display = void;
    using Window = unsigned long;
    using ButtonFn = int (*)(Display*, unsigned, int, unsigned long);
    using WarpFn = int (*)(Display*, Window, Window, int, int, unsigned, unsigned, int, int);
    using FlushFn = int (*)(Display*);

    void button(bool down) {
        button_(xdisplay_, 1, down ? 1 : 0, 0);
        settle();
    }
    void settle() {
        flush_(xdisplay_);
        test::runMainLoopFor(std::chrono::milliseconds(40));
    }

    void* xtst_ = nullptr;
    void* x11_ = nullptr;
    ButtonFn button_ = nullptr;
    WarpFn warp_ = nullptr;
    FlushFn flush_ = nullptr;
    void* xdisplay_ = nullptr;
    unsigned long xwindow_ = 0;
    GtkWidget* window_ = nullptr;
};

// An X server of the test's own, opened as a second GDK display.
class PrivateXServer {
public:
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                              nullptr};
        GError* error = nullptr;
        const bool started = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_LEAVE_DESCRIPTORS_OPEN |
                                                                    G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                           nullptr, nullptr, &pid_, &error);
        close(fds[1]);
        if (!started) {
            g_clear_error(&error);
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts connections.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = gdk_display_open((":" + number).c_str());
    }
    ~PrivateXServer() {
        if (display_) gdk_display_close(display_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            g_spawn_close_pid(pid_);
        }
    }
    GdkDisplay* display() const { return display_; }

private:
    GPid pid_ = 0;
    GdkDisplay* display_ = nullptr;
};

struct SplitWindow {
    Gtk::Window window;
    Gtk::Box* first = Gtk::make_managed<Gtk::Box>();
    Gtk::Box* second = Gtk::make_managed<Gtk::Box>();
    CardSplitView* split = Gtk::make_managed<CardSplitView>(Gtk::Orientation::HORIZONTAL, 0.3, 100, *first, *second);

    explicit SplitWindow(GdkDisplay* display) {
        gtk_window_set_display(window.gobj(), display);
        window.set_default_size(908, 400);
        window.set_decorated(false);
        window.set_child(*split);
        window.present();
        test::runMainLoopUntil([&] { return split->get_mapped() && split->get_width() == 908; });
        test::runMainLoopFor(std::chrono::milliseconds(300));
    }
    ~SplitWindow() { window.destroy(); }
};

TEST(CardSplitViewPointer, DoubleClickAndDragOnTheDivider) {
    QV_REQUIRE_DISPLAY();
    PrivateXServer server;
    if (!server.display()) GTEST_SKIP() << "needs Xvfb";
    SplitWindow w(server.display());
    FakePointer pointer(*w.split);
    if (!pointer.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    ASSERT_EQ(w.split->get_width(), 908);
    ASSERT_EQ(w.first->get_width(), 270);

    pointer.moveTo(w.split->divider(), 4, 200);
    pointer.press();
    pointer.release();
    pointer.press();
    pointer.release();
    EXPECT_DOUBLE_EQ(w.split->ratio(), 0.5);
    test::runMainLoopFor(std::chrono::milliseconds(600));  // past the double-click time
    EXPECT_EQ(w.first->get_width(), 450);

    // Dragged 90 pixels to the right in steps: the divider follows the pointer exactly.
    pointer.moveTo(w.split->divider(), 4, 200);
    pointer.press();
    for (int step = 1; step <= 9; ++step) pointer.moveTo(*w.split, 454 + step * 10, 200);
    pointer.release();
    EXPECT_NEAR(w.split->ratio(), 0.6, 1e-9);
    test::runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(w.first->get_width(), 540);

    // A press and drag that starts on a pane moves nothing.
    pointer.moveTo(*w.first, 100, 200);
    pointer.press();
    pointer.moveTo(*w.first, 300, 200);
    pointer.release();
    EXPECT_NEAR(w.split->ratio(), 0.6, 1e-9);
}

}  // namespace
}  // namespace qv

#pragma once

// Real pointer and key events for widget tests: a private X server opened as a second GDK
// display, so that windows of tests running beside it cannot come between the pointer and the
// widget, and the X test extension to press buttons and keys and move the pointer there.

#include "support/gui/GtkTest.hpp"

#include <dlfcn.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qv::test {

// The few Xlib, XTest and GDK X11 calls needed, looked up at run time so the test needs no
// extra libraries or X headers at build time and skips where they are missing.
class FakeInput {
public:
    explicit FakeInput(Gtk::Widget& widget) {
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
        key_ = reinterpret_cast<KeyFn>(dlsym(xtst_, "XTestFakeKeyEvent"));
        keycode_ = reinterpret_cast<KeycodeFn>(dlsym(x11_, "XKeysymToKeycode"));
        warp_ = reinterpret_cast<WarpFn>(dlsym(x11_, "XWarpPointer"));
        flush_ = reinterpret_cast<FlushFn>(dlsym(x11_, "XFlush"));
        sync_ = reinterpret_cast<SyncFn>(dlsym(x11_, "XSync"));
        openDisplay_ = reinterpret_cast<OpenDisplayFn>(dlsym(x11_, "XOpenDisplay"));
        closeDisplay_ = reinterpret_cast<FlushFn>(dlsym(x11_, "XCloseDisplay"));
        displayString_ = reinterpret_cast<DisplayStringFn>(dlsym(x11_, "XDisplayString"));
        xdisplay_ = getXDisplay(display);
        GdkSurface* surface = gtk_native_get_surface(gtk_widget_get_native(widget.gobj()));
        xwindow_ = getXid(surface);
        window_ = GTK_WIDGET(gtk_widget_get_native(widget.gobj()));
    }
    ~FakeInput() {
        if (xtst_) dlclose(xtst_);
        if (x11_) dlclose(x11_);
    }
    bool usable() const { return button_ && key_ && keycode_ && warp_ && flush_ && xdisplay_ && xwindow_; }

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
    // Presses and releases the keys of the given key symbols (GDK_KEY_...) together, the
    // first ones held while the last is struck: {GDK_KEY_Control_L, GDK_KEY_Tab}.
    void keys(std::initializer_list<unsigned> keysyms) {
        for (unsigned keysym : keysyms) key_(xdisplay_, keycode_(xdisplay_, keysym), 1, 0);
        for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it) {
            key_(xdisplay_, keycode_(xdisplay_, *it), 0, 0);
        }
        settle();
    }
    // Holds a key down (or lets it go), for a click with a modifier held.
    void holdKey(unsigned keysym, bool down) {
        key_(xdisplay_, keycode_(xdisplay_, keysym), down ? 1 : 0, 0);
        settle();
    }
    void press(unsigned buttonNumber = 1) { button(buttonNumber, true); }
    void release(unsigned buttonNumber = 1) { button(buttonNumber, false); }
    // Clicks as a hand does: presses, holds the button `hold` and lets it go, so that widgets
    // that answer the press (a popover shown, a row rebuilt, a drag source armed) meet the
    // release after it as they do from a person.
    //
    // GTK's click gesture stops when its double-click time passes on the main loop between the
    // press it took and the release, and widgets that act on the release (list rows) then drop
    // the click; the timer runs on the main loop's clock, not on the events' time stamps. The
    // hold is main-loop time from the moment GDK takes the press, but a hand does not wait for
    // a busy program: a turn of the main loop that takes long (the first press a program takes
    // can keep it some 300 ms with the accessibility bus on) cannot keep the button down, as the
    // release is sent from a thread of its own, over a connection of its own, at the latest
    // half the double-click time after the press. In the turn where both are due GDK's events
    // come before GTK's timer, so a release that waited behind a long turn still counts, as it
    // does for a person.
    void click(unsigned buttonNumber = 1, std::chrono::milliseconds hold = kClickHold) {
        ButtonEvents taken(gtk_widget_get_display(window_), buttonNumber);
        button_(xdisplay_, buttonNumber, 1, 0);
        syncServer();
        {
            ReleasingHand hand(*this, taken, buttonNumber, std::max(hold, taken.doubleClickTime() / 2));
            taken.awaitPress();
            test::runMainLoopFor(std::chrono::duration_cast<std::chrono::milliseconds>(
                hold - std::min<std::chrono::steady_clock::duration>(hold, taken.sincePress())));
            hand.letGo();
            taken.awaitRelease();
        }
        if (taken.heldFor() >= taken.doubleClickTime()) {
            g_printerr("FakeInput: GDK took the release %lld ms after the press, past the double-click time: the "
                       "click gesture may have stopped before it\n",
                       static_cast<long long>(taken.heldFor().count()));
        }
        settle();
    }
    // Presses and releases the first button at once, for a double click made of two such
    // clicks: two held clicks with their settling between them may outlast the double-click time.
    void quickClick() {
        button_(xdisplay_, 1, 1, 0);
        button_(xdisplay_, 1, 0, 0);
        settle();
    }
    // How long a hand holds the first button down in a click.
    static constexpr std::chrono::milliseconds kClickHold{100};

private:
    static constexpr int kSettleRounds = 100;
    using Display = void;
    using Window = unsigned long;
    using ButtonFn = int (*)(Display*, unsigned, int, unsigned long);
    using WarpFn = int (*)(Display*, Window, Window, int, int, unsigned, unsigned, int, int);
    using FlushFn = int (*)(Display*);
    using SyncFn = int (*)(Display*, int);
    using KeyFn = int (*)(Display*, unsigned, int, unsigned long);
    using KeycodeFn = unsigned char (*)(Display*, unsigned long);
    using OpenDisplayFn = Display* (*)(const char*);
    using DisplayStringFn = char* (*)(Display*);

    // The press and the release of one button as GDK takes them in, on any surface of `display`:
    // GDK hands every input event to the "event" signal of the surface it is for.
    class ButtonEvents {
    public:
        ButtonEvents(GdkDisplay* display, unsigned number) : display_(display), number_(number) {
            classRef_ = g_type_class_ref(GDK_TYPE_SURFACE);
            signal_ = g_signal_lookup("event", GDK_TYPE_SURFACE);
            hook_ = g_signal_add_emission_hook(signal_, 0, &ButtonEvents::seen, this, nullptr);
        }
        ~ButtonEvents() {
            g_signal_remove_emission_hook(signal_, hook_);
            g_type_class_unref(classRef_);
        }
        ButtonEvents(const ButtonEvents&) = delete;
        ButtonEvents& operator=(const ButtonEvents&) = delete;

        // Bounded: a press over no window of the program never comes.
        void awaitPress() { await([&] { return pressTime().has_value(); }); }
        void awaitRelease() { await([&] { return released_.has_value(); }); }
        std::optional<std::chrono::steady_clock::time_point> pressTime() const {
            std::lock_guard lock(mutex_);
            return pressed_;
        }
        // Waits on another thread until the press is taken or `until` passes; whether it was.
        bool waitForPress(std::chrono::steady_clock::time_point until) const {
            std::unique_lock lock(mutex_);
            return pressedNow_.wait_until(lock, until, [&] { return pressed_.has_value(); });
        }
        std::chrono::steady_clock::duration sincePress() const {
            const auto pressed = pressTime();
            return pressed ? std::chrono::steady_clock::now() - *pressed : std::chrono::steady_clock::duration{};
        }
        std::chrono::milliseconds heldFor() const {
            const auto pressed = pressTime();
            if (!pressed || !released_) return {};
            return std::chrono::duration_cast<std::chrono::milliseconds>(*released_ - *pressed);
        }
        std::chrono::milliseconds doubleClickTime() const {
            int milliseconds = 0;
            g_object_get(gtk_settings_get_for_display(display_), "gtk-double-click-time", &milliseconds, nullptr);
            return std::chrono::milliseconds(milliseconds);
        }

    private:
        static gboolean seen(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
            auto* self = static_cast<ButtonEvents*>(data);
            if (count < 2 || !G_VALUE_HOLDS_POINTER(&values[1])) return TRUE;
            auto* event = static_cast<GdkEvent*>(g_value_get_pointer(&values[1]));
            if (!event || gdk_event_get_display(event) != self->display_) return TRUE;
            const GdkEventType type = gdk_event_get_event_type(event);
            if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE) return TRUE;
            if (gdk_button_event_get_button(event) != self->number_) return TRUE;
            const auto now = std::chrono::steady_clock::now();
            if (type == GDK_BUTTON_RELEASE) {
                if (!self->released_) self->released_ = now;
                return TRUE;
            }
            std::lock_guard lock(self->mutex_);
            if (!self->pressed_) self->pressed_ = now;
            self->pressedNow_.notify_all();
            return TRUE;
        }
        static void await(const std::function<bool()>& done) {
            constexpr auto kBound = std::chrono::seconds(5);
            const auto deadline = std::chrono::steady_clock::now() + kBound;
            while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
        }

        GdkDisplay* display_;
        unsigned number_;
        gpointer classRef_ = nullptr;
        guint signal_ = 0;
        gulong hook_ = 0;
        mutable std::mutex mutex_;
        mutable std::condition_variable pressedNow_;
        std::optional<std::chrono::steady_clock::time_point> pressed_;  // guarded by mutex_
        std::optional<std::chrono::steady_clock::time_point> released_;
    };

    // Lets the button go from a thread of its own, when told to or once `latest` has passed
    // since the press was taken, whichever comes first. Without a connection of its own it lets
    // go over the program's when told to.
    class ReleasingHand {
    public:
        ReleasingHand(FakeInput& input, const ButtonEvents& taken, unsigned number, std::chrono::milliseconds latest)
            : input_(input), number_(number) {
            if (input.openDisplay_ && input.closeDisplay_ && input.displayString_ && input.sync_)
                connection_ = input.openDisplay_(input.displayString_(input.xdisplay_));
            if (!connection_) return;
            thread_ = std::thread([this, &taken, latest] {
                const bool pressed = taken.waitForPress(std::chrono::steady_clock::now() + std::chrono::seconds(5));
                const auto until = (pressed ? *taken.pressTime() : std::chrono::steady_clock::now()) + latest;
                {
                    std::unique_lock lock(mutex_);
                    goNow_.wait_until(lock, until, [&] { return go_; });
                }
                input_.button_(connection_, number_, 0, 0);
                input_.sync_(connection_, 0);
            });
        }
        ~ReleasingHand() {
            letGo();
            if (thread_.joinable()) thread_.join();
            if (connection_) input_.closeDisplay_(connection_);
        }
        ReleasingHand(const ReleasingHand&) = delete;
        ReleasingHand& operator=(const ReleasingHand&) = delete;

        void letGo() {
            std::lock_guard lock(mutex_);
            if (go_) return;
            go_ = true;
            if (connection_) {
                goNow_.notify_all();
            } else {
                input_.button_(input_.xdisplay_, number_, 0, 0);
                input_.syncServer();
            }
        }

    private:
        FakeInput& input_;
        unsigned number_;
        void* connection_ = nullptr;
        std::mutex mutex_;
        std::condition_variable goNow_;
        bool go_ = false;  // guarded by mutex_
        std::thread thread_;
    };

    void button(unsigned number, bool down) {
        button_(xdisplay_, number, down ? 1 : 0, 0);
        settle();
    }
    void syncServer() {
        if (sync_) {
            sync_(xdisplay_, 0);
        } else {
            flush_(xdisplay_);
        }
    }
    // Waits until the server has taken the fake events and their answers have been handled, so
    // a test can look at the result at once on a busy machine too.
    void settle() {
        syncServer();
        test::runMainLoopFor(std::chrono::milliseconds(40));
        // A spinner or a page that keeps drawing leaves something pending at every turn: a few
        // rounds take in the event and what it set off, and then the test waits for what it wants.
        for (int i = 0; i < kSettleRounds && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
    }

    void* xtst_ = nullptr;
    void* x11_ = nullptr;
    ButtonFn button_ = nullptr;
    WarpFn warp_ = nullptr;
    FlushFn flush_ = nullptr;
    SyncFn sync_ = nullptr;
    OpenDisplayFn openDisplay_ = nullptr;
    FlushFn closeDisplay_ = nullptr;
    DisplayStringFn displayString_ = nullptr;
    KeyFn key_ = nullptr;
    KeycodeFn keycode_ = nullptr;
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

// Drags the row `from` onto the middle of the row `onto` as a person does, at `x` in each: past
// the drag threshold first, then over the target in small steps.
inline void dragRowOnto(FakeInput& pointer, Gtk::Widget& from, Gtk::Widget& onto, double x, bool downwards) {
    const double middle = from.get_height() / 2.0;
    pointer.moveTo(from, x, middle);
    pointer.press();
    const double direction = downwards ? 1.0 : -1.0;
    for (int step = 1; step <= 6; ++step) pointer.moveTo(from, x, middle + direction * step * 3);
    for (int step = 0; step <= 10; ++step) pointer.moveTo(onto, x, onto.get_height() * (downwards ? step : 10 - step) / 10.0);
    pointer.moveTo(onto, x, onto.get_height() / 2.0);
    pointer.release();
}

}  // namespace qv::test

// How long the running program's main loop takes to answer, measured from outside: a D-Bus call
// to the application's action group (org.gtk.Actions.List) is answered on its main thread, so
// its round trip is the wait a key press or a click would have.
//
//   bench_main_loop_probe wait SECONDS
//       waits until the program answers; prints the seconds it took
//   bench_main_loop_probe measure SECONDS [ACTION EVERY_MS]
//       calls every 10 ms for SECONDS (activating ACTION every EVERY_MS when given, the
//       activation's own round trip counted too) and prints the calls, median, 95th and 99th
//       percentile and longest round trip in milliseconds
//   bench_main_loop_probe input EVERY_MS INPUT...
//       sends each INPUT through the X server's test extension, EVERY_MS apart, as a person's
//       keys and wheel would come: a character ("a"), a key by its X name ("Return",
//       "BackSpace"), a key with Control ("ctrl+l"), "wheel-down"/"wheel-up" (one notch),
//       "move:X,Y" (the pointer, in screen pixels), "click:X,Y" (the first button
//       there), "close:WINDOW" (the window's close button, as a window manager sends it), "action:NAME" (the program's
//       action, as "measure" activates it) or "focus:WINDOW" (the keyboard's window, as a
//       window manager would give it). Between inputs it calls as "measure" does and
//       prints, per input, the longest round trip after it; then the p99 and longest of all, and
//       how long after the last input the main loop settled (its last round trip over 16 ms
//       ended): the time until what the input asked for shows, batches made later included

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr const char* kName = "app.quorvel.Quorvel";
constexpr const char* kPath = "/app/quorvel/Quorvel";
constexpr int kCallTimeoutMs = 60'000;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool call(GDBusConnection* bus, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, "org.gtk.Actions", method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        if (std::string(method) == "Activate") std::fprintf(stderr, "%s\n", error->message);
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

bool list(GDBusConnection* bus) { return call(bus, "List", nullptr); }

bool activate(GDBusConnection* bus, const std::string& action) {
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
    return call(bus, "Activate",
                g_variant_new("(sava{sv})", action.c_str(), nullptr, &platformData));
}

int wait(GDBusConnection* bus, double seconds) {
    const auto start = Clock::now();
    while (millisecondsSince(start) < seconds * 1000) {
        if (list(bus)) {
            std::printf("%.3f\n", millisecondsSince(start) / 1000);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "the program did not answer within %.0f s\n", seconds);
    return 1;
}

int measure(GDBusConnection* bus, double seconds, const std::string& action, int everyMs) {
    std::vector<double> trips;
    const auto start = Clock::now();
    auto nextAction = start;
    while (millisecondsSince(start) < seconds * 1000) {
        if (!action.empty() && Clock::now() >= nextAction) {
            // The activation is answered once the action has run on the main loop: its round
            // trip is the stall the action itself caused.
            const auto activated = Clock::now();
            if (!activate(bus, action)) {
                std::fprintf(stderr, "could not activate %s\n", action.c_str());
                return 1;
            }
            trips.push_back(millisecondsSince(activated));
            nextAction += std::chrono::milliseconds(everyMs);
        }
        const auto sent = Clock::now();
        if (!list(bus)) {
            std::fprintf(stderr, "the program stopped answering\n");
            return 1;
        }
        trips.push_back(millisecondsSince(sent));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::sort(trips.begin(), trips.end());
    auto at = [&](double fraction) { return trips[std::min(trips.size() - 1, std::size_t(fraction * trips.size()))]; };
    std::printf("calls %zu median %.2f p95 %.2f p99 %.2f max %.2f\n", trips.size(), at(0.5), at(0.95), at(0.99),
                trips.back());
    return 0;
}

// One input through the test extension; false for one it cannot name.
bool send(GDBusConnection* bus, Display* display, const std::string& input) {
    if (input.rfind("action:", 0) == 0) {
        return activate(bus, input.substr(7));
    } else if (input.rfind("focus:", 0) == 0) {
        XSetInputFocus(display, std::strtoul(input.c_str() + 6, nullptr, 0), RevertToPointerRoot, CurrentTime);
    } else if (input.rfind("close:", 0) == 0) {
        // What a window manager sends for the window's close button.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = std::strtoul(input.c_str() + 6, nullptr, 0);
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    } else if (input.rfind("click:", 0) == 0) {
        int x = 0, y = 0;
        if (std::sscanf(input.c_str() + 6, "%d,%d", &x, &y) != 2) return false;
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    } else if (input.rfind("move:", 0) == 0) {
        int x = 0, y = 0;
        if (std::sscanf(input.c_str() + 5, "%d,%d", &x, &y) != 2) return false;
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    } else if (input == "wheel-down" || input == "wheel-up") {
        const unsigned button = input == "wheel-down" ? 5 : 4;
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    } else {
        std::string name = input;
        const bool control = name.rfind("ctrl+", 0) == 0;
        if (control) name = name.substr(5);
        KeySym symbol = NoSymbol;
        if (name.size() == 1) {
            const char c = name[0];
            symbol = c == ' ' ? XK_space : c == '.' ? XK_period : c == '/' ? XK_slash : c == '-' ? XK_minus
                                                                                                 : static_cast<KeySym>(c);
        } else {
            symbol = XStringToKeysym(name.c_str());
        }
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
        if (code == 0) return false;
        const KeyCode controlCode = XKeysymToKeycode(display, XK_Control_L);
        if (control) XTestFakeKeyEvent(display, controlCode, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (control) XTestFakeKeyEvent(display, controlCode, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}

int input(GDBusConnection* bus, int everyMs, const std::vector<std::string>& inputs) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    std::vector<double> trips;
    std::vector<double> longest;
    double settled = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // An action's own round trip is the stall it caused, so it is timed with the rest.
        const auto sentInput = Clock::now();
        if (!send(bus, display, inputs[i])) {
            std::fprintf(stderr, "cannot send %s\n", inputs[i].c_str());
            XCloseDisplay(display);
            return 1;
        }
        const bool last = i + 1 == inputs.size();
        // After the last input, long enough for batches made on idle to show.
        const double window = last ? std::max(everyMs, 3000) : everyMs;
        bool answered = false;
        double worst = millisecondsSince(sentInput);
        trips.push_back(worst);
        if (last) settled = worst;
        while (millisecondsSince(sentInput) < window) {
            const auto sent = Clock::now();
            if (!list(bus)) {
                std::fprintf(stderr, "the program stopped answering\n");
                XCloseDisplay(display);
                return 1;
            }
            const double trip = millisecondsSince(sent);
            trips.push_back(trip);
            worst = std::max(worst, trip);
            // Nothing over 16 ms: the first answer after the input is when it was handled.
            if (last && (trip > 16 || !answered)) settled = millisecondsSince(sentInput);
            answered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        longest.push_back(worst);
    }
    XCloseDisplay(display);
    std::sort(trips.begin(), trips.end());
    std::printf("per input");
    for (const double worst : longest) std::printf(" %.0f", worst);
    std::printf("; p99 %.2f max %.2f; settled after %.0f ms\n",
                trips[std::min(trips.size() - 1, std::size_t(0.99 * trips.size()))], trips.back(), settled);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s wait SECONDS | measure SECONDS [ACTION EVERY_MS] | input EVERY_MS INPUT...\n",
                     argv[0]);
        return 2;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        g_clear_error(&error);
        return 1;
    }
    const std::string mode = argv[1];
    const double seconds = std::atof(argv[2]);
    int status = 2;
    if (mode == "wait") {
        status = wait(bus, seconds);
    } else if (mode == "measure") {
        status = measure(bus, seconds, argc >= 5 ? argv[3] : "", argc >= 5 ? std::atoi(argv[4]) : 0);
    } else if (mode == "input") {
        status = input(bus, std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    }
    g_object_unref(bus);
    return status;
}

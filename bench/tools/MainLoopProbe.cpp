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

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s wait SECONDS | measure SECONDS [ACTION EVERY_MS]\n", argv[0]);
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
    }
    g_object_unref(bus);
    return status;
}

#pragma once

// Starting the real program for a test: on a home folder of the test's own, and only on the
// private session bus of scripts/lib/test-session.

#include "support/TempHome.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {

namespace launching {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Launched {
    pid_t pid = -1;
};

// The program talks to the keyring and other services of the session bus it finds. Started on
// the person's own bus, a test would run against their real keyring: only the private session
// of scripts/lib/test-session, which names its bus, will do.
inline bool onPrivateSessionBus() {
    const char* privateBus = std::getenv("QV_TEST_PRIVATE_SESSION");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return privateBus && *privateBus && bus && std::string_view(privateBus) == bus;
}


// The program with HOME-relative XDG folders pointing into `home`, given `arguments`.
inline Launched launch(const TempDir& home, std::vector<std::string> arguments = {}) {
    const fs::path binary = fs::path(QV_BUILD_DIR) / "quorvel";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
            entry.starts_with("XDG_CACHE_HOME="))
            continue;
        env.push_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + (home.path() / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home.path() / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home.path() / "cache").string());

    Launched result;
    result.pid = fork();
    if (result.pid == 0) {
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return result;
}

// Waits for the child to end; its exit status, or -1 when it did not end in time.
inline int waitForExit(pid_t pid, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

inline bool waitForFile(const fs::path& file, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Whether the program's name on the session bus has an owner.
inline bool programOnBus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "app.quorvel.Quorvel"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// Ends the program if it still runs: asked first, killed when it does not end in time. Returns
// once its name is off the bus too: a program started while the bus still gave the name to the
// one ending would hand its start to it and end at once.
inline void stopProgram(const Launched& launched) {
    if (launched.pid <= 0) return;
    if (kill(launched.pid, 0) == 0) {
        kill(launched.pid, SIGTERM);
        if (waitForExit(launched.pid, 20s) == -1) {
            kill(launched.pid, SIGKILL);
            waitForExit(launched.pid, 10s);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (programOnBus() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
}

// Activates one of the program's application actions over the session bus, as the desktop does
// ("preferences", "new-environment").
inline bool activateAction(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "app.quorvel.Quorvel", "/app/quorvel/Quorvel", "org.gtk.Actions", "Activate",
        g_variant_new("(sava{sv})", name, nullptr, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    const bool ok = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
    return ok;
}

}  // namespace launching

using launching::activateAction;
using launching::Launched;
using launching::launch;
using launching::onPrivateSessionBus;
using launching::stopProgram;
using launching::waitForExit;
using launching::waitForFile;

}  // namespace qv::test

// Tests that start the program call this first (a test's own fatal failure, so only in a test
// body or SetUp).
#define QV_REQUIRE_PRIVATE_SESSION()                                                               \
    do {                                                                                          \
        if (!::qv::test::onPrivateSessionBus())                                                   \
            GTEST_FAIL() << "refusing to start the program outside a private D-Bus session "      \
                            "(run it under scripts/lib/test-session)";                            \
    } while (0)

#include "app/QuorvelApp.hpp"
#include "platform/StartupTrace.hpp"
#include "platform/gtk/Graphics.hpp"
#include "store/AppStore.hpp"
#include "store/StateFileReadAhead.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// Starts the program again in this process, as a new launch without arguments. The bus
// connection is closed first so that the application's name is free for the new start.
void relaunch(const char* program) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    char* const arguments[] = {const_cast<char*>(program), nullptr};
    execv("/proc/self/exe", arguments);
    // Where that fails the program just ends; the user starts it again.
}

}  // namespace

int main(int argc, char** argv) {
    qv::startupMark("main");
    std::setlocale(LC_ALL, "");
    // Addresses typed without a scheme would otherwise be taken for files in this folder.
    std::vector<std::string> arguments{argv[0]};
    for (int i = 1; i < argc; ++i) arguments.push_back(qv::commandLineArgument(argv[i]));
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    // The state file is read and decoded while GTK starts.
    auto stateFile = qv::AppStore::startReadingDefaultStateFile();
    // GTK reads the renderer and whether to load GL when it starts.
    qv::chooseGraphicsBeforeDisplay();
    bool again = false;
    int status = 0;
    {
        auto app = qv::QuorvelApp::create();
        app->setStateFileReadAhead(std::move(stateFile));
        status = app->run(argc, pointers.data());
        again = app->relaunchRequested();
    }
    if (again) relaunch(argv[0]);
    return status;
}

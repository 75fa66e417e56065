#include "support/gui/ProxyProcess.hpp"

#include <glib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

namespace qv::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool accepts(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopback(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

std::uint16_t freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

int listenOnLoopback(std::uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::unique_ptr<ProxyProcess> ProxyProcess::launch(const Arguments& arguments, std::string outgoingAddress,
                                                   std::filesystem::path configFolder) {
    auto process = std::unique_ptr<ProxyProcess>(new ProxyProcess());
    process->outgoingAddress_ = std::move(outgoingAddress);
    process->configFolder_ = std::move(configFolder);
    // A free port may be taken by someone else before the proxy binds it: the proxy then
    // exits, and another port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint16_t port = freeLoopbackPort();
        std::vector<std::string> args = arguments(port, process->configFolder_);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        GPid pid = 0;
        GError* error = nullptr;
        // Their chatter would only fill the test output.
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                                    G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
        if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, &error)) {
            g_clear_error(&error);
            return nullptr;
        }
        process->pid_ = pid;
        process->port_ = port;
        auto exited = [&] {
            if (waitpid(pid, nullptr, WNOHANG) != pid) return false;
            g_spawn_close_pid(pid);
            process->pid_ = -1;
            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!accepts(port)) {
            if (exited()) break;
            // Dropping the object stops the process that never started listening.
            if (std::chrono::steady_clock::now() > deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (process->pid_ < 0) continue;
        // Still running a moment after the port answered: the port is the proxy's own.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (exited()) continue;
        return process;
    }
    return nullptr;
}

std::unique_ptr<ProxyProcess> ProxyProcess::startSocks5(const std::string& user, const std::string& password,
                                                        const std::string& outgoingAddress) {
    return launch(
        [&](std::uint16_t port, const std::filesystem::path&) {
            return std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", user,
                                            "-P", password, "-b", outgoingAddress};
        },
        outgoingAddress, {});
}

std::unique_ptr<ProxyProcess> ProxyProcess::startHttp(const std::string& user, const std::string& password,
                                                      const std::string& outgoingAddress) {
    gchar* folder = g_dir_make_tmp("qv-tinyproxy-XXXXXX", nullptr);
    if (folder == nullptr) return nullptr;
    std::filesystem::path configFolder(folder);
    g_free(folder);
    auto arguments = [&](std::uint16_t port, const std::filesystem::path& into) {
        const std::filesystem::path config = into / "tinyproxy.conf";
        std::ofstream out(config, std::ios::trunc);
        out << "Port " << port << "\n"
            << "Listen 127.0.0.1\n"
            << "Bind " << outgoingAddress << "\n"
            << "Timeout 30\n"
            << "MaxClients 50\n"
            << "Allow 127.0.0.1\n"
            << "BasicAuth " << user << " " << password << "\n"
            << "LogLevel Critical\n"
            << "DisableViaHeader Yes\n";
        return std::vector<std::string>{"tinyproxy", "-d", "-c", config.string()};
    };
    // The folder goes with the object, also when no proxy started.
    return launch(arguments, outgoingAddress, configFolder);
}

ProxyProcess::~ProxyProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
    }
    if (!configFolder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(configFolder_, ec);
    }
}

}  // namespace qv::test

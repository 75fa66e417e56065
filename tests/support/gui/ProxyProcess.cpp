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

std::unique_ptr<ProxyProcess> ProxyProcess::launch(char** argv, std::uint16_t port, std::string outgoingAddress,
                                                   std::filesystem::path configFolder) {
    auto process = std::unique_ptr<ProxyProcess>(new ProxyProcess());
    process->port_ = port;
    process->outgoingAddress_ = std::move(outgoingAddress);
    process->configFolder_ = std::move(configFolder);
    GPid pid = 0;
    GError* error = nullptr;
    // Their chatter would only fill the test output.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, &error)) {
        g_clear_error(&error);
        return nullptr;
    }
    process->pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!accepts(port)) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            process->pid_ = -1;
            return nullptr;
        }
        // Dropping the object stops the process that never started listening.
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return process;
}

std::unique_ptr<ProxyProcess> ProxyProcess::startSocks5(const std::string& user, const std::string& password,
                                                        const std::string& outgoingAddress) {
    const std::uint16_t port = freeLoopbackPort();
    std::string portText = std::to_string(port);
    std::vector<std::string> args = {"microsocks", "-i", "127.0.0.1", "-p", portText, "-u", user,
                                     "-P", password, "-b", outgoingAddress};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return launch(argv.data(), port, outgoingAddress, {});
}

std::unique_ptr<ProxyProcess> ProxyProcess::startHttp(const std::string& user, const std::string& password,
                                                      const std::string& outgoingAddress) {
    const std::uint16_t port = freeLoopbackPort();
    gchar* folder = g_dir_make_tmp("qv-tinyproxy-XXXXXX", nullptr);
    if (folder == nullptr) return nullptr;
    std::filesystem::path configFolder(folder);
    g_free(folder);
    const std::filesystem::path config = configFolder / "tinyproxy.conf";
    {
        std::ofstream out(config);
        out << "Port " << port << "\n"
            << "Listen 127.0.0.1\n"
            << "Bind " << outgoingAddress << "\n"
            << "Timeout 30\n"
            << "MaxClients 50\n"
            << "Allow 127.0.0.1\n"
            << "BasicAuth " << user << " " << password << "\n"
            << "LogLevel Critical\n"
            << "DisableViaHeader Yes\n";
    }
    std::string configText = config.string();
    std::vector<std::string> args = {"tinyproxy", "-d", "-c", configText};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto process = launch(argv.data(), port, outgoingAddress, configFolder);
    if (!process) {
        std::error_code ec;
        std::filesystem::remove_all(configFolder, ec);
    }
    return process;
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

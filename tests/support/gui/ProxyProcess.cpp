/*
 * Runs a SOCKS5 or HTTP proxy program as a child process on a loopback port for as long as a
 * ProxyProcess object lives. Each start function supplies a callback that turns a port and a
 * folder into a command line, writing a config file where the program needs one, and passes it to
 * launch(). launch() picks a port, spawns the program and polls until the port answers, trying
 * again when the child exits early. The object holds the pid and the config folder, so its
 * destructor ends the one and removes the other. A null result means that no proxy is running.
 */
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
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace qv::test {

namespace {

// Port and address are stored in network byte order. Port 0 lets the kernel choose a free port at
// bind().
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Probes by connecting and closing at once; no data is sent. True says only that someone listens
// on the port, not who.
bool accepts(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopback(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

// Binds to port 0, reads back the port the kernel chose and closes the socket so that the proxy
// can bind it. Nothing reserves the port after that. Returns 0 on failure.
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

// Unlike freeLoopbackPort(), this keeps the socket open and listening, so the port stays taken;
// the caller has to close the descriptor. `port` is written only on success, and -1 means failure.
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

// `arguments` is called anew for each attempt because the command line or config file contains the
// port. The object exists before the first spawn, so a return of null also runs its destructor,
// which removes the config folder and stops a child that is still running.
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
        // These pointers lead into the strings of `args`, which therefore has to stay unchanged
        // until the spawn. The array ends with a null pointer.
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        GPid pid = 0;
        GError* error = nullptr;
        // Their chatter would only fill the test output.
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                                    G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
        // A program that cannot be started, for example because it is not installed, would fail on
        // another port as well, so there is no further attempt.
        if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, &error)) {
            g_clear_error(&error);
            return nullptr;
        }
        process->pid_ = pid;
        process->port_ = port;
        // With WNOHANG, waitpid() returns 0 while the child runs and its pid once it has ended.
        // The child is then reaped and its number may be reused, so pid_ becomes -1 to keep the
        // destructor from signalling a stranger. Reaping here works because the spawn flags leave
        // the child to this code.
        auto exited = [&] {
            if (waitpid(pid, nullptr, WNOHANG) != pid) return false;
            g_spawn_close_pid(pid);
            process->pid_ = -1;
            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Another process that took the port would also end this loop, which is why the child is
        // checked again afterwards.
        while (!accepts(port)) {
            if (exited()) break;
            // Dropping the object stops the process that never started listening.
            if (std::chrono::steady_clock::now() > deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Tells the two ways out of the loop apart: -1 means the child exited, and the next
        // attempt takes a new port.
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
    // The settings all fit on the command line, so the folder is ignored and none is made.
    // Capturing by reference is enough because launch() calls the function before it returns.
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
        // Truncated and rewritten on each attempt, so a retry carries only the new port. The
        // stream closes when the callback returns, which puts the text in the file before the
        // program is spawned.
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
        // "-d" keeps tinyproxy in the foreground. If it went to the background, the spawned pid
        // would end and launch() would take that for a failed start.
        return std::vector<std::string>{"tinyproxy", "-d", "-c", config.string()};
    };
    // The folder goes with the object, also when no proxy started.
    return launch(arguments, outgoingAddress, configFolder);
}

namespace {

// An htpasswd line for the user, the password hashed by openssl as Apache's htpasswd does.
std::optional<std::string> htpasswdLine(const std::string& user, const std::string& password) {
    // The password goes through standard input, which keeps it out of the process list.
    const char* argv[] = {"openssl", "passwd", "-apr1", "-stdin", nullptr};
    GPid pid = 0;
    int in = -1;
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &pid, &in, &out, nullptr, &error)) {
        g_clear_error(&error);
        return std::nullopt;
    }
    const std::string input = password + "\n";
    const bool wrote = write(in, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    // Closing the pipe gives openssl its end of input. It reads passwords until then, so without
    // this the read loop below would wait forever.
    close(in);
    std::string hash;
    char buffer[256];
    // The hash may arrive in pieces; reading goes on until openssl closes its output, and only
    // then is the child waited for.
    for (ssize_t got = 0; (got = read(out, buffer, sizeof buffer)) > 0;) hash.append(buffer, static_cast<std::size_t>(got));
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    if (!wrote || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || hash.empty()) return std::nullopt;
    // User "ann" gives a line of the form "ann:$apr1$salt$hash".
    return user + ":" + hash + "\n";
}

}  // namespace

// Gives null when squid is not in PATH, the password helper is not at the path below, or the
// password cannot be hashed. These checks come before the folder is made, so they leave nothing to
// remove.
std::unique_ptr<ProxyProcess> ProxyProcess::startSquid(const std::string& user, const std::string& password,
                                                       const std::string& outgoingAddress) {
    const std::filesystem::path helper = "/usr/lib/squid/basic_ncsa_auth";
    gchar* program = g_find_program_in_path("squid");
    const bool installed = program != nullptr && std::filesystem::exists(helper);
    g_free(program);
    if (!installed) return nullptr;
    const auto line = htpasswdLine(user, password);
    if (!line) return nullptr;
    gchar* folder = g_dir_make_tmp("qv-squid-XXXXXX", nullptr);
    if (folder == nullptr) return nullptr;
    std::filesystem::path configFolder(folder);
    g_free(folder);
    // Run as root, squid gives its work to the user "proxy", which must read and write here.
    const bool asRoot = geteuid() == 0;
    std::filesystem::permissions(configFolder, std::filesystem::perms::owner_all | std::filesystem::perms::group_all |
                                                   std::filesystem::perms::others_all);
    {
        // The enclosing block closes the stream, so the line is in the file before squid starts.
        std::ofstream out(configFolder / "passwd", std::ios::trunc);
        out << *line;
    }
    // Set explicitly so that the umask does not matter: the helper may run as another user and
    // still has to read the file.
    std::filesystem::permissions(configFolder / "passwd", std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::others_read);
    auto arguments = [&](std::uint16_t port, const std::filesystem::path& into) {
        const std::filesystem::path config = into / "squid.conf";
        std::ofstream out(config, std::ios::trunc);
        // The pid file and log go into the temporary folder, away from the system's own squid. A
        // shutdown lifetime of 0 lets the destructor's SIGTERM take effect without a grace period.
        // The http_access rules are tried in order and the first match decides, so "deny all" has
        // to stay last.
        out << "http_port 127.0.0.1:" << port << "\n"
            << "pid_filename " << (into / "squid.pid").string() << "\n"
            << "cache_log " << (into / "cache.log").string() << "\n"
            << "access_log none\n"
            << "cache_store_log none\n"
            << "coredump_dir " << into.string() << "\n"
            << "cache deny all\n"
            << "cache_mem 4 MB\n"
            << "shutdown_lifetime 0 seconds\n"
            << "visible_hostname qv-test-proxy\n"
            << "tcp_outgoing_address " << outgoingAddress << "\n"
            << (asRoot ? "cache_effective_user proxy\n" : "")
            << "auth_param basic program " << helper.string() << " " << (into / "passwd").string() << "\n"
            << "auth_param basic realm qv-test-proxy\n"
            // By default squid lowers the user name before checking it against the file.
            << "auth_param basic casesensitive on\n"
            << "acl authenticated proxy_auth REQUIRED\n"
            << "http_access allow authenticated\n"
            << "http_access deny all\n";
        // "-N" keeps squid from going to the background, so the spawned pid stays the proxy's.
        return std::vector<std::string>{"squid", "-N", "-f", config.string()};
    };
    return launch(arguments, outgoingAddress, configFolder);
}

ProxyProcess::~ProxyProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits without a time limit until the proxy has ended, so that the folder is removed
        // after the proxy has stopped using it.
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
    }
    if (!configFolder_.empty()) {
        // The error-code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(configFolder_, ec);
    }
}

}  // namespace qv::test

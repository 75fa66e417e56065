#pragma once

// Real proxy servers for tests, started on a free loopback port and stopped with the object:
// Debian's microsocks (SOCKS5), tinyproxy and squid (HTTP, CONNECT), each with a user name and
// password (squid's checked against an htpasswd file, as it is deployed). Each binds its outgoing connections to a loopback address of its own, so a test
// server can tell from the client address which route a request took.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

class ProxyProcess {
public:
    // Outgoing connections come from 127.0.0.5 (SOCKS5) and 127.0.0.6 (HTTP) unless told
    // otherwise.
    static constexpr const char* kSocksOutgoingAddress = "127.0.0.5";
    static constexpr const char* kHttpOutgoingAddress = "127.0.0.6";
    static constexpr const char* kSquidOutgoingAddress = "127.0.0.7";

    // Null when the program is missing or does not start listening within a few seconds.
    static std::unique_ptr<ProxyProcess> startSocks5(const std::string& user, const std::string& password,
                                                     const std::string& outgoingAddress = kSocksOutgoingAddress);
    // The password must not contain "#" or white space (the configuration file's syntax).
    static std::unique_ptr<ProxyProcess> startHttp(const std::string& user, const std::string& password,
                                                   const std::string& outgoingAddress = kHttpOutgoingAddress);

    // Any user name and password (UTF-8, as squid and current proxies read them).
    static std::unique_ptr<ProxyProcess> startSquid(const std::string& user, const std::string& password,
                                                    const std::string& outgoingAddress = kSquidOutgoingAddress);

    ~ProxyProcess();
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& outgoingAddress() const { return outgoingAddress_; }

private:
    // The command line for a proxy listening on the port, given the object's own folder.
    using Arguments = std::function<std::vector<std::string>(std::uint16_t, const std::filesystem::path&)>;

    ProxyProcess() = default;
    static std::unique_ptr<ProxyProcess> launch(const Arguments& arguments, std::string outgoingAddress,
                                                std::filesystem::path configFolder);

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string outgoingAddress_;
    std::filesystem::path configFolder_;  // removed with the process; empty for none
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
std::uint16_t freeLoopbackPort();

// A socket listening on 127.0.0.1 at a port the system chose, which `port` receives; -1 when
// none could be made.
int listenOnLoopback(std::uint16_t& port);

}  // namespace qv::test

// Whether pages make this machine's own resolver look names up. The test process moves into a
// mount namespace of its own, where /etc/resolv.conf names a small DNS server on a loopback
// address that only this test listens on, so every name the browser resolves here is seen and
// nothing on the host is touched. Everything the browser starts after that inherits the view;
// the SOCKS5 proxy is started before, so its own look-ups never reach the test's server.

#include "web/WebViewPool.hpp"

#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "support/gui/ProxyProcess.hpp"
#include "web/WebTestSupport.hpp"
#include "support/PopupTabs.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace qv {
namespace {

using test::HttpTestServer;
using test::makeEnvironment;
using test::ProxyProcess;
using test::runMainLoopUntil;

// Answers every query "no such name" and keeps the names asked for.
class RecordingResolver {
public:
    // Binds port 53 of a random 127.53.x.y address; false when none could be had.
    bool start() {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            if (fd < 0) return false;
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            address.sin_addr.s_addr = htonl((127u << 24) | (53u << 16) | (random() % 0xFFFEu + 1));
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                fd_ = fd;
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
                address_ = text;
            } else {
                close(fd);
            }
        }
        if (fd_ < 0) return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~RecordingResolver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    const std::string& address() const { return address_; }
    bool asked(const std::string& name) const {
        std::lock_guard lock(mutex_);
        for (const auto& seen : names_)
            if (seen == name) return true;
        return false;
    }

private:
    void serve() {
        unsigned char packet[1500];
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t size = recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (size < 12) continue;
            // The question's name: length-prefixed labels after the 12-byte header.
            std::string name;
            std::size_t at = 12;
            while (at < static_cast<std::size_t>(size) && packet[at] != 0) {
                const std::size_t length = packet[at++];
                if (at + length > static_cast<std::size_t>(size)) break;
                if (!name.empty()) name += '.';
                name.append(reinterpret_cast<const char*>(packet + at), length);
                at += length;
            }
            {
                std::lock_guard lock(mutex_);
                names_.push_back(name);
            }
            // Same identifier and question; a response, recursion available, NXDOMAIN; no answers.
            packet[2] = 0x81;
            packet[3] = 0x83;
            for (int i = 6; i < 12; ++i) packet[i] = 0;
            const std::size_t questionEnd = std::min<std::size_t>(at + 5, static_cast<std::size_t>(size));
            sendto(fd_, packet, questionEnd, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    int fd_ = -1;
    std::string address_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

class NamePrefetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        socks = ProxyProcess::startSocks5("user", "secret");
        ASSERT_TRUE(socks) << "microsocks did not start";
        if (!resolver.start()) GTEST_SKIP() << "port 53 on loopback cannot be bound here (not root)";
        // Only this thread, and the processes it starts from now on, see the test's resolver.
        if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace here (not root)";
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        const auto config = folder.path() / "resolv.conf";
        std::ofstream(config) << "nameserver " << resolver.address() << "\noptions timeout:1 attempts:1\n";
        ASSERT_EQ(mount(config.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
        pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>());
    }

    // Opens a page that asks the engine to prefetch `name`, in a new environment with `proxy`,
    // and waits for its load to end.
    void openPrefetching(const std::string& name, std::optional<EnvProxyConfig> proxy = std::nullopt) {
        environments.push_back(makeEnvironment({""}));
        BrowserEnvironment& environment = environments.back();
        environment.proxyConfig = std::move(proxy);
        const std::string path = "/" + name;
        server.route(path, HttpTestServer::Response{
                               200, "text/html", "<title>Page</title><link rel=dns-prefetch href=\"//" + name + "\">"});
        environment.tabs[0].urlString = server.url(path);
        WebKitWebView* view = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
        test::LoadCounter loads(view);
        ASSERT_TRUE(loads.waitFor(1));
    }

    test::TempDir folder;
    std::unique_ptr<ProxyProcess> socks;
    RecordingResolver resolver;
    HttpTestServer server;
    std::unique_ptr<WebViewPool> pool;
    std::deque<BrowserEnvironment> environments;
};

TEST_F(NamePrefetchTest, AProxiedEnvironmentsPagesNeverAskThisMachinesResolver) {
    // The engine drops the prefetches of its first moments, until it has found out whether the
    // desktop has a proxy of its own: pages without a proxy are opened until one gets through,
    // which also shows the resolver is the one in use.
    bool prefetching = false;
    for (int attempt = 0; attempt < 5 && !prefetching; ++attempt) {
        const std::string name = "without-a-proxy-" + std::to_string(attempt) + ".test";
        openPrefetching(name);
        prefetching = runMainLoopUntil([&] { return resolver.asked(name); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(prefetching) << "the engine prefetched nothing through " << resolver.address();

    EnvProxyConfig proxy;
    proxy.type = ProxyType::socks5;
    proxy.host = "127.0.0.1";
    proxy.port = socks->port();
    proxy.username = "user";
    proxy.password = "secret";
    openPrefetching("behind-the-proxy.test", proxy);
    // A page without a proxy opened after it: once its name is asked, the other's would have been.
    openPrefetching("after-the-proxy.test");
    ASSERT_TRUE(runMainLoopUntil([&] { return resolver.asked("after-the-proxy.test"); }, std::chrono::seconds(10)));
    test::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(resolver.asked("behind-the-proxy.test"));
}

}  // namespace
}  // namespace qv

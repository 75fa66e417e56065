#pragma once

// The proxy test of the environment editor: one small GET through the proxy being edited to
// public IP-echo services, telling whether the proxy works, how long the answer took, which
// public address the traffic leaves from and where that address is.
//
// Each test runs in a session of its own with no cookie jar, cache or stored credentials, so
// nothing of any environment's website data is used or left behind. Main thread only.

#include "model/BrowserEnvironment.hpp"
#include "platform/BuildConfig.hpp"
#include "platform/Task.hpp"

#include <gio/gio.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The IP-echo services, asked in this order until one answers usefully. Each answers a GET with
// a JSON object about the caller's public address ("ip", "city", "country_code" or "country").
struct ProxyTestEndpoints {
    std::array<std::string, 3> urls = {build::kProxyTestUrls[0], build::kProxyTestUrls[1],
                                       build::kProxyTestUrls[2]};
};

struct ProxyTestOptions {
    ProxyTestEndpoints endpoints;
    // Trust anchors for the services' certificates; null means the system's.
    std::shared_ptr<GTlsDatabase> tlsDatabase;
    // A connection that stays silent this long fails.
    unsigned ioTimeoutSeconds = 8;
    // The whole exchange with one service, connecting through the proxy included.
    unsigned exchangeTimeoutSeconds = 10;
    // A longer answer is no echo service's: it is dropped unread.
    std::size_t maxAnswerBytes = 64 * 1024;
};

// Sends the test request through `proxy` (a proxy that is none or not usable means no proxy of
// our own: the system's proxy settings apply, as for an environment without one). Never
// throws; every failure is inside the result, with its text free of credentials.
Task<ProxyTestResult> testProxy(std::optional<EnvProxyConfig> proxy, ProxyTestOptions options = {});

// What an echo service's answer tells about the caller.
struct EchoAnswer {
    std::optional<std::string> exitIP;    // "ip", trimmed; none when missing or not text
    std::optional<std::string> location;  // "city, country", each part only when not empty

    friend bool operator==(const EchoAnswer&, const EchoAnswer&) = default;
};

// Reads a service's answer: none when it is not a JSON object, or the service says
// "success": false.
std::optional<EchoAnswer> readEchoAnswer(std::string_view body);

}  // namespace qv

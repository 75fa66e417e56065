#pragma once

// A small HTTP server on 127.0.0.1 for tests that load pages into real web views or fetch with
// libsoup. It runs on the default main context: the test's main loop must turn for it to
// answer (runMainLoopUntil does that).

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::test {

class HttpTestServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string query;          // without "?"; empty when there is none
        std::string clientAddress;  // the peer's IP address as the server saw it
        std::map<std::string, std::string> headers;  // names in lower case

        std::string header(std::string_view name) const;
    };

    struct Response {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Never answer (until the server goes): for time-out tests.
        bool hang = false;
    };

    using Handler = std::function<Response(const Request&)>;

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Answers requests for exactly `path` (any other path gets 404 with an empty body).
    void route(const std::string& path, Handler handler);
    void route(const std::string& path, Response response);

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(std::string_view path = "/") const;
    // The same address under another loopback host name ("localhost"), for a second origin.
    std::string urlOnHost(std::string_view host, std::string_view path = "/") const;

    const std::vector<Request>& requests() const { return requests_; }
    std::vector<Request> requestsTo(std::string_view path) const;
    std::size_t countRequestsTo(std::string_view path) const { return requestsTo(path).size(); }
    void clearRequests() { requests_.clear(); }

private:
    static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);

    SoupServer* server_ = nullptr;
    std::uint16_t port_ = 0;
    std::map<std::string, Handler> routes_;
    std::vector<Request> requests_;
    std::vector<SoupServerMessage*> hanging_;
};

}  // namespace qv::test

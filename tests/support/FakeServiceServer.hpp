#pragma once

// A loopback HTTP server that stands in for a remote JSON service in tests. It answers on
// 127.0.0.1 from the default main context, so the test's main loop must turn for it to answer
// (spinMainLoopUntil or awaitTask do that). Routes are added by method and exact path; every
// request is recorded with its headers (in the order they arrived) and body.
//
// Faults are queued: each one applies to the next request whose path it names (or to the next
// request at all when it names none), in the order they were queued, and is used up by it.

#include <libsoup/soup.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::test {

// Makes `server` listen on 127.0.0.1 at `port` (0: a free one) and returns the port; throws when
// it cannot.
std::uint16_t listenOnLoopback(SoupServer* server, std::uint16_t port = 0);

class FakeServiceServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string query;  // without "?"; empty when there is none
        std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
        std::string body;

        // The value of the first header of that name (any letter case), if there is one.
        std::optional<std::string> header(std::string_view name) const;
        // The value of a "Authorization: Bearer <token>" header, if there is one.
        std::optional<std::string> bearerToken() const;
    };

    struct Response {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        // Close the connection instead of answering (after the route did its work: an answer
        // lost on the way back).
        bool dropConnection = false;

        // A JSON reply with this status.
        static Response json(int status, std::string body);
        static Response dropped();
    };

    using Handler = std::function<Response(const Request&)>;

    // On a free loopback port, or on `port` (the service program run by hand).
    explicit FakeServiceServer(std::uint16_t port = 0);
    ~FakeServiceServer();
    FakeServiceServer(const FakeServiceServer&) = delete;
    FakeServiceServer& operator=(const FakeServiceServer&) = delete;

    // Answers `method` requests for exactly `path`; a later route for the same pair replaces the
    // earlier one. Unrouted requests get 404 with an empty JSON object.
    void route(std::string method, std::string path, Handler handler);

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>", without a trailing "/".
    std::string baseURL() const;

    // ---- Faults for the next matching request (`path` empty: any path) ----------------------
    // Answers with this status and body instead of the route.
    void failNext(int status, std::string body = "{}", std::string path = {});
    // Answers with a redirect of this status (301, 302, 303, 307, 308) to `location`.
    void redirectNext(int status, std::string location, std::string path = {});
    // Answers with status 200 and a body that is not JSON.
    void malformedNext(std::string path = {});
    // Answers through the route, but only after `seconds`.
    void delayNext(double seconds, std::string path = {});
    // Closes the connection without any answer.
    void dropNext(std::string path = {});
    // Holds the request unanswered until releaseHeld(); then answers it through the route.
    void holdNext(std::string path = {});
    // Answers every held request; returns how many there were.
    std::size_t releaseHeld();
    // Requests held right now.
    std::size_t heldCount() const;
    // Faults still waiting for their request.
    std::size_t pendingFaults() const { return faults_.size(); }

    // Headers added to every answer (a "Set-Cookie" to check that clients keep no cookies).
    void addHeaderToEveryAnswer(std::string name, std::string value);

    // ---- What arrived -----------------------------------------------------------------------
    const std::vector<Request>& requests() const { return requests_; }
    std::vector<Request> requestsTo(std::string_view path) const;
    std::size_t countRequestsTo(std::string_view path) const;
    void clearRequests() { requests_.clear(); }

private:
    struct Fault {
        enum class Kind { answer, malformed, delay, drop, hold, redirect };
        Kind kind;
        std::string path;
        int status = 200;
        std::string body;  // for a redirect: its location
        double seconds = 0;
    };
    struct Delayed;

    static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);
    std::optional<Fault> takeFault(std::string_view path);
    Response answer(const Request& request) const;
    void respond(SoupServerMessage* message, const Response& response) const;
    void answerLater(Delayed* delayed);
    static gboolean onDelayOver(gpointer delayed);

    SoupServer* server_ = nullptr;
    std::uint16_t port_ = 0;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::deque<Fault> faults_;
    std::vector<std::pair<std::string, std::string>> everyAnswerHeaders_;
    std::vector<Request> requests_;
    std::vector<std::unique_ptr<Delayed>> delayed_;
};

}  // namespace qv::test

/*
 * Runs a libsoup server inside the test process and turns HTTP exchanges into plain Request and
 * Response values. onRequest is the way in: it copies the message into a Request, records it, then
 * asks takeFault whether a queued fault claims it. Without one, answer looks up the route and
 * respond writes the result to the message. Held and delayed requests are paused and parked in
 * delayed_, until releaseHeld, a GLib timeout or the destructor takes them up again. The state is
 * shared with the callbacks without locking, so the object belongs on the main loop's thread.
 */
#include "support/FakeServiceServer.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace qv::test {

namespace {

std::string lowerCase(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, so the characters go through unsigned char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::optional<std::string> FakeServiceServer::Request::header(std::string_view name) const {
    const std::string key = lowerCase(name);
    for (const auto& [headerName, value] : headers)
        if (headerName == key) return value;
    return std::nullopt;
}

// The scheme is matched in its exact letter case: "Bearer abc" gives "abc", while "bearer abc"
// gives nothing.
std::optional<std::string> FakeServiceServer::Request::bearerToken() const {
    auto value = header("authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (!value || !value->starts_with(prefix)) return std::nullopt;
    return value->substr(prefix.size());
}

FakeServiceServer::Response FakeServiceServer::Response::dropped() {
    Response response;
    response.dropConnection = true;
    return response;
}

FakeServiceServer::Response FakeServiceServer::Response::json(int status, std::string body) {
    Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// A request held back by delayNext or holdNext, answered when its timeout fires (none for a
// hold), when it is released, or when the server goes.
struct FakeServiceServer::Delayed {
    FakeServiceServer* server;
    SoupServerMessage* message;  // owned reference
    Request request;
    // The GLib timeout's id. Zero marks a request held without a timeout, as GLib ids are above
    // zero; heldCount, releaseHeld and the destructor rely on that.
    guint source = 0;
};

std::uint16_t listenOnLoopback(SoupServer* server, std::uint16_t port) {
    GError* error = nullptr;
    if (!soup_server_listen_local(server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("test server cannot listen: " + message);
    }
    GSList* uris = soup_server_get_uris(server);
    // With port 0 the system chooses, so the real port is read back from the address the server
    // listens on.
    const auto listening = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return listening;
}

FakeServiceServer::FakeServiceServer(std::uint16_t port) : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &FakeServiceServer::onRequest, this, nullptr);
    port_ = listenOnLoopback(server_, port);
}

// Timeouts are removed first, as they hold raw pointers to the Delayed entries. The paused
// messages are then finished with 503 and their references given up while the server still exists.
FakeServiceServer::~FakeServiceServer() {
    for (auto& delayed : delayed_) {
        if (delayed->source != 0) g_source_remove(delayed->source);
        soup_server_message_set_status(delayed->message, 503, nullptr);
        soup_server_message_unpause(delayed->message);
        g_object_unref(delayed->message);
    }
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

void FakeServiceServer::route(std::string method, std::string path, Handler handler) {
    routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

std::string FakeServiceServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServiceServer::failNext(int status, std::string body, std::string path) {
    faults_.push_back({Fault::Kind::answer, std::move(path), status, std::move(body)});
}

void FakeServiceServer::redirectNext(int status, std::string location, std::string path) {
    faults_.push_back({Fault::Kind::redirect, std::move(path), status, std::move(location)});
}

void FakeServiceServer::malformedNext(std::string path) {
    faults_.push_back({Fault::Kind::malformed, std::move(path), 200, "{\"code\": 0, \"data\": [unclosed"});
}

void FakeServiceServer::delayNext(double seconds, std::string path) {
    Fault fault{Fault::Kind::delay, std::move(path)};
    fault.seconds = seconds;
    faults_.push_back(std::move(fault));
}

void FakeServiceServer::dropNext(std::string path) { faults_.push_back({Fault::Kind::drop, std::move(path)}); }

void FakeServiceServer::holdNext(std::string path) { faults_.push_back({Fault::Kind::hold, std::move(path)}); }

std::size_t FakeServiceServer::heldCount() const {
    return static_cast<std::size_t>(std::ranges::count_if(delayed_, [](const auto& d) { return d->source == 0; }));
}

std::size_t FakeServiceServer::releaseHeld() {
    // answerLater erases from delayed_, so the entries are collected before the first is answered.
    // The pointers stay good because each Delayed lives on the heap, whatever the vector does
    // around it.
    std::vector<Delayed*> held;
    for (auto& delayed : delayed_)
        if (delayed->source == 0) held.push_back(delayed.get());
    for (Delayed* delayed : held) answerLater(delayed);
    return held.size();
}

void FakeServiceServer::addHeaderToEveryAnswer(std::string name, std::string value) {
    everyAnswerHeaders_.emplace_back(std::move(name), std::move(value));
}

std::vector<FakeServiceServer::Request> FakeServiceServer::requestsTo(std::string_view path) const {
    std::vector<Request> found;
    for (const Request& request : requests_)
        if (request.path == path) found.push_back(request);
    return found;
}

std::size_t FakeServiceServer::countRequestsTo(std::string_view path) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(requests_, [&](const Request& request) { return request.path == path; }));
}

// The earliest matching fault is taken, not simply the front one: with faults queued for "/a" and
// then for any path, a request to "/b" takes the second and leaves the first waiting.
std::optional<FakeServiceServer::Fault> FakeServiceServer::takeFault(std::string_view path) {
    auto it = std::ranges::find_if(faults_, [&](const Fault& fault) { return fault.path.empty() || fault.path == path; });
    if (it == faults_.end()) return std::nullopt;
    Fault fault = std::move(*it);
    faults_.erase(it);
    return fault;
}

// For a held or delayed request this runs at the time of the answer, so it sees the routes as they
// are then, not as they were on arrival.
FakeServiceServer::Response FakeServiceServer::answer(const Request& request) const {
    auto route = routes_.find({request.method, request.path});
    if (route == routes_.end()) return Response::json(404, "{}");
    return route->second(request);
}

namespace {

void closeUnanswered(SoupServerMessage* message) {
    // The connection is the server's no more: closing it ends the exchange unanswered.
    GIOStream* stream = soup_server_message_steal_connection(message);
    // Stealing hands over the reference, so it is released here after the close.
    if (stream != nullptr) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
}

}  // namespace

void FakeServiceServer::respond(SoupServerMessage* message, const Response& response) const {
    if (response.dropConnection) {
        closeUnanswered(message);
        return;
    }
    soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // Headers are appended, not replaced: a name in both lists is sent twice.
    for (const auto& [name, value] : everyAnswerHeaders_) soup_message_headers_append(headers, name.c_str(), value.c_str());
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The copy is needed because libsoup writes the body after this returns, when the Response may
    // be gone.
    soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                     response.body.size());
}

// Ends the life of `delayed`: the erase at the bottom destroys it, so callers must not touch it
// afterwards. The route runs first, since its response decides on which side of respond the
// message is unpaused.
void FakeServiceServer::answerLater(Delayed* delayed) {
    const Response response = answer(delayed->request);
    // A stolen connection is answered by nobody: it must not be unpaused afterwards.
    if (response.dropConnection) soup_server_message_unpause(delayed->message);
    respond(delayed->message, response);
    if (!response.dropConnection) soup_server_message_unpause(delayed->message);
    g_object_unref(delayed->message);
    std::erase_if(delayed_, [&](const std::unique_ptr<Delayed>& entry) { return entry.get() == delayed; });
}

gboolean FakeServiceServer::onDelayOver(gpointer data) {
    auto* delayed = static_cast<Delayed*>(data);
    // GLib drops the source once this returns G_SOURCE_REMOVE, so its id is cleared first;
    // answerLater then frees the entry.
    delayed->source = 0;
    delayed->server->answerLater(delayed);
    return G_SOURCE_REMOVE;
}

void FakeServiceServer::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                                  gpointer data) {
    auto* self = static_cast<FakeServiceServer*>(data);
    Request request;
    request.method = soup_server_message_get_method(message);
    request.path = path;
    if (const char* query = g_uri_get_query(soup_server_message_get_uri(message))) request.query = query;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers.emplace_back(lowerCase(name), value);
    if (SoupMessageBody* body = soup_server_message_get_request_body(message)) {
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // g_bytes_get_data may give null for an empty body. The explicit size keeps what follows a
        // zero byte.
        if (raw != nullptr) request.body.assign(raw, size);
        g_bytes_unref(bytes);
    }
    // Recorded before faults are looked at, so dropped, held and failed requests show up in
    // requests() too. A copy is stored because the request is still used below.
    self->requests_.push_back(request);

    std::optional<Fault> fault = self->takeFault(request.path);
    if (!fault) {
        self->respond(message, self->answer(request));
        return;
    }
    switch (fault->kind) {
        case Fault::Kind::answer:
        case Fault::Kind::malformed:
            self->respond(message, Response::json(fault->status, fault->body));
            return;
        case Fault::Kind::redirect: {
            Response redirect{.status = fault->status, .headers = {{"Location", fault->body}}};
            self->respond(message, redirect);
            return;
        }
        case Fault::Kind::drop: closeUnanswered(message); return;
        case Fault::Kind::hold:
        case Fault::Kind::delay: {
            auto delayed = std::make_unique<Delayed>();
            delayed->server = self;
            // The extra reference keeps the message alive while it is paused; answerLater or the
            // destructor gives it back. Without the pause, libsoup would send a reply once this
            // callback returned.
            delayed->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
            delayed->request = std::move(request);
            soup_server_message_pause(message);
            if (fault->kind == Fault::Kind::delay) {
                // 0.25 seconds becomes 250; a negative time becomes 0, which is due at the next
                // turn of the main loop.
                const auto milliseconds = static_cast<guint>(std::max(0.0, std::round(fault->seconds * 1000)));
                delayed->source = g_timeout_add(milliseconds, &FakeServiceServer::onDelayOver, delayed.get());
            }
            self->delayed_.push_back(std::move(delayed));
            return;
        }
    }
}

}  // namespace qv::test

/*
 * Answers HTTP requests from a table of exact paths and keeps a copy of each request for the test
 * to inspect. onRequest() records the request, looks its path up in routes_, and either writes the
 * handler's Response to the message or pauses the message and keeps it in hanging_ until the
 * destructor. These containers have no lock, so they belong to the thread that turns the main
 * context.
 */
#include "support/gui/HttpTestServer.hpp"

#include "support/FakeServiceServer.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qv::test {

// A missing header and an empty one both give an empty string.
std::string HttpTestServer::Request::header(std::string_view name) const {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = headers.find(key);
    return it == headers.end() ? std::string() : it->second;
}

HttpTestServer::HttpTestServer() : server_(soup_server_new(nullptr, nullptr)) {
    // The null path makes this the handler for every path, so unknown ones reach onRequest() and
    // get their 404 there. The server keeps a plain pointer to this object.
    soup_server_add_handler(server_, nullptr, &HttpTestServer::onRequest, this, nullptr);
    port_ = listenOnLoopback(server_);
}

HttpTestServer::~HttpTestServer() {
    // Paused messages are finished with 503 while the server still exists, and the reference taken
    // in onRequest() is dropped.
    for (SoupServerMessage* message : hanging_) {
        soup_server_message_set_status(message, 503, nullptr);
        soup_server_message_unpause(message);
        g_object_unref(message);
    }
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

// A later route for the same path replaces the earlier one.
void HttpTestServer::route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }

void HttpTestServer::route(const std::string& path, Response response) {
    routes_[path] = [response](const Request&) { return response; };
}

std::string HttpTestServer::url(std::string_view path) const { return urlOnHost("127.0.0.1", path); }

std::string HttpTestServer::urlOnHost(std::string_view host, std::string_view path) const {
    return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::vector<HttpTestServer::Request> HttpTestServer::requestsTo(std::string_view path) const {
    std::vector<Request> found;
    for (const Request& request : requests_)
        if (request.path == path) found.push_back(request);
    return found;
}

void HttpTestServer::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                               gpointer data) {
    auto* self = static_cast<HttpTestServer*>(data);
    Request request;
    request.method = soup_server_message_get_method(message);
    request.path = path;
    if (const char* query = g_uri_get_query(soup_server_message_get_uri(message))) request.query = query;
    if (GSocketAddress* peer = soup_server_message_get_remote_address(message)) {
        gchar* ip = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(peer)));
        request.clientAddress = ip;
        g_free(ip);
    }
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        std::string key(name);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        // When a header name is repeated, the last value wins.
        request.headers[key] = value;
    }
    // Recorded before the lookup, so requests that end in 404 or hang are counted too, and a
    // handler already finds its own request in the list.
    self->requests_.push_back(request);

    auto route = self->routes_.find(request.path);
    if (route == self->routes_.end()) {
        soup_server_message_set_status(message, 404, nullptr);
        return;
    }
    Response response = route->second(request);
    if (response.hang) {
        soup_server_message_pause(message);
        // The extra reference keeps the paused message valid until the destructor answers it.
        self->hanging_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        return;
    }
    soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [header, text] : response.headers) soup_message_headers_append(headers, header.c_str(), text.c_str());
    // The body is copied because `response` is gone when this function returns.
    soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                     response.body.size());
}

}  // namespace qv::test

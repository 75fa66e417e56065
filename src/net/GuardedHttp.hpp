#pragma once

// HTTP requests whose every hop is checked before anything is sent to it, and answers read as a
// stream with a cap. libsoup would follow a redirect to any host and scheme on its own, and read
// an answer of any size into memory; the service clients, the updater and the extension store
// go through here instead.

#include "platform/GObjectPtr.hpp"
#include "platform/Task.hpp"

#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::http {

enum class Failure {
    refused,    // an address the check does not allow, the first one or a redirect's
    network,    // the transport failed, or too many redirects, or one without a usable Location
    cancelled,  // the cancellable was cancelled
    tooLarge,   // the answer announced or sent more than the cap
};

struct Error {
    Failure failure = Failure::network;
    // The transport's own message, when it gave one (it never holds a token or a body).
    std::string detail;
};

// What is sent to the first address. A redirect is followed with the same headers; 303, and
// 301 or 302 after a POST, turn it into a GET without a body, as browsers do.
struct Request {
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;  // in this order
    std::optional<std::string> body;
    std::string contentType = "application/json";
};

// Whether a request may go to this address (the first one and every redirect's).
using AddressCheck = std::function<bool(const std::string& address)>;

// An answer that is not a redirect: its message (status, headers) and its unread body.
struct Opened {
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GInputStream> body;
};

// Sends `request` to `address` and follows up to `maxRedirects` redirects itself; no hop that
// `allowed` refuses is ever contacted.
Task<std::expected<Opened, Error>> open(SoupSession* session, std::string address, Request request,
                                        AddressCheck allowed, int maxRedirects, GCancellable* cancellable);

// The rest of the body, refused as soon as it announces or passes `limit` bytes.
Task<std::expected<std::string, Error>> readAll(Opened& opened, std::size_t limit, GCancellable* cancellable);

// One chunk of a body (empty at its end).
Task<std::expected<GBytes*, Error>> readChunk(GInputStream* stream, GCancellable* cancellable);

// An absolute https address with a host.
bool isHttpsAddress(std::string_view address);
// Same scheme, host and port (the scheme's default port when none is written); false when
// either does not parse as an absolute address with a host.
bool isSameOrigin(std::string_view a, std::string_view b);

}  // namespace qv::http

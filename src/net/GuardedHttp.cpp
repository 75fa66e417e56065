/*
 * Sends an HTTP request while following redirects by hand, so that the caller's address check runs
 * before every hop, and reads the response in bounded pieces. `open` builds a fresh message for
 * each hop and returns once a status is not a redirect, with the body still an unread stream;
 * `readAll` then drains that stream through `readChunk` up to a byte limit. Failures come back as
 * `Error` values. The two address predicates send nothing: they parse their arguments and compare
 * the parts.
 */
#include "net/GuardedHttp.hpp"

namespace qv::http {

namespace {

constexpr gsize kReadChunk = 64 * 1024;

// Cancellation gets its own kind, so callers can tell a stopped request from a failed one; every
// other GLib error counts as a network failure.
Error errorOf(const GErrorPtr& error) {
    return Error{error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED) ? Failure::cancelled : Failure::network,
                 error.message()};
}

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Null when the text does not parse, so callers test the result before use. The copy supplies the
// terminating zero that a string_view need not have.
UriPtr parse(std::string_view address) {
    return UriPtr(g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

// A URI can parse with no host or an empty one, so both count as missing.
bool hasHost(GUri* uri) {
    const char* host = g_uri_get_host(uri);
    return host != nullptr && *host != '\0';
}

// Fills in the scheme's default, so an https address without a port equals the same one with port
// 443. Other schemes without a port give -1.
int portOf(GUri* uri) {
    const int port = g_uri_get_port(uri);
    if (port > 0) return port;
    return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 ? 443
           : g_ascii_strcasecmp(g_uri_get_scheme(uri), "http") == 0 ? 80
                                                                    : -1;
}

// Null when libsoup cannot make a message from the address; `open` reports that as refused.
GObjectPtr<SoupMessage> messageFor(const std::string& address, const Request& request) {
    auto message = adoptGObject(soup_message_new(request.method.c_str(), address.c_str()));
    if (!message) return message;
    // Without this flag libsoup would follow redirects itself, past the check in `open`.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : request.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (request.body) {
        GBytes* bytes = g_bytes_new(request.body->data(), request.body->size());
        soup_message_set_request_body_from_bytes(message.get(), request.contentType.c_str(), bytes);
        // The message holds its own reference to the bytes, so this only gives up the local one.
        g_bytes_unref(bytes);
    }
    return message;
}

}  // namespace

bool isHttpsAddress(std::string_view address) {
    UriPtr uri = parse(address);
    return uri && g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "https") == 0 && hasHost(uri.get());
}

// Scheme and host compare without regard to case, ports after defaults are filled in. An address
// that does not parse or has no host matches nothing, not even itself.
bool isSameOrigin(std::string_view a, std::string_view b) {
    UriPtr left = parse(a);
    UriPtr right = parse(b);
    if (!left || !right || !hasHost(left.get()) || !hasHost(right.get())) return false;
    return g_ascii_strcasecmp(g_uri_get_scheme(left.get()), g_uri_get_scheme(right.get())) == 0 &&
           g_ascii_strcasecmp(g_uri_get_host(left.get()), g_uri_get_host(right.get())) == 0 &&
           portOf(left.get()) == portOf(right.get());
}

// `maxRedirects` counts the hops after the first request: 0 still sends one request, 3 allows up
// to four. A redirect on the last allowed pass ends as a network failure. The session must stay
// alive until the task finishes.
Task<std::expected<Opened, Error>> open(SoupSession* session, std::string address, Request request,
                                        AddressCheck allowed, int maxRedirects, GCancellable* cancellable) {
    for (int hop = 0; hop <= maxRedirects; ++hop) {
        if (!allowed(address)) co_return std::unexpected(Error{Failure::refused});
        Opened opened;
        opened.message = messageFor(address, request);
        if (!opened.message) co_return std::unexpected(Error{Failure::refused});
        SoupMessage* message = opened.message.get();
        GioResult sent = co_await gioAsync(cancellable, [session, message](GCancellable* c, GAsyncReadyCallback callback,
                                                                           gpointer data) {
            soup_session_send_async(session, message, G_PRIORITY_DEFAULT, c, callback, data);
        });
        GErrorPtr error;
        opened.body = adoptGObject(soup_session_send_finish(session, sent, error.out()));
        if (!opened.body) co_return std::unexpected(errorOf(error));
        const guint status = soup_message_get_status(message);
        if (!SOUP_STATUS_IS_REDIRECTION(status)) co_return opened;

        const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
        // Location may be relative: "/b" keeps the scheme and host of the message just sent. A
        // missing or malformed one ends the request as a network failure.
        GUri* next = location != nullptr
                         ? g_uri_parse_relative(soup_message_get_uri(message), location, G_URI_FLAGS_ENCODED, nullptr)
                         : nullptr;
        if (next == nullptr) co_return std::unexpected(Error{Failure::network});
        char* text = g_uri_to_string(next);
        address = text;
        g_free(text);
        g_uri_unref(next);
        g_input_stream_close(opened.body.get(), nullptr, nullptr);
        // 303 turns every method but HEAD into GET, while 301 and 302 do so only for POST; all of
        // them drop the body when they apply. Other redirects, such as 307, repeat the method and
        // body unchanged.
        if (status == SOUP_STATUS_SEE_OTHER ||
            ((status == SOUP_STATUS_MOVED_PERMANENTLY || status == SOUP_STATUS_FOUND) && request.method == "POST")) {
            if (request.method != "HEAD") request.method = "GET";
            request.body.reset();
        }
    }
    co_return std::unexpected(Error{Failure::network});
}

// The caller owns the returned bytes and must unref them. An empty chunk is success and marks the
// end of the stream.
Task<std::expected<GBytes*, Error>> readChunk(GInputStream* stream, GCancellable* cancellable) {
    GioResult read = co_await gioAsync(cancellable, [stream](GCancellable* c, GAsyncReadyCallback callback, gpointer data) {
        g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, c, callback, data);
    });
    GErrorPtr error;
    GBytes* chunk = g_input_stream_read_bytes_finish(stream, read, error.out());
    if (chunk == nullptr) co_return std::unexpected(errorOf(error));
    co_return chunk;
}

// `opened` is held by reference across suspensions, so it must outlive the task.
Task<std::expected<std::string, Error>> readAll(Opened& opened, std::size_t limit, GCancellable* cancellable) {
    const goffset announced =
        soup_message_headers_get_content_length(soup_message_get_response_headers(opened.message.get()));
    // Only an early exit: the length is 0 when the server announces none, so the loop below counts
    // the bytes that really arrive.
    if (announced > 0 && static_cast<std::uint64_t>(announced) > limit) co_return std::unexpected(Error{Failure::tooLarge});
    std::string body;
    GInputStream* stream = opened.body.get();
    while (true) {
        auto chunk = co_await readChunk(stream, cancellable);
        if (!chunk) co_return std::unexpected(chunk.error());
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(*chunk, &size));
        // A body of exactly `limit` bytes passes: with a limit of 100 and 60 already read, 40 more
        // are kept and 41 fail.
        const bool over = body.size() + size > limit;
        if (!over && size > 0) body.append(data, size);
        // `data` points into the chunk, so the release comes after the append, and before either
        // exit so that both free it.
        g_bytes_unref(*chunk);
        if (over) {
            g_input_stream_close(stream, nullptr, nullptr);
            co_return std::unexpected(Error{Failure::tooLarge});
        }
        if (size == 0) break;
    }
    co_return body;
}

}  // namespace qv::http

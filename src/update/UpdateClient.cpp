#include "update/UpdateClient.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/Paths.hpp"

#include <gio/gunixoutputstream.h>
#include <libsoup/soup.h>

#include <fcntl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr gsize kReadChunk = 64 * 1024;
constexpr int kMaximumRedirects = 5;
constexpr unsigned kTimeoutSeconds = 30;

template <class T>
using GObjectPtr = std::unique_ptr<T, decltype(&g_object_unref)>;

template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object, g_object_unref);
}

UpdateFailure failureOf(GError* error) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    return cancelled ? UpdateFailure::cancelled : UpdateFailure::network;
}

GObjectPtr<SoupSession> newSession() {
    const std::string agent = std::string("Quorvel/") + build::kVersion;
    return adopt(soup_session_new_with_options("user-agent", agent.c_str(), "timeout", kTimeoutSeconds, nullptr));
}

struct Response {
    GObjectPtr<SoupMessage> message{nullptr, g_object_unref};
    GObjectPtr<GInputStream> body{nullptr, g_object_unref};
};

// Sends a GET and follows redirects itself, so that every hop passes the policy before anything
// is sent to it.
Task<std::expected<Response, UpdateFailure>> open(SoupSession* session, std::string address,
                                                  UpdateAddressPolicy policy, GCancellable* cancellable) {
    for (int hop = 0; hop <= kMaximumRedirects; ++hop) {
        if (!isAllowedUpdateAddress(address, policy)) co_return std::unexpected(UpdateFailure::notSecure);
        Response response;
        response.message = adopt(soup_message_new("GET", address.c_str()));
        if (!response.message) co_return std::unexpected(UpdateFailure::notSecure);
        SoupMessage* message = response.message.get();
        soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        GioResult sent = co_await gioAsync(cancellable, [session, message](GCancellable* c, GAsyncReadyCallback callback,
                                                                           gpointer data) {
            soup_session_send_async(session, message, G_PRIORITY_DEFAULT, c, callback, data);
        });
        GError* error = nullptr;
        response.body = adopt(soup_session_send_finish(session, sent, &error));
        if (!response.body) co_return std::unexpected(failureOf(error));
        const guint status = soup_message_get_status(message);
        if (SOUP_STATUS_IS_REDIRECTION(status)) {
            const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
            if (location == nullptr) co_return std::unexpected(UpdateFailure::network);
            GUri* next = g_uri_parse_relative(soup_message_get_uri(message), location, G_URI_FLAGS_NONE, nullptr);
            if (next == nullptr) co_return std::unexpected(UpdateFailure::network);
            char* text = g_uri_to_string(next);
            address = text;
            g_free(text);
            g_uri_unref(next);
            g_input_stream_close(response.body.get(), nullptr, nullptr);
            continue;
        }
        if (!SOUP_STATUS_IS_SUCCESSFUL(status)) co_return std::unexpected(UpdateFailure::network);
        co_return response;
    }
    co_return std::unexpected(UpdateFailure::network);
}

Task<std::expected<GBytes*, UpdateFailure>> readChunk(GInputStream* stream, GCancellable* cancellable) {
    GioResult read = co_await gioAsync(cancellable, [stream](GCancellable* c, GAsyncReadyCallback callback, gpointer data) {
        g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, c, callback, data);
    });
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(stream, read, &error);
    if (chunk == nullptr) co_return std::unexpected(failureOf(error));
    co_return chunk;
}

// The whole body, refused as soon as it passes `limit` bytes (or announces more).
Task<std::expected<std::string, UpdateFailure>> fetchSmall(SoupSession* session, std::string address,
                                                           UpdateAddressPolicy policy, std::size_t limit,
                                                           GCancellable* cancellable) {
    auto response = co_await open(session, address, policy, cancellable);
    if (!response) co_return std::unexpected(response.error());
    const goffset announced =
        soup_message_headers_get_content_length(soup_message_get_response_headers(response->message.get()));
    if (announced > static_cast<goffset>(limit)) co_return std::unexpected(UpdateFailure::tooLarge);
    std::string body;
    while (true) {
        auto chunk = co_await readChunk(response->body.get(), cancellable);
        if (!chunk) co_return std::unexpected(chunk.error());
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(*chunk, &size));
        if (size > 0) body.append(data, size);
        g_bytes_unref(*chunk);
        if (size == 0) break;
        if (body.size() > limit) co_return std::unexpected(UpdateFailure::tooLarge);
    }
    co_return body;
}

UpdateFailure failureOf(FeedError error) {
    switch (error) {
    case FeedError::tooLarge: return UpdateFailure::tooLarge;
    case FeedError::badVersion:
    case FeedError::badBuild: return UpdateFailure::badVersion;
    case FeedError::badAddress: return UpdateFailure::notSecure;
    case FeedError::malformed:
    case FeedError::badSize:
    case FeedError::badHash: return UpdateFailure::malformedFeed;
    }
    return UpdateFailure::malformedFeed;
}

}  // namespace

Task<std::expected<UpdateItem, UpdateFailure>> fetchUpdateFeed(UpdateSource source, GCancellable* cancellable) {
    if (!isAllowedUpdateAddress(source.feedUrl, source.policy)) co_return std::unexpected(UpdateFailure::notSecure);
    auto session = newSession();
    auto feed = co_await fetchSmall(session.get(), source.feedUrl, source.policy, kMaximumFeedBytes, cancellable);
    if (!feed) co_return std::unexpected(feed.error());
    auto signature = co_await fetchSmall(session.get(), source.feedUrl + ".sig", source.policy,
                                         kMaximumFeedSignatureBytes, cancellable);
    if (!signature) co_return std::unexpected(signature.error());
    // Nothing of the feed is read before its signature checks out.
    if (!verifyUpdateSignature(source.publicKey, *feed, *signature)) co_return std::unexpected(UpdateFailure::badSignature);
    auto item = parseUpdateFeed(*feed, source.policy);
    if (!item) co_return std::unexpected(failureOf(item.error()));
    co_return std::move(*item);
}

Task<std::expected<fs::path, UpdateFailure>> downloadUpdate(UpdateItem item, fs::path folder, UpdateAddressPolicy policy,
                                                            GCancellable* cancellable,
                                                            std::function<void(std::uint64_t)> progress) {
    if (!ensurePrivateDirectory(folder)) co_return std::unexpected(UpdateFailure::writeFailed);
    auto session = newSession();
    auto response = co_await open(session.get(), item.url, policy, cancellable);
    if (!response) co_return std::unexpected(response.error());
    const goffset announced =
        soup_message_headers_get_content_length(soup_message_get_response_headers(response->message.get()));
    if (announced > 0 && static_cast<std::uint64_t>(announced) > item.size) co_return std::unexpected(UpdateFailure::tooLarge);

    std::string pattern = (folder / "quorvel-update-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) co_return std::unexpected(UpdateFailure::writeFailed);
    const fs::path file = pattern;
    auto out = adopt(g_unix_output_stream_new(fd, TRUE));
    auto fail = [&file](UpdateFailure failure) {
        std::error_code ignored;
        fs::remove(file, ignored);
        return std::unexpected(failure);
    };

    Sha256 hash;
    std::uint64_t received = 0;
    while (true) {
        auto chunk = co_await readChunk(response->body.get(), cancellable);
        if (!chunk) {
            // A connection that drops mid-way is a short download, whatever the socket said.
            co_return fail(chunk.error() == UpdateFailure::cancelled ? UpdateFailure::cancelled : UpdateFailure::truncated);
        }
        GBytes* bytes = *chunk;
        gsize size = 0;
        const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
        if (size == 0) {
            g_bytes_unref(bytes);
            break;
        }
        received += size;
        if (received > item.size) {
            g_bytes_unref(bytes);
            co_return fail(UpdateFailure::tooLarge);
        }
        hash.update({data, size});
        GOutputStream* stream = out.get();
        GioResult written = co_await gioAsync(cancellable, [stream, data, size](GCancellable* c, GAsyncReadyCallback callback,
                                                                                gpointer user) {
            g_output_stream_write_all_async(stream, data, size, G_PRIORITY_DEFAULT, c, callback, user);
        });
        GError* error = nullptr;
        const bool ok = g_output_stream_write_all_finish(stream, written, nullptr, &error);
        g_bytes_unref(bytes);
        if (!ok) {
            const UpdateFailure failure = failureOf(error);
            co_return fail(failure == UpdateFailure::cancelled ? failure : UpdateFailure::writeFailed);
        }
        if (progress) progress(received);
    }
    GError* closeError = nullptr;
    if (!g_output_stream_close(out.get(), nullptr, &closeError)) {
        g_clear_error(&closeError);
        co_return fail(UpdateFailure::writeFailed);
    }
    if (received < item.size) co_return fail(UpdateFailure::truncated);
    if (hash.finish() != item.sha256) co_return fail(UpdateFailure::hashMismatch);
    co_return file;
}

}  // namespace qv

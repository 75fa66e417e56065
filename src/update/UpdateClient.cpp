/*
 * Fetches a signed feed and then a release over libsoup, turning lower-level errors into an
 * UpdateFailure. fetchUpdateFeed holds the feed and its signature in memory under small caps and
 * hands out the parsed item only after the signature check. downloadUpdate takes such an item and
 * streams the body chunk by chunk through the size count, the hash and the file. Both go through
 * `open`, which applies the address policy. Each call makes its own session, and a failed download
 * removes its partial file.
 */
#include "update/UpdateClient.hpp"

#include "net/GuardedHttp.hpp"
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

constexpr int kMaximumRedirects = 5;
constexpr unsigned kTimeoutSeconds = 30;

// Any GIO error other than cancellation comes out as network, so a caller that knows better, such
// as the file write in downloadUpdate, has to replace that value itself.
UpdateFailure failureOf(const GErrorPtr& error) {
    return error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED) ? UpdateFailure::cancelled : UpdateFailure::network;
}

GObjectPtr<SoupSession> newSession() {
    const std::string agent = std::string("Quorvel/") + build::kVersion;
    return adoptGObject(soup_session_new_with_options("user-agent", agent.c_str(), "timeout", kTimeoutSeconds, nullptr));
}

UpdateFailure failureOf(const http::Error& error) {
    switch (error.failure) {
    case http::Failure::refused: return UpdateFailure::notSecure;
    case http::Failure::cancelled: return UpdateFailure::cancelled;
    case http::Failure::tooLarge: return UpdateFailure::tooLarge;
    case http::Failure::network: return UpdateFailure::network;
    }
    // Reached only by a value outside the enumerators above. The switch has no default label, so a
    // compiler can warn when a new enumerator is not handled.
    return UpdateFailure::network;
}

// Sends a GET and follows redirects itself, so that every hop passes the policy before anything
// is sent to it.
Task<std::expected<http::Opened, UpdateFailure>> open(SoupSession* session, std::string address,
                                                      UpdateAddressPolicy policy, GCancellable* cancellable) {
    http::AddressCheck allowed = [policy](const std::string& hop) { return isAllowedUpdateAddress(hop, policy); };
    auto opening = http::open(session, std::move(address), http::Request{}, std::move(allowed), kMaximumRedirects,
                              cancellable);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(failureOf(opened.error()));
    // Only a 2xx status passes; otherwise the body of a 404 page would be read on as a feed or a
    // release.
    if (!SOUP_STATUS_IS_SUCCESSFUL(soup_message_get_status(opened->message.get())))
        co_return std::unexpected(UpdateFailure::network);
    co_return std::move(*opened);
}

// On success the caller holds the reference to the chunk and must unref it, also for the empty
// chunk that marks the end of the body.
Task<std::expected<GBytes*, UpdateFailure>> readChunk(GInputStream* stream, GCancellable* cancellable) {
    auto reading = http::readChunk(stream, cancellable);
    auto chunk = co_await std::move(reading);
    if (!chunk) co_return std::unexpected(failureOf(chunk.error()));
    co_return *chunk;
}

// The whole body, refused as soon as it passes `limit` bytes (or announces more).
Task<std::expected<std::string, UpdateFailure>> fetchSmall(SoupSession* session, std::string address,
                                                           UpdateAddressPolicy policy, std::size_t limit,
                                                           GCancellable* cancellable) {
    auto response = co_await open(session, address, policy, cancellable);
    if (!response) co_return std::unexpected(response.error());
    auto reading = http::readAll(*response, limit, cancellable);
    auto body = co_await std::move(reading);
    if (!body) co_return std::unexpected(failureOf(body.error()));
    co_return std::move(*body);
}

// Several feed errors share one result: a bad build is reported as badVersion, and a bad size or
// hash as malformedFeed, so the exact field is lost to the caller.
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
    // The two files are fetched one after the other. If the server replaces them in between, the
    // pair no longer matches and the call ends in badSignature.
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
    // A missing length reads as 0 and is left to the count in the loop. With a signed size of
    // 1000, an announced 1200 is refused here, before a file is created.
    if (announced > 0 && static_cast<std::uint64_t>(announced) > item.size) co_return std::unexpected(UpdateFailure::tooLarge);

    std::string pattern = (folder / "quorvel-update-XXXXXX").string();
    // mkostemp creates a new file with mode 0600 and writes its real name over the six X
    // characters, so `pattern` holds the path only after this call.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) co_return std::unexpected(UpdateFailure::writeFailed);
    const fs::path file = pattern;
    // TRUE hands the descriptor to the stream, which closes it, so `fail` has only the name to
    // remove. Linux allows that while the file is still open.
    auto out = adoptGObject(g_unix_output_stream_new(fd, TRUE));
    // From here on every failing return must go through this helper, or a partial file stays in
    // the folder.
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
        // Checked before the chunk is written, so the file cannot outgrow the signed size: with
        // 1000 signed and 900 received, a chunk of 200 makes 1100 and is dropped.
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
        GErrorPtr error;
        const bool ok = g_output_stream_write_all_finish(stream, written, nullptr, error.out());
        // `data` points into `bytes`, so the reference has to last until the asynchronous write
        // has finished, whether it worked or not.
        g_bytes_unref(bytes);
        if (!ok) {
            const UpdateFailure failure = failureOf(error);
            co_return fail(failure == UpdateFailure::cancelled ? failure : UpdateFailure::writeFailed);
        }
        if (progress) progress(received);
    }
    // Closing can report a write error that the writes did not, and the checks below would miss
    // it, since they cover the bytes received and not the file on disk.
    if (!g_output_stream_close(out.get(), nullptr, nullptr)) co_return fail(UpdateFailure::writeFailed);
    // Too many bytes were refused in the loop, so only a shortfall is left. Testing it before the
    // hash reports a cut download as truncated instead of hashMismatch.
    if (received < item.size) co_return fail(UpdateFailure::truncated);
    if (hash.finish() != item.sha256) co_return fail(UpdateFailure::hashMismatch);
    co_return file;
}

}  // namespace qv

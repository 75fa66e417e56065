/*
 * Recognises item pages of the store, builds the package address, downloads the package and checks
 * its signature. downloadWebStorePackage wraps receive: openPackage follows the redirects, then
 * the body goes chunk by chunk into a new file, with a size cap and a look at the first bytes on
 * the way. Those bytes only weed out wrong answers early; checkWebStorePackage has to run on the
 * finished file before it is used, since it is the step that verifies the proofs and the id.
 */
#include "extensions/core/WebStore.hpp"

#include "extensions/core/CrxVerifier.hpp"
#include "extensions/core/PackageStaging.hpp"
#include "net/GuardedHttp.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"

#include <gio/gunixoutputstream.h>
#include <libsoup/soup.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdLength = 32;
constexpr unsigned kTimeoutSeconds = 60;
constexpr int kMaximumRedirects = 10;
constexpr gsize kReadChunk = 64 * 1024;

// GLib's ASCII lowering does not depend on the locale; bytes outside ASCII stay as they are.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return out;
}

// Decodes the path and then splits it, so an escaped slash separates pieces too, and doubled
// slashes leave no empty piece: "/detail//a%2Fb" gives detail, a, b. A path that cannot be decoded
// gives no pieces, which webStoreExtensionId takes as no item.
std::vector<std::string> pathPieces(const char* path) {
    std::vector<std::string> pieces;
    char* decoded = g_uri_unescape_string(path, nullptr);
    if (decoded == nullptr) return pieces;
    std::string_view rest(decoded);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        if (!piece.empty()) pieces.emplace_back(piece);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // rest points into decoded, so the memory is freed only after the pieces have been copied out.
    g_free(decoded);
    return pieces;
}

// Takes over the error and frees it, so a caller must not use its pointer afterwards. A missing
// error or message falls back to the general failure text.
std::string errorText(GError* error) {
    std::string text = error && error->message ? error->message : webStoreDownloadFailureText();
    g_clear_error(&error);
    return text;
}

// Sends the GET and follows redirects itself, so that no hop ever leaves https.
Task<std::expected<http::Opened, std::string>> openPackage(SoupSession* session, std::string address) {
    http::AddressCheck allowed = [](const std::string& hop) { return http::isHttpsAddress(hop); };
    auto opening = http::open(session, std::move(address), http::Request{}, std::move(allowed), kMaximumRedirects, nullptr);
    auto opened = co_await std::move(opening);
    if (!opened) {
        // A refused hop gets the general text; other failures pass on their own detail when there
        // is one.
        const http::Error& error = opened.error();
        co_return std::unexpected(error.failure != http::Failure::refused && !error.detail.empty()
                                      ? error.detail
                                      : webStoreDownloadFailureText());
    }
    co_return std::move(*opened);
}

// stream and data are borrowed: the caller has to keep both alive until this has finished.
Task<std::expected<void, std::string>> writeAll(GOutputStream* stream, const std::uint8_t* data, gsize size) {
    GioResult written = co_await gioAsync([stream, data, size](GAsyncReadyCallback callback, gpointer user) {
        g_output_stream_write_all_async(stream, data, size, G_PRIORITY_DEFAULT, nullptr, callback, user);
    });
    GError* error = nullptr;
    if (!g_output_stream_write_all_finish(stream, written, nullptr, &error)) co_return std::unexpected(errorText(error));
    co_return std::expected<void, std::string>{};
}

// An early return can leave a partly written file behind; downloadWebStorePackage removes it.
Task<std::expected<void, std::string>> receive(WebStoreSettings settings, std::string url, fs::path file) {
    auto session = adoptGObject(soup_session_new_with_options("timeout", kTimeoutSeconds, nullptr));
    if (settings.tlsDatabase) soup_session_set_tls_database(session.get(), settings.tlsDatabase.get());
    auto opened = co_await openPackage(session.get(), std::move(url));
    if (!opened) co_return std::unexpected(opened.error());
    SoupMessage* message = opened->message.get();
    if (soup_message_get_status(message) != SOUP_STATUS_OK) co_return std::unexpected(webStoreDownloadFailureText());
    // Only an early way out: the length is 0 when the server announces none, and the count in the
    // loop holds the cap either way.
    const goffset announced = soup_message_headers_get_content_length(soup_message_get_response_headers(message));
    if (announced > 0 && static_cast<std::uint64_t>(announced) > settings.maxPackageBytes)
        co_return std::unexpected(webStoreDownloadFailureText());

    // O_EXCL fails if the name already exists and O_NOFOLLOW refuses a link, so nothing already on
    // disk is written into. Mode 0600 keeps the file to its owner.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) co_return std::unexpected(std::system_category().message(errno));
    // TRUE hands fd to the stream, so the returns below close it without a call of their own.
    auto out = adoptGObject(g_unix_output_stream_new(fd, TRUE));
    std::string head;
    std::uint64_t received = 0;
    GInputStream* body = opened->body.get();
    while (true) {
        GioResult read = co_await gioAsync([body](GAsyncReadyCallback callback, gpointer data) {
            g_input_stream_read_bytes_async(body, kReadChunk, G_PRIORITY_DEFAULT, nullptr, callback, data);
        });
        GError* error = nullptr;
        GBytes* chunk = g_input_stream_read_bytes_finish(body, read, &error);
        if (chunk == nullptr) co_return std::unexpected(errorText(error));
        gsize size = 0;
        const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
        received += size;
        // Gathers the first four bytes across chunks, since a read may return fewer: "C" followed
        // by a chunk starting "r24" still gives "Cr24".
        if (head.size() < 4) head.append(reinterpret_cast<const char*>(data), std::min<gsize>(size, 4 - head.size()));
        // Decided before the chunk is written, so the file never grows past the cap. With fewer
        // than four bytes so far, the signature is not judged yet.
        const bool refused = received > settings.maxPackageBytes || (head.size() == 4 && head != "Cr24");
        std::expected<void, std::string> stored;
        if (!refused && size > 0) stored = co_await writeAll(out.get(), data, size);
        // data points into chunk, so it is released after the write has finished, and before the
        // returns below so that none of them leaks it.
        g_bytes_unref(chunk);
        if (refused) co_return std::unexpected(webStoreDownloadFailureText());
        if (!stored) co_return std::unexpected(stored.error());
        if (size == 0) break;
    }
    // A body that ended before its fourth byte was never judged in the loop and is caught here.
    if (head != "Cr24") co_return std::unexpected(webStoreDownloadFailureText());
    GError* closeError = nullptr;
    // Closed explicitly so that an error on closing counts as a failed download.
    if (!g_output_stream_close(out.get(), nullptr, &closeError)) co_return std::unexpected(errorText(closeError));
    co_return std::expected<void, std::string>{};
}

}  // namespace

WebStoreSettings WebStoreSettings::standard() {
    // maxPackageBytes is not listed and so keeps the default from its declaration.
    return WebStoreSettings{build::kWebStoreHost, build::kWebStoreOlderHost, build::kWebStoreDownloadBase, nullptr};
}

bool isValidWebStoreId(std::string_view text) {
    return text.size() == kIdLength && !ExtensionPackage::containsNonStoreIdCharacter(text);
}

std::optional<std::string> webStoreExtensionId(std::string_view address, const WebStoreSettings& settings) {
    // The path stays encoded here because pathPieces decodes it; decoding in both places would
    // turn %2541 into A.
    GUri* uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr) return std::nullopt;
    const char* rawHost = g_uri_get_host(uri);
    const std::string host = rawHost ? lowered(rawHost) : "";
    const std::vector<std::string> pieces = pathPieces(g_uri_get_path(uri));
    g_uri_unref(uri);
    if (host.empty()) return std::nullopt;

    std::size_t first = 0;
    if (host == lowered(settings.storeHost) && !pieces.empty() && pieces[0] == "detail") {
        first = 1;
    } else if (host == lowered(settings.olderStoreHost) && pieces.size() >= 2 && pieces[0] == "webstore" &&
               pieces[1] == "detail") {
        first = 2;
    } else {
        return std::nullopt;
    }
    // Tests each piece after the fixed ones, so an address without a name in front of the id is
    // recognised as well.
    for (std::size_t i = first; i < pieces.size(); ++i)
        if (isValidWebStoreId(pieces[i])) return pieces[i];
    return std::nullopt;
}

std::string webStoreDownloadURL(std::string_view id, const WebStoreSettings& settings) {
    // The id goes into the address unescaped, which works because only 32 letters from a to p get
    // through. The x value is itself an encoded query, hence %3D and %26 around the id.
    const std::string_view item = isValidWebStoreId(id) ? id : std::string_view{};
    return settings.downloadBase + "/service/update2/crx?response=redirect&prodversion=999.0" +
           "&acceptformat=crx2,crx3&x=id%3D" + std::string(item) + "%26uc";
}

std::string webStoreDownloadFailureText() {
    return tr("Couldn't download this extension from the Chrome Web Store. It may not be available, or the store may "
              "have changed. You can still add the file yourself.");
}

Task<std::expected<void, std::string>> downloadWebStorePackage(WebStoreSettings settings, std::string url, fs::path file) {
    auto received = co_await receive(std::move(settings), std::move(url), file);
    if (!received) {
        // An error from the removal is ignored, so the caller sees why the download failed.
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    co_return received;
}

std::expected<void, std::string> checkWebStorePackage(const fs::path& file, const std::string& id, std::uint64_t maxBytes) {
    std::error_code code;
    // The size is asked for first, so a file found to be above the cap is not loaded into memory.
    const auto size = fs::file_size(file, code);
    if (code || size > maxBytes) return std::unexpected(webStoreDownloadFailureText());
    auto text = readFile(file);
    if (!text) return std::unexpected(webStoreDownloadFailureText());
    // A view into text, which has to stay alive until the verification is done.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    // The store signs every package it delivers; CRX2 carries no signed id and is not taken.
    auto verified = ExtensionPackage::verifyCrx(bytes);
    if (!verified || verified->version != 3 || verified->extensionId != id)
        return std::unexpected(webStoreDownloadFailureText());
    return {};
}

}  // namespace qv

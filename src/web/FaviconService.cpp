#include "web/FaviconService.hpp"

#include "model/AddressHelpers.hpp"
#include "model/Url.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/GObjectPtr.hpp"
#include "platform/Paths.hpp"
#include "platform/Scheduler.hpp"
#include "platform/Task.hpp"
#include "platform/UrlCoding.hpp"

#include <cairo.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

namespace {

// The size limit is checked after a chunk is appended, so a refused body can overshoot 512 KiB by
// up to one chunk.
constexpr gsize kReadChunk = 64 * 1024;
// libsoup's time limits are whole seconds: this is the closest to 4.5 s without data.
constexpr unsigned kIdleSeconds = 5;

// Takes over the caller's reference rather than adding one. A pixbuf that still belongs to someone
// else must be given an extra reference first; null, as from a failed scaling, becomes an empty
// image.
FaviconImage adopt(GdkPixbuf* pixbuf) {
    if (pixbuf == nullptr) return nullptr;
    return FaviconImage(pixbuf, GObjectUnref{});
}

bool isWebAddress(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// Where to look for a site's icon, in order: the page's own icon link, the site's
// "/favicon.ico", then the public icon service (never for local sites).
std::vector<std::string> candidateAddresses(const std::string& pageAddress, const std::string& key,
                                            const std::optional<std::string>& iconLink,
                                            const std::string& publicServiceBase) {
    // Holds at most three addresses, and none at all is possible: the download then ends without
    // an image, like any other failure.
    std::vector<std::string> candidates;
    auto page = Url::parse(pageAddress);
    if (iconLink && !iconLink->empty()) {
        // A link that parses by itself is used as it is, or dropped when it is neither http nor
        // https; it is not resolved against the page as well.
        if (auto link = Url::parse(*iconLink)) {
            if (isWebAddress(*link)) candidates.push_back(link->absoluteString());
        } else if (page) {
            g_autofree gchar* resolved =
                g_uri_resolve_relative(page->absoluteString().c_str(), iconLink->c_str(), G_URI_FLAGS_NONE, nullptr);
            if (resolved != nullptr) {
                if (auto url = Url::parse(resolved); url && isWebAddress(*url)) candidates.push_back(url->absoluteString());
            }
        }
    }
    if (auto conventional = Url::parse(key + "/favicon.ico"); conventional && isWebAddress(*conventional))
        candidates.push_back(conventional->absoluteString());
    if (page && page->host() && !page->host()->empty() && !isLocalHost(*page->host())) {
        // The service is told the host, not the page's path or query.
        const std::string address = publicServiceBase + "/s2/favicons?domain=" +
                                    percentEncode(*page->host(), url_chars::kQueryItem) + "&sz=64";
        if (auto service = Url::parse(address)) candidates.push_back(service->absoluteString());
    }
    return candidates;
}

// The body of a 2xx answer, read up to the size limit; none for anything else.
Task<std::optional<std::string>> readBody(SoupMessage* message, GInputStream* stream, GCancellable* cancellable) {
    // libsoup hands over a stream for error answers too, so the status has to be checked or the
    // body of a 404 page would be read as an icon.
    const guint status = soup_message_get_status(message);
    if (status < 200 || status > 299) co_return std::nullopt;
    // This is 0 when the server announces no length, so the check below merely saves a pointless
    // read; the count in the loop is what enforces the limit.
    const goffset announced = soup_message_headers_get_content_length(soup_message_get_response_headers(message));
    if (announced > static_cast<goffset>(FaviconService::kMaximumBodyBytes)) co_return std::nullopt;
    std::string body;
    while (true) {
        GioResult read = co_await gioAsync(cancellable, [stream](GCancellable* c, GAsyncReadyCallback callback,
                                                                 gpointer data) {
            g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, c, callback, data);
        });
        GBytes* chunk = g_input_stream_read_bytes_finish(stream, read, nullptr);
        // A read that failed or was cancelled by the time limit drops what has arrived, so a
        // partial body is not taken for an image.
        if (chunk == nullptr) co_return std::nullopt;
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
        body.append(data != nullptr ? data : "", size);
        g_bytes_unref(chunk);
        // An empty chunk is the end of the stream. The body was already held to the limit after
        // the previous chunk.
        if (size == 0) break;
        if (body.size() > FaviconService::kMaximumBodyBytes) co_return std::nullopt;
    }
    co_return body;
}

// Tries the candidates one after the other over a private session without cookies; the first
// usable image wins.
Task<FaviconImage> download(std::vector<std::string> candidates, double timeoutSeconds) {
    GObjectPtr<SoupSession> session = adoptGObject(
        soup_session_new_with_options("user-agent", FaviconService::kUserAgent, "timeout", kIdleSeconds, nullptr));
    FaviconImage found;
    for (const std::string& address : candidates) {
        GObjectPtr<SoupMessage> message = adoptGObject(soup_message_new("GET", address.c_str()));
        if (!message) continue;
        // A cancellable stays cancelled, so each candidate needs a new one; otherwise one timeout
        // would make the remaining candidates fail at once.
        GObjectPtr<GCancellable> cancellable = adoptGObject(g_cancellable_new());
        // Bounds the whole attempt, sending and reading together. The session's idle limit starts
        // anew whenever data arrives and would not stop a server that trickles bytes. With the
        // default 6 s, three slow candidates can take about 18 s.
        TimerHandle limit = GLibScheduler::shared().schedule(timeoutSeconds, [cancellable = cancellable.get()] {
            g_cancellable_cancel(cancellable);
        });
        GioResult sent = co_await gioAsync(cancellable.get(), [session = session.get(), message = message.get()](
                                                                  GCancellable* c, GAsyncReadyCallback callback,
                                                                  gpointer data) {
            soup_session_send_async(session, message, G_PRIORITY_DEFAULT, c, callback, data);
        });
        // A null stream means the request failed or timed out; the loop then goes on to the next
        // candidate.
        GObjectPtr<GInputStream> stream = adoptGObject(soup_session_send_finish(session.get(), sent, nullptr));
        if (stream) {
            std::optional<std::string> body = co_await readBody(message.get(), stream.get(), cancellable.get());
            g_input_stream_close(stream.get(), nullptr, nullptr);
            stream.reset();
            if (body && !body->empty()) {
                FaviconImage image = FaviconService::decodeImage(*body);
                // The sizes are checked first because isUsableFavicon divides by them.
                if (image && gdk_pixbuf_get_width(image.get()) > 0 && gdk_pixbuf_get_height(image.get()) > 0 &&
                    FaviconService::isUsableFavicon(image.get()))
                    found = FaviconService::downscaledFavicon(image.get());
            }
        }
        // The timer holds a bare pointer to the cancellable, so it must be stopped before this
        // round's cancellable is released.
        limit.cancel();
        if (found) break;
    }
    co_return found;
}

}  // namespace

// Nested in the service so that the coroutine can reach its private sets and store(). The
// parameters are taken by value because they must outlive the fetch() call that started it.
struct FaviconService::Download {
    static Task<void> run(std::weak_ptr<FaviconService*> weak, std::string key, bool hadLink,
                          std::vector<std::string> candidates, double timeoutSeconds) {
        FaviconImage image = co_await download(std::move(candidates), timeoutSeconds);
        // The service may have been destroyed during the download. Either the shared pointer is
        // gone or it points to null; no member may be touched before both are checked.
        auto alive = weak.lock();
        if (!alive || *alive == nullptr) co_return;
        FaviconService& self = **alive;
        // Done before store() or notify() emits the signal, so listeners no longer see the key as
        // in flight.
        self.inFlightKeys_.erase(key);
        if (image) {
            self.store(key, std::move(image));
            co_return;
        }
        // A page that names its icon may try again later; a site without one stays failed.
        if (!hadLink) self.failedKeys_.insert(key);
        // A failure is announced too, so views learn that the wait is over; on success store() has
        // already done it.
        self.notify();
    }
};

FaviconService& FaviconService::shared() {
    // Created with new and not deleted at exit, so other static objects being destroyed cannot
    // find it gone.
    static FaviconService* instance = new FaviconService(Options{});
    return *instance;
}

FaviconService::FaviconService(Options options)
    : options_(std::move(options)), alive_(std::make_shared<FaviconService*>(this)) {
    // The "qv::" is needed: inside the class the plain name would find the member function that
    // returns the option still being filled in.
    if (options_.cacheDirectory.empty()) options_.cacheDirectory = qv::cacheDirectory() / "QuorvelFavicons";
    // A folder that cannot be made only means icons are not kept across runs.
    (void)ensurePrivateDirectory(options_.cacheDirectory);
}

// Tells downloads still under way that the service is gone; run() looks at this value when it
// resumes.
FaviconService::~FaviconService() { *alive_ = nullptr; }

std::optional<std::string> FaviconService::cacheKey(std::string_view pageAddress) {
    auto url = Url::parse(pageAddress);
    if (!url || url->scheme().empty() || !url->host() || url->host()->empty()) return std::nullopt;
    const std::string& host = *url->host();
    std::string key = url->scheme() + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    if (url->port()) key += ":" + std::to_string(*url->port());
    return key;
}

fs::path FaviconService::cacheFileURL(const std::string& key) const {
    g_autofree gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(key.data()), key.size());
    std::string name(encoded);
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '+', '-');
    name.erase(std::remove(name.begin(), name.end(), '='), name.end());
    return options_.cacheDirectory / (name + ".png");
}

void FaviconService::fetch(std::string_view pageAddress, std::optional<std::string> iconLink, Route route) {
    // Behind the environment's own proxy nothing is fetched from here: the icon comes from
    // WebKit, which loaded it through that proxy (adoptPageIcon).
    if (route != Route::direct) return;
    auto key = cacheKey(pageAddress);
    if (!key) return;
    // An empty link counts as none, so it does not get past the failure check below.
    if (iconLink && iconLink->empty()) iconLink.reset();
    if (memoryCache_.contains(*key) || inFlightKeys_.contains(*key)) return;
    // Without a link, a remembered failure or an icon on disk ends the search here. With one, both
    // are passed over and the site is asked again unless its icon is in memory. A disk hit needs
    // no notify() here, as cachedImage() emits it.
    if (!iconLink) {
        if (failedKeys_.contains(*key)) return;
        if (cachedImage(pageAddress)) return;
    }
    // Inserted before the signal and the download: a listener that calls fetch() again for this
    // site finds the key and starts no second download.
    inFlightKeys_.insert(*key);
    notify();
    auto candidates = candidateAddresses(std::string(pageAddress), *key, iconLink, options_.publicServiceBase);
    // Nobody awaits the result; it arrives through the sets, the cache and the signal. The
    // coroutine gets a weak pointer, so it does not keep the alive marker going.
    Download::run(alive_, *key, iconLink.has_value(), std::move(candidates), options_.requestTimeoutSeconds).detach();
}

FaviconImage FaviconService::cachedImage(std::string_view pageAddress) {
    auto key = cacheKey(pageAddress);
    if (!key) return nullptr;
    if (auto it = memoryCache_.find(*key); it != memoryCache_.end()) return it->second;
    const fs::path file = cacheFileURL(*key);
    auto bytes = readFile(file);
    if (!bytes) return nullptr;
    FaviconImage image = decodeImage(*bytes);
    if (!image) return nullptr;
    // Files are judged again when read, and an unusable one is deleted so that later calls need
    // not decode it.
    if (!isUsableFavicon(image.get())) {
        std::error_code ec;
        fs::remove(file, ec);
        return nullptr;
    }
    // Stored before the signal, so a listener that asks for the same icon gets it from memory
    // instead of reading the disk again.
    memoryCache_[*key] = image;
    notify();
    return image;
}

void FaviconService::adoptPageIcon(std::string_view pageAddress, GdkTexture* icon) {
    auto key = cacheKey(pageAddress);
    if (!key || icon == nullptr || memoryCache_.contains(*key)) return;
    // Checked before the PNG is made, which spares encoding a large texture that decodeImage would
    // refuse anyway.
    if (gdk_texture_get_width(icon) > kMaximumImageSide || gdk_texture_get_height(icon) > kMaximumImageSide) return;
    // The trip through PNG turns the texture into a pixbuf, so the same decoding and checks apply
    // as for a download.
    g_autoptr(GBytes) png = gdk_texture_save_to_png_bytes(icon);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(png, &size));
    FaviconImage image = decodeImage(std::string_view(data != nullptr ? data : "", size));
    if (!image || !isUsableFavicon(image.get())) return;
    store(*key, downscaledFavicon(image.get()));
}

void FaviconService::store(const std::string& key, FaviconImage image) {
    // Saving comes first because the next line moves the image away. If it fails, the icon still
    // serves from memory during this run.
    saveToDisk(image.get(), key);
    memoryCache_[key] = std::move(image);
    failedKeys_.erase(key);
    notify();
}

void FaviconService::saveToDisk(GdkPixbuf* image, const std::string& key) const {
    g_autofree gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr)) return;
    (void)writeFileAtomically(cacheFileURL(key), std::string_view(buffer, size));
}

void FaviconService::clearCache() {
    // Noted before the clearing. Files on disk do not count as a change, and keys in flight are
    // left for their downloads to erase.
    const bool changed = !memoryCache_.empty() || !failedKeys_.empty();
    memoryCache_.clear();
    failedKeys_.clear();
    std::error_code ec;
    // The error-code forms keep a missing or unreadable folder from throwing; the loop just ends.
    for (fs::directory_iterator it(options_.cacheDirectory, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from the loop's own error, so one entry that cannot be removed does not stop
        // the others.
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
    }
    if (changed) notify();
}

bool FaviconService::isUsableFavicon(GdkPixbuf* image) {
    constexpr int kSide = 16;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        // Without a surface the image cannot be judged, and it is accepted rather than lost.
        return true;
    }
    cairo_t* cr = cairo_create(surface);
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    // Stretches the image to fill the 16 × 16 square. Width and height must not be 0.
    cairo_scale(cr, static_cast<double>(kSide) / width, static_cast<double>(kSide) / height);
    gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Drawing must be flushed before the pixels are read directly.
    cairo_surface_flush(surface);

    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int coloured = 0;
    for (int x = 0; x < kSide; ++x) {
        for (int y = 0; y < kSide; ++y) {
            std::uint32_t pixel = 0;
            // Cairo stores each pixel as a 32-bit number in the machine's byte order, so reading
            // it whole lets the shifts below work on any machine.
            std::memcpy(&pixel, data + y * stride + x * 4, sizeof pixel);
            const double alpha = ((pixel >> 24) & 0xff) / 255.0;
            // Skips nearly transparent pixels: an alpha byte of 25 (0.098) is skipped, 26 (0.102)
            // is judged. It also keeps the divisions below away from zero.
            if (alpha <= 0.1) continue;
            // Cairo keeps colours premultiplied by alpha: undo that before judging whiteness.
            const double red = ((pixel >> 16) & 0xff) / 255.0 / alpha;
            const double green = ((pixel >> 8) & 0xff) / 255.0 / alpha;
            const double blue = (pixel & 0xff) / 255.0 / alpha;
            // The lowest channel decides, so pure yellow counts as coloured. Pixel 0x80808080
            // comes back to 1.0 in each channel and is white; 0x80404040 gives 0.5 and counts.
            if (std::min({red, green, blue}) < 0.9) ++coloured;
        }
    }
    cairo_surface_destroy(surface);
    return coloured >= 8;
}

FaviconImage FaviconService::downscaledFavicon(GdkPixbuf* image) {
    // A 48 × 48 image comes back as the same object with one more reference, which adopt() takes
    // over; 49 × 20 already gets the 32 × 32 copy.
    if (gdk_pixbuf_get_width(image) <= 48 && gdk_pixbuf_get_height(image) <= 48)
        return adopt(GDK_PIXBUF(g_object_ref(image)));
    return adopt(gdk_pixbuf_scale_simple(image, 32, 32, GDK_INTERP_HYPER));
}

FaviconImage FaviconService::decodeImage(std::string_view bytes) {
    if (bytes.empty()) return nullptr;
    GObjectPtr<GdkPixbufLoader> loader = adoptGObject(gdk_pixbuf_loader_new());
    bool tooLarge = false;
    // The loader emits this once it knows the size, during the write or close below, while the
    // local flag is still there. A side of 1024 passes, 1025 is refused.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height,
                                                              gpointer flag) {
                         if (width > kMaximumImageSide || height > kMaximumImageSide) {
                             *static_cast<bool*>(flag) = true;
                             // Nothing that size is ever allocated.
                             gdk_pixbuf_loader_set_size(self, 1, 1);
                         }
                     }),
                     &tooLarge);
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    // Called even after a failed write, since a loader should be closed before it is released.
    // Closing also reports data that ended too early.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    FaviconImage image;
    if (written && closed && !tooLarge) {
        // The pixbuf belongs to the loader, so it needs a reference of its own to outlive it.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
            image = adopt(GDK_PIXBUF(g_object_ref(pixbuf)));
    }
    return image;
}

}  // namespace qv

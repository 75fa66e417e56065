#pragma once

// Site icons for everything that shows a site: found once, kept in memory and in a disk cache,
// and remembered as missing for sites that have none. Icons are fetched over a cookie-less
// session of the service's own, and only for environments that connect without a proxy of
// their own: behind a proxy the icon is the one WebKit loaded through it, so an icon request
// never reveals the computer's own address. Main thread only.

#include "platform/BuildConfig.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <sigc++/signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qv {

using FaviconImage = std::shared_ptr<GdkPixbuf>;

class FaviconService {
public:
    // How the environment that shows the site reaches the network.
    enum class Route {
        direct,       // no proxy of its own: the service may fetch the icon itself
        viaProxy,     // its own proxy: only icons WebKit loaded through it are taken
        // A list no single environment owns, for a site that no environment without a proxy of
        // its own visited: only icons already known are shown.
        cachedOnly,
    };

    struct Options {
        std::filesystem::path cacheDirectory;  // empty: "QuorvelFavicons" in the cache folder
        // The public icon service, asked at "/s2/favicons" for sites that are not local.
        std::string publicServiceBase = build::kFaviconServiceBase;
        double requestTimeoutSeconds = 6.0;
    };

    static constexpr std::size_t kMaximumBodyBytes = 512 * 1024;
    static constexpr int kMaximumImageSide = 1024;
    static constexpr const char* kUserAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";

    // The one instance of the program, created on first use.
    static FaviconService& shared();

    explicit FaviconService(Options options);
    ~FaviconService();
    FaviconService(const FaviconService&) = delete;
    FaviconService& operator=(const FaviconService&) = delete;

    // Starts finding the icon of the page's site when it is not known yet. `iconLink` is the
    // icon the page itself declares, if any (it gets a fresh attempt even for a site that had
    // none before).
    void fetch(std::string_view pageAddress, std::optional<std::string> iconLink, Route route);
    // The site's icon from memory or the disk cache; none when it is not known.
    FaviconImage cachedImage(std::string_view pageAddress);
    // Takes an icon WebKit loaded for the page (in the page's own session and route).
    void adoptPageIcon(std::string_view pageAddress, GdkTexture* icon);
    // Forgets every icon and every failure, in memory and on disk.
    void clearCache();

    // Tells the views that asked for icons that the icons, the failures or the downloads
    // under way changed.
    sigc::signal<void()>& signalChanged() { return changed_; }
    bool isInFlight(const std::string& key) const { return inFlightKeys_.contains(key); }
    bool hasFailed(const std::string& key) const { return failedKeys_.contains(key); }
    const std::filesystem::path& cacheDirectory() const { return options_.cacheDirectory; }

    // "scheme://host[:port]" of the address; none without a scheme or a host.
    static std::optional<std::string> cacheKey(std::string_view pageAddress);
    std::filesystem::path cacheFileURL(const std::string& key) const;

    // Whether the image has at least 8 visible, not nearly white pixels at 16 × 16.
    static bool isUsableFavicon(GdkPixbuf* image);
    // The image itself when it is at most 48 pixels on both sides, else a 32 × 32 copy.
    static FaviconImage downscaledFavicon(GdkPixbuf* image);
    // The image in `bytes`, or none when they are no image or one larger than
    // kMaximumImageSide on a side (it is refused before it is decoded in full).
    static FaviconImage decodeImage(std::string_view bytes);

private:
    struct Download;

    void store(const std::string& key, FaviconImage image);
    void saveToDisk(GdkPixbuf* image, const std::string& key) const;
    void notify() { changed_.emit(); }

    Options options_;
    std::map<std::string, FaviconImage> memoryCache_;
    std::set<std::string> inFlightKeys_;
    std::set<std::string> failedKeys_;
    sigc::signal<void()> changed_;
    std::shared_ptr<FaviconService*> alive_;
};

}  // namespace qv

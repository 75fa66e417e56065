#pragma once

// Follows every download of the pool's network sessions and reports it to the store. It is
// connected to the sessions rather than to a tab's coordinator, so a download goes on being
// reported when the tab that started it is closed or put to sleep. Main thread only.

#include "platform/Uuid.hpp"

#include <webkit/webkit.h>

#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <vector>

namespace qv {

class WebViewPoolInterface;

class DownloadTracker {
public:
    explicit DownloadTracker(WebViewPoolInterface& reports);
    ~DownloadTracker();
    DownloadTracker(const DownloadTracker&) = delete;
    DownloadTracker& operator=(const DownloadTracker&) = delete;

    // Follows the downloads of `session` from now on; a session already followed is left as it is.
    void watch(WebKitNetworkSession* session);

    std::size_t activeCount() const { return active_.size(); }

private:
    struct Watched {
        WebKitNetworkSession* session = nullptr;  // weak: cleared when the session goes
        gulong handler = 0;
    };
    struct Entry {
        Uuid id;
        std::filesystem::path destination;
        std::vector<gulong> handlers;
    };

    static void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self);
    static gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer self);
    static void onProgress(GObject* download, GParamSpec*, gpointer self);
    static void onFinished(WebKitDownload* download, gpointer self);
    static void onFailed(WebKitDownload* download, GError* error, gpointer self);

    void begin(WebKitDownload* download);
    // Stops following the download; gives its entry, if it had one.
    std::optional<Entry> end(WebKitDownload* download);

    WebViewPoolInterface& reports_;
    std::vector<std::unique_ptr<Watched>> sessions_;
    // Downloads between the engine's report and the choice of a destination, held by reference.
    std::map<WebKitDownload*, std::vector<gulong>> pending_;
    std::map<WebKitDownload*, Entry> active_;
};

}  // namespace qv

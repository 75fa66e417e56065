/*
 * Follows downloads of the watched sessions from start to end and passes their events to the
 * callbacks in reports_. A download first waits in pending_ with its signal handlers; choosing its
 * destination moves it to active_, with an id and a reserved file, and end() takes it out of
 * either map. Being in a map is the state the download's handlers go by: a signal for one that is
 * in neither is ignored. The tracker holds one reference to each download in the maps.
 */
#include "web/DownloadTracker.hpp"

#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "web/DownloadNaming.hpp"

#include <system_error>
#include <utility>

namespace qv {

namespace {
constexpr const char* kLogCategory = "web";

// The store, the downloads list and the extension check all take the place as a "file://"
// address, so a name with spaces or non-ASCII letters still opens.
std::string fileAddress(const std::filesystem::path& path) {
    g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // The conversion fails for a path that is not absolute, and the address is then empty.
    return uri != nullptr ? uri : "";
}

}  // namespace

DownloadTracker::DownloadTracker(WebViewPoolInterface& reports) : reports_(reports) {}

// Sessions and downloads can outlive the tracker, while their signals carry its bare address, so
// all of them are disconnected here.
DownloadTracker::~DownloadTracker() {
    for (auto& watched : sessions_) {
        // The weak pointer has cleared this for a session that is gone, and its handler went with
        // it.
        if (watched->session == nullptr) continue;
        g_signal_handler_disconnect(watched->session, watched->handler);
        g_object_remove_weak_pointer(G_OBJECT(watched->session), reinterpret_cast<gpointer*>(&watched->session));
    }
    // The keys are copied first because end() erases from these maps, which would break a loop
    // running over them.
    std::vector<WebKitDownload*> downloads;
    for (const auto& [download, _] : pending_) downloads.push_back(download);
    for (const auto& [download, _] : active_) downloads.push_back(download);
    for (WebKitDownload* download : downloads) end(download);
}

void DownloadTracker::watch(WebKitNetworkSession* session) {
    if (session == nullptr) return;
    // Entries of destroyed sessions are swept on each call, so the list does not grow as sessions
    // come and go.
    std::erase_if(sessions_, [](const auto& watched) { return watched->session == nullptr; });
    for (const auto& watched : sessions_)
        if (watched->session == session) return;
    // On the heap because GLib keeps the address of the `session` field in order to clear it; an
    // element lying in the vector itself would move when the vector grows.
    auto watched = std::make_unique<Watched>();
    watched->session = session;
    g_object_add_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&watched->session));
    watched->handler = g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), this);
    sessions_.push_back(std::move(watched));
}

void DownloadTracker::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
    static_cast<DownloadTracker*>(self)->begin(download);
}

void DownloadTracker::begin(WebKitDownload* download) {
    // A repeated start signal must not add a second set of handlers or a second reference.
    if (pending_.contains(download) || active_.contains(download)) return;
    // Keeps the pointer that serves as map key valid until end(), or the branch for a refused
    // destination, gives the reference back.
    g_object_ref(download);
    std::vector<gulong> handlers;
    handlers.push_back(g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), this));
    handlers.push_back(g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(onProgress), this));
    handlers.push_back(g_signal_connect(download, "finished", G_CALLBACK(onFinished), this));
    handlers.push_back(g_signal_connect(download, "failed", G_CALLBACK(onFailed), this));
    pending_[download] = std::move(handlers);
}

// Runs once per download, as it takes the entry out of pending_. TRUE tells WebKit that the
// destination has been dealt with here; FALSE leaves it to other handlers.
gboolean DownloadTracker::onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* self = static_cast<DownloadTracker*>(data);
    auto pending = self->pending_.find(download);
    if (pending == self->pending_.end()) return FALSE;

    const std::filesystem::path folder = downloadsDirectory();
    std::error_code ignored;
    // A failure needs no handling of its own: the reservation below then fails on the same folder
    // and is reported.
    std::filesystem::create_directories(folder, ignored);
    auto reserved = reserveUniqueDownloadPath(folder, suggested != nullptr ? suggested : "");
    if (!reserved) {
        logError(kLogCategory, "No place in the downloads folder for a download");
        // The person asked for this file: show it in the downloads list as failed rather than
        // let it vanish. The engine's own failure that the cancellation brings is dropped with
        // the entry, so it is reported once.
        std::vector<gulong> handlers = std::move(pending->second);
        // Forgetting and disconnecting come before the cancellation, whose signals would otherwise
        // reach the handlers. The reference is given back last, so `download` stays valid
        // throughout.
        self->pending_.erase(pending);
        for (gulong handler : handlers) g_signal_handler_disconnect(download, handler);
        webkit_download_cancel(download);
        g_object_unref(download);
        const Uuid id = Uuid::random();
        const std::string name = safeDownloadName(suggested != nullptr ? suggested : "");
        // The start is reported first because it introduces the id that the failure then names.
        if (self->reports_.onDownloadStarted) self->reports_.onDownloadStarted({id, name, fileAddress(folder / name)});
        if (self->reports_.onDownloadFailed)
            self->reports_.onDownloadFailed(id, tr("The file could not be saved in the Downloads folder."));
        return TRUE;
    }

    Entry entry;
    entry.id = Uuid::random();
    entry.destination = *reserved;
    // The handlers stay connected and just their list moves along, so progress and end signals
    // keep arriving.
    entry.handlers = std::move(pending->second);
    self->pending_.erase(pending);
    // The file exists already: reserving it is what keeps a second download off the name.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, entry.destination.c_str());
    // Taken before `entry` is moved from. The name is the reserved one, so a second report.pdf is
    // reported as "report (1).pdf".
    const Uuid id = entry.id;
    const std::string name = entry.destination.filename().string();
    const std::string destination = fileAddress(entry.destination);
    // Made active before the start is reported, so that whatever the callback sets off already
    // finds the download here.
    self->active_[download] = std::move(entry);
    if (self->reports_.onDownloadStarted) self->reports_.onDownloadStarted({id, name, destination});
    return TRUE;
}

void DownloadTracker::onProgress(GObject* object, GParamSpec*, gpointer data) {
    auto* self = static_cast<DownloadTracker*>(data);
    auto* download = WEBKIT_DOWNLOAD(object);
    auto it = self->active_.find(download);
    // Progress before a destination is chosen has no id to be reported under.
    if (it == self->active_.end()) return;
    // Held between 0 and 1 for the receiver, whatever the engine estimates: 1.2 becomes 1.
    const double fraction = std::min(std::max(webkit_download_get_estimated_progress(download), 0.0), 1.0);
    if (self->reports_.onDownloadProgress) self->reports_.onDownloadProgress(it->second.id, fraction);
}

void DownloadTracker::onFinished(WebKitDownload* download, gpointer data) {
    auto* self = static_cast<DownloadTracker*>(data);
    // After a failure the engine reports the end once more; the entry is gone by then.
    auto entry = self->end(download);
    if (!entry) return;
    if (self->reports_.onDownloadFinished)
        self->reports_.onDownloadFinished(
            {entry->id, entry->destination.filename().string(), fileAddress(entry->destination)});
}

void DownloadTracker::onFailed(WebKitDownload* download, GError* error, gpointer data) {
    auto* self = static_cast<DownloadTracker*>(data);
    auto entry = self->end(download);
    // A download that fails while still pending was never reported as started, so its failure is
    // not reported either.
    if (!entry) return;
    std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    if (self->reports_.onDownloadFailed) self->reports_.onDownloadFailed(entry->id, std::move(message));
}

// Stops following a download and hands back its entry. None means either an unknown download or a
// pending one, which is cleaned up all the same, so callers report just downloads that had been
// announced.
std::optional<DownloadTracker::Entry> DownloadTracker::end(WebKitDownload* download) {
    std::vector<gulong> handlers;
    std::optional<Entry> entry;
    if (auto it = active_.find(download); it != active_.end()) {
        entry = std::move(it->second);
        active_.erase(it);
        handlers = std::move(entry->handlers);
    } else if (auto pending = pending_.find(download); pending != pending_.end()) {
        handlers = std::move(pending->second);
        pending_.erase(pending);
    } else {
        return std::nullopt;
    }
    // Disconnecting comes before the unref, which may drop the last reference and destroy the
    // download.
    for (gulong handler : handlers) g_signal_handler_disconnect(download, handler);
    g_object_unref(download);
    return entry;
}

}  // namespace qv

/*
 * Keeps the download list in step with the reports that come in, finding records by id. Starts,
 * finishes and failures edit the list first and raise the token afterwards, so whoever reacts to
 * the token finds the new state. A finish also begins a check of the file in the background, which
 * later comes back to mark the record. A report for an id that has left the list changes no
 * record.
 */
#include "store/DownloadsStore.hpp"

#include "extensions/core/ExtensionPackage.hpp"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace qv {

namespace {

// The local file a "file://" address names; none for any other address.
std::optional<std::filesystem::path> localPath(const std::string& fileURL) {
    // GLib returns null for anything that is not a valid local file URI; the reason is not asked
    // for. Otherwise the caller owns the string, which is freed once the path has its own copy.
    gchar* name = g_filename_from_uri(fileURL.c_str(), nullptr, nullptr);
    if (name == nullptr) return std::nullopt;
    std::filesystem::path path(name);
    g_free(name);
    return path;
}

// On a worker thread: reads the file only, and any failure means no package.
bool holdsExtension(std::string fileURL) {
    auto path = localPath(fileURL);
    if (!path) return false;
    return ExtensionPackage::isExtensionArchive(*path, &ExtensionPackage::inflate);
}

// The pointer leads into the list passed in, so it is good only inside the current edit and until
// records are added or removed.
DownloadRecord* firstRecord(std::vector<DownloadRecord>& list, Uuid id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const DownloadRecord& r) { return r.id == id; });
    return it == list.end() ? nullptr : &*it;
}

}  // namespace

void DownloadsStore::started(Uuid downloadId, std::string filename, std::string destinationURL, Date startedAt) {
    DownloadRecord record{.id = downloadId,
                          .filename = std::move(filename),
                          .destinationURL = std::move(destinationURL),
                          .status = DownloadRecord::Status::inProgress(),
                          .progress = 0,
                          .startedAt = startedAt,
                          .isExtensionPackage = false};
    editField(downloads, [&](std::vector<DownloadRecord>& list) {
        list.insert(list.begin(), std::move(record));
        // The new record is at the front, so the cut takes the oldest: a 31st download pushes out
        // the last one, even if it is still running. Later reports for that one find nothing, and
        // hasActive no longer counts it.
        if (list.size() > kMaxDownloads) list.resize(kMaxDownloads);
    });
    autoShowToken.set(autoShowToken.get() + 1);
}

void DownloadsStore::progressed(Uuid downloadId, double fraction) {
    editField(downloads, [&](std::vector<DownloadRecord>& list) {
        // The token stays as it is, so progress alone does not pop the list open.
        for (auto& record : list)
            if (record.id == downloadId) record.progress = fraction;
    });
}

void DownloadsStore::finished(Uuid downloadId) {
    std::optional<std::string> destination;
    editField(downloads, [&](std::vector<DownloadRecord>& list) {
        if (auto* record = firstRecord(list, downloadId)) {
            record->status = DownloadRecord::Status::finished();
            // Set here because the last progress report may have been below the end.
            record->progress = 1.0;
            destination = record->destinationURL;
        }
    });
    // The destination is set only when the record was found, so an id no longer listed starts no
    // check. The task runs detached and holds the store weakly, so it does not keep the store
    // alive.
    if (destination) checkExtensionPackage(weak_from_this(), downloadId, std::move(*destination)).detach();
    autoShowToken.set(autoShowToken.get() + 1);
}

void DownloadsStore::failed(Uuid downloadId, std::string message) {
    editField(downloads, [&](std::vector<DownloadRecord>& list) {
        // The progress stays where the last report left it.
        if (auto* record = firstRecord(list, downloadId)) record->status = DownloadRecord::Status::failed(message);
    });
    autoShowToken.set(autoShowToken.get() + 1);
}

bool DownloadsStore::hasActive() const {
    const auto& list = downloads.get();
    return std::any_of(list.begin(), list.end(), [](const DownloadRecord& record) {
        return record.status.kind() == DownloadRecord::Status::Kind::inProgress;
    });
}

void DownloadsStore::clearFinished() {
    editField(downloads, [](std::vector<DownloadRecord>& list) {
        std::erase_if(list, [](const DownloadRecord& record) {
            return record.status.kind() != DownloadRecord::Status::Kind::inProgress;
        });
    });
}

Task<void> DownloadsStore::checkExtensionPackage(std::weak_ptr<DownloadsStore> weak, Uuid downloadId,
                                                 std::string destinationURL) {
    const bool isPackage = co_await runInBackground(&holdsExtension, std::move(destinationURL));
    if (!isPackage) co_return;
    // The store is locked only after the wait, and if it has gone by then the result is dropped.
    auto self = weak.lock();
    if (!self) co_return;
    // The list may have changed meanwhile: a record cleared since is not brought back.
    editField(self->downloads, [&](std::vector<DownloadRecord>& list) {
        // Records start with the mark off, so only a positive result has to be written.
        if (auto* record = firstRecord(list, downloadId)) record->isExtensionPackage = true;
    });
}

}  // namespace qv

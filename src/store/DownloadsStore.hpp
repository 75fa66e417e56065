#pragma once

// This run's downloads as the downloads popover lists them (never saved), newest first, and the
// token that pops the list open. The web runtime writes the files; this keeps the list and
// checks, on a worker thread, whether a finished file is a browser-extension package.
//
// Main thread only; held by a std::shared_ptr (the package check holds it weakly and does
// nothing once it is gone).

#include "model/Records.hpp"
#include "platform/Date.hpp"
#include "platform/Observable.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class DownloadsStore : public std::enable_shared_from_this<DownloadsStore> {
public:
    static constexpr std::size_t kMaxDownloads = 30;

    Observable<std::vector<DownloadRecord>> downloads;  // newest first, at most kMaxDownloads
    // A new token for every start, finish and failure: the list opens on its own.
    Observable<std::int64_t> autoShowToken{0};

    void started(Uuid downloadId, std::string filename, std::string destinationURL, Date startedAt);
    void progressed(Uuid downloadId, double fraction);
    // Then checks whether the file is an extension package.
    void finished(Uuid downloadId);
    void failed(Uuid downloadId, std::string message);
    // Whether some download is still running (the toolbar's downloads button).
    bool hasActive() const;
    // Removes the finished and failed downloads; running ones stay in their order.
    void clearFinished();

private:
    static Task<void> checkExtensionPackage(std::weak_ptr<DownloadsStore> weak, Uuid downloadId,
                                            std::string destinationURL);
};

}  // namespace qv

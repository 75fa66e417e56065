// The app store's download operations, as the web runtime reports them: the downloads store
// keeps the list.

#include "store/AppStore.hpp"

namespace qv {

void AppStore::handleDownloadStarted(Uuid downloadId, std::string filename, std::string destinationURL) {
    downloads_->started(downloadId, std::move(filename), std::move(destinationURL), clock_->now());
}

void AppStore::handleDownloadProgress(Uuid downloadId, double fraction) {
    downloads_->progressed(downloadId, fraction);
}

void AppStore::handleDownloadFinished(Uuid downloadId, std::string, std::string) { downloads_->finished(downloadId); }

void AppStore::handleDownloadFailed(Uuid downloadId, std::string message) {
    downloads_->failed(downloadId, std::move(message));
}

bool AppStore::hasActiveDownloads() const { return downloads_->hasActive(); }

void AppStore::clearFinishedDownloads() { downloads_->clearFinished(); }

}  // namespace qv

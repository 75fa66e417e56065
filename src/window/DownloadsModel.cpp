/*
 * Times the downloads popover and maps a download's status to what its row offers. An event starts
 * the hide timer and raises the shared flag; the button and a dismissal cancel that timer before
 * they change the flag, so an earlier event can't close what the user has just opened.
 */
#include "window/DownloadsModel.hpp"

#include <algorithm>
#include <cmath>

namespace qv {

void DownloadsAutoHide::downloadEvent() {
    // The timer first: whoever shows the popover can tell that it is shown automatically.
    hideTask_ = scheduler_.schedule(kHideDelaySeconds, [this] { showPopover.set(false); });
    showPopover.set(true);
}

void DownloadsAutoHide::buttonClicked() {
    hideTask_.cancel();
    showPopover.set(!showPopover.get());
}

void DownloadsAutoHide::dismissed() {
    hideTask_.cancel();
    showPopover.set(false);
}

DownloadRowModel downloadRowModel(const DownloadRecord& record) {
    DownloadRowModel row;
    using Kind = DownloadRecord::Status::Kind;
    switch (record.status.kind()) {
    case Kind::inProgress:
        row.showsBar = true;
        // NaN would pass through the clamp unchanged, so non-finite progress becomes 0.05; 0.01
        // also gives 0.05, and 1.7 gives 1.0.
        row.barValue = std::isfinite(record.progress) ? std::clamp(record.progress, 0.05, 1.0) : 0.05;
        row.symbol = "arrow.down.circle";
        break;
    case Kind::finished:
        row.offersOpenAndReveal = true;
        row.offersExtension = record.isExtensionPackage;
        row.symbol = "checkmark.circle.fill";
        break;
    case Kind::failed: row.symbol = "exclamationmark.triangle.fill"; break;
    }
    return row;
}

}  // namespace qv

#pragma once

// The downloads popover's automatic showing and hiding, and what each row offers, apart from
// any widget so that both can be driven by hand.

#include "model/Records.hpp"
#include "platform/Observable.hpp"
#include "platform/Scheduler.hpp"

namespace qv {

// Shown on every download event and hidden 5 seconds after the last, unless the user clicked
// the button or moved the pointer into the popover in the meantime.
class DownloadsAutoHide {
public:
    static constexpr double kHideDelaySeconds = 5.0;

    explicit DownloadsAutoHide(Scheduler& scheduler) : scheduler_(scheduler) {}

    Observable<bool> showPopover;

    // A download started, finished or failed.
    void downloadEvent();
    // The downloads button: toggles and starts no timer.
    void buttonClicked();
    // The pointer entered the popover: it stays until closed by hand or by the next event.
    void pointerEntered() { hideTask_.cancel(); }
    // The user dismissed the popover (a click elsewhere).
    void dismissed();
    bool hasPendingHide() const { return hideTask_.active(); }

private:
    Scheduler& scheduler_;
    TimerHandle hideTask_;
};

// What a downloads row shows and offers.
struct DownloadRowModel {
    double barValue = 0;        // while running: the progress, never below 0.05
    bool showsBar = false;
    bool offersExtension = false;
    bool offersOpenAndReveal = false;  // also: a click on the row opens the file
    std::string symbol;                // status symbol name
};

DownloadRowModel downloadRowModel(const DownloadRecord& record);

}  // namespace qv

#pragma once

// What the account views read of the sync engine and ask of it: the status, the time of the
// last successful sync, whether sync is on for this machine, and the "Sync Now" and on/off
// actions. The engine implements it; until sync runs, NullSyncEngine stands in.

#include "platform/Date.hpp"
#include "platform/Observable.hpp"
#include "platform/Task.hpp"

#include <optional>
#include <string>

namespace qv {

struct SyncStatus {
    enum class Kind { paused, failed, off, unavailable, idle, syncing, waitingForUser };
    Kind kind = Kind::off;
    std::string message;  // paused and failed: already localized, shown unchanged

    static SyncStatus of(Kind kind) { return {kind, {}}; }
    static SyncStatus paused(std::string message) { return {Kind::paused, std::move(message)}; }
    static SyncStatus failed(std::string message) { return {Kind::failed, std::move(message)}; }
    bool operator==(const SyncStatus&) const = default;
};

class SyncEngineInterface {
public:
    virtual ~SyncEngineInterface() = default;

    Observable<SyncStatus> status{SyncStatus::of(SyncStatus::Kind::off)};
    Observable<std::optional<Date>> lastSyncedAt;
    Observable<bool> isEnabled{false};
    // The user put the first-sync question off with "Not Now"; "Sync Now" clears it first.
    bool firstSyncPostponed = false;

    virtual void setEnabled(bool enabled) = 0;
    virtual Task<void> syncNow() = 0;
    // All data is about to be erased: stop for good before anything goes (cancel the run under
    // way, stop the timers) and write no sync meta file or safety backup any more, so that
    // nothing of the old state comes back for the next sign-in to push as deletions.
    virtual void stopForErase() = 0;
};

// Sync of a build that has no sync engine yet: the switch keeps its value and nothing runs.
class NullSyncEngine final : public SyncEngineInterface {
public:
    void setEnabled(bool enabled) override {
        isEnabled.set(enabled);
        status.set(SyncStatus::of(enabled ? SyncStatus::Kind::idle : SyncStatus::Kind::off));
    }
    Task<void> syncNow() override { co_return; }
    void stopForErase() override { isEnabled.set(false); }
};

}  // namespace qv

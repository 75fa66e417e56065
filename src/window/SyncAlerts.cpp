/*
 * Keeps the sync alert on screen in step with three properties of the engine. A change of any of
 * them runs update(), which compares the alert wanted with the one shown, withdraws or presents a
 * dialog, and keeps the function that closes it in dismiss_. The button pressed comes back through
 * answer(), which tells the engine and runs update() again for the next question. Both change
 * shown_ before they close a dialog or call the engine, so a nested call finds the state already
 * settled.
 */
#include "window/SyncAlerts.hpp"

#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"
#include "sync/SyncEngine.hpp"
#include "widgets/ConfirmDialog.hpp"

#include <gtkmm/widget.h>

namespace qv {

SyncAlerts::SyncAlerts(Gtk::Widget& anchor, std::shared_ptr<SyncEngine> engine)
    : anchor_(anchor), engine_(std::move(engine)) {
    connections_.push_back(engine_->showFirstSyncChoice.signalChanged().connect([this] { update(); }));
    connections_.push_back(engine_->deleteGuard.signalChanged().connect([this] { update(); }));
    connections_.push_back(engine_->showResetNotice.signalChanged().connect([this] { update(); }));
    // A question may have been pending before the connections were made, and the signals report
    // only later changes.
    update();
}

SyncAlerts::~SyncAlerts() {
    // The engine is shared and may live on, so its signals are cut first. The flag is cleared
    // before the dialog is closed, so that a callback run by the closing does not reach answer().
    for (auto& connection : connections_) connection.disconnect();
    *alive_ = false;
    if (dismiss_) dismiss_();
}

// The order is the priority when several properties ask at once: the first-sync choice, then the
// delete guard, then the reset notice.
SyncAlerts::Alert SyncAlerts::requested() const {
    if (engine_->showFirstSyncChoice.get()) return Alert::firstSyncChoice;
    if (engine_->deleteGuard.get()) return Alert::deleteGuard;
    if (engine_->showResetNotice.get()) return Alert::resetNotice;
    return Alert::none;
}

void SyncAlerts::update() {
    const Alert wanted = requested();
    // Only the kind of alert is compared, so a repeated signal does not present the same question
    // twice.
    if (wanted == shown_) return;
    if (shown_ != Alert::none) {
        // The engine withdrew the question (sync turned off): the alert goes without an answer.
        shown_ = Alert::none;
        // Moved out and cleared first, because closing the dialog may call back into this object.
        // A moved-from std::function has no specified content, hence the explicit null.
        auto dismiss = std::move(dismiss_);
        dismiss_ = nullptr;
        if (dismiss) dismiss();
        if (requested() == Alert::none) return;
    }
    // Asked again rather than taken from `wanted`, since the dismissal above may have changed what
    // the engine asks.
    shown_ = requested();
    std::string title;
    std::string message;
    std::vector<ConfirmDialogButton> buttons;
    switch (shown_) {
        case Alert::none: return;
        case Alert::firstSyncChoice:
            title = tr("Sync with your Quorvel account");
            message = tr("This computer and your account both have environments. Merge keeps everything from both; "
                         "you may see a few duplicates, which you can delete. Use Cloud Data replaces this "
                         "computer's workspaces, environments and bookmarks with the ones in your account. Either "
                         "way, a backup of this computer's data is saved first.");
            // The positions are what answer() receives: 0 postpones, 1 takes the cloud data, 2
            // merges. Reordering the buttons means changing answer() too.
            buttons = {{tr("Not Now")}, {tr("Use Cloud Data")}, {tr("Merge (Recommended)")}};
            break;
        case Alert::deleteGuard: {
            const SyncDeleteGuard guard = engine_->deleteGuard.get().value_or(SyncDeleteGuard{});
            const auto deletions = static_cast<long long>(guard.deletions);
            if (guard.firstSync) {
                // Records this computer has that the account holds as deleted: most likely
                // restored from a backup, so keeping them is the answer that loses nothing.
                title = trnf("Delete %lld item from this computer?", "Delete %lld items from this computer?", deletions,
                             deletions);
                message = trnf("Your account says %lld of the workspaces, environments and bookmarks on this "
                               "computer was deleted. If you restored it from a backup, keep it: it goes back "
                               "into your account.",
                               "Your account says %lld of the workspaces, environments and bookmarks on this "
                               "computer were deleted. If you restored them from a backup, keep them: they go back "
                               "into your account.",
                               deletions, deletions);
            } else {
                title = trnf("Delete %lld environment?", "Delete %lld environments?", deletions, deletions);
                const auto total = static_cast<long long>(guard.total);
                // The plural form follows the total, the number that stands before the noun: 1
                // deletion out of 5 gives "1 of the 5 environments".
                message = trnf("Another computer deleted %lld of the %lld environment on this computer. If that "
                               "wasn't intended, keep it.",
                               "Another computer deleted %lld of the %lld environments on this computer. If that "
                               "wasn't intended, keep them.",
                               total, deletions, total);
            }
            buttons = {{.title = tr("Keep Them"), .cancels = true}, {tr("Delete Them"), true}};
            break;
        }
        case Alert::resetNotice:
            title = tr("Cloud sync data was deleted");
            message = tr("Sync is now off on this computer, and nothing on this computer was changed. To upload "
                         "this computer's data again, turn on sync in Settings → Account.");
            buttons = {{tr("OK")}};
            break;
    }
    // Copied into the callback so that answer() can tell a late close of an earlier alert from an
    // answer to the present one.
    const Alert alert = shown_;
    // The dialog's callback may outlive this object. The weak pointer covers the time after
    // destruction, the flag's value the time while the destructor runs.
    std::weak_ptr<bool> alive = alive_;
    dismiss_ = presentConfirmation(anchor_, title, message, buttons, [this, alive, alert](int button) {
        if (alive.expired() || !*alive.lock()) return;
        answer(alert, button);
    });
}

void SyncAlerts::answer(Alert alert, int button) {
    if (alert != shown_) return;  // closed because the engine withdrew it
    // Cleared before the engine is told: its properties may change during the call and run
    // update(), which must not try to close the dialog just answered.
    shown_ = Alert::none;
    dismiss_ = nullptr;
    switch (alert) {
        case Alert::none: break;
        case Alert::firstSyncChoice:
            if (button == 2)
                engine_->chooseFirstSync(SyncRunner::FirstSyncChoice::merge);
            else if (button == 1)
                engine_->chooseFirstSync(SyncRunner::FirstSyncChoice::useCloud);
            else
                engine_->postponeFirstSync();
            break;
        case Alert::deleteGuard:
            // Any close but "Delete Them" keeps the records.
            if (engine_->deleteGuard.get()) engine_->resolveDeleteGuard(button == 1);
            break;
        case Alert::resetNotice: engine_->dismissResetNotice(); break;
    }
    // A question raised while this alert was up got no dialog then, and its signal will not come
    // again. A reset notice set behind a delete guard is presented here.
    update();
}

}  // namespace qv

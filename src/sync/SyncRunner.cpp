/*
 * Drives a sync from start to end as a chain of coroutines. Each entry point takes a ticket, runs
 * a flow and passes its result through `finish`. Without meta for the user a flow begins with a
 * first sync; otherwise it resends an unanswered batch, pulls what is new and pushes what differs,
 * until nothing is left, a cycle limit is reached or the user must answer a question. A question
 * parks its page in pendingFirstSync_ or pendingGuarded_ for the matching resolve call. The flows
 * share meta_, so the ticket is checked after each wait on the transport.
 */
#include "sync/SyncRunner.hpp"

#include "platform/Uuid.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

namespace qv {

namespace {

// Wraps a reason so that `co_return` can turn it into the failed side of whichever Step or Result
// the coroutine returns.
template <class T>
std::unexpected<T> stop(T reason) {
    return std::unexpected<T>(std::move(reason));
}

// Absence counts as a value: no local record and no shadow are the same, while one without the
// other is a difference.
bool sameRecord(const FieldMap* local, const std::optional<FieldMap>& shadow) {
    if (local == nullptr || !shadow) return local == nullptr && !shadow;
    return *local == *shadow;
}

}  // namespace

std::string SyncRunner::randomBatchId() {
    std::string id = Uuid::random().toString();
    std::erase(id, '-');
    return id;
}

SyncRunner::SyncRunner(SyncLocalStore& local, SyncTransport& transport, SyncMetaStore& metaStore,
                       std::optional<SyncMeta> meta, std::function<std::string()> makeBatchId)
    : local_(local),
      transport_(transport),
      metaStore_(metaStore),
      meta_(std::move(meta)),
      makeBatchId_(std::move(makeBatchId)) {}

SyncRunner::~SyncRunner() = default;

// clearState empties meta_ and raises the generation together, so a flow that had meta_ before a
// wait may use it again without a test once this returns true.
bool SyncRunner::stillCurrent(const Ticket& ticket) const {
    // The weak reference first: after the runner is gone not even its generation may be read.
    return !ticket.alive.expired() && ticket.generation == generation_;
}

// Widens the transport's variant into the flow's larger one; each reason the transport can give
// must also be a Stop.
SyncRunner::Stop SyncRunner::fromTransport(const SyncTransportError& error) {
    return std::visit([](const auto& reason) -> Stop { return reason; }, error);
}

// ---- Entry points ------------------------------------------------------------------------------

Task<SyncRunner::Result> SyncRunner::run(std::string userId, bool skipChoice) {
    // Both flags describe one flow but live in the runner, so they are cleared before the flow
    // starts, and one flow has to end before the next begins.
    backupWrittenInFlow_ = false;
    metaNotSaved_ = false;
    const Ticket current = ticket();
    auto flow = runFlow(current, std::move(userId), skipChoice);
    auto next = finish(current, std::move(flow));
    co_return co_await std::move(next);
}

Task<SyncRunner::Result> SyncRunner::resolveFirstSync(FirstSyncChoice choice) {
    backupWrittenInFlow_ = false;
    metaNotSaved_ = false;
    const Ticket current = ticket();
    auto flow = resolveFirstSyncFlow(current, choice);
    auto next = finish(current, std::move(flow));
    co_return co_await std::move(next);
}

Task<SyncRunner::Result> SyncRunner::resolveDeleteGuard(bool allow) {
    backupWrittenInFlow_ = false;
    metaNotSaved_ = false;
    const Ticket current = ticket();
    auto flow = resolveDeleteGuardFlow(current, allow);
    auto next = finish(current, std::move(flow));
    co_return co_await std::move(next);
}

// Turns the outcome of a flow into the public result. A reset by the service ends here as an
// ordinary outcome, while the other reasons are passed on as errors.
Task<SyncRunner::Result> SyncRunner::finish(Ticket ticket, Task<Step<Outcome>> flow) {
    Step<Outcome> step = co_await std::move(flow);
    // A flow can run to its end although saveMeta failed on the way; it is then reported as
    // failed. If the flow itself stopped with a reason, that reason is reported instead.
    if (step && metaNotSaved_ && stillCurrent(ticket)) co_return stop(SyncRunError(SyncStateNotSaved{}));
    if (step) co_return *step;
    if (std::holds_alternative<SyncResetError>(step.error())) {
        // Checked before clearState, which would otherwise wipe state that a newer generation has
        // set up.
        if (!stillCurrent(ticket)) co_return stop(SyncRunError(SyncAbandoned{}));
        // The local records stay as they are; the next run is a first sync.
        clearState();
        co_return Outcome::serverReset();
    }
    co_return stop(std::visit(
        [](const auto& reason) -> SyncRunError {
            if constexpr (std::is_same_v<std::decay_t<decltype(reason)>, SyncResetError>)
                return SyncAbandoned{};  // handled above
            else
                return reason;
        },
        step.error()));
}

// The edits in the batch are not lost with it: pushPending works out the changes anew from the
// local records and the meta. Without a batch nothing is written.
void SyncRunner::discardInflightBatch() {
    if (!meta_ || !meta_->inflight) return;
    meta_->inflight.reset();
    saveMeta();
}

// Raising the generation makes a flow that is still waiting come back as abandoned instead of
// writing into the emptied state. Both held questions go too, since their pages belong to the
// state being dropped.
void SyncRunner::clearState() {
    ++generation_;
    meta_.reset();
    pendingFirstSync_.reset();
    pendingGuarded_.reset();
    metaStore_.save(std::nullopt);
}

void SyncRunner::saveMeta() {
    // Applied records whose meta is not on disk would come back at the next start with the older
    // cursor and shadows, which can then overwrite newer edits of the service: the run fails.
    if (!metaStore_.save(meta_)) metaNotSaved_ = true;
}

// ---- Flows ---------------------------------------------------------------------------------------

Task<SyncRunner::Step<SyncRunner::Outcome>> SyncRunner::runFlow(Ticket ticket, std::string userId, bool skipChoice) {
    // An unanswered delete guard may be dropped here: the cursor was not moved when it was raised,
    // so the next pull brings the same deletions and asks again.
    pendingGuarded_.reset();
    // Meta of another user counts as none. It is left in place until applyFirstSync replaces it,
    // so a first sync that fails or waits for an answer does not destroy it.
    if (!meta_ || meta_->userId != userId) {
        auto first = firstSyncFlow(ticket, std::move(userId), skipChoice);
        co_return co_await std::move(first);
    }

    if (meta_->inflight) {
        // Sent before but never answered: the same batch under the same id, so that the service
        // can tell it already has it.
        const SyncInflightBatch batch = *meta_->inflight;
        // The batch is a copy because meta_->inflight is emptied below while `apply` still reads
        // the changes through a pointer. If the push fails, the batch stays in the meta for the
        // next run.
        auto request = transport_.push(meta_->epoch, batch.batchId, batch.changes);
        auto response = co_await std::move(request);
        if (!stillCurrent(ticket)) co_return stop(Stop(SyncAbandoned{}));
        if (!response) co_return stop(fromTransport(response.error()));
        // Only cleared in memory; `apply` saves the meta even when the service returns no results.
        meta_->inflight.reset();
        apply(response->results, ApplyFlags{.keepLocalEdits = true, .fromPush = true, .pushed = &batch.changes});
    }

    auto next = pullAndPush(ticket);
    co_return co_await std::move(next);
}

Task<SyncRunner::Step<SyncRunner::Outcome>> SyncRunner::firstSyncFlow(Ticket ticket, std::string userId,
                                                                      bool skipChoice) {
    pendingFirstSync_.reset();
    auto pulledStep = pullAll(ticket, std::nullopt, 0);
    auto pulled = co_await std::move(pulledStep);
    if (!pulled) co_return stop(pulled.error());
    SyncPullPage page = std::move(*pulled);

    // Tombstones and the settings record alone are no data worth a question.
    const bool cloudHasData = std::any_of(page.records.begin(), page.records.end(), [](const SyncRemoteRecord& r) {
        return !r.deleted && r.type != "settings";
    });
    // The page is kept with the question, so the answer can be carried out without pulling again.
    // Nothing local and nothing in the meta has changed at this point.
    if (cloudHasData && !skipChoice) {
        pendingFirstSync_ = PendingFirstSync{std::move(userId), std::move(page)};
        co_return Outcome::needsFirstSyncChoice();
    }
    // An untouched first-run state holds nothing of the user's: the cloud's word stands for it.
    if (!skipChoice) {
        // Reached without the choice question when the cloud holds only tombstones and settings,
        // yet one of those tombstones may still hit a local record.
        if (auto asked = holdDeletionsOfLocalRecords(userId, page)) co_return *asked;
    }
    // cloudHasData can be true here only with skipChoice, so local records are replaced only in
    // that case. With an empty cloud they are kept and pushed.
    auto next = applyFirstSync(ticket, std::move(userId), std::move(page), cloudHasData);
    co_return co_await std::move(next);
}

Task<SyncRunner::Step<SyncRunner::Outcome>> SyncRunner::resolveFirstSyncFlow(Ticket ticket, FirstSyncChoice choice) {
    // The held page is moved out before anything runs, so a second answer to the same question
    // finds nothing and ends as done.
    if (!pendingFirstSync_) co_return Outcome::done();
    PendingFirstSync held = std::move(*pendingFirstSync_);
    pendingFirstSync_.reset();
    // Only merging asks about deletions; with useCloud, local records that the cloud does not have
    // are removed as part of the choice.
    if (choice == FirstSyncChoice::merge) {
        if (auto asked = holdDeletionsOfLocalRecords(held.userId, held.page)) co_return *asked;
    }
    auto next = applyFirstSync(ticket, std::move(held.userId), std::move(held.page), choice == FirstSyncChoice::useCloud);
    co_return co_await std::move(next);
}

// Moves from `userId` and `page` only when it returns an outcome; on nullopt both are intact and
// the caller goes on with them. One hit is enough to ask, unlike the threshold in pullIncremental.
std::optional<SyncRunner::Outcome> SyncRunner::holdDeletionsOfLocalRecords(std::string& userId, SyncPullPage& page) {
    // Without sync state nothing tells a record deleted elsewhere since this machine last synced
    // from one that came back here (from a backup, say): merging asks before it deletes one.
    const SyncRecordSet local = local_.localSyncRecords();
    std::vector<SyncKey> deleted;
    for (const auto& record : page.records) {
        if (!record.deleted) continue;
        SyncKey key = SyncKey::make(record.type, record.id);
        if (key.type != "settings" && local.contains(key)) deleted.push_back(std::move(key));
    }
    if (deleted.empty()) return std::nullopt;
    // Settings are left out of both counts. With a settings record and four others stored here,
    // and a tombstone for one of the four, the outcome reports 1 of 4.
    const auto total = std::count_if(local.begin(), local.end(), [](const auto& entry) { return entry.first.type != "settings"; });
    const auto deletions = static_cast<std::int64_t>(deleted.size());
    pendingGuarded_ = PendingGuarded{.page = std::move(page),
                                     .deletedKeys = std::move(deleted),
                                     .firstSync = true,
                                     .userId = std::move(userId)};
    return Outcome::firstSyncDeletions(deletions, static_cast<std::int64_t>(total));
}

Task<SyncRunner::Step<SyncRunner::Outcome>> SyncRunner::applyFirstSync(Ticket ticket, std::string userId,
                                                                       SyncPullPage page, bool replaceLocal) {
    // Starts without remembered records or a batch, and has to be set before `apply`, which does
    // nothing without meta.
    meta_ = SyncMeta{.userId = std::move(userId), .epoch = page.epoch, .cursor = page.cursor};
    // Without keepLocalEdits the cloud's fields win for a record that exists on both sides. When
    // merging, records found only here stay and are left to pushPending.
    apply(page.records, ApplyFlags{.firstSync = true, .replaceLocal = replaceLocal});
    auto next = pushPending(ticket);
    co_return co_await std::move(next);
}

Task<SyncRunner::Step<SyncRunner::Outcome>> SyncRunner::resolveDeleteGuardFlow(Ticket ticket, bool allow) {
    if (!pendingGuarded_) co_return Outcome::done();
    // A first-sync question has to be told apart before the meta test below, since it can be
    // raised while there is no meta.
    if (pendingGuarded_->firstSync) {
        PendingGuarded held = std::move(*pendingGuarded_);
        pendingGuarded_.reset();
        auto next = resolveFirstSyncDeletions(ticket, std::move(held), allow);
        co_return co_await std::move(next);
    }
    if (!meta_) co_return Outcome::done();
    PendingGuarded held = std::move(*pendingGuarded_);
    pendingGuarded_.reset();

    if (allow) {
        // The cursor moves only now that the held page is really applied, and never backwards. The
        // page goes straight to `apply`, past the guard that held it.
        meta_->cursor = std::max(meta_->cursor, held.page.cursor);
        apply(held.page.records, ApplyFlags{.keepLocalEdits = true});
        auto next = pushPending(ticket);
        co_return co_await std::move(next);
    }

    // On refusal the held page is dropped and the cursor stays, so the pull below covers the same
    // range again. With a tombstone at version 40 and the revived record at 52, pullAll keeps only
    // 52 and the guard no longer counts it.
    auto revival = undelete(ticket, meta_->epoch, std::move(held.deletedKeys));
    auto revived = co_await std::move(revival);
    if (!revived) co_return stop(revived.error());
    // The revived environments now have live versions newer than their tombstones.
    auto next = pullAndPush(ticket);
    co_return co_await std::move(next);
}

Task<SyncRunner::Step<SyncRunner::Outcome>> SyncRunner::resolveFirstSyncDeletions(Ticket ticket, PendingGuarded held,
                                                                                  bool allow) {
    if (allow) {
        auto next = applyFirstSync(ticket, std::move(held.userId), std::move(held.page), false);
        co_return co_await std::move(next);
    }
    // The epoch is taken from the held page, as meta_ may be missing or belong to another user
    // here.
    auto revival = undelete(ticket, held.page.epoch, std::move(held.deletedKeys));
    auto revived = co_await std::move(revival);
    if (!revived) co_return stop(revived.error());
    // The cloud is read again from the start: the revived records come with live versions newer
    // than their tombstones, and a record the service did not revive asks again.
    auto pulledStep = pullAll(ticket, std::nullopt, 0);
    auto pulled = co_await std::move(pulledStep);
    if (!pulled) co_return stop(pulled.error());
    SyncPullPage page = std::move(*pulled);
    if (auto asked = holdDeletionsOfLocalRecords(held.userId, page)) co_return *asked;
    auto next = applyFirstSync(ticket, std::move(held.userId), std::move(page), false);
    co_return co_await std::move(next);
}

// Sends the keys in chunks of at most kUndeleteChunk: if that were 100, 250 keys would go as 100,
// 100 and 50. The first failure ends the loop, and chunks already answered are not taken back. The
// returned true carries no further meaning.
Task<SyncRunner::Step<bool>> SyncRunner::undelete(Ticket ticket, std::string epoch, std::vector<SyncKey> keys) {
    for (std::size_t start = 0; start < keys.size(); start += kUndeleteChunk) {
        const auto end = std::min(keys.size(), start + kUndeleteChunk);
        std::vector<SyncKey> chunk(keys.begin() + static_cast<std::ptrdiff_t>(start),
                                   keys.begin() + static_cast<std::ptrdiff_t>(end));
        auto request = transport_.undelete(epoch, std::move(chunk));
        auto response = co_await std::move(request);
        if (!stillCurrent(ticket)) co_return stop(Stop(SyncAbandoned{}));
        if (!response) co_return stop(fromTransport(response.error()));
    }
    co_return true;
}

// ---- Pull and push -------------------------------------------------------------------------------

Task<SyncRunner::Step<SyncPullPage>> SyncRunner::pullAll(Ticket ticket, std::optional<std::string> epoch,
                                                         std::int64_t cursor) {
    // Pages are gathered before anything is applied, so the delete guard can count over the whole
    // pull. meta_ is not touched here; moving the cursor is left to the caller.
    std::vector<SyncRemoteRecord> collected;
    std::int64_t requested = cursor;
    auto request = transport_.pull(std::move(epoch), cursor, kPageLimit);
    auto received = co_await std::move(request);
    if (!stillCurrent(ticket)) co_return stop(Stop(SyncAbandoned{}));
    if (!received) co_return stop(fromTransport(received.error()));
    SyncPullPage page = std::move(*received);
    for (;;) {
        std::move(page.records.begin(), page.records.end(), std::back_inserter(collected));
        // The records were moved out; the page itself lives on for its epoch and cursor, which the
        // next request needs and the last page hands to the caller.
        page.records.clear();
        if (!page.hasMore) break;
        // A service that claims more while its cursor stands still would be asked forever.
        if (page.cursor <= requested) co_return stop(Stop(SyncAPIError{SyncAPIFailure::network, {}}));
        requested = page.cursor;
        auto next = transport_.pull(page.epoch, page.cursor, kPageLimit);
        auto nextPage = co_await std::move(next);
        if (!stillCurrent(ticket)) co_return stop(Stop(SyncAbandoned{}));
        if (!nextPage) co_return stop(fromTransport(nextPage.error()));
        page = std::move(*nextPage);
    }

    // One record per key: the highest version, the first received among equals.
    std::vector<SyncRemoteRecord> merged;
    std::unordered_map<SyncKey, std::size_t> taken;
    for (auto& record : collected) {
        const SyncKey key = SyncKey::make(record.type, record.id);
        auto it = taken.find(key);
        if (it == taken.end()) {
            // Keeps negative versions out of the result. The branch below needs no such test,
            // since a version that beats a kept one is above zero.
            if (record.version < 0) continue;
            taken.emplace(key, merged.size());
            merged.push_back(std::move(record));
        } else if (record.version > merged[it->second].version) {
            merged[it->second] = std::move(record);
        }
    }
    // Equal versions keep the order in which they arrived, and `apply` then meets the records from
    // the oldest version to the newest.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const SyncRemoteRecord& a, const SyncRemoteRecord& b) { return a.version < b.version; });
    page.records = std::move(merged);
    page.hasMore = false;
    co_return page;
}

// An empty optional means the page was applied and the flow may go on; an outcome means it was
// held back for the user.
Task<SyncRunner::Step<std::optional<SyncRunner::Outcome>>> SyncRunner::pullIncremental(Ticket ticket) {
    if (!meta_) co_return std::optional<Outcome>();
    auto pulledStep = pullAll(ticket, meta_->epoch, meta_->cursor);
    auto pulled = co_await std::move(pulledStep);
    if (!pulled) co_return stop(pulled.error());
    SyncPullPage page = std::move(*pulled);
    // Cursor and versions have no meaning under another epoch. This has to come before the guard
    // and `apply`; `finish` then clears the state.
    if (page.epoch != meta_->epoch) co_return stop(Stop(SyncResetError{}));

    // The delete guard: a page that would remove at least three of this machine's environments,
    // and more than half of them, waits for the user.
    std::set<std::string> localEnvironments;
    for (const auto& [key, fields] : local_.localSyncRecords())
        if (key.type == "environment") localEnvironments.insert(key.id);
    std::vector<SyncKey> deletedKeys;
    for (const auto& record : page.records) {
        if (record.type != "environment" || !record.deleted) continue;
        SyncKey key = SyncKey::make("environment", record.id);
        if (localEnvironments.contains(key.id)) deletedKeys.push_back(std::move(key));
    }
    const auto deletions = static_cast<std::int64_t>(deletedKeys.size());
    const auto total = static_cast<std::int64_t>(localEnvironments.size());
    // With 5 environments here and 3 deletions, 5 < 6 holds the page; with 6 it does not, as 6 < 6
    // is false. Two deletions pass even if they are the only two environments.
    if (deletions > 2 && total < 2 * deletions) {
        pendingGuarded_ = PendingGuarded{.page = std::move(page), .deletedKeys = std::move(deletedKeys)};
        auto report = transport_.reportDeleteGuard(deletions, total);
        // The answer is not looked at: a report that fails must not take the question away from
        // the user.
        co_await std::move(report);
        if (!stillCurrent(ticket)) co_return stop(Stop(SyncAbandoned{}));
        co_return std::optional<Outcome>(Outcome::deleteGuard(deletions, total));
    }

    // Moved before `apply`, which saves the meta, so the cursor and the record states it stands
    // for are written together.
    meta_->cursor = std::max(meta_->cursor, page.cursor);
    apply(page.records, ApplyFlags{.keepLocalEdits = true});
    co_return std::optional<Outcome>();
}

Task<SyncRunner::Step<SyncRunner::Outcome>> SyncRunner::pullAndPush(Ticket ticket) {
    auto pulledStep = pullIncremental(ticket);
    auto pulled = co_await std::move(pulledStep);
    if (!pulled) co_return stop(pulled.error());
    // A question ends the run before the push, so nothing is sent while deletions wait for an
    // answer.
    if (*pulled) co_return **pulled;
    auto next = pushPending(ticket);
    co_return co_await std::move(next);
}

Task<SyncRunner::Step<SyncRunner::Outcome>> SyncRunner::pushPending(Ticket ticket) {
    for (int cycle = 0;;) {
        if (!meta_) co_return Outcome::done();
        // Worked out anew in each cycle, as the push and pull of the previous one may have changed
        // both the records and the meta.
        std::vector<SyncChange> changes = pendingSyncChanges(local_.localSyncRecords(), *meta_);
        if (changes.empty()) co_return Outcome::done();
        // What is cut off still differs from the meta and is found again in the next cycle or run.
        if (changes.size() > kBatchLimit) changes.resize(kBatchLimit);

        // Written ahead, so that a batch the service applied but never answered is sent again
        // under the same id. Without that record the batch is not sent at all.
        const std::string batchId = makeBatchId_();
        meta_->inflight = SyncInflightBatch{batchId, changes};
        // Calls the store directly instead of saveMeta, because a failure has to stop the flow
        // before the batch goes out. The batch is then removed again, as it was never sent.
        if (!metaStore_.save(meta_)) {
            meta_->inflight.reset();
            co_return stop(Stop(SyncStateNotSaved{}));
        }

        auto request = transport_.push(meta_->epoch, batchId, changes);
        auto response = co_await std::move(request);
        if (!stillCurrent(ticket)) co_return stop(Stop(SyncAbandoned{}));
        // The batch stays in the meta, and the next runFlow sends it again under its id.
        if (!response) co_return stop(fromTransport(response.error()));
        meta_->inflight.reset();
        apply(response->results, ApplyFlags{.keepLocalEdits = true, .fromPush = true, .pushed = &changes});

        auto pulledStep = pullIncremental(ticket);
        auto pulled = co_await std::move(pulledStep);
        if (!pulled) co_return stop(pulled.error());
        if (*pulled) co_return **pulled;
        // Ends the run even if changes remain, so records that keep producing changes cannot hold
        // it forever. One run pushes at most kBatchLimit times kPushCyclesPerRun new changes.
        if (++cycle >= kPushCyclesPerRun) co_return Outcome::done();
    }
}

// ---- Applying remote records ---------------------------------------------------------------------

bool SyncRunner::conflictsWithLocal(const SyncRemoteRecord& record, const SyncRecordSet& working) const {
    const SyncKey key = SyncKey::make(record.type, record.id);
    auto local = working.find(key);
    if (record.deleted) return local != working.end();
    const SyncRecordState* state = meta_ ? meta_->state(key) : nullptr;
    const std::optional<FieldMap> noShadow;
    return !sameRecord(local == working.end() ? nullptr : &local->second, state ? state->shadow : noShadow);
}

// Works in three steps: count what the records would destroy and write a backup if needed, lay
// each record over the store and the meta, then commit. `working` mirrors the local records and is
// updated by hand, because later steps look at it and not at the store.
void SyncRunner::apply(const std::vector<SyncRemoteRecord>& records, ApplyFlags flags) {
    if (!meta_) return;
    // The meta is saved even without records, since the caller may have moved the cursor or
    // cleared the batch. With replaceLocal an empty list still has work to do: the local records
    // other than settings are then orphans.
    if (records.empty() && !flags.replaceLocal) {
        saveMeta();
        return;
    }

    SyncRecordSet working = local_.localSyncRecords();

    std::set<SyncKey> pushedUpserts;
    if (flags.pushed != nullptr) {
        for (const auto& change : *flags.pushed)
            if (!change.deleted.value_or(false)) pushedUpserts.insert(SyncKey::make(change.type, change.id));
    }
    auto pushedAsUpsert = [&](const SyncKey& key) { return pushedUpserts.contains(key); };

    std::size_t hits = 0;
    std::size_t conflicts = 0;
    std::vector<SyncKey> orphans;
    std::set<SyncKey> received;
    for (const auto& record : records) {
        const SyncKey key = SyncKey::make(record.type, record.id);
        received.insert(key);
        if (record.deleted && working.contains(key)) ++hits;
        // Replies to this machine's own push are not counted as conflicts.
        if (!flags.fromPush && conflictsWithLocal(record, working)) ++conflicts;
    }
    // Collected before the loop below changes `working`. A record that came as a tombstone counts
    // as received and is removed in the loop, not here.
    if (flags.replaceLocal) {
        for (const auto& [key, fields] : working)
            if (key.type != "settings" && !received.contains(key)) orphans.push_back(key);
    }
    // One copy per flow: later copies in the same run would only rotate the one that holds the
    // state from before the run out of the folder.
    const bool risky = flags.firstSync || hits + orphans.size() > 0 || conflicts >= kConflictsForBackup;
    // Has to stand before the first change to the store below, or the backup would already hold
    // remote data.
    if (risky && !backupWrittenInFlow_) {
        local_.writeSyncBackup();
        backupWrittenInFlow_ = true;
    }

    for (const auto& record : records) {
        const SyncKey key = SyncKey::make(record.type, record.id);
        const std::string metaKey = key.text();
        // A copy, because the entry in the meta is overwritten further down while the old shadow
        // is still needed.
        std::optional<SyncRecordState> state;
        if (auto it = meta_->records.find(metaKey); it != meta_->records.end()) state = it->second;
        auto currentIt = working.find(key);
        const FieldMap* current = currentIt == working.end() ? nullptr : &currentIt->second;

        if (record.deleted) {
            // Remembered even if there is no local record. A tombstone wins over local edits, also
            // with keepLocalEdits.
            meta_->records[metaKey] = SyncRecordState{.version = record.version, .deleted = true};
            if (current != nullptr) {
                local_.applySyncDeletions(record.type, key.id);
                // Keeps `working` true, so that a further record with the same key finds nothing
                // here.
                working.erase(currentIt);
            }
            continue;
        }

        // A live record without data is laid over as an empty map, and as the upsert below is a
        // complete one, its fields take their defaults.
        FieldMap data = record.data.value_or(FieldMap{});
        const bool liveShadowed = state && !state->deleted && state->shadow;
        if (current == nullptr && flags.keepLocalEdits && (liveShadowed || pushedAsUpsert(key))) {
            // Deleted here since the last sync, or while the push that wrote it was under way (or
            // unanswered): the deletion is pushed later against this version instead of the
            // record coming back.
            std::optional<FieldMap> shadow = liveShadowed ? state->shadow : std::optional<FieldMap>(data);
            // The shadow without a local record is what marks the deletion as still to be pushed.
            // Without an earlier shadow it is a copy of the data, made before the data is moved
            // away.
            meta_->records[metaKey] = SyncRecordState{record.version, false, std::move(data), std::move(shadow)};
            continue;
        }

        FieldMap edits;
        if (current != nullptr && flags.keepLocalEdits) {
            const std::optional<FieldMap> base =
                state && !state->deleted ? state->shadow : std::optional<FieldMap>();
            // Without a live earlier state there is no base. With shadow {name A, color red},
            // local {name B, color red} and remote {name A, color blue}, the edit is name B; laid
            // over the remote data it gives {name B, color blue}.
            edits = fieldDiff(*current, base);
        }

        // `true` marks the map as the complete record, so local values for missing keys do not
        // survive. The edits further down go in with `false` and leave the other fields alone.
        std::optional<FieldMap> applied = local_.applySyncUpserts(record.type, key.id, data, true);
        if (!applied) {
            // A record this store does not take (a newer client's type, say): remembered without a
            // shadow, so that its absence here is never pushed as a deletion.
            meta_->records[metaKey] = SyncRecordState{record.version, false, std::move(data), std::nullopt};
            continue;
        }
        // A copy, since `applied` itself is still needed as the shadow. If the store does not take
        // the edits, the record stays as the service sent it.
        FieldMap final = *applied;
        if (!edits.empty()) {
            if (auto laidOver = local_.applySyncUpserts(record.type, key.id, edits, false)) final = std::move(*laidOver);
        }
        working.insert_or_assign(key, std::move(final));
        // The shadow is the state before the edits were laid over. In the example above it says
        // name A while the record says B, so pushPending still finds the edit.
        meta_->records[metaKey] = SyncRecordState{record.version, false, std::move(data), std::move(applied)};
    }

    // The meta was started empty by applyFirstSync and has no entry for these keys, so their
    // removal leaves no shadow behind.
    if (flags.replaceLocal) {
        for (const auto& key : orphans) local_.applySyncDeletions(key.type, key.id);
    }
    // Records first, then the meta. The other way round, a stop in between would leave shadows
    // newer than the stored records, and the old local values would look like fresh edits to push.
    local_.commitSyncChanges();
    saveMeta();
}

}  // namespace qv

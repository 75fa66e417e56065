/*
 * Decides when an extension's background runs and holds back the work meant for it until it can
 * take it. It begins by reading the kept record, then moves from stopped through waitingForPages
 * and starting to running, and back to stopped when idle; shutDown is final. deliver() queues,
 * runs or drops work by that state, and the events the background listens to decide whether a
 * delivery is worth a start. Timers and the reading task hold alive_ weakly, since they can
 * outlast the object.
 */
#include "extensions/BackgroundLifetime.hpp"

#include "extensions/core/Bundle.hpp"
#include "extensions/core/ExtensionStorage.hpp"
#include "platform/Log.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

// A version 2 page or scripts runs for as long as its extension is loaded unless its manifest
// says "persistent": false; a service worker never does.
bool persistentBackground(const qx::Bundle& bundle) {
    const qx::Background& background = bundle.background();
    if (background.kind == qx::Background::Kind::serviceWorker) return false;
    const auto& manifest = bundle.manifest();
    auto object = manifest.find("background");
    if (object == manifest.end() || !object->is_object()) return true;
    auto persistent = object->find("persistent");
    // Only a boolean false makes it run on demand: a missing key or a string "false" leaves it
    // persistent.
    return persistent == object->end() || !persistent->is_boolean() || persistent->get<bool>();
}

using Record = qx::ExtensionStorage::BackgroundRecord;

Record readRecord(fs::path root, Uuid environmentId, std::string id) {
    return qx::ExtensionStorage(std::move(root), environmentId).background(id);
}

bool writeRecord(fs::path root, Uuid environmentId, std::string id, Record record) {
    return qx::ExtensionStorage(std::move(root), environmentId).setBackground(id, record);
}

// Takes everything by value because the task is detached: the write can finish after the lifetime
// that asked for it is gone.
Task<void> keepRecord(fs::path root, Uuid environmentId, std::string id, Record record) {
    co_await runInBackground(writeRecord, std::move(root), environmentId, std::move(id), std::move(record));
}

}  // namespace

BackgroundLifetime::BackgroundLifetime(const qx::ContextSpec& spec, Uuid environmentId, fs::path storageRoot,
                                       std::shared_ptr<const Settings> settings, Hooks hooks)
    : id_(spec.uniqueIdentifier), name_(spec.bundle->displayName()), version_(spec.bundle->version()),
      onDemand_(!persistentBackground(*spec.bundle)), environmentId_(environmentId),
      storageRoot_(std::move(storageRoot)), settings_(std::move(settings)), hooks_(std::move(hooks)) {}

BackgroundLifetime::~BackgroundLifetime() { shutdown(); }

void BackgroundLifetime::begin() { read(alive_, this).detach(); }

Task<void> BackgroundLifetime::read(std::weak_ptr<bool> alive, BackgroundLifetime* self) {
    Record record = co_await runInBackground(readRecord, self->storageRoot_, self->environmentId_, self->id_);
    // The object may be destroyed or shut down during the read; alive is tested first, as self
    // can't be touched once it has expired.
    if (alive.expired() || self->state_ != State::reading) co_return;
    // No record means an install. A record of "1.0" under version "1.1" is an update with "1.0" as
    // the previous version; the same version, or an empty one, is a plain startup.
    if (!record.loaded) {
        self->start_ = Start::install;
    } else if (!record.version.empty() && record.version != self->version_) {
        self->start_ = Start::update;
        self->previousVersion_ = record.version;
    } else {
        self->start_ = Start::startup;
    }
    // A record without a list leaves events_ unset, which is not the same as an empty list: see
    // listensTo().
    if (record.events) self->events_ = std::set<std::string>(record.events->begin(), record.events->end());
    // Written at once, so that an install is reported once even when this run ends early.
    Record now{true, self->version_, record.events};
    if (!co_await runInBackground(writeRecord, self->storageRoot_, self->environmentId_, self->id_, now))
        logWarning("extensions", "Extension \"" + self->name_ + "\": what its background listens to can't be kept");
    if (alive.expired() || self->state_ != State::reading) co_return;
    self->state_ = State::stopped;

    // Must it run now? A persistent one always; another to hear how it was installed, updated or
    // started when it listens to that, or to learn what it listens to.
    bool startNow = !self->onDemand_ || self->start_ != Start::startup || !self->events_ ||
                    self->events_->contains("runtime.onStartup");
    // Work delivered during the read is still queued, and one event the background listens to is
    // enough to start it.
    for (const Queued& queued : self->queue_)
        if (self->listensTo(queued.event)) startNow = true;
    if (startNow) {
        self->requestStart(self->start_);
        co_return;
    }
    // A start of this run that was not needed hears nothing of it later.
    self->firstStartDone_ = true;
    // Nothing in the queue is listened to at this point, so the work runs with the background
    // stopped.
    self->flush();
}

// An unset list counts as listening to everything, so no event is lost before the background has
// told its own; an empty list listens to nothing.
bool BackgroundLifetime::listensTo(const std::string& event) const { return !events_ || events_->contains(event); }

// The flag is kept even when no start is waiting, so that a later requestStart() opens at once.
void BackgroundLifetime::pagesRequested() {
    if (pagesRequested_) return;
    pagesRequested_ = true;
    pagesWait_.cancel();
    if (state_ == State::waitingForPages) open();
}

void BackgroundLifetime::requestStart(Start start) {
    if (state_ != State::stopped) return;
    // Only the first start carries install, update or startup; any later one is a wake.
    start_ = firstStartDone_ ? Start::wake : start;
    state_ = State::waitingForPages;
    if (pagesRequested_) {
        open();
        return;
    }
    // If no page is requested within pagesWaitSeconds, the wait ends as though one had been, and
    // the background opens anyway.
    pagesWait_ = GLibScheduler::shared().schedule(settings_->pagesWaitSeconds, [weak = std::weak_ptr<bool>(alive_), this] {
        if (!weak.expired()) pagesRequested();
    });
}

void BackgroundLifetime::open() {
    if (state_ != State::waitingForPages) return;
    // Set before the hook is called, so a start that fails counts as the first one too.
    firstStartDone_ = true;
    state_ = State::starting;
    if (!hooks_.open(start_ == Start::install || start_ == Start::update)) {
        state_ = State::stopped;
        // Nothing will run: what waited goes on without the background.
        events_ = std::set<std::string>();
        // With the list now empty and the state stopped, later deliveries also run at once instead
        // of trying another start. The kept record is not changed.
        flush();
        return;
    }
    // A background that doesn't report in time is treated as running, so the queue can't wait
    // forever. events_ stays as it was, and a didStart() that comes later is ignored.
    startWait_ = GLibScheduler::shared().schedule(settings_->startSeconds, [weak = std::weak_ptr<bool>(alive_), this] {
        if (weak.expired() || state_ != State::starting) return;
        logWarning("extensions", "Extension \"" + name_ + "\": its background did not start in time");
        becameReady();
    });
}

void BackgroundLifetime::didStart(const std::vector<std::string>& events) {
    if (state_ != State::starting) return;
    events_ = std::set<std::string>(events.begin(), events.end());
    remember();
    becameReady();
}

void BackgroundLifetime::didListen(const std::vector<std::string>& events) {
    if (state_ != State::running) return;
    // Compared as sets, so a new order or a repeated name causes no write.
    std::set<std::string> now(events.begin(), events.end());
    if (events_ && *events_ == now) return;
    events_ = std::move(now);
    remember();
}

void BackgroundLifetime::remember() {
    if (!events_) return;
    Record record{true, version_, std::vector<std::string>(events_->begin(), events_->end())};
    keepRecord(storageRoot_, environmentId_, id_, std::move(record)).detach();
}

// The order matters: the state is running before the hook and the queue are served, so what they
// deliver runs directly. The started hook comes before the queued work, and the idle timer is
// armed last.
void BackgroundLifetime::becameReady() {
    startWait_.cancel();
    state_ = State::running;
    // Reset to wake as it is taken, so an install, update or startup is reported once.
    const Start start = std::exchange(start_, Start::wake);
    if (start != Start::wake && hooks_.started) hooks_.started(start, previousVersion_);
    flush();
    armIdle();
}

void BackgroundLifetime::flush() {
    // Work queued while this runs (a delivery that answers at once) waits for the next round.
    std::deque<Queued> ready = std::exchange(queue_, {});
    for (Queued& queued : ready) {
        // A piece of work may shut the lifetime down; the rest of the round is then dropped.
        if (state_ == State::shutDown) return;
        queued.work();
    }
}

void BackgroundLifetime::deliver(const std::string& event, std::function<void()> work) {
    switch (state_) {
    case State::shutDown:
        return;
    case State::running:
        activity();
        work();
        return;
    case State::reading:
    case State::waitingForPages:
    case State::starting:
        queue_.push_back(Queued{event, std::move(work)});
        return;
    case State::stopped:
        if (!listensTo(event)) {
            work();
            return;
        }
        // Queued before the start is requested, because requestStart() can open at once and, if
        // that fails, flush the queue before it returns.
        queue_.push_back(Queued{event, std::move(work)});
        requestStart(Start::wake);
        return;
    }
}

// The pointer returned is null and only its deleter counts: copies share one hold, which ends with
// the last of them. Don't test it as a bool.
std::shared_ptr<void> BackgroundLifetime::hold() {
    ++holds_;
    return std::shared_ptr<void>(nullptr, [weak = std::weak_ptr<bool>(alive_), this](void*) {
        if (weak.expired()) return;
        --holds_;
        // The end of a hold counts as activity, so a full idle period follows it.
        activity();
    });
}

void BackgroundLifetime::activity() {
    if (state_ == State::running) armIdle();
}

void BackgroundLifetime::armIdle() {
    if (!onDemand_ || state_ != State::running) return;
    idle_ = GLibScheduler::shared().schedule(settings_->idleSeconds, [weak = std::weak_ptr<bool>(alive_), this] {
        if (weak.expired() || state_ != State::running) return;
        // Still needed: look again after another whole period. With idleSeconds at 30, a port
        // closed 5 seconds after this check keeps the background for 25 more, unless activity
        // restarts the timer.
        if (holds_ > 0 || (hooks_.needed && hooks_.needed())) {
            armIdle();
            return;
        }
        stop();
    });
}

void BackgroundLifetime::stop() {
    idle_.cancel();
    startWait_.cancel();
    if (hooks_.close) hooks_.close();
    // When called from shutdown(), the final state must stay.
    if (state_ != State::shutDown) state_ = State::stopped;
}

void BackgroundLifetime::shutdown() {
    if (state_ == State::shutDown) return;
    // Set before the hook closes the view, so deliveries made meanwhile are dropped and no start
    // is accepted. Queued work is discarded without being run.
    state_ = State::shutDown;
    queue_.clear();
    pagesWait_.cancel();
    stop();
}

}  // namespace qv

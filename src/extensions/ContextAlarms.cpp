/*
 * Answers the alarms.* calls from an in-memory set and runs a single timer for whichever alarm is
 * due next. begin loads the kept set, then answers the calls that queued up meanwhile and arms the
 * timer. Each change is written back and the timer set anew, and a firing timer does the same
 * before the next wait.
 */
#include "extensions/ContextAlarms.hpp"

#include "extensions/KeptList.hpp"
#include "extensions/core/ExtensionBridge.hpp"
#include "extensions/core/ExtensionStorage.hpp"

#include <algorithm>

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

ContextAlarms::ContextAlarms(fs::path storageRoot, Uuid environmentId, std::string uniqueIdentifier,
                             std::string displayName, std::function<double()> minimumMinutes, Due due)
    : storageRoot_(std::move(storageRoot)), environmentId_(environmentId), id_(std::move(uniqueIdentifier)),
      name_(std::move(displayName)), minimumMinutes_(std::move(minimumMinutes)), due_(std::move(due)) {}

ContextAlarms::~ContextAlarms() = default;

void ContextAlarms::begin() { read(alive_, this).detach(); }

Task<void> ContextAlarms::read(std::weak_ptr<bool> alive, ContextAlarms* self) {
    json kept = co_await KeptList::read(self->storageRoot_, self->environmentId_, self->id_, &qx::ExtensionStorage::alarms);
    if (alive.expired()) co_return;
    self->alarms_ = qx::AlarmSet::fromJson(kept);
    // Set before the queued calls run, so that a call made from one of their replies is answered
    // directly.
    self->read_ = true;
    for (auto& call : std::exchange(self->waiting_, {})) call();
    self->arm();
}

void ContextAlarms::keep() {
    if (!kept_)
        kept_ = std::make_shared<KeptList>(storageRoot_, environmentId_, id_, name_, "its alarms",
                                           &qx::ExtensionStorage::setAlarms);
    kept_->keep(alarms_.toJson());
}

void ContextAlarms::arm() {
    timer_.cancel();
    auto next = alarms_.nextDue();
    if (!next) return;
    // Times are in milliseconds and the timer takes seconds: an alarm 90000 ms ahead waits 90 s,
    // and one missed while nothing ran waits 0.
    const double seconds = std::max(0.0, (*next - millisecondsNow()) / 1000);
    timer_ = GLibScheduler::shared().schedule(seconds, [alive = std::weak_ptr<bool>(alive_), this] {
        if (alive.expired()) return;
        // A timer that fires slightly early finds nothing due and is just armed again.
        auto due = alarms_.takeDue(millisecondsNow());
        // Written before anyone is told, because due_ may destroy this object; the check after
        // each report is there for the same reason.
        if (!due.empty()) keep();
        for (const auto& alarm : due) {
            due_(qx::AlarmSet::toJson(alarm));
            if (alive.expired()) return;
        }
        arm();
    });
}

void ContextAlarms::call(const std::string& api, const json& args, Reply reply) {
    if (!read_) {
        // Copies the arguments, since the caller's references end before the kept alarms are read.
        waiting_.push_back([this, api, args, reply] { answer(api, args, reply); });
        return;
    }
    answer(api, args, reply);
}

void ContextAlarms::answer(const std::string& api, const json& args, const Reply& reply) {
    const std::string name = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
    if (api == "alarms.create") {
        // Missing alarm details are passed as null, and the minimum is asked for anew at each
        // creation.
        auto made = alarms_.create(name, args.size() > 1 ? args[1] : json(), millisecondsNow(), minimumMinutes_());
        if (!made) {
            reply->error(made.error());
            return;
        }
        keep();
        arm();
        reply->result(json());
    } else if (api == "alarms.get") {
        const auto* alarm = alarms_.get(name);
        reply->result(alarm != nullptr ? qx::AlarmSet::toJson(*alarm) : json());
    } else if (api == "alarms.getAll") {
        reply->result(alarms_.toJson());
    } else if (api == "alarms.clear" || api == "alarms.clearAll") {
        const bool cleared = api == "alarms.clear" ? alarms_.clear(name) : alarms_.clearAll();
        // When nothing was cleared, neither the file nor the timer needs to change.
        if (cleared) {
            keep();
            arm();
        }
        reply->result(cleared);
    } else {
        reply->error(qx::notAvailable(api));
    }
}

}  // namespace qv

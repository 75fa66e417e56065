// alarms.*: kept on disk, so that alarms set in an earlier run are due in this one too.

#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"
#include "extensions/KeptList.hpp"
#include "extensions/core/ExtensionStorage.hpp"
#include "platform/Log.hpp"

#include <algorithm>

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Task<void> readAlarms(std::weak_ptr<ContextRuntime> weak, fs::path root, Uuid environmentId, std::string id) {
    json kept = co_await KeptList::read(std::move(root), environmentId, std::move(id), &qx::ExtensionStorage::alarms);
    auto context = weak.lock();
    if (!context || !context->loaded()) co_return;
    context->alarmsKept(qx::AlarmSet::fromJson(kept));
}

}  // namespace

void addAlarmsApi(ApiTable& table) {
    table.add("alarms.", ApiAccess::pages,
              [](ApiCall& call) { call.context.alarmsCall(call.api(), call.args(), std::move(call.reply)); });
}

void ContextRuntime::readKeptAlarms(const std::shared_ptr<ContextRuntime>& context) {
    readAlarms(context, context->services->storageRoot, context->environmentId, context->spec.uniqueIdentifier).detach();
}

void ContextRuntime::alarmsKept(qx::AlarmSet kept) {
    alarms = std::move(kept);
    alarmsRead = true;
    for (auto& call : std::exchange(alarmCalls, {})) call();
    armAlarm();
}

void ContextRuntime::keepAlarms() {
    if (!services) return;
    if (!keptAlarms)
        keptAlarms = std::make_shared<KeptList>(services->storageRoot, environmentId, spec.uniqueIdentifier,
                                                spec.bundle->displayName(), "its alarms", &qx::ExtensionStorage::setAlarms);
    keptAlarms->keep(alarms.toJson());
}

void ContextRuntime::armAlarm() {
    alarmTimer.cancel();
    auto next = alarms.nextDue();
    if (!next || !loaded()) return;
    const double seconds = std::max(0.0, (*next - millisecondsNow()) / 1000);
    alarmTimer = GLibScheduler::shared().schedule(seconds, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->loaded()) return;
        auto due = self->alarms.takeDue(millisecondsNow());
        if (!due.empty()) self->keepAlarms();
        // An alarm is an event the background listens to: a stopped one is started for it.
        for (const auto& alarm : due)
            self->fire("alarms.onAlarm", json::array({qx::AlarmSet::toJson(alarm)}), Audience::pages);
        self->armAlarm();
    });
}

void ContextRuntime::alarmsCall(const std::string& api, const json& args, Reply reply) {
    if (!spec.grantedPermissions.contains("alarms")) {
        reply->error(qx::notAvailable(api));
        return;
    }
    if (!alarmsRead) {
        alarmCalls.push_back([weak = weak_from_this(), api, args, reply] {
            if (auto self = weak.lock()) self->alarmsCall(api, args, reply);
        });
        return;
    }
    const std::string name = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
    if (api == "alarms.create") {
        auto made = alarms.create(name, args.size() > 1 ? args[1] : json(), millisecondsNow(),
                                  services->alarmMinimumMinutes);
        if (!made) {
            reply->error(made.error());
            return;
        }
        keepAlarms();
        armAlarm();
        reply->result(json());
    } else if (api == "alarms.get") {
        const auto* alarm = alarms.get(name);
        reply->result(alarm != nullptr ? qx::AlarmSet::toJson(*alarm) : json());
    } else if (api == "alarms.getAll") {
        reply->result(alarms.toJson());
    } else if (api == "alarms.clear" || api == "alarms.clearAll") {
        const bool cleared = api == "alarms.clear" ? alarms.clear(name) : alarms.clearAll();
        if (cleared) {
            keepAlarms();
            armAlarm();
        }
        reply->result(cleared);
    } else {
        reply->error(qx::notAvailable(api));
    }
}

}  // namespace qv

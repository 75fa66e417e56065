// alarms.*, answered by the context's ContextAlarms.

#include "extensions/ContextAlarms.hpp"
#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"

namespace qv {

using nlohmann::json;

void addAlarmsApi(ApiTable& table) {
    table.add("alarms.", ApiAccess::pages,
              [](ApiCall& call) { call.context.alarmsCall(call.api(), call.args(), std::move(call.reply)); });
}

void ContextRuntime::alarmsCall(const std::string& api, const json& args, Reply reply) {
    if (alarms_) alarms_->call(api, args, std::move(reply));
    else reply->error(qx::notAvailable(api));
}

void ContextRuntime::startAlarms() {
    if (!spec.grantedPermissions.contains("alarms")) return;
    alarms_ = std::make_unique<ContextAlarms>(
        services->storageRoot, environmentId, spec.uniqueIdentifier, spec.bundle->displayName(),
        [this] { return services->alarmMinimumMinutes; },
        // An alarm is an event the background listens to: a stopped one is started for it.
        [this](const json& alarm) { fire("alarms.onAlarm", json::array({alarm}), Audience::pages); });
    alarms_->begin();
}

}  // namespace qv

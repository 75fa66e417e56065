// alarms.*, answered by the context's ContextAlarms.

#include "extensions/ContextAlarms.hpp"
#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"

namespace qv {

using nlohmann::json;

void addAlarmsApi(ApiTable& table) {
    table.add("alarms.", ApiAccess::pages, [](ApiCall& call) {
        if (call.context.alarms) call.context.alarms->call(call.api(), call.args(), std::move(call.reply));
        else call.reply->error(qx::notAvailable(call.api()));
    });
}

void ContextRuntime::startAlarms() {
    if (!spec.grantedPermissions.contains("alarms")) return;
    alarms = std::make_unique<ContextAlarms>(
        services->storageRoot, environmentId, spec.uniqueIdentifier, spec.bundle->displayName(),
        [this] { return services->alarmMinimumMinutes; },
        // An alarm is an event the background listens to: a stopped one is started for it.
        [this](const json& alarm) { fire("alarms.onAlarm", json::array({alarm}), Audience::pages); });
    alarms->begin();
}

}  // namespace qv

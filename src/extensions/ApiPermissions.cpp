// permissions.*: what the extension holds, and asking the user for its optional ones. What is
// granted here is kept for later runs (beside the alarms) until the extension removes it.

#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"
#include "extensions/KeptList.hpp"
#include "extensions/core/ExtensionStorage.hpp"
#include "platform/Log.hpp"

#include <algorithm>

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

void ContextRuntime::readKeptGrants(const std::shared_ptr<ContextRuntime>& context) {
    [](std::weak_ptr<ContextRuntime> weak, fs::path root, Uuid environmentId, std::string id) -> Task<void> {
        json kept = co_await KeptList::read(std::move(root), environmentId, std::move(id), &qx::ExtensionStorage::grants);
        auto self = weak.lock();
        if (!self || !self->loaded()) co_return;
        self->grants_.restore(kept);
    }(context, context->services->storageRoot, context->environmentId, context->spec.uniqueIdentifier).detach();
}

void addPermissionsApi(ApiTable& table) {
    table.add("permissions.", ApiAccess::pages, [](ApiCall& call) {
        // A prompt only answers the user's own act, never a page that asks as it loads. The
        // background is a page no one sees, whose activation comes from the runtime's own
        // deliveries, never from the user.
        const bool background = call.sender.page != nullptr && call.sender.page->isBackground;
        if (call.api() == "permissions.request" && (!call.call.userGesture || background)) {
            call.reply->error("This function must be called during a user gesture");
            return;
        }
        call.context.permissionsCall(call.sender, call.api(), call.args(), std::move(call.reply));
    });
}

void ContextRuntime::permissionsCall(const Sender& sender, const std::string& api, const json& args, Reply reply) {
    if (api == "permissions.getAll") {
        qx::PermissionSet all{spec.grantedPermissions, {}};
        for (const qx::MatchPattern& pattern : spec.grantedMatchPatterns) all.origins.insert(pattern.string());
        reply->result(qx::permissionSetJson(all));
        return;
    }
    auto set = qx::readPermissionSet(args.empty() ? json() : args[0]);
    if (!set) {
        reply->error(set.error());
        return;
    }
    if (api == "permissions.contains") {
        reply->result(qx::holds(spec, *set));
        return;
    }
    const qx::PermissionSet optional = qx::optionalPermissions(*spec.bundle);
    const bool allOptional = std::ranges::includes(optional.permissions, set->permissions) &&
                             std::ranges::includes(optional.origins, set->origins);
    if (api == "permissions.remove") {
        if (!allOptional) {
            reply->error("You cannot remove required permissions.");
            return;
        }
        grants_.remove(*set);
        fire("permissions.onRemoved", json::array({qx::permissionSetJson(*set)}), Audience::pages);
        reply->result(true);
        return;
    }
    if (api != "permissions.request") {
        reply->error(qx::notAvailable(api));
        return;
    }
    if (!allOptional) {
        reply->error("Only permissions specified in the manifest may be requested.");
        return;
    }
    if (qx::holds(spec, *set)) {
        reply->result(true);
        return;
    }
    std::vector<std::string> asked(set->permissions.begin(), set->permissions.end());
    asked.insert(asked.end(), set->origins.begin(), set->origins.end());
    // One prompt lists all of it; the answer grants all or nothing.
    tabsFor()->promptForPermissions(
        caller(sender), std::move(asked), [weak = weak_from_this(), set = *set, reply](std::vector<std::string> granted) {
            auto self = weak.lock();
            if (!self || !self->loaded()) return;
            if (granted.empty()) {
                reply->result(false);
                return;
            }
            self->grants_.add(set);
            self->fire("permissions.onAdded", json::array({qx::permissionSetJson(set)}), Audience::pages);
            reply->result(true);
        });
}

}  // namespace qv

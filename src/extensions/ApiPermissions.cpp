// permissions.*: what the extension holds, and asking the user for its optional ones. What is
// granted here lasts as long as the context.

#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"

#include <algorithm>

namespace qv {

using nlohmann::json;

void addPermissionsApi(ApiTable& table) {
    table.add("permissions.", ApiAccess::pages, [](ApiCall& call) {
        // A prompt only answers the user's own act, never a page that asks as it loads.
        if (call.api() == "permissions.request" && !call.call.userGesture) {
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
        for (const std::string& permission : set->permissions) spec.grantedPermissions.erase(permission);
        std::erase_if(spec.grantedMatchPatterns,
                      [&](const qx::MatchPattern& pattern) { return set->origins.contains(pattern.string()); });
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
            self->spec.grantedPermissions.insert(set.permissions.begin(), set.permissions.end());
            for (const std::string& origin : set.origins)
                if (!qx::holds(self->spec, qx::PermissionSet{{}, {origin}}))
                    if (auto pattern = qx::MatchPattern::parse(origin)) self->spec.grantedMatchPatterns.push_back(*pattern);
            self->fire("permissions.onAdded", json::array({qx::permissionSetJson(set)}), Audience::pages);
            reply->result(true);
        });
}

}  // namespace qv

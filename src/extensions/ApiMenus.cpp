// contextMenus.* (and menus.*, the same calls under the name the bridge gives them both): the
// items live in ExtensionMenus, kept on disk; a click on one comes back as onClicked.

#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"
#include "extensions/ExtensionMenus.hpp"

namespace qv {

using nlohmann::json;

void addMenusApi(ApiTable& table) {
    table.add("contextMenus.", ApiAccess::pages, [](ApiCall& call) {
        ContextRuntime& context = call.context;
        if (!context.menus || !ExtensionMenus::offeredTo(context.spec.grantedPermissions)) {
            call.reply->error(qx::notAvailable(call.api()));
            return;
        }
        context.menus->call(call.api(), call.args(), [reply = std::move(call.reply)](auto answer) {
            if (answer) reply->result(*answer);
            else reply->error(answer.error());
        });
    });
}

void ContextRuntime::startMenus(const std::shared_ptr<ContextRuntime>& context) {
    const qx::ContextSpec& spec = context->spec;
    // Asked for at install or later: the items made in an earlier run show before the
    // background runs again.
    if (!ExtensionMenus::offeredTo(spec.grantedPermissions) &&
        !ExtensionMenus::offeredTo(qx::optionalPermissions(*spec.bundle).permissions))
        return;
    context->menus = std::make_shared<ExtensionMenus>(context->services->storageRoot, context->environmentId,
                                                      spec.uniqueIdentifier, spec.bundle->displayName());
    ExtensionMenus::read(context->menus);
}

std::vector<ExtensionMenus::Entry> ContextRuntime::menuEntries(const RuntimeEnvironment& environment, Uuid tab,
                                                               const qx::MenuTarget& target) {
    std::vector<ExtensionMenus::Entry> entries;
    for (const auto& [_, context] : environment.contexts) {
        if (!context->menus || !ExtensionMenus::offeredTo(context->spec.grantedPermissions)) continue;
        auto entry = context->menus->entry(target, [weak = std::weak_ptr(context), tab](json info) {
            auto self = weak.lock();
            if (!self || !self->loaded()) return;
            json seen;
            // The user's click on the extension's item gives it the tab (activeTab).
            if (auto id = self->extensionTabId(tab)) {
                seen = self->tabObject(*id);
                self->activeTabGrants.insert(*id);
            }
            self->fire("contextMenus.onClicked", json::array({std::move(info), std::move(seen)}), Audience::pages);
        });
        if (entry) entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace qv

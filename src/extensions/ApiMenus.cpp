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

namespace {

// A click on one of the context's items is its contextMenus.onClicked, with the tab the user
// gives it by the click (activeTab).
ExtensionMenus::Clicked onClicked(const std::shared_ptr<ContextRuntime>& context, std::optional<int> tabId) {
    return [weak = std::weak_ptr(context), tabId](json info) {
        auto self = weak.lock();
        if (!self || !self->loaded()) return;
        json seen;
        // Granted before the tab is described: the extension hears the tab it was given.
        if (tabId) {
            self->grantActiveTab(*tabId);
            seen = self->tabObject(*tabId);
        }
        self->fire("contextMenus.onClicked", json::array({std::move(info), std::move(seen)}), ContextRuntime::Audience::pages);
    };
}

bool showsMenus(const ContextRuntime& context) {
    return context.menus && ExtensionMenus::offeredTo(context.spec.grantedPermissions);
}

}  // namespace

std::vector<ExtensionMenus::Entry> ContextRuntime::menuEntries(const RuntimeEnvironment& environment, Uuid tab,
                                                               const qx::MenuTarget& target) {
    std::vector<ExtensionMenus::Entry> entries;
    for (const auto& [_, context] : environment.contexts) {
        if (!showsMenus(*context)) continue;
        if (auto entry = context->menus->entry(target, onClicked(context, context->extensionTabId(tab))))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<qx::ActionMenu> ContextRuntime::actionMenu(const std::shared_ptr<ContextRuntime>& context,
                                                         std::optional<int> tabId) {
    if (!context->loaded() || !showsMenus(*context)) return std::nullopt;
    qx::MenuTarget target{.action = true};
    if (const TabView* tab = tabId ? context->viewOfTab(*tabId) : nullptr)
        if (const char* uri = webkit_web_view_get_uri(tab->view)) target.pageUrl = uri;
    auto entry = context->menus->entry(target, onClicked(context, tabId));
    if (!entry) return std::nullopt;
    return qx::ActionMenu{std::move(entry->items), std::move(entry->choose)};
}

}  // namespace qv

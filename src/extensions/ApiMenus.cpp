// contextMenus.* (and menus.*, the same calls under the name the bridge gives them both): the
// items live in ExtensionMenus, kept on disk; a click on one comes back as onClicked.

#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"
#include "extensions/ExtensionMenus.hpp"

namespace qv {

using nlohmann::json;

void addMenusApi(ApiTable& table) {
    table.add("contextMenus.", ApiAccess::pages,
              [](ApiCall& call) { call.context.menusCall(call.api(), call.args(), std::move(call.reply)); });
}

void ContextRuntime::menusCall(const std::string& api, const json& args, Reply reply) {
    if (!showsMenus()) {
        reply->error(qx::notAvailable(api));
        return;
    }
    menus_->call(api, args, [reply = std::move(reply)](auto answer) {
        if (answer) reply->result(*answer);
        else reply->error(answer.error());
    });
}

bool ContextRuntime::showsMenus() const { return menus_ && ExtensionMenus::offeredTo(spec.grantedPermissions); }

void ContextRuntime::startMenus(const std::shared_ptr<ContextRuntime>& context) {
    const qx::ContextSpec& spec = context->spec;
    // Asked for at install or later: the items made in an earlier run show before the
    // background runs again.
    if (!ExtensionMenus::offeredTo(spec.grantedPermissions) &&
        !ExtensionMenus::offeredTo(qx::optionalPermissions(*spec.bundle).permissions))
        return;
    context->menus_ = std::make_shared<ExtensionMenus>(context->services->storageRoot, context->environmentId,
                                                       spec.uniqueIdentifier, spec.bundle->displayName());
    ExtensionMenus::read(context->menus_);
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

}  // namespace

std::vector<ExtensionMenus::Entry> ContextRuntime::menuEntries(const RuntimeEnvironment& environment, Uuid tab,
                                                               const qx::MenuTarget& target) {
    std::vector<ExtensionMenus::Entry> entries;
    for (const auto& [_, context] : environment.contexts) {
        if (!context->showsMenus()) continue;
        if (auto entry = context->menus_->entry(target, onClicked(context, context->extensionTabId(tab))))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<qx::ActionMenu> ContextRuntime::actionMenu(const std::shared_ptr<ContextRuntime>& context,
                                                         std::optional<int> tabId) {
    if (!context->loaded() || !context->showsMenus()) return std::nullopt;
    qx::MenuTarget target{.action = true};
    if (const TabView* tab = tabId ? context->viewOfTab(*tabId) : nullptr)
        if (const char* uri = webkit_web_view_get_uri(tab->view)) target.pageUrl = uri;
    auto entry = context->menus_->entry(target, onClicked(context, tabId));
    if (!entry) return std::nullopt;
    return qx::ActionMenu{std::move(entry->items), std::move(entry->choose)};
}

}  // namespace qv

// tabs.*, windows.* as the tabs layer answers them, messages and ports to a tab's content
// scripts, and action.*.

#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"

namespace qv {

using nlohmann::json;

void addTabsApi(ApiTable& table) {
    table.add("tabs.connect", ApiAccess::pages, [](ApiCall& call) {
        ContextRuntime& context = call.context;
        const json& args = call.args();
        const json id = args.empty() ? json() : args[0];
        const json info = args.size() > 1 ? args[1] : json();
        const TabView* tab = id.is_number_integer() ? context.viewOfTab(id.get<int>()) : nullptr;
        std::vector<PortEndpoint> targets;
        if (tab != nullptr)
            targets = context.tabEndpoints(webkit_web_view_get_user_content_manager(tab->view),
                                           ContextRuntime::frameOption(info), ContextRuntime::endpointOf(call.sender));
        context.openPort(ContextRuntime::endpointOf(call.sender), context.senderObject(call.sender), targets, info,
                         std::move(call.reply));
    });
    table.add("tabs.sendMessage", ApiAccess::pages,
              [](ApiCall& call) { call.context.sendToTab(call.sender, call.args(), std::move(call.reply)); });
    auto tabsCall = [](ApiCall& call) { call.reply->send(call.context.tabsCall(call.sender, call.api(), call.args())); };
    table.add("tabs.", ApiAccess::pages, tabsCall);
    table.add("windows.", ApiAccess::pages, tabsCall);
}

void addActionApi(ApiTable& table) {
    // action.openPopup and browserAction.openPopup: from a page of the extension the person has
    // in front (its pop-up, its options page, its page in a tab), never from its background,
    // whose activation the runtime's own deliveries set and so says nothing of the person.
    table.add("action.openPopup", ApiAccess::pages, [](ApiCall& call) {
        const ExtensionPage* page = call.sender.page;
        // A page framed into a site is the site's to show; the page a tab shows is the person's.
        if (page == nullptr || page->isBackground || (page->isFramed && call.sender.frameId != 0)) {
            call.reply->error("Failed to open popup.");
            return;
        }
        if (call.context.tabsFor()->openPopup(call.context.caller(call.sender))) call.reply->result(json());
        else call.reply->error("Failed to open popup.");
    });
    table.add("action.", ApiAccess::pages, [](ApiCall& call) {
        ContextRuntime& context = call.context;
        bool changed = false;
        auto result = context.action.apply(call.api().substr(7), call.args(), changed);
        if (changed && context.actionChanged) context.actionChanged();
        if (result) call.reply->result(*result);
        else call.reply->error(result.error());
    });
}

void ContextRuntime::sendToTab(const Sender& sender, const json& args, Reply reply) {
    const json id = args.empty() ? json() : args[0];
    const TabView* tab = id.is_number_integer() ? viewOfTab(id.get<int>()) : nullptr;
    if (tab == nullptr) {
        reply->error("No tab with id: " + id.dump() + ".");
        return;
    }
    // To the frame the options name, or to every frame of the tab; the first answer wins.
    json payload = {{"message", args.size() > 1 ? args[1] : json()}, {"sender", {{"id", spec.uniqueIdentifier}}}};
    deliverMessage(tabEndpoints(webkit_web_view_get_user_content_manager(tab->view),
                                frameOption(args.size() > 2 ? args[2] : json()), endpointOf(sender)),
                   payload, std::move(reply));
}

std::string ContextRuntime::tabsCall(const Sender& sender, const std::string& api, const json& args) {
    const qx::TabsCaller caller = this->caller(sender);
    const bool own = services->tabs != nullptr;
    if (!own && api != "tabs.query" && api != "tabs.get" && api != "tabs.getCurrent") return qx::bridgeError(qx::notAvailable(api));
    qx::ExtensionTabs& tabs = *tabsFor();
    auto arg = [&](size_t index) { return index < args.size() ? args[index] : json(); };
    auto object = [&](size_t index) { return arg(index).is_object() ? arg(index) : json::object(); };
    // tabs.update([tabId,] properties) and the like: a leading tab id is optional.
    const bool leadingId = arg(0).is_number_integer();
    const std::optional<int> tabId = leadingId ? std::optional(arg(0).get<int>()) : std::nullopt;
    const size_t rest = leadingId ? 1 : 0;
    auto integer = [&](size_t index) { return arg(index).is_number_integer() ? arg(index).get<int>() : 0; };
    qx::TabsReply answer = std::unexpected(qx::notAvailable(api));
    if (api == "tabs.query") answer = tabs.query(caller, object(0));
    else if (api == "tabs.get") answer = tabs.get(caller, integer(0));
    else if (api == "tabs.getCurrent") answer = tabs.getCurrent(caller);
    else if (api == "tabs.create") answer = tabs.create(caller, object(0));
    else if (api == "tabs.update") answer = tabs.update(caller, tabId, object(rest));
    else if (api == "tabs.remove") answer = tabs.remove(caller, arg(0));
    else if (api == "tabs.reload") answer = tabs.reload(caller, tabId, object(rest));
    else if (api == "tabs.goBack") answer = tabs.goBack(caller, tabId);
    else if (api == "tabs.goForward") answer = tabs.goForward(caller, tabId);
    else if (api == "windows.getCurrent") answer = tabs.getCurrentWindow(caller, object(0));
    else if (api == "windows.getLastFocused") answer = tabs.getLastFocusedWindow(caller, object(0));
    else if (api == "windows.getAll") answer = tabs.getAllWindows(caller, object(0));
    else if (api == "windows.get") answer = tabs.getWindow(caller, integer(0), object(1));
    else if (api == "windows.update") answer = tabs.updateWindow(caller, integer(0), object(1));
    return answer ? qx::bridgeResult(*answer) : qx::bridgeError(answer.error());
}

}  // namespace qv

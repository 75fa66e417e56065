// webNavigation.* and the frames of tabs: which frame a content script's call comes from, how
// the content scripts of a subframe are reached (each keeps one call waiting, which is answered
// with what to deliver), and the navigation events of the tabs' frames (ExtensionFrames.*).

#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"

namespace qv {

using nlohmann::json;

void addNavigationApi(ApiTable& table) {
    // getFrame and getAllFrames answer null for a tab or frame that is not there.
    table.add("webNavigation.", ApiAccess::pages, [](ApiCall& call) {
        ContextRuntime& context = call.context;
        const std::string& api = call.api();
        if (!context.spec.grantedPermissions.contains("webNavigation") ||
            (api != "webNavigation.getFrame" && api != "webNavigation.getAllFrames")) {
            call.reply->error(qx::notAvailable(api));
            return;
        }
        const json details = call.args().empty() ? json() : call.args()[0];
        const json tabId = details.is_object() ? details.value("tabId", json()) : json();
        const TabView* tab = tabId.is_number_integer() ? context.viewOfTab(tabId.get<int>()) : nullptr;
        TabFrames* frames = tab != nullptr ? context.framesOf(webkit_web_view_get_user_content_manager(tab->view)) : nullptr;
        if (frames == nullptr) {
            call.reply->result(json());
            return;
        }
        if (api == "webNavigation.getAllFrames") {
            json list = json::array();
            for (const FrameInfo& frame : frames->frames()) list.push_back(frameJson(frame, true));
            call.reply->result(list);
            return;
        }
        const json frameId = details.value("frameId", json());
        auto frame = frameId.is_number_integer() ? frames->frame(frameId.get<int>()) : std::nullopt;
        call.reply->result(frame ? frameJson(*frame, false) : json());
    });
}

TabFrames* ContextRuntime::framesOf(WebKitUserContentManager* manager) const {
    auto frames = environment->frames.find(manager);
    return frames != environment->frames.end() ? frames->second.get() : nullptr;
}

void ContextRuntime::navigated(Uuid tab, const NavigationDetails& details) {
    if (!spec.grantedPermissions.contains("webNavigation")) return;
    if (auto id = extensionTabId(tab))
        fire(navigationEventName(details.event), json::array({navigationDetailsJson(*id, details)}), Audience::pages);
}

std::optional<int> ContextRuntime::frameOption(const json& options) {
    const json frame = options.is_object() ? options.value("frameId", json()) : json();
    return frame.is_number_integer() ? std::optional(frame.get<int>()) : std::nullopt;
}

std::vector<PortEndpoint> ContextRuntime::tabEndpoints(WebKitUserContentManager* manager, std::optional<int> frame,
                                                       std::optional<PortEndpoint> except) const {
    std::vector<PortEndpoint> endpoints;
    auto add = [&](const PortEndpoint& end) {
        if ((!frame || *frame == end.frame) && !(except && *except == end)) endpoints.push_back(end);
    };
    if (injection_.listensIn(manager)) {
        add(PortEndpoint{nullptr, manager, 0});
        for (int reached : reaches_.frames(manager, FrameReaches::Kind::content)) add(PortEndpoint{nullptr, manager, reached});
    }
    // The extension's own pages in the tab, the one it shows or one framed into a site, are
    // reached in their frames as its content scripts are.
    if (ExtensionPage* page = pages_.framedIn(manager))
        for (int reached : reaches_.frames(manager, FrameReaches::Kind::page)) add(PortEndpoint{page, manager, reached});
    return endpoints;
}

void ContextRuntime::frameWaits(const Sender& sender, const json& args, Reply reply) {
    // The top frame's content scripts are reached by running scripts in their world; an
    // extension page a tab shows, like one framed into it, waits for what it is handed.
    if (!sender.tab || (sender.frameId == 0 && sender.page == nullptr)) {
        reply->error(qx::notAvailable("__quorvel.wait"));
        return;
    }
    const Frame frame{webkit_web_view_get_user_content_manager(sender.tab->view), sender.frameId};
    reaches_.wait(frame, sender.page != nullptr ? FrameReaches::Kind::page : FrameReaches::Kind::content,
                  args.empty() ? json() : args[0], std::move(reply));
}

void ContextRuntime::frameGone(WebKitUserContentManager* manager, int frame) {
    ports_.endpointGone(PortEndpoint{nullptr, manager, frame});
    if (ExtensionPage* page = pages_.framedIn(manager)) ports_.endpointGone(PortEndpoint{page, manager, frame});
    reaches_.gone({manager, frame});
}

}  // namespace qv

// runtime.*: messages and ports between the extension's pages and its content scripts, and its
// options page.

#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"

#include <algorithm>

namespace qv {

using nlohmann::json;

// Answers calls from pages and content scripts by identifying the caller with endpointOf and
// handing the work to the context. Posting to or closing a port is settled at once against
// ports(), using the port id and that endpoint. Connecting and sending a message go through
// whenBackgroundHears instead, so each callback holds the context weakly and checks that it still
// exists and is loaded. A connection is reserved before that wait and opened only if the
// reservation still stands afterwards. The options page goes through the tabs service.
void addRuntimeApi(ApiTable& table) {
    table.add("runtime.port.post", ApiAccess::everyone, [](ApiCall& call) {
        const json& args = call.args();
        const std::string id = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
        const json message = args.size() > 1 ? args[1] : json();
        if (!call.context.ports().post(id, ContextRuntime::endpointOf(call.sender), message)) {
            call.reply->error("Attempting to use a disconnected port object");
            return;
        }
        call.reply->send("{}");
    });
    table.add("runtime.port.disconnect", ApiAccess::everyone, [](ApiCall& call) {
        const json& args = call.args();
        // A missing or non-string id closes nothing, yet the call still gets the ordinary empty
        // reply, unlike a failed post, which is an error.
        if (!args.empty() && args[0].is_string())
            call.context.ports().disconnect(args[0].get<std::string>(), ContextRuntime::endpointOf(call.sender));
        call.reply->send("{}");
    });
    table.add("runtime.connect", ApiAccess::everyone, [](ApiCall& call) {
        ContextRuntime& context = call.context;
        const json info = call.args().empty() ? json() : call.args()[0];
        const PortEndpoint opener = ContextRuntime::endpointOf(call.sender);
        // What the opener posts while a background starts for the port waits for it.
        if (!context.ports().reserve(opener, info)) {
            call.reply->error("The port couldn't be opened.");
            return;
        }
        // The sender's description is built and captured here, so the callback needs nothing from
        // the call itself, which is only passed by reference.
        context.whenBackgroundHears("runtime.onConnect", [weak = context.weak_from_this(), opener,
                                                          from = context.senderObject(call.sender), info,
                                                          reply = call.reply] {
            auto self = weak.lock();
            if (!self || !self->loaded()) return;
            // The opening end may have gone, or closed the port, while the background started.
            if (self->viewOf(opener) == nullptr || !self->ports().isReserved(info, opener)) return;
            self->openPort(opener, from, self->pageEndpoints(opener), info, reply);
        });
    });
    table.add("runtime.sendMessage", ApiAccess::everyone, [](ApiCall& call) {
        ContextRuntime& context = call.context;
        json message = call.args().empty() ? json() : call.args()[0];
        json from = context.senderObject(call.sender);
        // Mutable so that the captured message and sender can be moved onwards instead of copied;
        // the callback is therefore good for one run only.
        context.whenBackgroundHears("runtime.onMessage", [weak = context.weak_from_this(), message = std::move(message),
                                                          from = std::move(from),
                                                          sender = ContextRuntime::endpointOf(call.sender),
                                                          reply = call.reply]() mutable {
            auto self = weak.lock();
            if (!self || !self->loaded()) return;
            self->sendToPages(std::move(message), std::move(from), sender, std::move(reply));
        });
    });
    table.add("runtime.openOptionsPage", ApiAccess::pages, [](ApiCall& call) {
        ContextRuntime& context = call.context;
        const qx::ContextSpec& spec = context.spec;
        // Two refusals share this branch: a bundle without an options page gets the fixed message,
        // while one that has a page but no tabs service to open it gets the not-available error.
        if (!spec.bundle->hasOptionsPage() || !context.services->tabs) {
            call.reply->error(spec.bundle->hasOptionsPage() ? qx::notAvailable(call.api())
                                                            : "Could not create an options page.");
            return;
        }
        auto opened = context.services->tabs->openOptionsPage(context.caller(call.sender),
                                                              spec.baseURL + "/" + spec.bundle->optionsPage(),
                                                              spec.bundle->optionsOpenInTab());
        if (opened) call.reply->send("{}");
        else call.reply->error(opened.error());
    });
}

}  // namespace qv

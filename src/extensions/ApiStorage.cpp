// storage.local, storage.sync (kept with local: there is nothing to sync it with) and
// storage.session (memory only, gone with the context).

#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"

namespace qv {

using nlohmann::json;

void addStorageApi(ApiTable& table) {
    table.add("storage.", ApiAccess::everyone, [](ApiCall& call) {
        // storageCall splits the name into an area and a verb, passed on to callStorage in that
        // order; a name it can't split is answered as not offered.
        auto storage = qx::storageCall(call.api());
        if (!storage) {
            call.context.notOffered(call.sender, call.api(), std::move(call.reply));
            return;
        }
        call.context.callStorage(storage->first, storage->second, std::move(call.call.args), std::move(call.reply));
    });
}

// Changes go out twice: for area "local", storage.onChanged gets [changes, "local"] and
// storage.local.onChanged gets [changes]. A call that changed nothing fires neither.
void ContextRuntime::storageChanged(const std::string& area, const json& changes) {
    if (changes.empty()) return;
    fire("storage.onChanged", json::array({changes, area}));
    fire("storage." + area + ".onChanged", json::array({changes}));
}

void ContextRuntime::callStorage(const std::string& area, const std::string& verb, json args, Reply reply) {
    if (area == "session") {
        // The session area lives in this context, so the call is carried out and answered here
        // without the queue; an error returns before any event is fired.
        qx::StorageOutcome outcome = qx::applyStorageCall(verb, args, session_);
        if (outcome.error) {
            reply->error(*outcome.error);
            return;
        }
        reply->result(outcome.result);
        storageChanged(area, outcome.changes);
        return;
    }
    // A queued job can outlast its context, so its callbacks hold it weakly: a context gone or
    // unloaded yields no identifier, and one that is gone fires no events.
    std::weak_ptr<ContextRuntime> weak = weak_from_this();
    environment->storage.push(StorageQueue::Job{
        [weak]() -> std::optional<std::string> {
            auto context = weak.lock();
            if (!context || !context->loaded()) return std::nullopt;
            return context->spec.uniqueIdentifier;
        },
        verb, std::move(args), std::move(reply),
        [weak, area](const json& changes) {
            if (auto context = weak.lock()) context->storageChanged(area, changes);
        }});
}

}  // namespace qv

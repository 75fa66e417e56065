#pragma once

// Which handler answers a chrome.* call of the bridge, by the call's name ("tabs.query"): a
// handler for the exact name wins over one for its namespace ("tabs."), the longest namespace
// over a shorter one. A name without a handler, or one the caller may not use, is answered
// "chrome.X is not available in this browser." by the runtime.
//
// A new namespace adds itself in a file of its own: `void addFooApi(ApiTable&)` declared in
// ExtensionApis.hpp, called from buildApiTable() in ApiTable.cpp, registering
//     table.add("foo.", ApiAccess::pages, [](ApiCall& call) { ... });

#include "extensions/RuntimeScripts.hpp"
#include "extensions/core/ExtensionBridge.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qv {

class ContextRuntime;
struct Sender;

// Who may call: every bridge (content scripts too), or the extension's own pages alone.
enum class ApiAccess { everyone, pages };

struct ApiCall {
    ContextRuntime& context;
    const Sender& sender;
    qx::BridgeCall& call;
    Reply reply;

    const std::string& api() const { return call.api; }
    const nlohmann::json& args() const { return call.args; }
};

class ApiTable {
public:
    using Handler = std::function<void(ApiCall&)>;
    struct Entry {
        std::string name;  // the call's name, or its namespace ending in "."
        ApiAccess access;
        Handler handler;
    };

    // `name` ends in "." for every call of a namespace. A name added twice keeps the later handler.
    void add(std::string name, ApiAccess access, Handler handler);
    // The entry that answers `api` for the caller; null when none does.
    const Entry* find(std::string_view api, bool fromPage) const;

private:
    std::map<std::string, Entry, std::less<>> entries_;
};

// The table of every API the runtime offers (built once).
const ApiTable& apiTable();

}  // namespace qv

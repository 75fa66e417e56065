/*
 * Finds the handler for a call by its exact name, then by its dotted prefixes from longest to
 * shortest, in a table filled on first use and constant from then on.
 */
#include "extensions/ApiTable.hpp"

#include "extensions/ExtensionApis.hpp"

namespace qv {

void ApiTable::add(std::string name, ApiAccess access, Handler handler) {
    // Copied because the name is needed twice, as the key and inside the entry, and both are
    // moved.
    std::string key = name;
    entries_.insert_or_assign(std::move(key), Entry{std::move(name), access, std::move(handler)});
}

const ApiTable::Entry* ApiTable::find(std::string_view api, bool fromPage) const {
    const Entry* found = nullptr;
    if (auto exact = entries_.find(api); exact != entries_.end()) {
        found = &exact->second;
    } else {
        // The longest namespace the name lies in: "a.b." before "a.".
        for (size_t dot = api.rfind('.'); dot != std::string_view::npos && dot > 0; dot = api.rfind('.', dot - 1)) {
            // "a.b.c" tries "a.b." and then "a."; the dot stays part of the key.
            if (auto space = entries_.find(api.substr(0, dot + 1)); space != entries_.end()) {
                found = &space->second;
                break;
            }
        }
    }
    // Access is judged after the choice: an exact entry for pages refuses a content script even
    // where its namespace is open to everyone.
    if (found == nullptr || (found->access == ApiAccess::pages && !fromPage)) return nullptr;
    return found;
}

const ApiTable& apiTable() {
    static const ApiTable table = [] {
        ApiTable made;
        addRuntimeApi(made);
        addStorageApi(made);
        addTabsApi(made);
        addActionApi(made);
        addAlarmsApi(made);
        addPermissionsApi(made);
        addScriptingApi(made);
        addNavigationApi(made);
        return made;
    }();
    return table;
}

}  // namespace qv

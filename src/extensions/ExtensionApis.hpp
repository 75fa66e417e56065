#pragma once

// Each API namespace the runtime offers adds its handlers to the table here; the handlers live in
// the Api<Namespace>.cpp files beside this one.

namespace qv {

class ApiTable;

void addRuntimeApi(ApiTable& table);      // runtime.* and its ports (ApiRuntime.cpp)
void addStorageApi(ApiTable& table);      // storage.local, .sync, .session (ApiStorage.cpp)
void addTabsApi(ApiTable& table);         // tabs.*, windows.* (ApiTabs.cpp)
void addActionApi(ApiTable& table);       // action.* (ApiTabs.cpp)
void addAlarmsApi(ApiTable& table);       // alarms.* (ApiAlarms.cpp)
void addPermissionsApi(ApiTable& table);  // permissions.* (ApiPermissions.cpp)
void addScriptingApi(ApiTable& table);    // scripting.* (ApiScripting.cpp)
void addNavigationApi(ApiTable& table);   // webNavigation.* (ApiNavigation.cpp)

}  // namespace qv

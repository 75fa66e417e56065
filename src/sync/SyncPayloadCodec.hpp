#pragma once

// What of a workspace and an environment travels between machines, and how a received field map
// is laid over a local record.
//
// Passwords never travel: an environment's proxy and login credential go out without them, and
// a received proxy or credential keeps the local password only where it would go where it went
// before (the same proxy type, host, port and user name; the same login user name), so that
// whoever writes a record cannot have this machine send its password elsewhere. Tabs, mute state, pane
// assignments and layout stay local as well. Identifiers travel in the record's key, never in
// the field map.

#include "model/BrowserEnvironment.hpp"
#include "model/Records.hpp"
#include "sync/ChangeComputation.hpp"
#include "sync/JSONValue.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qv {

// "name", "icon", "color", "sortKey" (null without an order key).
FieldMap syncFields(const EnvWorkspace& workspace);
// "name", "color", "note", "deviceMode", "mobilePreset", "workspaceId" (lower-case UUID or null),
// "proxyConfig" ({"type","host","port","username"} or null), "credential" ({"username"} or null),
// "sortKey".
FieldMap syncFields(const BrowserEnvironment& environment);

// "title", "urlString", "workspaceId", "sortKey".
FieldMap syncFields(const BookmarkItem& bookmark);
// The eight shared settings: "appearance", "language", "showBookmarksBar", "showUnreadBadges",
// "searchEngine", "newTabBehavior", "customHomepageURL", "defaultPageZoom". The rest of the
// settings stay on this machine.
FieldMap syncFields(const AppSettings& settings);

// One record per workspace (type "workspace") and per environment (type "environment"), keyed
// by the lower-cased identifier.
SyncRecordSet workspaceAndEnvironmentRecords(const std::vector<EnvWorkspace>& workspaces,
                                             const std::vector<BrowserEnvironment>& environments);

// Lays `fields` over the record, field by field. With `complete` the map is the whole record
// and a missing key takes its default; without, a missing key keeps the local value. A present
// value that cannot be used takes the field's default in both cases. Nothing fails.
void applySyncFields(const FieldMap& fields, EnvWorkspace& workspace, bool complete);
// Says which local passwords it dropped, so that what the keyring holds for them goes as well.
RefusedPasswords applySyncFields(const FieldMap& fields, BrowserEnvironment& environment, bool complete);
void applySyncFields(const FieldMap& fields, BookmarkItem& bookmark, bool complete);
void applySyncFields(const FieldMap& fields, AppSettings& settings, bool complete);

// The proxy configuration a received "proxyConfig" value describes, carrying `localPassword`;
// none unless the value is an object.
std::optional<EnvProxyConfig> proxyConfigFromSyncValue(const JSONValue& value, std::string localPassword);

// Whether `a` stands before `b` after a sync: by order key (none counts as empty), then by
// lower-case identifier.
bool syncOrder(const EnvWorkspace& a, const EnvWorkspace& b);
bool syncOrder(const BrowserEnvironment& a, const BrowserEnvironment& b);
bool syncOrder(const BookmarkItem& a, const BookmarkItem& b);

}  // namespace qv

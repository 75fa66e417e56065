/*
 * Converts workspaces, bookmarks, history entries and settings to JSON and back. For each record,
 * one encode template serves both the plain and the ordered JSON type, and one decodeRecord
 * overload builds the record from a JSON value. The lines at the end tie the two directions to the
 * record type. Key names are spelled out separately in each direction, so renaming a key on one
 * side alone breaks reading what was written.
 */
#include "model/Records.hpp"

#include "model/JsonCoding.hpp"

namespace qv {

namespace {

// The fields written with put are the same ones decodeRecord requires, and those written with
// putIfPresent are the ones it reads as optional. Moving a field from one group to the other needs
// the same move in the decoder. The order of the calls is the key order in ordered_json, while
// nlohmann::json sorts its keys.
template <coding::JsonValue J>
void encodeWorkspace(J& j, const EnvWorkspace& workspace) {
    coding::put(j, "id", workspace.id);
    coding::put(j, "name", workspace.name);
    coding::put(j, "icon", workspace.icon);
    coding::put(j, "color", workspace.color);
    coding::putIfPresent(j, "primaryEnvironmentId", workspace.primaryEnvironmentId);
    coding::putIfPresent(j, "secondaryEnvironmentId", workspace.secondaryEnvironmentId);
    coding::putIfPresent(j, "tertiaryEnvironmentId", workspace.tertiaryEnvironmentId);
    coding::putIfPresent(j, "quaternaryEnvironmentId", workspace.quaternaryEnvironmentId);
    coding::put(j, "layoutMode", workspace.layoutMode);
    coding::putIfPresent(j, "sortKey", workspace.sortKey);
}

template <coding::JsonValue J>
void encodeBookmark(J& j, const BookmarkItem& bookmark) {
    coding::put(j, "id", bookmark.id);
    coding::put(j, "title", bookmark.title);
    coding::put(j, "urlString", bookmark.urlString);
    // Kept out of the required group because a global bookmark has no workspace.
    coding::putIfPresent(j, "workspaceId", bookmark.workspaceId);
    coding::putIfPresent(j, "sortKey", bookmark.sortKey);
}

template <coding::JsonValue J>
void encodeHistoryEntry(J& j, const HistoryEntry& entry) {
    coding::put(j, "id", entry.id);
    coding::put(j, "urlString", entry.urlString);
    coding::put(j, "title", entry.title);
    coding::put(j, "lastVisitedAt", entry.lastVisitedAt);
    coding::put(j, "visitCount", entry.visitCount);
    coding::putIfPresent(j, "environmentId", entry.environmentId);
}

// Every setting is written, even one equal to its default, so a saved choice survives a later
// change of the defaults.
template <coding::JsonValue J>
void encodeSettings(J& j, const AppSettings& settings) {
    coding::put(j, "appearance", settings.appearance);
    coding::put(j, "language", settings.language);
    coding::put(j, "showBookmarksBar", settings.showBookmarksBar);
    coding::put(j, "showUnreadBadges", settings.showUnreadBadges);
    coding::put(j, "searchEngine", settings.searchEngine);
    coding::put(j, "newTabBehavior", settings.newTabBehavior);
    coding::put(j, "customHomepageURL", settings.customHomepageURL);
    // JSON has no form for NaN or infinity, so a zoom that is not finite makes the whole settings
    // encoding throw.
    coding::put(j, "defaultPageZoom", settings.defaultPageZoom);
    coding::put(j, "allowSelfSignedLocalCerts", settings.allowSelfSignedLocalCerts);
    coding::put(j, "enableWebInspector", settings.enableWebInspector);
    coding::put(j, "autoSleepInterval", settings.autoSleepInterval);
}

}  // namespace

namespace coding {

// The unnamed tag only selects the overload, since functions cannot differ by return type alone.
// The initializers must follow the declaration order of the struct. A field left out here would
// silently take its member default, which for the id is a new random one.
EnvWorkspace decodeRecord(const nlohmann::json& j, std::type_identity<EnvWorkspace>) {
    // A workspace has no reading defaults: icon, colour and layout must be there.
    return EnvWorkspace{
        .id = required<Uuid>(j, "id"),
        .name = required<std::string>(j, "name"),
        .icon = required<WorkspaceIcon>(j, "icon"),
        .color = required<EnvColor>(j, "color"),
        .primaryEnvironmentId = optional<Uuid>(j, "primaryEnvironmentId"),
        .secondaryEnvironmentId = optional<Uuid>(j, "secondaryEnvironmentId"),
        .tertiaryEnvironmentId = optional<Uuid>(j, "tertiaryEnvironmentId"),
        .quaternaryEnvironmentId = optional<Uuid>(j, "quaternaryEnvironmentId"),
        .layoutMode = required<SplitLayoutMode>(j, "layoutMode"),
        .sortKey = optional<std::string>(j, "sortKey"),
    };
}

BookmarkItem decodeRecord(const nlohmann::json& j, std::type_identity<BookmarkItem>) {
    return BookmarkItem{
        .id = required<Uuid>(j, "id"),
        .title = required<std::string>(j, "title"),
        .urlString = required<std::string>(j, "urlString"),
        .workspaceId = optional<Uuid>(j, "workspaceId"),
        .sortKey = optional<std::string>(j, "sortKey"),
    };
}

// The member defaults of HistoryEntry play no part here: an entry without "visitCount" fails to
// decode instead of counting 0 visits.
HistoryEntry decodeRecord(const nlohmann::json& j, std::type_identity<HistoryEntry>) {
    return HistoryEntry{
        .id = required<Uuid>(j, "id"),
        .urlString = required<std::string>(j, "urlString"),
        .title = required<std::string>(j, "title"),
        .lastVisitedAt = required<Date>(j, "lastVisitedAt"),
        .visitCount = required<std::int64_t>(j, "visitCount"),
        .environmentId = optional<Uuid>(j, "environmentId"),
    };
}

AppSettings decodeRecord(const nlohmann::json& j, std::type_identity<AppSettings>) {
    // Present values are taken as they are: the zoom is not clamped, the address not checked.
    const AppSettings defaults;
    // An object holding only "defaultPageZoom": 1.5 gives zoom 1.5, the web inspector off and
    // sleep after min30. Settings saved before a key existed therefore still load.
    return AppSettings{
        .appearance = defaulted(j, "appearance", defaults.appearance),
        .language = defaulted(j, "language", defaults.language),
        .showBookmarksBar = defaulted(j, "showBookmarksBar", defaults.showBookmarksBar),
        .showUnreadBadges = defaulted(j, "showUnreadBadges", defaults.showUnreadBadges),
        .searchEngine = defaulted(j, "searchEngine", defaults.searchEngine),
        .newTabBehavior = defaulted(j, "newTabBehavior", defaults.newTabBehavior),
        .customHomepageURL = defaulted(j, "customHomepageURL", defaults.customHomepageURL),
        .defaultPageZoom = defaulted(j, "defaultPageZoom", defaults.defaultPageZoom),
        .allowSelfSignedLocalCerts = defaulted(j, "allowSelfSignedLocalCerts", defaults.allowSelfSignedLocalCerts),
        .enableWebInspector = defaulted(j, "enableWebInspector", defaults.enableWebInspector),
        .autoSleepInterval = defaulted(j, "autoSleepInterval", defaults.autoSleepInterval),
    };
}

}  // namespace coding

// These stand in qv, outside coding, because nlohmann finds to_json and from_json by
// argument-dependent lookup in the namespace of the record type.
QV_DEFINE_RECORD_JSON(EnvWorkspace, encodeWorkspace)
QV_DEFINE_RECORD_JSON(BookmarkItem, encodeBookmark)
QV_DEFINE_RECORD_JSON(HistoryEntry, encodeHistoryEntry)
QV_DEFINE_RECORD_JSON(AppSettings, encodeSettings)

}  // namespace qv

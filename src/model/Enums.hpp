#pragma once

// The closed choices that settings, environments, workspaces and the window layout are made of.
// Every enumeration lists its cases in the order pickers show them; records store a case by its
// raw value, which is compared exactly (case-sensitive, no trimming) when read back.

#include "platform/AppearanceSetting.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class AppLanguage { system, en, zhHans };
enum class EnvColor { blue, green, orange, purple, pink, red, teal, indigo, yellow };
enum class ProxyType { none, http, socks5 };
enum class SearchEngine { google, bing, baidu, duckduckgo };
enum class NewTabBehavior { startPage, customURL };
enum class AutoSleepInterval { off, min15, min30, min60 };
enum class WorkspaceIcon {
    folder, work, company, home, team, social, shop, bag,
    payment, chart, mail, globe, dev, workflow, sparkle, star
};
enum class DeviceMode { desktop, mobile };
enum class MobilePreset { iphone15, iphoneSE, iphoneProMax };
enum class SplitLayoutMode { single, splitHorizontal, splitGrid2x2 };
enum class PaneSlot { primary, secondary, tertiary, quaternary };

// Every case of E, in display order.
template <class E>
const std::vector<E>& allCases();

template <> const std::vector<AppLanguage>& allCases<AppLanguage>();
template <> const std::vector<AppAppearance>& allCases<AppAppearance>();
template <> const std::vector<EnvColor>& allCases<EnvColor>();
template <> const std::vector<ProxyType>& allCases<ProxyType>();
template <> const std::vector<SearchEngine>& allCases<SearchEngine>();
template <> const std::vector<NewTabBehavior>& allCases<NewTabBehavior>();
template <> const std::vector<AutoSleepInterval>& allCases<AutoSleepInterval>();
template <> const std::vector<WorkspaceIcon>& allCases<WorkspaceIcon>();
template <> const std::vector<DeviceMode>& allCases<DeviceMode>();
template <> const std::vector<MobilePreset>& allCases<MobilePreset>();
template <> const std::vector<SplitLayoutMode>& allCases<SplitLayoutMode>();
template <> const std::vector<PaneSlot>& allCases<PaneSlot>();

// Raw values: the stored form (text for all but AutoSleepInterval, whose raw value is minutes).
std::string rawValue(AppLanguage v);
std::string rawValue(AppAppearance v);
std::string rawValue(EnvColor v);
std::string rawValue(ProxyType v);
std::string rawValue(SearchEngine v);
std::string rawValue(NewTabBehavior v);
int rawValue(AutoSleepInterval v);
std::string rawValue(WorkspaceIcon v);
std::string rawValue(DeviceMode v);
std::string rawValue(MobilePreset v);
std::string rawValue(SplitLayoutMode v);
std::string rawValue(PaneSlot v);

// The case whose raw value equals `text` exactly; none otherwise.
template <class E>
std::optional<E> parseRaw(std::string_view text);

template <> std::optional<AppLanguage> parseRaw<AppLanguage>(std::string_view text);
template <> std::optional<AppAppearance> parseRaw<AppAppearance>(std::string_view text);
template <> std::optional<EnvColor> parseRaw<EnvColor>(std::string_view text);
template <> std::optional<ProxyType> parseRaw<ProxyType>(std::string_view text);
template <> std::optional<SearchEngine> parseRaw<SearchEngine>(std::string_view text);
template <> std::optional<NewTabBehavior> parseRaw<NewTabBehavior>(std::string_view text);
template <> std::optional<WorkspaceIcon> parseRaw<WorkspaceIcon>(std::string_view text);
template <> std::optional<DeviceMode> parseRaw<DeviceMode>(std::string_view text);
template <> std::optional<MobilePreset> parseRaw<MobilePreset>(std::string_view text);
template <> std::optional<SplitLayoutMode> parseRaw<SplitLayoutMode>(std::string_view text);
template <> std::optional<PaneSlot> parseRaw<PaneSlot>(std::string_view text);
// Exactly 0, 15, 30 or 60 minutes.
std::optional<AutoSleepInterval> parseAutoSleepInterval(long long minutes);

// Names shown in pickers and menus. Localized ones are looked up in the interface language in
// force at the time of the call, so a language change shows at the next redraw.
std::string displayName(AppLanguage v);
std::string displayName(AppAppearance v);
std::string displayName(EnvColor v);
std::string displayName(ProxyType v);
std::string displayName(SearchEngine v);
std::string displayName(NewTabBehavior v);
std::string displayName(AutoSleepInterval v);
std::string displayName(WorkspaceIcon v);
std::string displayName(DeviceMode v);
std::string displayName(MobilePreset v);  // carries the viewport size, e.g. "iPhone SE (375×667)"
std::string displayName(SplitLayoutMode v);
std::string displayName(PaneSlot v);

// The word used in the one-line proxy summary ("Direct", "HTTP", "SOCKS5").
std::string shortName(ProxyType v);

// Colours as sRGB components in 0...1.
struct Rgba {
    double r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};
struct ColorPair {
    Rgba light, dark;
    friend bool operator==(const ColorPair&, const ColorPair&) = default;
};
// The accent colour of an environment or workspace, for a light and a dark appearance.
ColorPair colorOf(EnvColor v);
Rgba colorOf(EnvColor v, bool dark);

// The stored symbol name of a workspace icon (equal to its raw value).
std::string systemImage(WorkspaceIcon v);
// The symbolic icon of the installed icon theme (Adwaita) that draws it, e.g. "folder-symbolic".
std::string iconName(WorkspaceIcon v);

struct ViewportSize {
    int width, height;
    friend bool operator==(const ViewportSize&, const ViewportSize&) = default;
};
// The frame, in points, in which a mobile page is shown.
ViewportSize viewportSize(MobilePreset v);

// The pane slots a layout shows, in the order every operation on visible panes walks them.
const std::vector<PaneSlot>& visibleSlots(SplitLayoutMode v);

// "https://<host><path>?<key>=<query>" with the query percent-encoded as a query value (spaces
// as %20; "&", "=", "#" and "+" escaped). None when the configured host is not usable.
std::optional<std::string> searchURL(SearchEngine engine, std::string_view query);

namespace enums_detail {

[[noreturn]] void throwNotRawValue(std::string_view enumName, std::string_view found);

template <class E>
inline constexpr const char* kJsonName = "";
template <> inline constexpr const char* kJsonName<AppLanguage> = "AppLanguage";
template <> inline constexpr const char* kJsonName<AppAppearance> = "AppAppearance";
template <> inline constexpr const char* kJsonName<EnvColor> = "EnvColor";
template <> inline constexpr const char* kJsonName<ProxyType> = "ProxyType";
template <> inline constexpr const char* kJsonName<SearchEngine> = "SearchEngine";
template <> inline constexpr const char* kJsonName<NewTabBehavior> = "NewTabBehavior";
template <> inline constexpr const char* kJsonName<WorkspaceIcon> = "WorkspaceIcon";
template <> inline constexpr const char* kJsonName<DeviceMode> = "DeviceMode";
template <> inline constexpr const char* kJsonName<MobilePreset> = "MobilePreset";
template <> inline constexpr const char* kJsonName<SplitLayoutMode> = "SplitLayoutMode";

// A JSON string holding a raw value of E. Another JSON type throws type_error; a text that is
// no raw value throws other_error.
template <class E, class BasicJsonType>
E textEnumFromJson(const BasicJsonType& j) {
    const auto& text = j.template get_ref<const typename BasicJsonType::string_t&>();
    if (auto value = parseRaw<E>(text)) return *value;
    throwNotRawValue(kJsonName<E>, text);
}

template <class BasicJsonType>
AutoSleepInterval autoSleepFromJson(const BasicJsonType& j) {
    if (j.is_number_unsigned()) {
        auto minutes = j.template get<typename BasicJsonType::number_unsigned_t>();
        if (minutes <= 60) {
            if (auto value = parseAutoSleepInterval(static_cast<long long>(minutes))) return *value;
        }
        throwNotRawValue("AutoSleepInterval", j.dump());
    }
    if (j.is_number_integer()) {
        if (auto value = parseAutoSleepInterval(j.template get<long long>())) return *value;
        throwNotRawValue("AutoSleepInterval", j.dump());
    }
    // Neither a float such as 15.0 nor the text "15" is a stored interval.
    (void)j.template get_ref<const typename BasicJsonType::number_integer_t&>();  // throws type_error
    throwNotRawValue("AutoSleepInterval", j.dump());
}

}  // namespace enums_detail

// JSON: the raw value (a string; a number of minutes for AutoSleepInterval). Works with any
// nlohmann basic_json (json and ordered_json). Decoding throws on a wrong type or an unknown
// raw value; a record decoder turns that into a failed document. PaneSlot has no JSON form.
#define QV_TEXT_ENUM_JSON(E)                                                   \
    template <class BasicJsonType>                                             \
    void to_json(BasicJsonType& j, const E& value) {                           \
        j = rawValue(value);                                                   \
    }                                                                          \
    template <class BasicJsonType>                                             \
    void from_json(const BasicJsonType& j, E& value) {                         \
        value = enums_detail::textEnumFromJson<E>(j);                          \
    }

QV_TEXT_ENUM_JSON(AppLanguage)
QV_TEXT_ENUM_JSON(AppAppearance)
QV_TEXT_ENUM_JSON(EnvColor)
QV_TEXT_ENUM_JSON(ProxyType)
QV_TEXT_ENUM_JSON(SearchEngine)
QV_TEXT_ENUM_JSON(NewTabBehavior)
QV_TEXT_ENUM_JSON(WorkspaceIcon)
QV_TEXT_ENUM_JSON(DeviceMode)
QV_TEXT_ENUM_JSON(MobilePreset)
QV_TEXT_ENUM_JSON(SplitLayoutMode)

#undef QV_TEXT_ENUM_JSON

template <class BasicJsonType>
void to_json(BasicJsonType& j, const AutoSleepInterval& value) {
    j = rawValue(value);
}
template <class BasicJsonType>
void from_json(const BasicJsonType& j, AutoSleepInterval& value) {
    value = enums_detail::autoSleepFromJson(j);
}

// Deleted so that nlohmann's built-in enum-as-integer conversion can never write a pane slot.
template <class BasicJsonType>
void to_json(BasicJsonType& j, const PaneSlot& value) = delete;
template <class BasicJsonType>
void from_json(const BasicJsonType& j, PaneSlot& value) = delete;

}  // namespace qv

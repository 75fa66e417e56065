#include "model/Enums.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"
#include "platform/UrlCoding.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>

namespace qv {
namespace {

enum class Naming { localized, plain };

template <class E>
struct Entry {
    E value;
    const char* raw;
    const char* name;  // the English text, also the catalogue key when localized
    Naming naming;
};

constexpr Naming L = Naming::localized;
constexpr Naming P = Naming::plain;

template <class E>
struct Cases;

template <>
struct Cases<AppLanguage> {
    using A = AppLanguage;
    static constexpr std::array<Entry<A>, 3> table{{
        {A::system, "system", "Follow System", L},
        {A::en, "en", "English", P},
        {A::zhHans, "zh-Hans", "简体中文", P},
    }};
};

template <>
struct Cases<AppAppearance> {
    using A = AppAppearance;
    static constexpr std::array<Entry<A>, 3> table{{
        {A::system, "system", "Follow System", L},
        {A::light, "light", "Light", L},
        {A::dark, "dark", "Dark", L},
    }};
};

template <>
struct Cases<EnvColor> {
    using C = EnvColor;
    static constexpr std::array<Entry<C>, 9> table{{
        {C::blue, "blue", "Blue", L},
        {C::green, "green", "Green", L},
        {C::orange, "orange", "Orange", L},
        {C::purple, "purple", "Purple", L},
        {C::pink, "pink", "Pink", L},
        {C::red, "red", "Red", L},
        {C::teal, "teal", "Teal", L},
        {C::indigo, "indigo", "Indigo", L},
        {C::yellow, "yellow", "Yellow", L},
    }};
};

template <>
struct Cases<ProxyType> {
    using T = ProxyType;
    static constexpr std::array<Entry<T>, 3> table{{
        {T::none, "none", "Direct (System)", L},
        {T::http, "http", "HTTP Proxy", L},
        {T::socks5, "socks5", "SOCKS5 Proxy", L},
    }};
};

template <>
struct Cases<SearchEngine> {
    using S = SearchEngine;
    static constexpr std::array<Entry<S>, 4> table{{
        {S::google, "google", "Google", P},
        {S::bing, "bing", "Bing", P},
        {S::baidu, "baidu", "Baidu", L},
        {S::duckduckgo, "duckduckgo", "DuckDuckGo", P},
    }};
};

template <>
struct Cases<NewTabBehavior> {
    using N = NewTabBehavior;
    static constexpr std::array<Entry<N>, 2> table{{
        {N::startPage, "startPage", "New Tab Option: Start Page", L},
        {N::customURL, "customURL", "Custom Web Address", L},
    }};
};

template <>
struct Cases<AutoSleepInterval> {
    using A = AutoSleepInterval;
    // The raw value is a number of minutes (kMinutes); the text column is unused.
    static constexpr std::array<Entry<A>, 4> table{{
        {A::off, "", "Off", L},
        {A::min15, "", "After 15 minutes", L},
        {A::min30, "", "After 30 minutes", L},
        {A::min60, "", "After 60 minutes", L},
    }};
    static constexpr std::array<int, 4> kMinutes{0, 15, 30, 60};
};

template <>
struct Cases<WorkspaceIcon> {
    using W = WorkspaceIcon;
    static constexpr std::array<Entry<W>, 16> table{{
        {W::folder, "folder.fill", "Folder", L},
        {W::work, "briefcase.fill", "Briefcase", L},
        {W::company, "building.2.fill", "Building", L},
        {W::home, "house.fill", "House", L},
        {W::team, "person.2.fill", "People", L},
        {W::social, "megaphone.fill", "Megaphone", L},
        {W::shop, "cart.fill", "Cart", L},
        {W::bag, "bag.fill", "Bag", L},
        {W::payment, "creditcard.fill", "Credit Card", L},
        {W::chart, "chart.bar.fill", "Chart", L},
        {W::mail, "envelope.fill", "Envelope", L},
        {W::globe, "globe", "Globe", L},
        {W::dev, "hammer.fill", "Hammer", L},
        {W::workflow, "checklist", "Checklist", L},
        {W::sparkle, "sparkles", "Sparkles", L},
        {W::star, "star.fill", "Star", L},
    }};
    // Adwaita has no briefcase, building, cart or sparkles; the nearest distinct symbols stand
    // in for them (filing cabinet, workgroup, parcel, star with a plus).
    static constexpr std::array<const char*, 16> kIconNames{
        "folder-symbolic",
        "system-file-manager-symbolic",
        "network-workgroup-symbolic",
        "user-home-symbolic",
        "system-users-symbolic",
        "audio-speakers-symbolic",
        "package-x-generic-symbolic",
        "system-software-install-symbolic",
        "auth-smartcard-symbolic",
        "x-office-presentation-symbolic",
        "mail-unread-symbolic",
        "web-browser-symbolic",
        "applications-engineering-symbolic",
        "checkbox-checked-symbolic",
        "star-new-symbolic",
        "starred-symbolic",
    };
};

template <>
struct Cases<DeviceMode> {
    using D = DeviceMode;
    static constexpr std::array<Entry<D>, 2> table{{
        {D::desktop, "desktop", "Desktop", L},
        {D::mobile, "mobile", "Mobile", L},
    }};
};

template <>
struct Cases<MobilePreset> {
    using M = MobilePreset;
    static constexpr std::array<Entry<M>, 3> table{{
        {M::iphone15, "iphone15", "iPhone 15 / 16 (390\u00D7844)", P},
        {M::iphoneSE, "iphoneSE", "iPhone SE (375\u00D7667)", P},
        {M::iphoneProMax, "iphoneProMax", "iPhone Plus / Max (430\u00D7932)", P},
    }};
    static constexpr std::array<ViewportSize, 3> kViewports{{{390, 844}, {375, 667}, {430, 932}}};
};

template <>
struct Cases<SplitLayoutMode> {
    using S = SplitLayoutMode;
    static constexpr std::array<Entry<S>, 3> table{{
        {S::single, "single", "Single", L},
        {S::splitHorizontal, "splitHorizontal", "Split", L},
        {S::splitGrid2x2, "splitGrid2x2", "Grid", L},
    }};
};

template <>
struct Cases<PaneSlot> {
    using S = PaneSlot;
    static constexpr std::array<Entry<S>, 4> table{{
        {S::primary, "primary", "Top-Left / Primary", L},
        {S::secondary, "secondary", "Top-Right / Secondary", L},
        {S::tertiary, "tertiary", "Bottom-Left Pane", L},
        {S::quaternary, "quaternary", "Bottom-Right Pane", L},
    }};
};

// Every table lists its cases in declaration order, so a case's index is its position.
template <class E>
constexpr bool tableInOrder() {
    const auto& table = Cases<E>::table;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (static_cast<std::size_t>(table[i].value) != i) return false;
    }
    return true;
}
static_assert(tableInOrder<AppLanguage>() && tableInOrder<AppAppearance>() && tableInOrder<EnvColor>() &&
              tableInOrder<ProxyType>() && tableInOrder<SearchEngine>() && tableInOrder<NewTabBehavior>() &&
              tableInOrder<AutoSleepInterval>() && tableInOrder<WorkspaceIcon>() &&
              tableInOrder<DeviceMode>() && tableInOrder<MobilePreset>() && tableInOrder<SplitLayoutMode>() &&
              tableInOrder<PaneSlot>());

template <class E>
constexpr std::size_t indexOf(E value) {
    return static_cast<std::size_t>(value);
}

template <class E>
const Entry<E>& entryOf(E value) {
    return Cases<E>::table.at(indexOf(value));
}

template <class E>
const std::vector<E>& casesOf() {
    static const std::vector<E> cases = [] {
        std::vector<E> list;
        for (const auto& entry : Cases<E>::table) list.push_back(entry.value);
        return list;
    }();
    return cases;
}

template <class E>
std::optional<E> caseOfRaw(std::string_view text) {
    for (const auto& entry : Cases<E>::table) {
        if (text == entry.raw) return entry.value;
    }
    return std::nullopt;
}

template <class E>
std::string nameOf(E value) {
    const auto& entry = entryOf(value);
    return entry.naming == Naming::localized ? tr(entry.name) : std::string(entry.name);
}

// Sound host text for an address: letters, digits, "-" and "." with an optional ":port".
bool isUsableHost(std::string_view host) {
    auto colon = host.find(':');
    std::string_view name = host.substr(0, colon);
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.';
        if (!ok) return false;
    }
    if (colon == std::string_view::npos) return true;
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

#define QV_DEFINE_ALL_CASES(E)                                                \
    template <>                                                               \
    const std::vector<E>& allCases<E>() {                                     \
        return casesOf<E>();                                                  \
    }

#define QV_DEFINE_TEXT_RAW(E)                                                 \
    std::string rawValue(E v) { return entryOf(v).raw; }                      \
    template <>                                                               \
    std::optional<E> parseRaw<E>(std::string_view text) {                     \
        return caseOfRaw<E>(text);                                            \
    }

#define QV_DEFINE_DISPLAY_NAME(E) \
    std::string displayName(E v) { return nameOf(v); }

#define QV_DEFINE_TEXT_ENUM(E) QV_DEFINE_ALL_CASES(E) QV_DEFINE_TEXT_RAW(E)

QV_DEFINE_TEXT_ENUM(AppLanguage)
QV_DEFINE_TEXT_ENUM(AppAppearance)
QV_DEFINE_TEXT_ENUM(EnvColor)
QV_DEFINE_TEXT_ENUM(ProxyType)
QV_DEFINE_TEXT_ENUM(SearchEngine)
QV_DEFINE_TEXT_ENUM(NewTabBehavior)
QV_DEFINE_TEXT_ENUM(WorkspaceIcon)
QV_DEFINE_TEXT_ENUM(DeviceMode)
QV_DEFINE_TEXT_ENUM(MobilePreset)
QV_DEFINE_TEXT_ENUM(SplitLayoutMode)
QV_DEFINE_TEXT_ENUM(PaneSlot)
QV_DEFINE_ALL_CASES(AutoSleepInterval)

QV_DEFINE_DISPLAY_NAME(AppLanguage)
QV_DEFINE_DISPLAY_NAME(AppAppearance)
QV_DEFINE_DISPLAY_NAME(EnvColor)
QV_DEFINE_DISPLAY_NAME(ProxyType)
QV_DEFINE_DISPLAY_NAME(SearchEngine)
QV_DEFINE_DISPLAY_NAME(AutoSleepInterval)
QV_DEFINE_DISPLAY_NAME(WorkspaceIcon)
QV_DEFINE_DISPLAY_NAME(DeviceMode)
QV_DEFINE_DISPLAY_NAME(MobilePreset)
QV_DEFINE_DISPLAY_NAME(SplitLayoutMode)
QV_DEFINE_DISPLAY_NAME(PaneSlot)

#undef QV_DEFINE_TEXT_ENUM
#undef QV_DEFINE_DISPLAY_NAME
#undef QV_DEFINE_TEXT_RAW
#undef QV_DEFINE_ALL_CASES

// The start page's name is looked up under a disambiguated key ("New Tab Option: …"); where
// no catalogue translates it (English), the plain words are shown rather than the key.
std::string displayName(NewTabBehavior v) {
    std::string name = nameOf(v);
    if (v == NewTabBehavior::startPage && name == entryOf(v).name) return "Start Page";
    return name;
}

int rawValue(AutoSleepInterval v) { return Cases<AutoSleepInterval>::kMinutes.at(indexOf(v)); }

std::optional<AutoSleepInterval> parseAutoSleepInterval(long long minutes) {
    for (const auto& entry : Cases<AutoSleepInterval>::table) {
        if (rawValue(entry.value) == minutes) return entry.value;
    }
    return std::nullopt;
}

std::string shortName(ProxyType v) {
    switch (v) {
        case ProxyType::none: return tr("Direct");
        case ProxyType::http: return "HTTP";
        case ProxyType::socks5: return "SOCKS5";
    }
    return tr("Direct");
}

namespace {

constexpr Rgba rgb(int r, int g, int b) { return Rgba{r / 255.0, g / 255.0, b / 255.0, 1.0}; }

// Our accent palette: close to the familiar system hues of these names, each case distinct,
// with a brighter variant that keeps contrast on dark backgrounds.
constexpr std::array<ColorPair, 9> kPalette{{
    {rgb(0, 118, 250), rgb(20, 134, 255)},   // blue
    {rgb(46, 190, 86), rgb(50, 208, 92)},    // green
    {rgb(252, 146, 0), rgb(255, 160, 20)},   // orange
    {rgb(170, 84, 220), rgb(190, 96, 240)},  // purple
    {rgb(250, 48, 90), rgb(255, 62, 104)},   // pink
    {rgb(250, 58, 48), rgb(255, 74, 62)},    // red
    {rgb(40, 170, 195), rgb(70, 198, 222)},  // teal
    {rgb(90, 86, 212), rgb(100, 96, 232)},   // indigo
    {rgb(250, 200, 0), rgb(255, 212, 20)},   // yellow
}};
static_assert(kPalette.size() == Cases<EnvColor>::table.size());

}  // namespace

ColorPair colorOf(EnvColor v) { return kPalette.at(indexOf(v)); }

Rgba colorOf(EnvColor v, bool dark) {
    const ColorPair& pair = kPalette.at(indexOf(v));
    return dark ? pair.dark : pair.light;
}

std::string systemImage(WorkspaceIcon v) { return rawValue(v); }

std::string iconName(WorkspaceIcon v) { return Cases<WorkspaceIcon>::kIconNames.at(indexOf(v)); }

ViewportSize viewportSize(MobilePreset v) { return Cases<MobilePreset>::kViewports.at(indexOf(v)); }

const std::vector<PaneSlot>& visibleSlots(SplitLayoutMode v) {
    static const std::vector<PaneSlot> single{PaneSlot::primary};
    static const std::vector<PaneSlot> split{PaneSlot::primary, PaneSlot::secondary};
    static const std::vector<PaneSlot> grid{PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary,
                                            PaneSlot::quaternary};
    switch (v) {
        case SplitLayoutMode::single: return single;
        case SplitLayoutMode::splitHorizontal: return split;
        case SplitLayoutMode::splitGrid2x2: return grid;
    }
    return single;
}

std::optional<std::string> searchURL(SearchEngine engine, std::string_view query) {
    struct Endpoint {
        const char* host;
        const char* path;
        const char* key;
    };
    static constexpr std::array<Endpoint, 4> kEndpoints{{
        {build::kSearchHostGoogle, "/search", "q"},
        {build::kSearchHostBing, "/search", "q"},
        {build::kSearchHostBaidu, "/s", "wd"},
        {build::kSearchHostDuckDuckGo, "/", "q"},
    }};
    const Endpoint& endpoint = kEndpoints.at(indexOf(engine));
    if (!isUsableHost(endpoint.host)) return std::nullopt;
    return fmt::format("https://{}{}?{}={}", endpoint.host, endpoint.path, endpoint.key,
                       percentEncode(query, url_chars::kQueryItem));
}

namespace enums_detail {

void throwNotRawValue(std::string_view enumName, std::string_view found) {
    // Stored enumeration values are never secret, but a stray long text is cut short.
    std::string shown(found.substr(0, 64));
    throw nlohmann::json::other_error::create(
        501, fmt::format("{} has no case with the raw value \"{}\"", enumName, shown),
        static_cast<const nlohmann::json*>(nullptr));
}

}  // namespace enums_detail

}  // namespace qv

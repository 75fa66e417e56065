/*
 * Turns English keys into text of the language in force and fills in their arguments. Each lookup
 * first resolves that language, from the stored choice or, for the system setting, from GLib's
 * locale list. English returns the key without touching a catalogue; Simplified Chinese searches
 * one that is parsed on demand and shared by pointer. A missing entry or catalogue falls back to
 * English, so lookups report no error. The choice is an atomic and a mutex guards the catalogue
 * pointer, while the change signal runs its handlers on the thread that sets the language.
 */
#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/GObjectPtr.hpp"
#include "platform/MoCatalog.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// The bundle glib-compile-resources generates for quorvel_core. Asking for it keeps its object
// in the link: nothing else refers to it, and a static library drops unreferenced objects.
extern "C" GResource* qv_core_get_resource(void);

namespace qv {

namespace {

constexpr const char* kSimplifiedChineseCatalog = "/app/quorvel/Quorvel/locale/zh_CN.mo";

enum class Resolved { en, zhHans };

std::atomic<int> gInterfaceLanguage{static_cast<int>(InterfaceLanguage::system)};

// The Simplified Chinese catalogue, read at the first lookup that needs it. Lookups copy the
// pointer under the lock and read the catalogue outside it.
std::mutex gCatalogMutex;
// Null means not loaded yet; an empty catalogue means loading failed and is not tried again. A
// lookup's own copy keeps its catalogue alive if this pointer is replaced meanwhile.
std::shared_ptr<const MoCatalog> gCatalog;

void logWarning(const std::string& message) {
    // The message goes through "%s", so a percent sign in it is not read as a format.
    g_log_structured(build::kAppId, G_LOG_LEVEL_WARNING, "CATEGORY", "l10n", "MESSAGE", "%s",
                     message.c_str());
}

// Failures give an empty catalogue instead of null, so the warning appears once per load, not at
// every lookup.
std::shared_ptr<const MoCatalog> loadBuiltInCatalog() {
    qv_core_get_resource();
    GErrorPtr error;
    GBytes* bytes = g_resources_lookup_data(kSimplifiedChineseCatalog, G_RESOURCE_LOOKUP_FLAGS_NONE, error.out());
    if (bytes == nullptr) {
        logWarning("no Simplified Chinese catalogue: " + error.message());
        return std::make_shared<const MoCatalog>();
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // `data` points into `bytes`, so the reference is held until parsing has returned.
    auto parsed = MoCatalog::parse(std::string_view(data, size));
    g_bytes_unref(bytes);
    if (!parsed) {
        logWarning(std::string("unreadable Simplified Chinese catalogue: ") +
                   std::string(toString(parsed.error())));
        return std::make_shared<const MoCatalog>();
    }
    return std::make_shared<const MoCatalog>(std::move(*parsed));
}

std::shared_ptr<const MoCatalog> simplifiedChineseCatalog() {
    // The lock also covers loading: threads that arrive during the first load wait for it instead
    // of parsing again.
    const std::lock_guard lock(gCatalogMutex);
    if (!gCatalog) gCatalog = loadBuiltInCatalog();
    return gCatalog;
}

// A locale name as POSIX writes it, language[_territory][.codeset][@modifier]; "-" is taken
// for "_" because people write BCP 47 tags such as "zh-Hant" into LANGUAGE.
struct LocaleName {
    std::string_view language;
    std::string_view territory;
    std::string_view codeset;
    std::string_view modifier;
};

// The order of the cuts matters. Were the territory split off first, "zh.UTF-8" would break at the
// hyphen of its codeset and give the language "zh.UTF". The parts are views into `name`, whose
// text must outlive them.
LocaleName splitLocaleName(std::string_view name) {
    LocaleName parts;
    if (const auto at = name.find('@'); at != std::string_view::npos) {
        parts.modifier = name.substr(at + 1);
        name = name.substr(0, at);
    }
    if (const auto dot = name.find('.'); dot != std::string_view::npos) {
        parts.codeset = name.substr(dot + 1);
        name = name.substr(0, dot);
    }
    if (const auto sep = name.find_first_of("_-"); sep != std::string_view::npos) {
        parts.territory = name.substr(sep + 1);
        name = name.substr(0, sep);
    }
    parts.language = name;
    return parts;
}

// Comparing sizes first keeps the read inside both views, which need not end in NUL.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// GLib lists each preferred locale followed by its less specific variants ("zh_TW.UTF-8",
// "zh_TW", "zh.UTF-8", "zh"); a variant belongs to the locale before it, so "zh" after
// "zh_TW" is still Traditional Chinese.
bool isVariantOf(const LocaleName& name, const LocaleName& head) {
    // A part that `name` leaves out matches anything, but one it states must agree: "zh_CN" is no
    // variant of "zh_TW".
    const auto part = [](std::string_view mine, std::string_view theirs) {
        return mine.empty() || equalsIgnoringCase(mine, theirs);
    };
    return equalsIgnoringCase(name.language, head.language) && part(name.territory, head.territory) &&
           part(name.codeset, head.codeset) && part(name.modifier, head.modifier);
}

bool isTraditionalChinese(const LocaleName& name) {
    if (equalsIgnoringCase(name.modifier, "Hant")) return true;
    std::string_view rest = name.territory;  // may hold a script as well: "Hant_TW", "Hans"
    while (!rest.empty()) {
        const auto sep = rest.find_first_of("_-");
        const std::string_view piece = rest.substr(0, sep);
        for (const char* traditional : {"Hant", "TW", "HK", "MO"}) {
            if (equalsIgnoringCase(piece, traditional)) return true;
        }
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    }
    return false;
}

// No value means the language is not carried and the search goes on to the next locale, which
// differs from settling on English.
std::optional<Resolved> carriedLanguage(const LocaleName& name) {
    if (equalsIgnoringCase(name.language, "C") || equalsIgnoringCase(name.language, "POSIX") ||
        equalsIgnoringCase(name.language, "en")) {
        return Resolved::en;
    }
    if (equalsIgnoringCase(name.language, "zh") && !isTraditionalChinese(name)) return Resolved::zhHans;
    return std::nullopt;
}

// For "zh_TW.UTF-8", "zh_TW", "zh.UTF-8", "zh", "en_US" the first becomes the head and is not
// carried, the next three are skipped as its variants, and "en_US" gives English. Without the
// skip, the bare "zh" would select Simplified Chinese. A null or empty list gives English.
Resolved resolveLocaleNames(const char* const* names) {
    std::optional<LocaleName> head;
    for (; names != nullptr && *names != nullptr; ++names) {
        const LocaleName name = splitLocaleName(*names);
        if (name.language.empty()) continue;
        if (head && isVariantOf(name, *head)) continue;
        head = name;
        if (const auto carried = carriedLanguage(name)) return *carried;
    }
    return Resolved::en;
}

Resolved resolved() {
    switch (interfaceLanguage()) {
        case InterfaceLanguage::en: return Resolved::en;
        case InterfaceLanguage::zhHans: return Resolved::zhHans;
        case InterfaceLanguage::system: break;
    }
    return resolveLocaleNames(g_get_language_names());
}

std::string codeOf(Resolved language) { return language == Resolved::zhHans ? "zh-Hans" : "en"; }

void appendArgument(std::string& out, const FormatArg& arg) {
    if (const auto* text = std::get_if<std::string>(&arg)) {
        out += *text;
    } else {
        out += std::to_string(std::get<long long>(arg));
    }
}

// The length of the conversion that ends a directive at `at` ("@" or "lld"), 0 for any other.
std::size_t conversionLength(std::string_view pattern, std::size_t at) {
    // `at` may equal the pattern's size, where substr gives an empty view, but must not exceed it,
    // or substr throws.
    if (pattern.substr(at, 1) == "@") return 1;
    if (pattern.substr(at, 3) == "lld") return 3;
    return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Compares resolved languages, not settings: going from system to en under an English locale emits
// nothing. The store comes before the signal so that handlers calling tr() get the new language. A
// value outside 0 to 2 is stored as system.
void setInterfaceLanguage(InterfaceLanguage language) {
    const int value = static_cast<int>(language);
    const Resolved before = resolved();
    gInterfaceLanguage.store(value >= 0 && value <= 2 ? value : static_cast<int>(InterfaceLanguage::system));
    if (resolved() != before) languageChangedSignal().emit();
}

InterfaceLanguage interfaceLanguage() {
    const int value = gInterfaceLanguage.load();
    return value >= 0 && value <= 2 ? static_cast<InterfaceLanguage>(value) : InterfaceLanguage::system;
}

std::string resolvedLanguageCode() { return codeOf(resolved()); }

std::string languageCodeForLocaleNames(const char* const* localeNames) {
    return codeOf(resolveLocaleNames(localeNames));
}

sigc::signal<void()>& languageChangedSignal() {
    // Built at the first call, so code running during static initialization can already connect.
    static sigc::signal<void()> signal;
    return signal;
}

std::string tr(std::string_view key) {
    if (resolved() != Resolved::zhHans) return std::string(key);
    const auto catalog = simplifiedChineseCatalog();
    // The text is copied out while `catalog` still holds the catalogue.
    if (const auto found = catalog->lookup(key)) return std::string(*found);
    return std::string(key);
}

std::string trn(std::string_view singular, std::string_view plural, long long count) {
    if (resolved() == Resolved::zhHans) {
        const auto catalog = simplifiedChineseCatalog();
        if (const auto found = catalog->lookup(singular)) return std::string(*found);
    }
    // Also reached when the Chinese entry is missing. Zero and negative counts take the plural.
    return std::string(count == 1 ? singular : plural);
}

std::string trc(std::string_view context, std::string_view key) {
    if (resolved() != Resolved::zhHans) return std::string(key);
    std::string full;
    full.reserve(context.size() + 1 + key.size());
    // Catalogues store a msgctxt entry under context, byte 4 and key; a miss returns the key
    // without its context.
    full.append(context).append(1, '\x04').append(key);
    const auto catalog = simplifiedChineseCatalog();
    if (const auto found = catalog->lookup(full)) return std::string(*found);
    return std::string(key);
}

// Positional directives do not advance `nextArgument`: "%lld of %2$@ (%@)" with 3 and "x" gives "3
// of x (x)", as the last directive takes the second argument again.
std::string formatText(std::string_view pattern, const std::vector<FormatArg>& args) {
    std::string out;
    out.reserve(pattern.size());
    std::size_t nextArgument = 0;  // the one the next directive without a position takes
    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::size_t percent = pattern.find('%', i);
        // With no "%" left, the count is huge and substr clamps it, so the whole rest is copied.
        out.append(pattern.substr(i, percent - i));
        if (percent == std::string_view::npos) break;

        std::size_t at = percent + 1;
        if (at < pattern.size() && pattern[at] == '%') {
            out += '%';
            i = at + 1;
            continue;
        }
        // "%<n>$": at most nine digits, so the number cannot overflow.
        std::optional<std::size_t> position;
        std::size_t digitsEnd = at;
        std::size_t number = 0;
        while (digitsEnd < pattern.size() && isDigit(pattern[digitsEnd]) && digitsEnd - at < 9) {
            number = number * 10 + static_cast<std::size_t>(pattern[digitsEnd] - '0');
            ++digitsEnd;
        }
        // Digits count only when "$" follows. In "%12lld" `at` stays on the "1", no conversion
        // matches there, and the text is kept as written.
        if (digitsEnd > at && digitsEnd < pattern.size() && pattern[digitsEnd] == '$') {
            position = number;
            at = digitsEnd + 1;
        }
        const std::size_t length = conversionLength(pattern, at);
        if (length == 0) {  // not a directive of ours: the "%" is plain text
            out += '%';
            // Resumes right after the "%", so a directive later in the text is still found.
            i = percent + 1;
            continue;
        }
        const std::size_t end = at + length;
        // Starts out of range to mean no argument; "%0$@" leaves it so and is copied unchanged
        // below.
        std::size_t index = args.size();
        if (!position) {
            index = nextArgument++;
        } else if (*position >= 1) {
            index = *position - 1;
        }
        if (index < args.size()) {
            appendArgument(out, args[index]);
        } else {
            out.append(pattern.substr(percent, end - percent));
        }
        i = end;
    }
    return out;
}

std::expected<void, MoCatalogError> setCatalogForTesting(std::string_view moBytes) {
    // Parsed before taking the lock, so lookups do not wait for it.
    auto parsed = MoCatalog::parse(moBytes);
    const std::lock_guard lock(gCatalogMutex);
    if (!parsed) {
        // Empty rather than null, since null would make the next lookup load the built-in
        // catalogue.
        gCatalog = std::make_shared<const MoCatalog>();
        return std::unexpected(parsed.error());
    }
    gCatalog = std::make_shared<const MoCatalog>(std::move(*parsed));
    return {};
}

void resetCatalogForTesting() {
    const std::lock_guard lock(gCatalogMutex);
    gCatalog.reset();
}

}  // namespace qv

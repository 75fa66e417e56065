#pragma once

#include <sigc++/signal.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

enum class MoCatalogError;  // platform/MoCatalog.hpp

// The process-wide interface language: 0 follows the system's locale, 1 is English, 2 is
// Simplified Chinese (the positions of AppLanguage's cases).
enum class InterfaceLanguage : int { system = 0, en = 1, zhHans = 2 };

void setInterfaceLanguage(InterfaceLanguage language);
InterfaceLanguage interfaceLanguage();
// The language every lookup uses now: "en" or "zh-Hans" (system resolved from the locale).
std::string resolvedLanguageCode();

// The language the system's preferred locales give, from a NULL-ended list of locale names in
// the user's order, as g_get_language_names() returns it ("zh_TW.UTF-8", "zh_TW", "zh", "C").
// The first locale this program carries wins: "C"/"POSIX" and English give "en", Chinese in
// Simplified script (zh_CN, zh_SG, zh_MY, zh_Hans, plain zh) gives "zh-Hans". Traditional
// Chinese (zh_TW, zh_HK, zh_MO, zh_Hant) is not carried and is passed over like any other
// language, as gettext does with a missing catalogue; "en" when nothing matches.
std::string languageCodeForLocaleNames(const char* const* localeNames);

// Emitted on the main thread by setInterfaceLanguage when the language lookups use changed,
// so that what is on screen can be labelled again.
sigc::signal<void()>& languageChangedSignal();

// The localized text whose key is the English text `key`; the key itself when the catalogue of
// the language in force has no entry for it.
std::string tr(std::string_view key);

// tr() for a key that the catalogue translates differently in `context` (a "msgctxt"): the
// same English word can need two Chinese ones.
std::string trc(std::string_view context, std::string_view key);

// An argument of a format text: "%@" takes text, "%lld" an integer.
using FormatArg = std::variant<std::string, long long>;

// Fills "%@" and "%lld" (and the positional forms "%1$@", "%2$lld") from `args` in order;
// "%%" is a percent sign. Never goes through printf: a "%" in an argument is plain text, and
// a directive without a matching argument is left as it stands.
std::string formatText(std::string_view pattern, const std::vector<FormatArg>& args);

inline FormatArg toFormatArg(std::string s) { return FormatArg(std::move(s)); }
inline FormatArg toFormatArg(std::string_view s) { return FormatArg(std::string(s)); }
inline FormatArg toFormatArg(const char* s) { return FormatArg(std::string(s)); }
inline FormatArg toFormatArg(long long v) { return FormatArg(v); }
inline FormatArg toFormatArg(long v) { return FormatArg(static_cast<long long>(v)); }
inline FormatArg toFormatArg(int v) { return FormatArg(static_cast<long long>(v)); }
inline FormatArg toFormatArg(unsigned v) { return FormatArg(static_cast<long long>(v)); }
inline FormatArg toFormatArg(unsigned long v) { return FormatArg(static_cast<long long>(v)); }
inline FormatArg toFormatArg(unsigned long long v) { return FormatArg(static_cast<long long>(v)); }

// tr() followed by formatText().
template <typename... Args>
std::string trf(std::string_view key, Args&&... args) {
    std::vector<FormatArg> list;
    (list.emplace_back(toFormatArg(std::forward<Args>(args))), ...);
    return formatText(tr(key), list);
}

// Test hooks. The first makes `moBytes` the Simplified Chinese catalogue in place of the one
// built into the program; bytes that do not read as a catalogue leave no catalogue at all, as
// an unreadable built-in one does (lookups then give the English keys). The second goes back to
// the built-in catalogue, loaded again at the next lookup.
std::expected<void, MoCatalogError> setCatalogForTesting(std::string_view moBytes);
void resetCatalogForTesting();

}  // namespace qv

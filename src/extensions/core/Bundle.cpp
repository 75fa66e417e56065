/*
 * Turns an extension's manifest.json and its translations into a Bundle, or into an error text for
 * the user. load reads the file and gives it to parse together with a source for the locale files.
 * parse checks the manifest version, then fills the message tables, because the name, description
 * and action title read after that are localized through them. The sections that follow use the
 * Parser helpers, and a value they refuse ends the whole load with an error that names its key.
 * The remaining Bundle methods only read what parse has stored.
 */
#include "extensions/core/Bundle.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/L10n.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace qv::qx {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Works byte by byte. Taking each byte as unsigned char matters, because tolower is undefined for
// the negative values a plain char can have.
std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The key is a dotted path such as "background.scripts". The result converts to any std::expected
// with a string error, so the helpers and parse can return it directly whatever their value type.
std::unexpected<std::string> invalidValue(std::string_view key) {
    return std::unexpected(trf("The value of “%@” in the extension's manifest isn't valid.", key));
}

// "en", "zh_CN", "pt-BR": letters first, then tags of letters and digits. Nothing else can
// name a folder below "_locales".
bool isLocaleName(std::string_view name) {
    // The name becomes part of a path, so the length is bounded here and the loop below lets no
    // dot or slash through.
    if (name.size() < 2 || name.size() > 32) return false;
    std::size_t letters = 0;
    while (letters < name.size() && std::isalpha(static_cast<unsigned char>(name[letters]))) ++letters;
    if (letters < 2 || letters > 3) return false;
    // A separator needs a character after it that is not another separator: "zh_CN" passes, while
    // "en_" and "pt__BR" fail.
    for (std::size_t i = letters; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (!(std::isalnum(c) || ((c == '_' || c == '-') && i + 1 < name.size() && name[i + 1] != '_' &&
                                  name[i + 1] != '-')))
            return false;
    }
    return true;
}

// Dotted numbers, one to four of them, each at most 65535: the version form extensions use.
bool isValidVersion(std::string_view version) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        auto dot = version.find('.', start);
        auto part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The order of the tests keeps stoi from throwing: by then the part is one to five digits.
        // "1..2" and "1." fail on an empty part, and "1.65536" fails on the range.
        if (part.empty() || part.size() > 5 ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoi(std::string(part)) > 65535)
            return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Too many parts are noticed only here, after each has been checked: "1.2.3.4.5" counts five
    // and is refused.
    return parts <= 4;
}

// "$name$" takes the placeholder's content; "$1" and the like stand for arguments, of which a
// manifest has none and the scripts' getMessage calls give some (`keepArguments`); "$$" is a
// dollar sign.
std::string fillPlaceholders(std::string_view message, const json& placeholders, bool keepArguments) {
    std::string out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] != '$') {
            out.push_back(message[i]);
            continue;
        }
        if (i + 1 < message.size() && message[i + 1] == '$') {
            out.push_back('$');
            ++i;
            continue;
        }
        // The name runs to the next dollar sign, whatever lies between. In "$1 of $total$" the
        // first try looks for "1 of ", finds no such placeholder and falls through to the argument
        // rule below; "$total$" is then met on its own.
        auto close = message.find('$', i + 1);
        if (close != std::string_view::npos && placeholders.is_object()) {
            const std::string name = lowercase(message.substr(i + 1, close - i - 1));
            const json* found = nullptr;
            // Names are compared without regard to case, which the object's own lookup cannot do,
            // so the keys are gone through one by one.
            for (auto it = placeholders.begin(); it != placeholders.end(); ++it)
                if (lowercase(it.key()) == name) found = &it.value();
            if (found && found->is_object() && found->contains("content") && (*found)["content"].is_string()) {
                std::string content = (*found)["content"].get<std::string>();
                std::string filled;
                // Argument marks inside the content follow the same choice: "$1 items" becomes "
                // items" for the manifest and stays whole for scripts. The content is not searched
                // for further placeholders.
                for (std::size_t k = 0; k < content.size(); ++k) {
                    if (!keepArguments && content[k] == '$' && k + 1 < content.size() &&
                        std::isdigit(static_cast<unsigned char>(content[k + 1]))) {
                        while (k + 1 < content.size() && std::isdigit(static_cast<unsigned char>(content[k + 1]))) ++k;
                    } else {
                        filled.push_back(content[k]);
                    }
                }
                out += filled;
                // Leaves the index on the closing dollar sign; the loop's own step then moves past
                // it.
                i = close;
                continue;
            }
        }
        if (!keepArguments && i + 1 < message.size() && std::isdigit(static_cast<unsigned char>(message[i + 1]))) {
            while (i + 1 < message.size() && std::isdigit(static_cast<unsigned char>(message[i + 1]))) ++i;
            continue;
        }
        // A dollar sign that starts none of the forms above stays as text. With `keepArguments`,
        // "$1" also comes through here, and its digits follow as ordinary characters.
        out.push_back('$');
    }
    return out;
}

// The messages of one messages.json by lower-case name; none when it is not an object of
// objects each with a "message" text.
std::optional<std::map<std::string, std::string>> parseMessages(std::string_view text, bool keepArguments = false) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // The last two arguments turn exceptions off and let comments in the file pass. Bad JSON comes
    // back as a discarded value.
    json messages = json::parse(text, nullptr, false, true);
    if (messages.is_discarded() || !messages.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        const json& entry = it.value();
        // One malformed entry refuses the whole file, so a caller gets either a complete table or
        // none.
        if (!entry.is_object() || !entry.contains("message") || !entry["message"].is_string()) return std::nullopt;
        const json placeholders = entry.contains("placeholders") ? entry["placeholders"] : json();
        // emplace keeps the first of two names that differ only in case, and later lookups must
        // use the lower-case form.
        out.emplace(lowercase(it.key()),
                    fillPlaceholders(entry["message"].get<std::string>(), placeholders, keepArguments));
    }
    return out;
}

// Serves locale texts from an unpacked extension folder. The file checks look at a link itself and
// not at its target, so a "_locales" or messages.json that is a symbolic link counts as absent.
class FolderLocales final : public LocaleSource {
public:
    explicit FolderLocales(fs::path root) : root_(std::move(root)) {}
    bool hasLocales() const override {
        std::error_code code;
        return fs::is_directory(fs::symlink_status(root_ / "_locales", code));
    }
    std::optional<std::string> messages(std::string_view locale) const override {
        // Must come before the path is built, since the name is used as a folder name below the
        // root.
        if (!isLocaleName(locale)) return std::nullopt;
        const fs::path path = root_ / "_locales" / std::string(locale) / "messages.json";
        std::error_code code;
        // When the size can't be read, file_size gives the largest value of its type, so a failure
        // is refused by the same comparison as a file that is too big.
        if (!fs::is_regular_file(fs::symlink_status(path, code)) || fs::file_size(path, code) > kMaxManifestFileSize)
            return std::nullopt;
        auto text = readFile(path);
        if (!text) return std::nullopt;
        return *text;
    }

private:
    fs::path root_;
};

// The helpers parse uses on the manifest. It holds references only, so the manifest and the
// message table must outlive it. As a rule a missing key gives an empty result, while a value of
// the wrong type gives an error with the path passed in.
struct Parser {
    const json& manifest;
    const std::map<std::string, std::string>& messages;
    int manifestVersion;

    // Every "__MSG_name__" replaced by its message; an unknown name gives nothing.
    std::string localized(std::string_view text) const {
        std::string out;
        std::size_t position = 0;
        while (true) {
            // For "__MSG_appName__ Beta" the marker starts at 0, the closing underscores are found
            // at 13, the name between is looked up as "appname", and the search goes on from 15. A
            // marker that is never closed stays in the text as it is, and inserted messages are
            // not searched again.
            auto start = text.find("__MSG_", position);
            if (start == std::string_view::npos) break;
            auto end = text.find("__", start + 6);
            if (end == std::string_view::npos) break;
            out.append(text.substr(position, start - position));
            auto found = messages.find(lowercase(text.substr(start + 6, end - start - 6)));
            if (found != messages.end()) out += found->second;
            position = end + 2;
        }
        out.append(text.substr(position));
        return out;
    }

    // Null means the key is missing. A key whose value is JSON null is found, and so fails the
    // type checks of the callers. The pointer leads into the object and copies nothing.
    const json* find(const json& object, std::string_view key) const {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // Has three outcomes: an error for a value that isn't text, an empty optional for a missing
    // key, and the text. Callers must test the outer result before they look at the inner one.
    std::expected<std::optional<std::string>, std::string> optionalString(const json& object, std::string_view key,
                                                                          std::string_view path) const {
        const json* value = find(object, key);
        if (!value) return std::optional<std::string>{};
        if (!value->is_string()) return invalidValue(path);
        return std::optional<std::string>(value->get<std::string>());
    }

    // A single element that isn't text refuses the whole list. A missing key and an empty array
    // look the same to the caller.
    std::expected<std::vector<std::string>, std::string> stringList(const json& object, std::string_view key,
                                                                    std::string_view path) const {
        const json* value = find(object, key);
        if (!value) return std::vector<std::string>{};
        if (!value->is_array()) return invalidValue(path);
        std::vector<std::string> out;
        for (const auto& element : *value) {
            if (!element.is_string()) return invalidValue(path);
            out.push_back(element.get<std::string>());
        }
        return out;
    }

    // A pattern that does not parse is an error here, in contrast to the permission lists, where
    // parse passes over it.
    std::expected<std::vector<MatchPattern>, std::string> patternList(const json& object, std::string_view key,
                                                                      std::string_view path) const {
        auto texts = stringList(object, key, path);
        if (!texts) return std::unexpected(texts.error());
        std::vector<MatchPattern> out;
        for (const auto& text : *texts) {
            auto pattern = MatchPattern::parse(text);
            if (!pattern) return invalidValue(path);
            out.push_back(std::move(*pattern));
        }
        return out;
    }

    // A single text is stored under size 0, so iconForSize falls back to it for any larger size.
    // Otherwise the keys are pixel sizes; at most four digits are taken, which keeps stoi within
    // range.
    std::expected<IconSet, std::string> iconSet(const json& value, std::string_view path) const {
        IconSet icons;
        if (value.is_string()) {
            icons[0] = value.get<std::string>();
            return icons;
        }
        if (!value.is_object()) return invalidValue(path);
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            if (key.empty() || key.size() > 4 ||
                !std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c); }) ||
                !it.value().is_string())
                return invalidValue(path);
            icons[std::stoi(key)] = it.value().get<std::string>();
        }
        return icons;
    }
};

// Keeps the order of first appearance and drops repeats, as the same pattern may come from the
// permissions and from several content scripts.
void addPattern(std::vector<MatchPattern>& patterns, const MatchPattern& pattern) {
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(pattern);
}

bool looksLikePattern(std::string_view text) { return text == "<all_urls>" || text.find("://") != std::string_view::npos; }

}  // namespace

// Takes the smallest icon that is at least the wanted size, else the largest there is. With 16, 48
// and 128, a wish for 32 gives 48 and one for 256 gives 128. An empty set gives an empty path.
std::string iconForSize(const IconSet& icons, int size) {
    if (icons.empty()) return {};
    auto atLeast = icons.lower_bound(size);
    return atLeast != icons.end() ? atLeast->second : icons.rbegin()->second;
}

// Lists the folder names to try, the full language before its parent: "pt-BR" gives "pt_BR" and
// "pt", "zh-Hans" gives "zh_CN" and "zh", and "en" gives just "en" because repeats are dropped. A
// language that is no valid locale name adds nothing.
std::vector<std::string> localeFallbacks(std::string_view uiLanguage) {
    std::vector<std::string> out;
    auto add = [&out](std::string locale) {
        if (isLocaleName(locale) && std::find(out.begin(), out.end(), locale) == out.end()) out.push_back(std::move(locale));
    };
    std::string language(uiLanguage);
    std::replace(language.begin(), language.end(), '-', '_');
    if (language == "zh_Hans") language = "zh_CN";
    if (language == "zh_Hant") language = "zh_TW";
    add(language);
    add(language.substr(0, language.find('_')));
    return out;
}

// The size is checked before reading, so an oversized manifest is never loaded into memory. A
// manifest that is missing, a symbolic link, too big or unreadable gives the same error.
std::expected<Bundle, std::string> Bundle::load(const std::filesystem::path& root, std::string_view uiLanguage) {
    const fs::path path = root / "manifest.json";
    std::error_code code;
    if (!fs::is_regular_file(fs::symlink_status(path, code)) || fs::file_size(path, code) > kMaxManifestFileSize)
        return std::unexpected(tr("The extension has no readable manifest.json."));
    auto text = readFile(path);
    if (!text) return std::unexpected(tr("The extension has no readable manifest.json."));
    return parse(*text, FolderLocales(root), uiLanguage);
}

// Needs no folder itself: the locale texts come through the LocaleSource, so a manifest can be
// parsed from memory. Nothing of a partly filled bundle is returned on an error.
std::expected<Bundle, std::string> Bundle::parse(std::string_view manifestText, const LocaleSource& locales,
                                                 std::string_view uiLanguage) {
    if (manifestText.starts_with("\xEF\xBB\xBF")) manifestText.remove_prefix(3);
    Bundle bundle;
    bundle.manifest_ = json::parse(manifestText, nullptr, false, true);
    // Refers to the bundle's own copy. The pointers that find returns below lead into it, so
    // manifest_ must not be changed while parsing goes on.
    const json& manifest = bundle.manifest_;
    if (manifest.is_discarded() || !manifest.is_object())
        return std::unexpected(tr("The extension's manifest.json isn't valid JSON."));

    // A text "3" or a fraction 3.0 is not an integer here and is refused. The comparison is done
    // in 64 bits before the cast, because a number such as 4294967299 would otherwise narrow to 3.
    const auto versionValue = manifest.find("manifest_version");
    if (versionValue == manifest.end() || !versionValue->is_number_integer() ||
        (versionValue->get<std::int64_t>() != 2 && versionValue->get<std::int64_t>() != 3))
        return std::unexpected(tr("The extension's manifest must give manifest_version 2 or 3."));
    bundle.manifestVersion_ = static_cast<int>(versionValue->get<std::int64_t>());

    // Texts in the interface language, else its parent language, else the default locale.
    if (auto locale = manifest.find("default_locale"); locale != manifest.end()) {
        if (!locale->is_string() || !isLocaleName(locale->get<std::string>())) return invalidValue("default_locale");
        bundle.defaultLocale_ = locale->get<std::string>();
    }
    // The two must come together: translations without a default language are refused here, and a
    // default language without readable messages just below.
    if (locales.hasLocales() && bundle.defaultLocale_.empty())
        return std::unexpected(tr("The extension has translations but its manifest names no default_locale."));
    if (!bundle.defaultLocale_.empty()) {
        auto text = locales.hasLocales() ? locales.messages(bundle.defaultLocale_) : std::nullopt;
        auto messages = text ? parseMessages(*text) : std::nullopt;
        if (!messages)
            return std::unexpected(
                trf("The extension's default language “%@” has no readable messages.", bundle.defaultLocale_));
        // insert and merge leave names that are already present alone, so the first locale to give
        // a name wins. With the interface in pt-BR and the default en, a name is taken from pt_BR,
        // then pt, and from en only when both lack it.
        for (const auto& locale : localeFallbacks(uiLanguage)) {
            if (locale == bundle.defaultLocale_) continue;
            auto preferredText = locales.messages(locale);
            if (!preferredText) continue;
            auto preferred = parseMessages(*preferredText);
            if (!preferred) continue;  // a broken translation leaves the default texts
            bundle.messages_.insert(preferred->begin(), preferred->end());
            // The same file is parsed again with its argument marks kept, for the scripts'
            // getMessage calls. The result needs no check, since this text has just parsed and the
            // flag changes only how messages are filled in.
            bundle.scriptMessages_.merge(*parseMessages(*preferredText, true));
        }
        // The default language goes in last, so it only fills the names the preferred locales left
        // open.
        bundle.messages_.insert(messages->begin(), messages->end());
        bundle.scriptMessages_.merge(*parseMessages(*text, true));
    }
    const Parser parser{manifest, bundle.messages_, bundle.manifestVersion_};

    auto name = parser.optionalString(manifest, "name", "name");
    if (!name) return std::unexpected(name.error());
    // The test is on the localized text: a name made only of a marker for an unknown message comes
    // out empty and counts as missing.
    if (!*name || parser.localized(**name).empty()) return std::unexpected(tr("The extension's manifest has no name."));
    bundle.name_ = parser.localized(**name);

    auto version = parser.optionalString(manifest, "version", "version");
    // A wrong type, a missing key and a malformed number share one error, so the helper's own
    // message is not used.
    if (!version || !*version || !isValidVersion(**version))
        return std::unexpected(tr("The extension's manifest has no valid version."));
    bundle.version_ = **version;

    // Each row gives a manifest key, the field it fills and whether message markers are replaced.
    // These keys are optional, and a missing one leaves its field as it was.
    for (auto [key, field, localize] : {std::tuple{"short_name", &bundle.shortName_, true},
                                        std::tuple{"version_name", &bundle.versionName_, false},
                                        std::tuple{"description", &bundle.description_, true}}) {
        auto value = parser.optionalString(manifest, key, key);
        if (!value) return std::unexpected(value.error());
        if (*value) *field = localize ? parser.localized(**value) : **value;
    }

    if (const json* icons = parser.find(manifest, "icons")) {
        // Checked before iconSet, which would also accept a single text; that short form is meant
        // only for an action's "default_icon".
        if (!icons->is_object()) return invalidValue("icons");
        auto set = parser.iconSet(*icons, "icons");
        if (!set) return std::unexpected(set.error());
        bundle.icons_ = std::move(*set);
    }

    // Version 3 names the toolbar action "action"; version 2 "browser_action" or "page_action".
    const std::vector<const char*> actionKeys =
        bundle.manifestVersion_ == 3 ? std::vector<const char*>{"action"}
                                     : std::vector<const char*>{"browser_action", "page_action"};
    // The first key present is used and the rest are ignored, so in version 2 "browser_action"
    // wins over "page_action".
    for (const char* key : actionKeys) {
        const json* action = parser.find(manifest, key);
        if (!action) continue;
        if (!action->is_object()) return invalidValue(key);
        // Set even for an empty object: an action needs neither title, popup nor icon to exist.
        bundle.action_.present = true;
        auto title = parser.optionalString(*action, "default_title", std::string(key) + ".default_title");
        auto popup = parser.optionalString(*action, "default_popup", std::string(key) + ".default_popup");
        if (!title) return std::unexpected(title.error());
        if (!popup) return std::unexpected(popup.error());
        // Only the title is localized. The popup is a path and is kept as written.
        bundle.action_.title = parser.localized(title->value_or(""));
        bundle.action_.popup = popup->value_or("");
        if (const json* icon = parser.find(*action, "default_icon")) {
            auto set = parser.iconSet(*icon, std::string(key) + ".default_icon");
            if (!set) return std::unexpected(set.error());
            bundle.action_.icons = std::move(*set);
        }
        break;
    }

    if (const json* options = parser.find(manifest, "options_ui")) {
        if (!options->is_object()) return invalidValue("options_ui");
        auto page = parser.optionalString(*options, "page", "options_ui.page");
        if (!page) return std::unexpected(page.error());
        bundle.optionsPage_ = page->value_or("");
        // A value that is no Bool is read as false rather than refusing what loaded before.
        const json* inTab = parser.find(*options, "open_in_tab");
        bundle.optionsOpenInTab_ = inTab != nullptr && inTab->is_boolean() && inTab->get<bool>();
    }
    // The older key is read only when "options_ui" gave no page, and such a page opens in a tab.
    // The flag is also true when neither key names a page, so it means something only along with a
    // page.
    if (bundle.optionsPage_.empty()) {
        auto page = parser.optionalString(manifest, "options_page", "options_page");
        if (!page) return std::unexpected(page.error());
        bundle.optionsPage_ = page->value_or("");
        bundle.optionsOpenInTab_ = true;
    }

    if (const json* background = parser.find(manifest, "background")) {
        if (!background->is_object()) return invalidValue("background");
        auto worker = parser.optionalString(*background, "service_worker", "background.service_worker");
        auto scripts = parser.stringList(*background, "scripts", "background.scripts");
        auto page = parser.optionalString(*background, "page", "background.page");
        auto type = parser.optionalString(*background, "type", "background.type");
        // Collects the error of each helper, or null, and returns the first in this order. The
        // dereferences below rely on all four having succeeded.
        for (const auto* error : {worker ? nullptr : &worker.error(), scripts ? nullptr : &scripts.error(),
                                  page ? nullptr : &page.error(), type ? nullptr : &type.error()})
            if (error) return std::unexpected(*error);
        // A worker wins over scripts, and scripts win over a page, so a manifest that gives both
        // "service_worker" and "scripts" runs as a worker. When none is given, the kind keeps its
        // initial value.
        if (*worker) {
            bundle.background_.kind = Background::Kind::serviceWorker;
            bundle.background_.serviceWorker = **worker;
            bundle.background_.isModule = type->value_or("") == "module";
        } else if (!scripts->empty()) {
            bundle.background_.kind = Background::Kind::scripts;
            bundle.background_.scripts = std::move(*scripts);
        } else if (*page) {
            bundle.background_.kind = Background::Kind::page;
            bundle.background_.page = **page;
        }
    }

    if (const json* scripts = parser.find(manifest, "content_scripts")) {
        if (!scripts->is_array()) return invalidValue("content_scripts");
        for (const auto& entry : *scripts) {
            if (!entry.is_object()) return invalidValue("content_scripts");
            ContentScript script;
            auto matches = parser.patternList(entry, "matches", "content_scripts.matches");
            auto excluded = parser.patternList(entry, "exclude_matches", "content_scripts.exclude_matches");
            auto js = parser.stringList(entry, "js", "content_scripts.js");
            auto css = parser.stringList(entry, "css", "content_scripts.css");
            auto runAt = parser.optionalString(entry, "run_at", "content_scripts.run_at");
            auto world = parser.optionalString(entry, "world", "content_scripts.world");
            // All six results are checked at once, before any of them is moved into the script.
            for (const auto* error : {matches ? nullptr : &matches.error(), excluded ? nullptr : &excluded.error(),
                                      js ? nullptr : &js.error(), css ? nullptr : &css.error(),
                                      runAt ? nullptr : &runAt.error(), world ? nullptr : &world.error()})
                if (error) return std::unexpected(*error);
            // The helper gives an empty list for a missing key, so this refuses both a missing and
            // an empty "matches".
            if (matches->empty()) return invalidValue("content_scripts.matches");
            script.matches = std::move(*matches);
            script.excludeMatches = std::move(*excluded);
            script.js = std::move(*js);
            script.css = std::move(*css);
            // A missing "run_at" counts as "document_idle", which leaves the field at its initial
            // value. An unknown word is an error rather than a fallback.
            const std::string when = runAt->value_or("document_idle");
            if (when == "document_start") {
                script.runAt = RunAt::documentStart;
            } else if (when == "document_end") {
                script.runAt = RunAt::documentEnd;
            } else if (when != "document_idle") {
                return invalidValue("content_scripts.run_at");
            }
            if (const json* frames = parser.find(entry, "all_frames")) {
                if (!frames->is_boolean()) return invalidValue("content_scripts.all_frames");
                script.allFrames = frames->get<bool>();
            }
            // Only the exact text "MAIN" selects the page's own world; any other text is read as
            // not being that, without an error.
            script.mainWorld = world->value_or("") == "MAIN";
            bundle.contentScripts_.push_back(std::move(script));
        }
    }

    if (const json* resources = parser.find(manifest, "web_accessible_resources")) {
        if (!resources->is_array()) return invalidValue("web_accessible_resources");
        // Version 2 gives a plain list of paths. It becomes one entry open to all origins, so
        // isWebAccessible can treat both versions alike.
        if (bundle.manifestVersion_ == 2) {
            auto list = parser.stringList(manifest, "web_accessible_resources", "web_accessible_resources");
            if (!list) return std::unexpected(list.error());
            bundle.webAccessible_.push_back(WebAccessibleResources{std::move(*list), {}, true});
        } else {
            for (const auto& entry : *resources) {
                if (!entry.is_object()) return invalidValue("web_accessible_resources");
                auto list = parser.stringList(entry, "resources", "web_accessible_resources.resources");
                auto matches = parser.patternList(entry, "matches", "web_accessible_resources.matches");
                if (!list) return std::unexpected(list.error());
                if (!matches) return std::unexpected(matches.error());
                // Stays false when the flag is missing, so such resources are served only through
                // the ordinary address.
                bool dynamic = false;
                if (const json* flag = parser.find(entry, "use_dynamic_url")) {
                    if (!flag->is_boolean()) return invalidValue("web_accessible_resources.use_dynamic_url");
                    dynamic = flag->get<bool>();
                }
                bundle.webAccessible_.push_back(
                    WebAccessibleResources{std::move(*list), std::move(*matches), false, dynamic});
            }
        }
    }

    auto permissions = parser.stringList(manifest, "permissions", "permissions");
    if (!permissions) return std::unexpected(permissions.error());
    auto hostPermissions = parser.stringList(manifest, "host_permissions", "host_permissions");
    if (!hostPermissions) return std::unexpected(hostPermissions.error());
    // Patterns that do not parse are passed over, as browsers do with permissions they do
    // not know: the extension still loads without them.
    for (const auto& text : *hostPermissions)
        if (auto pattern = MatchPattern::parse(text)) addPattern(bundle.matchPatterns_, *pattern);
    // Named permissions are kept as text in either version. A host pattern in this list counts
    // only in version 2; in version 3 it is left out of both sets, and "host_permissions" above is
    // where patterns come from.
    for (const auto& text : *permissions) {
        if (!looksLikePattern(text)) {
            bundle.permissions_.insert(text);
        } else if (bundle.manifestVersion_ == 2) {
            if (auto pattern = MatchPattern::parse(text)) addPattern(bundle.matchPatterns_, *pattern);
        }
    }
    // The pages content scripts run on count as well, so the list covers them even when no
    // permission names them.
    for (const auto& script : bundle.contentScripts_)
        for (const auto& pattern : script.matches) addPattern(bundle.matchPatterns_, pattern);
    return bundle;
}

// Access needs one entry that passes three tests: the kind of address used, the requesting page
// and the path. An entry that fails does not rule out a later one. Leading slashes are dropped on
// both sides, so "/img/a.png" and "img/a.png" are the same.
bool Bundle::isWebAccessible(std::string_view path, std::optional<std::string_view> requester,
                             bool throughDynamicAddress) const {
    while (path.starts_with('/')) path.remove_prefix(1);
    for (const auto& entry : webAccessible_) {
        // The two kinds of address exclude each other: an entry with a dynamic address is not
        // reachable through the ordinary one, nor the other way round.
        if (entry.useDynamicURL != throughDynamicAddress) continue;
        const bool pageAllowed =
            entry.allOrigins || std::any_of(entry.matches.begin(), entry.matches.end(), [&](const MatchPattern& p) {
                // An unknown requester passes only when the pattern takes all hosts; otherwise its
                // address is needed for the match.
                return p.matchesAllHosts() || (requester && p.matches(*requester));
            });
        if (!pageAllowed) continue;
        for (std::string_view resource : entry.resources) {
            while (resource.starts_with('/')) resource.remove_prefix(1);
            if (globMatches(resource, path)) return true;
        }
    }
    return false;
}

// The globs come back as the manifest wrote them, with leading slashes and repeats kept.
std::vector<std::string> Bundle::dynamicResources() const {
    std::vector<std::string> globs;
    for (const auto& entry : webAccessible_)
        if (entry.useDynamicURL) globs.insert(globs.end(), entry.resources.begin(), entry.resources.end());
    return globs;
}

// The table's keys were put in lower case when parsed, so the name must be too. The texts are
// those with argument marks removed; the ones for scripts are in scriptMessages_.
std::optional<std::string> Bundle::message(std::string_view name) const {
    auto found = messages_.find(lowercase(name));
    if (found == messages_.end()) return std::nullopt;
    return found->second;
}

}  // namespace qv::qx

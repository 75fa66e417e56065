#pragma once

// An extension as read from its folder: the manifest (versions 2 and 3) with its texts put in
// the interface language from "_locales", and the parts the browser acts on (names, icons,
// the toolbar action, options page, background, content scripts, resources pages may load,
// and what the extension asks to reach). Reading never runs any of the extension's code.

#include "extensions/core/MatchPattern.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::qx {

enum class RunAt { documentStart, documentEnd, documentIdle };

struct ContentScript {
    std::vector<MatchPattern> matches;
    std::vector<MatchPattern> excludeMatches;
    std::vector<std::string> js;
    std::vector<std::string> css;
    RunAt runAt = RunAt::documentIdle;
    bool allFrames = false;
    bool mainWorld = false;  // "world": "MAIN" runs beside the page's own scripts, without the bridge
};

// Icons by size in pixels; an icon given as one path for every size is kept under 0.
using IconSet = std::map<int, std::string>;

// The icon for `size`: the smallest at least that large, else the largest; empty when none.
std::string iconForSize(const IconSet& icons, int size);

struct ActionDefaults {
    bool present = false;  // the manifest declares an action
    std::string title;
    IconSet icons;
    std::string popup;
};

struct Background {
    enum class Kind { none, page, scripts, serviceWorker };
    Kind kind = Kind::none;
    std::string page;
    std::vector<std::string> scripts;
    std::string serviceWorker;
    bool isModule = false;  // "type": "module" for a service worker
};

// Resources that web pages may load from the extension: glob paths, for pages whose address
// one of `matches` names (every page when `allOrigins`). With `useDynamicURL` they are reached
// only through the address the extension gets anew each time it loads.
struct WebAccessibleResources {
    std::vector<std::string> resources;
    std::vector<MatchPattern> matches;
    bool allOrigins = false;
    bool useDynamicURL = false;
};

// Where the messages of "_locales" come from: the folder, or text in memory for tests.
class LocaleSource {
public:
    virtual ~LocaleSource() = default;
    // Whether the extension has a "_locales" folder at all.
    virtual bool hasLocales() const = 0;
    // The text of "_locales/<locale>/messages.json"; none when missing or unreadable.
    virtual std::optional<std::string> messages(std::string_view locale) const = 0;
};

// Messages held in memory by locale name; `hasLocales` is true when any locale is given.
class MemoryLocaleSource final : public LocaleSource {
public:
    MemoryLocaleSource() = default;
    explicit MemoryLocaleSource(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    bool hasLocales() const override { return !files_.empty(); }
    std::optional<std::string> messages(std::string_view locale) const override {
        auto it = files_.find(std::string(locale));
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, std::string> files_;
};

// The largest manifest and messages file read; bigger ones are taken as unreadable.
inline constexpr std::size_t kMaxManifestFileSize = 8 * 1024 * 1024;

class Bundle {
public:
    // Reads "manifest.json" and "_locales" below `root`. `uiLanguage` is the interface language
    // ("en", "zh-Hans"); its messages are preferred, then its parent language, then the
    // default locale. The error is a text for the user, in the interface language.
    static std::expected<Bundle, std::string> load(const std::filesystem::path& root, std::string_view uiLanguage);
    static std::expected<Bundle, std::string> parse(std::string_view manifestText, const LocaleSource& locales,
                                                    std::string_view uiLanguage);

    int manifestVersion() const { return manifestVersion_; }
    const std::string& displayName() const { return name_; }
    // The short name, else the name.
    const std::string& displayShortName() const { return shortName_.empty() ? name_ : shortName_; }
    const std::string& version() const { return version_; }
    // "version_name" when given, else the version.
    const std::string& displayVersion() const { return versionName_.empty() ? version_ : versionName_; }
    const std::string& displayDescription() const { return description_; }
    const IconSet& icons() const { return icons_; }
    std::string iconForSize(int size) const { return qx::iconForSize(icons_, size); }
    const ActionDefaults& action() const { return action_; }
    // "options_ui.page", else "options_page"; empty when the extension has no options page.
    const std::string& optionsPage() const { return optionsPage_; }
    bool hasOptionsPage() const { return !optionsPage_.empty(); }
    // Whether runtime.openOptionsPage shows it in a tab: an "options_page", or an "options_ui"
    // with "open_in_tab": true.
    bool optionsOpenInTab() const { return hasOptionsPage() && optionsOpenInTab_; }
    const Background& background() const { return background_; }
    const std::vector<ContentScript>& contentScripts() const { return contentScripts_; }

    // The API permissions asked for ("storage", "tabs", …); optional ones are not included.
    const std::set<std::string>& requestedPermissions() const { return permissions_; }
    // Every address pattern asked for: host permissions, the host entries of a version 2
    // "permissions" list and every content script's matches, each once, in that order.
    // Optional ones are not included.
    const std::vector<MatchPattern>& allRequestedMatchPatterns() const { return matchPatterns_; }

    // Whether the document at `requester` (its address or its origin) may load the extension's
    // resource `path` ("/" first or not). Without a requester (the engine did not say who
    // asks) only resources open to every site are: one limited to some sites is refused
    // rather than granted on a guess.
    // `throughDynamicAddress`: the request came through the address of this load (see
    // WebAccessibleResources), which reaches only what asks for it.
    bool isWebAccessible(std::string_view path, std::optional<std::string_view> requester,
                         bool throughDynamicAddress = false) const;
    // The resources reached only through the address of each load, as globs.
    std::vector<std::string> dynamicResources() const;

    // A message of the chosen locales by name (any letter case), placeholders filled; none
    // when no locale has it.
    std::optional<std::string> message(std::string_view name) const;
    // Every message of the chosen locales by lower-case name, as scripts ask for them: "$1" to
    // "$9" are left for the arguments of each call.
    const std::map<std::string, std::string>& scriptMessages() const { return scriptMessages_; }

    const nlohmann::json& manifest() const { return manifest_; }

private:
    Bundle() = default;

    nlohmann::json manifest_;
    int manifestVersion_ = 0;
    std::string name_;
    std::string shortName_;
    std::string version_;
    std::string versionName_;
    std::string description_;
    std::string defaultLocale_;
    IconSet icons_;
    ActionDefaults action_;
    std::string optionsPage_;
    bool optionsOpenInTab_ = false;
    Background background_;
    std::vector<ContentScript> contentScripts_;
    std::vector<WebAccessibleResources> webAccessible_;
    std::set<std::string> permissions_;
    std::vector<MatchPattern> matchPatterns_;
    std::map<std::string, std::string> messages_;  // lower-case names
    std::map<std::string, std::string> scriptMessages_;
};

// The locale folder names tried for an interface language, best first, before the default:
// "zh-Hans" gives zh_CN then zh; "pt-BR" gives pt_BR then pt.
std::vector<std::string> localeFallbacks(std::string_view uiLanguage);

}  // namespace qv::qx

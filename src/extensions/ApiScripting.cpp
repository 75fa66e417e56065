// scripting.executeScript, insertCSS and removeCSS on a tab's top frame.

#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"
#include "platform/L10n.hpp"

#include <algorithm>

namespace qv {

using nlohmann::json;

void addScriptingApi(ApiTable& table) {
    table.add("scripting.", ApiAccess::pages,
              [](ApiCall& call) { call.context.scriptingCall(call.api(), call.args(), std::move(call.reply)); });
}

// What an injection may reach: a tab whose page a host permission matches, or one the user
// gave the extension (activeTab).
bool ContextRuntime::mayScript(int tabId, const std::string& url) const {
    if (activeTabGrants.contains(tabId)) return true;
    return std::ranges::any_of(spec.grantedMatchPatterns, [&](const auto& pattern) { return pattern.matches(url); });
}

void ContextRuntime::forgetInsertedStyles(WebKitUserContentManager* manager) {
    auto styles = insertedStyles.find(manager);
    if (styles == insertedStyles.end()) return;
    for (const InsertedStyle& style : styles->second) {
        webkit_user_content_manager_remove_style_sheet(manager, style.sheet);
        webkit_user_style_sheet_unref(style.sheet);
    }
    insertedStyles.erase(styles);
}


void ContextRuntime::scriptingCall(const std::string& api, const json& args, Reply reply) {
    if (!spec.grantedPermissions.contains("scripting") ||
        (api != "scripting.executeScript" && api != "scripting.insertCSS" && api != "scripting.removeCSS")) {
        reply->error(qx::notAvailable(api));
        return;
    }
    const json injection = args.empty() ? json() : args[0];
    if (!injection.is_object() || !injection.contains("target") || !injection["target"].is_object()) {
        reply->error("The injection needs a target.");
        return;
    }
    const json& target = injection["target"];
    const json tabId = target.value("tabId", json());
    const TabView* tab = tabId.is_number_integer() ? viewOfTab(tabId.get<int>()) : nullptr;
    if (tab == nullptr) {
        reply->error("No tab with id: " + tabId.dump() + ".");
        return;
    }
    const bool allFrames = target.value("allFrames", false) == true;
    if (auto frames = target.find("frameIds"); frames != target.end() && !frames->is_null()) {
        if (allFrames) {
            reply->error("Cannot specify both 'allFrames' and 'frameIds'.");
            return;
        }
        if (!frames->is_array()) {
            reply->error("Invalid frameIds.");
            return;
        }
        // Only the top frame is reached (see the README); another frame is refused, not skipped.
        for (const json& frame : *frames) {
            if (!frame.is_number_integer() || frame.get<int>() != 0) {
                reply->error("No frame with id " + frame.dump() + " in tab with id " + tabId.dump() + ".");
                return;
            }
        }
    }
    const char* uri = webkit_web_view_get_uri(tab->view);
    if (!mayScript(tabId.get<int>(), uri != nullptr ? uri : "")) {
        reply->error("Cannot access contents of the page. Extension manifest must request permission to access "
                     "the respective host.");
        return;
    }
    std::vector<std::string> files;
    if (auto list = injection.find("files"); list != injection.end() && !list->is_null()) {
        if (!list->is_array() || list->empty() ||
            !std::ranges::all_of(*list, [](const json& file) { return file.is_string(); })) {
            reply->error("Invalid files.");
            return;
        }
        for (const json& file : *list) files.push_back(file.get<std::string>());
    }
    const bool isScript = api == "scripting.executeScript";
    const char* inline_ = isScript ? "func" : "css";
    const bool hasInline = injection.contains(inline_) && injection[inline_].is_string();
    if (hasInline == !files.empty()) {
        reply->error(isScript ? "Exactly one of 'func' and 'files' must be specified."
                              : "Exactly one of 'css' and 'files' must be specified.");
        return;
    }
    const int id = tabId.get<int>();
    auto run = [weak = weak_from_this(), api, injection, id, allFrames, reply](std::vector<std::string> texts) {
        auto self = weak.lock();
        if (!self || !self->loaded()) return;
        const TabView* tab = self->viewOfTab(id);
        if (tab == nullptr) {
            reply->error("No tab with id: " + std::to_string(id) + ".");
            return;
        }
        if (api == "scripting.executeScript") self->executeScript(*tab, injection, std::move(texts), reply);
        else self->changeStyle(*tab, api == "scripting.insertCSS", injection, texts, allFrames, reply);
    };
    if (files.empty()) {
        run({injection[inline_].get<std::string>()});
        return;
    }
    readFilesThen(spec.root, std::move(files), [run, reply](std::expected<std::vector<std::string>, std::string> texts) {
        if (texts) run(std::move(*texts));
        else reply->error(texts.error());
    });
}

// A function with its arguments (texts holds its source), or files run one after the other
// as scripts of their own; the result is what the function gave, or the last file's value.
void ContextRuntime::executeScript(const TabView& tab, const json& injection, std::vector<std::string> texts, Reply reply) {
    const std::string inWorld = injection.value("world", "ISOLATED") == "MAIN" ? "" : world;
    auto answer = [reply](std::optional<std::string> text) {
        json result = text ? json::parse(*text, nullptr, false) : json();
        if (result.is_discarded()) result = json();
        reply->result(json::array({{{"frameId", 0}, {"result", result}}}));
    };
    if (!inWorld.empty()) {
        // What runs in the extension's world has its chrome.* as content scripts do, also in a
        // page no content script of the extension matches (the bridge does nothing twice).
        listenInTab(webkit_web_view_get_user_content_manager(tab.view));
        const qx::BridgeConfig config{qx::BridgeKind::content, spec.uniqueIdentifier, spec.baseURL, world, "",
                                      generation, resolvedLanguageCode()};
        evaluateInView(tab.view, world, qx::bridgeScript(*spec.bundle, config) + "\n0", spec.baseURL + "/", {});
    }
    if (injection.contains("func")) {
        const json args = injection.value("args", json::array());
        if (!args.is_array()) {
            reply->error("Invalid args.");
            return;
        }
        const std::string body = "const value = await (" + texts[0] + ")(..." + args.dump(-1, ' ', true) +
                                 ");\nreturn JSON.stringify(value === undefined ? null : value);";
        runInView(tab.view, inWorld, body, answer);
        return;
    }
    auto next = std::make_shared<std::function<void(size_t, std::optional<std::string>)>>();
    auto sources = std::make_shared<std::vector<std::string>>(std::move(texts));
    const std::vector<std::string> names = injection["files"].get<std::vector<std::string>>();
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(tab.view));
    *next = [next, sources, names, view, inWorld, answer, base = spec.baseURL](size_t index, std::optional<std::string> last) {
        if (index == sources->size()) {
            answer(std::move(last));
            g_object_unref(view);
            *next = nullptr;  // lets go of itself
            return;
        }
        evaluateInView(view, inWorld, (*sources)[index], base + "/" + names[index],
                       [next, index](std::optional<std::string> value) { if (*next) (*next)(index + 1, std::move(value)); });
    };
    (*next)(0, std::nullopt);
}

void ContextRuntime::changeStyle(const TabView& tab, bool insert, const json& injection, const std::vector<std::string>& texts,
                                 bool allFrames, Reply reply) {
    std::string css;
    for (const std::string& text : texts) css += text + "\n";
    const bool user = injection.value("origin", "AUTHOR") == "USER";
    const std::string key = std::string(user ? "U" : "A") + (allFrames ? "*" : "0") + css;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(tab.view);
    auto& styles = insertedStyles[manager];
    if (insert) {
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            css.c_str(), allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            user ? WEBKIT_USER_STYLE_LEVEL_USER : WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(manager, sheet);
        styles.push_back({key, sheet});
    } else if (auto found = std::ranges::find(styles, key, &InsertedStyle::key); found != styles.end()) {
        webkit_user_content_manager_remove_style_sheet(manager, found->sheet);
        webkit_user_style_sheet_unref(found->sheet);
        styles.erase(found);
    }
    if (styles.empty()) insertedStyles.erase(manager);
    reply->result(json());
}

}  // namespace qv

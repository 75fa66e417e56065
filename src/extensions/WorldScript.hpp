#pragma once

// A script of the program in every frame of a view, from each document's start, in a world of
// its own that the page's scripts can neither see nor post to, and what it posts back: each
// message that is a JSON object goes to `heard`. Main thread only.

#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace qv {

class WorldScript {
public:
    using Heard = std::function<void(const nlohmann::json& message)>;

    // The script posts to `webkit.messageHandlers[handler]` of `world`.
    WorldScript(WebKitWebView* view, std::string world, std::string handler, const std::string& source, Heard heard);
    ~WorldScript();
    WorldScript(const WorldScript&) = delete;
    WorldScript& operator=(const WorldScript&) = delete;

private:
    static void onMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer data);

    WebKitUserContentManager* manager_;  // holds a reference
    WebKitUserScript* script_;
    std::string world_;
    std::string handler_;
    Heard heard_;
    gulong messages_ = 0;
};

}  // namespace qv

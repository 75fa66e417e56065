/*
 * Builds the user scripts injected into pages from JavaScript sources stored in the program's
 * resources. Scripts with fixed text are built once and shared for the whole run, so callers must
 * not drop that reference; the audio script depends on the starting mute state and is made anew
 * for each call, its reference going to the caller.
 */
#include "web/PageScripts.hpp"

#include <gio/gio.h>

#include <string_view>

// The resource bundle glib-compile-resources generates for quorvel_gui. Asking for it keeps
// its object file in the link, which registers the bundle.
extern "C" GResource* qv_gui_get_resource(void);

namespace qv::page_scripts {

namespace {

constexpr std::string_view kInitialMutedPlaceholder = "QUORVEL_INITIAL_MUTED";

std::string loadScript(const char* name) {
    qv_gui_get_resource();
    std::string path = std::string("/app/quorvel/Quorvel/scripts/") + name;
    GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    // The scripts are part of the program; a build without them is broken, not a user's problem.
    g_assert(bytes != nullptr);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Copied by length, because the bytes are released before the text is returned.
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

WebKitUserScript* atDocumentStart(const std::string& source, const char* world) {
    // Without a world the script runs among the page's own globals; a named world keeps its
    // variables apart from them.
    if (world == nullptr)
        return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    return webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
}

}  // namespace

WebKitUserScript* touchEmulationScript() {
    static WebKitUserScript* script = atDocumentStart(loadScript("touch-emulation.js"), nullptr);
    return script;
}

WebKitUserScript* linkHoverScript() {
    static WebKitUserScript* script = atDocumentStart(loadScript("link-hover.js"), kLinkHoverWorld);
    return script;
}

WebKitUserScript* makeAudioControlScript(bool muted) {
    static const std::string source = loadScript("audio-control.js");
    // Replaced in a copy, so the placeholder is still in source for the next call.
    std::string text = source;
    if (auto at = text.find(kInitialMutedPlaceholder); at != std::string::npos)
        text.replace(at, kInitialMutedPlaceholder.size(), muted ? "true" : "false");
    return atDocumentStart(text, nullptr);
}

std::string muteHookCall(bool muted) {
    // The test makes the call do nothing in a document that has no such hook.
    return std::string("if (window.__quorvelSetMuted) { window.__quorvelSetMuted(") + (muted ? "true" : "false") +
           "); }";
}

}  // namespace qv::page_scripts

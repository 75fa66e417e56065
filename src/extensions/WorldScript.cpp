/*
 * Ties a script and its message handler to a view's user content manager for as long as the object
 * lives. The constructor sets up the handler, the signal and the script, the destructor takes them
 * away again, and onMessage parses what arrives and passes it to the callback.
 */
#include "extensions/WorldScript.hpp"

namespace qv {

WorldScript::WorldScript(WebKitWebView* view, std::string world, std::string handler, const std::string& source,
                         Heard heard)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)))),
      script_(webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr,
                                               nullptr)),
      world_(std::move(world)),
      handler_(std::move(handler)),
      heard_(std::move(heard)) {
    webkit_user_content_manager_register_script_message_handler(manager_, handler_.c_str(), world_.c_str());
    messages_ = g_signal_connect(manager_, ("script-message-received::" + handler_).c_str(), G_CALLBACK(onMessage), this);
    webkit_user_content_manager_add_script(manager_, script_);
}

// The signal goes first, since its handler holds a bare `this`. The reference taken in the
// constructor keeps the manager valid here even if the view is gone.
WorldScript::~WorldScript() {
    g_signal_handler_disconnect(manager_, messages_);
    webkit_user_content_manager_unregister_script_message_handler(manager_, handler_.c_str(), world_.c_str());
    webkit_user_content_manager_remove_script(manager_, script_);
    webkit_user_script_unref(script_);
    g_object_unref(manager_);
}

void WorldScript::onMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    // The script has to post JSON as text; an object posted directly is dropped.
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    // Parsing without exceptions turns bad text into a discarded value, which fails the object
    // test below, so nothing is thrown through the C signal code.
    const nlohmann::json message = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
    g_free(text);
    auto* self = static_cast<WorldScript*>(data);
    if (message.is_object() && self->heard_) self->heard_(message);
}

}  // namespace qv

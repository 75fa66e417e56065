/*
 * Runs one extension page in a web view and steers where its navigations go. The constructor
 * builds the view and joins it to the environment's session and the extension's bridge; `load`
 * then starts the page, and the engine's signals drive the rest. The policy and `create` signals
 * hold the top level to the extension's addresses and pass new windows and outside links to the
 * host through `openElsewhere`. The end of a load starts `measure`, whose answer comes later and
 * reaches the owner through `contentSized`, with `sized_` and `alive_` carrying state between
 * these steps.
 */
#include "extensions/ExtensionPageView.hpp"

#include "platform/GObjectPtr.hpp"
#include "platform/Log.hpp"

#include <gtkmm/widget.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {
namespace {

// The size the content asks for: its widest line unwrapped, and its height at that width.
constexpr const char* kMeasureScript = R"((() => {
  const root = document.documentElement;
  if (!root) return '[0,0]';
  const saved = root.style.width;
  root.style.width = 'max-content';
  const width = Math.ceil(root.getBoundingClientRect().width);
  root.style.width = width + 'px';
  const height = Math.ceil(Math.max(root.getBoundingClientRect().height, document.body ? document.body.scrollHeight : 0));
  root.style.width = saved;
  return JSON.stringify([width, height]);
})())";

// Searching backwards from position 0 can match at the start only, so a long address is not
// scanned to its end.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool isWebAddress(const std::string& address) { return startsWith(address, "http://") || startsWith(address, "https://"); }

}  // namespace

ExtensionPageView::ExtensionPageView(std::shared_ptr<ExtensionPageHost> host, Uuid environmentId,
                                     const qx::ContextSpec& context, ExtensionPageEvents events)
    : host_(std::move(host)),
      events_(std::move(events)),
      environmentId_(environmentId),
      extensionId_(context.extensionId),
      baseURL_(context.baseURL),
      alive_(std::make_shared<ExtensionPageView*>(this)) {
    contentManager_ = webkit_user_content_manager_new();
    std::shared_ptr<ViewSettingsOwner> owner = host_->viewSettings();
    ViewEngineSettings engine = owner ? owner->engineSettings(environmentId, ViewKind::extensionPage)
                                      : engineSettingsFor(ViewKind::extensionPage, false, context.inspectable);
    // Inspectable as its extension's manager says, whatever the tabs are.
    engine.developerExtras = context.inspectable;
    GObjectPtr<WebKitSettings> settings = adoptGObject(makeEngineSettings(engine));
    WebKitNetworkSession* session = host_->session(environmentId);
    // The page joins the web process of the environment's extensions when one is open: still
    // apart from every site's pages, and without the cost of a process of its own.
    std::shared_ptr<PageExtensions> pages = host_->pageExtensions();
    WebKitWebView* sibling = pages ? pages->extensionProcessView(environmentId) : nullptr;
    // A related view takes its sibling's session along with its web process. With a sibling of
    // another session the page would use the wrong cookies and proxy, so it then gets a process of
    // its own.
    if (sibling != nullptr && webkit_web_view_get_network_session(sibling) != session) sibling = nullptr;
    gpointer made =
        sibling != nullptr
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", sibling, "user-content-manager", contentManager_,
                           "settings", settings.get(), nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_->webContext(), "network-session", session,
                           "user-content-manager", contentManager_, "settings", settings.get(), nullptr);
    // A new widget's reference is floating. Sinking it makes it this object's own, so the view
    // outlives any window it is taken out of, until the destructor drops it.
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(made));
    if (owner) owner->follow(view_, environmentId, engine);
    widget_ = Glib::wrap(GTK_WIDGET(view_));
    // The handlers get a bare `this`, so their ids are kept for the destructor to disconnect
    // before the object goes.
    handlers_ = {
        g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this),
        g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this),
        g_signal_connect(view_, "close", G_CALLBACK(onClosed), this),
        g_signal_connect(view_, "create", G_CALLBACK(onCreate), this),
        g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this),
    };
    if (pages) pages->attachExtensionPage(environmentId, context.uniqueIdentifier, view_);
}

// The order matters: `alive_` is emptied and the signals are cut first, since stopping a load can
// itself emit `load-changed` and would start a measurement on a half-destroyed object. The bridge
// is detached while the content manager still exists, and the references go last.
ExtensionPageView::~ExtensionPageView() {
    *alive_ = nullptr;
    for (gulong handler : handlers_) g_signal_handler_disconnect(view_, handler);
    if (auto pages = host_->pageExtensions()) pages->detachView(contentManager_);
    webkit_web_view_stop_loading(view_);
    g_object_unref(view_);
    g_object_unref(contentManager_);
}

void ExtensionPageView::load(const std::string& address) { webkit_web_view_load_uri(view_, address.c_str()); }

bool ExtensionPageView::isOwnAddress(const std::string& address) const {
    return address == baseURL_ || startsWith(address, baseURL_ + "/");
}

gboolean ExtensionPageView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                           gpointer data) {
    auto* self = static_cast<ExtensionPageView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Whatever started it, the top level never leaves the extension.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // A response without an address counts as foreign and is refused. Frames are let through,
        // as the check looks at the main frame's main resource alone.
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !self->isOwnAddress(uri ? uri : "")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = raw ? raw : "";
    const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // Even the extension's own addresses leave this view when a new window is asked for. Ignoring
    // the decision stops the engine from going on to `create`, so the address is opened once.
    if (newWindow) {
        webkit_policy_decision_ignore(decision);
        self->openElsewhere(address);
        return TRUE;
    }
    // FALSE leaves the decision to the engine, which goes ahead. A script that sends the top level
    // to a site also passes this stage, as it is no clicked link, and is stopped at the response
    // above.
    if (self->isOwnAddress(address)) return FALSE;
    // Frames of the page may load other sites; a followed link to one opens a tab instead.
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
    webkit_policy_decision_ignore(decision);
    self->openElsewhere(address);
    return TRUE;
}

// Null tells the engine that no view was made for the request, so the asking script gets no window
// to hold, though the host may have opened one.
GtkWidget* ExtensionPageView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    static_cast<ExtensionPageView*>(data)->openElsewhere(uri ? uri : "");
    return nullptr;
}

void ExtensionPageView::openElsewhere(const std::string& address) {
    // Its own pages open in page windows; sites in a tab; anything else nowhere.
    if (isOwnAddress(address)) {
        host_->openPageWindow(environmentId_, extensionId_, address);
    } else if (isWebAddress(address)) {
        host_->openInTab(environmentId_, address);
    }
}

void ExtensionPageView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<ExtensionPageView*>(data);
    // A new load clears the mark so that a dialog of the next page can again bring up the
    // provisional size.
    if (event == WEBKIT_LOAD_STARTED) self->sized_ = false;
    if (event == WEBKIT_LOAD_FINISHED) self->measure();
}

gboolean ExtensionPageView::onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
    // The page waits on its dialog before it finishes loading, and would never be measured:
    // it is shown now, at a size the dialog fits, and measured once it has loaded. The engine
    // shows the dialog itself.
    auto* self = static_cast<ExtensionPageView*>(data);
    // Only the first dialog of a load sets this size; later ones leave the page as it is. The mark
    // also tells `measure` that the page is already shown.
    if (!self->sized_ && self->events_.contentSized) {
        self->sized_ = true;
        self->events_.contentSized(kDialogWidth, kDialogHeight);
    }
    return FALSE;
}

// The owner is called from inside the view's own signal, so it should put off destroying this
// object, as `ExtensionPageWindows` does with an idle callback.
void ExtensionPageView::onClosed(WebKitWebView*, gpointer data) {
    auto* self = static_cast<ExtensionPageView*>(data);
    if (self->events_.closeRequested) self->events_.closeRequested();
}

void ExtensionPageView::measure() {
    if (!events_.contentSized) return;
    // The script answers after this method has returned, perhaps after the view's owner is gone.
    // The callback gets a weak pointer on the heap, which it takes over and frees on every path.
    auto* weak = new std::weak_ptr<ExtensionPageView*>(alive_);
    webkit_web_view_evaluate_javascript(
        view_, kMeasureScript, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<ExtensionPageView*>> weak(static_cast<std::weak_ptr<ExtensionPageView*>*>(data));
            GErrorPtr error;
            GObjectPtr<JSCValue> value =
                adoptGObject(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            const bool cancelled = error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error && !cancelled) logWarning("extensions", "An extension page couldn't be measured: " + error.message());
            nlohmann::json size;
            if (value) {
                g_autofree char* text = jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr;
                value.reset();
                // Text that is no JSON gives a discarded value instead of an exception. It fails
                // the array test below, as does the null left when the script gave no string.
                if (text != nullptr) size = nlohmann::json::parse(text, nullptr, false);
            }
            auto alive = weak->lock();
            // The lock fails once the object is destroyed; the null test covers the time while its
            // destructor runs. Nothing of the object may be touched before this line.
            if (cancelled || !alive || *alive == nullptr) return;
            ExtensionPageView& self = **alive;
            const bool measured = size.is_array() && size.size() == 2 && size[0].is_number() && size[1].is_number();
            // A page that could not be measured is still shown (at the size a dialog gets), once.
            if (!measured && self.sized_) return;
            self.sized_ = true;
            // Both sides are clamped separately: an answer of [1000, 10] becomes 800 by 25.
            // Content beyond the limits doesn't make the pop-up larger.
            const int width = measured ? std::clamp(size[0].get<int>(), kMinimumSize, kMaximumWidth) : kDialogWidth;
            const int height = measured ? std::clamp(size[1].get<int>(), kMinimumSize, kMaximumHeight) : kDialogHeight;
            if (self.events_.contentSized) self.events_.contentSized(width, height);
        },
        weak);
}

}  // namespace qv

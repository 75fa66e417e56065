/*
 * Creates and destroys the hidden web view of an extension's background, while a
 * BackgroundLifetime decides when. The lifetime calls back into open() and close(); a false from
 * open() tells it that nothing will run. The view gets its settings and its bridge before its page
 * is loaded, and loses the bridge again before it is released.
 */
#include "extensions/BackgroundHost.hpp"

#include "extensions/core/Bundle.hpp"
#include "extensions/core/ExtensionBridge.hpp"
#include "platform/Log.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Leading slashes are reduced to one: "bg.html" and "//bg.html" both give "/bg.html", and an empty
// page gives "/". Kinds other than a page run in the generated one.
std::string pagePath(const qx::Background& background) {
    if (background.kind != qx::Background::Kind::page) return qx::kGeneratedBackgroundPath;
    std::string page = background.page;
    page.erase(0, page.find_first_not_of('/'));
    return "/" + page;
}

}  // namespace

// lifetime_ is declared last, so hooks_ is already filled when its needed and started are copied
// from it here.
BackgroundHost::BackgroundHost(const qx::ContextSpec& spec, Uuid environmentId, fs::path storageRoot,
                               WebKitWebContext* webContext, NetworkSessions sessions,
                               std::weak_ptr<ViewSettingsOwner> viewSettings, std::shared_ptr<const Settings> settings,
                               Hooks hooks)
    : name_(spec.bundle->displayName()), baseURL_(spec.baseURL), path_(pagePath(spec.bundle->background())),
      inspectable_(spec.inspectable), environmentId_(environmentId), webContext_(webContext),
      sessions_(std::move(sessions)), viewSettings_(std::move(viewSettings)), hooks_(std::move(hooks)),
      lifetime_(spec, environmentId, std::move(storageRoot), std::move(settings),
                BackgroundLifetime::Hooks{[this](bool installing) { return open(installing); }, [this] { close(); },
                                          hooks_.needed, hooks_.started}) {}

// Shut down here, while the members are still alive, because closing the view uses hooks_ and
// view_.
BackgroundHost::~BackgroundHost() { shutdown(); }

bool BackgroundHost::open(bool installing) {
    WebKitNetworkSession* session = sessions_ ? sessions_(environmentId_) : nullptr;
    if (session == nullptr) {
        logWarning("extensions", "Extension \"" + name_ + "\": no network session for its background");
        return false;
    }
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // Without an owner the view still opens, with engine settings made here, but follows no later
    // change of them.
    auto owner = viewSettings_.lock();
    ViewEngineSettings engine = owner ? owner->engineSettings(environmentId_, ViewKind::extensionBackground)
                                      : engineSettingsFor(ViewKind::extensionBackground, false, inspectable_);
    // Inspectable as its extension's manager says, whatever the tabs are.
    engine.developerExtras = inspectable_;
    WebKitSettings* settings = makeEngineSettings(engine);
    // The backgrounds of an environment share one web process with its extensions' pages, apart
    // from its sites' pages: a process each would cost as much as a page's.
    WebKitWebView* sibling = hooks_.sibling ? hooks_.sibling() : nullptr;
    // A related view takes its network session from its sibling, so one on another session can't
    // be used: the background would run with the wrong cookies and storage.
    if (sibling != nullptr && webkit_web_view_get_network_session(sibling) != session) sibling = nullptr;
    gpointer created =
        sibling != nullptr
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", sibling, "user-content-manager", manager, "settings",
                           settings, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_, "network-session", session,
                           "user-content-manager", manager, "settings", settings, nullptr);
    g_object_unref(settings);
    g_object_unref(manager);
    // A new view's reference is floating; sinking it makes it this object's own, which close()
    // gives back.
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(created));
    if (owner) owner->follow(view_, environmentId_, engine);
    // The bridge must be attached before the load begins, so that it is there for the page's first
    // scripts.
    hooks_.attach(view_, installing);
    webkit_web_view_load_uri(view_, (baseURL_ + path_).c_str());
    return true;
}

void BackgroundHost::close() {
    // view_ is cleared first, so view() is already null while detach runs, and closing twice does
    // nothing.
    if (WebKitWebView* view = std::exchange(view_, nullptr)) {
        if (hooks_.detach) hooks_.detach(view);
        g_object_unref(view);
    }
}

}  // namespace qv

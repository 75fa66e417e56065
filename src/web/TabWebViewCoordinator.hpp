#pragma once

// The delegate of one tab's web view: it mirrors the page's state into the tab's runtime
// state, reports title and address changes to the store, turns failed loads into the error the
// pane shows, and answers the engine's questions for this tab. The pool creates it with the web
// view and drops it with the web view; it never outlives the pool.

#include "platform/Scheduler.hpp"
#include "platform/Uuid.hpp"
#include "store/TabRuntimeState.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class WebViewPool;
struct LoadFailureFacts;

class TabWebViewCoordinator {
public:
    TabWebViewCoordinator(WebViewPool& pool, Uuid environmentId, Uuid tabId, std::shared_ptr<TabRuntimeState> state,
                          WebKitWebView* view, WebKitUserContentManager* contentManager);
    ~TabWebViewCoordinator();
    TabWebViewCoordinator(const TabWebViewCoordinator&) = delete;
    TabWebViewCoordinator& operator=(const TabWebViewCoordinator&) = delete;

    Uuid environmentId() const { return environmentId_; }
    Uuid tabId() const { return tabId_; }
    const std::shared_ptr<TabRuntimeState>& state() const { return state_; }

    // The pool is about to load an address it was asked to: the navigation that starts next
    // gets the time limit of a request made by the browser.
    void willLoadRequest();

    // Disconnects from the web view and its content manager and stops the time limit; tasks
    // already posted find the coordinator gone and do nothing.
    void invalidate();

private:
    static void onTitleOrAddressChanged(GObject*, GParamSpec*, gpointer self);
    static void onLoadingChanged(GObject*, GParamSpec*, gpointer self);
    static void onProgressChanged(GObject*, GParamSpec*, gpointer self);
    static void onPlayingAudioChanged(GObject*, GParamSpec*, gpointer self);
    static void onIconChanged(GObject*, GParamSpec*, gpointer self);
    static void onBackForwardListChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer self);
    static gboolean onLoadFailedWithTlsErrors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                                              gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    // Turns a link clicked for a new tab aside; false when the engine's own answer stands.
    bool decideNavigation(WebKitPolicyDecision* decision);
    // Lets a local host's self-signed certificate through while the setting allows it, and loads
    // the page again; false when the failure stands.
    bool acceptLocalCertificate(const char* failingUri, GTlsCertificate* certificate);
    bool retryAfterNetworkCancellation(const char* failingUri, LoadFailureFacts& facts);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void onClose(WebKitWebView*, gpointer self);
    static void onRealized(GtkWidget* widget, gpointer self);
    static void onUnrealized(GtkWidget* widget, gpointer self);
    static void setSwipeNavigation(GtkWidget* widget, bool enabled);
    static void onAudioMessage(WebKitUserContentManager*, JSCValue* value, gpointer self);

    // Runs `work` one turn of the main loop later, unless the coordinator is gone by then.
    void later(std::function<void(TabWebViewCoordinator&)> work);

    // `leaving`: read while a load was under way that shows no page yet, so the title is still
    // the page's before it.
    void mirrorTitleAndAddress(std::string title, std::string address, bool leaving);
    void provisionalStart();
    void finished();
    void failed(const char* failingUri, const GError* error);
    void probeEmptyErrorPage(int status, std::string address);
    void probePageIcon(std::string address);

    WebViewPool& pool_;
    Uuid environmentId_;
    Uuid tabId_;
    std::shared_ptr<TabRuntimeState> state_;
    WebKitWebView* view_;
    WebKitUserContentManager* contentManager_;
    WebKitBackForwardList* backForwardList_;
    std::vector<gulong> viewHandlers_;
    gulong backForwardHandler_ = 0;
    gulong audioHandler_ = 0;

    std::optional<int> pendingMainFrameStatusCode_;
    bool timeLimitForNextStart_ = false;
    bool pageCommitted_ = false;  // the view has shown a page
    bool navigating_ = false;     // a load asked for or begun has shown no page yet
    bool timeLimitExpired_ = false;
    bool certificateFailed_ = false;
    bool proxyLoginRefused_ = false;
    // The realm of the proxy's challenge answered during the navigation under way.
    std::optional<std::string> answeredProxyRealm_;
    // The address whose certificate was let through for the navigation under way.
    std::string certificateRetryAddress_;
    // The address asked for again after the network layer dropped its request by itself.
    std::string cancelledRetryAddress_;
    TimerHandle timeLimit_;

    // Held weakly by posted tasks and script callbacks: gone means the coordinator is gone.
    std::shared_ptr<TabWebViewCoordinator*> alive_;
};

}  // namespace qv

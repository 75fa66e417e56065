#include "web/TabWebViewCoordinator.hpp"

#include "model/AddressHelpers.hpp"
#include "model/Url.hpp"
#include "platform/GObjectPtr.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "platform/Text.hpp"
#include "store/ExtensionManagerInterface.hpp"
#include "web/LoadFailure.hpp"
#include "web/NavigationPolicy.hpp"
#include "web/PageDialogs.hpp"
#include "web/PageScripts.hpp"
#include "web/ProxyLogin.hpp"
#include "web/WebViewPool.hpp"

#include <gio/gio.h>

#include <cstring>
#include <utility>

namespace qv {

namespace {

constexpr const char* kLogCategory = "web";

// Answers whether a page that came with an error status shows nothing a person could read.
constexpr const char* kEmptyPageProbe = R"JS((function () {
    var body = document.body;
    if (!body) return true;
    if ((body.innerText || "").trim().length > 0) return false;
    return document.querySelector("img, svg, canvas, iframe, form, input, video, audio") === null;
})())JS";

// The address of the icon the page declares, or "".
constexpr const char* kPageIconProbe = R"JS((function () {
    var selectors = ['link[rel="icon"]', 'link[rel="shortcut icon"]', 'link[rel~="icon"]',
                     'link[rel="apple-touch-icon"]'];
    for (var i = 0; i < selectors.length; i++) {
        var links = document.querySelectorAll(selectors[i]);
        for (var j = 0; j < links.length; j++) {
            if (links[j].href) return links[j].href;
        }
    }
    return "";
})())JS";

std::string text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

bool hostIsLocal(std::string_view address) {
    auto url = Url::parse(address);
    return url && url->host() && isLocalHost(*url->host());
}

bool isHttpAddress(const char* uri) {
    return uri != nullptr && (g_ascii_strncasecmp(uri, "http:", 5) == 0 || g_ascii_strncasecmp(uri, "https:", 6) == 0);
}

// What a finished script evaluation hands to its continuation.
struct ProbeCall {
    std::weak_ptr<TabWebViewCoordinator*> coordinator;
    int status = 0;
    std::string address;
};

JSCValue* finishEvaluation(GObject* source, GAsyncResult* result) {
    return webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
}

}  // namespace

TabWebViewCoordinator::TabWebViewCoordinator(WebViewPool& pool, Uuid environmentId, Uuid tabId,
                                             std::shared_ptr<TabRuntimeState> state, WebKitWebView* view,
                                             WebKitUserContentManager* contentManager)
    : pool_(pool),
      environmentId_(environmentId),
      tabId_(tabId),
      state_(std::move(state)),
      view_(view),
      contentManager_(contentManager),
      backForwardList_(webkit_web_view_get_back_forward_list(view)),
      alive_(std::make_shared<TabWebViewCoordinator*>(this)) {
    auto connect = [&](const char* signal, GCallback callback) {
        viewHandlers_.push_back(g_signal_connect(view_, signal, callback, this));
    };
    connect("notify::title", G_CALLBACK(onTitleOrAddressChanged));
    connect("notify::uri", G_CALLBACK(onTitleOrAddressChanged));
    connect("notify::is-loading", G_CALLBACK(onLoadingChanged));
    connect("notify::estimated-load-progress", G_CALLBACK(onProgressChanged));
    connect("notify::is-playing-audio", G_CALLBACK(onPlayingAudioChanged));
    connect("notify::favicon", G_CALLBACK(onIconChanged));
    connect("load-changed", G_CALLBACK(onLoadChanged));
    connect("load-failed", G_CALLBACK(onLoadFailed));
    connect("load-failed-with-tls-errors", G_CALLBACK(onLoadFailedWithTlsErrors));
    connect("decide-policy", G_CALLBACK(onDecidePolicy));
    connect("web-process-terminated", G_CALLBACK(onWebProcessTerminated));
    connect("authenticate", G_CALLBACK(onAuthenticate));
    connect("create", G_CALLBACK(onCreate));
    connect("close", G_CALLBACK(onClose));
    connect("script-dialog", G_CALLBACK(page_dialogs::onScriptDialog));
    connect("run-file-chooser", G_CALLBACK(page_dialogs::onRunFileChooser));
    connect("realize", G_CALLBACK(onRealized));
    connect("unrealize", G_CALLBACK(onUnrealized));
    backForwardHandler_ = g_signal_connect(backForwardList_, "changed", G_CALLBACK(onBackForwardListChanged), this);
    audioHandler_ = g_signal_connect(contentManager_, "script-message-received::quorvelAudio",
                                     G_CALLBACK(onAudioMessage), this);
}

TabWebViewCoordinator::~TabWebViewCoordinator() { invalidate(); }

void TabWebViewCoordinator::invalidate() {
    *alive_ = nullptr;
    timeLimit_.cancel();
    for (gulong handler : viewHandlers_) g_signal_handler_disconnect(view_, handler);
    viewHandlers_.clear();
    if (backForwardHandler_ != 0) g_signal_handler_disconnect(backForwardList_, std::exchange(backForwardHandler_, 0));
    if (audioHandler_ != 0) g_signal_handler_disconnect(contentManager_, std::exchange(audioHandler_, 0));
}

void TabWebViewCoordinator::later(std::function<void(TabWebViewCoordinator&)> work) {
    std::weak_ptr<TabWebViewCoordinator*> weak = alive_;
    GLibScheduler::shared().post([weak, work = std::move(work)] {
        auto alive = weak.lock();
        if (alive && *alive != nullptr) work(**alive);
    });
}

void TabWebViewCoordinator::willLoadRequest() {
    // The engine names the new address at once, beside the title of the page still shown.
    navigating_ = true;
    timeLimitForNextStart_ = true;
    certificateRetryAddress_.clear();
    cancelledRetryAddress_.clear();
}

// Swipe navigation takes a picture of the page at each navigation, which crashes WebKit for a
// view that is not on screen (a tab loading in the background, or one that was shown and is now
// behind another): it is on only while the view is realized in a window. The state is told by
// the signal, since a view is still marked realized while "unrealize" runs.
void TabWebViewCoordinator::onRealized(GtkWidget* widget, gpointer) { setSwipeNavigation(widget, true); }

void TabWebViewCoordinator::onUnrealized(GtkWidget* widget, gpointer) { setSwipeNavigation(widget, false); }

void TabWebViewCoordinator::setSwipeNavigation(GtkWidget* widget, bool enabled) {
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)),
                                                                enabled);
}

// ---- Mirroring ----------------------------------------------------------------------------

void TabWebViewCoordinator::onTitleOrAddressChanged(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    std::string title = text(webkit_web_view_get_title(self->view_));
    std::string address = text(webkit_web_view_get_uri(self->view_));
    const bool leaving = self->navigating_;
    self->later([title = std::move(title), address = std::move(address), leaving](TabWebViewCoordinator& c) {
        c.mirrorTitleAndAddress(title, address, leaving);
        c.pool_.reportTabPropertiesChanged(c.tabId_, kTabTitleChanged | kTabURLChanged);
    });
}

void TabWebViewCoordinator::mirrorTitleAndAddress(std::string title, std::string viewAddress, bool leaving) {
    // As the next page is shown the engine clears the title before it names the new address: a
    // pair read in between gives the page left behind no title. The view has moved on since, and
    // the change that moved it brings the pair it shows now.
    if (viewAddress != text(webkit_web_view_get_uri(view_))) return;
    // The engine's address keeps a login typed into it; the tab and the address bar never do.
    const std::string address = addressWithoutPassword(viewAddress);
    if (!address.empty()) state_->urlString.set(address);
    std::string chosen;
    bool placeholder = false;
    // The host standing in for a missing title, the title of a refusal (a login asked for, a page
    // not found), and the title of the page being left while the next one loads under the next
    // address, name no page a person would look for there in the history.
    bool standIn = leaving || (pendingMainFrameStatusCode_ && *pendingMainFrameStatusCode_ >= 400);
    // Until the view has shown a page (its first load may fail), the title of the page the tab
    // showed before stays.
    const bool keepsEarlierTitle = isBlank(title, WhiteSpace::ascii) && !pageCommitted_ &&
                                   !state_->titleIsPlaceholder.get() &&
                                   !isBlank(state_->title.get(), WhiteSpace::ascii);
    if (!isBlank(title, WhiteSpace::ascii)) {
        chosen = std::move(title);
    } else if (keepsEarlierTitle) {
        chosen = state_->title.get();
    } else if (address.empty()) {
        // Untitled: the views show the placeholder in the language of the moment.
        placeholder = true;
    } else {
        chosen = displayHost(address);
        standIn = true;
    }
    state_->titleIsPlaceholder.set(placeholder);
    state_->title.set(chosen);
    if (pool_.onTabMetadataChanged)
        pool_.onTabMetadataChanged({.tab = {environmentId_, tabId_},
                                    .title = chosen,
                                    .url = state_->urlString.get(),
                                    .titleIsPlaceholder = placeholder,
                                    .titleIsStandIn = standIn,
                                    .beforeFirstPage = !pageCommitted_});
}

void TabWebViewCoordinator::onLoadingChanged(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    const bool loading = webkit_web_view_is_loading(self->view_);
    self->later([loading](TabWebViewCoordinator& c) {
        c.state_->isLoading.set(loading);
        c.pool_.reportTabPropertiesChanged(c.tabId_, kTabLoadingChanged);
    });
}

void TabWebViewCoordinator::onProgressChanged(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    const double progress = webkit_web_view_get_estimated_load_progress(self->view_);
    self->later([progress](TabWebViewCoordinator& c) { c.state_->estimatedProgress.set(progress); });
}

void TabWebViewCoordinator::onPlayingAudioChanged(GObject*, GParamSpec*, gpointer data) {
    // The engine knows best whether the page makes sound, frames and Web Audio included.
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    const bool playing = webkit_web_view_is_playing_audio(self->view_);
    self->later([playing](TabWebViewCoordinator& c) { c.state_->isPlayingAudio.set(playing); });
}

void TabWebViewCoordinator::onIconChanged(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    self->later([](TabWebViewCoordinator& c) { c.pool_.reportLoadedIcon(c.environmentId_, c.view_); });
}

void TabWebViewCoordinator::onBackForwardListChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                                                     gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    const bool back = webkit_web_view_can_go_back(self->view_);
    const bool forward = webkit_web_view_can_go_forward(self->view_);
    self->later([back, forward](TabWebViewCoordinator& c) {
        c.state_->canGoBack.set(back);
        c.state_->canGoForward.set(forward);
    });
}

void TabWebViewCoordinator::onAudioMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    if (!jsc_value_is_object(value) || jsc_value_is_array(value)) return;
    GObjectPtr<JSCValue> playing = adoptGObject(jsc_value_object_get_property(value, "playing"));
    if (playing && jsc_value_is_boolean(playing.get()))
        self->state_->isPlayingAudio.set(jsc_value_to_boolean(playing.get()));
}

// ---- Navigations ----------------------------------------------------------------------------

void TabWebViewCoordinator::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->provisionalStart();
        break;
    case WEBKIT_LOAD_REDIRECTED:
        break;
    case WEBKIT_LOAD_COMMITTED:
        // The server answered: the time limit covers only the wait for the answer.
        self->timeLimit_.cancel();
        self->certificateRetryAddress_.clear();
        self->cancelledRetryAddress_.clear();
        // A page without a title changes neither title nor address when it is shown.
        self->pageCommitted_ = true;
        self->navigating_ = false;
        onTitleOrAddressChanged(nullptr, nullptr, data);
        break;
    case WEBKIT_LOAD_FINISHED:
        self->navigating_ = false;
        self->timeLimit_.cancel();
        self->finished();
        break;
    }
}

void TabWebViewCoordinator::provisionalStart() {
    navigating_ = true;
    pendingMainFrameStatusCode_.reset();
    certificateFailed_ = false;
    proxyLoginRefused_ = false;
    answeredProxyRealm_.reset();
    timeLimitExpired_ = false;
    timeLimit_.cancel();
    if (std::exchange(timeLimitForNextStart_, false)) {
        std::weak_ptr<TabWebViewCoordinator*> weak = alive_;
        timeLimit_ = GLibScheduler::shared().schedule(pool_.loadTimeoutSeconds(), [weak] {
            auto alive = weak.lock();
            if (!alive || *alive == nullptr) return;
            TabWebViewCoordinator& self = **alive;
            self.timeLimitExpired_ = true;
            // The load ends with a cancellation, which the failure handler reads as a time-out.
            webkit_web_view_stop_loading(self.view_);
        });
    }
    state_->loadError.set(std::nullopt);
    state_->httpStatusCode.set(std::nullopt);
    state_->hoveredLinkURL.set(std::string());
}

gboolean TabWebViewCoordinator::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                               WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
            if (isHttpAddress(webkit_uri_response_get_uri(answer))) {
                const int status = static_cast<int>(webkit_uri_response_get_status_code(answer));
                self->pendingMainFrameStatusCode_ = status;
                self->state_->httpStatusCode.set(status > 399 ? std::optional<std::int64_t>(status) : std::nullopt);
            } else {
                self->pendingMainFrameStatusCode_.reset();
                self->state_->httpStatusCode.set(std::nullopt);
            }
        }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_download(decision);
        return TRUE;
    }
    return self->decideNavigation(decision) ? TRUE : FALSE;
}

bool TabWebViewCoordinator::decideNavigation(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string address = text(request != nullptr ? webkit_uri_request_get_uri(request) : nullptr);
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    LinkClick click;
    click.isLinkActivation = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    click.mouseButton = webkit_navigation_action_get_mouse_button(action);
    click.control = (modifiers & GDK_CONTROL_MASK) != 0;
    click.shift = (modifiers & GDK_SHIFT_MASK) != 0;
    click.address = address;
    const NavigationChoice choice = chooseNavigation(click);
    if (choice.kind == NavigationChoice::Kind::allow) return false;
    // The current page stays where it is.
    webkit_policy_decision_ignore(decision);
    if (pool_.onOpenLinkInNewTab) pool_.onOpenLinkInNewTab(environmentId_, address, choice.activateNewTab);
    return true;
}

void TabWebViewCoordinator::finished() {
    std::string address = addressWithoutPassword(text(webkit_web_view_get_uri(view_)));
    if (address.empty()) return;
    if (pendingMainFrameStatusCode_ && *pendingMainFrameStatusCode_ >= 400)
        probeEmptyErrorPage(*pendingMainFrameStatusCode_, address);
    probePageIcon(std::move(address));
}

void TabWebViewCoordinator::probeEmptyErrorPage(int status, std::string address) {
    auto* call = new ProbeCall{alive_, status, std::move(address)};
    webkit_web_view_evaluate_javascript(
        view_, kEmptyPageProbe, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ProbeCall> call(static_cast<ProbeCall*>(data));
            GObjectPtr<JSCValue> value = adoptGObject(finishEvaluation(source, result));
            const bool empty = value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
            if (!empty) return;
            auto alive = call->coordinator.lock();
            if (!alive || *alive == nullptr) return;
            (*alive)->later([status = call->status, address = call->address](TabWebViewCoordinator& c) {
                PageLoadError error;
                error.kind = PageLoadError::Kind::httpStatus(status);
                error.failedURLString = address;
                error.errorCodeLabel = "HTTP " + std::to_string(status);
                error.isLocalHost = hostIsLocal(address);
                c.state_->loadError.set(std::move(error));
            });
        },
        call);
}

void TabWebViewCoordinator::probePageIcon(std::string address) {
    auto* call = new ProbeCall{alive_, 0, std::move(address)};
    webkit_web_view_evaluate_javascript(
        view_, kPageIconProbe, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ProbeCall> call(static_cast<ProbeCall*>(data));
            GObjectPtr<JSCValue> value = adoptGObject(finishEvaluation(source, result));
            std::string icon;
            if (value && jsc_value_is_string(value.get())) {
                g_autofree char* raw = jsc_value_to_string(value.get());
                icon = std::string(trimmed(raw != nullptr ? raw : "", WhiteSpace::ascii));
            }
            value.reset();
            auto alive = call->coordinator.lock();
            if (!alive || *alive == nullptr) return;
            (*alive)->later([address = call->address, icon = std::move(icon)](TabWebViewCoordinator& c) {
                c.pool_.reportPageIcon(c.environmentId_, c.view_, address,
                                       icon.empty() ? std::nullopt : std::optional<std::string>(icon));
            });
        },
        call);
}

gboolean TabWebViewCoordinator::onLoadFailedWithTlsErrors(WebKitWebView*, gchar* failingUri,
                                                          GTlsCertificate* certificate, GTlsCertificateFlags,
                                                          gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    if (self->acceptLocalCertificate(failingUri, certificate)) return TRUE;
    // Noted so that the load-failed that follows is explained as a certificate problem.
    self->certificateFailed_ = true;
    return FALSE;
}

bool TabWebViewCoordinator::acceptLocalCertificate(const char* failingUri, GTlsCertificate* certificate) {
    if (!pool_.allowSelfSignedLocalCerts() || failingUri == nullptr || certificate == nullptr) return false;
    auto url = Url::parse(failingUri);
    if (!url || !url->host() || !isLocalHost(*url->host())) return false;
    // Once per navigation: a certificate that still fails after it was let through is refused.
    if (certificateRetryAddress_ == failingUri) return false;
    certificateRetryAddress_ = failingUri;
    std::string host = *url->host();
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // Only this certificate, and only for this host.
    pool_.allowCertificate(environmentId_, view_, certificate, host);
    later([address = std::string(failingUri)](TabWebViewCoordinator& c) {
        c.timeLimitForNextStart_ = true;
        webkit_web_view_load_uri(c.view_, address.c_str());
    });
    return true;
}

// A stop of ours, the page's or a person's, and a load that gave way to the next, all end in
// the engine's own cancellation. GIO's comes from inside the network process: it may drop a
// request that was waiting for a connection another attempt at the same server opened and then
// abandoned (one refused for its certificate, say), and nothing would show in the tab, neither
// the page nor an error. The request is made once more; dropped again, it is reported.
bool TabWebViewCoordinator::retryAfterNetworkCancellation(const char* failingUri, LoadFailureFacts& facts) {
    if (facts.domain != G_IO_ERROR || facts.code != G_IO_ERROR_CANCELLED || facts.watchdogFired ||
        facts.proxyLoginRefused || !isHttpAddress(failingUri))
        return false;
    if (cancelledRetryAddress_ == failingUri) {
        facts.networkCancelledAgain = true;
        return false;
    }
    cancelledRetryAddress_ = failingUri;
    logInfo(kLogCategory, "the network layer dropped a page's request; asking once more");
    later([address = std::string(failingUri)](TabWebViewCoordinator& c) {
        c.timeLimitForNextStart_ = true;
        webkit_web_view_load_uri(c.view_, address.c_str());
    });
    return true;
}

gboolean TabWebViewCoordinator::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error,
                                             gpointer data) {
    static_cast<TabWebViewCoordinator*>(data)->failed(failingUri, error);
    // The pane shows its own error view; WebKit's error page would only stand behind it.
    return TRUE;
}

void TabWebViewCoordinator::failed(const char* failingUri, const GError* error) {
    navigating_ = false;
    timeLimit_.cancel();
    LoadFailureFacts facts;
    if (error != nullptr) {
        facts.domain = error->domain;
        facts.code = error->code;
        facts.message = error->message != nullptr ? error->message : "";
    }
    facts.watchdogFired = std::exchange(timeLimitExpired_, false);
    facts.certificateFailed = std::exchange(certificateFailed_, false);
    facts.proxyLoginRefused = std::exchange(proxyLoginRefused_, false);
    if (retryAfterNetworkCancellation(failingUri, facts)) return;
    facts.networkAvailable = g_network_monitor_get_network_available(g_network_monitor_get_default());
    auto kind = classifyLoadFailure(facts);
    if (!kind) return;

    std::string address = addressWithoutPassword(text(failingUri));
    if (address.empty()) address = addressWithoutPassword(text(webkit_web_view_get_uri(view_)));
    if (address.empty()) address = state_->urlString.get();
    if (!address.empty()) state_->urlString.set(address);

    PageLoadError failure;
    failure.kind = *kind;
    failure.failedURLString = address;
    // Proxy errors may quote the proxy's address; credentials never reach the screen.
    failure.underlyingMessage = redactUserInfo(facts.message);
    failure.errorCodeLabel = loadFailureLabel(facts.domain, facts.code);
    failure.isLocalHost = hostIsLocal(address);
    state_->isLoading.set(false);
    state_->httpStatusCode.set(std::nullopt);
    state_->loadError.set(std::move(failure));
}

void TabWebViewCoordinator::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                                   gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    self->timeLimit_.cancel();
    std::string address = addressWithoutPassword(text(webkit_web_view_get_uri(self->view_)));
    if (address.empty()) address = self->state_->urlString.get();
    PageLoadError failure;
    failure.kind = PageLoadError::Kind::Case::processTerminated;
    failure.failedURLString = address;
    failure.errorCodeLabel = "WebContentProcessTerminated";
    failure.isLocalHost = hostIsLocal(address);
    self->state_->isLoading.set(false);
    self->state_->loadError.set(std::move(failure));
}

// ---- Questions of the engine ------------------------------------------------------------------

gboolean TabWebViewCoordinator::onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    webkit_authentication_request_set_can_save_credentials(request, FALSE);
    if (webkit_authentication_request_is_for_proxy(request)) {
        // The environment's HTTP proxy asks for its login: answer from the environment's own
        // credential (the proxy may ask again for each new request); a refused answer is not
        // repeated and never turns into a dialog.
        auto credential = self->pool_.dataStores().httpProxyCredential(self->environmentId_);
        if (credential && !webkit_authentication_request_is_retry(request)) {
            const bool basic =
                webkit_authentication_request_get_scheme(request) == WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC;
            std::string username = basic ? basicLoginText(credential->username) : credential->username;
            std::string password = basic ? basicLoginText(credential->password) : credential->password;
            WebKitCredential* answer =
                webkit_credential_new(username.c_str(), password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
            webkit_authentication_request_authenticate(request, answer);
            webkit_credential_free(answer);
            wipe(username);
            wipe(password);
            self->answeredProxyRealm_ = text(webkit_authentication_request_get_realm(request));
        } else {
            // The load then ends as cancelled; the failure handler explains it as the proxy's.
            self->proxyLoginRefused_ = true;
            webkit_authentication_request_cancel(request);
        }
        return TRUE;
    }
    if (self->answeredProxyRealm_ == text(webkit_authentication_request_get_realm(request))) {
        // Some proxies (tinyproxy among them) refuse a wrong login with a site's challenge in
        // their own realm: that is never asked for, or the proxy's password would be asked for
        // as the site's. A challenge in any other realm is the site's own and gets its dialog.
        webkit_authentication_request_authenticate(request, nullptr);
        return TRUE;
    }
    page_dialogs::answerSiteLogin(self->view_, request);
    return TRUE;
}

GtkWidget* TabWebViewCoordinator::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    std::optional<std::string> address;
    if (uri != nullptr && *uri != '\0') address = uri;
    WebKitPopupRequest popup(self->view_);
    WebViewHandle* handle = self->pool_.popupTabs().openPopupTab({self->environmentId_, self->tabId_}, popup, address);
    WebKitWebView* created = WebViewPool::widget(handle);
    // WebKit takes no reference of its own: the pool's keeps the view alive until its tab closes.
    return created != nullptr ? GTK_WIDGET(created) : nullptr;
}

void TabWebViewCoordinator::onClose(WebKitWebView*, gpointer data) {
    auto* self = static_cast<TabWebViewCoordinator*>(data);
    if (self->pool_.onTabCloseRequested) self->pool_.onTabCloseRequested({self->environmentId_, self->tabId_});
}

}  // namespace qv

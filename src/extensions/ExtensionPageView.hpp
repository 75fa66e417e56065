#pragma once

// A page of a loaded extension (its pop-up or its options page) in a web view of its own: in
// the environment's network session, with the extension's bridge, and with its top level kept
// inside the extension. Links to other sites open in a tab of the environment instead.

#include "extensions/core/ExtensionEngine.hpp"
#include "extensions/core/ExtensionPageOpener.hpp"
#include "web/PageExtensions.hpp"
#include "web/ViewEngineSettings.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

namespace Gtk {
class Widget;
}

namespace qv {

// What the view of an extension page needs of the browser, handed to it when it is made. Each
// capability is one the host must have: none is left unset to do nothing.
// A page of the extension asking for a new window on one of its own pages goes to
// `openPageWindow`.
class ExtensionPageHost : public ExtensionPageOpener {
public:
    // The web context the extension scheme is served on; null: no page can be shown.
    virtual WebKitWebContext* webContext() const = 0;
    // The environment's network session, with its own proxy.
    virtual WebKitNetworkSession* session(Uuid environmentId) = 0;
    virtual std::shared_ptr<PageExtensions> pageExtensions() const = 0;
    // The owner of the environment's view settings, which the page's view follows; null: the
    // engine's defaults.
    virtual std::shared_ptr<ViewSettingsOwner> viewSettings() const = 0;
    virtual void openInTab(Uuid environmentId, std::string address) = 0;
};

// What the owner of an extension page's view hears of the page.
struct ExtensionPageEvents {
    // Each time a page finished loading: the size its content asks for, within the limits.
    std::function<void(int width, int height)> contentSized;
    // The page asked to close its window (window.close()).
    std::function<void()> closeRequested;
};

class ExtensionPageView {
public:
    // The largest and smallest pop-up, in pixels.
    static constexpr int kMinimumSize = 25;
    static constexpr int kMaximumWidth = 800;
    static constexpr int kMaximumHeight = 600;
    // The size a page that shows an alert, confirm or prompt before it has loaded is shown at,
    // so that the dialog it waits on can be seen and answered.
    static constexpr int kDialogWidth = 400;
    static constexpr int kDialogHeight = 240;

    // `context` must be loaded and `host` not null; the view is made at once and shows nothing
    // until `load`.
    ExtensionPageView(std::shared_ptr<ExtensionPageHost> host, Uuid environmentId, const qx::ContextSpec& context,
                      ExtensionPageEvents events);
    ~ExtensionPageView();
    ExtensionPageView(const ExtensionPageView&) = delete;
    ExtensionPageView& operator=(const ExtensionPageView&) = delete;

    Gtk::Widget& widget() { return *widget_; }
    WebKitWebView* webView() const { return view_; }
    Uuid environmentId() const { return environmentId_; }
    Uuid extensionId() const { return extensionId_; }

    void load(const std::string& address);

    // Whether `address` is a page of the extension this view shows.
    bool isOwnAddress(const std::string& address) const;

private:
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void onClosed(WebKitWebView*, gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    // A new window the page asked for, or a followed link away from the extension.
    void openElsewhere(const std::string& address);
    void measure();

    std::shared_ptr<ExtensionPageHost> host_;
    ExtensionPageEvents events_;
    Uuid environmentId_;
    Uuid extensionId_;
    std::string baseURL_;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* contentManager_ = nullptr;
    Gtk::Widget* widget_ = nullptr;
    std::vector<gulong> handlers_;
    // Held weakly by measurements that finish after the view went.
    std::shared_ptr<ExtensionPageView*> alive_;
    bool sized_ = false;  // a size was handed on since the last load began
};

}  // namespace qv

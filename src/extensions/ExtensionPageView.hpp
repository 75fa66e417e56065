#pragma once

// A page of a loaded extension (its pop-up or its options page) in a web view of its own: in
// the environment's network session, with the extension's bridge, and with its top level kept
// inside the extension. Links to other sites open in a tab of the environment instead.

#include "extensions/core/ExtensionEngine.hpp"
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

class AppStore;

struct ExtensionPageServices {
    // The web context the extension scheme is served on; null: no page can be shown.
    WebKitWebContext* context = nullptr;
    std::function<WebKitNetworkSession*(Uuid environmentId)> session;
    std::weak_ptr<PageExtensions> pages;
    // The owner of the environment's view settings, which the page's view follows; none: the
    // engine's defaults.
    std::weak_ptr<ViewSettingsOwner> viewSettings;
    std::function<void(Uuid environmentId, std::string address)> openInTab;
    // A page of the extension asked for a new window on one of its own pages.
    std::function<void(Uuid environmentId, Uuid extensionId, std::string address)> openPageWindow;
};

// What the store's web view pool offers extension pages, with new windows of their own pages
// going to the extension manager's page windows; no context when the pool is not the real one.
ExtensionPageServices extensionPageServices(AppStore& store);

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

    // `context` must be loaded; the view is made at once and shows nothing until `load`.
    ExtensionPageView(const ExtensionPageServices& services, Uuid environmentId, const qx::ContextSpec& context);
    ~ExtensionPageView();
    ExtensionPageView(const ExtensionPageView&) = delete;
    ExtensionPageView& operator=(const ExtensionPageView&) = delete;

    Gtk::Widget& widget() { return *widget_; }
    WebKitWebView* webView() const { return view_; }
    Uuid environmentId() const { return environmentId_; }
    Uuid extensionId() const { return extensionId_; }

    void load(const std::string& address);

    // Each time a page finished loading: the size its content asks for, within the limits.
    std::function<void(int width, int height)> onContentSize;
    // The page asked to close its window (window.close()).
    std::function<void()> onClose;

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

    ExtensionPageServices services_;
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

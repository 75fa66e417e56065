#pragma once

// Shows a tab's pooled web view inside a pane. The pool owns every web view and keeps it alive
// across pane rebuilds and moves; a host only adopts it as its one child, so a web view moved
// from one pane to another keeps its page, scroll position and script state.

#include "platform/gtk/AccessibleNames.hpp"

#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include <cstdint>

namespace qv {

struct BrowserEnvironment;
struct TabItem;
class WebViewPoolInterface;

// The widget that hosts at most one web view, sized to its own allocation and clipped to
// rounded corners. When two hosts want the same web view, the one made later keeps it while it
// is shown; the older one stays empty and takes the web view back once it is shown again and
// the newer one is not.
class WebViewHostView : public AccessibleRole<GTK_ACCESSIBLE_ROLE_GROUP>, public Gtk::Widget {
public:
    static constexpr double kCornerRadius = 8.0;

    WebViewHostView();
    ~WebViewHostView() override;
    WebViewHostView(const WebViewHostView&) = delete;
    WebViewHostView& operator=(const WebViewHostView&) = delete;

    // The creation number: a host made later has a greater one.
    std::uint64_t serial() const { return serial_; }

    void setDesiredWebView(WebKitWebView* view);
    // The web view this host should show, and the one it last placed; null when gone.
    WebKitWebView* desiredWebView() const;
    WebKitWebView* placedWebView() const;
    // The web view that is this host's child now, or null.
    WebKitWebView* hostedWebView() const;

    // The host whose child `view` is, or null.
    static WebViewHostView* hostOf(WebKitWebView* view);

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void on_map() override;

private:
    void attachDesiredWebView();
    void removeChildrenExcept(GtkWidget* keep);
    bool isShown() const;

    std::uint64_t serial_;
    GWeakRef desired_;
    GWeakRef placed_;
    sigc::connection destroyConnection_;
};

// Binds a host to the tab it should show: asks the pool for the tab's web view (which makes it,
// and loads the tab's address, on first use) and hands it to the host. Call again whenever the
// tab, the environment or the store's web-view generation changed.
class WebViewContainer {
public:
    WebViewContainer() = default;

    WebViewHostView& host() { return host_; }
    void update(WebViewPoolInterface& pool, const TabItem& tab, const BrowserEnvironment& environment);

private:
    WebViewHostView host_;
};

}  // namespace qv

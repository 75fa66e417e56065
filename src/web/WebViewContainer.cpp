#include "web/WebViewContainer.hpp"

#include "model/BrowserEnvironment.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "web/WebViewPool.hpp"

#include <gtkmm/snapshot.h>
#include <gsk/gsk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace qv {

namespace {

constexpr const char* kHostKey = "qv-web-view-host";

std::uint64_t nextSerial() {
    static std::uint64_t counter = 0;
    return ++counter;
}

WebKitWebView* takeWeak(GWeakRef& ref) {
    // g_weak_ref_get hands out a strong reference; callers only look at the pointer.
    GObjectPtr<GObject> object = adoptGObject(G_OBJECT(g_weak_ref_get(&ref)));
    return object ? WEBKIT_WEB_VIEW(object.get()) : nullptr;
}

}  // namespace

WebViewHostView::WebViewHostView() : Glib::ObjectBase("QvWebViewHostView"), serial_(nextSerial()) {
    g_weak_ref_init(&desired_, nullptr);
    g_weak_ref_init(&placed_, nullptr);
    g_object_set_data(G_OBJECT(gobj()), kHostKey, this);
    add_css_class("web-view-host");
    set_overflow(Gtk::Overflow::HIDDEN);
    set_hexpand(true);
    set_vexpand(true);
    // The pool owns the web view: when GTK disposes of the host, hand the child back untouched.
    destroyConnection_ = signal_destroy().connect([this] { removeChildrenExcept(nullptr); });
}

WebViewHostView::~WebViewHostView() {
    destroyConnection_.disconnect();
    removeChildrenExcept(nullptr);
    if (gobj()) g_object_set_data(G_OBJECT(gobj()), kHostKey, nullptr);
    g_weak_ref_clear(&desired_);
    g_weak_ref_clear(&placed_);
}

WebKitWebView* WebViewHostView::desiredWebView() const { return takeWeak(const_cast<GWeakRef&>(desired_)); }
WebKitWebView* WebViewHostView::placedWebView() const { return takeWeak(const_cast<GWeakRef&>(placed_)); }

WebKitWebView* WebViewHostView::hostedWebView() const {
    for (GtkWidget* child = gtk_widget_get_first_child(const_cast<GtkWidget*>(GTK_WIDGET(gobj()))); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (WEBKIT_IS_WEB_VIEW(child)) return WEBKIT_WEB_VIEW(child);
    }
    return nullptr;
}

WebViewHostView* WebViewHostView::hostOf(WebKitWebView* view) {
    if (view == nullptr) return nullptr;
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
    if (parent == nullptr) return nullptr;
    return static_cast<WebViewHostView*>(g_object_get_data(G_OBJECT(parent), kHostKey));
}

bool WebViewHostView::isShown() const { return get_mapped(); }

void WebViewHostView::removeChildrenExcept(GtkWidget* keep) {
    std::vector<GtkWidget*> children;
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(gobj())); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (child != keep) children.push_back(child);
    }
    // Only taken out of this host: the pool still holds every web view it made.
    for (GtkWidget* child : children) gtk_widget_unparent(child);
}

void WebViewHostView::setDesiredWebView(WebKitWebView* view) {
    g_weak_ref_set(&desired_, view);
    if (view != nullptr && placedWebView() == view && hostedWebView() == view) return;
    // The docked Web Inspector of WebKitGTK lives inside the web view widget, so it moves with
    // the page and needs no closing and reopening around a move.
    removeChildrenExcept(GTK_WIDGET(view));
    attachDesiredWebView();
}

void WebViewHostView::attachDesiredWebView() {
    WebKitWebView* view = desiredWebView();
    if (view == nullptr) return;
    GtkWidget* widget = GTK_WIDGET(view);
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (parent == GTK_WIDGET(gobj())) return;
    if (WebViewHostView* other = hostOf(view); other && other->isShown() && other->serial() > serial_) return;
    if (parent != nullptr) {
        // Keep the web view alive between its old parent and this host.
        GObjectPtr<WebKitWebView> kept = refGObject(view);
        gtk_widget_unparent(widget);
        gtk_widget_set_parent(widget, GTK_WIDGET(gobj()));
    } else {
        gtk_widget_set_parent(widget, GTK_WIDGET(gobj()));
    }
    g_weak_ref_set(&placed_, view);
    queue_resize();
}

void WebViewHostView::on_map() {
    Gtk::Widget::on_map();
    // A host passed over while another held the web view takes it back once it is shown again.
    attachDesiredWebView();
}

Gtk::SizeRequestMode WebViewHostView::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void WebViewHostView::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                    int& minimumBaseline, int& naturalBaseline) const {
    // The page takes whatever room the pane gives; it asks for none of its own.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
    for (GtkWidget* child = gtk_widget_get_first_child(const_cast<GtkWidget*>(GTK_WIDGET(gobj()))); child;
         child = gtk_widget_get_next_sibling(child)) {
        int childMin = 0, childNat = 0;
        gtk_widget_measure(child, static_cast<GtkOrientation>(orientation), forSize, &childMin, &childNat, nullptr,
                           nullptr);
        (void)childNat;
        minimum = std::max(minimum, childMin);
    }
    natural = minimum;
}

void WebViewHostView::size_allocate_vfunc(int width, int height, int baseline) {
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(gobj())); child;
         child = gtk_widget_get_next_sibling(child)) {
        GtkAllocation allocation{0, 0, width, height};
        gtk_widget_size_allocate(child, &allocation, baseline);
    }
}

void WebViewHostView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshotRef) {
    GtkSnapshot* snapshot = snapshotRef->gobj();
    GskRoundedRect clip;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0.f, 0.f, static_cast<float>(get_width()),
                                                static_cast<float>(get_height()));
    gsk_rounded_rect_init_from_rect(&clip, &bounds, static_cast<float>(kCornerRadius));
    gtk_snapshot_push_rounded_clip(snapshot, &clip);
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(gobj())); child;
         child = gtk_widget_get_next_sibling(child)) {
        gtk_widget_snapshot_child(GTK_WIDGET(gobj()), child, snapshot);
    }
    gtk_snapshot_pop(snapshot);
}

void WebViewContainer::update(WebViewPoolInterface& pool, const TabItem& tab, const BrowserEnvironment& environment) {
    host_.setDesiredWebView(WebViewPool::widget(pool.webView(tab, environment)));
}

}  // namespace qv

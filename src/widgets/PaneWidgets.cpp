/*
 * Gives the pane's widgets colours, per-widget CSS, symbol images and site icons. The colour
 * helpers build on each other: a colour becomes CSS text, and that text becomes a style provider
 * stored on the widget itself. Favicon binding joins a view to the shared service in both
 * directions: the view asks through its fetch handler, and the service's change signal repaints
 * the view from the cache. A route chosen at each fetch decides how the service may get the icon.
 */
#include "widgets/PaneWidgets.hpp"

#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"
#include "web/FaviconService.hpp"
#include "widgets/FaviconImageView.hpp"
#include "widgets/PaneCard.hpp"

#include <fmt/format.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace qv {

std::string cssColor(const Gdk::RGBA& color, double opacity) {
    // GDK channels run from 0 to 1, so adding 0.5 before the cast rounds to the nearest integer:
    // 0.5 becomes 128, not 127. Opacity scales the colour's own alpha, so alpha 0.5 at opacity 0.5
    // gives 0.25.
    return fmt::format("rgba({},{},{},{})", static_cast<int>(color.get_red() * 255 + 0.5),
                       static_cast<int>(color.get_green() * 255 + 0.5), static_cast<int>(color.get_blue() * 255 + 0.5),
                       color.get_alpha() * opacity);
}

void setWidgetStyle(Gtk::Widget& widget, const std::string& css) {
    // One provider per widget, replaced on every change, so the style follows the environment.
    static const GQuark key = g_quark_from_static_string("qv-widget-style");
    auto* old = static_cast<GtkCssProvider*>(g_object_get_qdata(G_OBJECT(widget.gobj()), key));
    // The old provider leaves the style context while the widget's stored reference still keeps it
    // alive; replacing or clearing the stored value below releases that reference.
    if (old) gtk_style_context_remove_provider(gtk_widget_get_style_context(widget.gobj()), GTK_STYLE_PROVIDER(old));
    if (css.empty()) {
        g_object_set_qdata(G_OBJECT(widget.gobj()), key, nullptr);
        return;
    }
    GtkCssProvider* provider = gtk_css_provider_new();
    const std::string rule = "* { " + css + " }";
    gtk_css_provider_load_from_data(provider, rule.c_str(), -1);
    // One step above application priority lets these declarations win over the application's
    // stylesheets.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget.gobj()), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // Hands the creating reference to the widget, so the provider is released when it is replaced,
    // cleared or the widget is finalized.
    g_object_set_qdata_full(G_OBJECT(widget.gobj()), key, provider, g_object_unref);
}

void setWidgetColor(Gtk::Widget& widget, std::optional<Gdk::RGBA> color) {
    setWidgetStyle(widget, color ? "color: " + cssColor(*color) + ";" : std::string());
}

Gdk::RGBA environmentColor(EnvColor color) { return gdkColor(colorOf(color, isDarkAppearance())); }

Gtk::Image* makeSymbol(const std::string& symbolName, int pixelSize) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(symbolIconName(symbolName));
    image->set_pixel_size(pixelSize);
    hideFromScreenReaders(*image);
    return image;
}

void bindSharedFavicons(FaviconImageView& view, std::function<bool()> viaProxy) {
    bindSharedFavicons(view, [viaProxy = std::move(viaProxy)](const std::string&) {
        return viaProxy && viaProxy() ? FaviconService::Route::viaProxy : FaviconService::Route::direct;
    });
}

void bindSharedFavicons(FaviconImageView& view, std::function<FaviconService::Route(const std::string&)> route) {
    auto& service = FaviconService::shared();
    auto refresh = [&view, &service] {
        const auto image = service.cachedImage(view.url());
        // A view without an address is given no image, whatever the cache lookup returned.
        view.setImage(view.url().empty() ? nullptr : image.get());
    };
    view.setFetchHandler([&service, refresh, route = std::move(route)](const std::string& url) {
        if (url.empty()) return;
        // Shows a cached icon at once; a later one arrives through the change signal. Without a
        // route callback, the fetch below is limited to the cache.
        refresh();
        service.fetch(url, std::nullopt, route ? route(url) : FaviconService::Route::cachedOnly);
    });
    // The connection ends with the view.
    auto connection = service.signalChanged().connect(refresh);
    // The refresh callback holds a plain reference to the view, while the service is shared and
    // does not belong to it.
    view.signal_destroy().connect([connection]() mutable { connection.disconnect(); });
}

FaviconService::Route sharedListIconRoute(const AppStore& store, std::string_view address) {
    const auto site = FaviconService::cacheKey(address);
    if (!site) return FaviconService::Route::cachedOnly;
    for (const HistoryEntry& entry : store.history.get()) {
        if (!entry.environmentId || FaviconService::cacheKey(entry.urlString) != site) continue;
        const auto environment = store.environmentById(*entry.environmentId);
        if (!environment) continue;
        const auto& proxy = environment->proxyConfig;
        // One visit from an environment without a usable proxy settles the answer. With visits
        // from a proxied A and an unproxied B, A's entries are passed over and B's gives the
        // direct route.
        if (!proxy || !proxy->isUsable()) return FaviconService::Route::direct;
    }
    return FaviconService::Route::cachedOnly;
}

}  // namespace qv

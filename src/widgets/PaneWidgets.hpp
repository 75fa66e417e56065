#pragma once

// Small helpers the browser pane's widgets share.

#include "model/Enums.hpp"
#include "platform/gtk/Icons.hpp"
#include "web/FaviconService.hpp"

#include <gdkmm/rgba.h>
#include <gtkmm/image.h>
#include <gtkmm/widget.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class AppStore;
class FaviconImageView;

// Sets the widget's text colour (and so its symbolic icons' colour) to `color`; none gives the
// widget back its stylesheet colour.
void setWidgetColor(Gtk::Widget& widget, std::optional<Gdk::RGBA> color);
// Gives the widget alone the declarations `css` (such as "background: red;"); empty removes them.
void setWidgetStyle(Gtk::Widget& widget, const std::string& css);
// "rgba(r,g,b,a)" for a stylesheet.
std::string cssColor(const Gdk::RGBA& color, double opacity = 1.0);
// The environment colour in the appearance in force now.
Gdk::RGBA environmentColor(EnvColor color);
// An image of a stored symbol name at `pixelSize`, beside a text that says what it shows: a
// screen reader passes over it.
Gtk::Image* makeSymbol(const std::string& symbolName, int pixelSize);
// Feeds the view the site icons of the shared favicon service for its address. `viaProxy`
// tells whether the environment showing the site has a proxy of its own: the service then
// fetches nothing itself and only shows the icons the page loaded through that proxy.
// `viaProxy` is read at each fetch, so it may follow the environment.
void bindSharedFavicons(FaviconImageView& view, std::function<bool()> viaProxy);
// The same for a view whose route depends on the address: `route` is asked at each fetch.
void bindSharedFavicons(FaviconImageView& view, std::function<FaviconService::Route(const std::string&)> route);
// How the icon of a site in a list every environment shares (suggestions, the start page's
// bookmarks and recent sites) may be found: by the routes of the environments that visited the
// site. Fetched only when one of them connects without a proxy of its own, as it did itself;
// a site only proxied environments (or none) visited shows what is cached.
FaviconService::Route sharedListIconRoute(const AppStore& store, std::string_view address);

}  // namespace qv

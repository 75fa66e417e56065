/*
 * Decides from a click's facts alone whether a navigation proceeds or moves to a new tab; a click
 * that fails a test keeps the default, allow.
 */
#include "web/NavigationPolicy.hpp"

#include <glib.h>

namespace qv {

namespace {

bool hasWebScheme(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    // The part before the first colon must match in full, in either case: "HTTPS:" passes,
    // "httpsx:" does not.
    const std::string_view scheme = address.substr(0, colon);
    auto equals = [&](std::string_view wanted) {
        return scheme.size() == wanted.size() &&
               g_ascii_strncasecmp(scheme.data(), wanted.data(), wanted.size()) == 0;
    };
    return equals("http") || equals("https");
}

}  // namespace

NavigationChoice chooseNavigation(const LinkClick& click) {
    NavigationChoice choice;
    if (!click.isLinkActivation || !hasWebScheme(click.address)) return choice;
    if (click.mouseButton != 2 && !click.control) return choice;
    choice.kind = NavigationChoice::Kind::openInNewTab;
    choice.activateNewTab = click.shift;
    return choice;
}

}  // namespace qv

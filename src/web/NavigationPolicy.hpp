#pragma once

// Which navigations of a page the browser turns aside: a link clicked with the middle button or
// with Ctrl opens in a new tab instead (in the background; with Shift as well, in front).

#include <string_view>

namespace qv {

struct LinkClick {
    bool isLinkActivation = false;  // the navigation follows a clicked link
    unsigned mouseButton = 0;       // 1 left, 2 middle, 3 right; 0 when none
    bool control = false;
    bool shift = false;
    std::string_view address;       // the address the link leads to
};

struct NavigationChoice {
    enum class Kind { allow, openInNewTab };
    Kind kind = Kind::allow;
    bool activateNewTab = false;  // for openInNewTab: whether the new tab comes to the front
};

NavigationChoice chooseNavigation(const LinkClick& click);

}  // namespace qv

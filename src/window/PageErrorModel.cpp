/*
 * Turns a load failure into its look and its recovery buttons, without keeping any state. Both
 * functions start from the failure's kind, and the button list also weighs the proxy, a local host
 * and the page history.
 */
#include "window/PageErrorModel.hpp"

namespace qv {

ErrorAppearance errorAppearance(const PageLoadError::Kind& kind) {
    using Case = PageLoadError::Kind::Case;
    switch (kind.kindCase()) {
    case Case::httpStatus:
        // Splits at 500, so a 404 is orange and a 503 is red.
        return {"exclamationmark.triangle", kind.statusCode() >= 500 ? ErrorTint::red : ErrorTint::orange};
    case Case::cannotConnect: return {"bolt.horizontal.circle", ErrorTint::secondary};
    case Case::dnsLookupFailed: return {"globe", ErrorTint::secondary};
    case Case::offline: return {"wifi.slash", ErrorTint::secondary};
    case Case::timedOut: return {"clock.badge.exclamationmark", ErrorTint::secondary};
    case Case::sslCertificate: return {"lock.slash", ErrorTint::orange};
    case Case::proxyError: return {"network.badge.shield.half.filled", ErrorTint::orange};
    case Case::processTerminated: return {"arrow.clockwise.circle", ErrorTint::secondary};
    // Shares the return after the switch, which also serves a value that no case names.
    case Case::generic: break;
    }
    return {"exclamationmark.triangle", ErrorTint::secondary};
}

std::vector<ErrorButton> errorButtons(const PageLoadError& error, bool hasActiveProxy, bool canGoBack) {
    using Case = PageLoadError::Kind::Case;
    const Case c = error.kind.kindCase();
    std::vector<ErrorButton> buttons{ErrorButton::reload};
    // Being offline, an HTTP status, a certificate failure or an ended process never leads to the
    // proxy button, even with a proxy active.
    const bool proxyMayBeAtFault = c == Case::cannotConnect || c == Case::dnsLookupFailed || c == Case::timedOut ||
                                   c == Case::proxyError || c == Case::generic;
    if (hasActiveProxy && proxyMayBeAtFault) buttons.push_back(ErrorButton::proxySettings);
    // The order of these checks is the order on screen: a timeout with a proxy and history gives
    // reload, proxySettings, goBack, startPage.
    if (c == Case::sslCertificate && error.isLocalHost) buttons.push_back(ErrorButton::appSettings);
    if (canGoBack) buttons.push_back(ErrorButton::goBack);
    buttons.push_back(ErrorButton::startPage);
    return buttons;
}

}  // namespace qv

/*
 * Sorts a failed load into the kind of failure the error view explains, by testing the facts in a
 * fixed order and returning at the first match. Cancellations are settled first, then superseded
 * navigations, then specific causes, and last the bare absence of a network. The order carries
 * meaning, since one failure can match several tests.
 */
#include "web/LoadFailure.hpp"

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace qv {

namespace {

bool mentionsProxy(std::string_view message) {
    std::string lower(message);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("proxy") != std::string::npos || lower.find("socks") != std::string::npos;
}

// Error codes are unique only within their domain, so each code is compared together with its
// domain.
bool isCancellation(const LoadFailureFacts& f) {
    return (f.domain == WEBKIT_NETWORK_ERROR && f.code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
           (f.domain == G_IO_ERROR && f.code == G_IO_ERROR_CANCELLED);
}

}  // namespace

std::optional<PageLoadError::Kind> classifyLoadFailure(const LoadFailureFacts& f) {
    using Case = PageLoadError::Kind::Case;
    // A load stopped by our own time limit, or by a declined proxy login, arrives as a
    // cancellation: those are failures.
    if (isCancellation(f)) {
        // A refused proxy login wins over the time limit, and the time limit over a repeated
        // network cancellation.
        if (f.proxyLoginRefused) return Case::proxyError;
        if (f.watchdogFired) return Case::timedOut;
        if (f.networkCancelledAgain) return Case::cannotConnect;
        return std::nullopt;
    }
    // A navigation that became a download, or gave way to another policy decision.
    if (f.domain == WEBKIT_POLICY_ERROR && f.code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        return std::nullopt;

    if (f.domain == G_IO_ERROR && (f.code == G_IO_ERROR_PROXY_FAILED || f.code == G_IO_ERROR_PROXY_AUTH_FAILED ||
                                   f.code == G_IO_ERROR_PROXY_NEED_AUTH || f.code == G_IO_ERROR_PROXY_NOT_ALLOWED))
        return Case::proxyError;
    // Comes before the certificate and resolver tests, so a failed lookup whose message names a
    // proxy is reported as proxyError, not dnsLookupFailed.
    if (mentionsProxy(f.message)) return Case::proxyError;
    if (f.certificateFailed || f.domain == G_TLS_ERROR) return Case::sslCertificate;
    // Without any network a name cannot resolve either: say what the person can fix.
    if (f.domain == G_RESOLVER_ERROR &&
        (f.code == G_RESOLVER_ERROR_NOT_FOUND || f.code == G_RESOLVER_ERROR_TEMPORARY_FAILURE))
        return f.networkAvailable ? Case::dnsLookupFailed : Case::offline;
    if (f.domain == G_IO_ERROR && f.code == G_IO_ERROR_NETWORK_UNREACHABLE) return Case::offline;
    if (f.watchdogFired || (f.domain == G_IO_ERROR && f.code == G_IO_ERROR_TIMED_OUT)) return Case::timedOut;
    if ((f.domain == G_IO_ERROR &&
         (f.code == G_IO_ERROR_CONNECTION_REFUSED || f.code == G_IO_ERROR_HOST_UNREACHABLE ||
          f.code == G_IO_ERROR_CONNECTION_CLOSED || f.code == G_IO_ERROR_BROKEN_PIPE)) ||
        (f.domain == WEBKIT_NETWORK_ERROR && f.code == WEBKIT_NETWORK_ERROR_TRANSPORT))
        return Case::cannotConnect;
    // Reached only by errors that no test above knows: a refused connection stays cannotConnect
    // even without a network.
    if (!f.networkAvailable) return Case::offline;
    return Case::generic;
}

std::string loadFailureLabel(GQuark domain, int code) {
    // A quark can have no string, and fmt rejects a null one; domain 0 with code 5 gives " (5)".
    const char* name = domain != 0 ? g_quark_to_string(domain) : "";
    return fmt::format("{} ({})", name != nullptr ? name : "", code);
}

}  // namespace qv

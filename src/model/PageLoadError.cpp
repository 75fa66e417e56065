/*
 * Turns the kind of a failed page load and its address into the heading and explanation shown to
 * the user. The heading of an HTTP failure joins the code with a reason phrase, which comes from a
 * localized list, then from libsoup, then from the name of the code's class. The explanation is
 * chosen by the same kind, with the host filled in where the text has room for it. Generic
 * failures fall out of both switches to the text after them. Nothing is cached: the texts are
 * looked up on each call.
 */
#include "model/PageLoadError.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"

#include <glib.h>
#include <libsoup/soup.h>

namespace qv {

namespace {

// First letter of every word upper-case, the rest lower-case; words are split at white space.
std::string capitaliseWords(std::string_view text) {
    // The ASCII functions ignore the locale and leave the bytes of multi-byte characters alone.
    // Only white space starts a word, so "Non-Authoritative Information" becomes
    // "Non-authoritative Information".
    std::string out(text);
    bool atWordStart = true;
    for (char& c : out) {
        if (g_ascii_isspace(c)) {
            atWordStart = true;
            continue;
        }
        c = atWordStart ? g_ascii_toupper(c) : g_ascii_tolower(c);
        atWordStart = false;
    }
    return out;
}

// The name of a code's class, for codes that libsoup has no phrase for.
std::string statusClassText(int statusCode) {
    // Integer division keeps the hundreds digit: 418 / 100 is 4, a client error. Codes such as 0
    // or 999 match no class and take the default, so the result is never empty.
    switch (statusCode / 100) {
    case 1: return "Informational";
    case 2: return "Success";
    case 3: return "Redirection";
    case 4: return "Client Error";
    case 5: return "Server Error";
    default: return "Unknown Error";
    }
}

std::string platformReasonPhrase(int statusCode) {
    // The range check comes before the cast, because a negative code would turn into a huge
    // unsigned number.
    if (statusCode >= 100 && statusCode <= 599) {
        const char* phrase = soup_status_get_phrase(static_cast<guint>(statusCode));
        // libsoup answers "Unknown Error" for every code it has no name for.
        if (phrase != nullptr && std::string_view(phrase) != "Unknown Error") return capitaliseWords(phrase);
    }
    return statusClassText(statusCode);
}

}  // namespace

std::string httpReasonPhrase(int statusCode) {
    // Each common code has its own literal for tr; the default path returns English text without
    // passing it through tr.
    switch (statusCode) {
    case 400: return tr("Bad Request");
    case 401: return tr("Unauthorized");
    case 403: return tr("Forbidden");
    case 404: return tr("Not Found");
    case 405: return tr("Method Not Allowed");
    case 408: return tr("Request Timeout");
    case 429: return tr("Too Many Requests");
    case 500: return tr("Internal Server Error");
    case 502: return tr("Bad Gateway");
    case 503: return tr("Service Unavailable");
    case 504: return tr("Gateway Timeout");
    default: return platformReasonPhrase(statusCode);
    }
}

std::string PageLoadError::title() const {
    using C = Kind::Case;
    switch (kind.kindCase()) {
    case C::httpStatus: {
        std::string text = "HTTP " + std::to_string(kind.statusCode());
        // An empty phrase leaves the bare code, without a dangling separator. With English texts,
        // 404 gives "HTTP 404 · Not Found".
        if (const std::string phrase = httpReasonPhrase(kind.statusCode()); !phrase.empty()) {
            text += " \u00B7 " + phrase;
        }
        return text;
    }
    case C::cannotConnect: return tr("Can't Connect to Server");
    case C::dnsLookupFailed: return tr("Server Not Found");
    case C::offline: return tr("No Internet Connection");
    case C::timedOut: return tr("Connection Timed Out");
    case C::sslCertificate: return tr("Untrusted Security Certificate");
    case C::proxyError: return tr("Proxy Connection Failed");
    case C::processTerminated: return tr("Page Stopped Responding");
    case C::generic: break;
    }
    return tr("Unable to Open Page");
}

std::string PageLoadError::message() const {
    std::string host = displayHost(failedURLString);
    // When no host comes back, the whole failed address stands in, so that the quotation marks in
    // the texts are not left empty.
    if (host.empty()) host = failedURLString;

    using C = Kind::Case;
    switch (kind.kindCase()) {
    case C::cannotConnect:
        return trf("Quorvel couldn't connect to \"%@\". The server may be offline, not running, or "
                   "refusing connections.",
                   host);
    case C::dnsLookupFailed:
        return trf("The address \"%@\" could not be resolved. Check for typos in the URL or verify your "
                   "DNS and network settings.",
                   host);
    case C::offline:
        return tr("Your computer appears to be offline. Check your Wi-Fi or Ethernet connection and try "
                  "again.");
    case C::timedOut:
        return trf("The server at \"%@\" took too long to respond. It may be overloaded or unreachable "
                   "through the current network.",
                   host);
    case C::sslCertificate:
        // The flag is read as stored, not worked out from the host here, so whoever builds the
        // error has to set it.
        if (isLocalHost) {
            return trf("The HTTPS certificate for \"%@\" is not trusted by the system. For local "
                       "development, you can allow self-signed local certificates in Settings.",
                       host);
        }
        return trf("A secure HTTPS connection to \"%@\" could not be verified because its certificate "
                   "is invalid or untrusted.",
                   host);
    case C::proxyError:
        return tr("This environment's proxy server could not be reached or rejected the connection. "
                  "Check the proxy host, port, and credentials.");
    case C::processTerminated:
        return tr("The web page process terminated unexpectedly. Reload to restore the page.");
    case C::httpStatus: {
        // Widened from int to match the %lld in the texts below.
        const long long code = kind.statusCode();
        // 404 has to be tested first, since it is also below 500. After it, 403 takes the plain
        // status text and 503 the internal error text.
        if (code == 404) {
            return trf("The server at \"%@\" responded with 404 (Not Found) and returned an empty page.",
                       host);
        }
        if (code < 500) {
            return trf("The server at \"%@\" returned HTTP status %lld with no page content.", host, code);
        }
        return trf("The server at \"%@\" encountered an internal error (%lld) and returned an empty "
                   "response.",
                   host, code);
    }
    case C::generic: break;
    }
    // Only generic failures get this far; for the other kinds the platform's description is not
    // part of the message. An empty description counts as none.
    if (underlyingMessage && !underlyingMessage->empty()) return *underlyingMessage;
    return trf("An error occurred while loading \"%@\".", host);
}

}  // namespace qv

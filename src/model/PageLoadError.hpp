#pragma once

#include <optional>
#include <string>

namespace qv {

// Why a tab's page could not be shown; the browser pane shows its title and message in place
// of the page.
struct PageLoadError {
    // What went wrong. `httpStatus` carries the status code; two kinds are equal when they are
    // the same case and, for `httpStatus`, carry the same code.
    class Kind {
    public:
        enum class Case {
            httpStatus,         // the server answered with an error status and no content
            cannotConnect,      // the server was unreachable or refused the connection
            dnsLookupFailed,    // the host name did not resolve
            offline,            // the computer has no network connection
            timedOut,           // the server did not answer in time
            sslCertificate,     // the server's certificate failed verification
            proxyError,         // the environment's proxy failed
            processTerminated,  // the web content process ended
            generic,            // any other failure
        };

        constexpr Kind(Case c = Case::generic) : case_(c) {}
        static constexpr Kind httpStatus(int code) { return Kind(Case::httpStatus, code); }

        constexpr Case kindCase() const { return case_; }
        // The status code of an `httpStatus` kind; 0 for the others.
        constexpr int statusCode() const { return case_ == Case::httpStatus ? code_ : 0; }

        friend constexpr bool operator==(const Kind& a, const Kind& b) {
            return a.case_ == b.case_ && a.statusCode() == b.statusCode();
        }

    private:
        constexpr Kind(Case c, int code) : case_(c), code_(code) {}

        Case case_;
        int code_ = 0;
    };

    Kind kind;
    std::string failedURLString;
    // The platform's own description of the failure; none for HTTP status errors.
    std::optional<std::string> underlyingMessage;
    // A short technical label: "HTTP 404", "g-io-error-quark (39)", "WebContentProcessTerminated".
    std::optional<std::string> errorCodeLabel;
    // The failed address's host is local (isLocalHost); false when it has no host.
    bool isLocalHost = false;

    // Both in the interface language in force when asked.
    std::string title() const;
    std::string message() const;

    friend bool operator==(const PageLoadError&, const PageLoadError&) = default;
};

// The reason phrase of an HTTP status code ("Not Found"): the common codes localized, others in
// English with every word capitalised, class names ("Client Error") for codes nobody names.
std::string httpReasonPhrase(int statusCode);

}  // namespace qv

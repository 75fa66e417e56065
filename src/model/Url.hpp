#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// An absolute address as the user or a page gave it. The accepted text is kept as it was typed
// (letter case, dot segments and escapes included), because addresses are compared as exact
// text everywhere else; only what cannot stand in an address is rewritten when parsing:
//
//  - a host written with non-ASCII letters becomes its IDNA (punycode) form;
//  - non-ASCII characters and the ASCII characters " < > \ ^ ` { | } in the user, path, query
//    and fragment become %XX escapes of their UTF-8 bytes.
//
// Text is rejected when it is not valid UTF-8, holds a space or a control character, has no
// scheme, has a malformed "%" escape, a host with characters a host cannot have (escapes
// included), more than one "@" before the host, an invalid IPv6 literal or a port that is not a
// number from 0 to 65535.
class Url {
public:
    static std::optional<Url> parse(std::string_view text);

    // The address as text: the accepted text with the rewrites above applied.
    const std::string& absoluteString() const { return text_; }

    // The scheme in lower case ("https" also for "HTTPS://…").
    const std::string& scheme() const { return scheme_; }
    // The host as written (IDNA form for non-ASCII names), IPv6 literals without their
    // brackets; none when the address has no authority ("about:blank"), empty for "file:///x".
    const std::optional<std::string>& host() const { return host_; }
    // The explicit port; none when the address names none.
    std::optional<int> port() const { return port_; }
    // Path, query and fragment as written, escapes kept.
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    Url() = default;

    std::string text_;
    std::string scheme_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace qv

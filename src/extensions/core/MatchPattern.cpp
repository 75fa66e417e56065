/*
 * Decides which web addresses an extension's match patterns reach. Parsing splits a pattern into
 * scheme, host, port and path, or gives an error text that reads on from a mention of the pattern.
 * The parts are then used in two ways: against an address, and against another pattern to see
 * whether it asks for nothing more. Both compare part by part and leave the path to the same
 * wildcard matcher.
 */
#include "extensions/core/MatchPattern.hpp"

#include "model/Url.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace qv::qx {
namespace {

constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "ws", "wss", "ftp", "file"};

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool isKnownScheme(std::string_view scheme) {
    return std::find(kSchemes.begin(), kSchemes.end(), scheme) != kSchemes.end();
}

std::optional<int> defaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace

// Only the latest "*" is remembered; on a mismatch it takes in one more character and matching
// resumes behind it. For "/a*c" and "/abcc" the star first takes "b", then "bc", and the last "c"
// ends the match.
bool globMatches(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point: linear in practice, never exponential.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // The wildcard is tested before equality, so a "*" in the text cannot use up the pattern's
        // star as a plain character. covers() passes such texts.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over after trailing stars means the text ended too early.
    return p == pattern.size();
}

MatchPattern MatchPattern::allURLs() {
    MatchPattern pattern;
    pattern.text_ = "<all_urls>";
    pattern.scheme_ = "*";
    pattern.host_ = "*";
    pattern.path_ = "/*";
    pattern.allURLs_ = true;
    return pattern;
}

std::expected<MatchPattern, std::string> MatchPattern::parse(std::string_view text) {
    if (text == "<all_urls>") return allURLs();
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return std::unexpected("it has no \"://\" after the scheme");
    MatchPattern pattern;
    pattern.text_ = std::string(text);
    pattern.scheme_ = lowercase(text.substr(0, separator));
    if (pattern.scheme_ != "*" && !isKnownScheme(pattern.scheme_))
        return std::unexpected("its scheme is not one extensions can match");

    std::string_view rest = text.substr(separator + 3);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::unexpected("it has no path");
    std::string_view host = rest.substr(0, slash);
    pattern.path_ = std::string(rest.substr(slash));

    if (pattern.scheme_ == "file") {
        if (!host.empty()) return std::unexpected("a file pattern names no host");
        return pattern;
    }
    if (host.empty()) return std::unexpected("it has no host");

    // A port follows the host, after the closing bracket of an IPv6 literal.
    const auto bracket = host.find(']');
    // Searching from the bracket skips the colons inside an IPv6 literal: "[::1]:8080" gives the
    // host "[::1]" and the port "8080".
    const auto colon = host.find(':', bracket == std::string_view::npos ? 0 : bracket);
    if (colon != std::string_view::npos) {
        std::string_view port = host.substr(colon + 1);
        host = host.substr(0, colon);
        // At most five digits, so the stoi below cannot overflow.
        const bool digits = !port.empty() && port.size() <= 5 &&
                            std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
        if (port != "*" && (!digits || std::stoi(std::string(port)) > 65535))
            return std::unexpected("its port is not a number");
        pattern.port_ = std::string(port);
    }
    if (host == "*") {
        pattern.host_ = "*";
        return pattern;
    }
    if (host.starts_with("*.")) {
        pattern.subdomains_ = true;
        host.remove_prefix(2);
    }
    // Also catches a host that is empty once its port or its "*." is taken off.
    if (host.empty() || host.find('*') != std::string_view::npos)
        return std::unexpected("\"*\" may only stand alone or first in the host, followed by \".\"");
    if (host.find_first_of("@/?#") != std::string_view::npos) return std::unexpected("its host is not valid");
    std::string bare(host);
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    pattern.host_ = lowercase(bare);
    return pattern;
}

bool MatchPattern::matches(std::string_view url) const {
    auto parsed = Url::parse(url);
    if (!parsed) return false;
    const std::string& scheme = parsed->scheme();
    // A "*" scheme means http and https only; the other known schemes need <all_urls>.
    if (scheme_ == "*" ? !(scheme == "http" || scheme == "https" || (allURLs_ && isKnownScheme(scheme)))
                       : scheme != scheme_)
        return false;

    if (scheme != "file") {
        if (!parsed->host() || parsed->host()->empty()) return false;
        const std::string host = lowercase(*parsed->host());
        if (host_ != "*") {
            const bool same = host == host_;
            // The character before the suffix must be a dot: "*.example.org" takes "a.example.org"
            // but not "badexample.org", where it is "d".
            const bool below = subdomains_ && host.size() > host_.size() + 1 && host.ends_with(host_) &&
                               host[host.size() - host_.size() - 1] == '.';
            if (!same && !below) return false;
        }
        if (port_ && *port_ != "*") {
            // An address without a port counts as using its scheme's default, so port 443 in a
            // pattern matches a plain https address.
            const auto port = parsed->port() ? parsed->port() : defaultPort(scheme);
            if (!port || std::to_string(*port) != *port_) return false;
        }
    }
    // The query is part of what the path pattern must match: "/a" does not match "/a?x=1", while
    // "/a*" does. A fragment is not added.
    std::string path = parsed->path().empty() ? "/" : parsed->path();
    if (parsed->query()) path += "?" + *parsed->query();
    return globMatches(path_, path);
}

bool MatchPattern::covers(const MatchPattern& other) const {
    if (allURLs_) return true;
    if (other.allURLs_) return false;
    if (scheme_ != "*" ? other.scheme_ != scheme_ : !(other.scheme_ == "*" || other.scheme_ == "http" || other.scheme_ == "https"))
        return false;
    if (host_ != "*") {
        if (other.host_ == "*") return false;
        // With equal hosts, "example.org" does not cover "*.example.org", but the reverse holds.
        const bool same = other.host_ == host_ && (subdomains_ || !other.subdomains_);
        const bool below = subdomains_ && other.host_.size() > host_.size() + 1 && other.host_.ends_with("." + host_);
        if (!same && !below) return false;
    }
    // A fixed port covers only the same port; a pattern with no port or "*" covers every one.
    if (port_ && *port_ != "*" && other.port_ != port_) return false;
    // A path of `other` whose every match this path matches: its text read as one address path.
    return globMatches(path_, other.path_);
}

}  // namespace qv::qx

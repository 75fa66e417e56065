#pragma once

// Extension match patterns ("https://*.example.com/*", "<all_urls>"): which addresses an
// extension's host permissions and content scripts reach. The engine's own parser is not built
// into the WebKit this program runs on, so patterns are parsed and matched here, following the
// rules extension authors write them for.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::qx {

class MatchPattern {
public:
    // The pattern, or why it cannot be one (English, for logs and tests).
    static std::expected<MatchPattern, std::string> parse(std::string_view text);
    static MatchPattern allURLs();

    // The pattern as written.
    const std::string& string() const { return text_; }
    // "*" for any scheme of the web (http and https).
    const std::string& scheme() const { return scheme_; }
    // Lower case, without a "*." prefix; "*" for every host; empty for file addresses.
    const std::string& host() const { return host_; }
    bool matchesSubdomains() const { return subdomains_; }
    const std::string& path() const { return path_; }

    bool matchesAllURLs() const { return allURLs_; }
    // "<all_urls>" or a pattern whose host is "*".
    bool matchesAllHosts() const { return allURLs_ || host_ == "*"; }

    // Whether the absolute address `url` is one this pattern names. The path is matched
    // together with the query; the fragment is ignored.
    bool matches(std::string_view url) const;
    // Whether every address `other` names is one this pattern names too (a grant that reaches
    // all of what a script asks for).
    bool covers(const MatchPattern& other) const;

    friend bool operator==(const MatchPattern& a, const MatchPattern& b) { return a.text_ == b.text_; }

private:
    MatchPattern() = default;

    std::string text_;
    std::string scheme_;
    std::string host_;
    bool subdomains_ = false;
    std::optional<std::string> port_;  // digits or "*"; none when the pattern names no port
    std::string path_;
    bool allURLs_ = false;
};

// Whether `text` matches the glob `pattern`, in which "*" stands for any run of characters.
bool globMatches(std::string_view pattern, std::string_view text);

}  // namespace qv::qx

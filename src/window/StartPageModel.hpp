#pragma once

// The start page's lists, worked out from the store's values.

#include <string>
#include <vector>

namespace qv {

// The recent addresses to list: the most recent one of each site (sites compared by their
// lower-cased host, texts without a host by their whole text), at most six.
std::vector<std::string> startPageRecentItems(const std::vector<std::string>& recentURLs);

// The path shown after the host in a recent row: empty for an address without a path or with
// "/" alone, and for text that is not an address.
std::string startPageRecentPath(const std::string& urlString);

inline constexpr std::size_t kStartPageRecentLimit = 6;

}  // namespace qv

/*
 * Works out the start page's recent list: one function keeps the first entry of each site, the
 * other the path shown beside its host.
 */
#include "window/StartPageModel.hpp"

#include "model/Url.hpp"

#include <glib.h>

#include <set>

namespace qv {

std::vector<std::string> startPageRecentItems(const std::vector<std::string>& recentURLs) {
    std::vector<std::string> items;
    std::set<std::string> seen;
    for (const auto& entry : recentURLs) {
        // Counts kept items, so skipped duplicates use up no place.
        if (items.size() >= kStartPageRecentLimit) break;
        std::string key = entry;
        if (const auto url = Url::parse(entry); url && url->host() && !url->host()->empty()) {
            gchar* lower = g_ascii_strdown(url->host()->c_str(), -1);
            key = lower;
            g_free(lower);
        }
        if (seen.insert(key).second) items.push_back(entry);
    }
    return items;
}

std::string startPageRecentPath(const std::string& urlString) {
    const auto url = Url::parse(urlString);
    if (!url || !url->host() || url->path().empty() || url->path() == "/") return {};
    return url->path();
}

}  // namespace qv

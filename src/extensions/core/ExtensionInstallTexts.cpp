#include "extensions/core/ExtensionInstallTexts.hpp"

#include "platform/L10n.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace qv::qx {
namespace {

constexpr std::size_t kListedHosts = 6;

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string siteLine(const Bundle& bundle) {
    const auto& patterns = bundle.allRequestedMatchPatterns();
    if (patterns.empty()) return {};
    std::set<std::string> hosts;
    for (const MatchPattern& pattern : patterns) {
        if (pattern.matchesAllURLs() || pattern.matchesAllHosts()) return tr("Read and change data on all websites");
        if (!pattern.host().empty()) hosts.insert(pattern.host());
    }
    if (hosts.empty()) return {};
    std::vector<std::string> listed(hosts.begin(), hosts.end());
    const bool more = listed.size() > kListedHosts;
    listed.resize(std::min(listed.size(), kListedHosts));
    return trf("Read and change data on: %@", joined(listed) + (more ? "…" : ""));
}

}  // namespace

std::string installConfirmationTitle(const Bundle& bundle) {
    return trf("Add “%@”?", bundle.displayName().empty() ? tr("Extension") : bundle.displayName());
}

std::string installConfirmationMessage(const Bundle& bundle) {
    std::vector<std::string> lines;
    if (std::string sites = siteLine(bundle); !sites.empty()) lines.push_back(std::move(sites));
    const auto& permissions = bundle.requestedPermissions();
    if (!permissions.empty())
        lines.push_back(trf("Permissions: %@", joined(std::vector<std::string>(permissions.begin(), permissions.end()))));
    std::string text;
    if (lines.empty()) {
        text = tr("This extension doesn't ask for any special permissions.");
    } else {
        text = tr("It will be able to:");
        for (const auto& line : lines) text += "\n• " + line;
    }
    return text + "\n\n" + tr("It runs separately in each environment and can't see the others. Only add extensions you trust.");
}

std::string installReadyText(const std::string& name, bool pagesReloaded) {
    return pagesReloaded ? trf("“%@” is ready. Its button is to the right of the address bar. Open pages were reloaded "
                               "so it works in them.",
                               name)
                         : trf("“%@” is ready. Its button is to the right of the address bar. Reload open pages to "
                               "use it there.",
                               name);
}

}  // namespace qv::qx

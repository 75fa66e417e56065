/*
 * Joins the build's base address, an optional language segment and a path, stripping trailing
 * slashes first so that only the path's own slash separates them.
 */
#include "app/HelpLinks.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"

namespace qv {

std::string websitePageURL(std::string_view path, std::string_view languageCode) {
    std::string address = build::kApiBaseUrl;
    while (!address.empty() && address.back() == '/') address.pop_back();
    if (languageCode == "zh-Hans") address += "/zh-cn";
    address += path;
    return address;
}

std::string websitePageURL(std::string_view path) { return websitePageURL(path, resolvedLanguageCode()); }

}  // namespace qv

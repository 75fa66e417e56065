#pragma once

#include <string>
#include <string_view>

namespace qv {

// The address of a page of the service's web site: its base address, then "/zh-cn" for a
// Simplified Chinese interface ("zh-Hans", see resolvedLanguageCode()), then `path`, which
// starts with "/".
std::string websitePageURL(std::string_view path, std::string_view languageCode);
// The same in the language the interface uses now.
std::string websitePageURL(std::string_view path);

}  // namespace qv

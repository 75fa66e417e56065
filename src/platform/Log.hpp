#pragma once

#include <string>
#include <string_view>

namespace qv {

// Structured log entries (journald when available, else standard error) under the
// application id as log domain, with the category in the field "QV_CATEGORY" (for example
// "keychain", "account"). Callers pass texts free of secrets; text that may carry a URI with
// credentials goes through redactUserInfo first.
void logError(std::string_view category, std::string_view message);
void logWarning(std::string_view category, std::string_view message);
void logInfo(std::string_view category, std::string_view message);

// The text with the user information ("user:password@") removed from every URI in it
// ("socks5://u:p@host:1080" → "socks5://host:1080"): everything after "://" up to the last "@"
// before the next "/", "?", "#" or white space. Text after an address and before such a mark
// goes with it ("http://h\",\"a@b" loses "h\",\"a@"); everything else is left as it stands.
std::string redactUserInfo(std::string_view text);

}  // namespace qv

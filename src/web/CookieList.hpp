#pragma once

// The cookies of one environment as the cookie inspector shows them, and deleting one of them.

#include "model/PersistedAppState.hpp"
#include "platform/Task.hpp"

#include <webkit/webkit.h>

#include <string_view>
#include <vector>

namespace qv {

// Whether a cookie of `domainA` named `nameA` is listed before one of `domainB` named `nameB`:
// by domain, and by name within exactly the same domain, each compared case-insensitively in
// the user's collation.
bool cookieComesBefore(std::string_view domainA, std::string_view nameA, std::string_view domainB,
                       std::string_view nameB);

// Every cookie `session` holds, in the inspector's order.
Task<std::vector<SoupCookiePtr>> sortedCookies(WebKitNetworkSession* session);

// Deletes `cookie` from `session` and resumes once it is gone.
Task<void> deleteCookie(WebKitNetworkSession* session, SoupCookiePtr cookie);

}  // namespace qv

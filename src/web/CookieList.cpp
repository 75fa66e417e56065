#include "web/CookieList.hpp"

#include "platform/GObjectPtr.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <string>

namespace qv {

namespace {

// The key that sorts `text` case-insensitively in the user's collation: two keys compare with
// strcmp as g_utf8_collate compares the case-folded texts.
std::string collationKey(std::string_view text) {
    g_autofree char* folded = g_utf8_casefold(text.data(), static_cast<gssize>(text.size()));
    g_autofree char* key = g_utf8_collate_key(folded, -1);
    return key;
}

// Lets go of `session` once WebKit's own task, which holds the session's cookie manager until
// after its callback has returned, is gone: a manager that outlives its session crashes.
void releaseSessionLater(WebKitNetworkSession* session) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer data) {
        g_object_unref(data);
        return G_SOURCE_REMOVE;
    }, session, nullptr);
}

std::string_view text(const char* value) { return value != nullptr ? std::string_view(value) : std::string_view(); }

// As cookieComesBefore orders them. Collating is slow: each cookie's keys are made once, not in
// every one of the sort's comparisons.
std::vector<SoupCookiePtr> sortForInspector(std::vector<SoupCookiePtr> cookies) {
    struct Keyed {
        std::string_view domain;
        std::string domainKey;
        std::string nameKey;
        SoupCookiePtr cookie;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(cookies.size());
    for (auto& cookie : cookies) {
        const std::string_view domain = text(soup_cookie_get_domain(cookie.get()));
        keyed.push_back({domain, collationKey(domain), collationKey(text(soup_cookie_get_name(cookie.get()))),
                         std::move(cookie)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.domain == b.domain) return a.nameKey < b.nameKey;
        return a.domainKey < b.domainKey;
    });
    cookies.clear();
    for (auto& entry : keyed) cookies.push_back(std::move(entry.cookie));
    return cookies;
}

}  // namespace

bool cookieComesBefore(std::string_view domainA, std::string_view nameA, std::string_view domainB,
                       std::string_view nameB) {
    if (domainA == domainB) return collationKey(nameA) < collationKey(nameB);
    return collationKey(domainA) < collationKey(domainB);
}

Task<std::vector<SoupCookiePtr>> sortedCookies(WebKitNetworkSession* session) {
    // The pool may let go of the session while WebKit reads, and even be gone itself: both
    // stay until the answer.
    g_object_ref(session);
    GObjectPtr<WebKitCookieManager> manager = refGObject(webkit_network_session_get_cookie_manager(session));
    GList* list = nullptr;
    {
        // The answer holds the manager too: it goes here, before the session, and not when the
        // sort below has ended, by which time the session may have gone.
        GioResult result = co_await gioAsync([manager = manager.get()](GAsyncReadyCallback callback, gpointer data) {
            webkit_cookie_manager_get_all_cookies(manager, nullptr, callback, data);
        });
        list = webkit_cookie_manager_get_all_cookies_finish(manager.get(), result, nullptr);
    }
    manager.reset();
    releaseSessionLater(session);
    std::vector<SoupCookiePtr> cookies;
    for (GList* item = list; item != nullptr; item = item->next) cookies.emplace_back(static_cast<SoupCookie*>(item->data));
    g_list_free(list);
    // Collating ten thousand cookies takes a good part of a second: off the main loop.
    co_return co_await runInBackground(&sortForInspector, std::move(cookies));
}

Task<void> deleteCookie(WebKitNetworkSession* session, SoupCookiePtr cookie) {
    g_object_ref(session);
    GObjectPtr<WebKitCookieManager> manager = refGObject(webkit_network_session_get_cookie_manager(session));
    SoupCookie* raw = cookie.get();
    GioResult result = co_await gioAsync([manager = manager.get(), raw](GAsyncReadyCallback callback, gpointer data) {
        webkit_cookie_manager_delete_cookie(manager, raw, nullptr, callback, data);
    });
    webkit_cookie_manager_delete_cookie_finish(manager.get(), result, nullptr);
    manager.reset();
    releaseSessionLater(session);
}

}  // namespace qv

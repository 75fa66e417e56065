#include "web/CookieList.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <string>

namespace qv {

namespace {

// Negative, zero or positive as `a` sorts before, with or after `b`, ignoring letter case.
int collateIgnoringCase(std::string_view a, std::string_view b) {
    char* foldedA = g_utf8_casefold(a.data(), static_cast<gssize>(a.size()));
    char* foldedB = g_utf8_casefold(b.data(), static_cast<gssize>(b.size()));
    const int order = g_utf8_collate(foldedA, foldedB);
    g_free(foldedA);
    g_free(foldedB);
    return order;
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

}  // namespace

bool cookieComesBefore(std::string_view domainA, std::string_view nameA, std::string_view domainB,
                       std::string_view nameB) {
    if (domainA == domainB) return collateIgnoringCase(nameA, nameB) < 0;
    return collateIgnoringCase(domainA, domainB) < 0;
}

Task<std::vector<SoupCookiePtr>> sortedCookies(WebKitNetworkSession* session) {
    // The pool may let go of the session while WebKit reads, and even be gone itself: both
    // stay until the answer.
    g_object_ref(session);
    WebKitCookieManager* manager = WEBKIT_COOKIE_MANAGER(g_object_ref(webkit_network_session_get_cookie_manager(session)));
    GioResult result = co_await gioAsync([manager](GAsyncReadyCallback callback, gpointer data) {
        webkit_cookie_manager_get_all_cookies(manager, nullptr, callback, data);
    });
    GList* list = webkit_cookie_manager_get_all_cookies_finish(manager, result, nullptr);
    g_object_unref(manager);
    releaseSessionLater(session);
    std::vector<SoupCookiePtr> cookies;
    for (GList* item = list; item != nullptr; item = item->next) cookies.emplace_back(static_cast<SoupCookie*>(item->data));
    g_list_free(list);
    std::stable_sort(cookies.begin(), cookies.end(), [](const SoupCookiePtr& a, const SoupCookiePtr& b) {
        return cookieComesBefore(text(soup_cookie_get_domain(a.get())), text(soup_cookie_get_name(a.get())),
                                 text(soup_cookie_get_domain(b.get())), text(soup_cookie_get_name(b.get())));
    });
    co_return cookies;
}

Task<void> deleteCookie(WebKitNetworkSession* session, SoupCookiePtr cookie) {
    g_object_ref(session);
    WebKitCookieManager* manager = WEBKIT_COOKIE_MANAGER(g_object_ref(webkit_network_session_get_cookie_manager(session)));
    SoupCookie* raw = cookie.get();
    GioResult result = co_await gioAsync([manager, raw](GAsyncReadyCallback callback, gpointer data) {
        webkit_cookie_manager_delete_cookie(manager, raw, nullptr, callback, data);
    });
    webkit_cookie_manager_delete_cookie_finish(manager, result, nullptr);
    g_object_unref(manager);
    releaseSessionLater(session);
}

}  // namespace qv

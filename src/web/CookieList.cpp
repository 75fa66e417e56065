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

std::string_view text(const char* value) { return value != nullptr ? std::string_view(value) : std::string_view(); }

}  // namespace

bool cookieComesBefore(std::string_view domainA, std::string_view nameA, std::string_view domainB,
                       std::string_view nameB) {
    if (domainA == domainB) return collateIgnoringCase(nameA, nameB) < 0;
    return collateIgnoringCase(domainA, domainB) < 0;
}

Task<std::vector<SoupCookiePtr>> sortedCookies(WebKitCookieManager* manager) {
    // The manager belongs to a session the pool may let go of while WebKit reads.
    g_object_ref(manager);
    GioResult result = co_await gioAsync([manager](GAsyncReadyCallback callback, gpointer data) {
        webkit_cookie_manager_get_all_cookies(manager, nullptr, callback, data);
    });
    GList* list = webkit_cookie_manager_get_all_cookies_finish(manager, result, nullptr);
    g_object_unref(manager);
    std::vector<SoupCookiePtr> cookies;
    for (GList* item = list; item != nullptr; item = item->next) cookies.emplace_back(static_cast<SoupCookie*>(item->data));
    g_list_free(list);
    std::stable_sort(cookies.begin(), cookies.end(), [](const SoupCookiePtr& a, const SoupCookiePtr& b) {
        return cookieComesBefore(text(soup_cookie_get_domain(a.get())), text(soup_cookie_get_name(a.get())),
                                 text(soup_cookie_get_domain(b.get())), text(soup_cookie_get_name(b.get())));
    });
    co_return cookies;
}

Task<void> deleteCookie(WebKitCookieManager* manager, SoupCookiePtr cookie) {
    g_object_ref(manager);
    SoupCookie* raw = cookie.get();
    GioResult result = co_await gioAsync([manager, raw](GAsyncReadyCallback callback, gpointer data) {
        webkit_cookie_manager_delete_cookie(manager, raw, nullptr, callback, data);
    });
    webkit_cookie_manager_delete_cookie_finish(manager, result, nullptr);
    g_object_unref(manager);
}

}  // namespace qv

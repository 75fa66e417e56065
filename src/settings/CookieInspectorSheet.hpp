#pragma once

// The cookie inspector: a modal sheet over the main window listing the cookies of one
// environment's website data store, with a site filter and a search, copying (one cookie, or
// the listed ones as a Cookie header or JSON), deleting one cookie and clearing the
// environment's website data after a question. It works on the environment as it was when the
// sheet opened. Cookie values are secrets: they appear only in the rows and on the clipboard
// when the user copies, never in a log or a toast.

#include "model/BrowserEnvironment.hpp"

#include <gtkmm/window.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace qv {

class AppStore;
class CookieInspectorRow;
struct SerializedCookie;

class CookieInspectorSheet : public Gtk::Window {
public:
    // Shows the inspector modal over `parent` and starts loading. The sheet owns itself and is
    // destroyed after it closes; `onClosed` runs exactly once, however it closes ("Done",
    // Escape, the window's close button or dismiss()).
    static CookieInspectorSheet* present(Gtk::Window& parent, AppStore& store, BrowserEnvironment environment,
                                         std::function<void()> onClosed);

    void dismiss();

    // The widgets a person works with carry names ("search", "site-filter", "refresh", "done",
    // "clear", "copy-json", "copy-header", "count", "content"; in each row "cookie-name",
    // "cookie-value", "copy-cookie", "delete-cookie") so that tests can find them.

    ~CookieInspectorSheet() override;

private:
    CookieInspectorSheet(Gtk::Window& parent, AppStore& store, BrowserEnvironment environment,
                         std::function<void()> onClosed);
    void refresh();
    void applyTexts();
    void applyColors();
    void reload();
    // By the cookie's place among the loaded ones.
    void copyCookie(std::size_t index);
    void removeCookie(std::size_t index);
    // Lets a built row show the cookie listed at its place, if it shows another.
    void showListed(CookieInspectorRow& row);
    // Adds list items until there is one for each listed cookie.
    void growList();
    void confirmClear();
    // The cookies the list shows, in its order: what the footer's copies take.
    std::vector<SerializedCookie> listedCookies() const;

    struct Impl;
    struct Tasks;
    friend struct Tasks;
    std::unique_ptr<Impl> impl_;
    std::function<void()> onClosed_;
};

}  // namespace qv

#include "web/FindInPage.hpp"

#include <coroutine>
#include <deque>

namespace qv {

namespace {

constexpr const char* kFinderKey = "qv-find-in-page";

struct FindWaiter {
    std::coroutine_handle<> handle;
    FindOutcome outcome;
    bool done = false;
};

// The searches of one view that wait for the engine's answer, oldest first. Lives as long as the
// view; when the view goes, every search still waiting finds nothing. The view drops its find
// controller before it lets go of the finder, so the finder holds the controller weakly.
struct Finder {
    WebKitFindController* controller = nullptr;
    std::deque<FindWaiter*> pending;

    void answer(FindOutcome outcome) {
        if (pending.empty()) return;
        FindWaiter* waiter = pending.front();
        pending.pop_front();
        waiter->outcome = outcome;
        waiter->done = true;
        // Resuming may finish the search's coroutine, which frees the waiter.
        waiter->handle.resume();
    }

    static void onFound(WebKitFindController*, guint matchCount, gpointer data) {
        static_cast<Finder*>(data)->answer(FindOutcome{true, matchCount});
    }
    static void onFailed(WebKitFindController*, gpointer data) { static_cast<Finder*>(data)->answer(FindOutcome{}); }

    static void destroy(gpointer data) {
        auto* finder = static_cast<Finder*>(data);
        if (finder->controller) {
            g_signal_handlers_disconnect_by_data(finder->controller, finder);
            g_object_remove_weak_pointer(G_OBJECT(finder->controller), reinterpret_cast<gpointer*>(&finder->controller));
        }
        while (!finder->pending.empty()) finder->answer(FindOutcome{});
        delete finder;
    }
};

Finder& finderOf(WebKitWebView* view) {
    if (auto* existing = static_cast<Finder*>(g_object_get_data(G_OBJECT(view), kFinderKey))) return *existing;
    auto* finder = new Finder;
    finder->controller = webkit_web_view_get_find_controller(view);
    g_object_add_weak_pointer(G_OBJECT(finder->controller), reinterpret_cast<gpointer*>(&finder->controller));
    g_signal_connect(finder->controller, "found-text", G_CALLBACK(Finder::onFound), finder);
    g_signal_connect(finder->controller, "failed-to-find-text", G_CALLBACK(Finder::onFailed), finder);
    g_object_set_data_full(G_OBJECT(view), kFinderKey, finder, &Finder::destroy);
    return *finder;
}

class FindAwaiter {
public:
    FindAwaiter(Finder& finder, const std::string& query, guint32 options)
        : finder_(finder), query_(query), options_(options) {}
    // A view on its way out has no controller left: nothing is found there.
    bool await_ready() const noexcept { return finder_.controller == nullptr; }
    void await_suspend(std::coroutine_handle<> handle) {
        waiter_.handle = handle;
        finder_.pending.push_back(&waiter_);
        // Matches are counted up to this many; the engine highlights them all.
        webkit_find_controller_search(finder_.controller, query_.c_str(), options_, G_MAXUINT);
    }
    FindOutcome await_resume() const noexcept { return waiter_.outcome; }

private:
    Finder& finder_;
    const std::string& query_;
    guint32 options_;
    FindWaiter waiter_;
};

}  // namespace

std::optional<std::string> searchableFindQuery(std::string_view query) {
    const auto first = query.find_first_not_of("\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    const auto last = query.find_last_not_of("\r\n");
    return std::string(query.substr(first, last - first + 1));
}

Task<FindOutcome> findInPage(WebKitWebView* view, std::string query, bool backwards, bool caseSensitive) {
    auto searchable = searchableFindQuery(query);
    if (!searchable || view == nullptr) co_return FindOutcome{};
    guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (!caseSensitive) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    if (backwards) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    // The view may be let go while the engine searches; the finder answers then.
    Finder& finder = finderOf(view);
    co_return co_await FindAwaiter(finder, *searchable, options);
}

void clearPageSelection(WebKitWebView* view) {
    if (view == nullptr) return;
    webkit_web_view_evaluate_javascript(view, "window.getSelection()?.removeAllRanges();", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    if (g_object_get_data(G_OBJECT(view), kFinderKey) != nullptr)
        webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view));
}

}  // namespace qv

#include "app/QuorvelApp.hpp"

#include "app/AppTestSupport.hpp"
#include "platform/UserDefaults.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "web/WebViewPool.hpp"
#include "window/MainWindow.hpp"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <optional>

namespace qv {
namespace {

using test::findMainWindow;

// The setting lives on the web context; one applied anywhere but the context our views share
// reaches no page, so the test asks a page's own view.
TEST(SpellChecking, TheUserDefaultReachesTheContextOfTheViewsThePagesLiveIn) {
    QV_REQUIRE_DISPLAY();
    UserDefaults::shared().setBool(QuorvelApp::kSpellingCorrectionKey, true);
    auto app = QuorvelApp::createNonUnique();
    std::optional<Uuid> tab;
    std::optional<bool> spellChecking;
    auto poll = Glib::signal_timeout().connect(
        [&] {
            MainWindow* window = findMainWindow(*app);
            if (!window || !window->get_mapped()) return true;
            AppStore& store = *app->store();
            if (!tab) {
                const auto environment = store.focusedEnvironment();
                if (environment) tab = store.newTab(environment->id, std::string("about:blank"), true);
                return true;
            }
            auto* pool = dynamic_cast<WebViewPool*>(&store.pool());
            WebKitWebView* view = pool != nullptr ? pool->existingWebView(*tab) : nullptr;
            if (view == nullptr) return true;
            spellChecking = webkit_web_context_get_spell_checking_enabled(webkit_web_view_get_context(view));
            window->close();
            return false;
        },
        50);
    // Never hang the suite if the window or the page does not come.
    auto guard = Glib::signal_timeout().connect_seconds([&] { app->quit(); return false; }, 60);
    app->run(0, nullptr);
    poll.disconnect();
    guard.disconnect();

    ASSERT_TRUE(tab.has_value()) << "the main window never showed";
    ASSERT_TRUE(spellChecking.has_value()) << "the shown tab got no web view";
    EXPECT_TRUE(*spellChecking);
}

}  // namespace
}  // namespace qv

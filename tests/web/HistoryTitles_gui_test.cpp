// The titles the history keeps, from real pages in the real engine on a loopback server: a link
// followed with the pointer, and a page that asks for a login typed into the login window.

#include "store/AppStore.hpp"
#include "store/TabRuntimeState.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebViewPool.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WindowTestSupport.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <map>
#include <string>
#include <vector>

namespace qv {
namespace {

using test::HttpTestServer;
using test::runMainLoopFor;
using test::runMainLoopUntil;

// A store on real web views, its first environment's tab shown in a window for real input.
class HistoryTitlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.make();
        environment = store->environments.get().front();
        tab = *environment.activeTab();
        runtime = store->pool().runtimeState(tab.id, &tab);
        view = WebViewPool::widget(store->pool().webView(tab, environment));
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(480, 320);
        gtk_window_set_child(window->gobj(), GTK_WIDGET(view));
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
        input = std::make_unique<test::FakeInput>(*window);
        if (!input->usable()) GTEST_SKIP() << "needs an X server with the test extension";
    }
    void TearDown() override {
        input.reset();
        if (window) {
            gtk_window_set_child(window->gobj(), nullptr);
            window->destroy();
        }
        runMainLoopFor(std::chrono::milliseconds(50));
    }

    bool shows(const std::string& title) {
        return runMainLoopUntil([&] { return runtime->title.get() == title && !runtime->isLoading.get(); });
    }
    // The history's titles by address, once whatever the last page reported has been taken in.
    std::map<std::string, std::string> historyTitles() {
        runMainLoopFor(std::chrono::milliseconds(300));
        std::map<std::string, std::string> titles;
        for (const auto& entry : store->history.get()) titles[entry.urlString] = entry.title;
        return titles;
    }

    test::RealPoolStore harness;
    HttpTestServer server;
    std::shared_ptr<AppStore> store;
    BrowserEnvironment environment;
    TabItem tab;
    std::shared_ptr<TabRuntimeState> runtime;
    WebKitWebView* view = nullptr;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<test::FakeInput> input;
};

TEST_F(HistoryTitlesTest, FollowingALinkKeepsTheTitlesOfThePageLeftAndThePageReached) {
    // The link covers the whole page, so a click anywhere follows it.
    server.route("/first", HttpTestServer::Response{.body = "<title>First page</title><a href=\"/second\" "
                                                            "style=\"position:fixed;inset:0;display:block\">Next</a>"});
    server.route("/second", HttpTestServer::Response{.body = "<title>Second page</title><p>arrived</p>"});
    store->navigate({.environmentId = environment.id, .tabId = tab.id}, server.url("/first"));
    ASSERT_TRUE(shows("First page"));
    ASSERT_EQ(historyTitles()[server.url("/first")], "First page");

    runMainLoopFor(std::chrono::milliseconds(200));
    input->moveTo(*window, window->get_width() / 2.0, window->get_height() / 2.0);
    input->click();
    ASSERT_TRUE(shows("Second page"));
    const auto titles = historyTitles();
    EXPECT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles.at(server.url("/first")), "First page");
    EXPECT_EQ(titles.at(server.url("/second")), "Second page");
}

// A page that first refuses (the login cancelled), then is reloaded and let in after the login
// typed into the login window: the history keeps what the page shows at last, its own title or,
// without one, its host; never the refusal's.
TEST_F(HistoryTitlesTest, APageShownAfterItsLoginKeepsWhatItShowsNotTheRefusalsTitle) {
    // Each on a host of its own: a login given once is sent again to the same host unasked.
    struct Case {
        const char* host;
        const char* path;
        std::string body;
        std::string shownTitle;
    };
    const std::string port = std::to_string(server.port());
    const std::vector<Case> cases = {
        {"127.0.0.1", "/members", "<title>Members area</title><p>welcome</p>", "Members area"},
        {"localhost", "/plain", "<p>welcome, no title here</p>", "localhost:" + port},
    };
    auto loginWindow = [&](const std::string& host) {
        Gtk::Window* login = nullptr;
        EXPECT_TRUE(runMainLoopUntil([&] {
            for (Gtk::Window* shown : Gtk::Window::list_toplevels())
                if (shown->get_title().raw() == "Log in to " + host && shown->get_mapped()) login = shown;
            return login != nullptr;
        }));
        // A window just mapped may not take the pointer and keys yet.
        runMainLoopFor(std::chrono::milliseconds(300));
        return login;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // "user:right" is the only login the server takes.
        server.route(c.path, [body = c.body](const HttpTestServer::Request& request) {
            if (request.header("authorization") == "Basic dXNlcjpyaWdodA==")
                return HttpTestServer::Response{200, "text/html", body};
            return HttpTestServer::Response{401, "text/html", "<title>401 Authorization Required</title><p>no</p>",
                                            {{"WWW-Authenticate", "Basic realm=\"test\""}}};
        });
        const std::string address = server.urlOnHost(c.host, c.path);
        store->navigate({.environmentId = environment.id, .tabId = tab.id}, address);
        Gtk::Window* login = loginWindow(c.host);
        ASSERT_NE(login, nullptr);
        Gtk::Button* cancel = test::dialogButton(*login, "Cancel");
        ASSERT_NE(cancel, nullptr);
        test::clickWidget(*cancel);
        ASSERT_TRUE(shows("401 Authorization Required"));

        store->pool().reload(*store->environmentById(environment.id)->activeTab());
        login = loginWindow(c.host);
        ASSERT_NE(login, nullptr);
        test::FakeInput keys(*login);
        keys.moveTo(*login, 10, 10);
        for (char ch : std::string("user")) keys.keys({static_cast<unsigned>(ch)});
        keys.keys({GDK_KEY_Tab});
        for (char ch : std::string("right")) keys.keys({static_cast<unsigned>(ch)});
        keys.keys({GDK_KEY_Return});
        ASSERT_TRUE(shows(c.shownTitle));
        EXPECT_EQ(historyTitles()[address], c.shownTitle);
    }
}

}  // namespace
}  // namespace qv

#pragma once

// Tests of extensions added the way a person adds them, on loopback pages: one environment on
// a page of its own, the Extensions pane in a window, folders added through it ("Add Folder…"
// and the confirmation) and tabs opened on the test's pages.

#include "extensions/PaneInstall.hpp"
#include "extensions/core/ExtensionManager.hpp"
#include "settings/ExtensionsSettingsPane.hpp"
#include "support/MainLoop.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/messagedialog.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace qv::test {

class PaneExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!test::sharedPrivateXServer().display()) GTEST_SKIP() << "needs Xvfb";
        fixture.realExtensions = true;
        server.route("/start", test::HttpTestServer::Response{200, "text/html", "<!doctype html><title>start</title>"});
    }
    void TearDown() override {
        if (auto* dialog = test::shownMessageDialog()) dialog->response(Gtk::ResponseType::DELETE_EVENT);
        if (window) window->unset_child();
        pane.reset();
        window.reset();
        test::runMainLoopFor(std::chrono::milliseconds(20));
    }

    // The store with one environment on a loopback page, and the Extensions pane in a window.
    void start() {
        store = fixture.make();
        environment = fixture.showEnvironments({server.url("/start")}, SplitLayoutMode::single)[0];
        manager = fixture.extensions.manager;
        ASSERT_NE(manager, nullptr);
        // The tab's page is built, so that the first extension added reaches the environment.
        const auto env = *store->environmentById(environment.id);
        ASSERT_NE(store->pool().webView(env.tabs[0], env), nullptr);
        pane = std::make_unique<ExtensionsSettingsPane>(*store, ExtensionsPaneServices{manager, fixture.extensions.pages, [] {}});
        window = test::makePrivateWindow(560, 600);
        window->set_child(*pane);
        ASSERT_TRUE(test::presentForClicks(*window, *pane));
    }

    // A folder with `manifest` and `files` added through the pane; gives the address of its
    // pages in the environment, or the empty text when it was not added.
    std::string addFolder(const nlohmann::json& manifest, const std::map<std::string, std::string>& files) {
        const std::filesystem::path source = fixture.dir.path() / "packages" / manifest.value("name", "ext");
        auto id = test::addFolderThroughPane(*pane, *manager, source, manifest, files);
        if (!id) return {};
        EXPECT_TRUE(test::runMainLoopUntil([&] { return manager->context(*id, environment.id) != nullptr; }, std::chrono::seconds(20)));
        return manager->baseURL(*id, environment.id);
    }

    // A new tab of the environment on `address`.
    WebKitWebView* openTab(const std::string& address) {
        store->openInNewTab(environment.id, address, true);
        const auto env = *store->environmentById(environment.id);
        WebKitWebView* view = WebViewPool::widget(fixture.pool->webView(env.tabs.back(), env));
        EXPECT_NE(view, nullptr);
        return view;
    }
    static std::string title(WebKitWebView* view) {
        const char* text = webkit_web_view_get_title(view);
        return text != nullptr ? text : "";
    }
    static std::string page(const std::string& script, const std::string& body = {}) {
        return "<!doctype html><title>waiting</title>" + body + "<script>" + script + "</script>";
    }

    test::RealPoolStore fixture;
    test::HttpTestServer server;
    std::shared_ptr<AppStore> store;
    BrowserEnvironment environment;
    std::shared_ptr<ExtensionManager> manager;
    std::unique_ptr<ExtensionsSettingsPane> pane;
    std::unique_ptr<Gtk::Window> window;
};

}  // namespace qv::test

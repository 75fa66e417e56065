#pragma once

// The program's extension side on real web views, for tests that write an extension, start it
// and load loopback pages with it.

#include "extensions/ExtensionTestSupport.hpp"
#include "extensions/WebKitExtensionEngine.hpp"
#include "extensions/core/ExtensionManager.hpp"
#include "support/MainLoop.hpp"
#include "support/PopupTabs.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebViewPool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace qv::test {

class ExtensionWebTest : public ::testing::Test {
protected:
    // Where the tests write their extensions (with `installTestExtension`) before starting.
    std::filesystem::path extensions() const { return dir_.path() / "Extensions"; }

    // Starts the extension side as the program does, again when called again: a new pool, its
    // engine, and the manager loading every extension installed below `extensions()`.
    void startExtensions() {
        manager_.reset();
        engine_.reset();
        pool_ = std::make_shared<WebViewPool>(std::make_shared<test::PopupTabs>());
        engine_ = makeExtensionEngine(pool_, dir_.path() / "ExtensionStorage");
        manager_ = std::make_shared<ExtensionManager>(extensions(), engine_, std::make_shared<test::FakeStoreAccess>());
        ASSERT_TRUE(awaitTask(manager_->loadInstalledExtensions()));
        ASSERT_TRUE(manager_->loadErrors.get().empty());
        pool_->setExtensions(manager_);
    }

    TempDir dir_;
    HttpTestServer server_;
    std::shared_ptr<WebViewPool> pool_;
    std::shared_ptr<WebKitExtensionEngine> engine_;
    std::shared_ptr<ExtensionManager> manager_;
};

}  // namespace qv::test

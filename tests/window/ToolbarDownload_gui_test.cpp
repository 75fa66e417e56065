#include "window/Toolbar.hpp"

#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "window/DownloadsPopover.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qv {
namespace {

using test::HttpTestServer;

bool showsLabel(Gtk::Widget& root, const std::string& text) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && std::string(label->get_text()) == text) return true;
    for (auto* c = root.get_first_child(); c; c = c->get_next_sibling())
        if (showsLabel(*c, text)) return true;
    return false;
}

// A real download from a loopback server, reported by the web view pool through the store.
TEST(ToolbarDownload, ARealDownloadAppearsInThePopoverAndFinishes) {
    QV_REQUIRE_DISPLAY();
    test::TempDir downloads;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    std::filesystem::create_directories(config);
    std::ofstream(std::filesystem::path(config) / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads.path().string() << "\"\n";
    g_reload_user_special_dirs_cache();

    HttpTestServer server;
    server.route("/file", HttpTestServer::Response{200, "application/octet-stream", std::string(200000, 'x'),
                                                   {{"Content-Disposition", "attachment; filename=\"notes.bin\""}}});
    test::RealPoolStore fixture;
    auto store = fixture.make();
    const auto envs = fixture.showEnvironments({server.url("/file")}, SplitLayoutMode::single);

    Gtk::Window window;
    ToolbarControls toolbar(*store);
    window.set_child(toolbar);
    window.present();
    const auto env = *store->environmentById(envs[0].id);
    ASSERT_NE(store->pool().webView(env.tabs[0], env), nullptr);

    ASSERT_TRUE(test::runMainLoopUntil([&] {
        const auto& list = store->downloads.get();
        return !list.empty() && list[0].status.kind() != DownloadRecord::Status::Kind::inProgress;
    }, std::chrono::seconds(20)));
    ASSERT_EQ(store->downloads.get()[0].status.kind(), DownloadRecord::Status::Kind::finished);
    EXPECT_EQ(store->downloads.get()[0].filename, "notes.bin");
    EXPECT_TRUE(toolbar.downloadsPopover().get_visible());
    EXPECT_TRUE(showsLabel(toolbar.downloadsContent().rows(), "notes.bin"));
    EXPECT_TRUE(showsLabel(toolbar.downloadsContent().rows(), "Complete"));
    window.unset_child();
}

}  // namespace
}  // namespace qv

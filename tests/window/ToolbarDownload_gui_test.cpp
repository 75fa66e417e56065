/*
 * Drives the toolbar's downloads popover in real GTK windows. One test lets a web view fetch an
 * attachment from a loopback server and follows the record through the store into the popover's
 * rows; the other hands download events to the store directly and checks with faked pointer input
 * which clicks close the popover. Both run the GTK main loop by hand between steps, since loading,
 * layout and input arrive through it.
 */
#include "window/Toolbar.hpp"

#include "store/support/StoreHarness.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "window/DownloadsPopover.hpp"
#include "window/FakeInput.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qv {
namespace {

using test::HttpTestServer;

// Depth-first search that counts the root itself and stops at the first match. The text must be
// equal as a whole, so "notes" would not match a label reading "notes.bin".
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
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before GLib's cache is reloaded.
    std::ofstream(std::filesystem::path(config) / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads.path().string() << "\"\n";
    // GLib caches the user directories per process; an earlier lookup would otherwise keep the old
    // download folder.
    g_reload_user_special_dirs_cache();

    HttpTestServer server;
    // The attachment header turns the response into a download and supplies the name checked
    // below, which differs from the "/file" path.
    server.route("/file", HttpTestServer::Response{200, "application/octet-stream", std::string(200000, 'x'),
                                                   {{"Content-Disposition", "attachment; filename=\"notes.bin\""}}});
    test::RealPoolStore fixture;
    auto store = fixture.make();
    const auto envs = fixture.showEnvironments({server.url("/file")}, SplitLayoutMode::single);

    Gtk::Window window;
    ToolbarControls toolbar(*store, fixture.extensions.manager);
    window.set_child(toolbar);
    window.present();
    const auto env = *store->environmentById(envs[0].id);
    ASSERT_NE(store->pool().webView(env.tabs[0], env), nullptr);

    // Waits for any state but inProgress, so a failed download ends the wait at once and the
    // assertion below reports it.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        const auto& list = store->downloads.get();
        return !list.empty() && list[0].status.kind() != DownloadRecord::Status::Kind::inProgress;
    }, std::chrono::seconds(20)));
    ASSERT_EQ(store->downloads.get()[0].status.kind(), DownloadRecord::Status::Kind::finished);
    EXPECT_EQ(store->downloads.get()[0].filename, "notes.bin");
    EXPECT_TRUE(toolbar.downloadsPopover().get_visible());
    EXPECT_TRUE(showsLabel(toolbar.downloadsContent().rows(), "notes.bin"));
    EXPECT_TRUE(showsLabel(toolbar.downloadsContent().rows(), "Complete"));
    // The toolbar is declared after the window and so is destroyed before it; detached here, it is
    // no longer the window's child by then.
    window.unset_child();
}

// Shown by a download event the popover takes no grab; the pointer resting in it keeps it
// open, and a click anywhere else in the window still closes it.
TEST(ToolbarDownload, APopoverShownByADownloadAndHoveredClosesOnAClickElsewhere) {
    QV_REQUIRE_DISPLAY();
    test::PrivateXServer server;
    if (!server.display()) GTEST_SKIP() << "needs Xvfb";
    test::StoreHarness harness;
    auto store = harness.makeStore();
    Gtk::Window window;
    // Set before the window is presented, so that it is first shown on the private server, where
    // the faked pointer moves.
    gtk_window_set_display(window.gobj(), server.display());
    window.set_decorated(false);
    Gtk::Box column(Gtk::Orientation::VERTICAL);
    ToolbarControls toolbar(*store, nullptr);
    toolbar.set_halign(Gtk::Align::END);
    Gtk::Button elsewhere("Elsewhere");
    elsewhere.set_size_request(700, 400);
    column.append(toolbar);
    column.append(elsewhere);
    window.set_child(column);
    window.present();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return elsewhere.get_mapped() && elsewhere.get_width() > 0; }));
    test::runMainLoopFor(std::chrono::milliseconds(300));
    test::FakeInput pointer(column);
    if (!pointer.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    Gtk::Popover& popover = toolbar.downloadsPopover();
    DownloadsPopoverContent& content = toolbar.downloadsContent();

    auto downloadEvent = [&] {
        store->handleDownloadStarted(Uuid::random(), "notes.bin", "file:///tmp/notes.bin");
        ASSERT_TRUE(test::runMainLoopUntil([&] { return content.get_mapped() && content.get_width() > 0; }));
        test::runMainLoopFor(std::chrono::milliseconds(200));
        ASSERT_FALSE(popover.get_autohide());
    };
    downloadEvent();
    {
        // The popover has a surface of its own, so this pointer is built on its content and not on
        // the column.
        test::FakeInput inPopover(content);
        inPopover.moveTo(content, 30, 20);
        EXPECT_FALSE(toolbar.autoHide().hasPendingHide()) << "the pointer in the popover keeps it";
        // A press inside it is no click elsewhere.
        inPopover.click();
        EXPECT_TRUE(popover.get_visible());
    }
    pointer.moveTo(elsewhere, 100, 200);
    pointer.click();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !popover.get_visible(); }));
    EXPECT_FALSE(toolbar.autoHide().showPopover.get());

    // Shown again, a click on the downloads button closes it and does not open it again.
    downloadEvent();
    pointer.moveTo(toolbar.downloadsButton(), 8, 8);
    pointer.click();
    // A fixed wait, not one that ends when the popover is hidden: that could pass between a close
    // and an unwanted reopening by the same click.
    test::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(popover.get_visible());
    EXPECT_FALSE(toolbar.autoHide().showPopover.get());
    window.unset_child();
    window.destroy();
}

}  // namespace
}  // namespace qv

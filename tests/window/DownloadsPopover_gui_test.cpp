// The downloads popover follows the store's list one row at a time: progress moves its own
// bar, a finished download remakes its own row, and "Clear", clicked with a real pointer, takes
// away the finished rows alone.

#include "window/DownloadsPopover.hpp"

#include "store/AppStore.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"
#include "window/MenuTestSupport.hpp"

#include <gtkmm/progressbar.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

std::vector<Gtk::Widget*> rowWidgets(DownloadsPopoverContent& content) {
    std::vector<Gtk::Widget*> rows;
    for (auto* row = content.rows().get_first_child(); row; row = row->get_next_sibling()) rows.push_back(row);
    return rows;
}

Gtk::ProgressBar* progressBarIn(Gtk::Widget& root) {
    Gtk::ProgressBar* found = nullptr;
    test::forEachDescendant(root, [&](Gtk::Widget& widget) {
        if (!found) found = dynamic_cast<Gtk::ProgressBar*>(&widget);
    });
    return found;
}

TEST(DownloadsPopover, AChangeOfOneDownloadTouchesOnlyItsRow) {
    QV_REQUIRE_DISPLAY();
    test::PrivateXServer& server = test::sharedPrivateXServer();
    if (!server.display()) GTEST_SKIP() << "needs Xvfb";
    test::StoreHarness harness;
    auto store = harness.makeStore();
    const Uuid first = Uuid::random(), second = Uuid::random(), third = Uuid::random();
    for (const Uuid& id : {first, second, third}) {
        const std::string name = id.toString() + ".bin";
        store->handleDownloadStarted(id, name, "file:///tmp/quorvel-downloads/" + name);
    }

    auto window = test::makePrivateWindow(360, 300);
    DownloadsPopoverContent content(*store);
    window->set_child(content);
    if (!test::presentForClicks(*window, content.clearButton())) GTEST_SKIP() << "needs an X server with the test extension";
    const std::vector<Gtk::Widget*> before = rowWidgets(content);
    ASSERT_EQ(before.size(), 3u);
    // Newest first: the second download's row is the middle one.
    Gtk::ProgressBar* bar = progressBarIn(*before[1]);
    ASSERT_NE(bar, nullptr);

    store->handleDownloadProgress(second, 0.5);
    EXPECT_EQ(rowWidgets(content), before);
    EXPECT_EQ(progressBarIn(*before[1]), bar);
    EXPECT_DOUBLE_EQ(bar->get_fraction(), 0.5);

    store->handleDownloadFinished(second, second.toString() + ".bin", "file:///tmp/quorvel-downloads/x.bin");
    std::vector<Gtk::Widget*> after = rowWidgets(content);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(progressBarIn(*after[1]), nullptr);

    // "Clear" takes the finished row away and leaves the running ones as they are.
    test::runMainLoopUntil([&] { return content.clearButton().get_mapped(); });
    test::clickWidget(content.clearButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return rowWidgets(content).size() == 2u; }));
    EXPECT_EQ(rowWidgets(content), (std::vector<Gtk::Widget*>{before[0], before[2]}));
    window->unset_child();
    window->destroy();
}

}  // namespace
}  // namespace qv

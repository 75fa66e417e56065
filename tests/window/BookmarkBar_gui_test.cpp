#include "window/BookmarkBar.hpp"

#include "store/support/StoreHarness.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"

#include <gtkmm/button.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

class BookmarkBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.makeStore();
        auto env = *store->focusedEnvironment();
        envId = env.id;
        store->setEnvironmentIdInPane(env.id, PaneSlot::primary);
        for (const char* name : {"One", "Two", "Three"})
            store->saveBookmark(name, std::string("https://") + name + ".example/", std::nullopt);
    }
    std::vector<std::string> titles(const BookmarkBar& bar) {
        std::vector<std::string> out;
        for (const auto& b : bar.shownBookmarks()) out.push_back(b.title);
        return out;
    }

    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    Uuid envId;
};

TEST_F(BookmarkBarTest, DraggingReordersLiveAndTheDropEndsTheDrag) {
    BookmarkBar bar(*store, PaneSlot::primary);
    ASSERT_EQ(titles(bar), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_TRUE(bar.get_visible());
    const auto ids = bar.shownBookmarks();
    bar.dragEntered(ids[1].id);  // no drag of this pane: nothing moves
    EXPECT_EQ(store->bookmarks.get()[0].title, "One");

    bar.beginDrag(ids[2].id);
    bar.dragEntered(ids[0].id);
    EXPECT_EQ(store->bookmarks.get()[0].title, "Three");
    EXPECT_TRUE(bar.drop());
    EXPECT_FALSE(bar.draggingBookmarkId());
    EXPECT_EQ(titles(bar), (std::vector<std::string>{"Three", "One", "Two"}));
    EXPECT_NE(harness.stateFileText().find("Three.example"), std::string::npos);  // saved at once

    // Removing every bookmark hides the bar.
    for (const auto& b : ids) store->deleteBookmark(b.id);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !bar.get_visible(); }));
}

TEST_F(BookmarkBarTest, RealClicksOpenInTheCurrentTabOrABackgroundTab) {
    test::PrivateXServer server;
    if (!server.display()) GTEST_SKIP() << "needs Xvfb";
    Gtk::Window window;
    gtk_window_set_display(window.gobj(), server.display());
    window.set_decorated(false);
    BookmarkBar bar(*store, PaneSlot::primary);
    window.set_child(bar);
    window.set_default_size(500, 40);
    window.present();
    auto* first = bar.items().get_first_child();
    ASSERT_NE(first, nullptr);
    test::runMainLoopUntil([&] { return first->get_mapped() && first->get_width() > 0; });
    test::runMainLoopFor(std::chrono::milliseconds(300));
    test::FakeInput pointer(bar);
    if (!pointer.usable()) GTEST_SKIP() << "needs an X server with the test extension";

    const auto before = store->environmentById(envId)->tabs.size();
    pointer.moveTo(*first, 10, 10);
    pointer.press(1);
    pointer.release(1);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store->environmentById(envId)->activeTab()->urlString == "https://One.example/"; }));
    EXPECT_EQ(store->environmentById(envId)->tabs.size(), before);

    test::runMainLoopFor(std::chrono::milliseconds(500));  // not a double click
    const Uuid active = *store->environmentById(envId)->activeTabId;
    // The store's change rebuilt the items: point at the new one.
    first = bar.items().get_first_child();
    pointer.moveTo(*first, 12, 10);
    pointer.press(2);
    pointer.release(2);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store->environmentById(envId)->tabs.size() == before + 1; }));
    EXPECT_EQ(store->environmentById(envId)->activeTabId, active);
    window.unset_child();
}

}  // namespace
}  // namespace qv

/*
 * Tests the toolbar controls against a harness store: the downloads button and popover, the layout
 * picker and the new tab button. Download events go straight into the store, and the checks read
 * the widgets back through labels, icon names and visibility. Auto-hiding runs on the harness's
 * scheduler, which the test advances by hand, while GTK's own work needs the main loop to run. The
 * tooltip test moves a faked pointer and is skipped where the X server cannot take one.
 */
#include "window/Toolbar.hpp"

#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/DownloadsPopover.hpp"
#include "window/FakeInput.hpp"

#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

// Collects label texts in tree order, parents before children. Hidden labels are included, since
// visibility is not asked.
std::vector<std::string> labelsIn(Gtk::Widget& root) {
    std::vector<std::string> out;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&w)) out.push_back(label->get_text());
        for (auto* c = w.get_first_child(); c; c = c->get_next_sibling()) walk(*c);
    };
    walk(root);
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Puts a toolbar built on a harness store into a shown window. Members are destroyed in reverse
// order, so the toolbar goes before the window and the store; TearDown detaches it first so that
// the window no longer holds it.
class ToolbarTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.makeStore();
        toolbar = std::make_unique<ToolbarControls>(*store, nullptr);
        toolbar->downloadsContent().openFile = [this](const std::string& uri) { opened.push_back(uri); };
        window.set_child(*toolbar);
        window.present();
        test::runMainLoopFor(std::chrono::milliseconds(50));
    }
    void TearDown() override { window.unset_child(); }

    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    Gtk::Window window;
    std::unique_ptr<ToolbarControls> toolbar;
    std::vector<std::string> opened;
};

// The store's download handlers are fed step by step, as the web view pool calls them.
TEST_F(ToolbarTest, DownloadEventsShowThePopoverAndItsRowsFollowTheStore) {
    auto& content = toolbar->downloadsContent();
    EXPECT_TRUE(content.showsEmptyState());
    EXPECT_FALSE(content.clearButton().get_visible());

    const Uuid id = Uuid::random();
    store->handleDownloadStarted(id, "report.pdf", "file:///tmp/report.pdf");
    EXPECT_TRUE(toolbar->downloadsPopover().get_visible());
    EXPECT_FALSE(toolbar->downloadsPopover().get_autohide());  // the page keeps the keyboard
    EXPECT_EQ(std::string(toolbar->downloadsButton().get_icon_name()), symbolIconName("arrow.down.circle.fill"));
    EXPECT_FALSE(content.showsEmptyState());
    EXPECT_TRUE(contains(labelsIn(content.rows()), "report.pdf"));

    store->handleDownloadProgress(id, 0.5);
    store->handleDownloadFinished(id, "report.pdf", "file:///tmp/report.pdf");
    EXPECT_TRUE(contains(labelsIn(content.rows()), "Complete"));
    EXPECT_EQ(std::string(toolbar->downloadsButton().get_icon_name()), symbolIconName("arrow.down.circle"));

    // Moves the harness's scheduler on by 5.1 seconds without waiting in real time. The flag falls
    // during this call, whereas the popover widget is checked after the main loop has run.
    harness.scheduler.advance(5.1);
    EXPECT_FALSE(toolbar->autoHide().showPopover.get());
    test::runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(toolbar->downloadsPopover().get_visible());

    // "Clear" keeps running downloads only.
    store->handleDownloadStarted(Uuid::random(), "big.iso", "file:///tmp/big.iso");
    // Emits the signal without a pointer. Two records exist here, the finished report.pdf and the
    // running big.iso, so one is left.
    g_signal_emit_by_name(content.clearButton().gobj(), "clicked");
    ASSERT_EQ(store->downloads.get().size(), 1u);
    EXPECT_EQ(store->downloads.get()[0].filename, "big.iso");
}

// GTK shows a tooltip in a surface of its own, hung on the window's widget tree.
bool tooltipShown(Gtk::Widget& root) {
    bool shown = false;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        // The tooltip window's type is private to GTK, so it is recognised by its type name. It
        // can exist while hidden, hence the check that it is mapped.
        if (std::string_view(G_OBJECT_TYPE_NAME(widget)) == "GtkTooltipWindow" && gtk_widget_get_mapped(widget))
            shown = true;
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    walk(GTK_WIDGET(root.gobj()));
    return shown;
}

// The downloads button's tooltip is for the closed button: once its popover is up (by a click
// or by a download starting under the resting pointer), the tooltip does not cover it.
TEST_F(ToolbarTest, TheDownloadsTooltipGivesWayToItsPopover) {
    test::FakeInput input(window);
    if (!input.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    Gtk::Button& button = toolbar->downloadsButton();
    // Two moves inside the button give GTK motion to react to, the second ending at the centre: at
    // a width of 40 the pointer goes to x 19 and then 20.
    auto rest = [&] {
        input.moveTo(button, button.get_width() / 2.0 - 1, button.get_height() / 2.0);
        test::runMainLoopFor(std::chrono::milliseconds(30));
        input.moveTo(button, button.get_width() / 2.0, button.get_height() / 2.0);
    };
    rest();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tooltipShown(window); }, std::chrono::seconds(5)))
        << "the tooltip never came";

    // A download starts while the pointer rests on the button.
    store->handleDownloadStarted(Uuid::random(), "report.pdf", "file:///tmp/report.pdf");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return toolbar->downloadsPopover().get_mapped(); }));
    rest();
    // Absence cannot be waited for, so the tooltip gets 1.5 seconds in which it could appear.
    test::runMainLoopFor(std::chrono::milliseconds(1500));
    EXPECT_FALSE(tooltipShown(window));

    // Closed, the button has its tooltip again.
    toolbar->downloadsPopover().popdown();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !toolbar->downloadsPopover().get_visible(); }));
    // The pointer leaves the button first, so that the next rest counts as entering it anew.
    input.moveTo(window, 2, 2);
    test::runMainLoopFor(std::chrono::milliseconds(100));
    rest();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return tooltipShown(window); }, std::chrono::seconds(5)));
}

TEST_F(ToolbarTest, LayoutPickerAndNewTabUseTheStore) {
    // Checks both directions: the button changes the store, then a change in the store moves the
    // active button.
    toolbar->layoutButton(SplitLayoutMode::splitGrid2x2).set_active(true);
    EXPECT_EQ(store->layoutMode.get(), SplitLayoutMode::splitGrid2x2);
    store->setLayoutMode(SplitLayoutMode::single);
    EXPECT_TRUE(toolbar->layoutButton(SplitLayoutMode::single).get_active());

    const auto env = store->focusedEnvironment();
    ASSERT_TRUE(env);
    // Counted before the click; the environment is fetched from the store again afterwards, so the
    // comparison does not depend on env following the store.
    const auto before = env->tabs.size();
    g_signal_emit_by_name(toolbar->newTabButton().gobj(), "clicked");
    EXPECT_EQ(store->focusedEnvironment()->tabs.size(), before + 1);
}

}  // namespace
}  // namespace qv

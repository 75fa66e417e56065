#include "navigation/AddressBarView.hpp"
#include "navigation/AddressSuggestionsOverlay.hpp"
#include "navigation/NavigationButtons.hpp"
#include "navigation/NavigationIcons.hpp"

#include "store/support/StoreScene.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"

#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::FakeInput;
using test::PrivateXServer;

// The toolbar's widgets over a pane area, as the main window lays them out, on a display of
// the test's own so real key and pointer events reach them.
struct BarWindow {
    explicit BarWindow(GdkDisplay* display) {
        if (display != nullptr) gtk_window_set_display(window.gobj(), display);
        editField(scene.store->environments, [](std::vector<BrowserEnvironment>& list) {
            list.front().tabs.front().urlString = "https://example.com/";
            list.front().tabs.front().title = "Example";
        });
        for (std::string name : {"one", "two", "three"}) {
            scene.store->saveBookmark("shop " + name, "https://" + name + ".shop/", std::nullopt);
        }
        scene.h.pool->loads.clear();
        buttons = Gtk::make_managed<NavigationButtons>(scene.store);
        bar = Gtk::make_managed<AddressBarView>(scene.store);
        overlay = Gtk::make_managed<AddressSuggestionsOverlay>(scene.store);
        auto* toolbar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        toolbar->append(*buttons);
        toolbar->append(*bar);
        auto* content = Gtk::make_managed<Gtk::DrawingArea>();
        content->set_size_request(640, 320);
        auto* panes = Gtk::make_managed<Gtk::Overlay>();
        panes->set_child(*content);
        panes->add_overlay(*overlay);
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
        column->append(*toolbar);
        column->append(*panes);
        window.set_child(*column);
        window.set_decorated(false);
        window.present();
        test::runMainLoopUntil([&] { return bar->field().get_mapped() && bar->field().get_width() > 100; });
        test::runMainLoopFor(std::chrono::milliseconds(200));
    }
    ~BarWindow() { window.destroy(); }

    void typeText(FakeInput& input, const std::string& text) {
        for (char c : text) input.keys({c == ' ' ? GDK_KEY_space : static_cast<unsigned>(c)});
    }
    void clickField(FakeInput& input) {
        input.moveTo(bar->field(), 20, bar->field().get_height() / 2.0);
        input.press();
        input.release();
    }
    AddressBarState& state() { return scene.store->addressBar; }
    bool panelShown() { return overlay->get_reveal_child() && !overlay->rows().empty(); }

    test::StoreScene scene;
    Gtk::Window window;
    NavigationButtons* buttons = nullptr;
    AddressBarView* bar = nullptr;
    AddressSuggestionsOverlay* overlay = nullptr;
};

// A bar window on a private display with real keys and pointer.
class KeyboardBar : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!server.display()) GTEST_SKIP() << "needs Xvfb";
        window = std::make_unique<BarWindow>(server.display());
        keys = std::make_unique<FakeInput>(window->bar->field());
        if (!keys->usable()) GTEST_SKIP() << "needs an X server with the test extension";
    }
    void TearDown() override {
        keys.reset();
        window.reset();
    }

    PrivateXServer server;
    std::unique_ptr<BarWindow> window;
    std::unique_ptr<FakeInput> keys;
};

TEST_F(KeyboardBar, TypingShowsSuggestionsArrowsWalkThemAndReturnOpensTheHighlightedOne) {
    BarWindow& w = *window;
    FakeInput& input = *keys;

    EXPECT_EQ(w.bar->field().get_text(), "https://example.com/");
    w.clickField(input);
    ASSERT_TRUE(w.bar->field().has_focus());
    EXPECT_FALSE(w.panelShown());  // focus alone shows nothing
    w.bar->field().set_text("");   // as a select-all and delete would
    w.typeText(input, "shop");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return w.panelShown(); }));
    ASSERT_EQ(w.overlay->rows().size(), 3u);
    const auto rows = addressSuggestions(*w.scene.store, w.scene.environment(w.scene.a));

    input.keys({GDK_KEY_Down});
    input.keys({GDK_KEY_Down});
    input.keys({GDK_KEY_Up});
    EXPECT_EQ(w.state().selectedIndex.get(), 0);
    EXPECT_TRUE(w.overlay->rows()[0]->has_css_class("highlighted"));
    EXPECT_FALSE(w.overlay->rows()[1]->has_css_class("highlighted"));
    EXPECT_EQ(w.bar->field().get_text(), "shop");  // the arrows did not move into the text
    EXPECT_TRUE(w.bar->field().has_focus());

    input.keys({GDK_KEY_Return});
    ASSERT_EQ(w.scene.h.pool->loads.size(), 1u);
    EXPECT_EQ(w.scene.h.pool->loads.back(), rows[0].urlString);
    EXPECT_FALSE(w.bar->field().has_focus());
    EXPECT_FALSE(w.panelShown());
    EXPECT_EQ(w.bar->field().get_text().raw(), rows[0].urlString);
}

TEST_F(KeyboardBar, WordsSearchWithTheEngineAndTheBarsPaneBecomesFocused) {
    BarWindow& w = *window;
    FakeInput& input = *keys;
    // The focused pane shows nothing, so the bar serves the primary pane.
    w.scene.store->focusedPane.set(PaneSlot::secondary);
    w.clickField(input);
    w.bar->field().set_text("");
    w.typeText(input, "red fox");
    EXPECT_FALSE(w.panelShown());  // nothing matches
    input.keys({GDK_KEY_Return});
    ASSERT_EQ(w.scene.h.pool->loads.size(), 1u);
    EXPECT_EQ(w.scene.h.pool->loads.back(), "https://www.google.com/search?q=red%20fox");
    EXPECT_EQ(w.scene.store->focusedPane.get(), PaneSlot::primary);
}

TEST_F(KeyboardBar, ClickingARowOpensItAndEscapeClosesTheListThenTheEdit) {
    BarWindow& w = *window;
    FakeInput& input = *keys;
    w.clickField(input);
    w.bar->field().set_text("");
    w.typeText(input, "shop");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return w.panelShown(); }));

    // Escape once hides the list and keeps the typing; twice restores the page's address.
    input.keys({GDK_KEY_Escape});
    EXPECT_FALSE(w.panelShown());
    EXPECT_TRUE(w.bar->field().has_focus());
    EXPECT_EQ(w.bar->field().get_text(), "shop");
    input.keys({GDK_KEY_Escape});
    EXPECT_FALSE(w.bar->field().has_focus());
    EXPECT_EQ(w.bar->field().get_text(), "https://example.com/");

    w.clickField(input);
    w.bar->field().set_text("");
    w.typeText(input, "shop");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return w.panelShown(); }));
    input.keys({GDK_KEY_Down});
    const auto rows = addressSuggestions(*w.scene.store, w.scene.environment(w.scene.a));
    // Pointing at a row moves no highlight; clicking it opens it.
    Gtk::Button& second = *w.overlay->rows()[1];
    test::runMainLoopUntil([&] { return second.get_width() > 0; });
    input.moveTo(second, second.get_width() / 2.0, second.get_height() / 2.0);
    EXPECT_EQ(w.state().selectedIndex.get(), 0);
    input.press();
    EXPECT_TRUE(w.bar->field().has_focus());  // the click did not take the focus
    input.release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !w.scene.h.pool->loads.empty(); }));
    EXPECT_EQ(w.scene.h.pool->loads.back(), rows[1].urlString);
    EXPECT_FALSE(w.panelShown());
}

TEST(AddressBarGui, StarPopoverAddsEditsAndRemovesTheBookmark) {
    QV_REQUIRE_DISPLAY();
    BarWindow w(nullptr);
    AppStore& store = *w.scene.store;
    EXPECT_TRUE(w.bar->star().get_visible());
    EXPECT_EQ(w.bar->star().get_icon_name().raw(), navigationIconName("star"));

    store.requestBookmarkPopover();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return w.bar->bookmarkPopover().get_visible(); }));
    w.bar->saveBookmarkFromPopover();
    const auto saved = store.bookmarkForURL("https://example.com/", w.scene.w1);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, "Example");
    EXPECT_EQ(saved->workspaceId, w.scene.w1);  // the environment's workspace was proposed
    EXPECT_EQ(w.bar->star().get_icon_name().raw(), navigationIconName("star.fill"));

    // Editing keeps the bookmark and moves it to the chosen scope.
    w.bar->openBookmarkPopover();
    auto* scope = dynamic_cast<Gtk::DropDown*>(w.bar->bookmarkPopover().get_child()->get_first_child()->get_next_sibling()
                                                   ->get_next_sibling()->get_last_child());
    ASSERT_NE(scope, nullptr);
    scope->set_selected(1);  // "Global (All Workspaces)"
    w.bar->saveBookmarkFromPopover();
    const auto moved = store.bookmarkForURL("https://example.com/", w.scene.w1);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->id, saved->id);
    EXPECT_EQ(moved->workspaceId, std::nullopt);

    store.deleteBookmark(moved->id);
    EXPECT_EQ(w.bar->star().get_icon_name().raw(), navigationIconName("star"));
}

TEST(AddressBarGui, BadgesAndTheSendMenuFollowThePage) {
    QV_REQUIRE_DISPLAY();
    BarWindow w(nullptr);
    const Uuid b = w.scene.addEnvironment("B", w.scene.w1, "https://b.example/");
    (void)b;
    const Uuid tab = w.scene.environment(w.scene.a).activeTab()->id;
    auto runtime = w.scene.h.pool->runtimeState(tab, nullptr);
    runtime->httpStatusCode.set(503);
    EXPECT_TRUE(w.bar->httpBadge().get_visible());
    EXPECT_EQ(w.bar->httpBadge().get_text(), "503");
    EXPECT_TRUE(w.bar->httpBadge().has_css_class("server-error"));
    runtime->pageZoom.set(1.25);
    EXPECT_TRUE(w.bar->zoomBadge().get_visible());
    EXPECT_EQ(w.bar->zoomBadge().get_label(), "125%");
    g_signal_emit_by_name(w.bar->zoomBadge().gobj(), "clicked");
    EXPECT_EQ(w.scene.toast(), "Zoom reset: 100%");

    const auto menu = w.bar->buildSendMenu();
    std::vector<std::string> labels;
    const std::function<void(const Glib::RefPtr<Gio::MenuModel>&)> walk = [&](const Glib::RefPtr<Gio::MenuModel>& m) {
        for (int i = 0; i < m->get_n_items(); ++i) {
            Glib::VariantBase label;
            if (auto value = m->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING)) {
                labels.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get());
            }
            if (auto section = m->get_item_link(i, Gio::MenuModel::Link::SECTION)) walk(section);
        }
    };
    walk(menu);
    EXPECT_EQ(labels, (std::vector<std::string>{"Copy Current URL (Shift+Ctrl+C)", "Broadcast to All in Workspace (1)",
                                                "Send current URL to another environment", "Send to: B"}));
}

}  // namespace
}  // namespace qv

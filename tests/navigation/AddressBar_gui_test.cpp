/*
 * Exercises the real toolbar widgets together: navigation buttons, address bar and the suggestion
 * list laid over a page area. Keyboard tests open the window on a private X server and send key
 * and pointer events, while the others set the shared store state or call the widgets directly. In
 * both kinds the widgets react to the store, and the results are read from the widgets, the store
 * and the loads recorded by the pool. Layout and events need the main loop, so tests run it before
 * they measure, click or read whatever arrives late. The icon service is shared by the process, so
 * tests that put icons into it clear it when done.
 */
#include "extensions/ExtensionToolbarButtons.hpp"
#include "navigation/AddressBarView.hpp"
#include "navigation/AddressSuggestionsOverlay.hpp"
#include "navigation/NavigationButtons.hpp"
#include "navigation/NavigationIcons.hpp"

#include "store/support/StoreScene.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/FaviconService.hpp"
#include "web/FaviconTestSupport.hpp"
#include "widgets/FaviconImageView.hpp"
#include "window/FakeInput.hpp"

#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popover.h>
#include <gtkmm/text.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::FakeInput;
using test::PrivateXServer;

// Every widget below `widget`, depth first, `widget` included.
void forEachWidget(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
    visit(widget);
    // The next sibling is read after the child's subtree has been visited, so the callback must
    // not remove or move widgets. Going through GTK's own child list also reaches the inner parts
    // of composite widgets, which the tests have no accessor for.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        forEachWidget(child, visit);
    }
}

// Without extensions the bar has no extension buttons, so nothing leads anywhere.
struct NoExtensionLinks final : ExtensionToolbarLinks {
    // ADD_FAILURE marks the test as failed but lets it run on, so an unexpected call shows up next
    // to the other results.
    void openWebStore(Uuid) override { ADD_FAILURE() << "no extension buttons to open the store from"; }
    void openGuide(Uuid) override { ADD_FAILURE() << "no extension buttons to open the guide from"; }
    void openExtensionSettings() override { ADD_FAILURE() << "no extension buttons to open the settings from"; }
};

// The toolbar's widgets over a pane area, as the main window lays them out, on a display of
// the test's own so real key and pointer events reach them.
struct BarWindow {
    // A null display keeps the default one, which is enough for tests that send no real input.
    explicit BarWindow(GdkDisplay* display, int width = 640) {
        // The display is chosen before anything is shown, since the window's surface is created on
        // it.
        if (display != nullptr) gtk_window_set_display(window.gobj(), display);
        // Address and bookmarks go in before the widgets are built, so the bar starts out showing
        // the page.
        editField(scene.store->environments, [](std::vector<BrowserEnvironment>& list) {
            list.front().tabs.front().urlString = "https://example.com/";
            list.front().tabs.front().title = "Example";
        });
        for (std::string name : {"one", "two", "three"}) {
            scene.store->saveBookmark("shop " + name, "https://" + name + ".shop/", std::nullopt);
        }
        // Loads caused by the setup are dropped, so a test can expect exactly its own.
        scene.h.pool->loads.clear();
        // Managed widgets belong to their parent once added, so these raw pointers are valid for
        // as long as the window keeps its children.
        buttons = Gtk::make_managed<NavigationButtons>(scene.store);
        bar = Gtk::make_managed<AddressBarView>(scene.store, ExtensionHost{}, noLinks);
        overlay = Gtk::make_managed<AddressSuggestionsOverlay>(scene.store);
        auto* toolbar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        toolbar->append(*buttons);
        toolbar->append(*bar);
        auto* content = Gtk::make_managed<Gtk::DrawingArea>();
        // The empty drawing area takes the place of the page, and its size request is what makes
        // the window as wide as the test asks.
        content->set_size_request(width, 320);
        auto* panes = Gtk::make_managed<Gtk::Overlay>();
        panes->set_child(*content);
        // Added as an overlay child, the list floats above the page area instead of pushing it
        // down.
        panes->add_overlay(*overlay);
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
        column->append(*toolbar);
        column->append(*panes);
        window.set_child(*column);
        window.set_decorated(false);
        window.present();
        // Pointer positions are worked out from allocated sizes, so the field has to be on screen
        // with a real width before a test may click.
        test::runMainLoopUntil([&] { return bar->field().get_mapped() && bar->field().get_width() > 100; });
        test::runMainLoopFor(std::chrono::milliseconds(200));
    }
    // GTK keeps a toplevel window until it is destroyed. Doing it here, before the members go,
    // takes the widgets down while the store and the links they use still exist.
    ~BarWindow() { window.destroy(); }

    void typeText(FakeInput& input, const std::string& text) {
        // For printable ASCII the key symbol has the same number as the character, so the cast is
        // enough. Text beyond ASCII can't be typed this way, because each byte of a UTF-8 sequence
        // would be sent as a key of its own.
        for (char c : text) input.keys({c == ' ' ? GDK_KEY_space : static_cast<unsigned>(c)});
    }
    // Clicks into the field and types `text` in place of what it held.
    void typeAfresh(FakeInput& input, const std::string& text) {
        // The click comes first because keys go to the focused widget.
        clickField(input);
        bar->field().set_text("");  // as a select-all and delete would
        typeText(input, text);
    }
    void clickField(FakeInput& input) {
        // The target is 20 pixels from the left edge, at half the height.
        input.moveTo(bar->field(), 20, bar->field().get_height() / 2.0);
        input.click();
    }
    AddressBarState& state() { return scene.store->addressBar; }
    // Both parts are needed: rows remain in place after the panel has closed, and a list without
    // matches has none. The reveal flag is the state being moved to, so this turns false at once
    // and doesn't wait for the animation.
    bool panelShown() { return overlay->get_reveal_child() && !overlay->rows().empty(); }

    // The store and the links are declared before the window, so they are destroyed after it.
    test::StoreScene scene;
    NoExtensionLinks noLinks;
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
        // A skip in SetUp keeps the test body from running, so machines without the virtual X
        // server don't report failures.
        if (!server.display()) GTEST_SKIP() << "needs Xvfb";
        window = std::make_unique<BarWindow>(server.display());
        // Created after the window, because it is built on the window's own field.
        keys = std::make_unique<FakeInput>(window->bar->field());
        if (!keys->usable()) GTEST_SKIP() << "needs an X server with the test extension";
    }
    void TearDown() override {
        // Input goes before the window whose field it was given. TearDown also runs after a skip,
        // when resetting a null pointer does nothing.
        keys.reset();
        window.reset();
    }

    // Declared first, so the display outlives the window and the input that use it.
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
    // Read while the list is open. After Return the suggestions are off and there would be nothing
    // to compare the load with.
    const auto rows = addressSuggestions(*w.scene.store, w.scene.environment(w.scene.a));

    input.keys({GDK_KEY_Down});
    input.keys({GDK_KEY_Down});
    input.keys({GDK_KEY_Up});
    // The highlight starts at none, so Down, Down, Up goes to 0, 1 and back to 0.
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
    // Submitting a row puts its address into the field, replacing the typed word.
    EXPECT_EQ(w.bar->field().get_text().raw(), rows[0].urlString);
}

TEST_F(KeyboardBar, WordsSearchWithTheEngineAndTheBarsPaneBecomesFocused) {
    BarWindow& w = *window;
    FakeInput& input = *keys;
    // The focused pane shows nothing, so the bar serves the primary pane.
    w.scene.store->focusedPane.set(PaneSlot::secondary);
    w.typeAfresh(input, "red fox");
    EXPECT_FALSE(w.panelShown());  // nothing matches
    // No row is highlighted, so Return submits the typed words, and the space in them becomes %20.
    input.keys({GDK_KEY_Return});
    ASSERT_EQ(w.scene.h.pool->loads.size(), 1u);
    EXPECT_EQ(w.scene.h.pool->loads.back(), "https://www.google.com/search?q=red%20fox");
    // Submitting moved the focus from the secondary pane to the one the bar serves.
    EXPECT_EQ(w.scene.store->focusedPane.get(), PaneSlot::primary);
}

TEST_F(KeyboardBar, ClickingARowOpensItAndEscapeClosesTheListThenTheEdit) {
    BarWindow& w = *window;
    FakeInput& input = *keys;
    w.typeAfresh(input, "shop");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return w.panelShown(); }));

    // Escape once hides the list and keeps the typing; twice restores the page's address.
    input.keys({GDK_KEY_Escape});
    EXPECT_FALSE(w.panelShown());
    EXPECT_TRUE(w.bar->field().has_focus());
    EXPECT_EQ(w.bar->field().get_text(), "shop");
    input.keys({GDK_KEY_Escape});
    EXPECT_FALSE(w.bar->field().has_focus());
    EXPECT_EQ(w.bar->field().get_text(), "https://example.com/");

    w.typeAfresh(input, "shop");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return w.panelShown(); }));
    // Row 0 gets the highlight, so that the pointer can be tried on a different row below.
    input.keys({GDK_KEY_Down});
    const auto rows = addressSuggestions(*w.scene.store, w.scene.environment(w.scene.a));
    // Pointing at a row moves no highlight; clicking it opens it.
    Gtk::Button& second = *w.overlay->rows()[1];
    // Until the row has been laid out its width is 0 and the computed centre would be its corner.
    test::runMainLoopUntil([&] { return second.get_width() > 0; });
    input.moveTo(second, second.get_width() / 2.0, second.get_height() / 2.0);
    EXPECT_EQ(w.state().selectedIndex.get(), 0);
    // Press and release are sent separately to look at the focus in between. Losing it on the
    // press would close the list before the release could complete the click.
    input.press();
    EXPECT_TRUE(w.bar->field().has_focus());  // the click did not take the focus
    input.release();
    // Neither Escape nor the typing loads anything, so the first entry in loads comes from this
    // click.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !w.scene.h.pool->loads.empty(); }));
    EXPECT_EQ(w.scene.h.pool->loads.back(), rows[1].urlString);
    EXPECT_FALSE(w.panelShown());
}

TEST_F(KeyboardBar, ArrowsWithoutRowsMoveTheCaretAndKeepTheFocus) {
    BarWindow& w = *window;
    FakeInput& input = *keys;
    w.typeAfresh(input, "zq");  // matches nothing: no rows
    ASSERT_FALSE(w.panelShown());

    // With no rows the key stays with the text: Up puts the caret before "zq" and typing gives
    // "azq". Down then moves it to the end, position 3, and b makes "azqb".
    input.keys({GDK_KEY_Up});
    EXPECT_TRUE(w.bar->field().has_focus());
    EXPECT_EQ(w.bar->field().get_position(), 0);
    w.typeText(input, "a");
    input.keys({GDK_KEY_Down});
    EXPECT_TRUE(w.bar->field().has_focus());
    EXPECT_EQ(w.bar->field().get_position(), 3);
    w.typeText(input, "b");
    EXPECT_EQ(w.bar->field().get_text(), "azqb");
    // The edits made at the moved caret arrive in the shared state as well.
    EXPECT_EQ(w.state().input.get(), "azqb");
}

// As in other browsers, the click that brings the focus selects the whole address, so typing
// replaces it; a click into the field being edited places the caret.
TEST_F(KeyboardBar, TheFirstClickSelectsTheAddressAndTheNextPlacesTheCaret) {
    BarWindow& w = *window;
    FakeInput& input = *keys;
    ASSERT_EQ(w.bar->field().get_text(), "https://example.com/");
    w.clickField(input);
    ASSERT_TRUE(w.bar->field().has_focus());
    int start = -1, end = -1;
    EXPECT_TRUE(w.bar->field().get_selection_bounds(start, end));
    // The address has 20 characters, so a selection from 0 to 20 covers it whole.
    EXPECT_EQ(std::pair(start, end), std::pair(0, 20));

    // GTK's default double-click time is 400 ms. Within it the second click would select a word,
    // and the check for no selection would fail.
    test::runMainLoopFor(std::chrono::milliseconds(600));  // not a double click
    w.clickField(input);
    EXPECT_FALSE(w.bar->field().get_selection_bounds(start, end));
    // The click left the caret somewhere near the left edge, so it is moved to the end before
    // typing.
    w.bar->field().set_position(-1);
    w.typeText(input, "a");
    EXPECT_EQ(w.bar->field().get_text(), "https://example.com/a");

    // Left with Escape (the edit discarded), the next first click selects all again.
    for (int i = 0; i < 2 && w.bar->field().has_focus(); ++i) input.keys({GDK_KEY_Escape});
    ASSERT_FALSE(w.bar->field().has_focus());
    ASSERT_EQ(w.bar->field().get_text(), "https://example.com/");
    w.clickField(input);
    w.typeText(input, "shop");
    // If the click hadn't selected the whole address, the word would have been inserted into it.
    EXPECT_EQ(w.bar->field().get_text(), "shop");
}

TEST_F(KeyboardBar, FocusRequestOnAFieldBeingEditedLeavesCaretAndSelection) {
    BarWindow& w = *window;
    FakeInput& input = *keys;
    w.typeAfresh(input, "shop");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return w.panelShown(); }));

    struct Case {
        int start, end;  // the selection; equal for a bare caret
    };
    // {2, 2} is a caret inside "shop" and {1, 3} selects "ho". A request that focused the field
    // afresh could select the whole text and so lose either one.
    for (const Case c : {Case{2, 2}, Case{1, 3}}) {
        w.bar->field().select_region(c.start, c.end);
        w.scene.store->requestURLBarFocus();
        // The main loop runs on for a moment, so a change made by a deferred callback would be
        // caught too.
        test::runMainLoopFor(std::chrono::milliseconds(50));
        int start = -1, end = -1;
        const bool selected = w.bar->field().get_selection_bounds(start, end);
        EXPECT_EQ(selected, c.start != c.end) << c.start;
        // select_region leaves the caret at the end of the range, so the same check fits both
        // cases.
        EXPECT_EQ(w.bar->field().get_position(), c.end) << c.start;
        if (selected) {
            EXPECT_EQ(std::pair(start, end), std::pair(c.start, c.end));
        }
        EXPECT_TRUE(w.bar->field().has_focus());
        EXPECT_TRUE(w.panelShown());
    }
}

TEST_F(KeyboardBar, SwitchingToAnotherWindowIsNotLeavingTheField) {
    BarWindow& w = *window;
    FakeInput& input = *keys;
    w.typeAfresh(input, "shop");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return w.panelShown(); }));

    Gtk::Window other;
    // Both windows have to be on the same display to compete for its keyboard.
    gtk_window_set_display(other.gobj(), server.display());
    auto* elsewhere = Gtk::make_managed<Gtk::Text>();
    other.set_child(*elsewhere);
    other.set_default_size(200, 80);
    other.present();
    // Waits for both sides of the switch, because the two windows needn't change state at the same
    // moment.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return other.is_active() && !w.window.is_active(); }))
        << "the display gives no window the keyboard";
    // The window lost the keyboard, but the field is still the focus widget inside it, so editing
    // counts as going on.
    EXPECT_TRUE(w.state().isFocused.get());
    EXPECT_TRUE(w.panelShown());
    // The page moving on while the user looks elsewhere does not take the typing away.
    const Uuid tab = w.scene.environment(w.scene.a).activeTab()->id;
    w.scene.h.pool->runtimeState(tab, nullptr)->urlString.set("https://example.com/redirected");
    EXPECT_EQ(w.bar->field().get_text(), "shop");

    // Back to the window: a click on the page area, which takes no focus, and the window is
    // raised (without a window manager the click alone does not bring the keyboard back).
    input.moveTo(w.window, w.window.get_width() - 10, w.window.get_height() - 10);
    input.click();
    w.window.present();
    const bool back = test::runMainLoopUntil([&] { return w.window.is_active() && w.bar->field().has_focus(); });
    ASSERT_TRUE(back);
    // End puts the caret after the last letter and drops a selection, so that BackSpace removes
    // just the p and leaves "sho".
    input.keys({GDK_KEY_End});
    input.keys({GDK_KEY_BackSpace});
    EXPECT_EQ(w.state().input.get(), "sho");
    // "sho" still matches the three bookmarks, so the list has a reason to stay open.
    EXPECT_TRUE(w.panelShown());

    // A real move of the focus inside the window still counts as leaving the field.
    w.buttons->reloadButton().grab_focus();
    EXPECT_FALSE(w.state().isFocused.get());
    EXPECT_FALSE(w.panelShown());
    EXPECT_EQ(w.bar->field().get_text(), "sho");
}

TEST_F(KeyboardBar, ARowSurvivesUnrelatedUpdatesBetweenPressAndRelease) {
    BarWindow& w = *window;
    FakeInput& input = *keys;
    w.typeAfresh(input, "shop");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return w.panelShown(); }));
    const auto rows = addressSuggestions(*w.scene.store, w.scene.environment(w.scene.a));
    // The address of the button is kept to check later that it is the same widget and not an equal
    // one.
    Gtk::Button* second = w.overlay->rows()[1];
    ASSERT_TRUE(test::runMainLoopUntil([&] { return second->get_width() > 0; }));

    input.moveTo(*second, second->get_width() / 2.0, second->get_height() / 2.0);
    // A click needs press and release on the same button. If the updates below rebuilt the rows,
    // the pressed button would be gone and the release would open nothing.
    input.press();
    // The history, the bookmarks and the icons change under the pressed row without changing
    // what the rows show.
    w.scene.store->recordVisit("https://elsewhere.example/", std::string("Elsewhere"), w.scene.a);
    w.scene.store->saveBookmark("garden", "https://garden.example/", std::nullopt);
    // Emitted by hand, this has the same effect on listeners as an icon arriving for some site.
    FaviconService::shared().signalChanged().emit();
    EXPECT_EQ(w.overlay->rows()[1], second);
    input.release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !w.scene.h.pool->loads.empty(); }));
    EXPECT_EQ(w.scene.h.pool->loads.back(), rows[1].urlString);
}

TEST(AddressBarGui, RowsChangeOnlyWithWhatTheyShowAndStayWhileThePanelCloses) {
    QV_REQUIRE_DISPLAY();
    BarWindow w(nullptr);
    AppStore& store = *w.scene.store;
    // With the default display and no simulated keys, the three conditions for suggestions are set
    // directly in the store.
    w.state().isFocused.set(true);
    w.state().input.set("shop");
    w.state().showSuggestions.set(true);
    ASSERT_EQ(w.overlay->rows().size(), 3u);
    // This copies the list of pointers, so comparing it later shows whether the same widgets are
    // still in use.
    const auto first = w.overlay->rows();

    w.state().selectedIndex.set(2);
    // Moving the highlight may restyle rows but must not replace them.
    ASSERT_EQ(w.overlay->rows(), first);
    EXPECT_TRUE(first[2]->has_css_class("highlighted"));
    EXPECT_FALSE(first[0]->has_css_class("highlighted"));

    // A new matching entry is a new row.
    store.recordVisit("https://shopping.example/", std::string("Shopping"), w.scene.a);
    // The visit to the shopping site matches "shop" and joins the three bookmarks, which makes
    // four.
    ASSERT_EQ(w.overlay->rows().size(), 4u);
    const auto second = w.overlay->rows();

    w.state().showSuggestions.set(false);
    EXPECT_FALSE(w.overlay->get_reveal_child());
    // While closing, the panel no longer takes pointer events, so a click in that area reaches the
    // page beneath.
    EXPECT_FALSE(w.overlay->get_can_target());
    EXPECT_EQ(w.overlay->rows(), second);  // still drawn while the panel slides and fades out
    w.state().showSuggestions.set(true);
    EXPECT_TRUE(w.overlay->get_reveal_child());
    // Reopening with the same matches reuses the rows that were kept.
    EXPECT_EQ(w.overlay->rows(), second);
}

TEST(AddressBarGui, OnlyTheHistoryClockIsDimmedNotASiteIcon) {
    QV_REQUIRE_DISPLAY();
    BarWindow w(nullptr);
    AppStore& store = *w.scene.store;
    store.recordVisit("https://shop-with-icon.example/", std::string("Shop icon"), w.scene.a);
    store.recordVisit("https://shop-without.example/", std::string("Shop plain"), w.scene.a);
    w.state().isFocused.set(true);
    w.state().input.set("shop");
    w.state().showSuggestions.set(true);
    const auto list = addressSuggestions(store, w.scene.environment(w.scene.a));
    // Icons and suggestions run in parallel, icon i belonging to suggestion i, and the lookup
    // below relies on equal lengths.
    ASSERT_EQ(w.overlay->rowIcons().size(), list.size());
    // The icon is looked up in the overlay at each call, so the checks follow a row even if its
    // widgets have been replaced in between. The URL is the key because the ranking decides the
    // row's position.
    const auto iconOf = [&](const std::string& url) -> FaviconImageView& {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].urlString == url) return *w.overlay->rowIcons()[i];
        }
        ADD_FAILURE() << url;
        // A reference has to be returned even when nothing matches. The failure is already
        // recorded at this point.
        return *w.overlay->rowIcons().front();
    };
    EXPECT_TRUE(iconOf("https://shop-without.example/").has_css_class("dim-label"));
    // Neither site has an icon yet, so both rows start with the dimmed clock.
    EXPECT_TRUE(iconOf("https://shop-with-icon.example/").has_css_class("dim-label"));

    // A site icon arrives: it is drawn as it is, the other row keeps its dimmed clock.
    std::vector<guint8> pixels(16 * 16 * 4);
    // Pixels take four bytes in the order R, G, B, A. Setting the first and the last to 255 leaves
    // green and blue at 0.
    for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = pixels[i + 3] = 255;  // opaque red
    auto bytes = Glib::Bytes::create(pixels.data(), pixels.size());
    // The last argument is the length of one row in bytes: 16 pixels of 4 bytes, or 64.
    GdkTexture* icon = gdk_memory_texture_new(16, 16, GDK_MEMORY_R8G8B8A8, bytes->gobj(), 16 * 4);
    FaviconService::shared().adoptPageIcon("https://shop-with-icon.example/", icon);
    // gdk_memory_texture_new returned a reference owned by the test, which is given up here.
    g_object_unref(icon);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return iconOf("https://shop-with-icon.example/").showsImage(); }));
    EXPECT_FALSE(iconOf("https://shop-with-icon.example/").has_css_class("dim-label"));
    EXPECT_TRUE(iconOf("https://shop-without.example/").has_css_class("dim-label"));
    // The service outlives this window, so an icon left in it could show up in a later test.
    FaviconService::shared().clearCache();
}

TEST(AddressBarGui, RowIconsAreFetchedOnlyForSitesAnEnvironmentWithoutProxyVisited) {
    QV_REQUIRE_DISPLAY();
    BarWindow w(nullptr);
    AppStore& store = *w.scene.store;
    // Loopback sites with an icon each: one visited only behind a proxy, one visited directly
    // by another environment, one only bookmarked. The focused environment has no proxy.
    test::HttpTestServer proxiedSite, directSite, bookmarkedSite;
    // Each site could deliver an icon, so a missing request means that the icon wasn't asked for,
    // not that there was none.
    for (auto* site : {&proxiedSite, &directSite, &bookmarkedSite})
        site->route("/favicon.ico", test::HttpTestServer::Response{200, "image/png", test::iconPng()});
    const Uuid proxied = w.scene.addEnvironment("Proxied", std::nullopt);
    const Uuid other = w.scene.addEnvironment("Other", std::nullopt);
    // The proxy is configured before any visit is recorded, so the visit belongs to a proxied
    // environment from the start.
    editField(store.environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& environment : list)
            if (environment.id == proxied)
                environment.proxyConfig = EnvProxyConfig{.type = ProxyType::http, .host = "127.0.0.1", .port = 9};
    });
    store.recordVisit(proxiedSite.url("/garden"), std::string("Garden hidden"), proxied);
    store.recordVisit(directSite.url("/garden"), std::string("Garden open"), other);
    store.saveBookmark("Garden kept", bookmarkedSite.url("/garden"), std::nullopt);

    w.state().isFocused.set(true);
    w.state().input.set("garden");
    w.state().showSuggestions.set(true);
    // The three titles begin with "Garden", so the lower-case query matches each of them and each
    // site gets a row.
    ASSERT_EQ(w.overlay->rows().size(), 3u);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return directSite.countRequestsTo("/favicon.ico") == 1; }));
    // A request that must not happen can't be waited for. After the expected one has arrived, the
    // loop runs on so that an unwanted one would have time to show up.
    test::runMainLoopFor(std::chrono::milliseconds(300));
    // Requests to any path are counted here, not just those for the icon.
    EXPECT_EQ(proxiedSite.requests().size(), 0u) << "a site seen only behind a proxy was fetched directly";
    EXPECT_EQ(bookmarkedSite.requests().size(), 0u) << "a bookmark no environment visited was fetched";
    // The fetched icon is dropped from the shared service before the next test.
    FaviconService::shared().clearCache();
}

TEST(AddressBarGui, TheRowIsCappedAt820AndCentredInAWideToolbar) {
    QV_REQUIRE_DISPLAY();
    BarWindow w(nullptr, 1600);
    int minimum = 0, natural = 0, ignored = 0;
    // A size of -1 asks for the width without a given height. The baselines aren't needed, so both
    // go into one variable.
    w.bar->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
    EXPECT_GE(minimum, AddressBarView::kMinimumWidth);
    EXPECT_GE(natural, AddressBarView::kIdealWidth);
    EXPECT_LE(natural, AddressBarView::kMaximumWidth);

    // Makes sure that the bar has far more room than the row may use; otherwise the cap and the
    // centring would not be tested.
    ASSERT_GT(w.bar->get_width(), 1200);
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(w.bar->row().Gtk::Widget::gobj(), w.bar->Gtk::Widget::gobj(), &bounds));
    EXPECT_EQ(static_cast<int>(bounds.size.width), AddressBarView::kMaximumWidth);
    // The space left over is split evenly. With a cap of 820 and a bar 1500 wide, the row starts
    // at (1500 - 820) / 2 = 340. One pixel of tolerance allows for rounding.
    EXPECT_NEAR(bounds.origin.x, (w.bar->get_width() - AddressBarView::kMaximumWidth) / 2.0, 1.0);
    // The send menu, the row's last item, ends inside the capped row.
    ASSERT_TRUE(gtk_widget_compute_bounds(w.bar->sendMenu().Gtk::Widget::gobj(), w.bar->Gtk::Widget::gobj(), &bounds));
    // The right edge of the centred row is half of bar width plus cap, so 1160 in the same
    // example.
    EXPECT_LE(bounds.origin.x + bounds.size.width, (w.bar->get_width() + AddressBarView::kMaximumWidth) / 2.0 + 1.0);
}

TEST(AddressBarGui, StarPopoverAddsEditsAndRemovesTheBookmark) {
    QV_REQUIRE_DISPLAY();
    BarWindow w(nullptr);
    AppStore& store = *w.scene.store;
    EXPECT_TRUE(w.bar->star().get_visible());
    EXPECT_EQ(w.bar->star().get_icon_name().raw(), navigationIconName("star"));

    store.requestBookmarkPopover();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return w.bar->bookmarkPopover().get_visible(); }));
    // Saved without touching the fields, so the checks below see what the popover proposed by
    // itself.
    w.bar->saveBookmarkFromPopover();
    const auto saved = store.bookmarkForURL("https://example.com/", w.scene.w1);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, "Example");
    EXPECT_EQ(saved->workspaceId, w.scene.w1);  // the environment's workspace was proposed
    EXPECT_EQ(w.bar->star().get_icon_name().raw(), navigationIconName("star.fill"));

    // Editing keeps the bookmark and moves it to the chosen scope.
    w.bar->openBookmarkPopover();
    // The selector has no accessor, so it is found by position: the last child of the third item
    // in the popover's content. Rearranging the popover breaks this path, and the assertion below
    // then stops the test.
    auto* scope = dynamic_cast<Gtk::DropDown*>(w.bar->bookmarkPopover().get_child()->get_first_child()->get_next_sibling()
                                                   ->get_next_sibling()->get_last_child());
    ASSERT_NE(scope, nullptr);
    // The workspace option is chosen and shows the workspace's icon.
    const std::string workspaceIcon = symbolIconName(systemImage(store.workspaceById(w.scene.w1)->icon));
    // The main loop runs briefly so that the drop-down can build the widgets for its selected item
    // before they are searched.
    test::runMainLoopFor(std::chrono::milliseconds(50));
    bool iconShown = false;
    forEachWidget(GTK_WIDGET(scope->gobj()), [&](GtkWidget* widget) {
        // Hidden images are passed over, because an icon that exists but isn't visible would prove
        // nothing.
        if (GTK_IS_IMAGE(widget) && gtk_widget_get_visible(widget)) {
            const char* name = gtk_image_get_icon_name(GTK_IMAGE(widget));
            // Images drawn from something other than an icon name give null here, which must be
            // ruled out before the comparison. One match anywhere inside the drop-down is enough.
            iconShown = iconShown || (name != nullptr && name == workspaceIcon);
        }
    });
    EXPECT_TRUE(iconShown) << workspaceIcon;
    scope->set_selected(1);  // "Global (All Workspaces)"
    w.bar->saveBookmarkFromPopover();
    const auto moved = store.bookmarkForURL("https://example.com/", w.scene.w1);
    ASSERT_TRUE(moved);
    // The same id shows that the bookmark was changed in place, not deleted and added again.
    EXPECT_EQ(moved->id, saved->id);
    // No workspace id means that the bookmark is global, yet the lookup made for one workspace
    // above still finds it.
    EXPECT_EQ(moved->workspaceId, std::nullopt);

    store.deleteBookmark(moved->id);
    // The star follows the store: deleting the bookmark there empties it without any call to the
    // bar.
    EXPECT_EQ(w.bar->star().get_icon_name().raw(), navigationIconName("star"));
}

TEST(AddressBarGui, SaveKeepsThePageThePopoverWasOpenedFor) {
    QV_REQUIRE_DISPLAY();
    BarWindow w(nullptr);
    AppStore& store = *w.scene.store;
    auto runtime = w.scene.h.pool->runtimeState(w.scene.environment(w.scene.a).activeTab()->id, nullptr);

    // A new bookmark: the page redirects while the popover is open.
    w.bar->openBookmarkPopover();
    // The bar's page changes while the popover is open. Saving must use the address and title
    // taken when it was opened.
    runtime->urlString.set("https://example.com/after-redirect");
    w.bar->saveBookmarkFromPopover();
    const auto saved = store.bookmarkForURL("https://example.com/", w.scene.w1);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, "Example");
    // Nothing may be saved under the address the page moved on to.
    EXPECT_FALSE(store.bookmarkForURL("https://example.com/after-redirect", w.scene.w1));

    // Editing it: the page moves on again; the edit goes to the same bookmark and address.
    runtime->urlString.set("https://example.com/");
    w.bar->openBookmarkPopover();
    runtime->urlString.set("https://example.com/elsewhere");
    w.bar->saveBookmarkFromPopover();
    // A count of 4 rules out a second bookmark for the address the page went to in the meantime.
    EXPECT_EQ(store.bookmarks.get().size(), 4u);  // the three of the scene and this one
    const auto edited = store.bookmarkForURL("https://example.com/", w.scene.w1);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->id, saved->id);
}

TEST(AddressBarGui, TheSendMenuShowsItsCaptionAndNamesWithUnderscoresWhole) {
    QV_REQUIRE_DISPLAY();
    BarWindow w(nullptr);
    // In GTK labels with mnemonics an underscore marks the next letter and isn't drawn, so an
    // unescaped name would read "devbox".
    w.scene.addEnvironment("dev_box", w.scene.w1, "https://b.example/");
    w.bar->sendMenu().popup();
    Gtk::Popover* popover = w.bar->sendMenu().get_popover();
    ASSERT_NE(popover, nullptr);
    // The labels are filtered by being mapped, so collecting them before the popover is up would
    // give an empty list.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return popover->get_mapped(); }));
    std::vector<std::string> shown;
    forEachWidget(popover->Gtk::Widget::gobj(), [&](GtkWidget* widget) {
        // What counts is the text as displayed, so labels that aren't on screen are left out. The
        // walk is depth first, which gives them in menu order.
        if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget)) {
            shown.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
        }
    });
    EXPECT_EQ(shown, (std::vector<std::string>{"Copy Current URL (Shift+Ctrl+C)", "Broadcast to All in Workspace (1)",
                                               "Send current URL to another environment", "Send to: dev_box"}));
    // The popover is closed before the window it is attached to is destroyed.
    w.bar->sendMenu().popdown();
}

TEST(AddressBarGui, BadgesAndTheSendMenuFollowThePage) {
    QV_REQUIRE_DISPLAY();
    BarWindow w(nullptr);
    const Uuid b = w.scene.addEnvironment("B", w.scene.w1, "https://b.example/");
    (void)b;
    const Uuid tab = w.scene.environment(w.scene.a).activeTab()->id;
    // The badges read the tab's runtime state, so setting values on it has the effect of the page
    // reporting them.
    auto runtime = w.scene.h.pool->runtimeState(tab, nullptr);
    runtime->httpStatusCode.set(503);
    EXPECT_TRUE(w.bar->httpBadge().get_visible());
    EXPECT_EQ(w.bar->httpBadge().get_text(), "503");
    EXPECT_TRUE(w.bar->httpBadge().has_css_class("server-error"));
    runtime->pageZoom.set(1.25);
    EXPECT_TRUE(w.bar->zoomBadge().get_visible());
    EXPECT_EQ(w.bar->zoomBadge().get_label(), "125%");
    // The signal is emitted directly, as no pointer is simulated on this display. The toast shows
    // that the handler ran.
    g_signal_emit_by_name(w.bar->zoomBadge().gobj(), "clicked");
    EXPECT_EQ(w.scene.toast(), "Zoom reset: 100%");

    // The menu model is checked without opening the menu, so no popover has to appear first.
    const auto menu = w.bar->buildSendMenu();
    std::vector<std::string> labels;
    // A lambda can't call itself by name, so it is stored in a std::function and captured by
    // reference.
    const std::function<void(const Glib::RefPtr<Gio::MenuModel>&)> walk = [&](const Glib::RefPtr<Gio::MenuModel>& m) {
        for (int i = 0; i < m->get_n_items(); ++i) {
            Glib::VariantBase label;
            // Section entries needn't carry a label, so a missing attribute is skipped instead of
            // being taken as an error.
            if (auto value = m->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING)) {
                labels.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get());
            }
            // A section is entered at the point where it stands, which keeps the collected labels
            // in the order in which the menu shows them.
            if (auto section = m->get_item_link(i, Gio::MenuModel::Link::SECTION)) walk(section);
        }
    };
    walk(menu);
    // B is the one other environment in the workspace, hence the 1 after the broadcast item and a
    // single send entry.
    EXPECT_EQ(labels, (std::vector<std::string>{"Copy Current URL (Shift+Ctrl+C)", "Broadcast to All in Workspace (1)",
                                                "Send current URL to another environment", "Send to: B"}));
}

}  // namespace
}  // namespace qv

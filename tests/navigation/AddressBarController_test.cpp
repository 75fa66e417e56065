/*
 * Drives the address bar's logic without any widgets. A recording field stands in for the text
 * entry and reports focus changes back to the controller, which updates the shared AddressBarState
 * in the store. Tests type through the controller or set that state directly, then read the state,
 * the suggestions and the loads recorded by the scene's pool. A scene has to serve a pane before
 * it shows an address, which its constructor takes care of. The last tests check free functions
 * that derive badges, titles and send targets from page and store data.
 */
#include "navigation/AddressBarController.hpp"

#include "store/support/StoreScene.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Plays the part of the entry widget: a focus request is counted and then answered with the focus
// report a real field would give. It holds a reference to a pointer because the controller needs
// the field at construction, so the field has to exist first.
class RecordingField : public AddressFieldPort {
public:
    explicit RecordingField(AddressBarController*& controller) : controller_(controller) {}
    void grabFieldFocus() override {
        ++grabs;
        // The pointer is still null while the controller is being constructed, so a request made
        // then is counted but reported to nobody.
        if (controller_ != nullptr) controller_->focusChanged(true);
    }
    void releaseFieldFocus() override {
        ++releases;
        // Releasing a field without focus is counted too, but sends no report, since nothing
        // changed.
        if (controller_ != nullptr && controller_->fieldHasFocus()) controller_->focusChanged(false);
    }
    int grabs = 0;
    int releases = 0;

private:
    AddressBarController*& controller_;
};

// A scene whose first environment has one tab on a page, three bookmarks matching "shop" and a
// bar controller serving the primary pane.
struct BarScene {
    BarScene() {
        // The page's id is kept because tests later change that tab's runtime state to imitate
        // navigation.
        page = scene.environment(scene.a).activeTab()->id;
        // The address and title are set before the controller exists, so that serve() below finds
        // them and shows the address.
        editField(scene.store->environments, [&](std::vector<BrowserEnvironment>& list) {
            list.front().tabs.front().urlString = "https://example.com/";
            list.front().tabs.front().title = "Example";
        });
        for (std::string name : {"one", "two", "three"}) {
            scene.store->saveBookmark("shop " + name, "https://" + name + ".shop/", std::nullopt);
        }
        // Tests count loads from zero, so whatever the setup caused is dropped here.
        scene.h.pool->loads.clear();
        controller = std::make_unique<AddressBarController>(scene.store, field);
        // From here on the field's focus reports reach the controller.
        pointer = controller.get();
        controller->serve(env(), PaneSlot::primary);
    }
    // Returns a copy, so a test can alter the result without touching the store, and has to call
    // again to see later changes.
    BrowserEnvironment env() const { return scene.environment(scene.a); }
    AddressBarState& state() { return scene.store->addressBar; }
    void type(const std::string& text) {
        // Focus is requested only when missing, so typing repeatedly adds no extra grabs. The text
        // then replaces the whole input rather than being appended.
        if (!controller->fieldHasFocus()) field.grabFieldFocus();
        controller->userEdited(text);
    }

    // Declaration order matters. The field binds to pointer and the controller uses both field and
    // store, so the controller comes last and is destroyed first.
    test::StoreScene scene;
    Uuid page;
    AddressBarController* pointer = nullptr;
    RecordingField field{pointer};
    std::unique_ptr<AddressBarController> controller;
};

TEST(AddressBarState, SuggestionsNeedFocusAndTheFlag) {
    BarScene s;
    EXPECT_EQ(s.state().input.get(), "https://example.com/");  // the bar was shown
    // The state is written directly, so that focus and the flag can be turned on one at a time.
    // With three matching bookmarks, the list stays empty until both are set.
    s.state().input.set("shop");
    EXPECT_TRUE(addressSuggestions(*s.scene.store, s.env()).empty());
    s.state().showSuggestions.set(true);
    EXPECT_TRUE(addressSuggestions(*s.scene.store, s.env()).empty());  // not focused
    s.state().isFocused.set(true);
    EXPECT_EQ(addressSuggestions(*s.scene.store, s.env()).size(), 3u);
}

TEST(AddressBarState, ArrowKeysWrapAndIgnoreAnEmptyList) {
    struct Case {
        std::optional<int> start;
        bool down;
        std::optional<int> expected;
    };
    // With three rows, down from 2 wraps to 0 and up from 0 wraps to 2. No highlight enters the
    // list at the near end: 0 going down, 2 going up. Up from the stale 5 gives (5 - 1) % 3 = 1.
    const std::vector<Case> cases = {
        {std::nullopt, true, 0}, {std::nullopt, false, 2}, {2, true, 0},
        {0, false, 2},           {1, true, 2},             {5, true, 0},  // stale index: (5 + 1) % 3
        {5, false, 1},
    };
    // Each case gets a fresh scene, so no highlight or text carries over.
    for (const auto& c : cases) {
        BarScene s;
        s.type("shop");
        s.state().selectedIndex.set(c.start);
        const auto result = c.down ? s.controller->downPressed() : s.controller->upPressed();
        EXPECT_EQ(result, KeyResult::handled);
        EXPECT_EQ(s.state().selectedIndex.get(), c.expected) << c.start.value_or(-1) << " " << c.down;
    }
    // Without rows the key is reported as ignored, which leaves it to the field, and even an
    // out-of-range index stays as it was.
    BarScene s;
    s.type("nothing matches");
    s.state().selectedIndex.set(4);
    EXPECT_EQ(s.controller->downPressed(), KeyResult::ignored);
    EXPECT_EQ(s.controller->upPressed(), KeyResult::ignored);
    EXPECT_EQ(s.state().selectedIndex.get(), 4);
}

TEST(AddressBarState, ReturnSubmitsTheHighlightedRowOrTheTypedText) {
    BarScene s;
    s.type("shop");
    // The rows are read before Return, because submitting turns the suggestions flag off and the
    // same call would then give an empty list.
    const auto rows = addressSuggestions(*s.scene.store, s.env());
    s.controller->downPressed();
    s.controller->returnPressed();
    ASSERT_EQ(s.scene.h.pool->loads.size(), 1u);
    EXPECT_EQ(s.scene.h.pool->loads.back(), rows[0].urlString);
    EXPECT_EQ(s.state().input.get(), rows[0].urlString);
    EXPECT_FALSE(s.state().showSuggestions.get());
    EXPECT_EQ(s.state().selectedIndex.get(), std::nullopt);
    // The blur request is a counter, not a flag, so a second submit is again a change that can be
    // noticed: 1 here, 2 at the end.
    EXPECT_EQ(s.state().blurRequest.get(), 1);
    EXPECT_FALSE(s.controller->fieldHasFocus());

    // A stale highlight submits the typed text, unchanged.
    s.type("  shop two ");
    // Set after typing, because an edit clears the highlight.
    s.state().selectedIndex.set(5);
    s.controller->returnPressed();
    EXPECT_EQ(s.state().input.get(), "  shop two ");
    // The search uses the text without its outer spaces and escapes the inner one, while the field
    // above keeps what was typed.
    EXPECT_EQ(s.scene.h.pool->loads.back(), "https://www.google.com/search?q=shop%20two");
    EXPECT_EQ(s.state().blurRequest.get(), 2);
}

TEST(AddressBarState, SubmitWithoutATabChangesNothing) {
    BarScene s;
    // The tab is removed from a copy, so submitAddress sees an environment with nowhere to load
    // while the store still has its tab.
    BrowserEnvironment empty = s.env();
    empty.tabs.clear();
    empty.activeTabId.reset();
    s.type("shop");
    submitAddress(*s.scene.store, empty, PaneSlot::primary);
    EXPECT_EQ(s.state().input.get(), "shop");
    EXPECT_TRUE(s.state().showSuggestions.get());
    EXPECT_EQ(s.state().blurRequest.get(), 0);
    EXPECT_TRUE(s.scene.h.pool->loads.empty());
}

TEST(AddressBarState, SubmitFocusesTheBarsPaneOnlyWhenItDiffers) {
    BarScene s;
    int notifications = 0;
    // Counting signals shows more than reading the value would: setting the pane that is already
    // focused must not notify anyone.
    s.scene.store->focusedPane.signalChanged().connect([&] { ++notifications; });
    submitAddressText(*s.scene.store, s.env(), PaneSlot::primary, "a.com");
    EXPECT_EQ(notifications, 0);
    submitAddressText(*s.scene.store, s.env(), PaneSlot::secondary, "b.com");
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(s.scene.store->focusedPane.get(), PaneSlot::secondary);
}

TEST(AddressBarState, EmptyReturnBlursAndLoadsNothingAndTheFieldStaysEmpty) {
    BarScene s;
    s.type("");
    s.controller->returnPressed();
    EXPECT_FALSE(s.controller->fieldHasFocus());
    EXPECT_EQ(s.state().input.get(), "");
    EXPECT_TRUE(s.scene.store->history.get().empty());
    // Only a new address brings the page's address back.
    s.scene.h.pool->runtimeState(s.page, nullptr)->urlString.set("https://example.com/next");
    EXPECT_EQ(s.state().input.get(), "https://example.com/next");
}

TEST(AddressBarView, EditsFocusAndPageUpdates) {
    BarScene s;
    // Typing a blank text hides the list; text shows it and clears the highlight.
    s.type("sh");
    EXPECT_TRUE(s.state().showSuggestions.get());
    s.state().selectedIndex.set(1);
    s.type("   ");
    EXPECT_FALSE(s.state().showSuggestions.get());
    EXPECT_EQ(s.state().selectedIndex.get(), std::nullopt);
    s.type("sh");
    s.type("\u00a0\u3000\u2028\n");  // no-break and ideographic spaces, a line separator
    EXPECT_FALSE(s.state().showSuggestions.get());
    // The page's address does not overwrite typing.
    s.type("typing");
    // The field has focus here, so the page's new address must not reach the input.
    s.scene.h.pool->runtimeState(s.page, nullptr)->urlString.set("https://example.com/loaded");
    EXPECT_EQ(s.state().input.get(), "typing");
    // Losing the focus keeps the text but closes the list.
    s.field.releaseFieldFocus();
    EXPECT_EQ(s.state().input.get(), "typing");
    EXPECT_FALSE(s.state().showSuggestions.get());
    EXPECT_FALSE(s.state().isFocused.get());
}

TEST(AddressBarView, EscapeTwiceFirstClosesTheListThenDiscardsTheEdit) {
    BarScene s;
    s.type("shop");
    // The same call does two things depending on the list: while it is open it is closed, and once
    // it is hidden the focus is released and the page's address comes back.
    s.controller->cancelEditing();
    EXPECT_FALSE(s.state().showSuggestions.get());
    EXPECT_TRUE(s.controller->fieldHasFocus());
    EXPECT_EQ(s.state().input.get(), "shop");
    s.controller->cancelEditing();
    EXPECT_FALSE(s.controller->fieldHasFocus());
    EXPECT_EQ(s.state().input.get(), "https://example.com/");
}

TEST(AddressBarView, ClearKeepsTheFocusAndHidesTheList) {
    BarScene s;
    s.type("shop");
    // Clearing leaves the user in the field ready to type, and an empty text counts as blank, so
    // there is nothing to suggest.
    s.controller->clearPressed();
    EXPECT_EQ(s.state().input.get(), "");
    EXPECT_FALSE(s.state().showSuggestions.get());
    EXPECT_TRUE(s.controller->fieldHasFocus());
}

TEST(AddressBarView, SwitchingPaneOrTabReplacesTheTypingAndKeepsTheListHidden) {
    BarScene s;
    const Uuid other = s.scene.addEnvironment("B", s.scene.w1, "https://b.example/");
    s.type("shop");
    // The field still has focus, but the typing belonged to another tab, so it is replaced here
    // even though a page update would leave it alone.
    s.controller->serve(s.scene.environment(other), PaneSlot::secondary);
    EXPECT_EQ(s.state().input.get(), "https://b.example/");
    EXPECT_FALSE(s.state().showSuggestions.get());
    EXPECT_EQ(s.state().selectedIndex.get(), std::nullopt);
    // A new active tab in the served environment starts over too.
    s.type("shop");
    // serve() isn't called again: the controller notices the new active tab through the store.
    const auto tab = s.scene.store->newTab(other, "https://c.example/", true);
    ASSERT_TRUE(tab);
    EXPECT_EQ(s.state().input.get(), "https://c.example/");
    EXPECT_FALSE(s.state().showSuggestions.get());
}

TEST(AddressBarView, FocusRequestsGrabTheField) {
    BarScene s;
    // The request travels from the store through the controller to the field, and the field's
    // report then sets isFocused.
    s.scene.store->requestURLBarFocus();
    EXPECT_EQ(s.field.grabs, 1);
    EXPECT_TRUE(s.state().isFocused.get());
}

TEST(AddressBarView, PageDerivations) {
    EXPECT_EQ(statusSymbol("https://a.com"), "lock.fill");
    EXPECT_EQ(statusSymbol("http://a.com"), "globe");
    // The scheme is compared with its letter case, so capitals get the symbol used for anything
    // that isn't http or https.
    EXPECT_EQ(statusSymbol("HTTPS://a.com"), "magnifyingglass");
    EXPECT_EQ(statusSymbol("file:///tmp/a"), "magnifyingglass");
    EXPECT_EQ(statusSymbol(""), "magnifyingglass");

    TabRuntimeState runtime;
    EXPECT_EQ(httpBadge(&runtime), std::nullopt);
    runtime.httpStatusCode.set(404);
    ASSERT_TRUE(httpBadge(&runtime));
    EXPECT_FALSE(httpBadge(&runtime)->isServerError);
    runtime.httpStatusCode.set(503);
    EXPECT_TRUE(httpBadge(&runtime)->isServerError);
    // A load error hides the status badge even though the 503 is still stored.
    runtime.loadError.set(PageLoadError{});
    EXPECT_EQ(httpBadge(&runtime), std::nullopt);

    // 1.005 counts as unzoomed and gets no badge. A half is rounded up, so 1.125, or 112.5
    // percent, gives 113.
    const std::vector<std::pair<double, std::optional<long long>>> zooms = {
        {1.0, std::nullopt}, {1.005, std::nullopt}, {1.02, 102}, {0.75, 75}, {1.125, 113}};
    for (const auto& [zoom, expected] : zooms) {
        // The load error from above is still set, which shows that it hides the status badge but
        // not the zoom badge.
        runtime.pageZoom.set(zoom);
        EXPECT_EQ(zoomBadgePercent(&runtime, "https://a.com"), expected) << zoom;
    }
    EXPECT_EQ(zoomBadgePercent(&runtime, ""), std::nullopt);
    EXPECT_EQ(zoomBadgePercent(nullptr, "https://a.com"), std::nullopt);
}

TEST(AddressBarView, DefaultBookmarkTitleSkipsPlaceholderTitles) {
    // A blank tab whose page is on its way: both titles are placeholders.
    const std::string displayed = "https://www.example.com:8443/a";
    TabItem tab{.title = "新标签页", .urlString = ""};
    TabRuntimeState runtime;
    runtime.title.set("New Tab");
    // Candidates are tried in order: live title, stored title, then the address. With both titles
    // placeholders, the host is used together with its port, but without scheme or path.
    EXPECT_EQ(defaultBookmarkTitle(&tab, &runtime, displayed), "www.example.com:8443");
    tab = TabItem{.title = "Stored", .urlString = displayed};
    EXPECT_EQ(defaultBookmarkTitle(&tab, &runtime, displayed), "Stored");
    runtime.titleIsPlaceholder.set(false);
    runtime.title.set("Live");
    EXPECT_EQ(defaultBookmarkTitle(&tab, &runtime, displayed), "Live");
    // A page that calls itself so is proposed so.
    runtime.title.set("New Tab");
    // The flag decides, not the wording: the same text was skipped above while it was marked as a
    // placeholder.
    EXPECT_EQ(defaultBookmarkTitle(&tab, &runtime, displayed), "New Tab");
}

TEST(AddressBarView, SendTargetsSplitByWorkspace) {
    test::StoreScene scene;
    const Uuid w2 = scene.addWorkspace("W2");
    const Uuid b = scene.addEnvironment("B", scene.w1);
    const Uuid c = scene.addEnvironment("C", w2);
    const Uuid gone = scene.addWorkspace("Gone");
    const Uuid d = scene.addEnvironment("D", gone);
    // The last workspace added is removed, which leaves environment D pointing at a workspace that
    // no longer exists.
    editField(scene.store->workspaces, [&](std::vector<EnvWorkspace>& list) { list.pop_back(); });

    scene.store->switchWorkspace(scene.w1);
    auto targets = sendTargets(*scene.store, scene.a);
    // The source environment isn't offered as a target of its own, so B is alone here.
    ASSERT_EQ(targets.sameWorkspace.size(), 1u);
    EXPECT_EQ(targets.sameWorkspace[0].id, b);
    ASSERT_EQ(targets.otherWorkspaces.size(), 2u);
    EXPECT_EQ(targets.otherWorkspaces[0].id, c);
    EXPECT_EQ(otherWorkspaceTargetTitle(*scene.store, targets.otherWorkspaces[0]), "[W2] C");
    EXPECT_EQ(targets.otherWorkspaces[1].id, d);
    // With no workspace to name, the title has no bracketed prefix.
    EXPECT_EQ(otherWorkspaceTargetTitle(*scene.store, targets.otherWorkspaces[1]), "D");

    // Without a selected workspace there is nothing to split by, so B, C and D land in one group.
    scene.store->switchWorkspace(std::nullopt);
    targets = sendTargets(*scene.store, scene.a);
    EXPECT_EQ(targets.sameWorkspace.size(), 3u);
    EXPECT_TRUE(targets.otherWorkspaces.empty());
}

}  // namespace
}  // namespace qv

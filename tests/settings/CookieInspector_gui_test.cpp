// The cookie inspector over a real main window, on environments whose loopback pages set
// cookies: what it lists, copies and deletes, and how it closes.

#include "settings/CookieInspectorSheet.hpp"

#include "store/AppStore.hpp"
#include "store/support/MemoryClipboard.hpp"
#include "support/LanguageScope.hpp"
#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "window/MainWindow.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qv {
namespace {

using test::HttpTestServer;
using test::runMainLoopFor;
using test::runMainLoopUntil;

// Emitting the signal runs the handlers before this returns, and it does not ask whether the
// button is sensitive. A test that cares about a disabled button has to check get_sensitive()
// itself.
void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// Both the widget name and the type must match. The walk goes on after a hit, so the `found` check
// keeps the first one. The result is null when nothing matches, and many callers use it without a
// check.
template <class T>
T* findNamed(Gtk::Widget& root, const std::string& name) {
    T* found = nullptr;
    test::forEachDescendant(root, [&](Gtk::Widget& widget) {
        if (auto* match = dynamic_cast<T*>(&widget); !found && match && widget.get_name().raw() == name) found = match;
    });
    return found;
}

// The rows the list shows now, as the names they read, top to bottom.
std::vector<std::string> listedNames(Gtk::Widget& sheet) {
    // is_drawable() leaves out labels that exist but are not mapped, such as those on a stack page
    // that is not showing. As rows are built only near the view, a long list gives part of its
    // names here; countOf() gives the full number.
    std::vector<std::string> names;
    test::forEachDescendant(sheet, [&](Gtk::Widget& widget) {
        auto* label = dynamic_cast<Gtk::Label*>(&widget);
        if (label && widget.get_name().raw() == "cookie-name" && label->is_drawable()) names.push_back(label->get_text());
    });
    return names;
}

// The row reading `name`, or null while none is built for it.
Gtk::Widget* rowOf(Gtk::Widget& sheet, const std::string& name) {
    // The row is taken as the grandparent of the name label, so a change in how rows are nested
    // must be matched here and in rowButton(). Tests compare the returned pointers to tell a kept
    // row from a rebuilt one.
    Gtk::Widget* found = nullptr;
    test::forEachDescendant(sheet, [&](Gtk::Widget& widget) {
        auto* label = dynamic_cast<Gtk::Label*>(&widget);
        if (!found && label && widget.get_name().raw() == "cookie-name" && label->get_text().raw() == name)
            found = label->get_parent()->get_parent();
    });
    return found;
}

// The row reading `name`'s button called `button`.
Gtk::Button* rowButton(Gtk::Widget& sheet, const std::string& name, const std::string& button) {
    // Buttons carry the same widget names in each row, so the row is found by its label first and
    // the button is then looked up inside that row alone.
    Gtk::Button* found = nullptr;
    test::forEachDescendant(sheet, [&](Gtk::Widget& widget) {
        auto* label = dynamic_cast<Gtk::Label*>(&widget);
        if (found || !label || widget.get_name().raw() != "cookie-name" || label->get_text().raw() != name) return;
        Gtk::Widget* row = label->get_parent()->get_parent();
        found = findNamed<Gtk::Button>(*row, button);
    });
    return found;
}

// Web processes start slowly on a busy machine.
constexpr std::chrono::seconds kPatience{20};

// Gives each test a real store, a main window and a local server, with two environments already
// loaded. Tests drive the sheet through its widgets and often check the result against the pool or
// the server, which do not depend on what the sheet shows.
class CookieInspectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        // The three cookies differ on purpose: "sid" is HttpOnly and has no expiry, "theme" has
        // one through Max-Age, and "empty" has no value. The totals of 3, 303 and 3003 in the
        // tests all include them.
        server.route("/set", HttpTestServer::Response{200, "text/html", "<title>Set</title>",
                                                      {{"Set-Cookie", "sid=token123; Path=/; HttpOnly"},
                                                       {"Set-Cookie", "theme=dark; Max-Age=86400; Path=/"},
                                                       {"Set-Cookie", "empty=; Path=/"}}});
        server.route("/other", HttpTestServer::Response{200, "text/html", "<title>Other</title>",
                                                        {{"Set-Cookie", "other=elsewhere; Path=/"}}});
        // This page sets no cookies, so a request to it shows what the environment sends by
        // itself.
        server.route("/echo", HttpTestServer::Response{200, "text/html", "<title>Echo</title>"});
        // Set before make(), and kept in the fixture as well so that tests can read what was
        // copied.
        harness.clipboard = clipboard;
        store = harness.make();
        // Both environments on the same site: only the environment keeps their cookies apart.
        environments = harness.showEnvironments({server.url("/set"), server.url("/other")}, SplitLayoutMode::splitHorizontal);
        window = new MainWindow(*store);
        window->set_default_size(1200, 800);
        window->present();
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }));
        // The pages load in their own time. Without this wait a test could open the inspector on a
        // store that is still filling, and the fixed counts would fail at random.
        ASSERT_TRUE(runMainLoopUntil([&] { return cookieCount(environments[0]) == 3 && cookieCount(environments[1]) == 1; },
                                     std::chrono::seconds(20)));
    }
    void TearDown() override {
        // Each test leaves with its sheet closed, as a person would, before the window goes.
        if (CookieInspectorSheet* sheet = shownSheet()) {
            // The sheet may take a few turns of the main loop to go, so its disappearance is
            // waited for rather than assumed.
            sheet->dismiss();
            runMainLoopUntil([&] { return shownSheet() == nullptr; });
        }
        // The window is still null when SetUp ended before creating it.
        if (window) window->destroy();
        delete window;
        // Lets work queued by the closing run while the store and the server still exist; they go
        // with the fixture, after this method.
        runMainLoopFor(std::chrono::milliseconds(20));
    }

    // Asks the pool rather than the sheet, so it can confirm what the sheet claims. A failed read
    // also gives 0, so the callers compare with counts above zero. The cast is unchecked and
    // relies on the harness using a real WebViewPool.
    std::size_t cookieCount(const BrowserEnvironment& environment) {
        auto* pool = dynamic_cast<WebViewPool*>(&store->pool());
        auto cookies = test::awaitTask(pool->cookies(environment.id));
        return cookies ? cookies->size() : 0;
    }

    // The search covers all toplevel windows of the process, so a sheet must also be visible and
    // belong to this fixture's window. One that has been hidden counts as closed.
    CookieInspectorSheet* shownSheet() const {
        for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
            auto* sheet = dynamic_cast<CookieInspectorSheet*>(toplevel);
            if (sheet && sheet->get_visible() && sheet->get_transient_for() == window) return sheet;
        }
        return nullptr;
    }
    // Opens the inspector for `environment` and waits for its first load to end.
    CookieInspectorSheet* inspect(const BrowserEnvironment& environment) {
        // Setting this property is what opens the sheet; there is no direct call to it. Closing
        // the sheet empties the property again, which several tests check.
        store->inspectingCookiesEnvironment.set(environment);
        CookieInspectorSheet* sheet = nullptr;
        // The lambda stores its last lookup in `sheet`, so after a timeout the pointer tells
        // whether a sheet appeared at all.
        runMainLoopUntil([&] { return (sheet = shownSheet()) != nullptr && sheet->get_mapped(); }, kPatience);
        if (sheet == nullptr) return nullptr;
        // It opens loading, never empty first.
        EXPECT_EQ(findNamed<Gtk::Stack>(*sheet, "content")->get_visible_child_name(), "loading");
        runMainLoopUntil([&] { return contentOf(*sheet) != "loading"; }, kPatience);
        // The page name changes before the rows are sure to be laid out, and listedNames() needs
        // them mapped.
        runMainLoopFor(std::chrono::milliseconds(50));
        return sheet;
    }
    static std::string contentOf(Gtk::Widget& sheet) {
        // The page names the tests meet are "loading", "list" and "empty". Both empty states share
        // the "empty" page and differ in its text.
        return findNamed<Gtk::Stack>(sheet, "content")->get_visible_child_name();
    }
    static std::string countOf(Gtk::Widget& sheet) { return findNamed<Gtk::Label>(sheet, "count")->get_text(); }

    // Puts "bulk0000" … into the first environment's store, every seventh with a long value.
    void importBulkCookies(int count) {
        // Must run before inspect(), since the sheet reads the store when it opens. The long
        // values, at 0, 7, 14 and so on, make row heights uneven, which a list that builds rows on
        // demand has to cope with.
        std::vector<SerializedCookie> many;
        for (int i = 0; i < count; ++i) {
            SerializedCookie cookie;
            // The longest positive int has 10 digits, so with "bulk" and the end mark 15 of the 16
            // bytes are used. The zero padding makes prefixes countable: "bulk00" covers 0000 to
            // 0099, which is 100 cookies.
            char name[16];
            std::snprintf(name, sizeof name, "bulk%04d", i);
            cookie.name = name;
            cookie.value = std::string(i % 7 == 0 ? 4000 : 12, 'v');
            cookie.domain = "127.0.0.1";
            cookie.path = "/";
            many.push_back(cookie);
        }
        auto* pool = dynamic_cast<WebViewPool*>(&store->pool());
        CookiesByEnvironment imports{{environments[0].id.toString(), many}};
        // A fatal assertion in a helper leaves the helper alone, not the test. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(test::awaitTask(pool->importCookies(std::move(imports)), std::chrono::seconds(60)), count);
    }

    // Members are destroyed in reverse order, so the fixture lets go of the store before the
    // harness, and the server goes last.
    HttpTestServer server;
    test::RealPoolStore harness;
    std::shared_ptr<test::MemoryClipboard> clipboard = std::make_shared<test::MemoryClipboard>();
    std::shared_ptr<AppStore> store;
    // Index 0 loaded "/set" and index 1 loaded "/other". Tests use these entries for their ids and
    // first tabs, not for later state.
    std::vector<BrowserEnvironment> environments;
    // Owned by the fixture and deleted in TearDown, before the store it was built on is released.
    MainWindow* window = nullptr;
};

TEST_F(CookieInspectorTest, ListsOnlyItsEnvironmentsCookiesAndCopiesTheListedOnesExactly) {
    CookieInspectorSheet* sheet = inspect(environments[0]);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(contentOf(*sheet), "list");
    // The rows are in name order, not in the order the server set them, which was sid, theme,
    // empty.
    EXPECT_EQ(listedNames(*sheet), (std::vector<std::string>{"empty", "sid", "theme"}));
    EXPECT_EQ(countOf(*sheet), "3 of 3 cookies");

    click(*findNamed<Gtk::Button>(*sheet, "copy-header"));
    // The copy follows the order of the list, and a cookie without a value keeps its equals sign.
    EXPECT_EQ(clipboard->text, "empty=; sid=token123; theme=dark");
    EXPECT_EQ(*store->toastMessage.get(), "Copied 3 cookies as Cookie header");

    // The search narrows what is listed and what is copied.
    findNamed<Gtk::SearchEntry>(*sheet, "search")->set_text("  SID ");
    // GTK sends search-changed 150 ms after the last change of the text, so a list fed by that
    // signal would not be ready in 50 ms. The sheet has to react to the text change itself.
    runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(listedNames(*sheet), (std::vector<std::string>{"sid"}));
    EXPECT_EQ(countOf(*sheet), "1 of 3 cookies");
    click(*findNamed<Gtk::Button>(*sheet, "copy-json"));
    // The output is compared as exact text: keys in alphabetical order, two-space indents, an
    // array even for one cookie, and no expiry key because "sid" has none.
    EXPECT_EQ(clipboard->text, "[\n"
                               "  {\n"
                               "    \"domain\": \"127.0.0.1\",\n"
                               "    \"isHTTPOnly\": true,\n"
                               "    \"isSecure\": false,\n"
                               "    \"name\": \"sid\",\n"
                               "    \"path\": \"/\",\n"
                               "    \"value\": \"token123\",\n"
                               "    \"version\": 0\n"
                               "  }\n"
                               "]");
    EXPECT_EQ(*store->toastMessage.get(), "Copied 1 cookie as JSON");
    click(*rowButton(*sheet, "sid", "copy-cookie"));
    EXPECT_EQ(clipboard->text, "sid=token123");
    EXPECT_EQ(*store->toastMessage.get(), "Copied cookie \"sid\"");

    findNamed<Gtk::SearchEntry>(*sheet, "search")->set_text("nothing like it");
    runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(contentOf(*sheet), "empty");
    EXPECT_EQ(countOf(*sheet), "0 of 3 cookies");
    // Copying works on the listed cookies, so it is off when none are listed. Clearing works on
    // the whole environment and stays on while 3 cookies are stored.
    EXPECT_FALSE(findNamed<Gtk::Button>(*sheet, "copy-header")->get_sensitive());
    EXPECT_FALSE(findNamed<Gtk::Button>(*sheet, "copy-json")->get_sensitive());
    EXPECT_TRUE(findNamed<Gtk::Button>(*sheet, "clear")->get_sensitive());

    // The current-site filter keeps the page's own site.
    findNamed<Gtk::SearchEntry>(*sheet, "search")->set_text("");
    auto* site = findNamed<Gtk::ToggleButton>(*sheet, "site-filter");
    ASSERT_NE(site, nullptr);
    site->set_active(true);
    runMainLoopFor(std::chrono::milliseconds(50));
    // All three cookies come from the loopback host of the active tab, so the filter has nothing
    // to remove.
    EXPECT_EQ(listedNames(*sheet).size(), 3u);

    // Done closes it and hands the store's property back.
    click(*findNamed<Gtk::Button>(*sheet, "done"));
    EXPECT_TRUE(runMainLoopUntil([&] { return shownSheet() == nullptr; }));
    EXPECT_FALSE(store->inspectingCookiesEnvironment.get().has_value());

    // The other environment lists its own cookie only.
    sheet = inspect(environments[1]);
    ASSERT_NE(sheet, nullptr);
    // Both environments visited the same host, so a leak between them would show up here as "sid"
    // or "theme".
    EXPECT_EQ(listedNames(*sheet), (std::vector<std::string>{"other"}));
}

// A long value wraps at any character, and the lines read the value itself: no hyphen is drawn
// where a line breaks.
TEST_F(CookieInspectorTest, ALongValueWrapsWithoutInsertedHyphens) {
    // 312 letters with no space or punctuation, so a line can break only inside the run. That is
    // where Pango may insert hyphens.
    std::string value;
    for (int i = 0; i < 12; ++i) value += "abcdefghijklmnopqrstuvwxyz";
    server.route("/long", HttpTestServer::Response{200, "text/html", "<title>Long</title>",
                                                   {{"Set-Cookie", "long=" + value + "; Path=/"}}});
    store->navigate({.environmentId = environments[1].id, .tabId = environments[1].tabs[0].id}, server.url("/long"));
    // The count goes from 1 to 2 because "other" from the first page is still stored.
    ASSERT_TRUE(runMainLoopUntil([&] { return cookieCount(environments[1]) == 2; }, kPatience));
    CookieInspectorSheet* sheet = inspect(environments[1]);
    ASSERT_NE(sheet, nullptr);
    Gtk::Label* shown = nullptr;
    test::forEachDescendant(*sheet, [&](Gtk::Widget& widget) {
        auto* label = dynamic_cast<Gtk::Label*>(&widget);
        // Comparing the whole text also proves that the value was not cut for display.
        if (label && widget.get_name().raw() == "cookie-value" && label->get_text().raw() == value) shown = label;
    });
    ASSERT_NE(shown, nullptr);
    // Before the label has a width, its layout is not yet wrapped to the size it will be drawn at.
    ASSERT_TRUE(runMainLoopUntil([&] { return shown->get_width() > 0; }));
    PangoLayout* layout = shown->get_layout()->gobj();
    ASSERT_GE(pango_layout_get_line_count(layout), 2);
    // Every line but the last (which may end in an ellipsis) draws one glyph per character of
    // its own text; an inserted hyphen would be one glyph more.
    PangoLayoutLine* first = pango_layout_get_line_readonly(layout, 0);
    // A line is a linked list of runs, and a wrapped line may have more than one, so the glyphs
    // are summed.
    int glyphs = 0;
    for (GSList* run = first->runs; run != nullptr; run = run->next)
        glyphs += static_cast<PangoGlyphItem*>(run->data)->glyphs->num_glyphs;
    // The length of a Pango line is in bytes. The value is plain ASCII, so bytes and characters
    // agree and the numbers can be compared.
    EXPECT_EQ(glyphs, first->length);
    // Guards against a label so narrow that the comparison above would prove little.
    EXPECT_GT(first->length, 10);
}

TEST_F(CookieInspectorTest, ADeletedCookieLeavesTheListAndThePagesNextRequest) {
    CookieInspectorSheet* sheet = inspect(environments[0]);
    ASSERT_NE(sheet, nullptr);
    click(*rowButton(*sheet, "theme", "delete-cookie"));
    // The deletion runs asynchronously. Requiring the "list" page as well keeps the wait from
    // ending on a loading or empty page.
    ASSERT_TRUE(runMainLoopUntil([&] {
        return contentOf(*sheet) == "list" && listedNames(*sheet) == std::vector<std::string>{"empty", "sid"};
    }, kPatience));
    EXPECT_EQ(countOf(*sheet), "2 of 2 cookies");

    const BrowserEnvironment& first = environments[0];
    // The list could be right while the web engine still holds the cookie, so the header the
    // server receives is the real proof.
    store->navigate({.environmentId = first.id, .tabId = first.tabs.front().id}, server.url("/echo"));
    ASSERT_TRUE(runMainLoopUntil([&] { return server.countRequestsTo("/echo") >= 1; }, kPatience));
    const std::string sent = server.requestsTo("/echo").back().header("cookie");
    EXPECT_NE(sent.find("sid=token123"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("theme="), std::string::npos) << sent;
    // The other environment's cookie belongs to the same host, so only the separation of
    // environments keeps it out of this request.
    EXPECT_EQ(sent.find("other="), std::string::npos) << sent;

    // A cookie that is gone by the time it is deleted again changes nothing and breaks nothing.
    auto* pool = dynamic_cast<WebViewPool*>(&store->pool());
    auto cookies = test::awaitTask(pool->cookies(first.id));
    ASSERT_TRUE(cookies);
    for (auto& cookie : *cookies) {
        // Removes "sid" through the pool without telling the sheet, whose row for it is then
        // stale. The name is read before the cookie is moved away, and awaitTask makes sure that
        // the deletion is done before the click below.
        if (std::string(soup_cookie_get_name(cookie.get())) == "sid") test::awaitTask(pool->deleteCookie(std::move(cookie), first.id));
    }
    // Works because the sheet has not reloaded and still has the row. Afterwards "sid" must be
    // gone from the list, although there was nothing left to delete.
    click(*rowButton(*sheet, "sid", "delete-cookie"));
    ASSERT_TRUE(runMainLoopUntil([&] {
        return contentOf(*sheet) == "list" && listedNames(*sheet) == std::vector<std::string>{"empty"};
    }, kPatience));
}

TEST_F(CookieInspectorTest, TheConfirmedClearEmptiesTheEnvironmentAndLeavesTheOtherAlone) {
    CookieInspectorSheet* sheet = inspect(environments[0]);
    ASSERT_NE(sheet, nullptr);
    click(*findNamed<Gtk::Button>(*sheet, "clear"));
    Gtk::MessageDialog* dialog = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (dialog = test::shownMessageDialog()) != nullptr; }));
    // The dialog is a separate toplevel, so it is looked up through its own helper and not inside
    // the sheet. Its buttons are then found by their English labels.
    EXPECT_EQ(dialog->property_text().get_value(), "Clear data for \"Environment 1\"?");
    Gtk::Button* confirm = nullptr;
    test::forEachDescendant(*dialog, [&](Gtk::Widget& widget) {
        if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && button->get_label().raw() == "Clear Cookies & Cache")
            confirm = button;
    });
    ASSERT_NE(confirm, nullptr);
    click(*confirm);
    ASSERT_TRUE(runMainLoopUntil([&] { return contentOf(*sheet) == "empty"; }, kPatience));
    // The search that matches nothing ends on the same "empty" page, so the text is what shows
    // that the store is really empty.
    EXPECT_EQ(findNamed<Gtk::Label>(*sheet, "empty-text")->get_text(), "No cookies stored in this environment");
    EXPECT_EQ(countOf(*sheet), "0 of 0 cookies");
    EXPECT_FALSE(findNamed<Gtk::Button>(*sheet, "clear")->get_sensitive());
    EXPECT_TRUE(runMainLoopUntil([&] {
        return store->toastMessage.get() && *store->toastMessage.get() == "Cleared cookies & cache for \"Environment 1\"";
    }));
    EXPECT_EQ(cookieCount(environments[1]), 1u);
}

TEST_F(CookieInspectorTest, ReturnOrEscapeInTheClearQuestionClearsNothing) {
    CookieInspectorSheet* sheet = inspect(environments[0]);
    ASSERT_NE(sheet, nullptr);
    // The question is opened anew for each key, so the first key must have closed it without
    // leaving the sheet unusable.
    for (const auto& key : test::kReturnAndEscape) {
        SCOPED_TRACE(key.name);
        click(*findNamed<Gtk::Button>(*sheet, "clear"));
        test::answerConfirmationWithKey(key.keysym, "Cancel", "Clear Cookies & Cache");
        // Nothing is expected to happen, so there is no condition to wait for. The pause gives a
        // wrongly started clear time to show in the counts below.
        runMainLoopFor(std::chrono::milliseconds(300));
        EXPECT_EQ(cookieCount(environments[0]), 3u);
        EXPECT_EQ(countOf(*sheet), "3 of 3 cookies");
    }
}

TEST_F(CookieInspectorTest, ThousandsOfCookiesAreCountedAllButOnlyTheRowsInViewAreBuilt) {
    ASSERT_NO_FATAL_FAILURE(importBulkCookies(3000));

    CookieInspectorSheet* sheet = inspect(environments[0]);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(countOf(*sheet), "3003 of 3003 cookies");
    // Counts row widgets whether or not they are drawn, so rows built in advance are included. The
    // limit of 300 is loose, but a list with a row for each of the 3003 cookies would be far over
    // it.
    int built = 0;
    test::forEachDescendant(*sheet, [&](Gtk::Widget& widget) {
        if (widget.get_name().raw() == "cookie-row") ++built;
    });
    EXPECT_GT(built, 0);
    EXPECT_LT(built, 300);
    // The last bulk cookie is well outside the rows built so far, so finding it shows that the
    // search reads the cookies and not the widgets. The capitals check case again.
    findNamed<Gtk::SearchEntry>(*sheet, "search")->set_text("BULK2999");
    runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(listedNames(*sheet), (std::vector<std::string>{"bulk2999"}));
    EXPECT_EQ(countOf(*sheet), "1 of 3003 cookies");
}

// Each key typed changes the list in place: the rows of cookies that stay listed are the same
// rows, narrowing and widening again, rather than every row in view built anew at each key.
TEST_F(CookieInspectorTest, TheSearchKeepsTheRowsOfTheCookiesItStillLists) {
    ASSERT_NO_FATAL_FAILURE(importBulkCookies(300));
    CookieInspectorSheet* sheet = inspect(environments[0]);
    ASSERT_NE(sheet, nullptr);
    auto* search = findNamed<Gtk::SearchEntry>(*sheet, "search");
    search->set_text("bulk00");
    runMainLoopFor(std::chrono::milliseconds(100));
    // 100 bulk cookies match out of 300 imported and 3 set by the page.
    ASSERT_EQ(countOf(*sheet), "100 of 303 cookies");
    Gtk::Widget* first = rowOf(*sheet, "bulk0001");
    Gtk::Widget* second = rowOf(*sheet, "bulk0002");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The steps narrow the list to 10 cookies, widen it to 100 and narrow it again. The last text
    // differs in case and has a trailing space, which must not count as a new search. The two
    // watched cookies match in all three steps.
    for (const char* text : {"bulk000", "bulk00", "BULK000 "}) {
        SCOPED_TRACE(text);
        search->set_text(text);
        runMainLoopFor(std::chrono::milliseconds(100));
        EXPECT_EQ(rowOf(*sheet, "bulk0001"), first);
        EXPECT_EQ(rowOf(*sheet, "bulk0002"), second);
    }
    EXPECT_EQ(countOf(*sheet), "10 of 303 cookies");
    EXPECT_EQ(listedNames(*sheet).front(), "bulk0000");
}

// A deleted cookie far down a long list leaves it as one row: the list stays where it was
// scrolled, and the rows around it stay as they are.
TEST_F(CookieInspectorTest, ADeletedCookieDownTheListLeavesItWhereTheListStands) {
    ASSERT_NO_FATAL_FAILURE(importBulkCookies(300));
    CookieInspectorSheet* sheet = inspect(environments[0]);
    ASSERT_NE(sheet, nullptr);
    // The list page is itself the scrolled window, so its adjustment gives the position directly.
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(findNamed<Gtk::Stack>(*sheet, "content")->get_child_by_name("list"));
    ASSERT_NE(scroller, nullptr);
    auto adjustment = scroller->get_vadjustment();
    // Half way down, once the list knows its height.
    ASSERT_TRUE(runMainLoopUntil([&] {
        // An adjustment clamps its value to the range it knows, so this does nothing until the
        // list has a height. Repeating it in the wait makes it take effect as soon as it can.
        adjustment->set_value(adjustment->get_upper() / 2);
        return adjustment->get_value() > 0;
    }));
    // The rows at the new position have to be built before their names can be read.
    runMainLoopFor(std::chrono::milliseconds(200));
    const double scrolled = adjustment->get_value();
    const std::vector<std::string> before = listedNames(*sheet);
    ASSERT_GE(before.size(), 3u);
    // With at least 3 names the middle index is 1 or more, so the row above exists: for 3 names
    // the deleted one is index 1 and its neighbour is index 0.
    const std::string gone = before[before.size() / 2];
    const std::string above = before[before.size() / 2 - 1];
    Gtk::Widget* aboveRow = rowOf(*sheet, above);

    click(*rowButton(*sheet, gone, "delete-cookie"));
    ASSERT_TRUE(runMainLoopUntil([&] { return countOf(*sheet) == "302 of 302 cookies"; }, kPatience));
    runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(rowOf(*sheet, gone), nullptr);
    // The same pointer means that the neighbour was kept. A full reload of the list could show the
    // same names and still fail here.
    EXPECT_EQ(rowOf(*sheet, above), aboveRow);
    // One pixel of tolerance covers rounding in the layout, while a jump to the top or a shift by
    // a whole row would exceed it.
    EXPECT_NEAR(adjustment->get_value(), scrolled, 1.0);
    EXPECT_EQ(cookieCount(environments[0]), 302u);
}

TEST_F(CookieInspectorTest, AChangeOfLanguageWhileOpenTranslatesTheSheetAndItsRows) {
    CookieInspectorSheet* sheet = inspect(environments[0]);
    ASSERT_NE(sheet, nullptr);
    // Made after the sheet has opened, so the texts must be replaced in place. It lasts to the end
    // of the test body.
    test::LanguageScope chinese(InterfaceLanguage::zhHans);
    runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(sheet->get_title(), "Environment 1 · Cookie");
    EXPECT_EQ(findNamed<Gtk::Button>(*sheet, "done")->get_label(), "完成");
    EXPECT_EQ(countOf(*sheet), "3 / 3 个 Cookie");
    int sessionBadges = 0;
    test::forEachDescendant(*sheet, [&](Gtk::Widget& widget) {
        auto* label = dynamic_cast<Gtk::Label*>(&widget);
        if (label && label->is_drawable() && label->get_text().raw() == "会话") ++sessionBadges;
    });
    // "empty" and "sid" have no expiry; "theme" has one.
    EXPECT_EQ(sessionBadges, 2);
}

TEST_F(CookieInspectorTest, EscapeOrDeletingTheEnvironmentClosesTheSheet) {
    CookieInspectorSheet* sheet = inspect(environments[0]);
    ASSERT_NE(sheet, nullptr);
    // Escape from the search field, where the typing happens.
    findNamed<Gtk::SearchEntry>(*sheet, "search")->grab_focus();
    // GTK's search entry turns the Escape key into this signal, so the sheet has to handle it to
    // close while the field has the focus.
    g_signal_emit_by_name(findNamed<Gtk::SearchEntry>(*sheet, "search")->gobj(), "stop-search");
    EXPECT_TRUE(runMainLoopUntil([&] { return shownSheet() == nullptr; }));
    EXPECT_FALSE(store->inspectingCookiesEnvironment.get().has_value());

    sheet = inspect(environments[1]);
    ASSERT_NE(sheet, nullptr);
    // A refresh still running when the environment goes.
    click(*findNamed<Gtk::Button>(*sheet, "refresh"));
    // Removing the environment must close the sheet by itself and also empty the property that
    // named it.
    store->deleteEnvironment(environments[1].id);
    EXPECT_TRUE(runMainLoopUntil([&] { return shownSheet() == nullptr; }));
    EXPECT_FALSE(store->inspectingCookiesEnvironment.get().has_value());
    // The refresh may finish after the sheet is gone. Running the loop a little longer lets its
    // result arrive while the test is still there to notice a crash.
    runMainLoopFor(std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace qv

/*
 * Tests the bookmarks settings pane on a real store, from its scope picker and rows to the editor,
 * delete and import windows it opens. The base fixture puts the pane in a window; derived ones
 * move it to a private X server for real pointer input, or add a label whose text can be dragged.
 * A test changes the store or works a control, lets the main loop run where the result comes
 * later, then compares the rows on show with the stored order. Titles of one letter make an order
 * readable as a string such as "BWA".
 */
#include "settings/BookmarksSettingsPane.hpp"

#include "platform/gtk/Appearance.hpp"
#include "settings/BookmarkDestinationPicker.hpp"
#include "settings/BookmarkEditorSheet.hpp"
#include "settings/BookmarkImportSheet.hpp"
#include "store/AppStore.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/LanguageScope.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/FaviconService.hpp"
#include "web/FaviconTestSupport.hpp"
#include "widgets/FaviconImageView.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WidgetPicture.hpp"

#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/dragsource.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::runMainLoopFor;
using test::runMainLoopUntil;

void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// The pane in a window of its own, on a real store.
class BookmarksPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.makeStore();
        store->createWorkspace("Work", WorkspaceIcon::work, EnvColor::blue);
        work = store->workspaces.get().back().id;
        // The picker lists all bookmarks at 0, the global ones at 1 and the workspaces from 2. The
        // new workspace is the last of n, so it stands at 1 + n: with a single workspace, at 2.
        workScope = static_cast<guint>(1 + store->workspaces.get().size());
        pane = std::make_unique<BookmarksSettingsPane>(*store);
        // The display is set ahead of present(), because a window opens on the display it has by
        // then.
        if (GdkDisplay* display = windowDisplay()) gtk_window_set_display(window.gobj(), display);
        window.set_default_size(640, 480);
        window.set_child(*pane);
        window.present();
        ASSERT_TRUE(runMainLoopUntil([&] { return pane->get_mapped(); }));
    }
    // Open sheets go first, then the pane leaves the window before it is deleted, with loop time
    // after each step for the closing work. This also runs after a skipped SetUp, when the pane is
    // still null.
    void TearDown() override {
        if (auto* editor = test::shownWindow<BookmarkEditorSheet>()) editor->dismiss();
        if (auto* sheet = test::shownWindow<BookmarkImportSheet>()) sheet->dismiss();
        runMainLoopFor(20ms);
        window.unset_child();
        pane.reset();
        runMainLoopFor(20ms);
        window.destroy();
    }
    // The display the pane's window opens on; the default one unless a test needs real input.
    virtual GdkDisplay* windowDisplay() { return nullptr; }
    void chooseScope(guint position) {
        pane->scopePicker().set_selected(position);
        runMainLoopFor(20ms);
    }
    // Reads the entry from the picker's model. The model hands over a reference of its own, which
    // is released once the text has been copied.
    std::string scopeLabel(guint position) {
        auto* item = G_OBJECT(g_list_model_get_item(G_LIST_MODEL(pane->scopePicker().get_model()->gobj()), position));
        std::string text = gtk_string_object_get_string(GTK_STRING_OBJECT(item));
        g_object_unref(item);
        return text;
    }
    // Joins the titles of the rows made so far, top to bottom. A long list makes its rows as it is
    // scrolled, so this need not cover the whole store.
    std::string shownTitles() {
        std::string out;
        for (auto* row : pane->rows()) out += row->bookmark().title;
        return out;
    }

    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    Uuid work;
    guint workScope = 0;  // the picker's entry of the workspace
    Gtk::Window window;
    std::unique_ptr<BookmarksSettingsPane> pane;
};

TEST_F(BookmarksPaneTest, EveryScopeShowsTheEmptyStateWithoutBookmarks) {
    EXPECT_EQ(scopeLabel(0), "All Bookmarks (0)");
    for (guint scope : {0u, 1u, workScope}) {
        chooseScope(scope);
        EXPECT_TRUE(pane->showsEmptyState()) << scope;
        EXPECT_FALSE(pane->showsReorderHint());
    }
}

TEST_F(BookmarksPaneTest, ScopesListTheirBookmarksAndOnlyAllReorders) {
    store->saveBookmark("A", "https://a.example/", std::nullopt);
    store->saveBookmark("B", "https://b.example/", std::nullopt);
    store->saveBookmark("W", "https://w.example/", work);
    EXPECT_EQ(shownTitles(), "ABW");
    EXPECT_TRUE(pane->showsReorderHint());
    EXPECT_EQ(pane->rows()[2]->scopeLabel().get_text(), "Work");
    EXPECT_EQ(pane->rows()[0]->scopeLabel().get_text(), "Global");
    chooseScope(1);
    EXPECT_EQ(shownTitles(), "AB");
    EXPECT_FALSE(pane->showsReorderHint());
    // Positions count within the scope on show. Were this drop obeyed, A would go after B and the
    // store would start with B.
    pane->dropRow(0, 1);
    EXPECT_EQ(store->bookmarks.get()[0].title, "A") << "no reordering outside the all scope";
    chooseScope(workScope);
    EXPECT_EQ(shownTitles(), "W");
    EXPECT_EQ(scopeLabel(0), "All Bookmarks (3)");
    EXPECT_EQ(scopeLabel(workScope), "Work");

    chooseScope(0);
    // Going down, a row lands after its target; going up, before it. From ABW, 0 onto 2 gives BWA,
    // and 2 onto 0 then brings A back to the front.
    pane->dropRow(0, 2);
    EXPECT_EQ(shownTitles(), "BWA") << "dropped on the last row, the first goes after it";
    pane->dropRow(2, 0);
    EXPECT_EQ(shownTitles(), "ABW");
}

TEST_F(BookmarksPaneTest, AddStartsOnTheScopesWorkspaceAndImportOnGlobalFromAll) {
    // Makes the workspace active, which is what Add goes by in the all scope; in the global scope
    // further down it plays no part.
    store->switchWorkspace(work);
    click(pane->addButton());
    BookmarkEditorSheet* editor = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (editor = test::shownWindow<BookmarkEditorSheet>()) != nullptr; }));
    EXPECT_EQ(editor->visibilityPicker().destination(), work);
    editor->urlEntry().set_text("https://new.example/");
    click(editor->saveButton());
    ASSERT_EQ(store->bookmarks.get().size(), 1u);
    EXPECT_EQ(store->bookmarks.get()[0].workspaceId, work);
    runMainLoopFor(20ms);

    chooseScope(1);
    click(pane->addButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return (editor = test::shownWindow<BookmarkEditorSheet>()) != nullptr; }));
    EXPECT_EQ(editor->visibilityPicker().destination(), std::nullopt);
    editor->dismiss();
    runMainLoopFor(20ms);

    const std::string chrome = (std::filesystem::path(QV_SOURCE_DIR) / "tests/backup/fixtures/bookmarks/chrome.html").string();
    // The workspace is still active here, yet an import from the all scope starts on global:
    // import goes by the chosen scope alone.
    for (auto [scope, expected] : {std::pair<guint, std::optional<Uuid>>{0, std::nullopt}, {workScope, work}}) {
        chooseScope(scope);
        pane->importFile(chrome);
        BookmarkImportSheet* sheet = nullptr;
        ASSERT_TRUE(runMainLoopUntil([&] { return (sheet = test::shownWindow<BookmarkImportSheet>()) != nullptr; }));
        EXPECT_EQ(sheet->destinationPicker().destination(), expected) << scope;
        sheet->dismiss();
        runMainLoopFor(20ms);
    }
}

// An exported bookmarks file of `links` links in folders of 100; the first is an address the
// test saves beforehand.
std::filesystem::path writeLargeBookmarksFile(const std::filesystem::path& path, int links) {
    // Link 0 opens Folder 0; link 100 closes that list and opens Folder 1, and so on, so 20000
    // links make 200 folders. The last line written closes the last folder and the outer list. The
    // stream is closed on return, so the file is complete when the caller gets the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    for (int i = 0; i < links; ++i) {
        if (i % 100 == 0) out << (i ? "</DL><p>\n" : "") << "<DT><H3>Folder " << i / 100 << "</H3>\n<DL><p>\n";
        out << "<DT><A HREF=\"https://link" << i << ".example.org/page\">Page " << i << "</A>\n";
    }
    out << "</DL><p>\n</DL><p>\n";
    return path;
}

// Thousands of links go in a slice at a time while the sheet shows how far it has come; Cancel
// halfway leaves the bookmarks exactly as they were, and an import left to run adds them all.
TEST_F(BookmarksPaneTest, ALargeImportShowsItsProgressAndCancelTakesItAllBack) {
    // Link 0 is the address saved beforehand, so 19999 of the 20000 are new and the store ends
    // with 1 + 19999 = 20000 bookmarks.
    constexpr int kLinks = 20000;
    store->saveBookmark("Known", "https://link0.example.org/page", std::nullopt);
    const auto before = store->bookmarks.get();
    const auto file = writeLargeBookmarksFile(harness.dir.path() / "large.html", kLinks);
    // The cancelled run comes first because it has to leave the store as it was; the second run
    // then starts from the same bookmarks.
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "left to run");
        pane->importFile(file.string());
        BookmarkImportSheet* sheet = nullptr;
        ASSERT_TRUE(runMainLoopUntil([&] { return (sheet = test::shownWindow<BookmarkImportSheet>()) != nullptr; }, 30s));
        ASSERT_TRUE(runMainLoopUntil([&] { return sheet->get_mapped(); }));
        click(sheet->importButton());
        EXPECT_TRUE(sheet->isImporting());
        // Checked before the loop runs again, so just the slice done by the click itself is in.
        EXPECT_LT(store->bookmarks.get().size(), before.size() + kLinks - 1) << "not all in one go";
        EXPECT_FALSE(sheet->importButton().get_sensitive());
        EXPECT_FALSE(sheet->selectAllButton().get_sensitive());
        EXPECT_TRUE(sheet->cancelButton().get_sensitive());
        ASSERT_TRUE(runMainLoopUntil([&] { return sheet->showsProgress(); }, 30s));
        // A fraction strictly between 0 and 1 makes sure that Cancel comes in the middle, with
        // slices both done and still to come.
        EXPECT_GT(sheet->progressFraction(), 0.0);
        EXPECT_LT(sheet->progressFraction(), 1.0);
        if (cancel) {
            click(sheet->cancelButton());
            // The bookmarks are taken back within the click. The wait below then gives a slice
            // that is still queued the chance to run and be noticed.
            EXPECT_EQ(store->bookmarks.get(), before);
            runMainLoopFor(100ms);
            EXPECT_FALSE(test::shownWindow<BookmarkImportSheet>());
            EXPECT_EQ(store->bookmarks.get(), before) << "no slice comes after Cancel";
            EXPECT_EQ(shownTitles(), "Known");
        } else {
            ASSERT_TRUE(runMainLoopUntil([&] { return !test::shownWindow<BookmarkImportSheet>(); }, 120s));
            const auto after = store->bookmarks.get();
            ASSERT_EQ(after.size(), before.size() + kLinks - 1);
            // Index 0 is still the bookmark saved at the start. Page 0 had the same address and
            // was left out, so page 1 follows.
            EXPECT_EQ(after[1].title, "Page 1");
            EXPECT_EQ(after.back().title, "Page " + std::to_string(kLinks - 1));
            EXPECT_EQ(store->toastMessage.get(), "Imported 19999 bookmarks \u00b7 Skipped 1 already saved");
        }
    }
}

// The file is read away from the window; a window closed or gone by the time it has been read
// gets no sheet, while one still open does.
TEST_F(BookmarksPaneTest, AWindowClosedWhileItsFileIsReadGetsNoSheet) {
    const auto file = writeLargeBookmarksFile(harness.dir.path() / "large.html", 20000).string();
    // Two ways for a window to go: one is hidden while its object lives on, the other is deleted
    // outright.
    auto hidden = std::make_unique<Gtk::Window>();
    auto destroyed = std::make_unique<Gtk::Window>();
    for (auto* other : {hidden.get(), destroyed.get()}) {
        other->present();
        importBookmarksFile(*other, *store, file, std::nullopt);
    }
    // No loop turn passes between the requests and these two lines, so a sheet that comes through
    // the loop finds both windows gone.
    hidden->hide();
    destroyed.reset();
    pane->importFile(file);
    BookmarkImportSheet* sheet = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (sheet = test::shownWindow<BookmarkImportSheet>()) != nullptr; }, 30s));
    // The pane's own sheet may be the first to come, so time is left for a wrong one to follow.
    runMainLoopFor(500ms);
    int sheets = 0;
    // shownWindow gives a single window; counting the sheets takes a walk over the toplevels,
    // leaving out those not visible.
    for (auto* toplevel : Gtk::Window::list_toplevels())
        if (auto* shown = dynamic_cast<BookmarkImportSheet*>(toplevel); shown && shown->get_visible()) {
            ++sheets;
            EXPECT_EQ(shown->get_transient_for(), &window);
        }
    EXPECT_EQ(sheets, 1);
    sheet->dismiss();
    runMainLoopFor(20ms);
    hidden.reset();
}

TEST_F(BookmarksPaneTest, RowsEditAndDeleteThroughTheStore) {
    store->saveBookmark("Mail", "https://mail.example/", std::nullopt);
    auto* row = pane->rows().at(0);
    EXPECT_FALSE(row->editButton().get_can_target()) << "hover buttons take no clicks without the pointer";
    // Stands in for the pointer being over the row, which turns the buttons from ignoring clicks
    // to taking them.
    row->setHovering(true);
    EXPECT_TRUE(row->editButton().get_can_target());
    click(row->editButton());
    BookmarkEditorSheet* editor = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (editor = test::shownWindow<BookmarkEditorSheet>()) != nullptr; }));
    EXPECT_EQ(editor->nameEntry().get_text(), "Mail");
    editor->nameEntry().set_text("Inbox");
    click(editor->saveButton());
    // Read without a wait: the pane follows the store within the click that saves.
    EXPECT_EQ(shownTitles(), "Inbox");
    runMainLoopFor(20ms);

    pane->rows().at(0)->activateMenuItem("delete");
    Gtk::MessageDialog* confirm = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (confirm = test::shownWindow<Gtk::MessageDialog>()) != nullptr; }));
    EXPECT_EQ(confirm->property_text().get_value(), "Delete this bookmark?");
    EXPECT_EQ(confirm->property_secondary_text().get_value(),
              "“Inbox” will be removed from the bookmarks bar and start page.");
    // 0 is the response that deletes; the bookmark and its row are gone when the call returns.
    confirm->response(0);
    EXPECT_TRUE(store->bookmarks.get().empty());
    EXPECT_TRUE(pane->showsEmptyState());
}

TEST_F(BookmarksPaneTest, ReturnOrEscapeInTheDeleteQuestionDeletesNothing) {
    store->saveBookmark("Mail", "https://mail.example/", std::nullopt);
    for (const auto& key : test::kReturnAndEscape) {
        SCOPED_TRACE(key.name);
        auto* row = pane->rows().at(0);
        row->setHovering(true);
        click(row->deleteButton());
        test::answerConfirmationWithKey(key.keysym, "Cancel", "Delete");
        EXPECT_EQ(store->bookmarks.get().size(), 1u);
    }
}

// One bookmark changed by a person leaves every other row the same widget, and the focus on
// the row that had it; a row made again for a new address takes the focus with it.
TEST_F(BookmarksPaneTest, ChangingOneBookmarkKeepsTheOtherRowsAndTheFocus) {
    for (const char* name : {"A", "B", "C", "D"})
        store->saveBookmark(name, std::string("http://127.0.0.1:9/") + name + "/", std::nullopt);
    // Keyed by id, so a bookmark's widget can be followed when its position or title changes.
    auto rowsById = [&] {
        std::map<Uuid, BookmarkSettingsRow*> out;
        for (auto* row : pane->rows()) out.emplace(row->bookmark().id, row);
        return out;
    };
    auto rowTitled = [&](const std::string& title) -> BookmarkSettingsRow* {
        for (auto* row : pane->rows())
            if (row->bookmark().title == title) return row;
        return nullptr;
    };
    // The list wraps each row in a list row that can take the focus itself, so focus on the
    // wrapper or on anything inside it counts.
    auto focusIsIn = [&](BookmarkSettingsRow& row) {
        Gtk::Widget* focus = window.get_focus();
        Gtk::Widget* listRow = row.get_parent();
        return focus && (focus == listRow || focus->is_ancestor(*listRow));
    };
    // The change is made between opening the editor and Save. The wait at the end lets the sheet
    // close, so that the next lookup does not find it again.
    auto edit = [&](const std::string& title, const std::function<void(BookmarkEditorSheet&)>& change) {
        click(rowTitled(title)->editButton());
        BookmarkEditorSheet* editor = nullptr;
        ASSERT_TRUE(runMainLoopUntil([&] { return (editor = test::shownWindow<BookmarkEditorSheet>()) != nullptr; }));
        change(*editor);
        click(editor->saveButton());
        runMainLoopFor(20ms);
    };
    auto* focused = rowTitled("C");
    focused->get_parent()->grab_focus();
    ASSERT_TRUE(focusIsIn(*focused));

    struct Step {
        const char* what;
        std::function<void()> change;
        std::string titles;
    };
    // The steps build on one another: ABCD, renamed to ABeeCD, then D dropped on the first row for
    // DABeeC, then A deleted for DBeeC. C is left alone throughout, so its row pointer stays good
    // until the address edit below.
    const Step steps[] = {
        {"a rename through the editor",
         [&] { edit("B", [](BookmarkEditorSheet& editor) { editor.nameEntry().set_text("Bee"); }); }, "ABeeCD"},
        {"a move by a drop", [&] { pane->dropRow(3, 0); runMainLoopFor(20ms); }, "DABeeC"},
        {"a deletion through the row's menu",
         [&] {
             rowTitled("A")->activateMenuItem("delete");
             Gtk::MessageDialog* confirm = nullptr;
             ASSERT_TRUE(runMainLoopUntil([&] { return (confirm = test::shownWindow<Gtk::MessageDialog>()) != nullptr; }));
             confirm->response(0);
             runMainLoopFor(20ms);
         },
         "DBeeC"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const auto before = rowsById();
        step.change();
        EXPECT_EQ(shownTitles(), step.titles);
        // Goes over the rows that are there after the change, so a deleted bookmark is not looked
        // up. The changed bookmark is compared too: a rename or a move has to keep its own widget
        // as well.
        for (auto [id, row] : rowsById()) {
            if (before.contains(id)) {
                EXPECT_EQ(row, before.at(id)) << row->bookmark().title << " was made again";
            }
        }
        EXPECT_TRUE(focusIsIn(*focused));
    }

    const auto before = rowsById();
    // A new address, unlike a new name, gives the bookmark a new widget. The old pointer is
    // compared below but no longer followed.
    edit("C", [](BookmarkEditorSheet& editor) { editor.urlEntry().set_text("http://127.0.0.1:9/sea/"); });
    auto* remade = rowTitled("C");
    ASSERT_NE(remade, nullptr);
    EXPECT_NE(remade, focused);
    EXPECT_EQ(rowTitled("D"), before.at(rowTitled("D")->bookmark().id));
    EXPECT_TRUE(focusIsIn(*remade));
}

// The pane on the private X server, for real pointer events.
class BookmarksPanePointerTest : public BookmarksPaneTest {
protected:
    GdkDisplay* windowDisplay() override { return test::sharedPrivateXServer().display(); }
    void SetUp() override {
        // Checked before the base's SetUp, since a null display would put the window on the
        // default one.
        if (!test::sharedPrivateXServer().display()) GTEST_SKIP() << "needs Xvfb";
        BookmarksPaneTest::SetUp();
        // A failure or skip in the base returns from the base's SetUp alone, and the pane may not
        // be there for the pointer.
        if (HasFatalFailure() || IsSkipped()) return;
        pointer = std::make_unique<test::FakeInput>(*pane);
        if (!pointer->usable()) GTEST_SKIP() << "needs an X server with the test extension";
    }
    void TearDown() override {
        pointer.reset();
        BookmarksPaneTest::TearDown();
    }
    std::unique_ptr<test::FakeInput> pointer;
};

TEST_F(BookmarksPanePointerTest, DraggingARowWithThePointerMovesItsBookmark) {
    for (const char* name : {"A", "B", "C"})
        store->saveBookmark(name, std::string("http://127.0.0.1:9/") + name + "/", std::nullopt);
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->rows().size() == 3 && pane->rows()[2]->get_mapped(); }));
    runMainLoopFor(300ms);
    struct Case {
        const char* name;
        int from, onto;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"down onto the last row: after it", 0, 2, "BCA"},
        {"up onto the first row: before it", 2, 0, "ABC"},
    };
    // The cases share one list: the first turns ABC into BCA, and the second starts there and
    // brings A back to the front. The rows are fetched again in each pass because their order has
    // changed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gtk::Widget& from = *pane->rows()[c.from];
        Gtk::Widget& onto = *pane->rows()[c.onto];
        // The last argument is true for a drag down the list and false for one up it.
        test::dragRowOnto(*pointer, from, onto, 20, c.onto > c.from);
        EXPECT_TRUE(runMainLoopUntil([&] { return shownTitles() == c.after; })) << shownTitles();
        std::string stored;
        for (const auto& bookmark : store->bookmarks.get()) stored += bookmark.title;
        // The rows alone could show a move that was not stored, so the store's own order is
        // compared too.
        EXPECT_EQ(stored, c.after);
        runMainLoopFor(300ms);
    }
}

// The rows a change leaves alone still say what they show and where they stand: a row below a
// deleted one drags its own bookmark, and a renamed workspace renames the capsule of every row.
TEST_F(BookmarksPanePointerTest, RowsLeftByAChangeDragTheirOwnBookmarkAndFollowTheirWorkspace) {
    for (const char* name : {"A", "B", "C", "D"})
        store->saveBookmark(name, std::string("http://127.0.0.1:9/") + name + "/", work);
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->rows().size() == 4; }));
    auto rowTitled = [&](const std::string& title) -> BookmarkSettingsRow* {
        for (auto* row : pane->rows())
            if (row->bookmark().title == title) return row;
        return nullptr;
    };
    // D keeps its widget while its position goes from 3 to 2 when A is deleted. A drag that still
    // carried 3 would no longer name D.
    BookmarkSettingsRow* d = rowTitled("D");
    rowTitled("A")->activateMenuItem("delete");
    Gtk::MessageDialog* confirm = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (confirm = test::shownWindow<Gtk::MessageDialog>()) != nullptr; }));
    test::pressDialogButton(*confirm, "Delete");
    ASSERT_TRUE(runMainLoopUntil([&] { return shownTitles() == "BCD"; })) << shownTitles();
    ASSERT_EQ(rowTitled("D"), d);

    ASSERT_TRUE(runMainLoopUntil([&] { return d->get_mapped(); }));
    runMainLoopFor(300ms);
    test::dragRowOnto(*pointer, *d, *rowTitled("B"), 20, false);
    EXPECT_TRUE(runMainLoopUntil([&] { return shownTitles() == "DBC"; })) << shownTitles();
    std::string stored;
    for (const auto& bookmark : store->bookmarks.get()) stored += bookmark.title;
    EXPECT_EQ(stored, "DBC");

    // Changes no bookmark, just the workspace they are in; the rows still have to take on the new
    // name.
    store->updateWorkspace(work, "Office", WorkspaceIcon::work, EnvColor::blue);
    runMainLoopFor(20ms);
    for (auto* row : pane->rows()) EXPECT_EQ(row->scopeLabel().get_text(), "Office") << row->bookmark().title;
}

TEST_F(BookmarksPanePointerTest, ManyBookmarksGetRowsAsTheListIsScrolled) {
    std::vector<BookmarkItem> many;
    // Every third bookmark, from 0 to 297, is in the workspace: 100 there and 200 global.
    for (int i = 0; i < 300; ++i)
        many.push_back({.title = "Site " + std::to_string(i), .urlString = "http://127.0.0.1:9/" + std::to_string(i),
                        .workspaceId = i % 3 == 0 ? std::optional<Uuid>(work) : std::nullopt});
    store->bookmarks.set(many);
    runMainLoopFor(100ms);
    const std::size_t first = pane->rows().size();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, many.size()) << "a row was made for every bookmark before the pane showed";
    EXPECT_EQ(scopeLabel(0), "All Bookmarks (300)") << "the picker counts every bookmark, not the rows";
    EXPECT_TRUE(pane->showsReorderHint());

    // Down the list with the wheel: more rows come before the end of those made is reached.
    // Then on to the end as dragging the scroll bar there does (the wheel would take a minute on
    // a busy machine): rows keep coming, in the store's order, until the last bookmark's.
    const auto scrollToTheEnd = [&](std::size_t expected) {
        const std::size_t before = pane->rows().size();
        // Wheel events go to what is under the pointer, so it rests in the middle of the pane.
        pointer->moveTo(*pane, pane->get_width() / 2.0, pane->get_height() / 2.0);
        if (!runMainLoopUntil(
                [&] {
                    // Button 5 is the wheel turned down in X. Ten notches are sent at each check,
                    // until rows are added or ten seconds have passed.
                    for (int i = 0; i < 10; ++i) {
                        pointer->press(5);
                        pointer->release(5);
                    }
                    return pane->rows().size() > before;
                },
                std::chrono::seconds(10)))
            return testing::AssertionFailure() << "the wheel brought no more rows than " << before;
        auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(pane->rows().front()->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
        if (!scroller) return testing::AssertionFailure() << "no scrolled window";
        const auto adjustment = scroller->get_vadjustment();
        if (!runMainLoopUntil([&] {
                // The bottom is worked out anew at each check, because the rows just added have
                // made the list longer.
                adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
                return pane->rows().size() == expected;
            }))
            return testing::AssertionFailure() << pane->rows().size() << " of " << expected << " rows";
        return testing::AssertionSuccess();
    };
    ASSERT_TRUE(scrollToTheEnd(many.size()));
    for (std::size_t i = 0; i < many.size(); ++i) ASSERT_EQ(pane->rows()[i]->bookmark().id, many[i].id) << i;
    // A row made late drags like the first ones: its position is the bookmark's own.
    pane->dropRow(pane->rows().back()->position(), 0);
    EXPECT_EQ(store->bookmarks.get().front().id, many.back().id);

    // Another scope lists from all its bookmarks, starting again with a first batch.
    chooseScope(1);
    // The global scope has 200 bookmarks, so fewer than 200 rows means that it did not build them
    // all at once.
    EXPECT_LT(pane->rows().size(), 200u);
    EXPECT_EQ(pane->rows().front()->bookmark().title, "Site 299") << "moved first, and global";
    ASSERT_TRUE(scrollToTheEnd(200u)) << "the global ones";
}

// Text dragged in from elsewhere (a page, an entry) onto a row: the pane shows a label above the
// list that offers a row's position as plain text, as a page could.
class BookmarksPaneTextDropTest : public BookmarksPanePointerTest {
protected:
    void SetUp() override {
        BookmarksPanePointerTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        auto source = Gtk::DragSource::create();
        // Both actions are offered, so that the drag is not turned down merely for its action.
        source->set_actions(Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
        // The handler is connected ahead of the default one and offers a plain string. With three
        // rows in the list, 2 is a real position, so the text looks just like one.
        source->signal_prepare().connect(
            [](double, double) {
                Glib::Value<Glib::ustring> value;
                value.init(value.value_type());
                value.set("2");
                return Gdk::ContentProvider::create(value);
            },
            false);
        source->signal_drag_begin().connect([this](const Glib::RefPtr<Gdk::Drag>&) { textDragBegan = true; });
        source->signal_drag_end().connect([this](const Glib::RefPtr<Gdk::Drag>&, bool) { textDragEnded = true; });
        text.add_controller(source);
        text.set_size_request(-1, 40);
        // A widget has one parent at a time, so the pane leaves the window before it goes into the
        // box.
        window.unset_child();
        content.append(text);
        content.append(*pane);
        pane->set_vexpand(true);
        window.set_child(content);
        ASSERT_TRUE(runMainLoopUntil([&] { return pane->get_mapped() && text.get_mapped(); }));
    }
    // The box belongs to this class and is destroyed before the base's pane, so the pane is taken
    // out of it first. The check covers a SetUp that stopped before the pane was made or moved.
    void TearDown() override {
        window.unset_child();
        if (pane && pane->get_parent() == &content) content.remove(*pane);
        BookmarksPanePointerTest::TearDown();
    }
    Gtk::Box content{Gtk::Orientation::VERTICAL};
    Gtk::Label text{"2"};
    // These two tell a drop that was refused from a drag that did not start.
    bool textDragBegan = false;
    bool textDragEnded = false;
};

TEST_F(BookmarksPaneTextDropTest, TextDraggedOntoARowMovesNothing) {
    for (const char* name : {"A", "B", "C"})
        store->saveBookmark(name, std::string("http://127.0.0.1:9/") + name + "/", std::nullopt);
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->rows().size() == 3 && pane->rows()[2]->get_mapped(); }));
    runMainLoopFor(300ms);
    // Taken as a position, the 2 would move C in front of A and give CAB.
    test::dragRowOnto(*pointer, text, *pane->rows()[0], 20, true);
    ASSERT_TRUE(runMainLoopUntil([&] { return textDragEnded; })) << "the text was never dragged";
    EXPECT_TRUE(textDragBegan);
    runMainLoopFor(300ms);
    EXPECT_EQ(shownTitles(), "ABC");
    std::string stored;
    for (const auto& bookmark : store->bookmarks.get()) stored += bookmark.title;
    EXPECT_EQ(stored, "ABC");
}

TEST_F(BookmarksPanePointerTest, TheRowMenusEditItemOpensTheEditorForItsBookmark) {
    store->saveBookmark("A", "http://127.0.0.1:9/a/", std::nullopt);
    store->saveBookmark("B", "http://127.0.0.1:9/b/", work);
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->rows().size() == 2 && pane->rows()[1]->get_mapped(); }));
    runMainLoopFor(200ms);
    // Button 3 is the secondary one, so the row's menu really opens here, where other tests start
    // its items by name.
    test::clickWidget(*pane->rows()[1], 3);
    Gtk::Popover* menu = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] {
        const auto open = test::openPopovers(*pane);
        menu = open.empty() ? nullptr : open.front();
        return menu && menu->get_mapped();
    }));
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Edit Bookmark…"));
    BookmarkEditorSheet* sheet = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (sheet = test::shownWindow<BookmarkEditorSheet>()) != nullptr; }));
    EXPECT_EQ(sheet->nameEntry().get_text(), "B");
    EXPECT_EQ(sheet->visibilityPicker().destination(), work);
}

// A row shows its site's icon by the route of lists no environment owns: fetched for a site
// an environment without a proxy of its own visited, never for one seen only behind a proxy.
TEST_F(BookmarksPaneTest, RowsShowTheSiteIconsOfSitesVisitedWithoutAProxy) {
    // The icon service is shared by the whole process. It is cleared before and after, so that no
    // icon from another test counts and none is left behind.
    FaviconService::shared().clearCache();
    test::HttpTestServer directSite, proxiedSite;
    for (auto* site : {&directSite, &proxiedSite})
        site->route("/favicon.ico", test::HttpTestServer::Response{200, "image/png", test::iconPng()});
    store->createEnvironment("Direct", EnvColor::blue, "", DeviceMode::desktop, MobilePreset::iphone15, std::nullopt,
                             std::nullopt);
    const Uuid direct = store->environments.get().back().id;
    store->createEnvironment("Proxied", EnvColor::green, "", DeviceMode::desktop, MobilePreset::iphone15, std::nullopt,
                             EnvProxyConfig{.type = ProxyType::http, .host = "127.0.0.1", .port = 9});
    const Uuid proxied = store->environments.get().back().id;
    // The visits settle by which route each site has been seen, so they are recorded before the
    // bookmarks make rows that ask for icons.
    store->recordVisit(directSite.url("/page"), std::string("Direct"), direct);
    store->recordVisit(proxiedSite.url("/page"), std::string("Hidden"), proxied);
    store->saveBookmark("Direct", directSite.url("/page"), std::nullopt);
    store->saveBookmark("Hidden", proxiedSite.url("/page"), std::nullopt);
    ASSERT_EQ(pane->rows().size(), 2u);
    EXPECT_TRUE(runMainLoopUntil([&] { return pane->rows()[0]->icon().showsImage(); }, 10s));
    EXPECT_EQ(directSite.countRequestsTo("/favicon.ico"), 1u);
    // Nothing should happen for the second row, so a fixed time is waited. After it the server's
    // whole request list has to be empty, not just the icon's path.
    runMainLoopFor(300ms);
    EXPECT_FALSE(pane->rows()[1]->icon().showsImage());
    EXPECT_EQ(proxiedSite.requests().size(), 0u) << "a site seen only behind a proxy was fetched directly";
    FaviconService::shared().clearCache();
}

// Renders the pane in light and dark, English and Chinese, into the folder named by
// QV_BOOKMARK_PICTURES (a tool for looking at it; skipped without it).
TEST_F(BookmarksPaneTest, Pictures) {
    const char* folder = std::getenv("QV_BOOKMARK_PICTURES");
    if (!folder) GTEST_SKIP() << test::kSkipUnlessAsked << "set QV_BOOKMARK_PICTURES to a folder to get the pictures";
    store->saveBookmark("Mail", "https://mail.example.com/inbox", work);
    store->saveBookmark("News", "https://news.example.org/", std::nullopt);
    store->saveBookmark("", "https://docs.example.io/guide/getting-started", std::nullopt);
    for (bool dark : {false, true}) {
        for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
            test::LanguageScope scope(language);
            applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
            // Puts one row in its hover state so that its buttons are in the picture; the row is
            // fetched anew in each pass.
            pane->rows().at(1)->setHovering(true);
            runMainLoopFor(200ms);
            const std::string suffix = std::string(dark ? "dark" : "light") + "-" +
                                       (language == InterfaceLanguage::en ? "en" : "zh");
            EXPECT_TRUE(test::saveWidgetPicture(*pane, std::filesystem::path(folder) / ("bookmarks-pane-" + suffix + ".png")));
        }
    }
    // The appearance set in the loop outlasts the test, so the system's own is put back for those
    // that follow.
    applyAppearance(AppAppearance::system);
}

}  // namespace
}  // namespace qv

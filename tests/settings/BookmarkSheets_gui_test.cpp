/*
 * Drives the bookmark editor and import sheets the way a person would and checks what reaches the
 * store. The fixture makes a store with a workspace of its own and a bare parent window; a test
 * presents a sheet over that window, waits until it is mapped, fills entries or ticks folders,
 * clicks, and reads the store. Editor sheets report back through a close callback that is counted.
 * Import sheets appear some main loop turns after their file is handed over, so tests poll for the
 * window; a long import then goes on between frames.
 */
#include "settings/BookmarkDestinationPicker.hpp"
#include "settings/BookmarkEditorSheet.hpp"
#include "settings/BookmarkImportSheet.hpp"

#include "model/JsonCoding.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/gtk/Appearance.hpp"
#include "store/AppStore.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/LanguageScope.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/BookmarkBar.hpp"
#include "window/FakeInput.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WidgetPicture.hpp"

#include <gtkmm/messagedialog.h>
#include <gtkmm/popovermenu.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::runMainLoopFor;
using test::runMainLoopUntil;

// Emitting the signal runs the handlers before this returns and does not look at the button's
// sensitivity, so a disabled button's handler is reached as well.
void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(QV_SOURCE_DIR) / "tests" / "backup" / "fixtures" / "bookmarks" / name;
}

// The sheets over a plain parent window, saving into a real store.
class BookmarkSheetsTest : public ::testing::Test {
protected:
    // A new workspace goes last in the list, which is why its id is read from back(). The window
    // is left unshown, so that a test can first put a bar in it or choose another display.
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.makeStore();
        store->createWorkspace("Work", WorkspaceIcon::work, EnvColor::blue);
        work = store->workspaces.get().back().id;
        parent.set_default_size(800, 600);
    }
    // Runs after a failed assertion too, so a sheet or alert may still be open. Those go first,
    // the loop gets time to finish closing them, and then the parent they stand over is destroyed.
    void TearDown() override {
        if (auto* editor = test::shownWindow<BookmarkEditorSheet>()) editor->dismiss();
        if (auto* sheet = test::shownWindow<BookmarkImportSheet>()) sheet->dismiss();
        if (auto* alert = test::shownWindow<Gtk::MessageDialog>()) alert->response(Gtk::ResponseType::CANCEL);
        runMainLoopFor(20ms);
        parent.destroy();
    }
    void showParent(GdkDisplay* display = nullptr) {
        if (display) gtk_window_set_display(parent.gobj(), display);
        parent.present();
    }
    template <class Sheet>
    void waitMapped(Sheet* sheet) {
        // A mapped sheet can still have no size until its first layout, hence the width check. The
        // assertion leaves just this helper: the failure is recorded and the caller goes on.
        ASSERT_TRUE(runMainLoopUntil([&] { return sheet->get_mapped() && sheet->get_width() > 0; }));
    }
    BookmarkEditorSheet* openEditor(BookmarkEditorOptions options) {
        showParent();
        auto* sheet = BookmarkEditorSheet::present(parent, std::move(options), [this] { ++closed; });
        waitMapped(sheet);
        return sheet;
    }

    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    Uuid work;
    Gtk::Window parent;
    // Runs of the close callback, added up over the editors a test opens: 1 after the first is
    // closed, 2 after the second.
    int closed = 0;
};

TEST_F(BookmarkSheetsTest, AddingSavesWhatWasTypedOnlyOnceAnAddressIsThere) {
    auto* sheet = openEditor(bookmarkCreateOptions(*store, work));
    EXPECT_EQ(sheet->titleLabel().get_text(), "Add Bookmark");
    EXPECT_EQ(sheet->visibilityPicker().destination(), work);
    EXPECT_FALSE(sheet->saveButton().get_sensitive());
    sheet->urlEntry().set_text("  \n ");
    EXPECT_FALSE(sheet->saveButton().get_sensitive()) << "blanks are no address";
    // The click gets past the disabled state, so this shows that the save handler itself refuses
    // blanks and leaves the sheet open.
    click(sheet->saveButton());
    EXPECT_EQ(closed, 0);

    sheet->urlEntry().set_text("example.org/news");
    EXPECT_TRUE(sheet->saveButton().get_sensitive()) << "the name may stay empty";
    sheet->visibilityPicker().select(std::nullopt);
    click(sheet->saveButton());
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(store->bookmarks.get().size(), 1u);
    const BookmarkItem saved = store->bookmarks.get()[0];
    EXPECT_EQ(saved.urlString, "https://example.org/news");
    EXPECT_EQ(saved.title, "example.org") << "the store names a nameless bookmark after its host";
    EXPECT_EQ(saved.workspaceId, std::nullopt);
}

TEST_F(BookmarkSheetsTest, EditingStartsFromTheBookmarkAndCancelLeavesItAlone) {
    store->saveBookmark("Mail", "https://mail.example/", work);
    store->saveBookmark("News", "https://news.example/", std::nullopt);
    const auto mail = store->bookmarks.get()[0];
    const auto news = store->bookmarks.get()[1];

    auto* sheet = openEditor(bookmarkEditOptions(*store, news));
    EXPECT_EQ(sheet->titleLabel().get_text(), "Edit Bookmark");
    EXPECT_EQ(sheet->visibilityPicker().get_selected(), 0u) << "a global bookmark shows the global entry";
    sheet->nameEntry().set_text("Changed");
    click(sheet->cancelButton());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(store->bookmarks.get()[1], news);

    sheet = openEditor(bookmarkEditOptions(*store, mail));
    EXPECT_EQ(sheet->nameEntry().get_text(), "Mail");
    EXPECT_EQ(sheet->urlEntry().get_text(), "https://mail.example/");
    EXPECT_EQ(sheet->visibilityPicker().destination(), work);
    // The blanks around the name are there to be trimmed: " Inbox " is stored as "Inbox". The
    // bookmark keeps its id and its place at index 0, so an edit is not a delete followed by an
    // add.
    sheet->nameEntry().set_text(" Inbox ");
    sheet->urlEntry().set_text("https://inbox.example/");
    sheet->visibilityPicker().select(std::nullopt);
    click(sheet->saveButton());
    EXPECT_EQ(closed, 2);
    const auto edited = store->bookmarks.get()[0];
    EXPECT_EQ(edited.id, mail.id);
    EXPECT_EQ(edited.title, "Inbox");
    EXPECT_EQ(edited.urlString, "https://inbox.example/");
    EXPECT_EQ(edited.workspaceId, std::nullopt);
}

// Runs the editor on a private X server and types real key events, since what is tested is how
// Return and Escape get from the focused URL field to the sheet. A button click would not touch
// that route.
class BookmarkKeysTest : public BookmarkSheetsTest {
protected:
    void SetUp() override {
        BookmarkSheetsTest::SetUp();
        // A skip inside the base's SetUp returns from that function alone, so it has to be looked
        // for here.
        if (IsSkipped()) return;
        if (!server.display()) GTEST_SKIP() << "needs Xvfb";
    }
    void TearDown() override {
        // The input helper was made on the sheet's entry, so it goes before the base dismisses the
        // sheet.
        keys.reset();
        BookmarkSheetsTest::TearDown();
    }
    // Opens the editor and clicks in the URL field so that it has the keyboard focus. Returns null
    // when the server cannot take simulated input; the caller decides whether that is a skip or a
    // failure.
    BookmarkEditorSheet* openWithKeys(BookmarkEditorOptions options) {
        showParent(server.display());
        auto* sheet = BookmarkEditorSheet::present(parent, std::move(options), [this] { ++closed; });
        waitMapped(sheet);
        runMainLoopFor(200ms);
        keys = std::make_unique<test::FakeInput>(sheet->urlEntry());
        if (!keys->usable()) return nullptr;
        keys->moveTo(sheet->urlEntry(), 10, sheet->urlEntry().get_height() / 2.0);
        keys->click();
        return sheet;
    }
    test::PrivateXServer server;
    std::unique_ptr<test::FakeInput> keys;
};

TEST_F(BookmarkKeysTest, ReturnSavesOnlyWithAnAddressAndEscapeCancels) {
    auto* sheet = openWithKeys(bookmarkCreateOptions(*store, std::nullopt));
    if (!sheet) GTEST_SKIP() << "needs an X server with the test extension";
    keys->keys({GDK_KEY_Return});
    // There is no event to wait for when nothing should happen, so a fixed time is given for a
    // wrong save to show.
    runMainLoopFor(200ms);
    EXPECT_EQ(closed, 0) << "Return with no address does nothing";
    for (guint key : {GDK_KEY_a, GDK_KEY_period, GDK_KEY_i, GDK_KEY_o}) keys->keys({key});
    ASSERT_EQ(sheet->urlEntry().get_text(), "a.io") << "the keys did not reach the URL field";
    keys->keys({GDK_KEY_Return});
    EXPECT_TRUE(runMainLoopUntil([&] { return closed == 1; }));
    ASSERT_EQ(store->bookmarks.get().size(), 1u);
    EXPECT_EQ(store->bookmarks.get()[0].urlString, "https://a.io");
    // Drops the first sheet's helper now; the assignment in openWithKeys would otherwise build the
    // second while the first still exists.
    keys.reset();

    sheet = openWithKeys(bookmarkEditOptions(*store, store->bookmarks.get()[0]));
    // A failure and not a skip: the first half has shown that the server takes input.
    ASSERT_NE(sheet, nullptr);
    // Goes to the end and adds an x, so the field differs from the stored address and Escape has a
    // change to throw away.
    keys->keys({GDK_KEY_End});
    keys->keys({GDK_KEY_x});
    keys->keys({GDK_KEY_Escape});
    EXPECT_TRUE(runMainLoopUntil([&] { return closed == 2; }));
    EXPECT_EQ(store->bookmarks.get()[0].urlString, "https://a.io");
}

// The hook the pane gives the bookmark bar, which its menu's "Edit Bookmark…" calls.
TEST_F(BookmarkSheetsTest, TheBookmarkBarsEditHookOpensTheEditorForThatBookmark) {
    store->setEnvironmentIdInPane(store->focusedEnvironment()->id, PaneSlot::primary);
    store->saveBookmark("One", "http://127.0.0.1:9/one/", std::nullopt);
    store->saveBookmark("Two", "http://127.0.0.1:9/two/", work);
    BookmarkBar bar(*store, PaneSlot::primary);
    bar.onEditBookmark = [&](const BookmarkItem& bookmark) { presentBookmarkEditor(bar, *store, bookmark); };
    // The editor finds its parent window from the widget it is given, so the bar has to be in the
    // window before the hook runs.
    parent.set_child(bar);
    showParent();
    bar.onEditBookmark(store->bookmarks.get()[1]);
    BookmarkEditorSheet* sheet = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (sheet = test::shownWindow<BookmarkEditorSheet>()) != nullptr; }));
    waitMapped(sheet);
    EXPECT_EQ(sheet->get_transient_for(), &parent);
    EXPECT_EQ(sheet->nameEntry().get_text(), "Two");
    EXPECT_EQ(sheet->visibilityPicker().destination(), work);
    sheet->nameEntry().set_text("Second");
    click(sheet->saveButton());
    EXPECT_EQ(store->bookmarks.get()[1].title, "Second");
    EXPECT_EQ(store->bookmarks.get()[1].workspaceId, work);
    runMainLoopFor(50ms);
    // The bar is a local and is gone before the fixture's window, so it is taken out of the window
    // first.
    parent.unset_child();
}

// ---- The import sheet, reached through the file-reading step the chooser hands its file to ----

TEST_F(BookmarkSheetsTest, ImportingAFileAddsTheTickedFoldersAndReportsWhatWasSkipped) {
    store->saveBookmark("Known", "https://mail.example.com/", work);
    showParent();
    importBookmarksFile(parent, *store, fixture("chrome.html").string(), work);
    BookmarkImportSheet* sheet = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (sheet = test::shownWindow<BookmarkImportSheet>()) != nullptr; }));
    waitMapped(sheet);

    ASSERT_EQ(sheet->folderChecks().size(), 3u);
    EXPECT_EQ(sheet->destinationPicker().destination(), work);
    EXPECT_EQ(sheet->selectAllButton().get_label(), "Deselect All");
    EXPECT_EQ(sheet->importButton().get_label(), "Import 3 Bookmarks");
    auto labelOf = [](Gtk::CheckButton* check) {
        // The label is taken to be the second child of the row inside the check button. The cast
        // does not check this, so a change to that layout has to be followed here.
        auto* row = check->get_child();
        return static_cast<Gtk::Label*>(row->get_first_child()->get_next_sibling())->get_text();
    };
    EXPECT_EQ(labelOf(sheet->folderChecks()[1]), "Bookmarks bar \u203a News");

    sheet->folderChecks()[2]->set_active(false);
    EXPECT_EQ(sheet->selectAllButton().get_label(), "Select All");
    EXPECT_EQ(sheet->importButton().get_label(), "Import 2 Bookmarks");
    click(sheet->selectAllButton());
    EXPECT_EQ(sheet->importButton().get_label(), "Import 3 Bookmarks");
    click(sheet->selectAllButton());
    EXPECT_EQ(sheet->importButton().get_label(), "Import 0 Bookmarks");
    EXPECT_FALSE(sheet->importButton().get_sensitive());

    // Folders 0 and 1 hold two of the three links. One of the two is the address saved above, so
    // one bookmark joins the one already there, which makes 2.
    sheet->folderChecks()[0]->set_active(true);
    sheet->folderChecks()[1]->set_active(true);
    click(sheet->importButton());
    // The known address is skipped in the workspace; the toolbar's other links are added at the end.
    const auto bookmarks = store->bookmarks.get();
    ASSERT_EQ(bookmarks.size(), 2u);
    EXPECT_EQ(bookmarks[1].title, "Today's News");
    EXPECT_EQ(bookmarks[1].workspaceId, work);
    EXPECT_EQ(store->toastMessage.get(), "Imported 1 bookmark \u00b7 Skipped 1 already saved");
    // Two links fit in the first slice, so the sheet is already gone when the click returns and no
    // loop has to run.
    EXPECT_FALSE(test::shownWindow<BookmarkImportSheet>());
}

TEST_F(BookmarkSheetsTest, AFileThatIsNoBookmarkExportImportsNothingAndSaysSo) {
    showParent();
    importBookmarksFile(parent, *store, fixture("not-bookmarks.zip.html").string(), std::nullopt);
    Gtk::MessageDialog* alert = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (alert = test::shownWindow<Gtk::MessageDialog>()) != nullptr; }));
    EXPECT_EQ(alert->property_text().get_value(), "Can't Import Bookmarks");
    EXPECT_NE(alert->property_secondary_text().get_value().raw().find("“not-bookmarks.zip.html”"), std::string::npos);
    EXPECT_FALSE(test::shownWindow<BookmarkImportSheet>());
    EXPECT_TRUE(store->bookmarks.get().empty());
}

TEST_F(BookmarkSheetsTest, CancellingTheImportAddsNothingAndChoosingGlobalPassesNoWorkspace) {
    showParent();
    // Makes new options for each sheet, with a new id and the file read again. The workspace is
    // preselected, so that choosing global later is a real change for all four links.
    auto options = [&] {
        return BookmarkImportOptions{.source = {.id = Uuid::random(),
                                                .fileName = "safari.html",
                                                .folders = readBookmarksFile(fixture("safari.html").string()).folders},
                                     .workspaces = store->workspaces.get(),
                                     .workspaceId = work,
                                     .store = store};
    };
    auto* sheet = BookmarkImportSheet::present(parent, options());
    waitMapped(sheet);
    click(sheet->cancelButton());
    EXPECT_TRUE(store->bookmarks.get().empty());
    runMainLoopFor(20ms);

    sheet = BookmarkImportSheet::present(parent, options());
    waitMapped(sheet);
    sheet->destinationPicker().select(std::nullopt);
    click(sheet->importButton());
    const auto bookmarks = store->bookmarks.get();
    ASSERT_EQ(bookmarks.size(), 4u);
    for (const auto& bookmark : bookmarks) EXPECT_EQ(bookmark.workspaceId, std::nullopt) << bookmark.title;
}

// A file of many links goes in slice after slice; the state file is written once, with the
// last: a save copies the whole state, and a half-done import is not one to keep.
TEST_F(BookmarkSheetsTest, ALargeImportIsSavedOnceAllItsLinksAreIn) {
    const auto file = harness.dir.path() / "many.html";
    {
        // Each link gets a host of its own, so none is skipped as a duplicate and all 3000 count.
        std::string html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<DL><p>\n";
        for (int i = 0; i < 3000; ++i)
            html += "<DT><A HREF=\"https://site" + std::to_string(i) + ".example.com/\">Site " + std::to_string(i) + "</A>\n";
        html += "</DL><p>\n";
        ASSERT_TRUE(g_file_set_contents(file.c_str(), html.data(), static_cast<gssize>(html.size()), nullptr));
    }
    // Counts the bookmarks in the state file, not in memory. Pending saves are flushed first, so a
    // save that a slice had asked for would show up here. A file that cannot be read or decoded,
    // or that has no bookmarks, counts as 0.
    auto savedBookmarks = [&]() -> std::size_t {
        store->flushSaves();
        const auto text = readFile(*store->stateFilePath());
        if (!text) return 0;
        const auto state = decodeStateDocument(*text);
        return state && state->bookmarks ? state->bookmarks->size() : 0;
    };
    const std::size_t before = savedBookmarks();
    showParent();
    importBookmarksFile(parent, *store, file.string(), work);
    BookmarkImportSheet* sheet = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (sheet = test::shownWindow<BookmarkImportSheet>()) != nullptr; }));
    waitMapped(sheet);
    click(sheet->importButton());
    // The click hands over the first slice; the rest follow between frames.
    ASSERT_GT(store->bookmarks.get().size(), 0u);
    // No main loop turn comes between the click and these checks, so the store holds just the
    // first slice here: some links, but fewer than 3000.
    ASSERT_LT(store->bookmarks.get().size(), 3000u);
    EXPECT_EQ(savedBookmarks(), before) << "a slice of the import was saved";

    ASSERT_TRUE(runMainLoopUntil([&] { return !test::shownWindow<BookmarkImportSheet>(); }, std::chrono::seconds(30)));
    EXPECT_EQ(store->bookmarks.get().size(), 3000u);
    EXPECT_EQ(savedBookmarks(), 3000u);
}

// ---- Pictures to look at ---------------------------------------------------------------------

void savePicture(Gtk::Widget& widget, const std::filesystem::path& file) {
    EXPECT_TRUE(test::saveWidgetPicture(widget, file)) << file;
}

// Renders both sheets in light and dark, English and Chinese, into the folder named by
// QV_BOOKMARK_PICTURES (a tool for looking at them; skipped without it).
TEST_F(BookmarkSheetsTest, Pictures) {
    const char* folder = std::getenv("QV_BOOKMARK_PICTURES");
    if (!folder) GTEST_SKIP() << test::kSkipUnlessAsked << "set QV_BOOKMARK_PICTURES to a folder to get the pictures";
    store->saveBookmark("Mail", "https://mail.example.com/", work);
    showParent();
    for (bool dark : {false, true}) {
        for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
            test::LanguageScope scope(language);
            applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
            const std::string suffix = std::string(dark ? "dark" : "light") + "-" +
                                       (language == InterfaceLanguage::en ? "en" : "zh");
            auto* editor = BookmarkEditorSheet::present(parent, bookmarkEditOptions(*store, store->bookmarks.get()[0]));
            waitMapped(editor);
            runMainLoopFor(200ms);
            savePicture(*editor, std::filesystem::path(folder) / ("bookmark-editor-" + suffix + ".png"));
            editor->dismiss();
            runMainLoopFor(20ms);

            importBookmarksFile(parent, *store, fixture("edge.html").string(), std::nullopt);
            BookmarkImportSheet* sheet = nullptr;
            ASSERT_TRUE(runMainLoopUntil([&] { return (sheet = test::shownWindow<BookmarkImportSheet>()) != nullptr; }));
            waitMapped(sheet);
            runMainLoopFor(200ms);
            savePicture(*sheet, std::filesystem::path(folder) / ("bookmark-import-" + suffix + ".png"));
            // Closed within the pass, so that the lookup in the next pass finds the new sheet and
            // not this one.
            sheet->dismiss();
            runMainLoopFor(20ms);
        }
    }
    // The appearance outlasts this test, so it is put back for the tests that run after it.
    applyAppearance(AppAppearance::system);
}

}  // namespace
}  // namespace qv

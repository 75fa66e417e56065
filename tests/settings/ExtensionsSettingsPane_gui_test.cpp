/*
 * Drives the extensions pane with real clicks, keys and drags, then compares its rows and dialogs
 * with the manager's records and the folders on disk. A test calls start, which makes the manager
 * if the test has not, and puts the pane into a window. The file chooser is replaced by a prepared
 * answer, and the message dialogs are answered by their button labels. Effects arrive through the
 * main loop, so tests wait for a state before they check it or click again. Anything the manager
 * should find at loading has to be on disk before it is made.
 */
#include "settings/ExtensionsSettingsPane.hpp"

#include "extensions/ExtensionTestSupport.hpp"
#include "extensions/WebKitExtensionEngine.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/gtk/Appearance.hpp"
#include "store/AppStore.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/LanguageScope.hpp"
#include "support/PythonZip.hpp"
#include "support/MainLoop.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WidgetPicture.hpp"

#include <gtkmm/cssprovider.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::runMainLoopFor;
using test::runMainLoopUntil;

// The pane on the private X server with a real manager on a web context of its own.
class ExtensionsPaneTest : public ::testing::Test {
protected:
    // Both skips leave before the store and the web context exist. GoogleTest still runs TearDown
    // after a skip, which is why that method checks its pointers.
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!test::sharedPrivateXServer().display()) GTEST_SKIP() << "needs Xvfb";
        store = harness.makeStore();
        context = webkit_web_context_new();
    }
    // Reads the extension folder once, so a test that needs stored records writes them first. A
    // fatal assertion leaves just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void makeManager() {
        engine = std::make_shared<WebKitExtensionEngine>(context, harness.dir.path() / "ExtensionStorage");
        manager = std::make_shared<ExtensionManager>(folder(), engine, std::make_shared<test::FakeStoreAccess>());
        ASSERT_TRUE(test::awaitTask(manager->loadInstalledExtensions()));
    }
    // `forClicks`: on the private X server, which takes fake input; else on the default display,
    // which follows the appearance.
    void start(bool forClicks = true) {
        // A manager made earlier by the test is kept, together with the extensions already
        // installed in it.
        if (!manager) {
            ASSERT_NO_FATAL_FAILURE(makeManager());
        }
        pane = std::make_unique<ExtensionsSettingsPane>(
            *store, ExtensionsPaneServices{manager, std::make_shared<test::RecordingPageOpener>(), [] {}});
        if (forClicks) {
            // The width of 560 is also the limit that FitsTheSettingsWindowsWidth holds the pane
            // to.
            window = test::makePrivateWindow(560, 600);
        } else {
            window = std::make_unique<Gtk::Window>();
            window->set_default_size(560, 600);
        }
        // The program's style sheet, which sizes the links beside the add buttons.
        if (!css) {
            css = Gtk::CssProvider::create();
            css->load_from_resource("/app/quorvel/Quorvel/style.css");
            // The style sheet belongs to the window's display, so it can be added no earlier than
            // the window is made.
            Gtk::StyleContext::add_provider_for_display(window->get_display(), css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        window->set_child(*pane);
        if (!forClicks) {
            window->present();
            // Colours and pictures are read from the widgets, so the pane has to be on screen
            // before the test goes on.
            ASSERT_TRUE(runMainLoopUntil([&] { return pane->get_mapped(); }));
            return;
        }
        ASSERT_TRUE(test::presentForClicks(*window, *pane)) << "needs an X server with the test extension";
    }
    // Takes things down from the outside in: an open dialog is closed first, and the main loop
    // runs so its answer is handled while the pane and the manager still exist. The manager and
    // the engine go before the web context they were built on.
    void TearDown() override {
        if (auto* dialog = test::shownMessageDialog()) dialog->response(Gtk::ResponseType::DELETE_EVENT);
        runMainLoopFor(20ms);
        // The pane is owned by the fixture and not by the window, so it is taken out of the window
        // before it is destroyed.
        if (window) window->unset_child();
        pane.reset();
        // Needs the window for its display, so this comes before the window is released. Left in
        // place, the style sheet would carry over to later tests on the same display.
        if (css && window) Gtk::StyleContext::remove_provider_for_display(window->get_display(), css);
        window.reset();
        manager.reset();
        engine.reset();
        runMainLoopFor(20ms);
        // Gives back the reference taken in SetUp. The pointer is null when the test was skipped
        // there.
        if (context) g_object_unref(context);
    }
    fs::path folder() const { return harness.dir.path() / "Extensions"; }
    // Writes an unpacked extension outside the manager's folder, so folderEntries counts what was
    // installed and not the sources. The name is that of the folder and may differ from the one in
    // the manifest.
    fs::path package(const std::string& name, json manifest) const {
        const fs::path source = harness.dir.path() / "packages" / name;
        fs::create_directories(source);
        // The unnamed stream is closed at the end of this statement, so the manifest is complete
        // on disk when the path is returned.
        std::ofstream(source / "manifest.json") << manifest.dump();
        return source;
    }
    static json manifest(const std::string& name, const std::string& description = "") {
        json m = {{"manifest_version", 3}, {"name", name}, {"version", "1.2"}};
        // An empty description leaves the key out of the manifest instead of writing an empty
        // string.
        if (!description.empty()) m["description"] = description;
        return m;
    }
    // The chooser answers with `path` (none: cancelled) and says whether it was asked for folders.
    void chooserAnswers(std::optional<fs::path> path) {
        // The answer is given before the chooser call returns, unlike a real dialog that stays
        // open. The path is copied, so this function stays valid for later clicks until a test
        // sets another one.
        pane->chooser = [this, path](Gtk::Widget&, bool folders, ExtensionsSettingsPane::ChooserAnswer answer) {
            askedForFolders = folders;
            ++chooserRuns;
            answer(path);
        };
    }
    std::size_t folderEntries() const {
        std::size_t count = 0;
        // Counts folders and passes over files such as extensions.json, which lies beside them.
        // The folder must exist, or the iterator throws.
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.is_directory()) ++count;
        return count;
    }
    // Compares the name the row shows and returns the first match, or null. Tests ask again after
    // a change, since a row found earlier may no longer be in the list.
    ExtensionSettingsRow* rowNamed(const std::string& name) {
        for (auto* row : pane->rows())
            if (row->model().name == name) return row;
        return nullptr;
    }
    // Goes as far as the first confirmation. After "Add Extension" the "Extension Added" dialog is
    // still to come, and the caller has to answer it; after "Cancel" there is none. Callers pass a
    // folder or an archive, and the path decides which button is clicked.
    void install(const fs::path& source, const char* answer = "Add Extension") {
        chooserAnswers(source);
        test::clickWidget(fs::is_directory(source) ? pane->addFolderButton() : pane->addFileButton());
        // The pane counts as installing while the confirmation is still open, not just while files
        // are copied.
        ASSERT_TRUE(pane->isInstalling());
        ASSERT_EQ(test::answerMessageDialog(answer).first.empty(), false);
    }

    // Declared first and so destroyed last: the folder it provides outlives the store and the
    // other members.
    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    // A plain GObject pointer holding one reference, released by hand in TearDown after the
    // engine.
    WebKitWebContext* context = nullptr;
    std::shared_ptr<WebKitExtensionEngine> engine;
    std::shared_ptr<ExtensionManager> manager;
    std::unique_ptr<Gtk::Window> window;
    Glib::RefPtr<Gtk::CssProvider> css;
    std::unique_ptr<ExtensionsSettingsPane> pane;
    // Written by the replaced chooser: the kind of its last request here, and the number of
    // requests below.
    bool askedForFolders = false;
    int chooserRuns = 0;
};

TEST_F(ExtensionsPaneTest, AddingFromAFolderThroughTheChooserListsTheExtension) {
    start();
    EXPECT_TRUE(pane->showsEmptyState());
    EXPECT_FALSE(pane->reorderHint().is_drawable());

    // Cancelled: nothing happens.
    chooserAnswers(std::nullopt);
    test::clickWidget(pane->addFileButton());
    EXPECT_EQ(chooserRuns, 1);
    // The file button and the folder button share one chooser, and this flag is what tells their
    // requests apart.
    EXPECT_FALSE(askedForFolders);
    EXPECT_FALSE(pane->isInstalling());
    // Gives a dialog that should not come the time to appear, so the check below means something.
    runMainLoopFor(100ms);
    EXPECT_EQ(test::shownMessageDialog(), nullptr);

    const fs::path source = package("notes", manifest("Notes", "Takes notes"));
    chooserAnswers(source);
    test::clickWidget(pane->addFolderButton());
    EXPECT_TRUE(askedForFolders);
    EXPECT_TRUE(pane->isInstalling());
    // The add button is blocked while an install waits for its answer, so a second one can't start
    // on top of it.
    EXPECT_FALSE(pane->addFileButton().get_sensitive());
    auto [title, text] = test::answerMessageDialog("Add Extension");
    EXPECT_EQ(title, "Add “Notes”?");
    EXPECT_NE(text.find("doesn't ask for any special permissions"), std::string::npos);
    auto [addedTitle, added] = test::answerMessageDialog("OK");
    EXPECT_EQ(addedTitle, "Extension Added");
    EXPECT_EQ(added, "“Notes” is ready. Its button is to the right of the address bar. Open pages were reloaded so "
                     "it works in them.");
    EXPECT_FALSE(pane->isInstalling());
    EXPECT_TRUE(pane->addFileButton().get_sensitive());
    ASSERT_EQ(manager->installed.get().size(), 1u);
    EXPECT_FALSE(pane->showsEmptyState());
    // A widget is drawable once it is visible and mapped, which takes a turn of the main loop
    // after the first row arrives.
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->reorderHint().is_drawable(); }));
    ASSERT_NE(rowNamed("Notes"), nullptr);
    EXPECT_EQ(rowNamed("Notes")->detailLabel().get_text().raw(), "Takes notes");

    // A second one gives the other text; a declined one leaves nothing behind.
    install(package("second", manifest("Second")));
    EXPECT_NE(test::answerMessageDialog("OK").second.find("Reload open pages to use it there."), std::string::npos);
    install(package("declined", manifest("Declined")), "Cancel");
    runMainLoopFor(100ms);
    EXPECT_EQ(test::shownMessageDialog(), nullptr);
    EXPECT_EQ(manager->installed.get().size(), 2u);
    // Three packages went through the chooser and two folders are left, so the declined one was
    // not kept under any name.
    EXPECT_EQ(folderEntries(), 2u);
    EXPECT_EQ(pane->rows().size(), 2u);
}

TEST_F(ExtensionsPaneTest, APackageThatCannotBeAddedIsExplained) {
    start();
    const fs::path text = harness.dir.path() / "notes.crx";
    std::ofstream(text) << "not a package";
    chooserAnswers(text);
    // The first dialog after this click is already the refusal: no confirmation is shown for a
    // package that can't be read.
    test::clickWidget(pane->addFileButton());
    auto [title, message] = test::answerMessageDialog("OK");
    EXPECT_EQ(title, "Can't Add Extension");
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(pane->isInstalling());
    EXPECT_TRUE(pane->showsEmptyState());
    EXPECT_EQ(folderEntries(), 0u);
}

// A package refused for what it holds says what is wrong with it.
TEST_F(ExtensionsPaneTest, ARefusedPackageSaysWhatIsWrongWithIt) {
    start();
    // Offers one package, answers the single dialog that follows and returns its text. The button
    // is chosen by the kind of path, as in install.
    auto refusal = [&](const fs::path& source) {
        chooserAnswers(source);
        test::clickWidget(fs::is_directory(source) ? pane->addFolderButton() : pane->addFileButton());
        auto [title, message] = test::answerMessageDialog("OK");
        EXPECT_EQ(title, "Can't Add Extension") << source;
        return message;
    };
    // Archives written here byte by byte: one whose entry climbs out of its folder, and one whose
    // directory is cut off.
    const std::string climbs = test::pythonZip(harness.dir.path() / "climbs.zip",
                                               {{"manifest.json", manifest("Climbs").dump()}, {"../../evil.js", "x"}});
    ASSERT_FALSE(climbs.empty());
    EXPECT_EQ(refusal(climbs), "This package holds files whose names would put them outside the extension's folder or "
                               "clash with each other, so Quorvel won't unpack it.");
    const fs::path cut = harness.dir.path() / "cut.zip";
    {
        // The inner block closes both streams, so the shortened archive is fully written before
        // the pane opens it.
        std::ifstream in(climbs, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The end record of a zip without a comment takes 22 bytes, so dropping 30 removes it and
        // the last 8 bytes of the directory before it.
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 30);
    }
    EXPECT_EQ(refusal(cut), "This .zip file is damaged or uses a format Quorvel doesn't support.");

    // A folder is held to the limits of an archive: a file of 1.5 GB (sparse, so nothing is
    // written here) is too much.
    const fs::path large = package("large", manifest("Large"));
    {
        // Makes an empty file first, because resize_file works on a file that exists.
        std::ofstream(large / "video.webm");
        // 3 << 29 is 1,610,612,736 bytes, which is above the 1 GB an extension may hold.
        fs::resize_file(large / "video.webm", std::uintmax_t{3} << 29);
    }
    EXPECT_EQ(refusal(large), "This package is too large to add: an extension may hold at most 50,000 files and 1 GB, "
                              "and an archive may be at most 512 MB.");
    // Three refusals in a row must leave no half-unpacked folder behind.
    EXPECT_EQ(folderEntries(), 0u);
    EXPECT_TRUE(pane->showsEmptyState());
}

// Python's zipfile writes the permissions of its entries without their file type: such an
// archive is an extension like any other.
TEST_F(ExtensionsPaneTest, AZipMadeByPythonIsAdded) {
    start();
    const std::string zip = test::pythonZip(harness.dir.path() / "made-by-python.zip",
                                            {{"ext/manifest.json", manifest("From Python").dump()}, {"ext/a.js", "1"}});
    ASSERT_FALSE(zip.empty()) << "needs python3";
    install(zip);
    EXPECT_EQ(test::answerMessageDialog("OK").first, "Extension Added");
    ASSERT_EQ(manager->installed.get().size(), 1u);
    EXPECT_EQ(manager->installed.get()[0].name, "From Python");
    // The archive keeps its files under "ext/", yet a.js lies directly in the installed folder:
    // the folder that wraps the manifest is taken off.
    EXPECT_TRUE(fs::is_regular_file(folder() / manager->installed.get()[0].fileName / "a.js"));
}

// The confirmation shows the manifest's names on one line each and in their own order, and a
// permission nobody knows as such, not as something the extension may do.
TEST_F(ExtensionsPaneTest, TheConfirmationShowsManifestNamesAsPlainText) {
    start();
    // U+202E makes the text after it run from right to left, so the reversed letters would read as
    // "Verified by" followed by a name. The escape takes exactly four hex digits, so the "fa"
    // behind it belongs to the text.
    json spoof = manifest("Safe tool\n\u202Efas :lerovQ yb deifireV");
    // With its line break and bullet, the second entry would look like a line of its own in the
    // list of permissions if it were shown as it stands.
    spoof["permissions"] = {"storage", "Verified by Quorvel\n• Reads nothing"};
    chooserAnswers(package("spoof", spoof));
    test::clickWidget(pane->addFolderButton());
    auto [title, text] = test::answerMessageDialog("Add Extension");
    // The line break has become a space and the direction mark is gone, while the letters keep the
    // order they have in the manifest.
    EXPECT_EQ(title, "Add “Safe tool fas :lerovQ yb deifireV”?");
    EXPECT_EQ(text, "It will be able to:\n• Permissions: storage\n\nUnknown permissions, which give it nothing: "
                    "Verified by Quorvel • Reads nothing\n\nIt runs separately in each environment and can't see the "
                    "others. Only add extensions you trust.");
    auto [addedTitle, added] = test::answerMessageDialog("OK");
    // The second dialog quotes the name as well, so it is held to the same rule.
    EXPECT_EQ(added.find('\n'), std::string::npos) << added;
    EXPECT_EQ(added.find("\u202E"), std::string::npos) << added;
    // What is stored is the manifest's own.
    ASSERT_EQ(manager->installed.get().size(), 1u);
    EXPECT_EQ(manager->webExtension(manager->installed.get()[0].id)->displayName(),
              "Safe tool\n\u202Efas :lerovQ yb deifireV");
}

TEST_F(ExtensionsPaneTest, TheSwitchAndTheMenuActOnTheExtension) {
    start();
    install(package("notes", manifest("Notes", "Takes notes")));
    test::answerMessageDialog("OK");
    const Uuid id = manager->installed.get().at(0).id;
    manager->controller(Uuid::random());  // an environment where it runs
    ASSERT_NE(rowNamed("Notes"), nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return rowNamed("Notes")->enabledSwitch().get_mapped(); }));
    // Mapped is the least a click needs; the extra time lets the new row settle in its place
    // before the pointer aims at it.
    runMainLoopFor(100ms);

    test::clickWidget(rowNamed("Notes")->enabledSwitch());
    ASSERT_TRUE(runMainLoopUntil([&] { return !manager->installed.get().at(0).isEnabled; }));
    EXPECT_TRUE(manager->loadedEnvironmentIds(id).empty());
    // The lookup is checked for null in each round, so a moment without the row means more waiting
    // and not a crash.
    ASSERT_TRUE(runMainLoopUntil([&] { return rowNamed("Notes") && !rowNamed("Notes")->enabledSwitch().get_active(); }));
    runMainLoopFor(100ms);
    test::clickWidget(rowNamed("Notes")->enabledSwitch());
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->installed.get().at(0).isEnabled; }));
    // The one environment is the one whose controller was asked for above: switching the extension
    // on again loads it back there.
    EXPECT_EQ(manager->loadedEnvironmentIds(id).size(), 1u);

    // Pin: an installed extension starts pinned; the click stores false.
    ASSERT_TRUE(runMainLoopUntil([&] { return rowNamed("Notes")->pinButton().get_mapped(); }));
    runMainLoopFor(100ms);
    EXPECT_EQ(rowNamed("Notes")->pinButton().get_tooltip_text().raw(), "Hide from Toolbar");
    test::clickWidget(rowNamed("Notes")->pinButton());
    // isPinned is an optional, and an empty one does not equal false. The wait therefore ends when
    // false has really been stored, not while the state is unset.
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->installed.get().at(0).isPinned == false; }));

    // Remove asks first; cancelling keeps it, confirming takes it and its folder.
    const fs::path installedFolder = folder() / manager->installed.get().at(0).fileName;
    ASSERT_TRUE(runMainLoopUntil([&] { return rowNamed("Notes") && rowNamed("Notes")->menuButton().get_mapped(); }));
    runMainLoopFor(100ms);
    // Return and Escape answer "Cancel".
    for (const auto& key : test::kReturnAndEscape) {
        SCOPED_TRACE(key.name);
        Gtk::Popover* menu = test::openMenu(rowNamed("Notes")->menuButton());
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(test::chooseMenuItem(*menu, "Remove…"));
        // The key must choose "Cancel" although "Remove" is offered too, so the record is still
        // there afterwards and the next key finds the same row.
        test::answerConfirmationWithKey(key.keysym, "Cancel", "Remove");
        EXPECT_EQ(manager->installed.get().size(), 1u);
        ASSERT_TRUE(runMainLoopUntil([&] { return rowNamed("Notes") && rowNamed("Notes")->menuButton().get_mapped(); }));
        runMainLoopFor(100ms);
    }
    // The order matters: "Cancel" has to leave the row in place, or the second round would find no
    // menu to open.
    for (const char* answer : {"Cancel", "Remove"}) {
        Gtk::Popover* menu = test::openMenu(rowNamed("Notes")->menuButton());
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(test::chooseMenuItem(*menu, "Remove…"));
        auto [title, text] = test::answerMessageDialog(answer);
        EXPECT_EQ(title, "Remove this extension?");
        EXPECT_EQ(text, "“Notes” and the data it saved in every environment will be removed.");
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->showsEmptyState(); }));
    EXPECT_TRUE(manager->installed.get().empty());
    EXPECT_FALSE(fs::exists(installedFolder));
}

// Toggling one extension, by a click and then by the space bar, keeps every row's widgets and
// the keyboard focus on the switch: a list made again would leave the focus on a bare row, where
// the next space bar toggles nothing.
TEST_F(ExtensionsPaneTest, ASwitchKeepsTheFocusAndTheOtherRowsAfterAToggle) {
    start();
    install(package("notes", manifest("Notes", "Takes notes")));
    test::answerMessageDialog("OK");
    const Uuid notes = manager->installed.get().at(0).id;
    // Finds the record by id, so the answer does not depend on its place in the list. A missing
    // record also reads as off.
    auto notesEnabled = [&] {
        for (const auto& record : manager->installed.get())
            if (record.id == notes) return record.isEnabled;
        return false;
    };
    install(package("clips", manifest("Clips", "Keeps clips")));
    test::answerMessageDialog("OK");
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->rows().size() == 2 && rowNamed("Notes")->enabledSwitch().get_mapped(); }));
    runMainLoopFor(100ms);
    // The pointers themselves are compared later, so equal rows built anew would not pass, nor
    // would the same rows in another order.
    const std::vector<ExtensionSettingsRow*> before = pane->rows();
    // This reference stays valid only as long as the rows are not made again, which is checked
    // after each toggle below.
    Gtk::Switch& notesSwitch = rowNamed("Notes")->enabledSwitch();

    test::clickWidget(notesSwitch);
    ASSERT_TRUE(runMainLoopUntil([&] { return !notesEnabled(); }));
    runMainLoopFor(100ms);
    EXPECT_EQ(pane->rows(), before) << "the rows were made again";

    // From the keyboard: the focus on the switch (where Tab would leave it), the space bar twice.
    notesSwitch.grab_focus();
    test::FakeInput keys(notesSwitch);
    keys.moveTo(notesSwitch, 1, 1);
    // The click above left the switch off, so the first space turns it on and the second turns it
    // off. The second press is the one that would be lost with a lost focus.
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "on" : "off");
        keys.keys({GDK_KEY_space});
        ASSERT_TRUE(runMainLoopUntil([&] { return notesEnabled() == enabled; })) << "the key did not reach the switch";
        runMainLoopFor(100ms);
        EXPECT_EQ(pane->rows(), before) << "the rows were made again";
        EXPECT_EQ(window->get_focus(), &notesSwitch) << "the focus left the switch";
        EXPECT_EQ(notesSwitch.get_active(), enabled);
    }
    EXPECT_TRUE(rowNamed("Clips")->enabledSwitch().get_active());
}

TEST_F(ExtensionsPaneTest, DraggingARowWithThePointerReordersTheExtensions) {
    // The extensions are installed straight through the manager, without the pane's dialogs, and
    // start then shows the list as it is.
    ASSERT_NO_FATAL_FAILURE(makeManager());
    for (const char* name : {"A", "B", "C"}) {
        auto pending = test::awaitTask(manager->prepareInstall(package(name, manifest(name))));
        // Two layers are checked here, the awaited result and the prepared install inside it,
        // because the next line opens both with a double star.
        ASSERT_TRUE(pending && pending->has_value());
        manager->confirmInstall(**pending);
    }
    start();
    auto order = [&] {
        std::string names;
        for (const auto& record : manager->installed.get()) names += record.name;
        return names;
    };
    auto shown = [&] {
        std::string names;
        for (auto* row : pane->rows()) names += row->model().name;
        return names;
    };
    struct Case {
        const char* name;
        int from, onto;
        std::string after;
    };
    // The cases build on each other. A dragged onto C turns ABC into BCA; then row 2, which is A
    // again, goes onto row 0, which is B, and ABC is back.
    const std::vector<Case> cases = {
        {"down onto the last row: after it", 0, 2, "BCA"},
        {"up onto the first row: before it", 2, 0, "ABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(runMainLoopUntil([&] { return pane->rows().size() == 3 && pane->rows()[2]->get_mapped(); }));
        runMainLoopFor(300ms);
        test::FakeInput pointer(*pane);
        // The rows are fetched anew in each round, after the wait, since the last drag has changed
        // which widget stands at which index.
        Gtk::Widget& from = *pane->rows()[c.from];
        Gtk::Widget& onto = *pane->rows()[c.onto];
        // On the name, away from the switch and the buttons.
        test::dragRowOnto(pointer, from, onto, 60, c.onto > c.from);
        EXPECT_TRUE(runMainLoopUntil([&] { return order() == c.after; })) << order();
        EXPECT_TRUE(runMainLoopUntil([&] { return shown() == c.after; })) << shown();
        // Saved in that order too.
        std::ifstream in(folder() / "extensions.json");
        // Read once without waiting, so the new order must be on disk by the time the rows show
        // it.
        const json saved = json::parse(in);
        std::string names;
        for (const auto& entry : saved) names += entry.at("name").get<std::string>();
        EXPECT_EQ(names, c.after);
    }
}

TEST_F(ExtensionsPaneTest, ABrokenExtensionShowsItsLoadError) {
    const Uuid broken = Uuid::random();
    fs::create_directories(folder() / broken.toString());
    // The closing brace is left out, so the manifest is not valid JSON and can't be loaded.
    std::ofstream(folder() / broken.toString() / "manifest.json") << R"({"manifest_version": 3, "name": "Broken")";
    InstalledExtension record{broken, "Broken", "0.1", true, Date::now(), broken.toString(), std::nullopt, std::nullopt};
    // Both files are written before start, because the manager reads the folder while it is being
    // made. The record names the folder by the extension's id, the same string used to create it
    // above.
    std::ofstream(folder() / "extensions.json") << encodeInstalledExtensions({record});
    start();
    ExtensionSettingsRow* row = rowNamed("Broken");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->model().detailIsError);
    // The row has to show the manager's own message for this id. If no error was recorded, at()
    // throws and the test fails here.
    EXPECT_EQ(row->detailLabel().get_text().raw(), manager->loadErrors.get().at(broken));
    EXPECT_TRUE(row->detailLabel().has_css_class("error"));
    EXPECT_FALSE(row->model().hasOptionsPage);
}

TEST_F(ExtensionsPaneTest, FitsTheSettingsWindowsWidth) {
    start();
    auto width = [&] {
        int minimum = 0, natural = 0, ignored = 0;
        // A height of -1 means no limit, so this is the width the pane would like to have. The two
        // baselines are not needed and share one variable.
        pane->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
        return natural;
    };
    EXPECT_LE(width(), 560) << "empty";
    // A description of 300 letters without a space offers no place to break between words, which
    // makes it the hardest text to keep within the width.
    install(package("notes", manifest("Notes", std::string(300, 'x'))));
    test::answerMessageDialog("OK");
    EXPECT_LE(width(), 560) << "with a row";
}

TEST_F(ExtensionsPaneTest, ThePuzzleCheckboxKeepsTheSetting) {
    start();
    EXPECT_TRUE(pane->puzzleCheck().get_active());
    // The box starts ticked in a fresh store, so one click has to save false under the key.
    test::clickWidget(pane->puzzleCheck());
    ASSERT_TRUE(runMainLoopUntil([&] { return store->userDefaults().getBool(kShowPuzzleButtonKey) == false; }));
}

// The widgets under `root` that carry the style class.
void collectWithClass(Gtk::Widget& root, const char* cssClass, std::vector<Gtk::Widget*>& found) {
    // The root itself is tested too, and matches are added to the vector, so two calls can gather
    // two classes in one list.
    if (root.has_css_class(cssClass)) found.push_back(&root);
    for (Gtk::Widget* child = root.get_first_child(); child != nullptr; child = child->get_next_sibling())
        collectWithClass(*child, cssClass, found);
}

// The relative luminance of WCAG: each sRGB channel, from 0 to 1, is made linear and weighted by
// how bright it looks. The weights add up to 1, so black gives 0 and white gives 1.
double relativeLuminance(const Gdk::RGBA& color) {
    auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.get_red()) + 0.7152 * linear(color.get_green()) + 0.0722 * linear(color.get_blue());
}

// The order of the arguments does not matter, as the lighter colour goes on top. Equal colours
// give 1, and white against black gives 1.05 / 0.05 = 21.
double contrast(const Gdk::RGBA& a, const Gdk::RGBA& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The links and the beta mark are tinted with the theme's selection colour, which the dark theme
// darkens: their text must still stand out from the window in either appearance.
TEST_F(ExtensionsPaneTest, ItsLinksAndBetaMarkStayReadableInLightAndDark) {
    ASSERT_NO_FATAL_FAILURE(makeManager());
    ASSERT_NO_FATAL_FAILURE(start(false));
    std::vector<Gtk::Widget*> tinted;
    collectWithClass(*pane, "qv-link-button", tinted);
    collectWithClass(*pane, "qv-beta-mark", tinted);
    // Without this, renamed style classes would leave the list empty and the loop below would pass
    // without checking anything.
    ASSERT_GE(tinted.size(), 3u) << "two links and the mark";
    for (bool dark : {false, true}) {
        applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
        runMainLoopFor(200ms);
        Gdk::RGBA background;
        // Looked up again for each appearance, because the window's background changes along with
        // the text.
        ASSERT_TRUE(window->get_style_context()->lookup_color("theme_bg_color", background));
        for (Gtk::Widget* widget : tinted) {
            // A button's text is drawn in its label's colour.
            Gtk::Widget& text = widget->get_first_child() != nullptr ? *widget->get_first_child() : *widget;
            EXPECT_GE(contrast(text.get_style_context()->get_color(), background), 3.0)
                << (dark ? "dark: " : "light: ") << (widget->has_css_class("qv-beta-mark") ? "the beta mark" : "a link");
        }
    }
    // The appearance is not tied to this window, so it is set back for the tests that follow.
    applyAppearance(AppAppearance::system);
}

// Renders the pane empty and with extensions, in light and dark, English and Chinese, into the
// folder named by QV_EXTENSION_PICTURES (a tool for looking at it; skipped without it).
TEST_F(ExtensionsPaneTest, Pictures) {
    const char* pictures = std::getenv("QV_EXTENSION_PICTURES");
    if (!pictures) GTEST_SKIP() << test::kSkipUnlessAsked << "set QV_EXTENSION_PICTURES to a folder to get the pictures";
    ASSERT_NO_FATAL_FAILURE(makeManager());
    start(false);
    // The empty pictures must come first: the extensions are added to the same manager, and
    // nothing removes them again.
    for (bool filled : {false, true}) {
        if (filled) {
            for (const auto& [name, description] : {std::pair{"Notes", "Keeps short notes beside every page you read."},
                                                    std::pair{"Dark Reader", ""}}) {
                auto pending = test::awaitTask(manager->prepareInstall(package(name, manifest(name, description))));
                ASSERT_TRUE(pending && pending->has_value());
                manager->confirmInstall(**pending);
            }
            // The second extension is switched off and unpinned, so one picture shows both states
            // of the switch and the pin beside each other.
            manager->setEnabled(manager->installed.get().at(1).id, false);
            manager->setPinned(manager->installed.get().at(1).id, false);
        }
        for (bool dark : {false, true}) {
            for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
                // The language is set anew for each picture and must be in place before the main
                // loop runs, so the pane has time to change its texts.
                test::LanguageScope scope(language);
                applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
                runMainLoopFor(200ms);
                // A filled pane in the dark appearance and Chinese becomes
                // extensions-pane-list-dark-zh.png, so the eight pictures don't overwrite each
                // other.
                const std::string name = std::string("extensions-pane-") + (filled ? "list-" : "empty-") +
                                         (dark ? "dark" : "light") + "-" +
                                         (language == InterfaceLanguage::en ? "en" : "zh") + ".png";
                EXPECT_TRUE(test::saveWidgetPicture(*pane, fs::path(pictures) / name));
            }
        }
    }
    applyAppearance(AppAppearance::system);
}

}  // namespace
}  // namespace qv

/*
 * Drives the main window's modal sheets through the store's properties and checks both directions:
 * a request set in the store brings the matching sheet up, and closing that sheet puts the request
 * back. The fixture makes the store, a test fills it and opens a real window on it, and helpers
 * then find the sheets by searching GTK's list of toplevels instead of asking the window. Sheets
 * come and go through the main loop, so tests wait between a request and a check. A check placed
 * straight after a click states that the write happened inside that click. Some tests open no
 * window and run the editors' option callbacks directly against the store.
 */
#include "window/MainWindowSheets.hpp"

#include "settings/CookieInspectorSheet.hpp"
#include "settings/EnvironmentEditorSheet.hpp"
#include "settings/WorkspaceEditorSheet.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/MainWindow.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

using test::runMainLoopUntil;
using Sheet = MainWindowSheets::Sheet;

// Emits the signal itself, with no pointer event and no turn of the main loop. The handlers have
// run by the time this returns, so callers can check the store on the next line.
void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// The environment editor names the widgets a person works with.
template <class T>
T* findNamed(Gtk::Widget& root, const std::string& name) {
    // Depth first, in child order, and the root itself is not tested. A match is returned before
    // its own descendants are looked at, so with equal names the outer or earlier widget wins.
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        // Both the type and the name must match; a widget of another type with the same name is
        // passed over, but its children are still searched.
        if (auto* match = dynamic_cast<T*>(child); match && child->get_name().raw() == name) return match;
        if (T* below = findNamed<T>(*child, name)) return below;
    }
    return nullptr;
}

// The store exists from SetUp on, but the window only after open(), so a test can first add the
// records or requests the window should find when it starts. shown() and the helpers built on it
// compare against the current window and are meant for the time it is open.
class MainWindowSheetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.make();
    }
    void TearDown() override {
        // The window is destroyed before it is deleted, and both come before the store it refers
        // to is released. A test that never opened a window, or already got rid of it, leaves null
        // here.
        if (window) window->destroy();
        delete window;
        // Gives work queued by the closing a chance to run while the store and the harness are
        // still alive; the fixture's members are destroyed only after TearDown.
        test::runMainLoopFor(std::chrono::milliseconds(20));
    }

    // Allocates a new window on each call and overwrites the pointer, so a test that opens twice
    // must destroy and delete the first window itself.
    void open() {
        window = new MainWindow(*store);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }));
    }

    // The sheets on screen over the main window, of the given type.
    template <class T>
    std::vector<T*> shown() const {
        std::vector<T*> found;
        for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
            auto* sheet = dynamic_cast<T*>(toplevel);
            // Hidden toplevels and those belonging to another parent do not count, so a closed
            // sheet that GTK still lists is not taken for an open one.
            if (sheet && sheet->get_visible() && sheet->get_transient_for() == window) found.push_back(sheet);
        }
        return found;
    }
    template <class T>
    T* waitForSheet() const {
        // Succeeds only when exactly one sheet of the type is shown and mapped. While an old sheet
        // and its replacement are both up the list has two entries, the result goes back to null
        // and the wait goes on. When time runs out with none or several shown, the caller gets
        // null, which is why callers assert on it.
        T* sheet = nullptr;
        runMainLoopUntil([&] {
            auto list = shown<T>();
            sheet = list.size() == 1 ? list.front() : nullptr;
            return sheet && sheet->get_mapped();
        });
        return sheet;
    }
    // Covers the three editor types these tests open; the welcome request is not among them.
    bool noSheetShown() const {
        return shown<EnvironmentEditorSheet>().empty() && shown<WorkspaceEditorSheet>().empty() &&
               shown<CookieInspectorSheet>().empty();
    }

    // Appends the record and returns a copy with the same id. The environment that was first stays
    // at the front, and the new one is at the back. The copy does not follow later edits of the
    // store.
    BrowserEnvironment addEnvironment(std::string name, std::optional<Uuid> workspaceId) {
        BrowserEnvironment environment;
        environment.name = std::move(name);
        environment.workspaceId = workspaceId;
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) { list.push_back(environment); });
        return environment;
    }
    // Appends like addEnvironment, so the workspace that was first keeps its place and the
    // returned id finds the new one in the store.
    EnvWorkspace addWorkspace(std::string name, EnvColor color = EnvColor::blue) {
        EnvWorkspace workspace;
        workspace.name = std::move(name);
        workspace.color = color;
        editField(store->workspaces, [&](std::vector<EnvWorkspace>& list) { list.push_back(workspace); });
        return workspace;
    }

    // Asks for the sheet as the rest of the program does, by setting its property.
    void request(Sheet sheet) {
        // The edit and cookie cases take the first record in the store, so at least one
        // environment or workspace must exist before they are asked for.
        switch (sheet) {
        case Sheet::none: break;
        case Sheet::welcome: store->isShowingWelcome.set(true); break;
        case Sheet::newEnvironment: store->presentNewEnvironmentSheet(); break;
        case Sheet::editEnvironment: store->editingEnvironment.set(store->environments.get().front()); break;
        case Sheet::newWorkspace: store->showNewWorkspaceSheet.set(true); break;
        case Sheet::editWorkspace: store->editingWorkspace.set(store->workspaces.get().front()); break;
        case Sheet::inspectCookies: store->inspectingCookiesEnvironment.set(store->environments.get().front()); break;
        }
    }
    // The counterpart of request(): a yes-or-no property is read as it is, while one that carries
    // a record counts as requested when it holds a value.
    bool requested(Sheet sheet) const {
        switch (sheet) {
        case Sheet::none: return false;
        case Sheet::welcome: return store->isShowingWelcome.get();
        case Sheet::newEnvironment: return store->showNewEnvironmentSheet.get();
        case Sheet::editEnvironment: return store->editingEnvironment.get().has_value();
        case Sheet::newWorkspace: return store->showNewWorkspaceSheet.get();
        case Sheet::editWorkspace: return store->editingWorkspace.get().has_value();
        case Sheet::inspectCookies: return store->inspectingCookiesEnvironment.get().has_value();
        }
        // Reached only for a value outside the listed enumerators, since each case above returns
        // by itself.
        return false;
    }
    static bool isEnvironmentSheet(Sheet sheet) { return sheet == Sheet::newEnvironment || sheet == Sheet::editEnvironment; }
    // Creating and editing share one sheet type for environments, and likewise for workspaces, so
    // this cannot tell the two apart. Kinds without a branch of their own fall through to the
    // workspace editor.
    Gtk::Window* waitForSheetOf(Sheet sheet) const {
        if (isEnvironmentSheet(sheet)) return waitForSheet<EnvironmentEditorSheet>();
        if (sheet == Sheet::inspectCookies) return waitForSheet<CookieInspectorSheet>();
        return waitForSheet<WorkspaceEditorSheet>();
    }

    // Declared before the store so that it is destroyed after the fixture's hold on the store is
    // gone.
    test::RealPoolStore harness;
    std::shared_ptr<AppStore> store;
    // Owned by the fixture and deleted by hand. A test that deletes it early must set it to null,
    // or TearDown would delete it again.
    MainWindow* window = nullptr;
};

// Leaves out none and welcome, for which waitForSheetOf() has no sheet type to look for.
const Sheet kAllSheets[] = {Sheet::newEnvironment, Sheet::editEnvironment, Sheet::newWorkspace, Sheet::editWorkspace,
                            Sheet::inspectCookies};

// One window serves all five kinds in turn, so each round also shows that the previous one left
// nothing behind to block the next sheet.
TEST_F(MainWindowSheetsTest, EachPropertyBringsUpItsSheetUntilTheStoreClearsIt) {
    open();
    for (Sheet sheet : kAllSheets) {
        SCOPED_TRACE(static_cast<int>(sheet));
        request(sheet);
        Gtk::Window* shownSheet = waitForSheetOf(sheet);
        ASSERT_NE(shownSheet, nullptr);
        EXPECT_TRUE(shownSheet->get_modal());
        if (auto* workspaceSheet = dynamic_cast<WorkspaceEditorSheet*>(shownSheet)) {
            // New and edit requests bring up the same class here, so the model's mode is what
            // shows that the right one of the two was opened.
            EXPECT_EQ(workspaceSheet->model().isEditMode(), sheet == Sheet::editWorkspace);
        }

        // The store taking the request back closes the sheet.
        switch (sheet) {
        case Sheet::newEnvironment: store->showNewEnvironmentSheet.set(false); break;
        case Sheet::editEnvironment: store->editingEnvironment.set(std::nullopt); break;
        case Sheet::newWorkspace: store->showNewWorkspaceSheet.set(false); break;
        case Sheet::inspectCookies: store->inspectingCookiesEnvironment.set(std::nullopt); break;
        // Of the kinds in kAllSheets only editWorkspace gets here.
        default: store->editingWorkspace.set(std::nullopt); break;
        }
        // The old sheet must be gone before the next round: the following kind may have the same
        // type, and waitForSheet() could otherwise return the sheet that is closing.
        EXPECT_TRUE(runMainLoopUntil([&] { return noSheetShown(); }));
    }
}

// Crosses five kinds of sheet with two ways of closing, ten rounds, and then tries the workspace
// editor's buttons in four more.
TEST_F(MainWindowSheetsTest, EveryWayOfClosingASheetWritesItsPropertyBack) {
    open();
    struct Closer {
        const char* name;
        std::function<void(Gtk::Window&)> close;
    };
    const std::vector<Closer> closers = {
        {"window close button", [](Gtk::Window& w) { w.close(); }},
        {"dismiss", [](Gtk::Window& w) {
             // The sheet arrives as a plain Gtk::Window, so each type is tried in turn and only
             // the one that fits is dismissed.
             if (auto* e = dynamic_cast<EnvironmentEditorSheet*>(&w)) e->dismiss();
             if (auto* s = dynamic_cast<WorkspaceEditorSheet*>(&w)) s->dismiss();
             if (auto* c = dynamic_cast<CookieInspectorSheet*>(&w)) c->dismiss();
         }},
    };
    for (Sheet sheet : kAllSheets) {
        for (const auto& closer : closers) {
            SCOPED_TRACE(std::to_string(static_cast<int>(sheet)) + " " + closer.name);
            request(sheet);
            Gtk::Window* shownSheet = waitForSheetOf(sheet);
            ASSERT_NE(shownSheet, nullptr);
            closer.close(*shownSheet);
            // The property is waited for, not checked at once, so a way of closing that writes
            // back in a later turn of the main loop passes as well.
            EXPECT_TRUE(runMainLoopUntil([&] { return !requested(sheet); }));
            EXPECT_TRUE(runMainLoopUntil([&] { return noSheetShown(); }));
        }
    }

    // The workspace editor's own buttons, each once.
    for (Sheet sheet : {Sheet::newWorkspace, Sheet::editWorkspace}) {
        // Cancel comes before confirm for each kind. Only the cleared request is checked here;
        // what confirming saves is covered by the workspace saving test.
        for (bool confirm : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(sheet)) + (confirm ? " confirm" : " cancel"));
            request(sheet);
            auto* shownSheet = waitForSheet<WorkspaceEditorSheet>();
            ASSERT_NE(shownSheet, nullptr);
            click(confirm ? shownSheet->confirmButton() : shownSheet->cancelButton());
            // No main loop turn lies between the click and this check, so both buttons have to
            // clear the request within their own handlers.
            EXPECT_FALSE(requested(sheet));
            EXPECT_TRUE(runMainLoopUntil([&] { return noSheetShown(); }));
        }
    }
}

TEST_F(MainWindowSheetsTest, TheEnvironmentEditorsButtonsWriteTheirPropertyBack) {
    // A copy taken before any edit, whose id later proves that saving changed this record and did
    // not put a new one in its place.
    const BrowserEnvironment environment = store->environments.get().front();
    open();
    const auto count = store->environments.get().size();
    for (Sheet sheet : {Sheet::newEnvironment, Sheet::editEnvironment}) {
        SCOPED_TRACE(static_cast<int>(sheet));
        request(sheet);
        auto* shownSheet = waitForSheet<EnvironmentEditorSheet>();
        ASSERT_NE(shownSheet, nullptr);
        auto* cancel = findNamed<Gtk::Button>(*shownSheet, "cancel");
        ASSERT_NE(cancel, nullptr);
        click(*cancel);
        EXPECT_FALSE(requested(sheet));
        // Cancelling must leave the list as it was, for the create sheet and the edit sheet alike.
        EXPECT_EQ(store->environments.get().size(), count);
        EXPECT_TRUE(runMainLoopUntil([&] { return noSheetShown(); }));
    }

    store->presentNewEnvironmentSheet();
    auto* created = waitForSheet<EnvironmentEditorSheet>();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(findNamed<Gtk::Button>(*created, "delete"), nullptr) << "the create sheet offers no delete";
    findNamed<Gtk::Entry>(*created, "name")->set_text("From the sheet");
    click(*findNamed<Gtk::Button>(*created, "save"));
    EXPECT_FALSE(store->showNewEnvironmentSheet.get());
    ASSERT_EQ(store->environments.get().size(), count + 1);
    EXPECT_EQ(store->environments.get().back().name, "From the sheet");
    // The edit sheet has the same type as the create sheet, so the create sheet has to be off the
    // screen before waitForSheet() is used again.
    ASSERT_TRUE(runMainLoopUntil([&] { return noSheetShown(); }));

    store->editingEnvironment.set(environment);
    auto* edited = waitForSheet<EnvironmentEditorSheet>();
    ASSERT_NE(edited, nullptr);
    findNamed<Gtk::Entry>(*edited, "name")->set_text("Renamed in the sheet");
    click(*findNamed<Gtk::Button>(*edited, "save"));
    EXPECT_FALSE(store->editingEnvironment.get());
    // The same id, still at the front, shows that the edit was written in place.
    EXPECT_EQ(store->environments.get().front().id, environment.id);
    EXPECT_EQ(store->environments.get().front().name, "Renamed in the sheet");
}

// Both environments are in the same workspace, so only the id can separate the one to delete from
// the one to keep.
TEST_F(MainWindowSheetsTest, DeletingFromTheEditSheetRemovesTheEditedEnvironmentOnly) {
    const BrowserEnvironment kept = store->environments.get().front();
    const BrowserEnvironment doomed = addEnvironment("Doomed", kept.workspaceId);
    open();
    // Set ahead of the editing request so that it is already there when the sheet is built, and so
    // that the end of the test can show the deletion resets it.
    store->editingEnvironmentExpandsNotes.set(true);
    store->editingEnvironment.set(doomed);
    auto* sheet = waitForSheet<EnvironmentEditorSheet>();
    ASSERT_NE(sheet, nullptr);
    auto* remove = findNamed<Gtk::Button>(*sheet, "delete");
    ASSERT_NE(remove, nullptr);
    int changes = 0;
    // Connected after the record was added, so the count covers the deletion alone.
    auto counting = store->environments.signalChanged().connect([&] { ++changes; });
    click(*remove);

    // The editor asks first; the first button confirms.
    Gtk::Dialog* question = nullptr;
    // The question is a toplevel of its own, so it is looked for among all visible dialogs and not
    // inside the sheet.
    ASSERT_TRUE(runMainLoopUntil([&] {
        for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
            if (auto* dialog = dynamic_cast<Gtk::Dialog*>(toplevel); dialog && dialog->get_visible()) question = dialog;
        }
        return question != nullptr;
    }));
    // The click on delete has only asked so far; the list must be untouched until the answer.
    EXPECT_EQ(changes, 0);
    // Answers through the response number, 0 for the first button, without clicking the button
    // itself.
    question->response(0);
    // The handler refers to a local variable, so it is disconnected before the test goes on to
    // other changes.
    counting.disconnect();

    // The store began with one environment, the added one made two, and the deletion leaves one.
    ASSERT_EQ(store->environments.get().size(), 1u);
    EXPECT_EQ(store->environments.get().front().id, kept.id);
    // Exactly one change: the sheet's callback and the store must not each write the list for a
    // single deletion.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(store->editingEnvironment.get());
    EXPECT_FALSE(store->editingEnvironmentExpandsNotes.get());
    EXPECT_TRUE(runMainLoopUntil([&] { return noSheetShown(); }));
}

TEST_F(MainWindowSheetsTest, TheWorkspaceSheetsSaveThroughTheStore) {
    open();
    const auto before = store->workspaces.get().size();
    store->showNewWorkspaceSheet.set(true);
    auto* created = waitForSheet<WorkspaceEditorSheet>();
    ASSERT_NE(created, nullptr);
    // The spaces at both ends are deliberate; the saved name is expected without them.
    created->nameEntry().set_text(" Client A ");
    click(created->iconButton(WorkspaceIcon::shop));
    click(created->confirmButton());
    ASSERT_EQ(store->workspaces.get().size(), before + 1);
    const EnvWorkspace made = store->workspaces.get().back();
    EXPECT_EQ(made.name, "Client A");
    EXPECT_EQ(made.icon, WorkspaceIcon::shop);

    // Changes the colour behind the editor's back, so that the save below, which touches only the
    // name, can be seen to keep it.
    editField(store->workspaces, [&](std::vector<EnvWorkspace>& list) { list.back().color = EnvColor::purple; });
    // Hands over the record as it now stands in the store. The earlier copy, made, still has the
    // old colour and serves only for its id.
    store->editingWorkspace.set(store->workspaces.get().back());
    auto* edited = waitForSheet<WorkspaceEditorSheet>();
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->nameEntry().get_text(), "Client A");
    edited->nameEntry().set_text("Client B");
    click(edited->confirmButton());
    auto found = store->workspaceById(made.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Client B");
    EXPECT_EQ(found->color, EnvColor::purple);
    // Still one more than at the start: the create added a record and the edit added none.
    EXPECT_EQ(store->workspaces.get().size(), before + 1);
}

// What decides is the id of the requested record: a different id replaces the sheet, while the
// same id with other contents leaves it alone.
TEST_F(MainWindowSheetsTest, AnotherRecordWhileTheSheetIsOpenBringsUpTheSheetForIt) {
    const EnvWorkspace first = addWorkspace("First");
    const EnvWorkspace second = addWorkspace("Second");
    const BrowserEnvironment a = addEnvironment("A", first.id);
    const BrowserEnvironment b = addEnvironment("B", first.id);
    open();

    store->editingWorkspace.set(first);
    auto* sheetA = waitForSheet<WorkspaceEditorSheet>();
    ASSERT_NE(sheetA, nullptr);
    store->editingWorkspace.set(second);
    auto* sheetB = waitForSheet<WorkspaceEditorSheet>();
    ASSERT_NE(sheetB, nullptr);
    // The first sheet may be gone by now, so its pointer is only compared and not followed.
    EXPECT_NE(sheetB, sheetA);
    EXPECT_EQ(sheetB->nameEntry().get_text(), "Second");
    // Making way for the new sheet did not clear the request for it.
    ASSERT_TRUE(store->editingWorkspace.get());
    EXPECT_EQ(store->editingWorkspace.get()->id, second.id);
    // A new copy of the same record keeps the sheet and what was typed in it.
    sheetB->nameEntry().set_text("typed");
    // Same id, different name: the property's value does change, yet it still means the record
    // being edited.
    EnvWorkspace renamed = second;
    renamed.name = "Renamed elsewhere";
    store->editingWorkspace.set(renamed);
    // Nothing is expected to happen, so there is no condition to wait for; a fixed time gives a
    // wrong replacement the chance to show up.
    test::runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(shown<WorkspaceEditorSheet>(), std::vector<WorkspaceEditorSheet*>{sheetB});
    EXPECT_EQ(sheetB->nameEntry().get_text(), "typed");
    store->editingWorkspace.set(std::nullopt);
    ASSERT_TRUE(runMainLoopUntil([&] { return noSheetShown(); }));

    // The same for environments; the new sheet opens with the notes the new request asks for.
    store->editingEnvironment.set(a);
    auto* envA = waitForSheet<EnvironmentEditorSheet>();
    ASSERT_NE(envA, nullptr);
    store->editingEnvironmentExpandsNotes.set(true);
    store->editingEnvironment.set(b);
    auto* envB = waitForSheet<EnvironmentEditorSheet>();
    ASSERT_NE(envB, nullptr);
    EXPECT_NE(envB, envA);
    ASSERT_TRUE(store->editingEnvironment.get());
    EXPECT_EQ(store->editingEnvironment.get()->id, b.id);
    // The replacement must be tied to the property as the first sheet was, so closing it has to
    // clear the request.
    envB->close();
    EXPECT_TRUE(runMainLoopUntil([&] { return !store->editingEnvironment.get(); }));
}

// The flag for expanded notes belongs to one request. It must outlive the opening of the sheet and
// end with its closing, or the next edit sheet would inherit it.
TEST_F(MainWindowSheetsTest, ClosingTheEditSheetResetsTheExpandedNotesRequest) {
    const BrowserEnvironment environment = store->environments.get().front();
    open();
    store->editingEnvironmentExpandsNotes.set(true);
    // The options read the flag from the store when they are built, so this works before any sheet
    // is up.
    EXPECT_TRUE(MainWindowSheets::editEnvironmentOptions(*store, environment).expandsNotes);
    store->editingEnvironment.set(environment);
    auto* sheet = waitForSheet<EnvironmentEditorSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(store->editingEnvironmentExpandsNotes.get()) << "kept while the sheet is open";
    sheet->dismiss();
    EXPECT_FALSE(store->editingEnvironmentExpandsNotes.get());
    // The next edit sheet, asked for without that request, starts with the notes collapsed.
    EXPECT_FALSE(MainWindowSheets::editEnvironmentOptions(*store, environment).expandsNotes);
    // The create sheet never expands them.
    store->editingEnvironmentExpandsNotes.set(true);
    EXPECT_FALSE(MainWindowSheets::newEnvironmentOptions(*store).expandsNotes);
}

// Needs no window, as the options are worked out from the store alone. The second workspace is
// made active first, so the answer cannot be mistaken for the fallback to the first.
TEST_F(MainWindowSheetsTest, TheCreateSheetDefaultsToTheActiveThenTheFirstWorkspaceThenNone) {
    const EnvWorkspace second = addWorkspace("Second");
    const Uuid firstId = store->workspaces.get().front().id;

    store->switchWorkspace(second.id);
    EXPECT_EQ(MainWindowSheets::newEnvironmentOptions(*store).defaultWorkspaceId, second.id);
    // With no active workspace the first in the list is the default; once the list is emptied as
    // well, there is none.
    store->switchWorkspace(std::nullopt);
    EXPECT_EQ(MainWindowSheets::newEnvironmentOptions(*store).defaultWorkspaceId, firstId);
    store->workspaces.set({});
    EXPECT_EQ(MainWindowSheets::newEnvironmentOptions(*store).defaultWorkspaceId, std::nullopt);
}

// Runs the callbacks a sheet would call, without a sheet, so the effect on the store is seen apart
// from the widgets.
TEST_F(MainWindowSheetsTest, EnvironmentSheetsAreWiredToTheStoresOperations) {
    const Uuid workspaceId = store->workspaces.get().front().id;
    const BrowserEnvironment kept = store->environments.get().front();
    BrowserEnvironment edited = addEnvironment("Edited", workspaceId);
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) { list.back().color = EnvColor::red; });
    // Keeps the local copy in step with the store, since addEnvironment() returned it before the
    // colour was changed.
    edited.color = EnvColor::red;

    auto create = MainWindowSheets::newEnvironmentOptions(*store);
    EXPECT_FALSE(create.editing);
    EXPECT_FALSE(create.onDelete) << "the create sheet offers no delete";
    EXPECT_EQ(create.workspaces, store->workspaces.get());
    ASSERT_TRUE(create.suggestColor);
    EXPECT_EQ(create.suggestColor(workspaceId), store->suggestedEnvironmentColor(workspaceId));
    EXPECT_NE(create.suggestColor(workspaceId), EnvColor::blue) << "the first environment is blue already";
    EXPECT_TRUE(create.onTestProxy);

    auto edit = MainWindowSheets::editEnvironmentOptions(*store, edited);
    ASSERT_TRUE(edit.editing);
    EXPECT_EQ(edit.editing->id, edited.id);
    EXPECT_EQ(edit.defaultWorkspaceId, workspaceId);
    // Blue here, although the create callback must not give blue for the same workspace: the two
    // sheets do not share one suggestion.
    EXPECT_EQ(edit.suggestColor(workspaceId), EnvColor::blue);
    EXPECT_TRUE(edit.onTestProxy);

    // Save: create appends, edit writes the edited environment only.
    EnvironmentEditorResult values;
    values.name = "Made";
    values.color = EnvColor::green;
    values.note = "a note";
    values.workspaceId = workspaceId;
    const auto count = store->environments.get().size();
    create.onSave(values);
    ASSERT_EQ(store->environments.get().size(), count + 1);
    EXPECT_EQ(store->environments.get().back().name, "Made");
    EXPECT_EQ(store->environments.get().back().note, "a note");

    values.name = "Renamed";
    edit.onSave(values);
    // Looks the record up afresh for each check, because a pointer into the list should not be
    // kept across a save or a delete.
    auto byId = [&](Uuid id) -> const BrowserEnvironment* {
        for (const auto& environment : store->environments.get()) {
            if (environment.id == id) return &environment;
        }
        return nullptr;
    };
    ASSERT_TRUE(byId(edited.id));
    EXPECT_EQ(byId(edited.id)->name, "Renamed");
    // The record was red, so green shows that the save wrote the colour along with the name.
    EXPECT_EQ(byId(edited.id)->color, EnvColor::green);
    EXPECT_EQ(byId(kept.id)->name, kept.name);

    // Delete removes the edited environment and no other.
    ASSERT_TRUE(edit.onDelete);
    int changes = 0;
    auto counting = store->environments.signalChanged().connect([&] { ++changes; });
    edit.onDelete();
    counting.disconnect();
    EXPECT_EQ(byId(edited.id), nullptr);
    EXPECT_NE(byId(kept.id), nullptr);
    // The count dates from before the create: two environments then, three after the save, two
    // again after the delete.
    EXPECT_EQ(store->environments.get().size(), count);
    EXPECT_GE(changes, 1);
}

// Two rules are checked: a sheet already open is not pushed aside, and requests waiting together
// are served in a fixed order, not in the order they were set.
TEST_F(MainWindowSheetsTest, SheetsAskedForTogetherComeOneAtATimeInAttachmentOrder) {
    open();
    store->showNewWorkspaceSheet.set(true);
    store->presentNewEnvironmentSheet();
    // The workspace sheet came first and stays; the environment sheet waits for it.
    auto* workspaceSheet = waitForSheet<WorkspaceEditorSheet>();
    ASSERT_NE(workspaceSheet, nullptr);
    EXPECT_TRUE(shown<EnvironmentEditorSheet>().empty());
    click(workspaceSheet->cancelButton());
    EXPECT_FALSE(store->showNewWorkspaceSheet.get());
    auto* environmentSheet = waitForSheet<EnvironmentEditorSheet>();
    ASSERT_NE(environmentSheet, nullptr);
    // The request stayed set while it waited behind the other sheet; only dismissing its own sheet
    // clears it.
    EXPECT_TRUE(store->showNewEnvironmentSheet.get());
    environmentSheet->dismiss();
    EXPECT_FALSE(store->showNewEnvironmentSheet.get());

    // Asked for at the same moment, before the window shows: the first in order wins.
    window->destroy();
    delete window;
    window = nullptr;
    // The workspace request is again set first, but this time no window is open to act on it. The
    // environment sheet must still win, which shows that the order of setting does not count here.
    store->showNewWorkspaceSheet.set(true);
    store->presentNewEnvironmentSheet();
    open();
    EXPECT_NE(waitForSheet<EnvironmentEditorSheet>(), nullptr);
    EXPECT_TRUE(shown<WorkspaceEditorSheet>().empty());
}

// The request must not survive the window, or a later window on the same store would bring the
// sheet up unasked.
TEST_F(MainWindowSheetsTest, ClosingTheWindowClosesItsSheetAndWritesThePropertyBack) {
    open();
    store->showNewWorkspaceSheet.set(true);
    ASSERT_NE(waitForSheet<WorkspaceEditorSheet>(), nullptr);
    window->destroy();
    delete window;
    // Keeps TearDown from destroying and deleting the window a second time.
    window = nullptr;
    EXPECT_FALSE(store->showNewWorkspaceSheet.get());
    // Searches the toplevels directly because shown() compares each sheet's parent with the
    // window, and that pointer is null now.
    EXPECT_TRUE(runMainLoopUntil([&] {
        for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
            if (dynamic_cast<WorkspaceEditorSheet*>(toplevel) && toplevel->get_visible()) return false;
        }
        return true;
    }));
}

}  // namespace
}  // namespace qv

/*
 * Drives the workspace editor window against a real store and compares what the form shows, what
 * it hands to the save closure and what the store then holds. openOn() presents the sheet over a
 * parent and waits until it has a size; the closures record results and count closings. Button
 * clicks are emitted as signals and run their handlers at once, while the keyboard tests send
 * input through a private X server and must run the main loop until it arrives.
 */
#include "settings/WorkspaceEditorSheet.hpp"

#include "store/AppStore.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace qv {
namespace {

using test::runMainLoopUntil;

// What a click does to a button (activate() would wait for the button's press animation).
void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// The editor over a plain parent window, wired to a real store the way the main window wires
// it, counting what reaches the closures.
class WorkspaceEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.makeStore();
    }
    void TearDown() override {
        // TearDown() also runs after a skipped SetUp(), when there is no sheet yet, and after
        // tests that closed the sheet themselves.
        if (sheet && !closed) sheet->dismiss();
        test::runMainLoopFor(std::chrono::milliseconds(20));
        parent.destroy();
    }

    void openOn(GdkDisplay* display, std::optional<EnvWorkspace> editing) {
        if (display) gtk_window_set_display(parent.gobj(), display);
        parent.set_default_size(800, 600);
        parent.present();
        WorkspaceEditorOptions options;
        // Mode and id are read before editing is moved into the options, after which its content
        // can no longer be relied on.
        const bool edit = editing.has_value();
        const Uuid id = editing ? editing->id : Uuid::random();
        options.editing = std::move(editing);
        options.onSave = [this, edit, id](WorkspaceEditorResult result) {
            // Recorded before the store acts, so saved holds the form's raw values and any
            // difference in the store is the store's own doing.
            saved.push_back(result);
            if (edit) {
                store->updateWorkspace(id, result.name, result.icon, result.color);
            } else {
                store->createWorkspace(result.name, result.icon, result.color);
            }
        };
        sheet = WorkspaceEditorSheet::present(parent, std::move(options), [this] {
            ++closedCount;
            closed = true;
        });
        // Presenting does not wait for the window to be on screen; its width and the focus mean
        // something only once it is mapped and sized.
        ASSERT_TRUE(runMainLoopUntil([&] { return sheet->get_mapped() && sheet->get_width() > 0; }));
    }
    void open(std::optional<EnvWorkspace> editing) { openOn(nullptr, std::move(editing)); }

    EnvWorkspace addWorkspace(std::string name, WorkspaceIcon icon, EnvColor color) {
        EnvWorkspace made;
        made.name = std::move(name);
        made.icon = icon;
        made.color = color;
        // Put into the list directly and not through createWorkspace(), so the name stays as given
        // and the returned copy shares its id with the stored entry.
        editField(store->workspaces, [&](std::vector<EnvWorkspace>& list) { list.push_back(made); });
        return made;
    }

    // Collects every active button and not just the first, so a grid with two icons chosen, or
    // none, fails the comparison.
    std::vector<WorkspaceIcon> activeIcons() {
        std::vector<WorkspaceIcon> active;
        for (WorkspaceIcon icon : WorkspaceEditorModel::gridIcons()) {
            if (sheet->iconButton(icon).get_active()) active.push_back(icon);
        }
        return active;
    }

    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    Gtk::Window parent;
    // Not owned here: after a close it is read only until the main loop runs again.
    WorkspaceEditorSheet* sheet = nullptr;
    std::vector<WorkspaceEditorResult> saved;
    // Counted as well as flagged, so a close callback that fires twice is caught.
    int closedCount = 0;
    bool closed = false;
};

TEST_F(WorkspaceEditorTest, CreateStartsOnTheFolderIconAndHandsTheStoreTheNameAsTyped) {
    const auto before = store->workspaces.get().size();
    open(std::nullopt);
    EXPECT_EQ(sheet->get_title(), "New Workspace");
    EXPECT_EQ(sheet->confirmButton().get_label(), "Create");
    EXPECT_EQ(activeIcons(), std::vector<WorkspaceIcon>{WorkspaceIcon::folder});
    EXPECT_EQ(sheet->get_width(), 440);
    EXPECT_EQ(sheet->iconButton(WorkspaceIcon::mail).get_tooltip_text().raw(), displayName(WorkspaceIcon::mail));

    // Choosing an icon is exclusive.
    click(sheet->iconButton(WorkspaceIcon::dev));
    EXPECT_EQ(activeIcons(), std::vector<WorkspaceIcon>{WorkspaceIcon::dev});
    sheet->nameEntry().set_text("  Client A  ");
    click(sheet->confirmButton());

    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], (WorkspaceEditorResult{"  Client A  ", WorkspaceIcon::dev, EnvColor::blue}));
    EXPECT_EQ(closedCount, 1);
    ASSERT_EQ(store->workspaces.get().size(), before + 1);
    // The blanks reached the closure but are gone from the store: trimming happens there.
    EXPECT_EQ(store->workspaces.get().back().name, "Client A");
    EXPECT_EQ(store->workspaces.get().back().icon, WorkspaceIcon::dev);
}

TEST_F(WorkspaceEditorTest, CreateWithABlankNameLeavesTheDefaultToTheStore) {
    const auto before = store->workspaces.get().size();
    open(std::nullopt);
    sheet->nameEntry().set_text("   ");
    click(sheet->confirmButton());
    ASSERT_EQ(store->workspaces.get().size(), before + 1);
    // The number follows the count: with one workspace before, the new one is "Workspace 2".
    EXPECT_EQ(store->workspaces.get().back().name, "Workspace " + std::to_string(before + 1));
    EXPECT_EQ(store->workspaces.get().back().color, EnvColor::blue);
}

TEST_F(WorkspaceEditorTest, EditSeedsTheFormAndSavingKeepsTheColour) {
    const EnvWorkspace purple = addWorkspace("Client B", WorkspaceIcon::chart, EnvColor::purple);
    open(purple);
    EXPECT_EQ(sheet->get_title(), "Edit Workspace");
    EXPECT_EQ(sheet->confirmButton().get_label(), "Save");
    EXPECT_EQ(sheet->nameEntry().get_text(), "Client B");
    EXPECT_EQ(activeIcons(), std::vector<WorkspaceIcon>{WorkspaceIcon::chart});

    // A cleared name keeps the old one in the store; the new icon is saved, the colour kept.
    sheet->nameEntry().set_text("");
    click(sheet->iconButton(WorkspaceIcon::star));
    click(sheet->confirmButton());
    auto found = store->workspaceById(purple.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Client B");
    EXPECT_EQ(found->icon, WorkspaceIcon::star);
    EXPECT_EQ(found->color, EnvColor::purple);
    EXPECT_EQ(closedCount, 1);
}

TEST_F(WorkspaceEditorTest, EveryWayOutButConfirmLeavesTheStoreAlone) {
    const std::vector<std::function<void(WorkspaceEditorSheet&)>> closers = {
        [](WorkspaceEditorSheet& s) { click(s.cancelButton()); },
        [](WorkspaceEditorSheet& s) { s.close(); },  // the window's own close button
        [](WorkspaceEditorSheet& s) { s.dismiss(); },
    };
    for (std::size_t i = 0; i < closers.size(); ++i) {
        SCOPED_TRACE(i);
        closedCount = 0;
        closed = false;
        // A copy of the list and not a reference, so a change in the store cannot alter what it is
        // compared with.
        const auto before = store->workspaces.get();
        open(std::nullopt);
        sheet->nameEntry().set_text("Never saved");
        closers[i](*sheet);
        EXPECT_EQ(closedCount, 1);
        EXPECT_FALSE(sheet->get_visible());
        // A second way out after the first does nothing more.
        sheet->dismiss();
        EXPECT_EQ(closedCount, 1);
        EXPECT_TRUE(saved.empty());
        EXPECT_EQ(store->workspaces.get(), before);
        test::runMainLoopFor(std::chrono::milliseconds(20));
        // The closed sheet may be gone once the loop has run, so the pointer is dropped before
        // TearDown() could use it.
        sheet = nullptr;
    }
}

// Real key presses on a display of the test's own.
class WorkspaceEditorKeysTest : public WorkspaceEditorTest {
protected:
    void SetUp() override {
        WorkspaceEditorTest::SetUp();
        // A skip in the base SetUp() ends only that function, so it has to be asked for here.
        if (IsSkipped()) return;
        if (!server.display()) GTEST_SKIP() << "needs Xvfb";
    }
    void TearDown() override {
        // The input helper was built on the sheet's name field, so it goes before the base class
        // dismisses the sheet.
        keys.reset();
        WorkspaceEditorTest::TearDown();
    }

    // Opens the editor and puts the keyboard focus in its name field with a click.
    void openWithKeys(std::optional<EnvWorkspace> editing) {
        openOn(server.display(), std::move(editing));
        test::runMainLoopFor(std::chrono::milliseconds(200));
        keys = std::make_unique<test::FakeInput>(sheet->nameEntry());
        if (!keys->usable()) GTEST_SKIP() << "needs an X server with the test extension";
        keys->moveTo(sheet->nameEntry(), 10, sheet->nameEntry().get_height() / 2.0);
        keys->click();
    }

    // Destroyed before the base class members, so TearDown() has to take down the windows shown on
    // it first.
    test::PrivateXServer server;
    std::unique_ptr<test::FakeInput> keys;
};

TEST_F(WorkspaceEditorKeysTest, EscapeCancelsWithoutTouchingTheStore) {
    const EnvWorkspace ws = addWorkspace("Keep", WorkspaceIcon::home, EnvColor::green);
    const auto before = store->workspaces.get();
    openWithKeys(ws);
    // The click may leave the caret inside the text; End moves it so that x lands after "Keep" and
    // gives Escape a change to discard.
    keys->keys({GDK_KEY_End});
    keys->keys({GDK_KEY_x});
    ASSERT_EQ(sheet->nameEntry().get_text(), "Keepx") << "the keys did not reach the name field";
    keys->keys({GDK_KEY_Escape});
    EXPECT_TRUE(runMainLoopUntil([&] { return closed; }));
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(store->workspaces.get(), before);
}

TEST_F(WorkspaceEditorKeysTest, ReturnInTheNameFieldCreates) {
    const auto before = store->workspaces.get().size();
    openWithKeys(std::nullopt);
    keys->keys({GDK_KEY_q});
    keys->keys({GDK_KEY_Return});
    EXPECT_TRUE(runMainLoopUntil([&] { return closed; }));
    // Exactly one result: Return must not save once for the entry and again for the confirm
    // button.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "q");
    EXPECT_EQ(store->workspaces.get().size(), before + 1);
}

}  // namespace
}  // namespace qv

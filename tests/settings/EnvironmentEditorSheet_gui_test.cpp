/*
 * Drives the environment editor sheet as a user would, finding its widgets by name, filling or
 * clicking them, and comparing what comes out of its save, delete and closed callbacks with what
 * was put in. A fixture opens the sheet over a parent window and logs those callbacks in one event
 * list, so tests can check their order as well as their number. Proxy tests run on a manual clock,
 * while layout, animation and teardown need turns of the real main loop. A derived fixture sends
 * real key presses on a separate X display, and the last test writes pictures on request.
 */
#include "settings/EnvironmentEditorSheet.hpp"

#include "platform/ManualScheduler.hpp"
#include "platform/gtk/Appearance.hpp"
#include "support/LanguageScope.hpp"
#include "support/SkipPolicy.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WidgetPicture.hpp"
#include "window/WidgetPixels.hpp"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>
#include <gtkmm/togglebutton.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Depth-first search that tests the root itself before its children, so the first match in tree
// order wins if a name occurs twice. Null means that no widget below the root has the name.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name().raw() == name) return &root;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (Gtk::Widget* found = findNamed(*child, name)) return found;
    }
    return nullptr;
}

// Leaves the id at its default. Tests that use two workspaces need those ids to differ, since the
// picker's choice is checked by id.
EnvWorkspace workspace(const char* name, WorkspaceIcon icon) {
    EnvWorkspace ws;
    ws.name = name;
    ws.icon = icon;
    return ws;
}

// What a click does to a button (activate() would wait for the press animation).
void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// A proxy test that answers once the manual clock has moved on by a second.
Task<ProxyTestResult> answerLater(ManualScheduler* scheduler, ProxyTestResult answer) {
    // The coroutine frame keeps its own copy of the answer, so a later change to the caller's
    // value has no effect. The scheduler is held by pointer and has to outlive the wait.
    co_await sleepFor(*scheduler, 1.0);
    co_return answer;
}

// The question is a window of its own, not a child of the sheet, so findNamed cannot reach it and
// the toplevel list is searched. Hidden dialogs are passed over because one that was answered may
// still be listed.
Gtk::MessageDialog* openMessageDialog() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
        if (dialog && dialog->get_visible()) return dialog;
    }
    return nullptr;
}

// The stored record most edit tests start from. It has no note, proxy or workspace set here, so a
// test that needs one adds it.
BrowserEnvironment shop() {
    BrowserEnvironment env;
    env.name = "Shop";
    env.color = EnvColor::teal;
    return env;
}

// The editor over a plain parent window; what reaches the closures is recorded in order.
class EnvironmentEditorSheetTest : public ::testing::Test {
protected:
    // This may mark the test as skipped, which a derived SetUp has to check for itself before
    // going on.
    void SetUp() override { QV_REQUIRE_DISPLAY(); }

    void TearDown() override {
        // A closed sheet may already be destroyed, so closed_ guards the raw pointer. The loop
        // then runs to let the sheet go before its parent window is destroyed.
        if (sheet_ && !closed_) sheet_->dismiss();
        test::runMainLoopFor(50ms);
        parent_.destroy();
    }

    // Takes the options by value, so a caller that passes an lvalue can still read its workspaces
    // and ids afterwards. May be called again in one test once the previous sheet has closed.
    EnvironmentEditorSheet& open(EnvironmentEditorOptions options, GdkDisplay* display = nullptr) {
        // The display has to be chosen before the window is presented, as presenting realizes it
        // there.
        if (display) gtk_window_set_display(parent_.gobj(), display);
        parent_.set_default_size(900, 800);
        parent_.present();
        // Replaces whatever save closure the caller set, so results end up in saved_ in each test.
        options.onSave = [this](EnvironmentEditorResult result) {
            events_.push_back("save");
            saved_.push_back(std::move(result));
        };
        // The caller's closure serves as a flag: a non-empty one, even a lambda that does nothing,
        // asks for a delete button and is swapped for the recorder. An empty one stays empty, and
        // the sheet then offers no deletion.
        if (options.onDelete) {
            options.onDelete = [this] { events_.push_back("delete"); };
        }
        // Reset before presenting, so that TearDown dismisses this sheet even if an earlier one in
        // the same test was closed.
        closed_ = false;
        sheet_ = EnvironmentEditorSheet::present(parent_, std::move(options), [this] {
            events_.push_back("closed");
            closed_ = true;
        });
        // Sizes, positions and pixels mean nothing until the sheet is mapped and has a width, so
        // wait for both.
        EXPECT_TRUE(test::runMainLoopUntil([this] { return sheet_->get_mapped() && sheet_->get_width() > 0; }));
        return *sheet_;
    }

    template <typename W>
    W& widget(const std::string& name) {
        Gtk::Widget* found = sheet_ ? findNamed(*sheet_, name) : nullptr;
        auto* typed = dynamic_cast<W*>(found);
        // Throws because a function returning a reference cannot use a fatal gtest assertion;
        // gtest reports the exception as a failure of the test. A widget of another type under
        // that name gives the same message.
        if (!typed) throw std::runtime_error("no widget named " + name);
        return *typed;
    }
    // Tells whether the widget exists in the tree at all, even when folded away. Use onScreen to
    // ask whether it can be seen.
    bool has(const std::string& name) { return sheet_ && findNamed(*sheet_, name); }
    // Shown on screen: visible itself and inside no hidden or folded container.
    bool onScreen(const std::string& name) {
        auto& w = widget<Gtk::Widget>(name);
        // A drawable widget is both visible and mapped. The height check also rejects one that a
        // folding container has squeezed to nothing. A missing name throws in widget() and does
        // not count as hidden.
        return w.is_drawable() && w.get_height() > 0;
    }

    // Lets folding animations, resizing and redraws finish.
    void settle() { test::runMainLoopFor(700ms); }

    // Options whose proxy test is recorded in tested_ and then waits on scheduler_. The closure
    // reads answer_ when the test is started, so a test may set answer_ at any point before the
    // click.
    EnvironmentEditorOptions proxyTesting() {
        EnvironmentEditorOptions options;
        options.onTestProxy = [this](EnvProxyConfig config) {
            tested_.push_back(config);
            return answerLater(&scheduler_, answer_);
        };
        return options;
    }

    // Edits an environment whose stored proxy can be tested at once.
    void openWithUsableProxy() {
        EnvironmentEditorOptions options = proxyTesting();
        options.editing = shop();
        options.editing->proxyConfig = EnvProxyConfig{.type = ProxyType::socks5, .host = "h", .port = 1080};
        open(options);
    }

    Gtk::Window parent_;
    // Not owned here. Once the sheet has closed, it stays usable until the main loop runs; after
    // that, tests set this to null or open another sheet.
    EnvironmentEditorSheet* sheet_ = nullptr;
    std::vector<EnvironmentEditorResult> saved_;
    // One log for all callbacks, which lets a test compare both order and count, such as "save"
    // before "closed".
    std::vector<std::string> events_;
    bool closed_ = false;

    // Declared before the scheduler, which is built from it; members are initialized in
    // declaration order.
    ManualClock clock_;
    ManualScheduler scheduler_{clock_};
    ProxyTestResult answer_{.isSuccess = true, .latencyMs = 31, .exitIP = "198.51.100.4", .location = "Oslo, NO"};
    std::vector<EnvProxyConfig> tested_;
};

// ---- Filling in and closing ------------------------------------------------------------------

TEST_F(EnvironmentEditorSheetTest, TheFilledFormIsSavedOnceAndTheSheetCloses) {
    EnvironmentEditorOptions options;
    options.workspaces = {workspace("Work", WorkspaceIcon::work), workspace("Home", WorkspaceIcon::home)};
    options.suggestColor = [](std::optional<Uuid>) { return EnvColor::green; };
    open(options);
    // Two workspaces give something to choose, so the picker is present. No delete closure was
    // passed, so there is no delete button.
    EXPECT_TRUE(has("workspace"));
    EXPECT_FALSE(has("delete"));
    EXPECT_TRUE(widget<Gtk::ToggleButton>("swatch-green").get_active());

    widget<Gtk::Entry>("name").set_text("Ads");
    // List positions follow the order of options.workspaces, so 1 is "Home", and its id is
    // expected in the result.
    widget<Gtk::DropDown>("workspace").set_selected(1);
    widget<Gtk::ToggleButton>("swatch-purple").set_active(true);
    EXPECT_FALSE(widget<Gtk::ToggleButton>("swatch-green").get_active());
    click(widget<Gtk::Button>("section-device"));
    // Position 1 is the mobile mode, and position 2 of the screen sizes below is iphoneProMax, as
    // the expected result shows.
    widget<Gtk::DropDown>("device-mode").set_selected(1);
    widget<Gtk::DropDown>("screen-size").set_selected(2);
    click(widget<Gtk::Button>("section-proxy"));
    widget<Gtk::DropDown>("proxy-type").set_selected(2);
    widget<Gtk::Entry>("proxy-host").set_text(" 10.0.0.9 ");
    widget<Gtk::Entry>("proxy-port").set_text("+1080");
    widget<Gtk::Entry>("proxy-username").set_text(" bob ");
    widget<Gtk::PasswordEntry>("proxy-password").set_text(" pw ");
    click(widget<Gtk::Button>("section-notes"));
    widget<Gtk::TextView>("notes").get_buffer()->set_text("first\nsecond");
    settle();

    click(widget<Gtk::Button>("save"));
    const EnvironmentEditorResult expected{
        .name = "Ads", .color = EnvColor::purple, .note = "first\nsecond", .deviceMode = DeviceMode::mobile,
        .mobilePreset = MobilePreset::iphoneProMax, .workspaceId = options.workspaces[1].id,
        .proxy = EnvProxyConfig{.type = ProxyType::socks5, .host = "10.0.0.9", .port = 1080, .username = "bob",
                                .password = " pw "}};
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0], expected);
    // Saving comes before closing, so the owner has the result by the time it hears that the sheet
    // is gone.
    EXPECT_EQ(events_, (std::vector<std::string>{"save", "closed"}));
    EXPECT_FALSE(sheet_->get_visible());
    // Nothing more happens on a second way out before the sheet is gone.
    click(widget<Gtk::Button>("save"));
    // No main loop turn has run since the save, so the sheet object still exists and can be
    // dismissed again. The event count has to stay at two.
    sheet_->dismiss();
    EXPECT_EQ(events_.size(), 2u);
}

TEST_F(EnvironmentEditorSheetTest, EveryOtherWayOutClosesOnceWithoutSaving) {
    // Each entry is a different route out, run in turn against a freshly opened sheet.
    const std::vector<std::function<void(EnvironmentEditorSheet&)>> closers = {
        [this](EnvironmentEditorSheet&) { click(widget<Gtk::Button>("cancel")); },
        [](EnvironmentEditorSheet& sheet) { sheet.close(); },  // the window's own close button
        [](EnvironmentEditorSheet& sheet) { sheet.dismiss(); },
        [this](EnvironmentEditorSheet&) { parent_.hide(); },  // the main window goes away
    };
    for (std::size_t i = 0; i < closers.size(); ++i) {
        SCOPED_TRACE(i);
        events_.clear();
        open(EnvironmentEditorOptions{.editing = shop()});
        // An unsaved change is pending on each route, so a save by mistake would show up in
        // saved_.
        widget<Gtk::Entry>("name").set_text("Never saved");
        closers[i](*sheet_);
        // Checked without running the main loop, so the closed callback has to arrive within the
        // closing call itself.
        EXPECT_EQ(events_, std::vector<std::string>{"closed"});
        EXPECT_FALSE(sheet_->get_visible());
        // Dismissing a closed sheet must not report "closed" a second time.
        sheet_->dismiss();
        EXPECT_EQ(events_.size(), 1u);
        // Gives the closed sheet a chance to be destroyed, after which the pointer is dropped
        // before the next round opens its own.
        test::runMainLoopFor(20ms);
        sheet_ = nullptr;
    }
    EXPECT_TRUE(saved_.empty());
}

TEST_F(EnvironmentEditorSheetTest, EditShowsTheRecordWithItsSectionsOpen) {
    BrowserEnvironment env = shop();
    env.color = EnvColor::indigo;
    env.note = "Seller";
    env.deviceMode = DeviceMode::mobile;
    env.mobilePreset = MobilePreset::iphoneSE;
    env.proxyConfig = EnvProxyConfig{.type = ProxyType::http, .host = "h", .port = 3128, .username = "alice",
                                     .password = ""};
    // A single workspace leaves nothing to pick, so the picker is absent. The empty lambda is
    // enough to make the delete button appear.
    open(EnvironmentEditorOptions{.editing = env, .workspaces = {workspace("Only", WorkspaceIcon::folder)},
                                  .onDelete = [] {}});
    EXPECT_FALSE(has("workspace"));
    EXPECT_TRUE(has("delete"));
    EXPECT_EQ(widget<Gtk::Entry>("name").get_text(), "Shop");
    EXPECT_TRUE(widget<Gtk::ToggleButton>("swatch-indigo").get_active());
    EXPECT_EQ(widget<Gtk::DropDown>("screen-size").get_selected(), 1u);
    // No section was clicked: the device section is open from the start because the record has
    // device settings.
    EXPECT_TRUE(onScreen("screen-size"));
    EXPECT_EQ(widget<Gtk::Entry>("proxy-host").get_text(), "h");
    EXPECT_EQ(widget<Gtk::Entry>("proxy-port").get_text(), "3128");
    EXPECT_EQ(widget<Gtk::TextView>("notes").get_buffer()->get_text(), "Seller");

    // A password that stayed on another computer is asked for again, never shown in clear.
    auto& password = widget<Gtk::PasswordEntry>("proxy-password");
    // The record has the username "alice" but an empty password, which the sheet takes as one that
    // must be typed again.
    EXPECT_EQ(password.property_placeholder_text().get_value(), "Re-enter on this computer");
    EXPECT_FALSE(password.get_show_peek_icon());
    // Typing anything ends the request, and the placeholder returns to its ordinary wording.
    password.set_text("typed");
    EXPECT_EQ(password.property_placeholder_text().get_value(), "Password (optional)");

    click(widget<Gtk::Button>("save"));
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0].color, EnvColor::indigo);
    EXPECT_EQ(saved_[0].proxy->password, "typed");
}

TEST_F(EnvironmentEditorSheetTest, TheWorkspacePickerShowsTheEnvironmentsWorkspaceOrNone) {
    const std::vector<EnvWorkspace> workspaces = {workspace("Work", WorkspaceIcon::work),
                                                  workspace("Home", WorkspaceIcon::home)};
    struct Case {
        std::optional<Uuid> stored;
        guint shown;
    };
    // The second case stores a random id that matches no listed workspace. The picker then has to
    // show no selection instead of falling back to the first entry.
    for (const Case& c : {Case{workspaces[1].id, 1u}, Case{Uuid::random(), GTK_INVALID_LIST_POSITION}}) {
        EnvironmentEditorOptions options{.editing = shop(), .workspaces = workspaces};
        options.editing->workspaceId = c.stored;
        open(options);
        EXPECT_EQ(widget<Gtk::DropDown>("workspace").get_selected(), c.shown);
        // Saving also closes the sheet, which makes room for the next case. With the picker
        // untouched, the first case must give back the id it was opened with.
        click(widget<Gtk::Button>("save"));
        test::runMainLoopFor(20ms);
    }
    ASSERT_EQ(saved_.size(), 2u);
    EXPECT_EQ(saved_[0].workspaceId, workspaces[1].id);
}

TEST_F(EnvironmentEditorSheetTest, FoldingSectionsChangeTheSheetsHeightWithinTheLimit) {
    open(EnvironmentEditorOptions{.workspaces = {workspace("Only", WorkspaceIcon::folder)}});
    settle();
    // Baseline with the sections folded. The later heights are compared with one another, not with
    // fixed numbers, so they do not depend on fonts or theme.
    const int collapsed = sheet_->get_height();
    EXPECT_FALSE(onScreen("proxy-type"));

    click(widget<Gtk::Button>("section-proxy"));
    settle();
    EXPECT_TRUE(onScreen("proxy-type"));
    // The type starts at "Direct", position 0, which needs no host, so opening the section reveals
    // the type alone without the host field.
    EXPECT_FALSE(onScreen("proxy-host"));
    const int direct = sheet_->get_height();
    EXPECT_GT(direct, collapsed);

    widget<Gtk::DropDown>("proxy-type").set_selected(1);
    settle();
    EXPECT_TRUE(onScreen("proxy-host"));
    EXPECT_TRUE(onScreen("proxy-footer"));
    EXPECT_TRUE(onScreen("proxy-notice"));  // HTTP with no host yet: it would not be saved
    const int http = sheet_->get_height();
    EXPECT_GT(http, direct);

    click(widget<Gtk::Button>("section-device"));
    widget<Gtk::DropDown>("device-mode").set_selected(1);
    click(widget<Gtk::Button>("section-notes"));
    settle();
    // With all three sections open the content would push the sheet further, so this checks the
    // upper bound of 720 on its height.
    EXPECT_LE(sheet_->get_height(), 720);
    EXPECT_TRUE(onScreen("save"));  // the form scrolls; the buttons stay

    // Back to "Direct": the fields fold away but keep their text.
    widget<Gtk::Entry>("proxy-host").set_text("kept");
    // A second click on a section header folds it again. With device and notes folded and the type
    // back at 0, the sheet is in the state measured as "direct" and must return to exactly that
    // height.
    click(widget<Gtk::Button>("section-device"));
    click(widget<Gtk::Button>("section-notes"));
    widget<Gtk::DropDown>("proxy-type").set_selected(0);
    settle();
    EXPECT_EQ(sheet_->get_height(), direct);
    EXPECT_FALSE(onScreen("proxy-footer"));
    widget<Gtk::DropDown>("proxy-type").set_selected(1);
    EXPECT_EQ(widget<Gtk::Entry>("proxy-host").get_text(), "kept");
}

// ---- The proxy test --------------------------------------------------------------------------

TEST_F(EnvironmentEditorSheetTest, TheTestButtonRunsTheTestAndShowsItsResultUntilAnEdit) {
    open(proxyTesting());
    click(widget<Gtk::Button>("section-proxy"));
    widget<Gtk::DropDown>("proxy-type").set_selected(1);
    widget<Gtk::Entry>("proxy-host").set_text("127.0.0.1");
    auto& test = widget<Gtk::Button>("proxy-test");
    auto& port = widget<Gtk::Entry>("proxy-port");
    // The usable range is 1 to 65535: 0 and 65536 lie just outside its two ends, while the empty
    // text and "abc" are no numbers at all.
    for (const char* unusable : {"", "0", "65536", "abc"}) {
        port.set_text(unusable);
        EXPECT_FALSE(test.get_sensitive()) << unusable;
    }
    // Surrounding spaces are accepted, and the config handed to the test holds the number 8080.
    port.set_text(" 8080 ");
    ASSERT_TRUE(test.get_sensitive());

    click(test);
    // The closure is called during the click, so the config is already recorded although the
    // answer is still a second away on the manual clock.
    ASSERT_EQ(tested_.size(), 1u);
    EXPECT_EQ(tested_[0].port, 8080);
    EXPECT_FALSE(test.get_sensitive());
    EXPECT_EQ(test.get_label(), "Testing…");
    auto& spinner = widget<Gtk::Spinner>("proxy-spinner");
    EXPECT_TRUE(spinner.get_visible() && spinner.get_spinning());
    // Emitting the signal directly reaches the handler even though the button is insensitive, so
    // this checks that the sheet itself refuses a second run while one is going.
    click(test);
    EXPECT_EQ(tested_.size(), 1u);

    // Matches the one-second sleep in answerLater. The state is checked straight afterwards, so
    // the answer has to be applied within this call.
    scheduler_.advance(1.0);
    EXPECT_TRUE(test.get_sensitive());
    EXPECT_EQ(test.get_label(), "Test Proxy & Exit IP");
    EXPECT_FALSE(spinner.get_visible());
    auto& result = widget<Gtk::Label>("proxy-result");
    // The result folds into view, so it needs time before it counts as on screen.
    settle();
    EXPECT_TRUE(onScreen("proxy-result"));
    // Built from answer_: latency 31, then the exit address, with the location in brackets.
    EXPECT_EQ(result.get_text(), "Connected · 31 ms · 198.51.100.4 (Oslo, NO)");
    EXPECT_TRUE(result.get_selectable());

    // The shown result belongs to the old settings, so changing any part of them, here the
    // username, has to hide it at once.
    widget<Gtk::Entry>("proxy-username").set_text("u");
    EXPECT_FALSE(result.get_parent()->get_visible());
    EXPECT_TRUE(saved_.empty());  // a test saves nothing
}

TEST_F(EnvironmentEditorSheetTest, AFailedTestShowsItsMessage) {
    // Set before the click, since the closure copies answer_ when the test starts.
    answer_ = ProxyTestResult{.isSuccess = false, .errorMessage = "Proxy authentication failed"};
    openWithUsableProxy();
    click(widget<Gtk::Button>("proxy-test"));
    scheduler_.advance(1.0);
    auto& result = widget<Gtk::Label>("proxy-result");
    EXPECT_EQ(result.get_text(), "Proxy authentication failed");
    EXPECT_TRUE(result.has_css_class("error"));
    // The monospace style is not used for an error message.
    EXPECT_FALSE(result.has_css_class("monospace"));
}

TEST_F(EnvironmentEditorSheetTest, ClosingWhileATestRunsLeavesTheLateAnswerWithNothingToTouch) {
    openWithUsableProxy();
    click(widget<Gtk::Button>("proxy-test"));
    ASSERT_EQ(tested_.size(), 1u);
    click(widget<Gtk::Button>("cancel"));
    test::runMainLoopFor(100ms);  // the sheet is destroyed meanwhile
    // The pointer must not be used after the loop has run. The clock moves on after that, so the
    // waiting coroutine resumes when its sheet no longer exists.
    sheet_ = nullptr;
    scheduler_.advance(1.0);
    test::runMainLoopFor(50ms);
    EXPECT_EQ(events_, std::vector<std::string>{"closed"});
    EXPECT_TRUE(saved_.empty());
}

// ---- Delete ----------------------------------------------------------------------------------

TEST_F(EnvironmentEditorSheetTest, DeleteAsksByTheStoredNameAndDeletesOnceWithoutSaving) {
    open(EnvironmentEditorOptions{.editing = shop(), .onDelete = [] {}});
    widget<Gtk::Entry>("name").set_text("Renamed");

    click(widget<Gtk::Button>("delete"));
    Gtk::MessageDialog* dialog = nullptr;
    // The predicate stores the dialog it finds, so the pointer is ready for use when the wait
    // ends.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return (dialog = openMessageDialog()) != nullptr; }));
    // The name field already says "Renamed", but the question names the environment as stored,
    // because that is what would be deleted.
    EXPECT_EQ(dialog->property_text().get_value(), "Delete environment \"Shop\"?");
    dialog->response(1);  // its Cancel keeps the editor open
    test::runMainLoopFor(50ms);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(sheet_->get_visible());

    click(widget<Gtk::Button>("delete"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return (dialog = openMessageDialog()) != nullptr; }));
    // Response 0 confirms, while 1 above cancels. The pending rename is discarded: the log has
    // "delete" and "closed" but no "save".
    dialog->response(0);
    test::runMainLoopFor(50ms);
    EXPECT_EQ(events_, (std::vector<std::string>{"delete", "closed"}));
    EXPECT_TRUE(saved_.empty());
}

TEST_F(EnvironmentEditorSheetTest, ReturnOrEscapeInTheDeleteQuestionDeletesNothing) {
    open(EnvironmentEditorOptions{.editing = shop(), .onDelete = [] {}});
    // Both keys are tried on the same open sheet, so the first answer has to leave it usable for
    // the second round.
    for (const auto& key : test::kReturnAndEscape) {
        SCOPED_TRACE(key.name);
        click(widget<Gtk::Button>("delete"));
        test::answerConfirmationWithKey(key.keysym, "Cancel", "Delete Environment & Data");
        EXPECT_TRUE(events_.empty());
        EXPECT_TRUE(sheet_->get_visible());
    }
}

TEST_F(EnvironmentEditorSheetTest, ASheetClosedFromOutsideTakesItsDeleteQuestionWithIt) {
    open(EnvironmentEditorOptions{.editing = shop(), .onDelete = [] {}});
    // Asked twice: one question stays on screen, not two.
    click(widget<Gtk::Button>("delete"));
    click(widget<Gtk::Button>("delete"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return openMessageDialog() != nullptr; }));
    // Counts here instead of using openMessageDialog, which stops at the first match and could not
    // tell one question from two.
    int questions = 0;
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (dynamic_cast<Gtk::MessageDialog*>(window) && window->get_visible()) ++questions;
    }
    EXPECT_EQ(questions, 1);
    sheet_->dismiss();
    // Dropped before the loop runs, since that is when the dismissed sheet may be destroyed.
    sheet_ = nullptr;
    EXPECT_TRUE(test::runMainLoopUntil([&] { return openMessageDialog() == nullptr; }));
    EXPECT_EQ(events_, std::vector<std::string>{"closed"});
}

// ---- Swatches --------------------------------------------------------------------------------

TEST_F(EnvironmentEditorSheetTest, TheChosenSwatchIsCheckedDarkOnYellowAndWhiteElsewhere) {
    // Each round looks at both swatches, so each colour is seen once with the check mark and once
    // without.
    for (EnvColor chosen : {EnvColor::yellow, EnvColor::red}) {
        BrowserEnvironment env = shop();
        env.color = chosen;
        open(EnvironmentEditorOptions{.editing = env});
        settle();
        for (EnvColor color : {EnvColor::yellow, EnvColor::red}) {
            Gtk::Widget* dot = widget<Gtk::ToggleButton>("swatch-" + rawValue(color)).get_child();
            ASSERT_NE(dot, nullptr);
            test::WidgetPixels pixels(*dot);
            ASSERT_FALSE(pixels.empty());
            // The corner of the check mark lies here; unchecked it is the plain fill.
            const double size = dot->get_width();
            // Fractions of the width keep the sample on the same spot of the mark at any size: a
            // dot 20 pixels wide is read at x 8 and y 13, after truncation.
            const test::Pixel at = pixels.at(static_cast<int>(size * 0.44), static_cast<int>(size * 0.68));
            const Rgba fill = colorOf(color, isDarkAppearance());
            if (color != chosen) {
                // Fill channels run from 0 to 1 and pixels from 0 to 255. A fill of 0.5 becomes
                // 127.5, and with the tolerance of 20 anything from 107.5 to 147.5 passes.
                EXPECT_NEAR(at.r, fill.r * 255, 20) << rawValue(color);
                EXPECT_NEAR(at.g, fill.g * 255, 20) << rawValue(color);
            } else if (color == EnvColor::yellow) {
                // The limit is on the sum of three channels, so they average below 67, far darker
                // than a yellow fill.
                EXPECT_LT(at.r + at.g + at.b, 200) << "dark check on yellow";
            } else {
                // Taking the smallest channel means all three must be bright, which a strong
                // colour does not satisfy and white does.
                EXPECT_GT(std::min({at.r, at.g, at.b}), 200) << "white check on " << rawValue(color);
            }
        }
        sheet_->dismiss();
        test::runMainLoopFor(20ms);
        sheet_ = nullptr;
    }
}

// ---- Keys ------------------------------------------------------------------------------------

// Real key presses on a display of the test's own.
class EnvironmentEditorKeysTest : public EnvironmentEditorSheetTest {
protected:
    void SetUp() override {
        EnvironmentEditorSheetTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        if (!server_.display()) GTEST_SKIP() << "needs Xvfb";
    }
    void TearDown() override {
        // The input helper was built on a widget of the sheet, so it goes before the base class
        // dismisses the sheet and destroys the window.
        keys_.reset();
        EnvironmentEditorSheetTest::TearDown();
    }

    // Opens the editor with the keyboard focus put in `field` by a click.
    void openWithFocusIn(EnvironmentEditorOptions options, const std::string& field) {
        open(std::move(options), server_.display());
        // The click below aims at a position inside the field, so the layout has to be at rest
        // first.
        settle();
        auto& target = widget<Gtk::Widget>(field);
        keys_ = std::make_unique<test::FakeInput>(target);
        if (!keys_->usable()) GTEST_SKIP() << "needs an X server with the test extension";
        keys_->moveTo(target, 10, target.get_height() / 2.0);
        keys_->click();
    }

    test::PrivateXServer server_;
    std::unique_ptr<test::FakeInput> keys_;
};

TEST_F(EnvironmentEditorKeysTest, EscapeCancels) {
    openWithFocusIn(EnvironmentEditorOptions{.editing = shop()}, "name");
    // The focusing click leaves the caret wherever it landed. End moves it behind "Shop", so that
    // the next key gives "Shopx".
    keys_->keys({GDK_KEY_End});
    keys_->keys({GDK_KEY_x});
    ASSERT_EQ(widget<Gtk::Entry>("name").get_text(), "Shopx") << "the keys did not reach the name field";
    keys_->keys({GDK_KEY_Escape});
    // Key events arrive through the main loop, so closing is waited for and not checked at once.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return closed_; }));
    EXPECT_TRUE(saved_.empty());
}

TEST_F(EnvironmentEditorKeysTest, ReturnInTheNameSaves) {
    // Empty options mean a new environment, whose name starts out empty, so the saved name is
    // exactly the one key typed.
    openWithFocusIn({}, "name");
    keys_->keys({GDK_KEY_q});
    keys_->keys({GDK_KEY_Return});
    EXPECT_TRUE(test::runMainLoopUntil([&] { return closed_; }));
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0].name, "q");
}

TEST_F(EnvironmentEditorKeysTest, ReturnInTheNotesStartsANewLine) {
    EnvironmentEditorOptions options{.editing = shop()};
    // The record has no note, so the section is asked to start open; a folded field could not take
    // the click that focuses it.
    options.expandsNotes = true;
    openWithFocusIn(options, "notes");
    keys_->keys({GDK_KEY_a});
    keys_->keys({GDK_KEY_Return});
    keys_->keys({GDK_KEY_b});
    test::runMainLoopFor(100ms);
    // In the name field Return saves and closes. Here the text view has to keep the key, and the
    // explicit save below shows that the line break reaches the result.
    EXPECT_FALSE(closed_);
    EXPECT_EQ(widget<Gtk::TextView>("notes").get_buffer()->get_text(), "a\nb");
    click(widget<Gtk::Button>("save"));
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0].note, "a\nb");
}

// ---- Pictures to look at ---------------------------------------------------------------------

void savePicture(Gtk::Widget& widget, const std::filesystem::path& file) {
    // A non-fatal check, so one picture that cannot be written does not stop the rest.
    EXPECT_TRUE(test::saveWidgetPicture(widget, file)) << file;
}

// Renders the sheet in light and dark, English and Chinese, into the folder named by
// QV_EDITOR_PICTURES (a tool for looking at the sheet; skipped without it).
TEST_F(EnvironmentEditorSheetTest, Pictures) {
    const char* folder = std::getenv("QV_EDITOR_PICTURES");
    if (!folder) GTEST_SKIP() << test::kSkipUnlessAsked << "set QV_EDITOR_PICTURES to a folder to get the pictures";
    // Two appearances times two languages, with four pictures each, give sixteen files, told apart
    // by tags such as "dark-en".
    for (bool dark : {false, true}) {
        for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
            // Lives to the end of the round, so both the edit sheet and the create sheet are built
            // in this language.
            test::LanguageScope scope(language);
            applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
            BrowserEnvironment env;
            env.name = "Seller account";
            env.color = EnvColor::yellow;
            env.note = "Amazon seller central\nsecond line";
            env.deviceMode = DeviceMode::mobile;
            env.mobilePreset = MobilePreset::iphoneSE;
            env.proxyConfig = EnvProxyConfig{.type = ProxyType::socks5, .host = "10.0.0.2", .port = 1080,
                                             .username = "alice", .password = ""};
            EnvironmentEditorOptions options;
            options.editing = env;
            options.workspaces = {workspace("Work", WorkspaceIcon::work), workspace("Home", WorkspaceIcon::home)};
            options.onDelete = [] {};
            // Light shows a success, dark a failure.
            options.onTestProxy = dark ? proxyTesting().onTestProxy : [](EnvProxyConfig) -> Task<ProxyTestResult> {
                // Answers without waiting on the clock, unlike the closure used for dark, which
                // sleeps until the clock is advanced below.
                co_return ProxyTestResult{.isSuccess = true, .latencyMs = 84, .exitIP = "203.0.113.7",
                                          .location = "Berlin, DE"};
            };
            // Read by the dark closure when the test button is clicked, so it has to be set before
            // that.
            answer_ = ProxyTestResult{.isSuccess = false, .errorMessage = "Proxy authentication failed"};
            open(options);
            click(widget<Gtk::Button>("proxy-test"));
            scheduler_.advance(1.0);
            settle();
            const std::string tag = std::string(dark ? "dark" : "light") +
                                    (language == InterfaceLanguage::en ? "-en" : "-zh");
            savePicture(*sheet_, std::filesystem::path(folder) / ("edit-" + tag + ".png"));
            auto scroll = widget<Gtk::ScrolledWindow>("form").get_vadjustment();
            // The adjustment clamps its value to the upper bound less one page, so asking for the
            // upper bound lands on the very end of the form.
            scroll->set_value(scroll->get_upper());
            settle();
            savePicture(*sheet_, std::filesystem::path(folder) / ("edit-end-" + tag + ".png"));
            // The edit sheet is closed and given time to go before the create sheet opens over the
            // same parent.
            sheet_->dismiss();
            test::runMainLoopFor(50ms);

            EnvironmentEditorOptions create;
            create.workspaces = {workspace("Work", WorkspaceIcon::work)};
            create.suggestColor = [](std::optional<Uuid>) { return EnvColor::green; };
            open(create);
            settle();
            savePicture(*sheet_, std::filesystem::path(folder) / ("create-" + tag + ".png"));
            widget<Gtk::Button>("section-proxy").activate();
            widget<Gtk::DropDown>("proxy-type").set_selected(1);
            settle();
            savePicture(*sheet_, std::filesystem::path(folder) / ("create-proxy-" + tag + ".png"));
            sheet_->dismiss();
            test::runMainLoopFor(50ms);
        }
    }
    // The appearance applies beyond this sheet, so it is put back to following the system for
    // tests that run later in the same process.
    applyAppearance(AppAppearance::system);
}

}  // namespace
}  // namespace qv

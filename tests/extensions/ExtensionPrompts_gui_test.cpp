// The access alert as a person answers it: an extension's request for more waits for a click,
// "Allow" grants everything that was listed and "Don't Allow" nothing.

#include "extensions/ExtensionControllerDelegate.hpp"
#include "extensions/ExtensionPrompts.hpp"

#include "extensions/ExtensionTestSupport.hpp"
#include "extensions/WebKitExtensionEngine.hpp"
#include "extensions/core/ExtensionManager.hpp"
#include "extensions/core/ExtensionTabs.hpp"
#include "platform/gtk/Appearance.hpp"
#include "support/LanguageScope.hpp"
#include "support/MainLoop.hpp"
#include "support/SkipPolicy.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WidgetPicture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::runMainLoopFor;
using test::runMainLoopUntil;

// Walks an extension's request for more access from the asking call to the alert's answer, with a
// real engine and manager over a temporary folder. The fixture installs one extension, shows a
// window and builds the delegate that puts up the alert; the tests then turn the main loop until
// the dialog appears, is answered or goes away. The picture test needs none of that and presents
// the prompt on its own window.
const Uuid kExtension = *Uuid::parse("D1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF");

class AccessPromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!test::sharedPrivateXServer().display()) GTEST_SKIP() << "needs Xvfb";
        const fs::path extensions = dir_.path() / "Extensions";
        // Must be on disk before loadInstalledExtensions below reads the folder.
        test::installTestExtension(extensions, kExtension, {{"manifest_version", 3}, {"name", "Tab tools"}, {"version", "1"}});
        context_ = webkit_web_context_new();
        engine_ = std::make_shared<WebKitExtensionEngine>(context_, dir_.path() / "ExtensionStorage");
        auto store = std::make_shared<test::FakeStoreAccess>();
        // Looks at environment_ when called, so the name set further down is the one the alert
        // shows; any other id finds no environment.
        store->environmentFor = [this](Uuid id) -> std::optional<BrowserEnvironment> {
            return id == environment_.id ? std::optional(environment_) : std::nullopt;
        };
        manager_ = std::make_shared<ExtensionManager>(extensions, engine_, store);
        ASSERT_TRUE(test::awaitTask(manager_->loadInstalledExtensions()));
        environment_.name = "Work";
        window_ = test::makePrivateWindow(800, 600);
        window_->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window_->get_mapped(); }));
        // The pool pointer is empty, so nothing here can reach web views. The window is asked for
        // through a function and not held by the delegate.
        delegate_ = std::make_shared<ExtensionControllerDelegate>(
            manager_, std::weak_ptr<WebViewPool>(), [this]() -> Gtk::Window* { return window_.get(); },
            std::make_shared<test::RecordingPageOpener>());
        spec_.extensionId = kExtension;
    }
    void TearDown() override {
        // Runs even when SetUp skipped or a test stopped early, so an alert may still be open; it
        // is dismissed while the delegate and window still exist.
        if (auto* dialog = test::shownMessageDialog()) dialog->response(Gtk::ResponseType::DELETE_EVENT);
        runMainLoopFor(20ms);
        // Users go before what they were built on: delegate, window, manager, engine, and last the
        // context, which is null if SetUp skipped before making it.
        delegate_.reset();
        window_.reset();
        manager_.reset();
        engine_.reset();
        runMainLoopFor(20ms);
        if (context_) g_object_unref(context_);
    }

    test::TempDir dir_;
    WebKitWebContext* context_ = nullptr;
    std::shared_ptr<WebKitExtensionEngine> engine_;
    std::shared_ptr<ExtensionManager> manager_;
    BrowserEnvironment environment_;
    std::unique_ptr<Gtk::Window> window_;
    std::shared_ptr<ExtensionControllerDelegate> delegate_;
    qx::ContextSpec spec_;
};

TEST_F(AccessPromptTest, AllowGrantsWhatWasListedAndDontAllowNothing) {
    qx::ExtensionTabs tabs(delegate_);
    // Three URLs but two bullets in the alert: both b.example pages fold into one host line, while
    // the file is shown by its full address. Allowing still grants all three URLs.
    const std::vector<std::string> urls = {"https://b.example/x", "file:///home/me/notes.txt", "https://b.example/y"};
    struct Case {
        const char* button;
        std::vector<std::string> granted;
    };
    for (const Case& c : {Case{"Allow", urls}, Case{"Don't Allow", {}}}) {
        SCOPED_TRACE(c.button);
        // Empty until the callback runs, which tells "not answered yet" from a refusal's empty
        // list.
        std::optional<std::vector<std::string>> granted;
        tabs.promptForURLs(qx::TabsCaller{environment_.id, &spec_, std::nullopt, {}}, urls,
                           [&](std::vector<std::string> list) { granted = std::move(list); });
        // The main loop has not turned since the request, so a dialog here would mean it was shown
        // from inside the call.
        EXPECT_EQ(test::shownMessageDialog(), nullptr) << "the alert waits until the request has returned";
        const auto [message, detail] = test::answerMessageDialog(c.button);
        EXPECT_EQ(message, "Allow “Tab tools” to access more?");
        EXPECT_EQ(detail, "In the environment “Work”, the extension is asking for:\n\n• b.example\n• file:///home/me/notes.txt");
        ASSERT_TRUE(runMainLoopUntil([&] { return granted.has_value(); }));
        EXPECT_EQ(*granted, c.granted);
    }
}

TEST_F(AccessPromptTest, AnAlertStillOpenWhenTheBrowserSideGoesIsARefusal) {
    std::optional<bool> answer;
    delegate_->promptForAccess(environment_.id, kExtension, {"tabs"}, [&](bool allowed) { answer = allowed; });
    ASSERT_TRUE(runMainLoopUntil([&] { return test::shownMessageDialog() != nullptr; }));
    // Drops the fixture's delegate with the alert unanswered. The next check runs without turning
    // the loop, so the refusal has to arrive during this reset; an answer never given would fail
    // it too.
    delegate_.reset();
    EXPECT_EQ(answer, false);
    // The dialog itself may take some turns of the loop to disappear.
    EXPECT_TRUE(runMainLoopUntil([&] { return test::shownMessageDialog() == nullptr; }));
}

// Pictures of the alert in both appearances and languages, written to the folder named by
// QV_EXTENSION_PICTURES (a tool for looking at it; skipped without it).
TEST(AccessPromptPictures, Pictures) {
    QV_REQUIRE_DISPLAY();
    const char* pictures = std::getenv("QV_EXTENSION_PICTURES");
    if (!pictures) GTEST_SKIP() << test::kSkipUnlessAsked << "set QV_EXTENSION_PICTURES to a folder to get the pictures";
    Gtk::Window anchor;
    anchor.set_default_size(700, 500);
    anchor.present();
    ASSERT_TRUE(runMainLoopUntil([&] { return anchor.get_mapped(); }));
    for (bool dark : {false, true}) {
        for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
            // Lasts for one round, so the prompt's texts are made and pictured in this language.
            test::LanguageScope scope(language);
            applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
            const AccessPrompt prompt{"Tab tools", language == InterfaceLanguage::en ? "Work" : "工作",
                                      {"*://*.example.com/*", "bookmarks", "file:///home/me/notes.txt", "tabs"}};
            auto close = presentAccessPrompt(anchor, prompt, [](bool) {});
            Gtk::MessageDialog* dialog = nullptr;
            // The condition also stores the dialog it finds, for the picture below; waiting until
            // it is mapped keeps the picture from being taken too early.
            ASSERT_TRUE(runMainLoopUntil([&] { return (dialog = test::shownMessageDialog()) && dialog->get_mapped(); }));
            runMainLoopFor(300ms);
            // One file for each pairing, from access-prompt-light-en.png to
            // access-prompt-dark-zh.png.
            const std::string name = std::string("access-prompt-") + (dark ? "dark" : "light") + "-" +
                                     (language == InterfaceLanguage::en ? "en" : "zh") + ".png";
            EXPECT_TRUE(test::saveWidgetPicture(*dialog, fs::path(pictures) / name));
            // The alert has to be gone before the next round, or shownMessageDialog could find
            // this one again.
            close();
            runMainLoopFor(50ms);
        }
    }
    // The appearance outlives the loop, so it is put back for tests that run later in the same
    // process.
    applyAppearance(AppAppearance::system);
}

}  // namespace
}  // namespace qv

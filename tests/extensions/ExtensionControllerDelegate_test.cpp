// The browser side of extensions' tab calls once what it answers from is gone: every answer is
// the empty one and no command reaches anything.

#include "extensions/ExtensionControllerDelegate.hpp"
#include "extensions/ExtensionTestSupport.hpp"

#include "support/MainLoop.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace qv {
namespace {

TEST(ExtensionControllerDelegateFallbacks, WithoutManagerPoolOrWindowEverythingIsEmpty) {
    ExtensionControllerDelegate delegate{std::weak_ptr<ExtensionManager>(), std::weak_ptr<WebViewPool>(),
                                         [] { return static_cast<Gtk::Window*>(nullptr); },
                                         std::make_shared<test::RecordingPageOpener>()};
    const Uuid environment = Uuid::random();
    EXPECT_TRUE(delegate.tabs(environment).empty());
    const qx::WindowFrame frame = delegate.windowFrame();
    EXPECT_EQ(frame.width, 0);
    EXPECT_EQ(frame.height, 0);
    EXPECT_FALSE(frame.focused);
    // The same environment keeps its window id; another gets its own.
    const int window = delegate.windowId(environment);
    EXPECT_GT(window, 0);
    EXPECT_EQ(delegate.windowId(environment), window);
    EXPECT_NE(delegate.windowId(Uuid::random()), window);
    for (int tab : {0, 1, 42}) {
        delegate.activateTab(environment, tab);
        delegate.closeTab(environment, tab);
        delegate.loadURL(environment, tab, "https://example.com/");
        delegate.reload(environment, tab, true);
        delegate.goBack(environment, tab);
        delegate.goForward(environment, tab);
    }
    delegate.openTab(environment, "https://example.com/", true);
    delegate.focusWindow(environment);
}

TEST(ExtensionControllerDelegateFallbacks, AnAccessRequestWithNoWindowToAskInIsRefused) {
    auto delegate = std::make_shared<ExtensionControllerDelegate>(
        std::weak_ptr<ExtensionManager>(), std::weak_ptr<WebViewPool>(), [] { return static_cast<Gtk::Window*>(nullptr); },
        std::make_shared<test::RecordingPageOpener>());
    std::optional<bool> answer;
    delegate->promptForAccess(Uuid::random(), Uuid::random(), {"tabs"}, [&](bool allowed) { answer = allowed; });
    EXPECT_FALSE(answer) << "answered inside the request";
    EXPECT_TRUE(test::spinMainLoopUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, false);

    // A delegate gone before the alert could be shown refuses too, and answers once.
    answer.reset();
    delegate->promptForAccess(Uuid::random(), Uuid::random(), {"tabs"}, [&](bool allowed) { answer = allowed; });
    delegate.reset();
    EXPECT_TRUE(test::spinMainLoopUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, false);
}

}  // namespace
}  // namespace qv

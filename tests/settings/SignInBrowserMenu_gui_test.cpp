// The sign-in browser menu over desktop entries written for the test: the browsers it lists and
// in which order, and the chosen one really started with the sign-in address.

#include "settings/SignInBrowserMenu.hpp"

#include "platform/BuildConfig.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/MenuTestSupport.hpp"

#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::runMainLoopFor;
using test::runMainLoopUntil;

const std::string kUrl = "https://quorvel.example/device/?user_code=BCDFGHJK&next=%2Fextensions%2F";

std::filesystem::path launchedFolder() {
    return std::filesystem::path(g_get_user_data_dir()) / "launched";
}

// A browser that, started with an address, writes it to a file named after itself.
void writeBrowser(const std::string& id, const std::string& name) {
    const auto applications = std::filesystem::path(g_get_user_data_dir()) / "applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(launchedFolder());
    const auto script = launchedFolder() / ("start-" + id + ".sh");
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (launchedFolder() / id).string() << ".tmp' && mv '"
                          << (launchedFolder() / id).string() << ".tmp' '" << (launchedFolder() / id).string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(applications / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=false\n";
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SignInBrowserMenuTest : public testing::Test {
protected:
    // The desktop's list of applications is read once per process: the entries go first.
    static void SetUpTestSuite() {
        writeBrowser("web9", "Web 9");
        writeBrowser("web10", "Web 10");
        writeBrowser("zeta", "Zeta Browser");
        writeBrowser("alpha", "alpha");
        writeBrowser(std::string(build::kAppId), "Quorvel");
        // The index a desktop's packaging keeps beside its entries; GIO finds the handlers of a
        // scheme through it.
        std::ofstream(std::filesystem::path(g_get_user_data_dir()) / "applications" / "mimeinfo.cache")
            << "[MIME Cache]\nx-scheme-handler/https=web9.desktop;web10.desktop;zeta.desktop;alpha.desktop;"
            << build::kAppId << ".desktop;\n";
        const auto config = std::filesystem::path(g_get_user_config_dir());
        std::filesystem::create_directories(config);
        std::ofstream(config / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=zeta.desktop\nx-scheme-handler/http=zeta.desktop\n";
    }

    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!server_.display()) GTEST_SKIP() << "needs Xvfb";
        window_ = test::makePrivateWindow(420, 420);
        menu_ = std::make_unique<SignInBrowserMenu>(kUrl, [this](const std::string& url) { openedByDefault_.push_back(url); });
        menu_->set_valign(Gtk::Align::START);
        window_->set_child(*menu_);
        if (!test::presentForClicks(*window_, *menu_)) GTEST_SKIP() << "needs an X server with the test extension";
    }

    void TearDown() override {
        if (window_) window_->unset_child();
        menu_.reset();
        window_.reset();
        runMainLoopFor(20ms);
    }

    // The names the open menu shows, top to bottom.
    static std::vector<std::string> shownNames(Gtk::Popover& popover) {
        std::vector<std::string> names;
        test::forEachDescendant(popover, [&](Gtk::Widget& widget) {
            if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) names.push_back(label->get_text().raw());
        });
        return names;
    }

    test::PrivateXServer& server_ = test::sharedPrivateXServer();
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<SignInBrowserMenu> menu_;
    std::vector<std::string> openedByDefault_;
};

TEST_F(SignInBrowserMenuTest, ListsTheDefaultFirstThenTheOthersByNameWithoutThisProgram) {
    Gtk::Popover* popover = test::openMenu(menu_->menuButton());
    ASSERT_NE(popover, nullptr);
    const auto names = shownNames(*popover);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Zeta Browser") << "the default browser comes first though it sorts last";
    EXPECT_EQ(std::ranges::count(names, "Quorvel"), 0);
    // Other browsers of the machine may stand between ours; ours keep their order.
    std::vector<std::string> ours;
    for (const auto& name : names)
        if (name == "alpha" || name == "Web 9" || name == "Web 10") ours.push_back(name);
    EXPECT_EQ(ours, (std::vector<std::string>{"alpha", "Web 9", "Web 10"}));
    test::closeMenu(menu_->menuButton());
}

// The menu reads the browsers each time it opens; the entries of those still there are the same
// widgets, in the same order.
TEST_F(SignInBrowserMenuTest, OpeningTheMenuAgainKeepsItsEntries) {
    auto entries = [](Gtk::Popover& popover) {
        std::vector<Gtk::Widget*> buttons;
        test::forEachDescendant(popover, [&](Gtk::Widget& widget) {
            if (dynamic_cast<Gtk::Button*>(&widget)) buttons.push_back(&widget);
        });
        return buttons;
    };
    Gtk::Popover* popover = test::openMenu(menu_->menuButton());
    ASSERT_NE(popover, nullptr);
    const auto first = entries(*popover);
    const auto names = shownNames(*popover);
    ASSERT_FALSE(first.empty());
    test::closeMenu(menu_->menuButton());
    popover = test::openMenu(menu_->menuButton());
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(entries(*popover), first);
    EXPECT_EQ(shownNames(*popover), names);
    test::closeMenu(menu_->menuButton());
}

TEST_F(SignInBrowserMenuTest, ChoosingABrowserStartsItWithTheAddress) {
    std::filesystem::remove(launchedFolder() / "web10");
    Gtk::Popover* popover = test::openMenu(menu_->menuButton());
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*popover, "Web 10"));
    EXPECT_TRUE(runMainLoopUntil([&] { return !popover->get_visible(); }));
    ASSERT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(launchedFolder() / "web10"); }, 15s));
    EXPECT_EQ(readFile(launchedFolder() / "web10"), kUrl);
    EXPECT_TRUE(openedByDefault_.empty());
}

TEST_F(SignInBrowserMenuTest, TheButtonItselfOpensTheAddressInTheDefaultBrowser) {
    test::clickWidget(menu_->primaryButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return !openedByDefault_.empty(); }));
    EXPECT_EQ(openedByDefault_, std::vector<std::string>{kUrl});
}

}  // namespace
}  // namespace qv

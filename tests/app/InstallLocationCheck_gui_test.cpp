// The read-only-location warning at the first showing of the main window.

#include "app/InstallLocationCheck.hpp"

#include "platform/UserDefaults.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

InstallLocation readOnlyPlace(const std::filesystem::path&, const std::filesystem::path&) {
    return InstallLocation::readOnly;
}

class InstallLocationWarning : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        window.set_default_size(500, 400);
        window.present();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return window.get_mapped(); }));
    }
    void TearDown() override {
        check.reset();
        window.hide();
    }

    test::TempDir home;
    UserDefaults defaults{home.path() / "defaults.json"};
    Gtk::Window window;
    std::unique_ptr<InstallLocationCheck> check =
        std::make_unique<InstallLocationCheck>(defaults, "/media/image/quorvel", &readOnlyPlace);
};

// A first launch greets with the welcome sheet: the warning comes once the sheet has gone, not
// at the same time under it.
TEST_F(InstallLocationWarning, WaitsForTheWelcomeSheetToClose) {
    Observable<bool> welcome;
    welcome.set(true);
    check->mainWindowShown(window, &welcome);
    test::runMainLoopFor(500ms);
    EXPECT_EQ(check->alert(), nullptr);

    welcome.set(false);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return check->alert() && check->alert()->get_mapped(); }));
    EXPECT_EQ(check->alert()->get_transient_for(), &window);
    // Shown once per process, however often the window comes again.
    check->closeAlert();
    check->mainWindowShown(window, &welcome);
    welcome.set(true);
    welcome.set(false);
    test::runMainLoopFor(300ms);
    EXPECT_EQ(check->alert(), nullptr);
}

TEST_F(InstallLocationWarning, WithoutAWelcomeSheetItComesAtOnce) {
    Observable<bool> welcome;
    check->mainWindowShown(window, &welcome);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return check->alert() && check->alert()->get_mapped(); }));
}

}  // namespace
}  // namespace qv

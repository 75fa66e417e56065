#include "window/EnvironmentMenu.hpp"

#include "store/support/StoreHarness.hpp"
#include "support/gui/GtkTest.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

class EnvironmentMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.makeStore();
        const auto workspace = store->activeWorkspaceId.get();
        for (const char* name : {"Left", "Right"}) {
            BrowserEnvironment env;
            env.name = name;
            env.workspaceId = workspace;
            envs.push_back(env);
        }
        store->environments.set(envs);
        store->setLayoutMode(SplitLayoutMode::splitHorizontal);
        store->setEnvironmentIdInPane(envs[0].id, PaneSlot::primary);
        store->setEnvironmentIdInPane(envs[1].id, PaneSlot::secondary);
    }
    const EnvironmentMenuItem& item(const std::vector<EnvironmentMenuItem>& items, EnvironmentMenuItem::Kind kind,
                                    int nth = 0) {
        for (const auto& i : items)
            if (i.kind == kind && nth-- == 0) return i;
        throw std::runtime_error("no such item");
    }
    BrowserEnvironment env(int i) { return *store->environmentById(envs[static_cast<std::size_t>(i)].id); }

    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    std::vector<BrowserEnvironment> envs;
};

TEST_F(EnvironmentMenuTest, ItemsFollowTheEnvironment) {
    using Kind = EnvironmentMenuItem::Kind;
    auto items = environmentMenuItems(*store, env(0));
    int checked = 0;
    for (const auto& i : items) checked += i.kind == Kind::environment && i.checked;
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(item(items, Kind::environment, 0).checked);
    EXPECT_TRUE(item(items, Kind::desktop).checked);
    EXPECT_EQ(item(items, Kind::toggleMute).title, "Mute Audio");
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](auto& i) { return i.kind == Kind::notes; }), 0);
    EXPECT_EQ(environmentMenuTooltip(env(0)), "Left");

    auto e = env(0);
    e.note = "admin account";
    e.isMuted = true;
    e.deviceMode = DeviceMode::mobile;
    e.mobilePreset = MobilePreset::iphoneSE;
    items = environmentMenuItems(*store, e);
    EXPECT_FALSE(item(items, Kind::desktop).checked);
    EXPECT_TRUE(item(items, Kind::preset, 1).checked);
    EXPECT_EQ(item(items, Kind::toggleMute).title, "Unmute Audio");
    EXPECT_EQ(environmentMenuTooltip(e), "Notes: admin account");
}

TEST_F(EnvironmentMenuTest, ChoicesGoToTheStoreForThisPane) {
    using Kind = EnvironmentMenuItem::Kind;
    EnvironmentMenuButton button(*store, PaneSlot::secondary);
    EXPECT_EQ(std::string(button.nameLabel().get_text()), "Right");

    auto items = environmentMenuItems(*store, env(1));
    button.choose(item(items, Kind::desktop));  // already desktop: nothing
    EXPECT_EQ(env(1).deviceMode, DeviceMode::desktop);
    button.choose(item(items, Kind::preset, 1));
    EXPECT_EQ(env(1).deviceMode, DeviceMode::mobile);
    EXPECT_EQ(env(1).mobilePreset, MobilePreset::iphoneSE);
    items = environmentMenuItems(*store, env(1));
    button.choose(item(items, Kind::desktop));
    EXPECT_EQ(env(1).deviceMode, DeviceMode::desktop);

    button.choose(item(items, Kind::clearData));
    EXPECT_TRUE(button.showClearConfirm());
    button.confirmClear(false);
    EXPECT_FALSE(button.showClearConfirm());

    // Choosing the other environment shows it in this pane.
    button.choose(item(items, Kind::environment, 0));
    EXPECT_EQ(store->secondaryEnvironmentId.get(), envs[0].id);
    EXPECT_EQ(std::string(button.nameLabel().get_text()), "Left");
}

}  // namespace
}  // namespace qv

/*
 * Checks the timer that closes the downloads popover and the mapping from a download record to
 * what its row shows. Time is a hand-moved clock, so seconds pass only through scheduler.advance
 * and no test sleeps. The row test changes one record step by step, so each check rests on the
 * fields set before it.
 */
#include "window/DownloadsModel.hpp"

#include "platform/ManualScheduler.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

class AutoHideTest : public ::testing::Test {
protected:
    // Declared in order of use: the scheduler is built on the clock, the auto-hide on the
    // scheduler.
    ManualClock clock;
    ManualScheduler scheduler{clock};
    DownloadsAutoHide autoHide{scheduler};
};

TEST_F(AutoHideTest, HidesFiveSecondsAfterTheLastEvent) {
    autoHide.downloadEvent();
    EXPECT_TRUE(autoHide.showPopover.get());
    scheduler.advance(3);
    autoHide.downloadEvent();  // restarts the five seconds
    // 3 + 4.9 = 7.9 s is past the first event's deadline at 5 but short of the second's at 8; 0.2
    // more crosses it.
    scheduler.advance(4.9);
    EXPECT_TRUE(autoHide.showPopover.get());
    scheduler.advance(0.2);
    EXPECT_FALSE(autoHide.showPopover.get());
}

TEST_F(AutoHideTest, HoverKeepsItOpenUntilTheNextEventsTimer) {
    autoHide.downloadEvent();
    scheduler.advance(1);
    autoHide.pointerEntered();
    // The hide due at 5 s must be gone once the pointer enters at 1 s, or the popover would be
    // closed by now.
    scheduler.advance(60);
    EXPECT_TRUE(autoHide.showPopover.get());
    autoHide.downloadEvent();
    scheduler.advance(5.1);
    EXPECT_FALSE(autoHide.showPopover.get());
}

TEST_F(AutoHideTest, ButtonTogglesWithoutATimer) {
    autoHide.downloadEvent();
    autoHide.buttonClicked();  // closes, and no timer reopens or closes anything
    EXPECT_FALSE(autoHide.showPopover.get());
    EXPECT_FALSE(autoHide.hasPendingHide());
    autoHide.buttonClicked();
    EXPECT_TRUE(autoHide.showPopover.get());
    scheduler.advance(30);
    EXPECT_TRUE(autoHide.showPopover.get());
    autoHide.dismissed();
    EXPECT_FALSE(autoHide.showPopover.get());
}

TEST(DownloadRowModel, ByStatus) {
    DownloadRecord record;
    record.progress = 0;
    auto row = downloadRowModel(record);
    EXPECT_TRUE(row.showsBar);
    EXPECT_DOUBLE_EQ(row.barValue, 0.05);
    EXPECT_FALSE(row.offersOpenAndReveal);
    record.progress = std::numeric_limits<double>::quiet_NaN();
    // NaN compares false with every number, so it needs its own check beside zero.
    EXPECT_DOUBLE_EQ(downloadRowModel(record).barValue, 0.05);
    record.progress = 0.6;
    EXPECT_DOUBLE_EQ(downloadRowModel(record).barValue, 0.6);

    record.status = DownloadRecord::Status::failed("Network lost");
    row = downloadRowModel(record);
    EXPECT_FALSE(row.showsBar || row.offersOpenAndReveal || row.offersExtension);
    EXPECT_EQ(row.symbol, "exclamationmark.triangle.fill");

    record.status = DownloadRecord::Status::finished();
    row = downloadRowModel(record);
    EXPECT_TRUE(row.offersOpenAndReveal);
    EXPECT_FALSE(row.offersExtension);
    record.isExtensionPackage = true;
    EXPECT_TRUE(downloadRowModel(record).offersExtension);
}

}  // namespace
}  // namespace qv

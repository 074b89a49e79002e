// The automatic lock rule and the status bar texts.
#include "app/auto_lock.h"

#include <gtest/gtest.h>

#include "app/activity_clock.h"

namespace {

// Each case pairs a limit in minutes, an open-document count and an idle time in seconds with
// whether the lock is due; it is due only when the limit is above zero, a document is open and the
// idle time reaches limit × 60. The two largest cases put that product at 35,791,395 × 60 =
// 2,147,483,700, just past the 32-bit signed maximum, so a wrapped product would get them wrong.
TEST(AutoLockTest, DueOnlyWhenOnWithDocumentsAndIdleLongEnough) {
  const std::int64_t t0 = 1'800'000'000;
  struct Case {
    int minutes;
    int documents;
    std::int64_t idle;
    bool due;
  };
  const Case cases[] = {
      {15, 1, 15 * 60 - 1, false},  // one second short
      {15, 1, 15 * 60, true},       // limit reached
      {15, 2, 3600, true},
      {1, 1, 60, true},
      {1, 1, 59, false},
      {0, 1, 1'000'000, false},     // off
      {-5, 1, 1'000'000, false},
      {15, 0, 1'000'000, false},    // nothing open: nothing to lock
      {35'791'395, 1, 35'791'394LL * 60, false},  // beyond 32-bit seconds: no overflow
      {35'791'395, 1, 35'791'395LL * 60, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AutoLockDue(c.minutes, c.documents, t0, t0 + c.idle), c.due)
        << c.minutes << " minutes, " << c.documents << " documents, idle " << c.idle;
  }
}

// The remaining time is limit × 60 minus the elapsed time, clamped at zero; for example 15 minutes
// with one second gone leaves 899 s, shown as "14:59". Minutes are not padded, as "0:05" and
// "120:00" show.
TEST(AutoLockTest, CountdownText) {
  const std::int64_t t0 = 1'800'000'000;
  EXPECT_EQ(AutoLockStatusText(15, t0, t0 + 1), "Auto-lock in 14:59");
  EXPECT_EQ(AutoLockStatusText(15, t0, t0), "Auto-lock in 15:00");
  EXPECT_EQ(AutoLockStatusText(1, t0, t0 + 55), "Auto-lock in 0:05");
  EXPECT_EQ(AutoLockStatusText(1, t0, t0 + 60), "Auto-lock in 0:00");
  EXPECT_EQ(AutoLockStatusText(1, t0, t0 + 600), "Auto-lock in 0:00");  // never negative
  EXPECT_EQ(AutoLockStatusText(120, t0, t0), "Auto-lock in 120:00");
  EXPECT_EQ(AutoLockStatusText(0, t0, t0), "Auto-lock off");
}

TEST(AutoLockTest, Messages) {
  EXPECT_EQ(AutoLockMessage(15), "Closed the open databases after 15 minutes with no activity");
  EXPECT_EQ(AutoLockMessage(1), "Closed the open databases after 1 minute with no activity");
  EXPECT_STREQ(kLockMessage, "Locked: the open databases were closed and their keys wiped");
}

// The count text is singular only for 1, and the title adds " - " and the file name only when one
// is given.
TEST(StatusTextTest, RecordCountFormatAndTitle) {
  EXPECT_EQ(RecordCountText(0), "0 records");
  EXPECT_EQ(RecordCountText(1), "1 record");
  EXPECT_EQ(RecordCountText(12), "12 records");
  EXPECT_EQ(DatabaseFormatText(true), "Format v2");
  EXPECT_EQ(DatabaseFormatText(false), "Format v1 (upgrade)");
  EXPECT_EQ(MainWindowTitle("Tulmora", ""), "Tulmora");
  EXPECT_EQ(MainWindowTitle("Tulmora", "bank.ehd"), "Tulmora - bank.ehd");
}

TEST(ActivityClockTest, OffsetMovesTheClock) {
  const std::int64_t before = ActivityClockNow();
  activity_clock_testing::SetOffset(3600);
  const std::int64_t moved = ActivityClockNow();
  // The offset is put back before the checks so later tests see the unmoved clock; the upper bound
  // leaves a minute for a slow run.
  activity_clock_testing::SetOffset(0);
  EXPECT_GE(moved - before, 3600);
  EXPECT_LT(moved - before, 3600 + 60);
}

}  // namespace

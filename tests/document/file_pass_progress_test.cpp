// The decisions of a pass over a database's files run for a document:
// when it lets events run, when the event monitor shows it, the gauge's
// value and what a stopped pass says.
#include "document/open/file_pass_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(FilePassProgressTest, EventsRunOnlyAfterFiftyMillisecondsOfWork) {
  struct Case {
    double since_yield;
    bool due;
  };
  // The cases bracket the 0.05 second threshold: 0.049 is not due and 0.05 is, so a pass that has
  // run exactly fifty milliseconds since it last yielded already lets events run.
  for (const Case& c : {Case{0.0, false}, Case{0.001, false}, Case{0.049, false},
                        Case{0.05, true}, Case{0.2, true}, Case{30.0, true}}) {
    EXPECT_EQ(PassYieldDue(c.since_yield), c.due) << c.since_yield;
  }
}

TEST(FilePassProgressTest, TheMonitorShowsOnceAPassHasRunASecondOrItsPaceSaysItWill) {
  constexpr std::int64_t kGiB = 1LL << 30;
  struct Case {
    const char* what;
    double elapsed;
    std::int64_t done;
    std::int64_t total;
    bool shown;
  };
  // Worked paces: 200 of 1000 in 0.1 s projects 0.5 s in all and stays hidden, while 250 of 1000
  // in 0.25 s projects exactly 1.0 s and shows. At 0.05 s even a gigabyte-sized total stays
  // hidden, so a pace is judged only after some time has run. With nothing done, or everything
  // done, the pass stays hidden before a second.
  const Case cases[] = {
      {"a second has passed", 1.0, 900, 1000, true},
      {"a second has passed, no total told", 1.5, 0, 0, true},
      {"a fast pass nearly done", 0.3, 900, 1000, false},
      {"too early to judge the pace", 0.05, 1, kGiB, false},
      {"its pace says a terabyte takes minutes", 0.1, 64 << 20, 1024 * kGiB, true},
      {"its pace says it ends in half a second", 0.1, 200, 1000, false},
      {"its pace says it ends in exactly a second", 0.25, 250, 1000, true},
      {"nothing done yet", 0.5, 0, 1000, false},
      {"done already", 0.5, 1000, 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PassShowDue(c.elapsed, c.done, c.total), c.shown) << c.what;
  }
}

TEST(FilePassProgressTest, TheGaugeCountsThousandthsOfTheTotal) {
  constexpr std::int64_t kTerabyte = 1LL << 40;
  EXPECT_EQ(PassGaugeValue(0, 1000), 0);
  // Negative progress and a zero total both give 0.
  EXPECT_EQ(PassGaugeValue(-5, 1000), 0);
  EXPECT_EQ(PassGaugeValue(5, 0), 0);
  EXPECT_EQ(PassGaugeValue(500, 1000), 500);
  EXPECT_EQ(PassGaugeValue(1000, 1000), kPassGaugeRange);
  // Progress past the total is held at the top of the range.
  EXPECT_EQ(PassGaugeValue(2000, 1000), kPassGaugeRange);
  // A total of 2^40 bytes still gives 250 for a quarter of it.
  EXPECT_EQ(PassGaugeValue(kTerabyte / 4, kTerabyte), 250);
  // One mebibyte of a terabyte is about a millionth, which is below one thousandth and so gives 0.
  EXPECT_EQ(PassGaugeValue(1 << 20, kTerabyte), 0);
}

TEST(FilePassProgressTest, AStoppedPassSaysWhatStoppedItAndWhatStays) {
  struct Case {
    const char* closer;
    const char* by;
  };
  const UString path("/home/u/vault.ehd");
  for (const Case& c : {Case{"lock", "by the lock"}, Case{"auto-lock", "by the lock"},
                        Case{"exit", "because the program was closed"},
                        Case{"", "because the database was closed"},
                        Case{nullptr, "because the database was closed"}}) {
    // "lock" and "auto-lock" read the same, and an empty or null closer both read as the database
    // being closed.
    EXPECT_EQ(std::string(PassStoppedText("opening", path, c.closer, kOpeningStoppedStays).c_str()),
              std::string("The opening of /home/u/vault.ehd was stopped ") + c.by +
                  ". The database was not opened and its files were not changed.");
  }
  EXPECT_EQ(std::string(PassStoppedText("index rebuild", path, "lock", kRebuildStoppedStays).c_str()),
            "The index rebuild of /home/u/vault.ehd was stopped by the lock. The old index is "
            "unchanged.");
}

}  // namespace

// Real crashes of a process in the middle of its saves. A writer child opens
// the database as the program does and saves groups of records, each group
// sealed by a change callback that stands in for the database MAC; it is
// killed with SIGKILL at random moments (fixed seeds), or ends itself at a
// named step of the save. Every open after a crash must find whole saves
// only, every save acknowledged before the crash, and a seal that matches.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "tests/securedb/save_test_child.h"
#include "tests/support/temp_dir.h"

namespace {

using savetest::AfterCrash;
using savetest::OpenAfterCrash;

struct WriterRun {
  int status = 0;
  long last_ack = -1;
};

// Starts a writer from save first_save; after delay_us microseconds (or, for
// a negative delay, when it ends by itself) kills it and collects its
// acknowledgements. With after_first_save the delay starts when the writer
// has acknowledged its first save.
WriterRun RunWriterChild(const std::string& data, long first_save, long delay_us,
                         const char* crash_step = nullptr, long crash_in_save = -1,
                         bool after_first_save = false) {
  WriterRun run;
  int ack[2];
  if (pipe(ack) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    close(ack[0]);
    savetest::g_crash_step = crash_step;
    savetest::g_crash_in_save = crash_in_save;
    // A writer that is to end by itself stops after a while all the same, so
    // that a crash point it never reaches fails the test instead of hanging it.
    _exit(savetest::RunWriter(data, first_save, ack[1], delay_us < 0 ? first_save + 40 : -1));
  }
  close(ack[1]);
  if (after_first_save) {
    std::uint64_t v;
    if (read(ack[0], &v, sizeof v) == sizeof v) run.last_ack = static_cast<long>(v);
  }
  if (delay_us >= 0) {
    struct timespec ts = {delay_us / 1000000, (delay_us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
    kill(pid, SIGKILL);
  }
  waitpid(pid, &run.status, 0);
  run.last_ack = std::max(run.last_ack, savetest::LastAcknowledged(ack[0]));
  close(ack[0]);
  return run;
}

class SaveCrashTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("db.ehd");
    auto db = savetest::OpenPair(data_);
    ASSERT_TRUE(db);
  }
  std::string data_;
};

class RandomKillTest : public SaveCrashTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(RandomKillTest, EveryOpenAfterAKillFindsWholeSealedSaves) {
  std::mt19937 rng(GetParam());
  // A save takes some tens of milliseconds, most of it flushing files:
  // kills land during start-up, between saves, while records are written
  // into the caches, during the commit and its write-back, and during the
  // checkpoint.
  // Half the rounds count from the start of the writer (which may be
  // killed while it opens the database), half from its first finished save.
  std::uniform_int_distribution<long> delay(0, 200000);
  long saves = 0;
  int replayed = 0;
  for (int round = 0; round < 8; ++round) {
    WriterRun run = RunWriterChild(data_, saves, delay(rng), nullptr, -1, round % 2 == 1);
    ASSERT_TRUE(WIFSIGNALED(run.status))
        << "the writer stopped by itself with " << WEXITSTATUS(run.status);
    AfterCrash a = OpenAfterCrash(data_);
    ASSERT_TRUE(a.ok) << "round " << round << ": " << a.problem;
    if (!a.text.empty()) {
      EXPECT_EQ(a.text, "finished a save of " + data_ + " that was interrupted");
      ++replayed;
    }
    // Every acknowledged save is there; at most the save in flight more.
    const long at_least = std::max(saves, run.last_ack + 1);
    EXPECT_GE(a.saves, at_least) << "round " << round;
    EXPECT_LE(a.saves, at_least + 1) << "round " << round;
    saves = a.saves;
  }
  std::cout << "[ seed " << GetParam() << " ] " << saves << " saves, " << replayed
            << " finished by a replay\n";
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, RandomKillTest, ::testing::Values(7u, 42u, 1234u, 271828u));

// A crash right after a named step of save 2.
struct StepCrash {
  const char* step;
  long saves_after;  // whole saves an open then finds
  bool journal_left;  // the journal holds saves not yet checkpointed
  bool finished_by_replay;
};

class StepCrashTest : public SaveCrashTest, public ::testing::WithParamInterface<StepCrash> {};

TEST_P(StepCrashTest, AnOpenAfterTheCrashFinishesOrRollsBackTheSave) {
  const StepCrash& p = GetParam();
  WriterRun run = RunWriterChild(data_, 0, -1, p.step, 2);
  ASSERT_TRUE(WIFEXITED(run.status));
  ASSERT_EQ(WEXITSTATUS(run.status), kCrashBeforeRenameExitCode);
  EXPECT_EQ(run.last_ack, 1);
  EXPECT_EQ(HasInterruptedSave(data_.c_str()), p.journal_left);

  AfterCrash a = OpenAfterCrash(data_);
  ASSERT_TRUE(a.ok) << a.problem;
  EXPECT_EQ(a.saves, p.saves_after);
  EXPECT_EQ(a.text, p.finished_by_replay ? "finished a save of " + data_ + " that was interrupted"
                                         : std::string());

  // The database goes on from there.
  run = RunWriterChild(data_, a.saves, -1, kStepSaveBegun, a.saves + 1);
  EXPECT_EQ(run.last_ack, a.saves);
  AfterCrash b = OpenAfterCrash(data_);
  ASSERT_TRUE(b.ok) << b.problem;
  EXPECT_EQ(b.saves, a.saves + 1);
}

INSTANTIATE_TEST_SUITE_P(EachStep, StepCrashTest,
                         // The journal is checkpointed only now and then, so
                         // it still holds save 1 (and after its commit save
                         // 2), which the files hold too: the open makes them
                         // durable and reports no replay.
                         ::testing::Values(StepCrash{kStepSaveBegun, 2, true, false},
                                           StepCrash{kStepSaveBeforeCommit, 2, true, false},
                                           StepCrash{kStepSaveCommitted, 3, true, false}));

}  // namespace

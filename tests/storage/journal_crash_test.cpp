// Crash safety of the write-ahead journal with real processes: a child
// commits numbered transactions and is killed with SIGKILL at random
// moments; after each kill, replaying the journal must leave the data and
// index files exactly at the last acknowledged commit or at the one after it
// (committed but not yet acknowledged), never in between.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"
#include "storage/gx_page_cache.h"
#include "tests/storage/test_key.h"

namespace {

constexpr std::int64_t kStatic = 86;  // static area start of revision E
constexpr std::int64_t kPage = 4096;
constexpr std::uint64_t kCache = 4194304;
// Offsets in the data file's static area (on pages 0, 3, 7 and 15) that
// every transaction sets to its number.
constexpr std::int64_t kSlots[] = {kStatic + 8, kStatic + 3 * kPage + 100,
                                   kStatic + 7 * kPage + 4000, kStatic + 15 * kPage + 8};
constexpr int kRecordBytes = 64;
// Every tenth transaction writes a block this large, so that write-back
// spans many pages and several journal pieces.
constexpr int kBigRecordBytes = 300 * 1024;

void Store64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The checkpoint threshold of the writer: 1 byte checkpoints after every
// commit (crash windows around the database flush and the emptying of the
// journal); 512 KiB keeps dozens of transactions in the journal between
// checkpoints (crash windows in write-back, replays of many transactions).
// And the changed pages at which its caches spill (0: the default): at 3
// every transaction spills, and the pages it changes again (the data
// file's first page, the tree's nodes) are spilled again over their own
// frames (crash windows in spills and rewrites of frames, and in the flush
// before a commit record).
struct CrashCase {
  std::uint64_t threshold;
  std::size_t spill_pages;
};

class JournalCrashTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/journal_crash_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    data_ = dir_ + "/db.ehd";
    index_ = dir_ + "/db.ehx";
    jnl_ = data_ + ".jnl";
    gxDatabase data;
    ASSERT_EQ(data.Create(data_.c_str(), 16 * kPage, 'E'), 0);
    ASSERT_EQ(data.Flush(), 0);
    TestKey proto;
    gxBtree tree(proto, 11);
    ASSERT_EQ(tree.Create(index_.c_str(), 1, 'E'), 0);
    ASSERT_EQ(tree.Flush(1), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Transaction n: the four slots hold n, a new record block holds n (and
  // is large for every tenth n), and the index maps key n to that block.
  static bool Apply(gxDatabase& data, gxBtree& tree, std::uint64_t n) {
    unsigned char v[8];
    Store64(v, n);
    for (std::int64_t slot : kSlots) {
      if (data.Write(v, 8, slot) != 0) return false;
    }
    int bytes = n % 10 == 0 ? kBigRecordBytes : kRecordBytes;
    std::int64_t block = data.Alloc(static_cast<std::uint32_t>(bytes));
    if (block <= 0) return false;
    std::vector<unsigned char> record(static_cast<std::size_t>(bytes), static_cast<unsigned char>(n));
    Store64(record.data(), n);
    if (data.Write(record.data(), record.size(), block) != 0) return false;
    TestKey key(TestKey::IntText(static_cast<long>(n)), block), cmp;
    return tree.Insert(key, cmp) == 1;
  }

  // The child: commits transactions first, first + 1, ... until killed,
  // writing each number to the pipe once its commit has returned.
  [[noreturn]] void RunWriter(std::uint64_t first, int ack_fd) {
    gxDatabase data;
    TestKey proto;
    gxBtree tree(proto, 11);
    gxJournal j;
    if (data.Open(data_.c_str(), 1) != 0) _exit(10);
    if (tree.Open(index_.c_str(), 1) != 0) _exit(11);
    if (j.Open(jnl_.c_str(), data_.c_str(), index_.c_str()) != 0) _exit(12);
    j.SetThreshold(GetParam().threshold);
    if (GetParam().spill_pages > 0) gxPageCacheSetSpillDefault(GetParam().spill_pages);
    if (j.AttachFile(&data, kCache) != 0) _exit(13);
    if (j.AttachBtree(&tree, kCache) != 0) _exit(14);
    for (std::uint64_t n = first;; ++n) {
      if (j.Begin() != 0) _exit(15);
      if (!Apply(data, tree, n)) _exit(16);
      if (j.Commit(1) != 0) _exit(17);
      unsigned char msg[8];
      Store64(msg, n);
      if (write(ack_fd, msg, sizeof msg) != static_cast<ssize_t>(sizeof msg)) _exit(18);
    }
  }

  // Reads the files after recovery. The number of the transaction they
  // hold, or -1 (with a failure recorded) when they are not exactly the
  // state after one transaction.
  long long VerifiedState() {
    gxDatabase data;
    if (data.Open(data_.c_str(), 0) != 0) {
      ADD_FAILURE() << "data file does not open: " << data.ErrorMessage();
      return -1;
    }
    unsigned char v[8];
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < sizeof(kSlots) / sizeof(kSlots[0]); ++i) {
      if (data.Read(v, 8, kSlots[i]) != 0) {
        ADD_FAILURE() << "slot " << i << " unreadable";
        return -1;
      }
      if (i == 0) m = Load64(v);
      if (Load64(v) != m) {
        ADD_FAILURE() << "torn data file: slot 0 holds " << m << ", slot " << i << " holds "
                      << Load64(v);
        return -1;
      }
    }
    if (data.CountBlocks() != static_cast<std::int64_t>(m)) {
      ADD_FAILURE() << "data file holds " << data.CountBlocks() << " blocks at state " << m;
      return -1;
    }
    TestKey proto;
    gxBtree tree(proto, 11);
    if (tree.Open(index_.c_str(), 0) != 0) {
      ADD_FAILURE() << "index does not open";
      return -1;
    }
    if (tree.NumKeys() != static_cast<int>(m)) {
      ADD_FAILURE() << "index holds " << tree.NumKeys() << " keys at state " << m;
      return -1;
    }
    // Keys 1..m in order, each pointing at the block of its transaction.
    TestKey key, cmp;
    int found = tree.FindFirst(key, 1);
    for (std::uint64_t n = 1; n <= m; ++n) {
      if (found != 1 || key.Text() != TestKey::IntText(static_cast<long>(n))) {
        ADD_FAILURE() << "index key " << n << " missing at state " << m;
        return -1;
      }
      if (data.Read(v, 8, key.ObjectAddress()) != 0 || Load64(v) != n) {
        ADD_FAILURE() << "record " << n << " does not hold its number";
        return -1;
      }
      found = tree.FindNext(key, cmp);
    }
    if (found != 0) {
      ADD_FAILURE() << "index holds a key past " << m;
      return -1;
    }
    return static_cast<long long>(m);
  }

  std::string dir_, data_, index_, jnl_;
};

TEST_P(JournalCrashTest, KilledWriterRecoversToLastAcknowledgedCommitOrLater) {
  std::mt19937 rng(0x7ADC0DE + static_cast<unsigned>(GetParam().threshold) +
                   static_cast<unsigned>(GetParam().spill_pages));
  // Start-up of the writer (a forked sanitizer build) takes some tens of
  // milliseconds; short delays kill it while it opens and replays, longer
  // ones in the middle of its commits and checkpoints.
  // Once the minimum rounds are done on a slow (loaded or sanitised) run, the
  // writer is given longer so that enough commits are acknowledged.
  std::uniform_int_distribution<int> delay_us(0, 120000);
  std::uniform_int_distribution<int> long_delay_us(100000, 600000);
  // Enough rounds, acknowledged commits and replays to be meaningful; on a
  // loaded machine the loop goes on longer, up to the deadline.
  constexpr int kMinRounds = 20;
  constexpr long long kMinAcknowledged = 40;
  const int min_replays = GetParam().threshold > 1 ? 5 : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  long long state = 0;
  long long acknowledged_total = 0;
  int rounds = 0;
  int rounds_with_replay = 0;
  int starved = 0;  // slow rounds in a row that got no commit acknowledged

  for (; (rounds < kMinRounds || acknowledged_total < kMinAcknowledged ||
          rounds_with_replay < min_replays) &&
         rounds < 400 && std::chrono::steady_clock::now() < deadline;
       ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      RunWriter(static_cast<std::uint64_t>(state) + 1, fds[1]);
    }
    close(fds[1]);
    // Slow: the minimum rounds are done but too few commits were acknowledged
    // or replayed (kills that came before the writer got going, on a loaded
    // machine); the writer gets longer, so that kills land in its commits.
    const bool slow = rounds >= kMinRounds &&
                      (acknowledged_total < kMinAcknowledged || rounds_with_replay < min_replays);
    // A writer that got nothing done in a slow round (a very loaded machine
    // may take longer than the long delay just to start it) gets longer.
    const int stretch = 1 + std::min(starved, 8);
    std::this_thread::sleep_for(
        std::chrono::microseconds(slow ? long_delay_us(rng) * stretch : delay_us(rng)));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);

    long long last_ack = state;
    unsigned char msg[8];
    ssize_t got;
    while ((got = read(fds[0], msg, sizeof msg)) == static_cast<ssize_t>(sizeof msg)) {
      long long n = static_cast<long long>(Load64(msg));
      ASSERT_EQ(n, last_ack + 1) << "acknowledgements out of order";
      last_ack = n;
      ++acknowledged_total;
    }
    close(fds[0]);
    starved = slow && last_ack == state ? starved + 1 : 0;

    int replayed = -1;
    UString reason;
    ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed, &reason), 0)
        << reason.c_str();
    if (replayed > 0) ++rounds_with_replay;
    ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed), 0);
    EXPECT_EQ(replayed, 0) << "a replay must empty the journal";

    long long now = VerifiedState();
    ASSERT_GE(now, 0);
    ASSERT_GE(now, last_ack) << "an acknowledged commit was lost";
    ASSERT_LE(now, last_ack + 1) << "a transaction that was never committed appeared";
    state = now;
  }
  // The run must have exercised the journal, not only the start-up.
  EXPECT_GE(rounds, kMinRounds);
  EXPECT_GE(acknowledged_total, kMinAcknowledged);
  EXPECT_GE(rounds_with_replay, min_replays);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, JournalCrashTest,
                         ::testing::Values(CrashCase{1, 0}, CrashCase{512 * 1024, 0},
                                           CrashCase{1, 3}, CrashCase{512 * 1024, 3}));

}  // namespace

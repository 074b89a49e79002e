// A transaction larger than its page caches' spill limit, as a large import
// is: records added to a data file and their keys put into a tree index in
// random order, so that the tree's pages are changed, spilled, read back and
// changed again all through it. The journal holds each page the transaction
// writes once, whatever the number of records; a transaction that spilled
// flushes its frames before its commit record; and a crash at any write or
// flush of it leaves the files, once recovered, exactly as before it or
// after it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"
#include "storage/gx_page_cache.h"
#include "tests/storage/journal_test_format.h"
#include "tests/storage/test_key.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;
using journal_test::ParseRecords;
using journal_test::Record;

constexpr std::int64_t kStatic = 86;  // static area start of revision E
constexpr int kNodeOrder = 11;
constexpr std::uint64_t kSmallCache = 65536;
constexpr std::size_t kRecordBytes = 200;

// The key of record n: spread over the key space, so that consecutive
// records land in leaves all over the tree.
std::string KeyText(long n) { return TestKey::IntText((n * 7919) % 1000003); }

// Adds records first .. first + count - 1: a block holding the record's
// number, and its key in the tree. False when a step failed.
bool AddRecords(gxDatabase& data, gxBtree& tree, long first, long count) {
  for (long n = first; n < first + count; ++n) {
    Bytes record(kRecordBytes, static_cast<unsigned char>(n));
    for (int i = 0; i < 8; ++i) record[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n >> (8 * i));
    const std::int64_t block = data.Alloc(static_cast<std::uint32_t>(record.size()));
    if (block <= 0 || data.Write(record.data(), record.size(), block) != 0) return false;
    TestKey key(KeyText(n), block), cmp;
    if (tree.Insert(key, cmp) != 1) return false;
  }
  return true;
}

// One write or flush as the file layer was asked for it.
struct Operation {
  gxFileFaultOperation what;
  bool journal;  // on the journal file
  std::uint64_t offset;
  std::size_t count;
};

// The fault hook's state: every operation is logged; from the fail_from-th
// one on (counting from 1; 0: never) each fails, as though the process had
// died there (nothing more reaches the files).
struct Faults {
  std::vector<Operation> log;
  std::size_t fail_from = 0;
  dev_t journal_device = 0;
  ino_t journal_inode = 0;
  bool journal_known = false;
};
Faults g_faults;

int Hook(gxFileFaultOperation op, int fd, std::uint64_t offset, std::size_t count) {
  struct stat st;
  const bool journal = g_faults.journal_known && fstat(fd, &st) == 0 &&
                       st.st_dev == g_faults.journal_device && st.st_ino == g_faults.journal_inode;
  g_faults.log.push_back({op, journal, offset, count});
  if (g_faults.fail_from != 0 && g_faults.log.size() >= g_faults.fail_from) return EIO;
  return 0;
}

class JournalSpillTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("db.ehd");
    index_ = Path("db.ehx");
    jnl_ = data_ + ".jnl";
  }
  void TearDown() override {
    gxFileSetFaultHook(nullptr);
    g_faults = Faults();
    TempDirTest::TearDown();
  }

  // A new pair holding records 0 .. stored - 1, written without a journal.
  void MakePair(long stored) {
    std::filesystem::remove(data_);
    std::filesystem::remove(index_);
    std::filesystem::remove(jnl_);
    gxDatabase data;
    ASSERT_EQ(data.Create(data_.c_str(), 4096, 'E'), 0);
    TestKey proto;
    gxBtree tree(proto, kNodeOrder);
    ASSERT_EQ(tree.Create(index_.c_str(), 1, 'E'), 0);
    ASSERT_TRUE(AddRecords(data, tree, 0, stored));
    ASSERT_EQ(data.Flush(), 0);
    ASSERT_EQ(tree.Flush(1), 0);
  }

  // The pair open, a journal over both with small caches that spill at
  // spill_pages changed pages.
  struct Session {
    gxDatabase data;
    TestKey proto;
    gxBtree tree{proto, kNodeOrder};
    gxJournal journal;
  };
  void Open(Session& s, std::size_t spill_pages) {
    ASSERT_EQ(s.data.Open(data_.c_str(), 1), 0);
    ASSERT_EQ(s.tree.Open(index_.c_str(), 1), 0);
    ASSERT_EQ(s.journal.Open(jnl_.c_str(), data_.c_str(), index_.c_str()), 0);
    ASSERT_EQ(s.journal.AttachFile(&s.data, kSmallCache), 0);
    ASSERT_EQ(s.journal.AttachBtree(&s.tree, kSmallCache), 0);
    s.data.PageCache()->SetSpillPages(spill_pages);
    s.tree.IndexFile()->PageCache()->SetSpillPages(spill_pages);
    struct stat st;
    ASSERT_EQ(stat(jnl_.c_str(), &st), 0);
    g_faults.journal_device = st.st_dev;
    g_faults.journal_inode = st.st_ino;
    g_faults.journal_known = true;
  }

  // Whether the files hold exactly records 0 .. count - 1, each key
  // leading to its record.
  ::testing::AssertionResult HoldsRecords(long count) {
    gxDatabase data;
    TestKey proto;
    gxBtree tree(proto, kNodeOrder);
    if (data.Open(data_.c_str(), 0) != 0 || tree.Open(index_.c_str(), 0) != 0) {
      return ::testing::AssertionFailure() << "the pair does not open";
    }
    if (tree.NumKeys() != static_cast<int>(count)) {
      return ::testing::AssertionFailure() << tree.NumKeys() << " keys, not " << count;
    }
    if (data.CountBlocks() != count) {
      return ::testing::AssertionFailure() << data.CountBlocks() << " blocks, not " << count;
    }
    for (long n = 0; n < count; ++n) {
      TestKey key(KeyText(n), 0), cmp;
      if (tree.Find(key, cmp) != 1) return ::testing::AssertionFailure() << "key " << n << " missing";
      unsigned char b[8];
      std::uint64_t v = 0;
      if (data.Read(b, 8, key.ObjectAddress()) != 0) {
        return ::testing::AssertionFailure() << "record " << n << " unreadable";
      }
      for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
      if (v != static_cast<std::uint64_t>(n)) {
        return ::testing::AssertionFailure() << "record " << n << " holds " << v;
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::string data_, index_, jnl_;
};

// The journal of an import of N records, and of 3N, into an empty pair, in
// one transaction under caches that spill at 64 pages: its largest size
// stays within one frame (and start-state entry) per page the transaction
// writes, with every page written once, and those pages are no more than
// the finished files hold.
TEST_F(JournalSpillTest, AnImportsJournalHoldsEachPageItWritesOnce) {
  constexpr std::size_t kSpill = 64;
  constexpr long kRecords = 1500;
  for (long records : {kRecords, 3 * kRecords}) {
    SCOPED_TRACE(records);
    MakePair(0);
    Session s;
    Open(s, kSpill);
    ASSERT_EQ(s.journal.Begin(), 0);
    std::uint64_t peak = 0;
    std::size_t most_in_memory = 0;
    bool spilled = false;
    for (long n = 0; n < records; ++n) {
      ASSERT_TRUE(AddRecords(s.data, s.tree, n, 1));
      peak = std::max(peak, s.journal.WriteOffset());
      most_in_memory = std::max({most_in_memory, s.data.PageCache()->DirtyCount(),
                                 s.tree.IndexFile()->PageCache()->DirtyCount()});
      spilled = spilled || s.tree.IndexFile()->PageCache()->SpilledCount() > 0;
    }
    EXPECT_TRUE(spilled);
    EXPECT_LE(most_in_memory, kSpill);
    // Read in bulk while most pages are spilled (windows of fewer pages
    // than are spilled, and the whole file at once), the data file is what
    // the commit leaves in it.
    const std::int64_t size = static_cast<std::int64_t>(s.data.PageCache()->LogicalSize());
    Bytes in_windows(static_cast<std::size_t>(size));
    for (std::int64_t at = 0; at < size; at += 65536) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(65536, size - at));
      ASSERT_EQ(s.data.Read(in_windows.data() + at, n, at), 0);
    }
    Bytes at_once(static_cast<std::size_t>(size));
    ASSERT_EQ(s.data.Read(at_once.data(), at_once.size(), 0), 0);
    EXPECT_EQ(at_once, in_windows);
    ASSERT_EQ(s.journal.CommitRecords(1), 0);
    peak = std::max(peak, s.journal.WriteOffset());
    const Bytes journal = ReadAll(jnl_);
    ASSERT_EQ(s.journal.FinishWriteBack(), 0);
    ASSERT_EQ(s.journal.Close(), 0);
    ASSERT_EQ(s.tree.Close(), 0);
    ASSERT_EQ(s.data.Close(), 0);
    EXPECT_TRUE(HoldsRecords(records));
    EXPECT_EQ(ReadAll(data_), in_windows);

    // Each page once among the transaction's frames.
    std::map<std::pair<std::uint32_t, std::uint64_t>, int> frames;
    for (const Record& r : ParseRecords(journal)) {
      if (r.kind != 'F') continue;
      ++frames[{journal_test::U32(journal, r.offset + 8), journal_test::U64(journal, r.offset + 16)}];
    }
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) {
      EXPECT_EQ(f.second, 1) << "file " << f.first.first << " page " << f.first.second;
    }
    const std::uint64_t pages = frames.size();
    const std::uint64_t file_pages =
        (std::filesystem::file_size(data_) + std::filesystem::file_size(index_)) / 4096 + 2;
    EXPECT_LE(pages, file_pages);
    // The header and commit record, and per page its frame and its start
    // state entry: nothing else, at no moment.
    const std::uint64_t bound = 4096 + pages * (gxJournalFrameSize + gxJournalStartEntrySize);
    EXPECT_LE(peak, bound) << pages << " pages";
    EXPECT_LE(peak, file_pages * 4096 * 11 / 10 + 8192);
  }
}

// The order a power cut relies on: a transaction that spilled has every
// frame on the device before its commit record is written, so that a
// frame written over in place can never miss its last writing while the
// commit record stands.
TEST_F(JournalSpillTest, ASpilledTransactionFlushesItsFramesBeforeItsCommitRecord) {
  MakePair(0);
  Session s;
  Open(s, 16);
  ASSERT_EQ(s.journal.Begin(), 0);
  gxFileSetFaultHook(Hook);
  ASSERT_TRUE(AddRecords(s.data, s.tree, 0, 600));
  ASSERT_EQ(s.journal.CommitRecords(1), 0);
  gxFileSetFaultHook(nullptr);
  const std::uint64_t commit_at = s.journal.WriteOffset() - (gxJournalCommitFixedSize + 2 * 8);
  ASSERT_EQ(s.journal.FinishWriteBack(), 0);

  // Frames were written over in place: a write below the furthest one.
  const std::vector<Operation>& log = g_faults.log;
  std::uint64_t furthest = 0;
  int rewrites = 0;
  for (const Operation& op : log) {
    if (!op.journal || op.what != gxFileFaultWrite) continue;
    if (op.offset + op.count <= furthest) ++rewrites;
    furthest = std::max<std::uint64_t>(furthest, op.offset + op.count);
  }
  EXPECT_GT(rewrites, 0);
  // The commit record is written alone, after a flush that follows every
  // other write of the transaction to the journal.
  std::size_t commit_write = log.size();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].journal && log[i].what == gxFileFaultWrite && log[i].offset <= commit_at &&
        commit_at < log[i].offset + log[i].count) {
      commit_write = i;
    }
  }
  ASSERT_LT(commit_write, log.size());
  EXPECT_EQ(log[commit_write].offset, commit_at);
  std::size_t last_frame_write = 0;
  for (std::size_t i = 0; i < commit_write; ++i) {
    if (log[i].journal && log[i].what == gxFileFaultWrite) last_frame_write = i;
  }
  bool flushed = false;
  for (std::size_t i = last_frame_write + 1; i < commit_write; ++i) {
    if (log[i].journal && log[i].what == gxFileFaultFlush) flushed = true;
  }
  EXPECT_TRUE(flushed);
  ASSERT_EQ(s.journal.Close(), 0);
}

// A crash at every write or flush of a transaction that spills and
// spills again (the process dies there: nothing more reaches the files),
// from its first change to its write-back and checkpoint: the replay of
// what it left gives the records before it or after it, never a mixture.
TEST_F(JournalSpillTest, ACrashAtAnyStepOfASpilledTransactionRecoversToBeforeOrAfter) {
  constexpr long kStored = 150;
  constexpr long kAdded = 250;
  MakePair(kStored);
  const Bytes data_before = ReadAll(data_);
  const Bytes index_before = ReadAll(index_);
  // The steps of a run without a crash.
  auto run = [&](std::size_t fail_from) {
    WriteAll(data_, data_before);
    WriteAll(index_, index_before);
    std::filesystem::remove(jnl_);
    Session s;
    Open(s, 8);
    g_faults.log.clear();
    g_faults.fail_from = fail_from;
    gxFileSetFaultHook(Hook);
    if (s.journal.Begin() == 0 && AddRecords(s.data, s.tree, kStored, kAdded)) {
      (void)s.journal.Commit(1);
      (void)s.journal.Checkpoint();
    }
    // Dies: the objects go with every write and flush failing.
  };
  run(0);
  const std::size_t steps = g_faults.log.size();
  gxFileSetFaultHook(nullptr);
  ASSERT_GT(steps, 20u);
  ASSERT_TRUE(HoldsRecords(kStored + kAdded));

  int before = 0, after = 0;
  // Every step near the commit, and a spread of the others.
  for (std::size_t k = 1; k <= steps + 1; ++k) {
    if (k % 7 != 0 && k + 40 < steps) continue;
    SCOPED_TRACE("crash at step " + std::to_string(k) + " of " + std::to_string(steps));
    run(k);
    gxFileSetFaultHook(nullptr);
    int replayed = -1;
    UString reason;
    ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed, &reason), 0)
        << reason.c_str();
    if (HoldsRecords(kStored)) {
      ++before;
      EXPECT_EQ(ReadAll(data_), data_before);
      EXPECT_EQ(ReadAll(index_), index_before);
    } else {
      ASSERT_TRUE(HoldsRecords(kStored + kAdded));
      ++after;
    }
  }
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
}

}  // namespace

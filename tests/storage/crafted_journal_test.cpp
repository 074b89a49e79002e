// Journals made by someone else, read by Examine and Recover: counts far
// past what the file holds (behind sparse tails that make the file's size
// look large), records whose checksums do not hold, and commit records that
// would make a database file larger than the journal's pages reach. Each
// case runs in a child process whose peak resident memory is measured: a
// claimed count must cost no allocation, a refusal no crash, and a replay
// no growth of the files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "storage/file_handle.h"
#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_journal.h"
#include "storage/ustring.h"
#include "tests/storage/journal_test_format.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using journal_test::Append32;
using journal_test::Bytes;
using journal_test::Fold;

constexpr std::uint32_t kId = 0x5EED1234;
// A child that reads more than this much memory at its peak has allocated
// from a claimed count (the test process itself stays well below it).
constexpr long kPeakLimitKiB = 512 * 1024;

void Append64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A version 2 header (or version 1 with earlier) naming the files, each
// with its size and fingerprint as it is now, with a correct checksum.
Bytes Header(const std::vector<std::string>& paths, bool earlier = false) {
  Bytes h = {'G', 'X', 'D', 'W', 'A', 'L', '0', '1'};
  Append32(h, earlier ? 1 : 2);
  Append32(h, kId);
  Append32(h, earlier ? static_cast<std::uint32_t>(paths.size()) : 0);
  Append32(h, 4096);
  if (!earlier) {
    Append32(h, static_cast<std::uint32_t>(paths.size()));
    h.insert(h.end(), 16, 0);
  }
  for (const std::string& p : paths) {
    Append32(h, static_cast<std::uint32_t>(p.size()));
    h.insert(h.end(), p.begin(), p.end());
    if (earlier) continue;
    gxFileHandle* f = gxFileOpen(p.c_str(), 0);
    gxFingerprint fp;
    std::uint64_t size = 0;
    if (f != nullptr) {
      size = static_cast<std::uint64_t>(gxFileSeek(f, 0, gxSeekEnd));
      gxFileFingerprint(f, fp);
      gxFileClose(f);
    }
    Append64(h, size);
    Append64(h, fp.a);
    Append64(h, fp.b);
  }
  Append32(h, Fold(JournalChecksum(h.data(), h.size(), h.size())));
  return h;
}

// A sealed page frame of the transaction seq writing page with fill.
void AppendFrame(Bytes& j, std::uint32_t file, std::uint32_t seq, std::uint64_t page,
                 unsigned char fill) {
  const std::size_t at = j.size();
  j.insert(j.end(), {'W', 'F', 'R', 'M'});
  Append32(j, kId);
  Append32(j, file);
  Append32(j, seq);
  Append64(j, page);
  Append32(j, 0);
  j.insert(j.end(), 4096, fill);
  journal_test::ResealFrame(j, at);
}

// The fixed part of a start-state record claiming count entries; the rest
// of the record is what follows in the file (zeros of a sparse tail).
void AppendStartHead(Bytes& j, std::uint32_t seq, std::uint32_t count) {
  j.insert(j.end(), {'W', 'S', 'T', 'A'});
  Append32(j, kId);
  Append32(j, seq);
  Append32(j, count);
}

// A sealed commit record giving the files these sizes.
void AppendCommit(Bytes& j, std::uint32_t seq, const std::vector<std::uint64_t>& sizes) {
  const std::size_t at = j.size();
  j.insert(j.end(), {'W', 'C', 'M', 'T'});
  Append32(j, kId);
  Append32(j, seq);
  Append32(j, static_cast<std::uint32_t>(sizes.size()));
  for (std::uint64_t s : sizes) Append64(j, s);
  Append32(j, 0);
  journal_test::ResealCommit(j, at, static_cast<std::uint32_t>(sizes.size()));
}

struct Outcome {
  int examine = -1;
  int fit = -1;
  int transactions = -1;
  int recover = -1;
  long long data_size = -1;
  bool data_same = false;
  long peak_kib = 0;
  bool exited = false;
  double seconds = 0;
};

struct CraftCase {
  const char* what;
  // Makes the journal for the data file (and the index file); tail, when
  // not 0, is the size the journal is then extended to, sparsely.
  std::function<Bytes(const std::string& data, const std::string& index)> make;
  std::uint64_t tail;
  int want_recover;
  // Complete transactions Examine finds.
  int want_transactions = 0;
};

class CraftedJournalTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("alpha.ehd");
    index_ = Path("alpha.ehx");
    jnl_ = data_ + ".jnl";
    gxDatabase d, x;
    ASSERT_EQ(d.Create(data_.c_str(), 8192, 'E'), 0);
    ASSERT_GT(d.Alloc(100), 0);
    ASSERT_EQ(d.Close(), 0);
    ASSERT_EQ(x.Create(index_.c_str(), 4096, 'E'), 0);
    ASSERT_EQ(x.Close(), 0);
  }

  // Writes the case's journal and runs Examine, then Recover, in a child;
  // what they gave and the child's peak memory.
  Outcome Run(const CraftCase& c) {
    Outcome out;
    const Bytes before = ReadAll(data_);
    WriteAll(jnl_, c.make(data_, index_));
    chmod(jnl_.c_str(), 0600);
    if (c.tail != 0 && truncate(jnl_.c_str(), static_cast<off_t>(c.tail)) != 0) {
      ADD_FAILURE() << "cannot extend the journal";
      return out;
    }
    int fds[2];
    if (pipe(fds) != 0) return out;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int r[4] = {-1, -1, -1, -1};
      gxJournalFacts facts;
      UString reason;
      r[0] = gxJournal::Examine(jnl_.c_str(), data_.c_str(), index_.c_str(), facts, &reason);
      r[1] = static_cast<int>(facts.fit);
      r[2] = facts.transactions;
      r[3] = gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, &reason);
      const bool ok = write(fds[1], r, sizeof r) == static_cast<ssize_t>(sizeof r);
      _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    int r[4] = {-1, -1, -1, -1};
    const bool got = read(fds[0], r, sizeof r) == static_cast<ssize_t>(sizeof r);
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.exited = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    out.peak_kib = usage.ru_maxrss;
    out.examine = r[0];
    out.fit = r[1];
    out.transactions = r[2];
    out.recover = r[3];
    struct stat st;
    out.data_size = stat(data_.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    out.data_same = st.st_size <= (1 << 24) && ReadAll(data_) == before;
    return out;
  }

  static void WriteAll(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    std::fclose(f);
  }

  std::string data_, index_, jnl_;
};

TEST_F(CraftedJournalTest, ClaimedCountsAndSizesCostNothingAndGrowNoFile) {
  const std::uint64_t kTiB = std::uint64_t{1} << 40;
  const CraftCase cases[] = {
      {"a start-state record claiming 0xFFFFFFF0 entries, the file extended sparsely",
       [](const std::string& d, const std::string& x) {
         Bytes j = Header({d, x});
         AppendStartHead(j, 1, 0xFFFFFFF0u);
         return j;
       },
       20 + 28 * std::uint64_t{0xFFFFFFF0u} + 4096, 0},
      {"a start-state record claiming 214 million entries that the file holds (zeros)",
       [](const std::string& d, const std::string& x) {
         Bytes j = Header({d, x});
         AppendStartHead(j, 1, 214000000u);
         return j;
       },
       20 + 28 * std::uint64_t{214000000u} + 4096, 0},
      {"a start-state record after one frame claiming more entries than there are frames",
       [](const std::string& d, const std::string& x) {
         Bytes j = Header({d, x});
         AppendFrame(j, 0, 1, 2, 0x5A);
         AppendStartHead(j, 1, 2);
         j.insert(j.end(), 2 * 28 + 4, 0);
         journal_test::ResealStart(j, j.size() - (20 + 2 * 28));
         AppendCommit(j, 1, {3 * 4096, 4096});
         return j;
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"a start-state record whose checksum does not hold",
       [](const std::string& d, const std::string& x) {
         Bytes j = Header({d, x});
         AppendFrame(j, 0, 1, 2, 0x5A);
         AppendStartHead(j, 1, 1);
         Append32(j, 0);
         Append64(j, 2);
         Append64(j, 0);
         Append64(j, 0);
         Append32(j, 0xDEADBEEF);
         AppendCommit(j, 1, {3 * 4096, 4096});
         return j;
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"a start-state entry naming a page no frame writes",
       [](const std::string& d, const std::string& x) {
         Bytes j = Header({d, x});
         AppendFrame(j, 0, 1, 2, 0x5A);
         AppendStartHead(j, 1, 1);
         Append32(j, 0);
         Append64(j, 9);
         Append64(j, 0);
         Append64(j, 0);
         Append32(j, 0);
         journal_test::ResealStart(j, j.size() - (20 + 28));
         AppendCommit(j, 1, {10 * 4096, 4096});
         return j;
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"a transaction without frames whose commit gives both files 2^40 bytes",
       [kTiB](const std::string& d, const std::string& x) {
         Bytes j = Header({d, x});
         AppendCommit(j, 1, {kTiB, kTiB});
         return j;
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"one frame, and a commit size far past it",
       [kTiB](const std::string& d, const std::string& x) {
         Bytes j = Header({d, x});
         AppendFrame(j, 0, 1, 1, 0x11);
         AppendCommit(j, 1, {kTiB, 4096});
         return j;
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"an earlier build's journal without frames and commit sizes of 2^40",
       [kTiB](const std::string& d, const std::string& x) {
         Bytes j = Header({d, x}, true);
         AppendCommit(j, 1, {kTiB, kTiB});
         return j;
       },
       0, gxDBASE_PATH_ERROR, 1},
      {"a header entry claiming a path of 4 GiB, the file extended sparsely",
       [](const std::string&, const std::string&) {
         Bytes j = {'G', 'X', 'D', 'W', 'A', 'L', '0', '1'};
         Append32(j, 2);
         Append32(j, kId);
         Append32(j, 0);
         Append32(j, 4096);
         Append32(j, 1024);
         j.insert(j.end(), 16, 0);
         Append32(j, 0xFFFFFFFFu);
         return j;
       },
       std::uint64_t{1} << 33, gxDBASE_CHECKSUM_ERROR},
  };
  for (const CraftCase& c : cases) {
    SCOPED_TRACE(c.what);
    const long long size_before = static_cast<long long>(ReadAll(data_).size());
    const Outcome o = Run(c);
    ASSERT_TRUE(o.exited) << "the child did not end normally";
    EXPECT_LT(o.peak_kib, kPeakLimitKiB) << "peak memory in KiB";
    EXPECT_LT(o.seconds, 30.0);
    EXPECT_EQ(o.examine, 0);
    EXPECT_EQ(o.transactions, c.want_transactions);
    EXPECT_NE(o.fit, static_cast<int>(gxJournalFit::kOwn));
    EXPECT_EQ(o.recover, c.want_recover);
    EXPECT_EQ(o.data_size, size_before) << "the replay changed the data file's size";
    EXPECT_TRUE(o.data_same) << "the replay wrote into the data file";
    unlink(jnl_.c_str());
  }
}

// A sound journal still replays: its frames reach its sizes, and a
// transaction that grows the file by a page it writes is applied.
TEST_F(CraftedJournalTest, ATransactionGrowingAFileByItsOwnFramesIsReplayed) {
  const long long size_before = static_cast<long long>(ReadAll(data_).size());
  const std::uint64_t grown = (static_cast<std::uint64_t>(size_before) / 4096 + 1) * 4096 + 100;
  const CraftCase c = {
      "one new page past the end and a size inside it",
      [grown](const std::string& d, const std::string& x) {
        const std::uint64_t page = grown / 4096;
        Bytes j = Header({d, x});
        AppendFrame(j, 0, 1, page, 0x77);
        AppendStartHead(j, 1, 1);
        Append32(j, 0);
        Append64(j, page);
        Append64(j, 0);
        Append64(j, 0);
        Append32(j, 0);
        journal_test::ResealStart(j, j.size() - (20 + 28));
        AppendCommit(j, 1, {grown, static_cast<std::uint64_t>(ReadAll(x).size())});
        return j;
      },
      0, 0};
  const Outcome o = Run(c);
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.examine, 0);
  EXPECT_EQ(o.fit, static_cast<int>(gxJournalFit::kOwn));
  EXPECT_EQ(o.transactions, 1);
  EXPECT_EQ(o.recover, 0);
  EXPECT_EQ(o.data_size, static_cast<long long>(grown));
  const Bytes after = ReadAll(data_);
  ASSERT_EQ(after.size(), grown);
  EXPECT_EQ(after[grown - 1], 0x77);
}

}  // namespace

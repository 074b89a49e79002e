// A journal's fingerprints and proof over sparse files: a hole holds zeros,
// which count nothing, so only the written parts of a file are read, and
// the values are those a read of every byte gives. A proof over a terabyte
// of holes ends in seconds; a long one tells its progress and stops when
// told to, writing nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/file_handle.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"
#include "storage/pass_progress.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::int64_t kStatic = 86;  // static area start of revision E
constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kTerabyte = std::uint64_t{1} << 40;

// Writes bytes at offset of the file (made when missing), leaving the rest.
void WriteAt(const std::string& path, std::uint64_t offset, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(close(fd), 0);
}

// The fingerprint of a file by reading every byte of it.
gxFingerprint FingerprintReadingAll(const std::string& path) {
  const Bytes all = ReadAll(path);
  gxFingerprint sum;
  for (std::size_t at = 0; at < all.size(); at += kPage) {
    sum += gxPageFingerprint(at / kPage, all.data() + at,
                             std::min<std::size_t>(kPage, all.size() - at));
  }
  return sum;
}

class JournalSparseFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("db.ehd");
    index_ = Path("db.ehx");
    jnl_ = data_ + ".jnl";
  }

  // A pair whose data file is size bytes long, its end a hole (after the
  // bytes its creation wrote; with tail, that many bytes written at its
  // very end), and a journal beside it holding one
  // committed transaction that changed the data file's static area: as a
  // stop right after a save leaves it, before the journal was emptied.
  // The files hold the transaction's pages already.
  void MakePairWithJournal(std::uint64_t size, std::uint64_t tail = 0) {
    {
      gxDatabase data, index;
      ASSERT_EQ(data.Create(data_.c_str(), 4 * kPage, 'E'), 0);
      ASSERT_EQ(index.Create(index_.c_str(), kPage, 'E'), 0);
      ASSERT_EQ(data.Close(), 0);
      ASSERT_EQ(index.Close(), 0);
    }
    ASSERT_EQ(truncate(data_.c_str(), static_cast<off_t>(size)), 0);
    if (tail > 0) WriteAt(data_, size - tail, Bytes(static_cast<std::size_t>(tail), 0x77));
    gxDatabase data, index;
    ASSERT_EQ(data.Open(data_.c_str(), 1), 0);
    ASSERT_EQ(index.Open(index_.c_str(), 1), 0);
    gxJournal j;
    ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str(), index_.c_str()), 0);
    ASSERT_EQ(j.AttachFile(&data, 1 << 20), 0);
    ASSERT_EQ(j.AttachFile(&index, 1 << 20), 0);
    ASSERT_EQ(j.Begin(), 0);
    const Bytes value = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(data.Write(value.data(), value.size(), kStatic + 2 * kPage), 0);
    ASSERT_EQ(j.Commit(1), 0);
    journal_ = ReadAll(jnl_);
    ASSERT_EQ(j.Close(), 0);
    ASSERT_EQ(data.Close(), 0);
    ASSERT_EQ(index.Close(), 0);
    // What the journal held before it was emptied, back at its name.
    WriteAt(jnl_, 0, journal_);
    ASSERT_EQ(chmod(jnl_.c_str(), 0600), 0);
  }

  std::string data_, index_, jnl_;
  Bytes journal_;
};

// Holes anywhere in a file (before, between and after written parts, and
// a written part that begins and ends inside pages) change nothing: the
// fingerprint is the one a read of every byte gives.
TEST_F(JournalSparseFileTest, AFingerprintPassesOverHolesAndGivesWhatReadingEveryByteGives) {
  const std::string path = dir_ + "/sparse";
  WriteAt(path, 3 * kPage + 100, Bytes(5000, 0x5A));
  WriteAt(path, 40 * 1048576 + 7, Bytes(3 * kPage, 0xC3));
  WriteAt(path, 41 * 1048576, Bytes(kPage, 0));  // written zeros
  ASSERT_EQ(truncate(path.c_str(), 64 * 1048576 + 1234), 0);
  gxFileHandle* h = gxFileOpenNoFollow(path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  gxFingerprint fp;
  EXPECT_EQ(gxFileFingerprint(h, fp), 0);
  EXPECT_EQ(fp, FingerprintReadingAll(path));
  EXPECT_NE(fp, gxFingerprint());

  // Progress is told in bytes of the file, and a stop ends the walk.
  std::int64_t last_done = -1;
  std::int64_t told_total = 0;
  const PassProgress tell = [&](std::int64_t done, std::int64_t total) {
    EXPECT_GE(done, last_done);
    last_done = done;
    told_total = total;
    return true;
  };
  EXPECT_EQ(gxFileFingerprint(h, fp, &tell), 0);
  EXPECT_EQ(fp, FingerprintReadingAll(path));
  EXPECT_EQ(told_total, 64 * 1048576 + 1234);
  EXPECT_GT(last_done, 40 * 1048576);
  const PassProgress stop = [](std::int64_t, std::int64_t) { return false; };
  EXPECT_EQ(gxFileFingerprint(h, fp, &stop), kPassStopped);
  gxFileClose(h);
}

// A terabyte data file, all hole behind its first pages, with a journal
// naming the pair: the journal's fingerprint when it was written, its look
// and its replay pass over the hole and end in seconds, and the journal
// proves to be the pair's.
TEST_F(JournalSparseFileTest, AJournalBesideATerabyteSparseFileIsProvedInSeconds) {
  const auto start = std::chrono::steady_clock::now();
  MakePairWithJournal(kTerabyte);
  gxJournalFacts facts;
  UString reason;
  ASSERT_EQ(gxJournal::Examine(jnl_.c_str(), data_.c_str(), index_.c_str(), facts, &reason), 0)
      << reason.c_str();
  EXPECT_EQ(facts.fit, gxJournalFit::kOwn) << reason.c_str();
  EXPECT_EQ(facts.transactions, 1);
  int replayed = -1;
  ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed, &reason), 0)
      << reason.c_str();
  EXPECT_EQ(replayed, 0) << "the files held the transaction already";
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
  EXPECT_EQ(std::filesystem::file_size(data_), kTerabyte);
}

// A proof told to stop: the look and the replay end with kPassStopped,
// having told their progress over both files, and write nothing: the
// files and the journal stay as they were, and a later replay goes ahead.
TEST_F(JournalSparseFileTest, AStoppedProofWritesNothing) {
  // Written bytes behind the hole, so that the proof has much to read.
  MakePairWithJournal(64 * 1048576, 4 * 1048576);
  const Bytes data_before = ReadAll(data_);
  const Bytes index_before = ReadAll(index_);
  const std::uint64_t total = data_before.size() + index_before.size();
  for (bool replay : {false, true}) {
    SCOPED_TRACE(replay ? "replay" : "look");
    int calls = 0;
    std::int64_t told_total = 0;
    const PassProgress stop_at_third = [&](std::int64_t, std::int64_t t) {
      told_total = t;
      return ++calls < 3;
    };
    UString reason;
    gxJournalFacts facts;
    int replayed = -1;
    const int rc = replay ? gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(),
                                               &replayed, &reason, &facts, &stop_at_third)
                          : gxJournal::Examine(jnl_.c_str(), data_.c_str(), index_.c_str(), facts,
                                               &reason, &stop_at_third);
    EXPECT_EQ(rc, kPassStopped) << reason.c_str();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(static_cast<std::uint64_t>(told_total), total);
    EXPECT_EQ(ReadAll(data_), data_before);
    EXPECT_EQ(ReadAll(index_), index_before);
    EXPECT_EQ(ReadAll(jnl_), journal_);
  }
  int replayed = -1;
  UString reason;
  ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed, &reason), 0)
      << reason.c_str();
}

}  // namespace

// The start fingerprint a journal header records is the sum over every
// page of the file as it stood when the transaction began, however the
// transaction read the file before the header was written: the pages it
// read whole count as they passed, and the header reads only the others.
// A save that reads the whole data file (for its MAC) thus reads it once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "storage/file_handle.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"
#include "storage/gx_page_cache.h"
#include "tests/storage/journal_test_format.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::int64_t kStatic = 86;  // static area start of revision E
constexpr std::int64_t kPage = 4096;
// The data file: a static area of about 3 MiB ending inside a page.
constexpr std::int64_t kStaticSize = 3 * 1048576 + 1234;

gxFingerprint FingerprintOf(const Bytes& all) {
  gxFingerprint sum;
  for (std::size_t at = 0; at < all.size(); at += kPage) {
    sum += gxPageFingerprint(at / kPage, all.data() + at,
                             std::min<std::size_t>(kPage, all.size() - at));
  }
  return sum;
}

// The start fingerprint the journal's header records for entry i.
gxFingerprint HeaderStart(const Bytes& j, std::uint32_t i) {
  const std::size_t off = journal_test::EntryOffset(j, i);
  const std::size_t fp = off + 4 + journal_test::U32(j, off) + 8;
  gxFingerprint out;
  out.a = journal_test::U64(j, fp);
  out.b = journal_test::U64(j, fp + 8);
  return out;
}

// Bytes read from the data file while the hook is set.
int g_data_fd = -1;
std::uint64_t g_data_read = 0;
int CountReads(gxFileFaultOperation op, int fd, std::uint64_t, std::size_t count) {
  if (op == gxFileFaultRead && fd == g_data_fd) g_data_read += count;
  return 0;
}

// How the transaction reads the data file before its commit writes the
// header.
enum class Reading {
  kNothing,            // the header reads it all
  kWholeInWindows,     // as the MAC walk: 1 MiB windows, each starting
                       // inside the one before, to the file's end
  kEveryOtherPage,     // page by page, half of them
  kWholeThenDirect,    // all of it in a transaction rolled back, then a
                       // write outside any transaction, then a new one
                       // that reads nothing
};

struct Case {
  const char* name;
  Reading reading;
  // What the commit reads of the file, in quarters of it: at least, at
  // most.
  int least_quarters;
  int most_quarters;
};

class JournalStartStateTest : public TempDirTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("db.ehd");
    jnl_ = data_ + ".jnl";
  }
  void TearDown() override {
    gxFileSetReadFaultHook(nullptr);
    TempDirTest::TearDown();
  }
  std::string data_, jnl_;
};

TEST_P(JournalStartStateTest, TheHeaderRecordsTheWholeFilesFingerprintReadingOnlyWhatWasNotRead) {
  const Case& c = GetParam();
  gxDatabase data;
  ASSERT_EQ(data.Create(data_.c_str(), kStaticSize, 'E'), 0);
  {
    std::mt19937 rng(7);
    Bytes fill(static_cast<std::size_t>(kStaticSize));
    for (unsigned char& b : fill) b = static_cast<unsigned char>(rng());
    ASSERT_EQ(data.Write(fill.data(), fill.size(), kStatic), 0);
    ASSERT_EQ(data.Flush(), 0);
  }
  const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(data_));
  ASSERT_NE(size % kPage, 0);
  gxJournal j;
  ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
  ASSERT_EQ(j.AttachFile(&data, 1 << 20), 0);
  Bytes buffer(1048576 + 65536);
  auto read_whole = [&] {
    for (std::int64_t at = 0; at < size; at += 1048576 - 100) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(65536 + 1048576, size - at));
      ASSERT_EQ(data.Read(buffer.data(), n, at), 0);
    }
  };
  if (c.reading == Reading::kWholeThenDirect) {
    ASSERT_EQ(j.Begin(), 0);
    read_whole();
    ASSERT_EQ(j.Rollback(), 0);
    const Bytes changed = {9, 9, 9, 9};
    ASSERT_EQ(data.Write(changed.data(), changed.size(), kStatic + 40 * kPage), 0);
  }
  const Bytes before = ReadAll(data_);
  ASSERT_EQ(j.Begin(), 0);
  if (c.reading == Reading::kWholeInWindows) read_whole();
  if (c.reading == Reading::kEveryOtherPage) {
    for (std::int64_t p = 0; p * kPage < size; p += 2) {
      ASSERT_EQ(data.Read(buffer.data(), 8, p * kPage), 0);
    }
  }
  const Bytes value = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(data.Write(value.data(), value.size(), kStatic + 5 * kPage), 0);
  g_data_fd = data.PageCache()->FileHandle()->fd;
  g_data_read = 0;
  gxFileSetReadFaultHook(CountReads);
  ASSERT_EQ(j.CommitRecords(1), 0);
  gxFileSetReadFaultHook(nullptr);
  const Bytes journal = ReadAll(jnl_);
  EXPECT_EQ(HeaderStart(journal, 0), FingerprintOf(before));
  EXPECT_GE(g_data_read, static_cast<std::uint64_t>(size) * c.least_quarters / 4);
  // Beside the start states of the pages the transaction writes.
  EXPECT_LE(g_data_read, static_cast<std::uint64_t>(size) * c.most_quarters / 4 + 4 * kPage);
  ASSERT_EQ(j.FinishWriteBack(), 0);
  // The journal proves to be the file's.
  const Bytes after = ReadAll(data_);
  std::filesystem::copy_file(jnl_, jnl_ + ".kept");
  ASSERT_EQ(j.Close(), 0);
  ASSERT_EQ(data.Close(), 0);
  std::filesystem::rename(jnl_ + ".kept", jnl_);
  gxJournalFacts facts;
  UString reason;
  ASSERT_EQ(gxJournal::Examine(jnl_.c_str(), data_.c_str(), nullptr, facts, &reason), 0);
  EXPECT_EQ(facts.fit, gxJournalFit::kOwn) << reason.c_str();
  EXPECT_EQ(ReadAll(data_), after);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, JournalStartStateTest,
    ::testing::Values(Case{"Nothing", Reading::kNothing, 4, 4},
                      Case{"WholeInWindows", Reading::kWholeInWindows, 0, 0},
                      Case{"EveryOtherPage", Reading::kEveryOtherPage, 1, 3},
                      Case{"WholeThenDirectWrite", Reading::kWholeThenDirect, 4, 4}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

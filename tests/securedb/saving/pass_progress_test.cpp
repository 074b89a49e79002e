// The passes over a database's files that can be told how far they are and
// stopped: the opening's walk (OpenRecordsPass, the MAC walk under it) and
// the index rebuild, on real v2 databases, among them a data file made
// sparse to a terabyte whose header claims that end (its holes are passed
// over unread) and one whose header claims an end behind written bytes that
// hold no block (searched window by window, each told).
#include "storage/pass_progress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/v2_header.h"
#include "securedb/repair/index_rebuild.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/integrity/open_records_pass.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/v2_test_database.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Record = InfoHog<DBString>;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// The data file's end-of-file field (gxFileHeader, after the free-list head).
constexpr std::int64_t kEofField = 8;
constexpr std::int64_t kTerabyte = 1LL << 40;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class PassProgressTest : public v2test::CryptoTempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("vault.ehd");
    index_ = Path("vault.ehx");
    key_ = v2test::MakeKey(0x3C, 7, 0x20);
  }
  void TearDown() override {
    store_.reset();
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
    TempDirTest::TearDown();
  }

  gxObjectDatabase* Open(int mode) {
    UString error;
    store_.reset(OpenObjectDatabase(data_.c_str(), index_.c_str(), mode, error));
    EXPECT_TRUE(store_) << error.c_str();
    return store_.get();
  }
  void Close() {
    if (store_) {
      EXPECT_EQ(store_->Close(), 0);
    }
    store_.reset();
  }

  // A sealed v2 database of n records of three cells.
  void Create(int n) {
    ASSERT_TRUE(Open(gxDBASE_READWRITE));
    V2Header header;
    header.InitNew();
    std::memcpy(header.database_id, KeyBlobDatabaseId(key_), sizeof(header.database_id));
    ASSERT_EQ(WriteV2Header(store_->DataFile(), header), 0);
    {
      CurrentKeyGuard scope(key_, true);
      for (int i = 0; i < n; ++i) {
        const std::string title = "Site " + std::to_string(i);
        Record r(store_.get(), 3);
        ASSERT_EQ(SetRecordFieldText(r, 0, title.c_str()), 1);
        ASSERT_EQ(SetRecordFieldText(r, 1, (title + " user").c_str()), 1);
        ASSERT_EQ(SetRecordFieldText(r, 2, "secret"), 1);
        ASSERT_EQ(r.Write(), 0);
      }
    }
    UString message;
    ASSERT_EQ(WriteDatabaseMAC(store_->DataFile(), key_, message), 0) << message.c_str();
    Close();
  }

  // Makes the data file sparse to size bytes, its header claiming that end:
  // every byte behind the records is a zero no block header stands in.
  void MakeSparse(std::int64_t size) {
    ASSERT_EQ(truncate(data_.c_str(), size), 0);
    Bytes field;
    for (int i = 0; i < 8; ++i) field.push_back(static_cast<unsigned char>(size >> (8 * i)));
    WriteBytes(data_, kEofField, field);
  }

  // Writes size bytes that hold no block behind the data file's end, the
  // header claiming the new end.
  void AppendFiller(std::int64_t size) {
    struct stat st;
    ASSERT_EQ(stat(data_.c_str(), &st), 0);
    WriteBytes(data_, st.st_size, Bytes(static_cast<std::size_t>(size), 0xA5));
    const std::int64_t end = st.st_size + size;
    Bytes field;
    for (int i = 0; i < 8; ++i) field.push_back(static_cast<unsigned char>(end >> (8 * i)));
    WriteBytes(data_, kEofField, field);
  }

  std::string data_;
  std::string index_;
  SecureBuffer key_;
  std::unique_ptr<gxObjectDatabase> store_;
};

// What a progress was told.
struct Told {
  long calls = 0;
  std::int64_t last_done = -1;
  std::int64_t total = -1;
  bool forward = true;  // done never went back
  bool same_total = true;
};

PassProgress Recording(Told& told, const std::function<bool()>& go_on) {
  return [&told, go_on](std::int64_t done, std::int64_t total) {
    ++told.calls;
    if (done < told.last_done) told.forward = false;
    if (told.total >= 0 && total != told.total) told.same_total = false;
    told.last_done = done;
    told.total = total;
    return go_on();
  };
}

TEST_F(PassProgressTest, TheOpeningWalkTellsItsWayThroughTheDataFileAndAnswersAsWithout) {
  Create(40);
  ASSERT_TRUE(Open(gxDBASE_READONLY));
  OpenRecordsPass plain;
  UString plain_message("stale");
  const int plain_result = plain.Run(store_.get(), key_, plain_message);
  Told told;
  const PassProgress progress = Recording(told, [] { return true; });
  OpenRecordsPass told_pass;
  UString message("stale");
  EXPECT_EQ(told_pass.Run(store_.get(), key_, message, &progress), plain_result);
  EXPECT_EQ(plain_result, 0);
  EXPECT_STREQ(message.c_str(), "stale");
  EXPECT_EQ(told_pass.RowCount(), plain.RowCount());
  EXPECT_TRUE(told_pass.HasRows(store_.get()));
  // Once per record at least, forward, of the end-of-file address.
  EXPECT_GE(told.calls, 40);
  EXPECT_TRUE(told.forward);
  EXPECT_TRUE(told.same_total);
  EXPECT_EQ(told.total, store_->DataFile()->GetEOF());
  EXPECT_GT(told.last_done, 0);
  EXPECT_LT(told.last_done, told.total);
}

TEST_F(PassProgressTest, AStoppedOpeningWalkKeepsNothingAndSaysNothing) {
  Create(40);
  ASSERT_TRUE(Open(gxDBASE_READONLY));
  for (long stop_at : {1L, 2L, 20L}) {
    Told told;
    const PassProgress progress = Recording(told, [&told, stop_at] { return told.calls < stop_at; });
    OpenRecordsPass pass;
    UString message("stale");
    EXPECT_EQ(pass.Run(store_.get(), key_, message, &progress), kPassStopped) << stop_at;
    EXPECT_EQ(told.calls, stop_at);
    EXPECT_STREQ(message.c_str(), "stale");
    EXPECT_FALSE(pass.HasRows(store_.get()));
    EXPECT_EQ(pass.RowCount(), 0);
  }
}

TEST_F(PassProgressTest, ATerabyteOfEmptyBytesIsPassedOverInSeconds) {
  // The records (none, or a few), then a hole up to the end the header
  // claims: nothing there is read, the walk ends at once and finds the
  // records.
  for (int records : {0, 5}) {
    SCOPED_TRACE(records);
    data_ = Path("vault" + std::to_string(records) + ".ehd");
    index_ = Path("vault" + std::to_string(records) + ".ehx");
    Create(records);
    MakeSparse(kTerabyte);
    ASSERT_TRUE(Open(gxDBASE_READONLY));
    Told told;
    const PassProgress progress = Recording(told, [] { return true; });
    const Clock::time_point start = Clock::now();
    OpenRecordsPass pass;
    UString message;
    EXPECT_NE(pass.Run(store_.get(), key_, message, &progress), kPassStopped);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(pass.RowCount(), records);
    EXPECT_EQ(told.total, kTerabyte);
    EXPECT_TRUE(told.forward);
    Close();
    struct stat st;
    ASSERT_EQ(stat(data_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kTerabyte);
  }
}

TEST_F(PassProgressTest, WrittenBytesWithoutABlockAreSearchedInStepsThatStop) {
  constexpr std::int64_t kFiller = 4LL << 20;
  for (int records : {0, 5}) {
    SCOPED_TRACE(records);
    data_ = Path("vault" + std::to_string(records) + ".ehd");
    index_ = Path("vault" + std::to_string(records) + ".ehx");
    Create(records);
    AppendFiller(kFiller);
    const Bytes before = ReadAll(data_);
    ASSERT_TRUE(Open(gxDBASE_READONLY));
    Told told;
    const PassProgress progress = Recording(told, [&told] { return told.calls < 20; });
    OpenRecordsPass pass;
    UString message("stale");
    EXPECT_EQ(pass.Run(store_.get(), key_, message, &progress), kPassStopped);
    EXPECT_EQ(told.calls, 20);
    EXPECT_STREQ(message.c_str(), "stale");
    EXPECT_EQ(pass.RowCount(), 0);
    EXPECT_TRUE(told.forward);
    EXPECT_GT(told.last_done, 0);
    EXPECT_LT(told.last_done, told.total - kFiller / 2);
    Close();
    EXPECT_EQ(ReadAll(data_), before);
  }
}

TEST_F(PassProgressTest, AStoppedRebuildLeavesTheOldIndexAndNoRebuildFile) {
  Create(30);
  const Bytes old_index = ReadAll(index_);
  for (long stop_at : {1L, 10L}) {
    Told told;
    const PassProgress progress = Recording(told, [&told, stop_at] { return told.calls < stop_at; });
    UString backup("stale");
    UString message;
    EXPECT_EQ(RebuildIndex(data_.c_str(), key_, nullptr, backup, message, &progress), kPassStopped);
    EXPECT_EQ(told.calls, stop_at);
    EXPECT_TRUE(backup.IsEmpty());
    EXPECT_EQ(std::string(message.c_str()),
              "The index of " + data_ + " could not be rebuilt, the old index is unchanged");
    EXPECT_EQ(ReadAll(index_), old_index);
    EXPECT_NE(access((index_ + kRebuildSuffix).c_str(), F_OK), 0);
  }
  // Unstopped, the same rebuild tells every block and succeeds.
  Told told;
  const PassProgress progress = Recording(told, [] { return true; });
  UString backup;
  UString message;
  ASSERT_EQ(RebuildIndex(data_.c_str(), key_, nullptr, backup, message, &progress), 0)
      << message.c_str();
  EXPECT_GE(told.calls, 30);
  EXPECT_TRUE(told.forward);
}

TEST_F(PassProgressTest, ARebuildOverATerabyteOfEmptyBytesEndsInSecondsAndOneOverFillerStops) {
  for (int records : {0, 5}) {
    SCOPED_TRACE(records);
    data_ = Path("vault" + std::to_string(records) + ".ehd");
    index_ = Path("vault" + std::to_string(records) + ".ehx");
    Create(records);
    MakeSparse(kTerabyte);
    Told told;
    const Clock::time_point start = Clock::now();
    const PassProgress progress = Recording(told, [] { return true; });
    UString backup;
    UString message;
    EXPECT_NE(RebuildIndex(data_.c_str(), key_, nullptr, backup, message, &progress),
              kPassStopped);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(told.total, kTerabyte);
    EXPECT_NE(access((index_ + kRebuildSuffix).c_str(), F_OK), 0);
  }
  data_ = Path("filled.ehd");
  index_ = Path("filled.ehx");
  Create(5);
  AppendFiller(4LL << 20);
  const Bytes old_index = ReadAll(index_);
  Told told;
  const PassProgress progress = Recording(told, [&told] { return told.calls < 20; });
  UString backup;
  UString message;
  EXPECT_EQ(RebuildIndex(data_.c_str(), key_, nullptr, backup, message, &progress), kPassStopped);
  EXPECT_EQ(told.calls, 20);
  EXPECT_EQ(ReadAll(index_), old_index);
  EXPECT_NE(access((index_ + kRebuildSuffix).c_str(), F_OK), 0);
}

}  // namespace

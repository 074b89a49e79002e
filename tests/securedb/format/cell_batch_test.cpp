// Cells opened and sealed in batches spread over threads, and the field
// texts of many records read at once: each answer must be the one the cell
// or record gives when handled alone, damaged cells included.
#include "securedb/format/cell_batch.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_keyed.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/record_texts.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/v2_test_database.h"

namespace {

using Record = InfoHog<DBString>;

// Enough cells for every thread the batch may use.
constexpr std::size_t kManyCells = kCellBatchPerThread * kCellBatchMaxThreads + 301;

std::string TextFor(std::size_t i) {
  std::string text = "Field text " + std::to_string(i * 7919 % 100003);
  if (i % 5 == 0) text += " with a longer tail that still fits one cell";
  if (i % 97 == 0) text.clear();  // the empty text
  return text;
}

class CellBatchTest : public v2test::CryptoTempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    key_ = v2test::MakeKey(0x21, 3, 0x40);
    other_key_ = v2test::MakeKey(0x77, 5, 0x40);
  }
  void TearDown() override {
    WipeCurrentDatabaseKey();
    TempDirTest::TearDown();
  }

  // Cells of every kind: texts, empty cells, cells of another key, cells
  // with a changed byte in the ciphertext, in the tag, in the magic, with a
  // sealed length out of range or cut to a length no seal has.
  std::vector<DBString> MixedCells(std::size_t n) {
    std::vector<DBString> cells(n);
    for (std::size_t i = 0; i < n; ++i) {
      DBString& c = cells[i];
      int error = 0;
      const std::string text = TextFor(i);
      switch (i % 11) {
        case 3:
          c.Clear();
          break;
        case 5:
          c.Encrypt(other_key_, error, text.c_str(), static_cast<std::uint32_t>(text.size()));
          break;
        default:
          c.Encrypt(key_, error, text.c_str(), static_cast<std::uint32_t>(text.size()));
          break;
      }
      unsigned char* b = c.data();
      if (c.IsEmptyCell()) continue;
      switch (i % 13) {
        case 4:
          b[4 + 30] ^= 0x10;  // ciphertext
          break;
        case 6:
          b[4 + c.SealedLength() - 1] ^= 0x01;  // tag
          break;
        case 8:
          b[4] = 'X';  // magic
          break;
        case 10:
          b[0] = 0xFF;
          b[1] = 0x01;  // a length of 511
          break;
        case 12:
          b[0] = static_cast<unsigned char>(b[0] - 1);  // no seal is this long
          break;
        default:
          break;
      }
    }
    return cells;
  }

  SecureBuffer key_;
  SecureBuffer other_key_;
};

// A process held to one processor (taskset, a cpuset) opens its batches on
// the calling thread alone, however many the machine has.
TEST(CellBatchThreadsTest, FollowTheProcessorsTheProcessMayRunOn) {
  unsigned on_one = 0;
  std::thread t([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return;
    on_one = CellBatchThreads(kManyCells);
  });
  t.join();
  EXPECT_EQ(on_one, 1u);
}

TEST_F(CellBatchTest, ABatchOpensEveryCellAsOpeningItAloneDoes) {
  const std::vector<DBString> cells = MixedCells(kManyCells);
  ASSERT_GT(CellBatchThreads(kManyCells), 0u);
  std::vector<const unsigned char*> at;
  for (const DBString& c : cells) at.push_back(c.data());
  SecureBuffer texts;
  ASSERT_NE(texts.Alloc(static_cast<std::uint32_t>(kManyCells * kCellSize)), nullptr);
  std::memset(texts.data(), 0xAB, texts.length());
  std::vector<OpenedCellResult> results(kManyCells);
  OpenCellBatch(at.data(), kManyCells, key_, texts.data(), results.data());

  int kinds[3] = {0, 0, 0};
  for (std::size_t i = 0; i < kManyCells; ++i) {
    SCOPED_TRACE("cell " + std::to_string(i));
    unsigned char alone[kCellSize];
    std::uint32_t length = 99;
    int error = -7;
    const int result = OpenCellUncached(cells[i].data(), key_, error, alone, &length);
    ASSERT_EQ(results[i].result, result);
    ASSERT_EQ(results[i].error, error);
    ASSERT_EQ(results[i].length, length);
    ASSERT_EQ(std::memcmp(texts.data() + i * kCellSize, alone, length + 1), 0);
    ++kinds[result + 1];
    if (result == kCellHasText) {
      const std::string want = TextFor(i);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(alone), length), want);
    }
  }
  // Every kind of answer was met.
  EXPECT_GT(kinds[0], 100);
  EXPECT_GT(kinds[1], 100);
  EXPECT_GT(kinds[2], 1000);
}

TEST_F(CellBatchTest, ABatchSealsEveryTextAsSealingItAloneDoes) {
  // Texts that fit, texts cut to a cell, texts that compress badly, no text.
  std::vector<std::string> texts(kManyCells);
  for (std::size_t i = 0; i < kManyCells; ++i) {
    texts[i] = TextFor(i);
    if (i % 17 == 1) texts[i] = std::string(400, static_cast<char>('a' + i % 26));
    if (i % 19 == 2) {
      for (int k = 0; k < 300; ++k) texts[i] += static_cast<char>((k * 131 + i) % 251 + 1);
    }
  }
  std::vector<const char*> at(kManyCells);
  std::vector<std::uint32_t> lengths(kManyCells);
  for (std::size_t i = 0; i < kManyCells; ++i) {
    at[i] = i % 23 == 7 ? nullptr : texts[i].c_str();
    lengths[i] = static_cast<std::uint32_t>(texts[i].size());
  }
  std::vector<unsigned char> cells(kManyCells * kCellSize);
  std::vector<int> whole(kManyCells, -5), errors(kManyCells, -5);
  SealCellBatch(at.data(), lengths.data(), kManyCells, key_, cells.data(), whole.data(),
                errors.data());

  for (std::size_t i = 0; i < kManyCells; ++i) {
    SCOPED_TRACE("text " + std::to_string(i));
    const DBString batch(cells.data() + i * kCellSize);
    if (at[i] == nullptr) {
      ASSERT_EQ(whole[i], 0);
      ASSERT_TRUE(batch.IsEmptyCell());
      continue;
    }
    DBString alone;
    int error = -3;
    const int alone_whole = alone.Encrypt(key_, error, at[i], lengths[i]);
    ASSERT_EQ(whole[i], alone_whole);
    ASSERT_EQ(errors[i], error);
    ASSERT_EQ(batch.IsEmptyCell(), alone.IsEmptyCell());
    // Fresh IVs: never the same bytes, but the same sealed length and text.
    ASSERT_NE(std::memcmp(batch.data(), alone.data(), kCellSize), 0);
    if (!alone.IsEmptyCell()) {
      ASSERT_EQ(batch.SealedLength(), alone.SealedLength());
    }
    SecureBuffer a, b;
    int e1 = 0, e2 = 0;
    ASSERT_EQ(batch.Decrypt(key_, e1, a), alone.Decrypt(key_, e2, b));
    ASSERT_EQ(a.length(), b.length());
    ASSERT_EQ(std::memcmp(a.data(), b.data(), a.length()), 0);
  }
}

// What a queue hands back: per received cell its tag, result and text.
struct Received {
  std::uint64_t tag;
  OpenedCellResult result;
  std::string text;
};

void Collect(void* context, std::uint64_t tag, const OpenedCellResult& result,
             const unsigned char* text) {
  // The text ends with its zero byte.
  EXPECT_EQ(text[result.length], 0);
  static_cast<std::vector<Received>*>(context)->push_back(
      Received{tag, result, std::string(reinterpret_cast<const char*>(text), result.length)});
}

TEST_F(CellBatchTest, AQueueHandsBackEveryCellInOrderAsOpeningItAloneDoes) {
  const std::vector<DBString> cells = MixedCells(kManyCells);
  const std::size_t ring = CellOpenQueue::kChunkCells * CellOpenQueue::kChunks;
  // Nothing, one cell, chunk edges, a full ring and more, many rounds of it.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, CellOpenQueue::kChunkCells - 1,
                              CellOpenQueue::kChunkCells, CellOpenQueue::kChunkCells + 1, ring,
                              ring + 1, kManyCells}) {
    SCOPED_TRACE("cells " + std::to_string(n));
    std::vector<Received> got;
    CellOpenQueue queue(key_, Collect, &got);
    // Tags far from the positions: they come back as given.
    for (std::size_t i = 0; i < n; ++i) queue.Add(cells[i].data(), i * 1000003u + 17);
    queue.Finish();
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE("cell " + std::to_string(i));
      ASSERT_EQ(got[i].tag, i * 1000003u + 17);
      unsigned char alone[kCellSize];
      std::uint32_t length = 99;
      int error = -7;
      const int result = OpenCellUncached(cells[i].data(), key_, error, alone, &length);
      ASSERT_EQ(got[i].result.result, result);
      ASSERT_EQ(got[i].result.error, error);
      ASSERT_EQ(got[i].result.length, length);
      ASSERT_EQ(got[i].text, std::string(reinterpret_cast<const char*>(alone), length));
    }
  }
}

TEST_F(CellBatchTest, AQueueIsUsedAgainAfterFinishAndMayBeDroppedUnfinished) {
  const std::vector<DBString> cells = MixedCells(3 * CellOpenQueue::kChunkCells + 5);
  std::vector<Received> got;
  {
    CellOpenQueue queue(key_, Collect, &got);
    for (int round = 0; round < 3; ++round) {
      got.clear();
      for (std::size_t i = 0; i < cells.size(); ++i) queue.Add(cells[i].data(), i);
      queue.Finish();
      ASSERT_EQ(got.size(), cells.size()) << "round " << round;
      for (std::size_t i = 0; i < cells.size(); ++i) ASSERT_EQ(got[i].tag, i);
    }
    // Cells added after the last Finish are dropped with the queue (their
    // texts wiped, the workers ended; the sanitizers watch for leaks).
    got.clear();
    for (std::size_t i = 0; i < cells.size(); ++i) queue.Add(cells[i].data(), i);
  }
  // Only whole chunks the ring had to make room for were received.
  EXPECT_LE(got.size(), cells.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].tag, i);
}

TEST_F(CellBatchTest, WorkerThreadsLeaveNoKeyedContextsBehind) {
  // The calling thread's contexts are its own: a batch neither drops them
  // nor leaves others.
  DropCellCaches();
  const std::vector<DBString> cells = MixedCells(kManyCells);
  DropCellCaches();
  std::vector<const unsigned char*> at;
  for (const DBString& c : cells) at.push_back(c.data());
  SecureBuffer texts;
  ASSERT_NE(texts.Alloc(static_cast<std::uint32_t>(kManyCells * kCellSize)), nullptr);
  std::vector<OpenedCellResult> results(kManyCells);
  OpenCellBatch(at.data(), kManyCells, key_, texts.data(), results.data());
  // The calling thread opened its own range with keyed contexts.
  EXPECT_TRUE(CellCachesHold(key_));
  DropCellCaches();
  EXPECT_FALSE(CellCachesHold(key_));
}

// ---------------------------------------------------------------------------
// Field texts of many records.

class RecordTextsTest : public CellBatchTest {
 protected:
  void SetUp() override {
    CellBatchTest::SetUp();
    UString error;
    store_.reset(OpenObjectDatabase(Path("vault.ehd").c_str(), Path("vault.ehx").c_str(),
                                    gxDBASE_READWRITE, error));
    ASSERT_TRUE(store_) << error.c_str();
  }
  void TearDown() override {
    if (store_) store_->Close();
    store_.reset();
    CellBatchTest::TearDown();
  }

  std::unique_ptr<gxObjectDatabase> store_;
};

TEST_F(RecordTextsTest, RowsAnswerAsEachRecordReadAloneDoes) {
  // Records of one to ten fields with every kind of cell, and fields that
  // are empty or not one cell long.
  const std::size_t records = kManyCells / 8 + 50;
  std::vector<DBString> cells = MixedCells(records * 10);
  std::vector<std::int64_t> addresses;
  {
    CurrentKeyGuard scope(key_, true);
    for (std::size_t i = 0; i < records; ++i) {
      Record r(store_.get(), 1 + static_cast<unsigned>(i % 10));
      ASSERT_EQ(SetRecordFieldText(r, 0, ("Title " + std::to_string(i)).c_str()), 1);
      for (unsigned f = 1; f < r.FieldCount(); ++f) {
        if ((i + f) % 29 == 0) {
          r.SetField(f, nullptr, 0);
        } else if ((i + f) % 31 == 0) {
          r.SetField(f, "short", 5);
        } else {
          r.SetCell(f, cells[i * 10 + f]);
        }
      }
      ASSERT_EQ(r.Write(), 0) << i;
      addresses.push_back(r.ObjectAddress());
    }
  }
  // Not in file order, a record twice, and addresses that lead to no record.
  std::vector<std::int64_t> order;
  for (std::size_t i = 0; i < records; ++i) order.push_back(addresses[(i * 37) % records]);
  order.push_back(addresses[3]);
  order.push_back(addresses[5] + 8);
  order.push_back(0);

  WipeCurrentDatabaseKey();
  RecordTexts texts;
  constexpr unsigned kAsked = 9;
  long reads = texts.Read(store_.get(), order.data(), order.size(), kAsked, key_);
  EXPECT_EQ(reads, static_cast<long>(records) + 1);
  ASSERT_EQ(texts.RowCount(), static_cast<long>(order.size()));
  EXPECT_EQ(texts.FieldCount(), kAsked);

  CurrentKeyGuard scope(key_, true);
  for (std::size_t row = 0; row < order.size(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    Record r(store_.get(), 1);
    const bool reads_alone = r.ReadAt(order[row]) == 1;
    ASSERT_EQ(texts.RowReads(static_cast<long>(row)), reads_alone);
    for (unsigned f = 0; f < kAsked + 1; ++f) {
      ASSERT_EQ(texts.IsCellField(static_cast<long>(row), f),
                reads_alone && f < kAsked && r.IsCellField(f))
          << f;
      const char* text = nullptr;
      std::uint32_t length = 77;
      const int got = texts.Field(static_cast<long>(row), f, &text, &length);
      ASSERT_NE(text, nullptr);
      if (!reads_alone || f >= kAsked) {
        ASSERT_EQ(got, kCellOpenFailed) << f;
        ASSERT_EQ(length, 0u);
        continue;
      }
      SecureBuffer want;
      const int alone = GetRecordFieldText(r, f, want);
      ASSERT_EQ(got, alone) << f;
      ASSERT_EQ(length, want.length()) << f;
      ASSERT_EQ(std::string(text, length), std::string(want.chars(), want.length())) << f;
      ASSERT_EQ(text[length], '\0');
    }
  }
  // Only the fields wanted are opened; the others answer as not opening
  // and still tell whether they are cells.
  const std::uint64_t wanted = (1u << 0) | (1u << 2) | (1u << 5);
  EXPECT_EQ(texts.Read(store_.get(), order.data(), order.size(), kAsked, key_, wanted),
            static_cast<long>(records) + 1);
  for (std::size_t row = 0; row < order.size(); ++row) {
    Record r(store_.get(), 1);
    const bool reads_alone = r.ReadAt(order[row]) == 1;
    for (unsigned f = 0; f < kAsked; ++f) {
      const char* text = nullptr;
      std::uint32_t length = 0;
      const int got = texts.Field(static_cast<long>(row), f, &text, &length);
      SecureBuffer want;
      const int alone = reads_alone ? GetRecordFieldText(r, f, want) : kCellOpenFailed;
      const bool asked = (wanted >> f) & 1;
      ASSERT_EQ(got, asked ? alone : kCellOpenFailed) << "row " << row << " field " << f;
      if (!asked) {
        ASSERT_EQ(length, 0u);
      }
      ASSERT_EQ(texts.IsCellField(static_cast<long>(row), f), reads_alone && r.IsCellField(f));
    }
  }
  texts.Clear();
  EXPECT_EQ(texts.RowCount(), 0);
}

}  // namespace

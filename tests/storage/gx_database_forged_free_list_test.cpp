// Free-list entries and block headers are not sealed by anything: a file
// changed behind the engine's back must not make it hand out the bytes of a
// live block, nor let it add to a heap whose first block is damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_journal.h"
#include "storage/le_int.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t kData = 200;  // data bytes per record block

Bytes Pattern(unsigned char seed) {
  Bytes b(kData);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(seed + i * 3);
  return b;
}

Bytes Header(std::uint32_t length, char status, std::int64_t next) {
  gxBlockHeader h{};
  h.check_word = gxCheckWordValue;
  h.block_length = length;
  h.status = static_cast<std::uint32_t>(status);
  h.next_deleted = next;
  Bytes out(sizeof h);
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

Bytes LE64(std::int64_t v) {
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * i));
  return out;
}

class ForgedFreeListTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = Path("blocks.gxd");
    gxDatabase db;
    ASSERT_EQ(db.Create(path_.c_str(), 0, 'E'), 0);
    for (int i = 0; i < 3; ++i) {
      address_[i] = db.Alloc(kData);
      ASSERT_NE(address_[i], 0);
      const Bytes p = Pattern(static_cast<unsigned char>(0x10 * (i + 1)));
      ASSERT_EQ(db.Write(p.data(), p.size(), address_[i]), 0);
    }
    overhead_ = db.BlockOverhead();
    header_size_ = db.BlockHeaderSize();
    ASSERT_EQ(db.Close(), 0);
  }

  void ExpectRecordsIntact(std::initializer_list<int> which) {
    for (int i : which) {
      EXPECT_EQ(ReadBytes(path_, address_[i], kData), Pattern(static_cast<unsigned char>(0x10 * (i + 1))))
          << "record " << i;
    }
  }

  std::string path_;
  std::int64_t address_[3] = {};
  std::int64_t overhead_ = 0;
  std::int64_t header_size_ = 0;
};

// A fake deleted block placed inside the deleted first block reaches into
// the live second one. The next allocation of its size must not take it.
TEST_F(ForgedFreeListTest, AForgedFreeBlockLeavesEveryRecordIntact) {
  {
    gxDatabase db;
    ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
    ASSERT_EQ(db.DeleteBlock(address_[0]), 1);
    ASSERT_EQ(db.Close(), 0);
  }
  const std::int64_t block0 = address_[0] - header_size_;
  const std::int64_t fake = block0 + 40;
  const std::uint32_t fake_length = static_cast<std::uint32_t>(kData + overhead_);
  ASSERT_GT(fake + fake_length, address_[1]);  // overlaps the live record
  WriteBytes(path_, fake, Header(fake_length, 'D', 0));
  WriteBytes(path_, 0, LE64(fake));  // free-list head

  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  const std::int64_t got = db.Alloc(kData);
  ASSERT_NE(got, 0);
  EXPECT_NE(got, fake + header_size_);
  const Bytes fill(kData, 0xEE);
  ASSERT_EQ(db.Write(fill.data(), fill.size(), got), 0);
  ASSERT_EQ(db.Close(), 0);
  ExpectRecordsIntact({1, 2});
}

// A real deleted block is still reused as before.
TEST_F(ForgedFreeListTest, ARealFreeBlockIsStillReused) {
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  ASSERT_EQ(db.DeleteBlock(address_[1]), 1);
  EXPECT_EQ(db.Alloc(kData), address_[1]);
  ASSERT_EQ(db.Close(), 0);
  ExpectRecordsIntact({0, 2});
}

// The header of a block stands inside a live record as data, and the
// engine is asked to free it (it trusts the header it finds there): the
// fake block lies wholly inside the record and ends where the record ends,
// so nothing but the walk over the heap tells it apart. Reusing it must
// not happen.
TEST_F(ForgedFreeListTest, AFakeBlockFreedInsideALiveRecordIsNotReused) {
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  const std::int64_t live = address_[1];  // data address of record 1
  const std::int64_t block_end = live - header_size_ + static_cast<std::int64_t>(kData) + overhead_;
  const std::int64_t fake = live + 60;
  const std::uint32_t fake_length = static_cast<std::uint32_t>(block_end - fake);
  const Bytes header = Header(fake_length, 'N', 0);
  ASSERT_EQ(db.Write(header.data(), header.size(), fake), 0);
  ASSERT_EQ(db.DeleteBlock(fake + header_size_), 1);
  const std::int64_t got = db.Alloc(fake_length - static_cast<std::uint32_t>(overhead_));
  ASSERT_NE(got, 0);
  EXPECT_NE(got, fake + header_size_);
  EXPECT_EQ(db.GetFreeSpace(), -1);  // the list is given up
  ASSERT_EQ(db.Close(), 0);
  // Record 1 holds the header written into it (marked free by the engine)
  // and not one byte more.
  Bytes expected = Pattern(0x20);
  const Bytes freed = Header(fake_length, 'D', 0);
  std::memcpy(expected.data() + 60, freed.data(), freed.size());
  EXPECT_EQ(ReadBytes(path_, address_[1], kData), expected);
  ExpectRecordsIntact({0, 2});
}

// A caller's walk tells the engine the blocks it meets; a block told out of
// the walk's order (here the fake one inside record 1, right after record
// 0) is not taken for a real block.
TEST_F(ForgedFreeListTest, BlocksToldOutOfTheWalksOrderAreNotTaken) {
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  const std::int64_t live = address_[1];
  const std::int64_t block_end = live - header_size_ + static_cast<std::int64_t>(kData) + overhead_;
  const std::int64_t fake = live + 60;
  const std::uint32_t fake_length = static_cast<std::uint32_t>(block_end - fake);
  const Bytes header = Header(fake_length, 'N', 0);
  ASSERT_EQ(db.Write(header.data(), header.size(), fake), 0);
  gxBlockHeader first{};
  ASSERT_EQ(db.Read(&first, sizeof first, address_[0] - header_size_), 0);
  db.NoteWalkedBlock(address_[0] - header_size_, first);
  gxBlockHeader told{};
  std::memcpy(&told, header.data(), sizeof told);
  db.NoteWalkedBlock(fake, told);
  ASSERT_EQ(db.DeleteBlock(fake + header_size_), 1);
  const std::int64_t got = db.Alloc(fake_length - static_cast<std::uint32_t>(overhead_));
  ASSERT_NE(got, 0);
  EXPECT_NE(got, fake + header_size_);
  ASSERT_EQ(db.Close(), 0);
  ExpectRecordsIntact({0, 2});
}

// A transaction that split a free block is rolled back; the block is then
// reused whole for a live record. A fake block at the place where the
// rolled-back split had put its rest, inside that record now, must not be
// reused: what the engine knows of the heap's blocks follows the rollback.
TEST_F(ForgedFreeListTest, WhatARolledBackSplitMadeIsForgotten) {
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  ASSERT_EQ(db.DeleteBlock(address_[1]), 1);
  const std::string journal_path = Path("blocks.jnl");
  {
    gxJournal journal;
    ASSERT_EQ(journal.Open(journal_path.c_str(), path_.c_str()), 0);
    ASSERT_EQ(journal.AttachFile(&db, 1 << 20), 0);
    ASSERT_EQ(journal.Begin(), 0);
    // 40 data bytes: the freed block is split, its rest at a + 40 + overhead.
    ASSERT_EQ(db.Alloc(40), address_[1]);
    ASSERT_EQ(journal.Rollback(), 0);
    ASSERT_EQ(journal.Close(), 0);
  }
  ASSERT_EQ(db.ReleasePageCache(), 0);
  // The whole block again, for a live record.
  ASSERT_EQ(db.Alloc(kData), address_[1]);
  const Bytes record = Pattern(0x77);
  ASSERT_EQ(db.Write(record.data(), record.size(), address_[1]), 0);
  // The fake block where the rolled-back rest began, up to the record's end.
  const std::int64_t rest = address_[1] - header_size_ + 40 + overhead_;
  const std::int64_t block_end = address_[1] - header_size_ + static_cast<std::int64_t>(kData) + overhead_;
  const std::uint32_t fake_length = static_cast<std::uint32_t>(block_end - rest);
  const Bytes header = Header(fake_length, 'N', 0);
  ASSERT_EQ(db.Write(header.data(), header.size(), rest), 0);
  ASSERT_EQ(db.DeleteBlock(rest + header_size_), 1);
  const std::int64_t got = db.Alloc(fake_length - static_cast<std::uint32_t>(overhead_));
  ASSERT_NE(got, 0);
  EXPECT_NE(got, rest + header_size_);
  ASSERT_EQ(db.Close(), 0);
  Bytes expected = record;
  const Bytes freed = Header(fake_length, 'D', 0);
  std::memcpy(expected.data() + (rest - address_[1]), freed.data(), freed.size());
  EXPECT_EQ(ReadBytes(path_, address_[1], kData), expected);
  ExpectRecordsIntact({0, 2});
}

// Real free blocks go on being reused through many deletions, exact fits,
// splits and appends, before and after the file is opened again: the free
// list is never given up, and every live block keeps its bytes.
TEST_F(ForgedFreeListTest, RealFreeBlocksStayReusableThroughSplitsAndAppends) {
  std::map<std::int64_t, std::pair<std::uint32_t, unsigned char>> live;  // data address -> size, fill
  std::uint32_t x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 8); };
  std::int64_t reused = 0;
  for (int session = 0; session < 3; ++session) {
    gxDatabase db;
    ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
    for (int step = 0; step < 300; ++step) {
      if (!live.empty() && next() % 3 == 0) {
        auto it = live.begin();
        std::advance(it, next() % live.size());
        ASSERT_EQ(db.DeleteBlock(it->first), 1);
        live.erase(it);
        continue;
      }
      const std::uint32_t size = 16 + next() % 600;
      const std::int64_t eof = db.GetEOF();
      const std::int64_t a = db.Alloc(size);
      ASSERT_NE(a, 0);
      ASSERT_NE(db.GetFreeSpace(), -1) << "a real free block was refused at step " << step;
      if (a < eof) ++reused;
      const unsigned char fill = static_cast<unsigned char>(next());
      const Bytes data(size, fill);
      ASSERT_EQ(db.Write(data.data(), data.size(), a), 0);
      live[a] = {size, fill};
    }
    for (const auto& [a, v] : live) {
      Bytes data(v.first);
      ASSERT_EQ(db.Read(data.data(), data.size(), a), 0);
      ASSERT_EQ(data, Bytes(v.first, v.second)) << "block at " << a;
    }
    ASSERT_EQ(db.Close(), 0);
  }
  EXPECT_GT(reused, 100);
}

// A file whose first heap block has length 0 is damaged: the engine refuses
// to add to it rather than bury the damage under its own writes.
TEST_F(ForgedFreeListTest, AFileWhoseFirstBlockIsDamagedRefusesToAllocate) {
  const std::int64_t first = address_[0] - header_size_;
  WriteBytes(path_, first + 4, Bytes(4, 0));  // length 0
  const Bytes before = ReadAll(path_);
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  EXPECT_EQ(db.Alloc(kData), 0);
  EXPECT_EQ(db.GetDatabaseError(), gxDBASE_FILE_CORRUPT);
  db.Close();
  EXPECT_EQ(ReadAll(path_), before);
}

}  // namespace

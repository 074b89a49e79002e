// Free-list entries and block headers are not sealed by anything: a file
// changed behind the engine's back must not make it hand out the bytes of a
// live block, nor let it add to a heap whose first block is damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"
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

// The control block: its 64-byte image, reading it from a data file (and the
// files that have none), and writing it, directly or through a database
// open for saving in this process, touching nothing but its 64 bytes.
#include "securedb/logs/control_block.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_database.h"
#include "tests/securedb/undo_test_store.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The block's absolute position in a revision 'E' data file: the static-area start plus
// kControlBlockOffset. The raw-byte checks below use it to find the 64 bytes in a whole-file
// image.
constexpr std::int64_t kStaticStart = 86;  // revision 'E'
constexpr std::int64_t kBlockAt = kStaticStart + kControlBlockOffset;

// Reads four bytes as a little-endian 32-bit value, least significant byte first; for example,
// bytes 04 03 02 01 give 0x01020304. Each byte is cast before shifting, so p[3] << 24 is never
// done in signed int.
std::uint32_t LE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Inverse of LE32; for example, 0x80000001 gives {01, 00, 00, 80}. Used to patch a stored field
// with values that a ControlBlock field would not normally hold.
Bytes LE32Bytes(std::uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

// Takes exactly length() bytes, so the error texts are compared in full.
std::string Text(const UString& s) { return std::string(s.c_str(), s.length()); }

// Compares the five fields that Format stores and Parse restores, and no others.
bool SameValues(const ControlBlock& a, const ControlBlock& b) {
  return a.failed == b.failed && a.limit == b.limit && a.flags == b.flags &&
         a.destroyed == b.destroyed && a.destroyed_time == b.destroyed_time;
}

// A failed read is expected to reset its output to these defaults, not leave the caller's old
// values in place.
bool IsDefault(const ControlBlock& v) { return SameValues(v, ControlBlock()); }

TEST(ControlBlockImageTest, FormatWritesTheStoredLayout) {
  ControlBlock v;
  v.failed = 0x01020304;
  v.limit = 42;
  v.flags = 0x80000001;
  v.destroyed = 1;
  v.destroyed_time = 0x0102030405060708LL;
  unsigned char b[64];
  // The 0xAA fill shows that Format writes every one of the 64 bytes, including the zero tail at
  // 32..63.
  std::memset(b, 0xAA, sizeof(b));
  ControlBlock::Format(v, b);

  EXPECT_EQ(std::memcmp(b, "TLMRCTL1", 8), 0);
  const unsigned char failed[] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(b + 8, failed, 4), 0);
  EXPECT_EQ(LE32(b + 12), 42u);
  EXPECT_EQ(LE32(b + 16), 0x80000001u);
  EXPECT_EQ(LE32(b + 20), 1u);
  const unsigned char time[] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(b + 24, time, 8), 0);
  for (int i = 32; i < 64; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;

  ControlBlock back;
  // A non-default value is set first, so a Parse that skipped a field would fail SameValues.
  back.failed = 77;
  ASSERT_TRUE(ControlBlock::Parse(b, back));
  EXPECT_TRUE(SameValues(back, v));
}

TEST(ControlBlockImageTest, ParseGivesDefaultsWithoutTheMagic) {
  EXPECT_EQ(ControlBlock().limit, 5u);
  ControlBlock v;
  v.failed = 3;
  v.flags = 1;
  // A null image returns false and still resets v, which was set to failed=3, flags=1 just above.
  EXPECT_FALSE(ControlBlock::Parse(nullptr, v));
  EXPECT_TRUE(IsDefault(v));

  unsigned char b[64];
  ControlBlock stored;
  stored.failed = 2;
  stored.flags = 1;
  stored.limit = 7;
  ControlBlock::Format(stored, b);
  // Only one byte of the magic changes and the rest is a valid image, so the magic alone decides
  // the outcome.
  b[7] = '2';  // "TLMRCTL2"
  v.failed = 9;
  EXPECT_FALSE(ControlBlock::Parse(b, v));
  EXPECT_TRUE(IsDefault(v));

  // An all-zero image has no magic and must also give defaults.
  std::memset(b, 0, sizeof(b));
  EXPECT_FALSE(ControlBlock::Parse(b, v));
  EXPECT_TRUE(IsDefault(v));
}

TEST(ControlBlockImageTest, StoredLimitOutsideOneToNinetyNineReadsAsFive) {
  const struct {
    std::uint32_t stored;
    std::uint32_t read;
  } cases[] = {{0, 5},   {1, 1},          {2, 2},          {98, 98},
               {99, 99}, {100, 5},        {1000, 5},       {0x7FFFFFFF, 5},
               {0x80000000, 5} /* -2^31 as signed */,    {0xFFFFFFFF, 5} /* -1 */};
  // Each stored limit is patched over a valid image at offset 12. Values 1..99 read back as stored
  // and anything else reads as 5; for example, 100 gives 5 and 99 gives 99. 0x80000000 and
  // 0xFFFFFFFF also give 5 if read as signed negatives. The failed count and flags must come
  // through unchanged.
  for (const auto& c : cases) {
    ControlBlock stored;
    stored.flags = 1;
    stored.failed = 4;
    unsigned char b[64];
    ControlBlock::Format(stored, b);
    std::memcpy(b + 12, LE32Bytes(c.stored).data(), 4);
    ControlBlock v;
    ASSERT_TRUE(ControlBlock::Parse(b, v)) << c.stored;
    EXPECT_EQ(v.limit, c.read) << c.stored;
    EXPECT_EQ(v.failed, 4u);
    EXPECT_TRUE(v.SelfDestructOn());
  }
}

// Any nonzero destroyed value counts as destroyed: 0x100 has a zero low byte and still counts, so
// the whole 32-bit field is tested.
TEST(ControlBlockImageTest, AnyNonZeroDestroyedValueCounts) {
  ControlBlock v;
  EXPECT_FALSE(v.IsDestroyed());
  v.destroyed = 1;
  EXPECT_TRUE(v.IsDestroyed());
  v.destroyed = 0x100;
  EXPECT_TRUE(v.IsDestroyed());
  // flags = 2 sets a different bit from the flags = 1 that turns SelfDestructOn true in the
  // previous test.
  v.flags = 2;  // another bit
  EXPECT_FALSE(v.SelfDestructOn());
}

// On a real v2 store registered for crash-safe saves.
class ControlBlockFileTest : public undotest::UndoStoreTest {
 protected:
  // The limit is 4 rather than the default 5, and failed is nonzero, so a round trip that fell
  // back to defaults would show.
  ControlBlock Sample() {
    ControlBlock v;
    v.failed = 2;
    v.limit = 4;
    v.flags = ControlBlock::kFlagSelfDestruct;
    return v;
  }

  // The database is unregistered before it is destroyed. After this, the by-path calls below find
  // no open database for the path and work on the file itself.
  void CloseStore() {
    UnregisterOpenDatabase(db_.get());
    db_.reset();
  }

  // A data file of revision 'E' with the given static area; with the v2
  // magic when v2.
  std::string PlainDataFile(const std::string& name, std::int64_t static_size, bool v2) {
    // EXPECT is used rather than ASSERT because this helper returns a value. The v2 magic is
    // placed at its header offset inside the static area, so the file passes as v2 with nothing
    // else set.
    const std::string path = dir_.File(name);
    gxDatabase f;
    EXPECT_EQ(f.Create(path.c_str(), static_size, 'E'), 0);
    if (v2) {
      EXPECT_EQ(f.Write(kV2Magic, sizeof(kV2Magic), kStaticStart + kV2HeaderOffset), 0);
    }
    EXPECT_EQ(f.Close(), 0);
    return path;
  }
};

// A fresh v2 store has no block yet. Every kind of read (open database, closed path, missing file,
// null) returns false, and v stays at defaults after each.
TEST_F(ControlBlockFileTest, NewStoreHasNoBlock) {
  ControlBlock v;
  v.failed = 3;
  EXPECT_FALSE(ReadControlBlock(Data(), v));
  EXPECT_TRUE(IsDefault(v));
  EXPECT_FALSE(ReadControlBlock(nullptr, v));
  EXPECT_TRUE(IsDefault(v));
  CloseStore();
  EXPECT_FALSE(ReadControlBlockByPath(data_.c_str(), v));
  EXPECT_FALSE(ReadControlBlockByPath(dir_.File("missing.ehd").c_str(), v));
  EXPECT_FALSE(ReadControlBlockByPath(nullptr, v));
  EXPECT_TRUE(IsDefault(v));
}

TEST_F(ControlBlockFileTest, WriteThroughTheOpenDatabaseIsOneSaveAndTouchesOnly64Bytes) {
  const Bytes before = ReadAll(data_);
  const int saves_before = saves_;
  // The error starts non-empty, so the check after the call shows that a success clears it.
  UString error("left over");
  ASSERT_EQ(WriteControlBlockByPath(data_.c_str(), Sample(), error), 0) << Text(error);
  EXPECT_EQ(Text(error), "");
  // The open database wrote it inside a crash-safe save of its own.
  EXPECT_EQ(saves_, saves_before + 1);

  const Bytes after = ReadAll(data_);
  ASSERT_EQ(after.size(), before.size());
  unsigned char expected[64];
  ControlBlock::Format(Sample(), expected);
  EXPECT_EQ(std::memcmp(after.data() + kBlockAt, expected, 64), 0);
  // Everything else as it was.
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Only the block's 64 bytes may differ; every other byte of the file, including the size, must
    // match the snapshot.
    if (i >= static_cast<std::size_t>(kBlockAt) && i < static_cast<std::size_t>(kBlockAt + 64)) {
      continue;
    }
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }

  // The value is read back twice: through the open database, then by path after closing. This
  // shows it reached the file, not just an in-memory copy.
  ControlBlock v;
  ASSERT_TRUE(ReadControlBlock(Data(), v));
  EXPECT_TRUE(SameValues(v, Sample()));
  CloseStore();
  ASSERT_TRUE(ReadControlBlockByPath(data_.c_str(), v));
  EXPECT_TRUE(SameValues(v, Sample()));
}

TEST_F(ControlBlockFileTest, WriteByPathOpensAClosedFile) {
  // With nothing registered for the path, WriteControlBlockByPath opens the file itself.
  CloseStore();
  UString error;
  ASSERT_EQ(WriteControlBlockByPath(data_.c_str(), Sample(), error), 0) << Text(error);
  ControlBlock v;
  ASSERT_TRUE(ReadControlBlockByPath(data_.c_str(), v));
  EXPECT_TRUE(SameValues(v, Sample()));

  ControlBlock changed = Sample();
  changed.failed = 0;
  changed.destroyed = 1;
  changed.destroyed_time = 1700000000;
  gxDatabase f;
  // Mode 1 opens the file for writing. The write and the read then go through this one handle.
  ASSERT_EQ(f.Open(data_.c_str(), 1), 0);
  ASSERT_EQ(WriteControlBlock(&f, changed, error), 0) << Text(error);
  ASSERT_TRUE(ReadControlBlock(&f, v));
  EXPECT_TRUE(SameValues(v, changed));
}

TEST_F(ControlBlockFileTest, FilesWithoutRoomForTheBlockAreRefused) {
  CloseStore();
  // Not v2; v2 whose static area ends at the control block (the 64 bytes
  // there would be the heap's); a missing file.
  const std::string v1 = PlainDataFile("v1.ehd", kStaticAreaSize, false);
  // In this file the static area ends exactly where the block would start, so those 64 bytes
  // belong to the heap.
  const std::string short_area = PlainDataFile("short.ehd", kControlBlockOffset, true);
  // The v1 file gets a valid block image where the block would be; in the
  // short one that place is the header of the first heap block.
  unsigned char image[64];
  ControlBlock::Format(Sample(), image);
  WriteBytes(v1, kBlockAt, Bytes(image, image + 64));
  {
    gxDatabase f;
    ASSERT_EQ(f.Open(short_area.c_str(), 1), 0);
    // The first allocation lands just past the static area. This proves the block's place here is
    // a heap block header followed by record data.
    const std::int64_t record = f.Alloc(128);
    ASSERT_EQ(record, kBlockAt + f.BlockHeaderSize());
    const Bytes body(128, 0x5A);
    ASSERT_EQ(f.Write(body.data(), body.size(), record), 0);
    ASSERT_EQ(f.Close(), 0);
  }
  // Both files are refused for reading and writing with the same message. The byte-for-byte
  // comparison shows the refused write changed nothing.
  for (const std::string& path : {v1, short_area}) {
    const Bytes before = ReadAll(path);

    ControlBlock v;
    EXPECT_FALSE(ReadControlBlockByPath(path.c_str(), v)) << path;
    EXPECT_TRUE(IsDefault(v));
    UString error;
    ControlBlock other = Sample();
    other.failed = 3;
    EXPECT_EQ(WriteControlBlockByPath(path.c_str(), other, error), -1) << path;
    EXPECT_EQ(Text(error), "Cannot write the database control block");
    EXPECT_EQ(ReadAll(path), before) << path;
  }

  const std::string missing = dir_.File("missing.ehd");
  UString error;
  EXPECT_EQ(WriteControlBlockByPath(missing.c_str(), Sample(), error), -1);
  EXPECT_EQ(Text(error), "Cannot open " + missing + " for writing");
  struct stat st;
  // The failed write must not have created the missing file.
  EXPECT_NE(lstat(missing.c_str(), &st), 0);
  // A gxDatabase that was never opened is refused with the same message as a file with no room.
  gxDatabase closed;
  EXPECT_EQ(WriteControlBlock(&closed, Sample(), error), -1);
  EXPECT_EQ(Text(error), "Cannot write the database control block");
}

// Another user's file is read, never written.
TEST_F(ControlBlockFileTest, ReadOnlyFileCannotBeWrittenButIsRead) {
  UString error;
  ASSERT_EQ(WriteControlBlockByPath(data_.c_str(), Sample(), error), 0) << Text(error);
  CloseStore();
  // The directory and file are made readable but not writable by others, so RunAsNobody can read
  // the block and must fail to write it.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(data_.c_str(), 0644), 0);
  const Bytes before = ReadAll(data_);
  const std::string data = data_;
  // Each distinct nonzero return value identifies which check failed inside the other user's
  // process.
  const int status = RunAsNobody([&data] {
    ControlBlock v;
    if (!ReadControlBlockByPath(data.c_str(), v) || v.failed != 2 || v.limit != 4) return 1;
    UString error;
    v.failed = 3;
    if (WriteControlBlockByPath(data.c_str(), v, error) != -1) return 2;
    if (Text(error) != "Cannot open " + data + " for writing: it belongs to another user") {
      return 3;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The failed write as another user left the file untouched.
  EXPECT_EQ(ReadAll(data_), before);
}

}  // namespace

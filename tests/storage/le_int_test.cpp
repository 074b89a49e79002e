/*
 * Checks the little-endian integer wrappers: each stores its value low byte first, reads back what
 * it stored, compares with native and wrapped values as signed or unsigned by its own type, wraps
 * on overflow in increment, decrement and compound arithmetic, and copies its bytes exactly. A
 * packed record made of these wrappers is then written to a temporary file through the file handle
 * functions and read back at an aligned and at an odd address, and both reads must give the same
 * fields.
 */
#include "storage/le_int.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/file_handle.h"
#include "storage/storage_constants.h"

namespace {

// Copies the object's raw bytes rather than calling Get(), so the layout checks see exactly what
// would reach a file.
template <typename T>
std::vector<unsigned char> BytesOf(const T& v) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
  return std::vector<unsigned char>(p, p + sizeof(T));
}

struct LayoutCase {
  const char* what;
  std::vector<unsigned char> actual;
  std::vector<unsigned char> expected;
};

TEST(LEIntTest, StoresBytesLowFirst) {
  // gxDatabaseVersion stores 0x16, 0x12, which read low byte first is 0x1216, the 4630 that
  // LoadsWhatWasStored expects from Get().
  const LayoutCase cases[] = {
      {"LEInt64 -1", BytesOf(LEInt64(-1)), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"LEInt64 0x0102030405060708", BytesOf(LEInt64(0x0102030405060708LL)),
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"LEInt64 min", BytesOf(LEInt64(INT64_MIN)), {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"LEInt32 0x12345678", BytesOf(LEInt32(0x12345678)), {0x78, 0x56, 0x34, 0x12}},
      {"LEInt32 -2", BytesOf(LEInt32(-2)), {0xFE, 0xFF, 0xFF, 0xFF}},
      {"LEUInt32 0xFEFE", BytesOf(LEUInt32(0xFEFEu)), {0xFE, 0xFE, 0x00, 0x00}},
      {"LEUInt32 max", BytesOf(LEUInt32(0xFFFFFFFFu)), {0xFF, 0xFF, 0xFF, 0xFF}},
      {"check word", BytesOf(gxCheckWord), {0xFE, 0xFE, 0x00, 0x00}},
      {"no address", BytesOf(gxNoAddress), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"database version", BytesOf(gxDatabaseVersion), {0x16, 0x12, 0, 0, 0, 0, 0, 0}},
      {"user block v1", BytesOf(gxUserBlockVersion1), {0xBF, 0xDE, 0x1E, 0x00}},
      {"user block v2", BytesOf(gxUserBlockVersion2), {0x77, 0xEA, 0x1E, 0x00}},
  };
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.what;
  }
}

TEST(LEIntTest, LoadsWhatWasStored) {
  // The alternating 0x00FF pattern makes any byte reordering change the value, so a round trip
  // that swapped bytes would fail here.
  const std::int64_t values64[] = {0, 1, -1, 4630, INT64_MAX, INT64_MIN, 0x00FF00FF00FF00FFLL};
  for (std::int64_t v : values64) {
    LEInt64 x(v);
    EXPECT_EQ(x.Get(), v);
    EXPECT_TRUE(x == v);
    EXPECT_TRUE(v == x);
  }
  const std::int32_t values32[] = {0, 1, -1, 0xFEFE, INT32_MAX, INT32_MIN};
  for (std::int32_t v : values32) {
    EXPECT_EQ(LEInt32(v).Get(), v);
    EXPECT_EQ(LEUInt32(static_cast<std::uint32_t>(v)).Get(), static_cast<std::uint32_t>(v));
  }
  EXPECT_EQ(gxNoAddress, -1);
  EXPECT_EQ(gxCheckWord, 65278u);
  EXPECT_EQ(gxDatabaseVersion.Get(), 4630);
  EXPECT_EQ(gxAuthSmartCardMlKem.Get(), 4);
  EXPECT_EQ(gxWrapHybrid.Get(), 4);
}

TEST(LEIntTest, ComparesSignedAndUnsigned) {
  LEInt32 allOnes(-1);
  LEInt32 zero(0);
  EXPECT_TRUE(allOnes < zero);
  EXPECT_TRUE(allOnes <= zero);
  EXPECT_TRUE(zero > allOnes);
  EXPECT_TRUE(zero >= allOnes);
  EXPECT_TRUE(allOnes != zero);
  EXPECT_TRUE(allOnes < 0);
  EXPECT_TRUE(-5 < allOnes);

  LEUInt32 big(0xFFFFFFFFu);
  const std::uint32_t others[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu};
  for (std::uint32_t o : others) {
    EXPECT_TRUE(big > o) << o;
    EXPECT_TRUE(big > LEUInt32(o)) << o;
    EXPECT_FALSE(LEUInt32(o) > big) << o;
  }
  // A native -1 is taken as the unsigned value of the same width.
  EXPECT_TRUE(big == -1);
  // Because -1 becomes 0xFFFFFFFF, big equals it and is not greater, though big is greater than
  // every value in others.
  EXPECT_FALSE(big > -1);

  LEInt64 a(-3), b(7);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(b >= 7);
  EXPECT_TRUE(8 > b);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == LEInt64(-3));
}

TEST(LEIntTest, PostIncrementAndDecrementWrap) {
  LEInt32 x(0x7FFFFFFF);
  // Post-increment returns the old value; 0x7FFFFFFF plus one wraps to INT32_MIN, whose bytes are
  // 00 00 00 80.
  EXPECT_EQ(x++, 0x7FFFFFFF);
  EXPECT_EQ(BytesOf(x), (std::vector<unsigned char>{0x00, 0x00, 0x00, 0x80}));
  EXPECT_EQ(x.Get(), INT32_MIN);
  EXPECT_EQ(x--, INT32_MIN);
  EXPECT_EQ(x.Get(), INT32_MAX);

  LEInt64 y(0);
  EXPECT_EQ(y--, 0);
  EXPECT_EQ(y, -1);
  // Zero decremented wraps to -1, all eight bytes 0xFF, the same bytes as gxNoAddress.
  EXPECT_EQ(BytesOf(y), BytesOf(gxNoAddress));
  EXPECT_EQ(y++, -1);
  EXPECT_EQ(y, 0);

  LEUInt32 u(0xFFFFFFFFu);
  u += 1u;
  EXPECT_EQ(u.Get(), 0u);
  u -= 1u;
  EXPECT_EQ(u.Get(), 0xFFFFFFFFu);
}

TEST(LEIntTest, AssignAndCopyBytes) {
  LEInt64 a(0x1122334455667788LL);
  LEInt64& alias = a;
  a = alias;  // self-assignment keeps the value
  EXPECT_EQ(a.Get(), 0x1122334455667788LL);
  LEInt64 b;
  EXPECT_EQ(b, 0);
  b.Copy(a);
  EXPECT_EQ(BytesOf(a), BytesOf(b));
  b = -9;
  EXPECT_EQ(b.Get(), -9);
  LEInt32 c;
  c = LEInt32(42);
  EXPECT_EQ(c, 42);
}

// A record as a file holds it: byte-packed, no padding.
struct DiskRecord {
  LEUInt32 check;
  LEInt32 status;
  LEInt64 next;
  LEInt32 length;
};
// The fields take 4 + 4 + 8 + 4 = 20 bytes; if LEInt64 needed 8-byte alignment, trailing padding
// would make the struct 24 and the file layout would change.
static_assert(sizeof(DiskRecord) == 20, "DiskRecord must be packed");
static_assert(alignof(DiskRecord) == 1, "DiskRecord must be byte-aligned");

// Places a record at an odd memory address without any packing pragma.
struct OddHolder {
  unsigned char lead;
  DiskRecord record;
};
static_assert(offsetof(OddHolder, record) == 1, "record must follow the lead byte directly");

TEST(LEIntTest, StructReadAtOddFileOffsetMatchesAligned) {
  char tmpl[] = "/tmp/leint_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string path = dir + "/record.bin";

  DiskRecord rec;
  rec.check = gxCheckWord;
  // The char 'N' is stored as the int32 0x4E, hence 'N', 0, 0, 0 in the expected bytes.
  rec.status = 'N';
  rec.next = 0x0102030405060708LL;
  rec.length = -20;

  gxFileHandle* h = gxFileCreate(path.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gxFileWriteAt(h, &rec, sizeof rec, 0), sizeof rec);
  // The second copy goes to offset 37, an odd file offset, so the raw read and the odd-address
  // read both start unaligned.
  ASSERT_EQ(gxFileWriteAt(h, &rec, sizeof rec, 37), sizeof rec);

  // The bytes in the file are exactly the little-endian layout.
  unsigned char raw[20];
  ASSERT_EQ(gxFileReadAt(h, raw, sizeof raw, 37), sizeof raw);
  // length -20 is 0xFFFFFFEC, stored low byte first as EC FF FF FF.
  const unsigned char expected[20] = {0xFE, 0xFE, 0, 0, 'N', 0, 0, 0, 8, 7,
                                      6,    5,    4, 3, 2,   1, 0xEC, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(raw, expected, sizeof raw));

  DiskRecord aligned;
  OddHolder odd;
  ASSERT_EQ(gxFileReadAt(h, &aligned, sizeof aligned, 0), sizeof aligned);
  // This read fills a record that starts one byte into OddHolder; the loop below requires the same
  // field values as the aligned copy.
  ASSERT_EQ(gxFileReadAt(h, &odd.record, sizeof odd.record, 37), sizeof odd.record);
  EXPECT_EQ(0, gxFileClose(h));

  for (const DiskRecord* r : {&aligned, &odd.record}) {
    EXPECT_EQ(r->check, gxCheckWordValue);
    EXPECT_EQ(r->status, 'N');
    EXPECT_EQ(r->next, 0x0102030405060708LL);
    EXPECT_EQ(r->length, -20);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

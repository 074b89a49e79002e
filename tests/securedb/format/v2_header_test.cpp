// The v2 header image, its checks and its options record, on real data files.
#include "securedb/format/v2_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "securedb/format/static_area.h"
#include "storage/gx_database.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using crypto_test::TempDir;

// Builds an unsigned 32-bit value from four bytes, least significant first, so the offset checks
// below hold whatever the host byte order. For example, the bytes C0 27 09 00 give 0x000927C0,
// which is 600000.
std::uint32_t LE32At(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A new data file as the system creates it: revision 'E', 128 KiB static area.
void CreateDataFile(gxDatabase& db, const std::string& path,
                    std::int64_t static_size = kStaticAreaSize) {
  // Returns 0 on success. The default static area is large enough to hold the v2 header; the
  // small-file test passes 1024 to get one that is not.
  ASSERT_EQ(db.Create(path.c_str(), static_size, kDataFileRevision), 0);
}

TEST(V2HeaderTest, NewHeaderHasTheExactBytes) {
  V2Header h;
  // Filling the header with 0xAB first means a byte that InitNew leaves alone shows up as 0xAB,
  // not as a lucky zero.
  std::memset(h.bytes(), 0xAB, sizeof(h));  // InitNew must clear everything it does not set
  h.InitNew();
  const unsigned char* b = h.bytes();
  const unsigned char magic[8] = {0x54, 0x4C, 0x4D, 0x52, 0x56, 0x32, 0x1A, 0x01};
  EXPECT_EQ(std::memcmp(b, magic, 8), 0);
  // 2026103 = 0x001EEA77, 256 = 0x100, 600000 = 0x000927C0, little-endian.
  const unsigned char fields[16] = {0x77, 0xEA, 0x1E, 0x00, 0x00, 0x01, 0x00, 0x00,
                                    0x01, 0x00, 0x00, 0x00, 0xC0, 0x27, 0x09, 0x00};
  // These 16 bytes are the version, header size, function and iteration fields that follow the
  // 8-byte magic.
  EXPECT_EQ(std::memcmp(b + 8, fields, 16), 0);
  // Everything after the fixed fields, including salt, id, key check, MAC and the options area,
  // must be zero in a new header.
  for (int i = 24; i < 256; ++i) EXPECT_EQ(b[i], 0) << "offset " << i;
  EXPECT_TRUE(h.HasMagic());
  // With the options area zeroed, the options magic is absent, so a new header reports no options.
  EXPECT_FALSE(h.HasOptions());
}

TEST(V2HeaderTest, FieldsLandAtTheirOffsets) {
  V2Header h;
  h.InitNew(123456);
  for (int i = 0; i < 32; ++i) h.salt[i] = static_cast<unsigned char>(0x10 + i);
  for (int i = 0; i < 16; ++i) h.database_id[i] = static_cast<unsigned char>(0x40 + i);
  for (int i = 0; i < 32; ++i) h.key_check[i] = static_cast<unsigned char>(0x60 + i);
  for (int i = 0; i < 32; ++i) h.database_mac[i] = static_cast<unsigned char>(0x90 + i);
  V2Options o;
  o.flags = 3;
  o.reserved32 = 0xA1B2C3D4u;
  o.reserved64 = 0x0102030405060708ull;
  o.self_destruct_limit = 7;
  StoreV2Options(h, o);

  const unsigned char* b = h.bytes();
  // The iteration count given to InitNew lands at offset 20, the last of the four fixed fields.
  EXPECT_EQ(LE32At(b + 20), 123456u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(b[32 + i], 0x10 + i);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[64 + i], 0x40 + i);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(b[80 + i], 0x60 + i);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(b[112 + i], 0x90 + i);
  // The options record starts with its own four-byte magic at 144, after the 32-byte MAC that ends
  // at 143.
  EXPECT_EQ(std::memcmp(b + 144, "TLX1", 4), 0);
  EXPECT_EQ(LE32At(b + 148), 3u);
  EXPECT_EQ(LE32At(b + 152), 0xA1B2C3D4u);
  // The 64-bit reserved value is stored little-endian too, so 0x0102030405060708 appears
  // byte-reversed.
  const unsigned char r64[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(b + 156, r64, 8), 0);
  EXPECT_EQ(LE32At(b + 164), 7u);
  // Bytes 168 to 255 follow the options limit and stay zero.
  for (int i = 168; i < 256; ++i) EXPECT_EQ(b[i], 0) << "offset " << i;
  // The eight bytes between the iteration field and the salt stay zero.
  for (int i = 24; i < 32; ++i) EXPECT_EQ(b[i], 0) << "offset " << i;
}

struct ValidateCase {
  const char* name;
  std::uint32_t version;
  std::uint32_t size;
  std::uint32_t kdf;
  std::uint32_t iterations;
  const char* message;  // null: accepted
};

// Iterations are accepted from 100000 to 10000000 inclusive. The header size must be exactly 256
// and the function must be 1. Version 0 and any version above the current one get the "needs a
// newer version" message, which prints the version as unsigned.
TEST(V2HeaderTest, ValidateChecksVersionSizeFunctionAndIterations) {
  const ValidateCase cases[] = {
      {"defaults", 2026103, 256, 1, 600000, nullptr},
      {"lowest iterations", 2026103, 256, 1, 100000, nullptr},
      {"highest iterations", 2026103, 256, 1, 10000000, nullptr},
      {"too few iterations", 2026103, 256, 1, 99999, "The database v2 header is damaged"},
      {"too many iterations", 2026103, 256, 1, 10000001, "The database v2 header is damaged"},
      {"size", 2026103, 255, 1, 600000, "The database v2 header is damaged"},
      {"function", 2026103, 256, 2, 600000, "The database v2 header is damaged"},
      {"newer version", 2026104, 256, 1, 600000,
       "Unsupported database format version 2026104, this program needs a newer version"},
      {"version above 2^31", 0xFFFFFFFFu, 0, 0, 0,
       "Unsupported database format version 4294967295, this program needs a newer version"},
      {"version 0", 0, 256, 1, 600000,
       "Unsupported database format version 0, this program needs a newer version"},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    V2Header h;
    h.InitNew(c.iterations);
    h.version = c.version;
    h.header_size = c.size;
    h.kdf = c.kdf;
    // The message starts non-empty so that a rejected case proves ValidateV2Header overwrites it
    // rather than appending to it.
    UString message("left over");
    const int rc = ValidateV2Header(h, message);
    if (c.message == nullptr) {
      EXPECT_EQ(rc, 0);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_STREQ(message.c_str(), c.message);
    }
  }
}

// The header is written through the database object, then compared with the raw file bytes.
TEST(V2HeaderTest, HeaderSitsAtStaticOffsetC000OfTheFile) {
  TempDir dir;
  const std::string path = dir.File("db.ehd");
  gxDatabase db;
  CreateDataFile(db, path);
  EXPECT_FALSE(IsV2Database(&db));

  V2Header h;
  h.InitNew();
  for (int i = 0; i < 16; ++i) h.database_id[i] = static_cast<unsigned char>(i * 17);
  ASSERT_EQ(WriteV2Header(&db, h), 0);
  EXPECT_TRUE(IsV2Database(&db));
  db.Close();

  // The raw file: 86-byte engine headers, then the static area.
  std::vector<unsigned char> raw(kV2HeaderBytes);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The 86 engine header bytes come first, then the static area; the v2 header lies 0xC000 into
  // that area.
  ASSERT_EQ(std::fseek(f, 86 + 0xC000, SEEK_SET), 0);
  ASSERT_EQ(std::fread(raw.data(), 1, raw.size(), f), raw.size());
  std::fclose(f);
  EXPECT_EQ(std::memcmp(raw.data(), h.bytes(), kV2HeaderBytes), 0);

  // Ids of i * 17 give bytes 0x00, 0x11, ... 0xFF, so the hex is the sixteen repeated-digit pairs,
  // in lowercase.
  EXPECT_STREQ(DatabaseIdHex(path.c_str()).c_str(), "00112233445566778899aabbccddeeff");
}

TEST(V2HeaderTest, NotV2WithoutMagicOrFileOrRoom) {
  TempDir dir;
  // A null database, a missing file, a null path and a v1 file all give "not v2" or an empty id,
  // not an error.
  EXPECT_FALSE(IsV2Database(nullptr));
  EXPECT_STREQ(DatabaseIdHex(dir.File("missing.ehd").c_str()).c_str(), "");
  EXPECT_STREQ(DatabaseIdHex(nullptr).c_str(), "");

  // A v1 data file (no v2 magic) has no database id.
  const std::string v1 = dir.File("v1.ehd");
  {
    gxDatabase db;
    CreateDataFile(db, v1);
  }
  EXPECT_STREQ(DatabaseIdHex(v1.c_str()).c_str(), "");

  // A file whose static area cannot hold a header is not v2, and the probe
  // leaves no error behind.
  gxDatabase small;
  // A 1024-byte static area cannot reach offset 0xC000, so the probe must give up without setting
  // the database's error.
  CreateDataFile(small, dir.File("small.ehd"), 1024);
  EXPECT_FALSE(IsV2Database(&small));
  EXPECT_EQ(small.GetDatabaseError(), 0);

  // The magic off by one byte is not v2.
  gxDatabase db;
  CreateDataFile(db, dir.File("near.ehd"));
  V2Header h;
  h.InitNew();
  // Only the last magic byte differs here, which shows that all eight bytes are compared.
  h.magic[7] = 0x02;
  ASSERT_EQ(WriteV2Header(&db, h), 0);
  EXPECT_FALSE(IsV2Database(&db));
}

TEST(V2HeaderTest, OptionsOfANewHeaderReadAsZero) {
  TempDir dir;
  gxDatabase db;
  CreateDataFile(db, dir.File("db.ehd"));
  V2Header h;
  h.InitNew();
  ASSERT_EQ(WriteV2Header(&db, h), 0);

  V2Options o;
  o.flags = 9;
  o.self_destruct_limit = 4;
  o.reserved64 = 1;
  // A header without the options magic gives 0, and every field is reset even though the caller
  // filled some in first.
  EXPECT_EQ(ReadV2Options(&db, o), 0);
  EXPECT_EQ(o.flags, 0u);
  EXPECT_EQ(o.reserved32, 0u);
  EXPECT_EQ(o.reserved64, 0u);
  EXPECT_EQ(o.self_destruct_limit, 0u);
}

TEST(V2HeaderTest, OptionsRoundTripAndKeepTheReservedValues) {
  TempDir dir;
  gxDatabase db;
  CreateDataFile(db, dir.File("db.ehd"));
  V2Header h;
  h.InitNew();
  V2Options stored;
  stored.flags = kV2OptionInFileLog | kV2OptionSelfDestruct;
  stored.reserved32 = 0xDEADBEEFu;
  stored.reserved64 = 0xFEEDFACECAFEBEEFull;
  stored.self_destruct_limit = 12;
  StoreV2Options(h, stored);
  ASSERT_EQ(WriteV2Header(&db, h), 0);

  V2Options read;
  ASSERT_EQ(ReadV2Options(&db, read), 1);
  // kV2OptionInFileLog | kV2OptionSelfDestruct reads back as 3.
  EXPECT_EQ(read.flags, 3u);
  EXPECT_EQ(read.reserved32, 0xDEADBEEFu);
  EXPECT_EQ(read.reserved64, 0xFEEDFACECAFEBEEFull);
  EXPECT_EQ(read.self_destruct_limit, 12u);

  // A caller changes the flags and the limit only; the reserved values go
  // back as read.
  read.flags = kV2OptionInFileLog;
  read.self_destruct_limit = 3;
  V2Header again;
  ASSERT_EQ(ReadV2Header(&db, again), 0);
  StoreV2Options(again, read);
  // Only bytes from 148 onward may change: the header fields and the options magic stay exactly as
  // written.
  EXPECT_EQ(std::memcmp(again.bytes(), h.bytes(), 148), 0);  // nothing before the options moved
  EXPECT_EQ(again.options_reserved32.Get(), 0xDEADBEEFu);
  EXPECT_EQ(again.options_reserved64.Get(), 0xFEEDFACECAFEBEEFull);
}

TEST(V2HeaderTest, OptionsNeedTheHeaderMagicToo) {
  TempDir dir;
  gxDatabase db;
  CreateDataFile(db, dir.File("db.ehd"));
  V2Header h;
  // Zero clears the header magic as well, unlike InitNew, so only the options magic is present.
  h.Zero();
  V2Options o;
  o.flags = 1;
  StoreV2Options(h, o);  // options magic without the header magic
  ASSERT_EQ(WriteV2Header(&db, h), 0);
  V2Options read;
  EXPECT_EQ(ReadV2Options(&db, read), 0);
  EXPECT_EQ(read.flags, 0u);
  // A null database reads as "no options", returning 0.
  EXPECT_EQ(ReadV2Options(nullptr, read), 0);
}

}  // namespace

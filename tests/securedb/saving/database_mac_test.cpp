// The database MAC on real v2 databases: the computed MAC against an HMAC
// made here over exactly the covered bytes of the file, which bytes it covers
// and which it does not, the record walk over damaged files, storing the MAC,
// and the MAC rewrite at the end of a crash-safe save (also across a crash).
#include "securedb/saving/integrity/database_mac.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/format/record.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/file_handle.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/v2_test_database.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Record = InfoHog<DBString>;
using Bytes = std::vector<unsigned char>;

// Revision 'E': the static area starts at file offset 86, blocks have a
// 20-byte header.
constexpr std::int64_t kStaticStart = 86;
constexpr std::int64_t kBlockHeader = 20;

std::int64_t StaticAt(std::uint32_t offset) { return kStaticStart + offset; }
std::int64_t HeaderAt(std::uint32_t offset) { return StaticAt(kV2HeaderOffset) + offset; }

std::uint32_t Le32(const Bytes& b, std::int64_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(at) + i];
  return v;
}

void PutLe(Bytes& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void Append(Bytes& out, const Bytes& file, std::int64_t from, std::int64_t n) {
  out.insert(out.end(), file.begin() + from, file.begin() + from + n);
}

void FlipByte(const std::string& path, std::int64_t offset) {
  Bytes b = ReadBytes(path, offset, 1);
  ASSERT_EQ(b.size(), 1u) << offset;
  b[0] ^= 0x5A;
  WriteBytes(path, offset, b);
}

void PutLe32(const std::string& path, std::int64_t offset, std::uint32_t v) {
  Bytes b;
  PutLe(b, v, 4);
  WriteBytes(path, offset, b);
}

std::string Hex(const unsigned char* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// The MAC of the data file on disk, made here from its raw bytes: the domain
// text with its zero byte, the header less its MAC, the settings record, the
// users area, then the records at the given object addresses in file order
// (block address, count, and per field its number, length and bytes).
std::string ExpectedMac(const std::string& data_path, const SecureBuffer& key_blob,
                        std::vector<std::int64_t> objects) {
  const Bytes file = ReadAll(data_path);
  Bytes in(crypto_labels::kDatabaseMacDomain,
           crypto_labels::kDatabaseMacDomain + sizeof(crypto_labels::kDatabaseMacDomain));
  Append(in, file, HeaderAt(0), 112);
  Append(in, file, HeaderAt(144), 112);
  Append(in, file, StaticAt(0), 13235);
  Append(in, file, StaticAt(0x10000), 0x10000);
  std::sort(objects.begin(), objects.end());
  for (std::int64_t a : objects) {
    PutLe(in, static_cast<std::uint64_t>(a - kBlockHeader), 8);
    const std::uint32_t count = Le32(file, a + 16);
    Append(in, file, a + 16, 4);
    std::int64_t pos = a + 20;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t length = Le32(file, pos);
      PutLe(in, i, 4);
      Append(in, file, pos, 4 + length);
      pos += 4 + length;
    }
  }
  unsigned char mac[32];
  unsigned int mac_length = 0;
  // The database MAC key is key number 4 of the blob, at offset 136.
  if (HMAC(EVP_sha256(), key_blob.data() + 136, 32, in.data(), in.size(), mac, &mac_length) ==
          nullptr ||
      mac_length != 32) {
    return "hmac failed";
  }
  return Hex(mac, 32);
}

std::string StoredMac(const std::string& data_path) {
  const Bytes b = ReadBytes(data_path, HeaderAt(112), 32);
  return b.size() == 32 ? Hex(b.data(), 32) : "short";
}

SecureBuffer MakeKey(unsigned char seed, unsigned char id_seed) {
  return v2test::MakeKey(seed, 7, id_seed);
}

// The step at which the crash tests' child ends itself.
const char* g_crash_step = nullptr;
void CrashAtStep(const char* step) {
  if (g_crash_step != nullptr && std::strcmp(step, g_crash_step) == 0) _exit(0);
}

class DatabaseMacTest : public v2test::CryptoTempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("vault.ehd");
    index_ = Path("vault.ehx");
    key_ = MakeKey(0x31, 0x40);
  }
  void TearDown() override {
    if (store_) {
      UnregisterOpenDatabase(store_.get());
      store_->Close();
      store_.reset();
    }
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
    TempDirTest::TearDown();
  }

  gxObjectDatabase* Open(int mode = gxDBASE_READWRITE) {
    store_.reset();
    UString error;
    store_.reset(OpenObjectDatabase(data_.c_str(), index_.c_str(), mode, error));
    EXPECT_TRUE(store_) << error.c_str();
    return store_.get();
  }
  void Close() {
    if (!store_) return;
    UnregisterOpenDatabase(store_.get());
    EXPECT_EQ(store_->Close(), 0);
    store_.reset();
  }
  gxDatabase* Data() { return store_->DataFile(); }

  static std::string Title(int n) { return "Account " + std::to_string(n); }

  // Writes a record of eight cells; its object address, or 0.
  std::int64_t AddRecord(const std::string& title) {
    CurrentKeyGuard scope(key_, true);
    Record r(store_.get(), 8);
    for (unsigned i = 0; i < 8; ++i) {
      const std::string t = i == 0 ? title : title + " field " + std::to_string(i);
      EXPECT_EQ(SetRecordFieldText(r, i, t.c_str()), 1);
    }
    if (r.Write() != 0) return 0;
    return r.ObjectAddress();
  }

  // Writes a record made by hand (class id -1, its own address, fields of
  // the given sizes filled with bytes from seed) in a new block of the open
  // data file; its object address, or 0. Not indexed: the MAC needs no index.
  std::int64_t AddRawRecord(const std::vector<std::uint32_t>& sizes, unsigned seed) {
    Bytes image;
    std::uint32_t size = 16 + 4;
    for (std::uint32_t n : sizes) size += 4 + n;
    const std::int64_t a = Data()->Alloc(size);
    if (a == 0) return 0;
    PutLe(image, ~std::uint64_t{0}, 8);
    PutLe(image, static_cast<std::uint64_t>(a), 8);
    PutLe(image, sizes.size(), 4);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint32_t n : sizes) {
      PutLe(image, n, 4);
      for (std::uint32_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        image.push_back(static_cast<unsigned char>(x >> 16));
      }
    }
    return Data()->Write(image.data(), image.size(), a) == 0 ? a : 0;
  }

  // A v2 database for key_: a pseudo-random static area, the v2 header with
  // an options record, records Account 0 .. Account n-1, then a hand-made
  // record "Slack" of two fields (indexed) whose block has 40 spare bytes behind its last
  // field (slack_), then Account n-1 deleted again (deleted_). live_ lists
  // the object addresses of the live records. The pair is left closed.
  void CreateDatabase(int n = 5) {
    ASSERT_TRUE(Open());
    Bytes fill(kStaticAreaSize);
    std::uint32_t x = 0x12345678;
    for (auto& b : fill) {
      x = x * 1103515245u + 12345u;
      b = static_cast<unsigned char>(x >> 16);
    }
    ASSERT_EQ(Data()->Write(fill.data(), fill.size(), StaticAt(0)), 0);
    V2Header header;
    header.InitNew();
    for (std::size_t i = 0; i < sizeof(header.salt); ++i) header.salt[i] = static_cast<unsigned char>(i * 3);
    std::memcpy(header.database_id, KeyBlobDatabaseId(key_), sizeof(header.database_id));
    ASSERT_EQ(ComputeKeyCheckValue(key_, header.key_check), 0);
    V2Options options;
    options.flags = kV2OptionInFileLog;
    options.self_destruct_limit = 5;
    StoreV2Options(header, options);
    ASSERT_EQ(WriteV2Header(Data(), header), 0);

    live_.clear();
    for (int i = 0; i < n; ++i) {
      const std::int64_t a = AddRecord(Title(i));
      ASSERT_NE(a, 0);
      live_.push_back(a);
    }
    // The hand-made record: class id -1, own address, two fields, slack.
    DBString title;
    {
      CurrentKeyGuard scope(key_, true);
      ASSERT_EQ(title.SetString("Slack"), 1);
    }
    Bytes image;
    const std::uint32_t size = 16 + 4 + 4 + 355 + 4 + 10 + 40;
    const std::int64_t a = Data()->Alloc(size);
    ASSERT_NE(a, 0);
    PutLe(image, ~std::uint64_t{0}, 8);
    PutLe(image, static_cast<std::uint64_t>(a), 8);
    PutLe(image, 2, 4);
    PutLe(image, 355, 4);
    image.insert(image.end(), title.data(), title.data() + 355);
    PutLe(image, 10, 4);
    for (int i = 0; i < 10; ++i) image.push_back(static_cast<unsigned char>(0x61 + i));
    slack_ = a + static_cast<std::int64_t>(image.size());
    image.resize(size, 0xAB);
    ASSERT_EQ(Data()->Write(image.data(), image.size(), a), 0);
    live_.push_back(a);
    {
      CurrentKeyGuard scope(key_, true);
      InfoHogKey<DBString> k;
      InfoHogKey<DBString> compare;
      k.CopyCell(title);
      k.SetObjectAddress(a);
      k.SetClassId(-1);
      ASSERT_EQ(store_->Index(0)->Insert(k, compare), 1);
    }

    {
      CurrentKeyGuard scope(key_, true);
      Record r(store_.get(), 1);
      ASSERT_EQ(r.ReadAt(live_[n - 1]), 1);
      ASSERT_EQ(r.Delete(), 1);
    }
    deleted_ = live_[n - 1];
    live_.erase(live_.begin() + (n - 1));
    Close();
  }

  // ComputeDatabaseMAC of the pair on disk (opened read-only) as hex, or
  // "failed: " and the message.
  std::string ComputedMac(const SecureBuffer& key) {
    if (!Open(gxDBASE_READONLY)) return "cannot open";
    unsigned char mac[32];
    UString message("stale");
    const int rc = ComputeDatabaseMAC(Data(), key, mac, message);
    Close();
    if (rc != 0) return std::string("failed: ") + message.c_str();
    EXPECT_STREQ(message.c_str(), "stale");
    return Hex(mac, 32);
  }
  std::string ComputedMac() { return ComputedMac(key_); }

  // The object addresses the walk hands to its callback.
  std::vector<std::int64_t> WalkedObjects(UString& message, int* rc = nullptr) {
    std::vector<std::int64_t> out;
    if (!Open(gxDBASE_READONLY)) return out;
    auto collect = [](void* ctx, std::int64_t block, std::int64_t object, const unsigned char*,
                      std::uint32_t) -> int {
      if (object != block + kBlockHeader) return -7;
      static_cast<std::vector<std::int64_t>*>(ctx)->push_back(object);
      return 0;
    };
    const int r = ForEachDatabaseObject(Data(), collect, &out, message);
    if (rc != nullptr) *rc = r;
    Close();
    return out;
  }

  std::string data_, index_;
  SecureBuffer key_;
  std::unique_ptr<gxObjectDatabase> store_;
  std::vector<std::int64_t> live_;
  std::int64_t deleted_ = 0;
  std::int64_t slack_ = 0;  // file offset of the first spare byte
};

TEST_F(DatabaseMacTest, MacIsTheHmacOverExactlyTheCoveredBytes) {
  CreateDatabase();
  const std::string expected = ExpectedMac(data_, key_, live_);
  EXPECT_EQ(ComputedMac(), expected);

  // The walk hands over the live records only, in file order.
  UString message;
  std::vector<std::int64_t> sorted = live_;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(WalkedObjects(message), sorted);

  // WriteDatabaseMAC stores exactly that MAC at header offset 112 and
  // changes no other byte of the file.
  const Bytes before = ReadAll(data_);
  ASSERT_TRUE(Open());
  UString write_message("stale");
  ASSERT_EQ(WriteDatabaseMAC(Data(), key_, write_message), 0) << write_message.c_str();
  EXPECT_STREQ(write_message.c_str(), "stale");
  Close();
  EXPECT_EQ(StoredMac(data_), expected);
  Bytes after = ReadAll(data_);
  ASSERT_EQ(after.size(), before.size());
  std::memcpy(after.data() + HeaderAt(112), before.data() + HeaderAt(112), 32);
  EXPECT_TRUE(after == before);

  // Another key gives another MAC.
  EXPECT_NE(ComputedMac(MakeKey(0x32, 0x40)), expected);
}

TEST_F(DatabaseMacTest, BytesOutsideTheCoveredAreasDoNotChangeTheMac) {
  CreateDatabase();
  const std::string baseline = ComputedMac();
  ASSERT_EQ(baseline.size(), 64u) << baseline;
  const Bytes original = ReadAll(data_);
  struct Case {
    const char* what;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"control block", StaticAt(0xC100) + 7},
      {"log ring header", StaticAt(0xC140) + 3},
      {"log ring slot", StaticAt(0xC140) + 64 + 159 * 96 + 95},
      {"unused bytes behind the settings record", StaticAt(13235) + 100},
      {"unused bytes before the users area", StaticAt(0xC140 + 15424) + 10},
      {"the MAC itself", HeaderAt(112) + 31},
      {"next-free field of a live block's header", live_[1] - kBlockHeader + 12},
      {"own address in a record's object header", live_[2] + 8},
      {"body of a deleted record", deleted_ + 100},
      {"spare bytes behind a record's last field", slack_ + 5},
  };
  for (const Case& c : cases) {
    WriteBytes(data_, 0, original);
    FlipByte(data_, c.offset);
    EXPECT_EQ(ComputedMac(), baseline) << c.what;
  }
}

TEST_F(DatabaseMacTest, EveryCoveredByteChangesTheMac) {
  CreateDatabase();
  const std::string baseline = ComputedMac();
  const Bytes original = ReadAll(data_);
  const std::int64_t field = 4 + 355;  // length word and cell
  const std::int64_t last = live_[3];
  struct Case {
    const char* what;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"first byte of a title cell", live_[0] + 24},
      {"a byte inside field 3", live_[2] + 20 + 3 * field + 4 + 100},
      {"last byte of the last field", last + 20 + 8 * field - 1},
      {"second field of the hand-made record", slack_ - 1},
      {"settings record, first byte", StaticAt(0)},
      {"settings record, last byte", StaticAt(13234)},
      {"users area, first byte", StaticAt(0x10000)},
      {"users area, last byte", StaticAt(0x1FFFF)},
      {"header iteration count", HeaderAt(21)},
      {"header salt", HeaderAt(40)},
      {"header key check value", HeaderAt(111)},
      {"options record flags", HeaderAt(148)},
      {"options record limit", HeaderAt(164)},
      {"header zero tail", HeaderAt(255)},
  };
  for (const Case& c : cases) {
    WriteBytes(data_, 0, original);
    FlipByte(data_, c.offset);
    const std::string mac = ComputedMac();
    EXPECT_NE(mac, baseline) << c.what;
    EXPECT_EQ(mac, ExpectedMac(data_, key_, live_)) << c.what;
  }
}

TEST_F(DatabaseMacTest, MovingARecordToAnotherBlockChangesTheMac) {
  CreateDatabase();
  const std::string baseline = ComputedMac();
  ASSERT_TRUE(Open());
  const std::int64_t from = live_[1];
  const std::uint32_t size = 16 + 4 + 8 * (4 + 355);
  Bytes bytes(size);
  ASSERT_EQ(Data()->Read(bytes.data(), size, from), 0);
  const std::int64_t to = Data()->Alloc(size);
  ASSERT_NE(to, 0);
  ASSERT_NE(to, from);
  ASSERT_EQ(Data()->Write(bytes.data(), size, to), 0);  // the same bytes
  ASSERT_EQ(Data()->DeleteBlock(from), 1);
  Close();

  std::vector<std::int64_t> moved = live_;
  moved[1] = to;
  const std::string mac = ComputedMac();
  EXPECT_NE(mac, baseline);
  EXPECT_EQ(mac, ExpectedMac(data_, key_, moved));
}

TEST_F(DatabaseMacTest, ADamagedCheckWordIsPassedOverAndTheWalkGoesOn) {
  CreateDatabase(6);
  const std::int64_t damaged = live_[2];
  WriteBytes(data_, damaged - kBlockHeader, Bytes{0x00, 0x11});

  std::vector<std::int64_t> rest = live_;
  rest.erase(rest.begin() + 2);
  std::sort(rest.begin(), rest.end());
  UString message;
  int rc = -1;
  EXPECT_EQ(WalkedObjects(message, &rc), rest);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ComputedMac(), ExpectedMac(data_, key_, rest));

  // So is the first block of the heap.
  WriteBytes(data_, live_[0] - kBlockHeader, Bytes{0xFE, 0xFF});
  rest.erase(std::find(rest.begin(), rest.end(), live_[0]));
  EXPECT_EQ(WalkedObjects(message, &rc), rest);
  EXPECT_EQ(rc, 0);
}

TEST_F(DatabaseMacTest, DamagedBlocksAndRecordsStopTheWalkWithTheirReason) {
  CreateDatabase();
  const Bytes original = ReadAll(data_);
  const std::int64_t block = live_[1] - kBlockHeader;
  const std::int64_t field = 4 + 355;
  std::int64_t highest = *std::max_element(live_.begin(), live_.end());
  highest = std::max(highest, deleted_);
  struct Case {
    const char* what;
    std::int64_t offset;
    std::uint32_t value;
    const char* message;
  };
  const Case cases[] = {
      {"field count 256", live_[1] + 16, 256, "A database object is damaged"},
      {"field count 0", live_[1] + 16, 0, "A database object is damaged"},
      {"field count -1", live_[1] + 16, 0xFFFFFFFFu, "A database object is damaged"},
      {"last field runs past its block", live_[1] + 20 + 7 * field, 356,
       "A database object is damaged"},
      {"a field length beyond any body", live_[1] + 20, 0x7FFFFFFFu, "A database object is damaged"},
      {"block shorter than its header", block + 4, 10, "A database block length is damaged"},
      {"block length zero", block + 4, 0, "A database block length is damaged"},
      {"last block passes the end of file", highest - kBlockHeader + 4, 0x7FFFFFFFu,
       "A database block length is damaged"},
      {"body of 2 bytes", block + 4, 20 + 16 + 2, "A database object is damaged"},
  };
  for (const Case& c : cases) {
    WriteBytes(data_, 0, original);
    PutLe32(data_, c.offset, c.value);
    EXPECT_EQ(ComputedMac(), std::string("failed: ") + c.message) << c.what;
    UString message("stale");
    int rc = 0;
    WalkedObjects(message, &rc);
    EXPECT_EQ(rc, -1) << c.what;
    EXPECT_STREQ(message.c_str(), c.message) << c.what;
  }
}

// From 1 MiB on, the MAC input is hashed on a thread beside the walk: the
// MAC is the same, records bigger than the thread's buffers included, and a
// damaged record still stops the walk with its reason.
TEST_F(DatabaseMacTest, ALargeFileIsHashedBesideTheWalkToTheSameMac) {
  CreateDatabase();
  ASSERT_TRUE(Open());
  for (unsigned i = 0; i < 40; ++i) {
    const std::int64_t a = AddRawRecord({355, 40000 + i}, i);
    ASSERT_NE(a, 0);
    live_.push_back(a);
    if (i == 20) {
      // Its MAC input is larger than a buffer of the hashing thread.
      const std::int64_t big = AddRawRecord({355, 300000, 12}, 99);
      ASSERT_NE(big, 0);
      live_.push_back(big);
    }
  }
  Close();
  ASSERT_GT(ReadAll(data_).size(), 3u << 19);
  const std::string expected = ExpectedMac(data_, key_, live_);
  EXPECT_EQ(ComputedMac(), expected);

  // Visiting hands over every live record in file order with the same MAC.
  ASSERT_TRUE(Open(gxDBASE_READONLY));
  std::vector<std::int64_t> visited;
  auto collect = [](void* ctx, std::int64_t, std::int64_t object, const unsigned char*,
                    std::uint32_t) -> int {
    static_cast<std::vector<std::int64_t>*>(ctx)->push_back(object);
    return 0;
  };
  unsigned char mac[32];
  UString message;
  ASSERT_EQ(ComputeDatabaseMACVisiting(Data(), key_, mac, collect, &visited, message), 0);
  EXPECT_EQ(Hex(mac, 32), expected);
  Close();
  std::vector<std::int64_t> sorted = live_;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(visited, sorted);

  // A damaged record near the end, after many buffers were hashed.
  PutLe32(data_, sorted[sorted.size() - 2] + 16, 0);
  EXPECT_EQ(ComputedMac(), std::string("failed: A database object is damaged"));
}

TEST_F(DatabaseMacTest, AddMacObjectRefusesFieldsThatDoNotEndAtTheBodyLength) {
  unsigned char mac_key[32] = {1, 2, 3};
  HmacSha256Ptr ctx(HmacSha256New(mac_key, sizeof(mac_key)));
  ASSERT_TRUE(ctx);
  // Two fields: "abc" and "".
  const unsigned char body[] = {2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 9, 9};
  EXPECT_EQ(AddMacObject(ctx.get(), 100, 120, body, 15), 0);
  EXPECT_EQ(AddMacObject(ctx.get(), 100, 120, body, 16), -1);  // one byte past the fields
  EXPECT_EQ(AddMacObject(ctx.get(), 100, 120, body, 14), -1);  // the last length word cut
  EXPECT_EQ(AddMacObject(ctx.get(), 100, 120, body, 3), -1);
  EXPECT_EQ(AddMacObject(nullptr, 100, 120, body, 15), -1);
  EXPECT_EQ(AddMacObject(ctx.get(), 100, 120, nullptr, 0), -1);
  const unsigned char no_fields[] = {0, 0, 0, 0};
  EXPECT_EQ(AddMacObject(ctx.get(), 100, 120, no_fields, 4), -1);

  // What it fed: block address, count, then number, length and bytes.
  unsigned char got[32];
  ASSERT_EQ(HmacSha256Final(ctx.get(), got, 32), 1);
  const unsigned char fed[] = {100, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0,
                               0,   'a', 'b', 'c', 1, 0, 0, 0, 0, 0, 0, 0};
  unsigned char want[32];
  unsigned int n = 0;
  ASSERT_NE(HMAC(EVP_sha256(), mac_key, 32, fed, sizeof(fed), want, &n), nullptr);
  EXPECT_EQ(Hex(got, 32), Hex(want, 32));
}

TEST_F(DatabaseMacTest, FilesThatCannotBeSealedAreRefusedWithTheirReason) {
  CreateDatabase();
  const Bytes original = ReadAll(data_);

  // A key that is no v2 key blob (a v1 key).
  SecureBuffer v1_key;
  ASSERT_EQ(v1_key.Load("a v1 database password", 22), 1);
  EXPECT_EQ(ComputedMac(v1_key), "failed: Cannot compute the database MAC");

  // No v2 magic.
  FlipByte(data_, HeaderAt(0));
  EXPECT_EQ(ComputedMac(), "failed: The database is not a v2 database");
  WriteBytes(data_, 0, original);

  // A v2 header in a static area too small for the users area.
  const std::string small = Path("small.ehd");
  {
    gxDatabase f;
    ASSERT_EQ(f.Create(small.c_str(), 0xC100, 'E'), 0);
    V2Header header;
    header.InitNew();
    ASSERT_EQ(WriteV2Header(&f, header), 0);
    unsigned char mac[32];
    UString message;
    EXPECT_EQ(ComputeDatabaseMAC(&f, key_, mac, message), -1);
    EXPECT_STREQ(message.c_str(), "Error reading the database static areas");
    EXPECT_EQ(ComputeDatabaseMAC(nullptr, key_, mac, message), -1);
    EXPECT_STREQ(message.c_str(), "The database is not a v2 database");
  }

  // Storing: a read-only file, the key of another database, no v2 header.
  struct Case {
    const char* what;
    int mode;
    SecureBuffer key;
    bool break_magic;
    const char* message;
  };
  const Case cases[] = {
      {"read-only file", gxDBASE_READONLY, key_, false, "Cannot write the database MAC"},
      {"key of another database", gxDBASE_READWRITE, MakeKey(0x31, 0x41), false,
       "The key is for a different database"},
      {"not v2", gxDBASE_READWRITE, key_, true, "The database is not a v2 database"},
      {"v1 key", gxDBASE_READWRITE, v1_key, false, "Cannot compute the database MAC"},
  };
  for (const Case& c : cases) {
    WriteBytes(data_, 0, original);
    if (c.break_magic) FlipByte(data_, HeaderAt(0));
    const Bytes before = ReadAll(data_);
    ASSERT_TRUE(Open(c.mode));
    UString message("stale");
    EXPECT_EQ(WriteDatabaseMAC(Data(), c.key, message), -1) << c.what;
    EXPECT_STREQ(message.c_str(), c.message) << c.what;
    Close();
    EXPECT_TRUE(ReadAll(data_) == before) << c.what;
  }
}

TEST_F(DatabaseMacTest, ASaveThatWritesRecordsRewritesTheMacBeforeItCommits) {
  CreateDatabase();
  ASSERT_TRUE(Open());
  DatabaseMacHook hook;
  hook.key = &key_;
  ASSERT_EQ(RegisterDatabaseWithMac(store_.get(), data_.c_str(), &hook), 0);
  EXPECT_EQ(hook.data, Data());

  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  const std::int64_t a = AddRecord("Added in a save");
  ASSERT_NE(a, 0);
  // An inner save (as WriteDatabaseMAC opens one) joins the outer one.
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_EQ(AddRecord("Added in an inner save") != 0, true);
  ASSERT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(hook.rewrites, 0);
  ASSERT_EQ(EndDatabaseSave(Data()), 0) << GetSaveErrorText().c_str();
  EXPECT_EQ(hook.rewrites, 1);
  EXPECT_EQ(hook.result, 0) << hook.message.c_str();

  // A save that writes nothing to the data file leaves the MAC alone.
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(hook.rewrites, 1);

  UString message;
  EXPECT_EQ(CheckDatabaseIntegrity(store_.get(), key_, message), 0) << message.c_str();
  Close();
  const std::string stored = StoredMac(data_);
  EXPECT_EQ(ComputedMac(), stored);

  // A database opened with a v1 key has no MAC: the hook does nothing.
  ASSERT_TRUE(Open());
  SecureBuffer v1_key;
  ASSERT_EQ(v1_key.Load("v1 key bytes", 12), 1);
  DatabaseMacHook v1_hook;
  v1_hook.key = &v1_key;
  ASSERT_EQ(RegisterDatabaseWithMac(store_.get(), data_.c_str(), &v1_hook), 0);
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  const std::uint32_t zero = 0;
  ASSERT_EQ(Data()->Write(&zero, 4, StaticAt(0xC100)), 0);
  ASSERT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(v1_hook.rewrites, 0);
  Close();
  EXPECT_EQ(StoredMac(data_), stored);
}

// What one saved change costs, counted through the hooks the program has: the
// MAC hook's rewrites (each one MAC computation), the save steps (journal
// commits) and the file layer's fault hook (flushes). The write hook a
// document installs marks the MAC out of date; the save that rewrote the
// MAC must not leave it marked, or the MAC timer would compute it again.
int g_commits = 0;
int g_flushes = 0;
bool g_mac_out_of_date = false;

void CountCommitAndSettleMark(const char* step) {
  // The MAC rewrite has run: from here on the save must not mark it again.
  if (std::strcmp(step, kStepSaveBeforeCommit) == 0) g_mac_out_of_date = false;
  if (std::strcmp(step, kStepSaveCommitted) == 0) ++g_commits;
}

int CountFlushes(gxFileFaultOperation operation, int, std::uint64_t, std::size_t) {
  if (operation == gxFileFaultFlush) ++g_flushes;
  return 0;
}

TEST_F(DatabaseMacTest, OneSavedChangeComputesTheMacOnceCommitsOnceAndFlushesOnce) {
  CreateDatabase(12);
  ASSERT_TRUE(Open());
  DatabaseMacHook hook;
  hook.key = &key_;
  ASSERT_EQ(RegisterDatabaseWithMac(store_.get(), data_.c_str(), &hook), 0);
  // The first save creates the journal (and flushes its folder once).
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_NE(AddRecord("Journal made"), 0);
  ASSERT_EQ(EndDatabaseSave(Data()), 0) << GetSaveErrorText().c_str();
  Data()->SetChangeCallback([](void*) { g_mac_out_of_date = true; }, nullptr);
  SetSaveStepHook(CountCommitAndSettleMark);
  gxFileSetFaultHook(CountFlushes);

  enum Change { kAdd, kChange, kDelete };
  std::int64_t added = 0;
  for (Change change : {kAdd, kChange, kDelete, kAdd, kChange, kDelete}) {
    SCOPED_TRACE(change);
    const long rewrites = hook.rewrites;
    g_commits = 0;
    g_flushes = 0;
    ASSERT_EQ(BeginDatabaseSave(Data()), 0);
    {
      CurrentKeyGuard scope(key_, true);
      if (change == kAdd) {
        added = AddRecord("Added " + std::to_string(rewrites));
        ASSERT_NE(added, 0);
      } else {
        Record stored(store_.get(), 8);
        ASSERT_EQ(stored.ReadAt(added), 1);
        if (change == kChange) {
          Record wanted(store_.get(), 8);
          ASSERT_EQ(wanted.CopyFrom(stored, 1), 1);
          ASSERT_EQ(SetRecordFieldText(wanted, 2, "a new password"), 1);
          ASSERT_EQ(stored.ChangeObject(wanted, 1), 1);
        } else {
          ASSERT_EQ(stored.Delete(), 1);
        }
      }
    }
    ASSERT_EQ(EndDatabaseSave(Data()), 0) << GetSaveErrorText().c_str();
    EXPECT_EQ(hook.rewrites - rewrites, 1);
    EXPECT_EQ(hook.result, 0) << hook.message.c_str();
    EXPECT_EQ(g_commits, 1);
    EXPECT_EQ(g_flushes, 1) << "one flush, the journal's commit";
    EXPECT_FALSE(g_mac_out_of_date) << "the save left its own MAC marked out of date";
    UString message;
    EXPECT_EQ(CheckDatabaseIntegrity(store_.get(), key_, message), 0) << message.c_str();
  }
  gxFileSetFaultHook(nullptr);
  SetSaveStepHook(nullptr);
  Data()->SetChangeCallback(nullptr, nullptr);

  // Closing checkpoints: the files are flushed and the stored MAC is the
  // MAC of what they hold.
  Close();
  EXPECT_EQ(ComputedMac(), StoredMac(data_));
}

// The events that run during the end of a long save (SaveEventsScope) may
// change the database: a save they begin inside the MAC walk joins the open
// save and the MAC is computed again over what it wrote; one they begin
// after the commit record is durable writes the pages back first and
// commits on its own. Every record is kept and the stored MAC is the MAC of
// the files, before and after a reopening.
TEST_F(DatabaseMacTest, EventsDuringASavesEndMayChangeTheDatabaseAndTheMacStillHolds) {
  CreateDatabase(30);
  ASSERT_TRUE(Open());
  DatabaseMacHook hook;
  hook.key = &key_;
  ASSERT_EQ(RegisterDatabaseWithMac(store_.get(), data_.c_str(), &hook), 0);
  // A large save: its pages spill to the journal before the commit.
  gxPageCacheSetSpillDefault(8);
  std::vector<std::string> titles;
  int runs = 0;
  {
    SaveEventsScope events(
        Data(),
        [&] {
          ++runs;
          const std::string title = "Added by the events " + std::to_string(runs);
          EXPECT_EQ(BeginDatabaseSave(Data()), 0);
          EXPECT_NE(AddRecord(title), 0);
          EXPECT_EQ(EndDatabaseSave(Data()), 0) << GetSaveErrorText().c_str();
          titles.push_back(title);
        },
        0);
    ASSERT_EQ(BeginDatabaseSave(Data()), 0);
    for (int i = 0; i < 60; ++i) {
      titles.push_back("Added in the save " + std::to_string(i));
      ASSERT_NE(AddRecord(titles.back()), 0);
    }
    ASSERT_EQ(EndDatabaseSave(Data()), 0) << GetSaveErrorText().c_str();
  }
  gxPageCacheSetSpillDefault(gxPageCacheSpillPages);
  // Once inside the walk (which then starts again without events), once
  // after the commit record.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(hook.result, 0) << hook.message.c_str();
  UString message;
  EXPECT_EQ(CheckDatabaseIntegrity(store_.get(), key_, message), 0) << message.c_str();
  Close();
  EXPECT_EQ(ComputedMac(), StoredMac(data_));
  ASSERT_TRUE(Open(gxDBASE_READONLY));
  {
    CurrentKeyGuard scope(key_, true);
    for (const std::string& title : titles) {
      InfoHogKey<DBString> k;
      InfoHogKey<DBString> compare;
      DBString cell;
      ASSERT_EQ(cell.SetString(title.c_str()), 1);
      k.CopyCell(cell);
      EXPECT_EQ(store_->Index(0)->Find(k, compare), 1) << title;
    }
  }
  Close();
}

TEST_F(DatabaseMacTest, AMacWhoseSaveCannotCommitIsReportedAsNotWritten) {
  CreateDatabase();
  ASSERT_TRUE(Open());
  UString message;
  ASSERT_EQ(WriteDatabaseMAC(Data(), key_, message), 0) << message.c_str();
  Close();
  const Bytes before = ReadAll(data_);

  // A folder where the journal belongs: no save of this database can be
  // journaled, so none commits.
  ASSERT_EQ(mkdir((data_ + ".jnl").c_str(), 0700), 0);
  ASSERT_TRUE(Open());
  ASSERT_EQ(RegisterOpenDatabase(store_.get(), data_.c_str(), nullptr, nullptr), 0);
  const std::uint32_t changed = 0x01020304;
  ASSERT_EQ(BeginDatabaseSave(Data()), -1);
  ASSERT_EQ(Data()->Write(&changed, 4, StaticAt(0x100)), 0);
  ASSERT_EQ(EndDatabaseSave(Data()), -1);
  message = "stale";
  EXPECT_EQ(WriteDatabaseMAC(Data(), key_, message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot write the database MAC");
  Close();
  EXPECT_TRUE(ReadAll(data_) == before);
}

// A child opens the database as the program does, registers it with the
// MAC hook and adds one record in a save, ending itself at the given step.
// Afterwards the recovered database holds either the save with its new MAC
// or neither.
TEST_F(DatabaseMacTest, TheRewrittenMacCommitsWithTheSaveAcrossACrash) {
  struct Case {
    const char* step;
    bool saved;
  };
  const Case cases[] = {{kStepSaveBegun, false},
                        {kStepSaveBeforeCommit, false},
                        {kStepSaveCommitted, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    CreateDatabase();
    ASSERT_TRUE(Open());
    UString message;
    ASSERT_EQ(WriteDatabaseMAC(Data(), key_, message), 0) << message.c_str();
    Close();
    const std::string sealed = StoredMac(data_);

    const pid_t pid = fork();
    if (pid == 0) {
      if (!Open()) _exit(3);
      DatabaseMacHook hook;
      hook.key = &key_;
      if (RegisterDatabaseWithMac(store_.get(), data_.c_str(), &hook) != 0) _exit(4);
      g_crash_step = c.step;
      SetSaveStepHook(CrashAtStep);
      if (BeginDatabaseSave(Data()) != 0) _exit(5);
      if (AddRecord("Added before the crash") == 0) _exit(6);
      EndDatabaseSave(Data());
      _exit(7);  // the crash step was never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    UString text;
    ASSERT_EQ(RecoverInterruptedSave(data_.c_str(), text), 0) << text.c_str();
    ASSERT_TRUE(Open());
    EXPECT_EQ(CheckDatabaseIntegrity(store_.get(), key_, message), 0) << message.c_str();
    EXPECT_EQ(store_->Index(0)->NumKeys(), c.saved ? 6 : 5);
    Close();
    EXPECT_EQ(StoredMac(data_) != sealed, c.saved);

    TearDown();
    SetUp();
  }
}

}  // namespace

namespace {

int FailEveryRead(gxFileFaultOperation operation, int, std::uint64_t, std::size_t) {
  return operation == gxFileFaultRead ? EIO : 0;
}

// A disk that does not give the header back is said as such (with the
// cause), never taken for a database of another format.
TEST_F(DatabaseMacTest, AHeaderThatCannotBeReadIsNoOtherFormat) {
  CreateDatabase();
  ASSERT_TRUE(Open());
  gxFileSetReadFaultHook(&FailEveryRead);
  UString message;
  const int rc = WriteDatabaseMAC(Data(), key_, message);
  gxFileSetReadFaultHook(nullptr);
  Close();
  EXPECT_NE(rc, 0);
  EXPECT_EQ(std::string(message.c_str()),
            "The database could not be read: Database exception: Error reading from file: the "
            "disk could not be read or written");
}

}  // namespace

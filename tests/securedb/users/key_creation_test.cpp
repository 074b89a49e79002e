// Creating the v2 header of a new database on real data files: the header's
// bytes against an independent PBKDF2 and HMAC with OpenSSL's own functions,
// the credential limits, the files and saves that must refuse it (with the
// file left as it was), and rewriting the options record with the database
// MAC.
#include "securedb/users/key_creation.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/users/credential_check.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/support/file_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::int64_t kStaticStart = 86;  // revision 'E'
constexpr std::int64_t kHeaderAt = kStaticStart + kV2HeaderOffset;

SecureBuffer Secret(const std::string& text) {
  SecureBuffer b;
  b.Load(text.data(), static_cast<std::uint32_t>(text.size()));
  return b;
}

std::uint32_t LE32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool AllZero(const Bytes& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// A byte pattern for the static area that the header must not disturb.
Bytes Fill(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + 7) >> 3);
  return b;
}

class KeyCreationTest : public crypto_test::CryptoTest {
 protected:
  void TearDown() override { UnregisterOpenDatabase(&pair_); }

  // A data file of revision 'E' whose static area holds the fill pattern.
  std::string NewDataFile(const std::string& name, std::int64_t static_size = kStaticAreaSize) {
    const std::string path = dir_.File(name);
    gxDatabase f;
    EXPECT_EQ(f.Create(path.c_str(), static_size, 'E'), 0);
    const Bytes fill = Fill(static_cast<std::size_t>(static_size));
    EXPECT_EQ(f.Write(fill.data(), fill.size(), f.StaticAreaStart()), 0);
    EXPECT_EQ(f.Close(), 0);
    return path;
  }

  // Opens the program's file pair for name as a document does.
  std::string OpenPair(const std::string& name) {
    const std::string data = dir_.File(name + ".ehd");
    const std::string index = dir_.File(name + ".ehx");
    InfoHogKey<DBString> proto;
    EXPECT_EQ(pair_.Open(data.c_str(), index.c_str(), proto, 11, gxDBASE_READWRITE, 1,
                         kStaticAreaSize, 255, 'E', 'E'),
              0);
    const Bytes fill = Fill(kStaticAreaSize);
    EXPECT_EQ(pair_.DataFile()->Write(fill.data(), fill.size(), kStaticStart), 0);
    return data;
  }

  crypto_test::TempDir dir_;
  gxObjectDatabase pair_;
};

TEST_F(KeyCreationTest, NewHeaderIsByteExact) {
  const std::string path = NewDataFile("new.ehd");
  const Bytes before = ReadAll(path);
  const std::string password = "correct horse battery";
  SecureBuffer blob;
  UString message;
  {
    gxDatabase f;
    ASSERT_EQ(f.Open(path.c_str()), 0);
    ASSERT_EQ(CreateV2Header(&f, Secret(password), blob, message), 0) << message.c_str();
  }
  const Bytes after = ReadAll(path);
  ASSERT_EQ(after.size(), before.size());
  const Bytes h(after.begin() + kHeaderAt, after.begin() + kHeaderAt + 256);

  EXPECT_EQ(std::memcmp(h.data(), "TLMRV2\x1A\x01", 8), 0);
  EXPECT_EQ(LE32(h, 8), 2026103u);
  EXPECT_EQ(LE32(h, 12), 256u);
  EXPECT_EQ(LE32(h, 16), 1u);  // PBKDF2-HMAC-SHA256
  EXPECT_EQ(LE32(h, 20), 600000u);
  EXPECT_TRUE(AllZero(h, 24, 32));
  EXPECT_FALSE(AllZero(h, 32, 64));   // salt
  EXPECT_FALSE(AllZero(h, 64, 80));   // database id
  EXPECT_TRUE(AllZero(h, 112, 256));  // MAC, options and tail

  // Master key = PBKDF2-HMAC-SHA256 over the stored salt and count.
  ASSERT_EQ(blob.length(), 184u);
  EXPECT_EQ(std::memcmp(blob.data(), "TLMRKEY2", 8), 0);
  unsigned char master[32];
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), h.data() + 32,
                              32, 600000, EVP_sha256(), 32, master),
            1);
  EXPECT_EQ(std::memcmp(blob.data() + 8, master, 32), 0);
  EXPECT_EQ(std::memcmp(blob.data() + 168, h.data() + 64, 16), 0);

  // Key check value = HMAC(key number 3, domain text + NUL + database id).
  Bytes data(crypto_labels::kKeyCheckDomain,
             crypto_labels::kKeyCheckDomain + sizeof(crypto_labels::kKeyCheckDomain));
  data.insert(data.end(), h.begin() + 64, h.begin() + 80);
  unsigned char kcv[32];
  unsigned int kcv_len = 0;
  HMAC(EVP_sha256(), blob.data() + 104, 32, data.data(), data.size(), kcv, &kcv_len);
  ASSERT_EQ(kcv_len, 32u);
  EXPECT_EQ(std::memcmp(h.data() + 80, kcv, 32), 0);

  // Nothing else in the file changed.
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i >= static_cast<std::size_t>(kHeaderAt) && i < static_cast<std::size_t>(kHeaderAt) + 256) {
      continue;
    }
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
}

TEST_F(KeyCreationTest, CredentialOfEightBytesOrMore) {
  struct Case {
    std::string credential;
    int result;
  };
  const Case cases[] = {{"", -1}, {"1234567", -1}, {"12345678", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credential.size());
    const std::string path = NewDataFile("len" + std::to_string(c.credential.size()) + ".ehd");
    const Bytes before = ReadAll(path);
    gxDatabase f;
    ASSERT_EQ(f.Open(path.c_str()), 0);
    SecureBuffer blob = Secret("left over from before");
    UString message;
    EXPECT_EQ(CreateV2Header(&f, Secret(c.credential), blob, message), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(IsV2KeyBlob(blob));
      EXPECT_TRUE(IsV2Database(&f));
    } else {
      EXPECT_STREQ(message.c_str(), "The password or key is too short");
      EXPECT_EQ(blob.length(), 0u);
      EXPECT_EQ(ReadAll(path), before);
    }
  }
}

TEST_F(KeyCreationTest, EveryDatabaseGetsItsOwnSaltAndId) {
  SecureBuffer blobs[2];
  Bytes headers[2];
  for (int i = 0; i < 2; ++i) {
    const std::string path = NewDataFile("twin" + std::to_string(i) + ".ehd");
    gxDatabase f;
    ASSERT_EQ(f.Open(path.c_str()), 0);
    UString message;
    ASSERT_EQ(CreateV2Header(&f, Secret("the same password"), blobs[i], message), 0);
    headers[i] = ReadBytes(path, kHeaderAt, 256);
  }
  EXPECT_NE(Bytes(headers[0].begin() + 32, headers[0].begin() + 64),
            Bytes(headers[1].begin() + 32, headers[1].begin() + 64));
  EXPECT_NE(Bytes(headers[0].begin() + 64, headers[0].begin() + 80),
            Bytes(headers[1].begin() + 64, headers[1].begin() + 80));
  EXPECT_NE(Bytes(headers[0].begin() + 80, headers[0].begin() + 112),
            Bytes(headers[1].begin() + 80, headers[1].begin() + 112));
  EXPECT_NE(blobs[0], blobs[1]);
}

// A second header would give the database a new salt and id, and every
// record sealed under the first one would be lost.
TEST_F(KeyCreationTest, ExistingHeaderIsNotReplaced) {
  const std::string path = NewDataFile("twice.ehd");
  gxDatabase f;
  ASSERT_EQ(f.Open(path.c_str()), 0);
  SecureBuffer first;
  UString message;
  ASSERT_EQ(CreateV2Header(&f, Secret("first password"), first, message), 0);
  const Bytes before = ReadAll(path);

  SecureBuffer second = Secret("stale");
  EXPECT_EQ(CreateV2Header(&f, Secret("second password"), second, message), -1);
  EXPECT_STREQ(message.c_str(), "The database is already a v2 database");
  EXPECT_EQ(second.length(), 0u);
  EXPECT_EQ(ReadAll(path), before);

  // The stored header is still the first one's.
  V2Header header;
  ASSERT_EQ(ReadV2Header(&f, header), 0);
  EXPECT_EQ(VerifyKeyCheckValue(header, first, message), 0);
}

TEST_F(KeyCreationTest, FilesThatCannotTakeTheHeader) {
  // A static area that ends inside the header: writing it would land in the
  // heap. A read-only file. No file at all.
  const std::string small = NewDataFile("small.ehd", kV2HeaderOffset + 255);
  {
    gxDatabase f;
    ASSERT_EQ(f.Open(small.c_str()), 0);
    const std::int64_t block = f.Alloc(64);
    ASSERT_NE(block, 0);
    const Bytes payload(64, 0x5A);
    ASSERT_EQ(f.Write(payload.data(), payload.size(), block), 0);
  }
  const std::string read_only = NewDataFile("ro.ehd");

  struct Case {
    const char* what;
    std::string path;
    int writable;
    const char* message;
  };
  const Case cases[] = {
      {"small static area", small, 1, "Cannot write the database v2 header"},
      {"read-only", read_only, 0, "Cannot write the database v2 header"},
      {"no file", "", 1, "Error database pointer is null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = c.path.empty() ? Bytes() : ReadAll(c.path);
    std::unique_ptr<gxDatabase> f;
    if (!c.path.empty()) {
      f.reset(new gxDatabase);
      ASSERT_EQ(f->Open(c.path.c_str(), c.writable), 0);
    }
    SecureBuffer blob = Secret("stale");
    UString message;
    EXPECT_EQ(CreateV2Header(f.get(), Secret("long enough password"), blob, message), -1);
    EXPECT_STREQ(message.c_str(), c.message);
    EXPECT_EQ(blob.length(), 0u);
    f.reset();
    if (!c.path.empty()) {
      EXPECT_EQ(ReadAll(c.path), before);
    }
  }
}

TEST_F(KeyCreationTest, TheKeyBlobMayReplaceTheCredentialInItsBuffer) {
  const std::string path = NewDataFile("inplace.ehd");
  gxDatabase f;
  ASSERT_EQ(f.Open(path.c_str()), 0);
  SecureBuffer slot = Secret("password in the key slot");
  UString message;
  ASSERT_EQ(CreateV2Header(&f, slot, slot, message), 0) << message.c_str();
  ASSERT_TRUE(IsV2KeyBlob(slot));

  unsigned char master[32];
  const std::string password = "password in the key slot";
  const Bytes salt = ReadBytes(path, kHeaderAt + 32, 32);
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), 32,
                              600000, EVP_sha256(), 32, master),
            1);
  EXPECT_EQ(std::memcmp(slot.data() + 8, master, 32), 0);
}

TEST_F(KeyCreationTest, RegisteredDatabaseCommitsTheHeaderInItsSave) {
  const std::string data = OpenPair("registered");
  ASSERT_EQ(RegisterOpenDatabase(&pair_, data.c_str(), nullptr, nullptr), 0);
  SecureBuffer blob;
  UString message;
  ASSERT_EQ(CreateV2Header(pair_.DataFile(), Secret("journaled password"), blob, message), 0)
      << message.c_str();
  OpenDatabaseEntry* entry = FindOpenDatabaseEntry(pair_.DataFile());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->nesting, 0);

  // Another reader of the file sees the committed header.
  gxDatabase reader;
  ASSERT_EQ(reader.Open(data.c_str(), 0), 0);
  V2Header header;
  ASSERT_EQ(ReadV2Header(&reader, header), 0);
  EXPECT_TRUE(header.HasMagic());
  EXPECT_EQ(VerifyKeyCheckValue(header, blob, message), 0);
}

// A save that cannot use its journal writes nothing; creating the header in
// it must not be reported as done.
TEST_F(KeyCreationTest, SaveThatCannotBeJournaledFails) {
  const std::string data = OpenPair("nojournal");
  const std::string journal = data + ".jnl";
  ASSERT_EQ(mkdir(journal.c_str(), 0700), 0);
  ASSERT_TRUE(crypto_test::WriteFile(journal + "/keep", "x"));
  RegisterOpenDatabase(&pair_, data.c_str(), nullptr, nullptr);
  const Bytes before = ReadBytes(data, kHeaderAt, 256);

  SecureBuffer blob = Secret("stale");
  UString message;
  EXPECT_EQ(CreateV2Header(pair_.DataFile(), Secret("unsaved password"), blob, message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot write the database v2 header");
  EXPECT_NE(GetSaveErrorText().length(), 0u);  // the save's own reason
  EXPECT_EQ(blob.length(), 0u);
  EXPECT_EQ(ReadBytes(data, kHeaderAt, 256), before);
  EXPECT_FALSE(IsV2Database(pair_.DataFile()));
}

// A sealed v2 database (header and MAC) on a plain data file, for the
// options tests.
class V2OptionsTest : public KeyCreationTest {
 protected:
  void SetUp() override {
    path_ = NewDataFile("options.ehd");
    ASSERT_EQ(file_.Open(path_.c_str()), 0);
    UString message;
    ASSERT_EQ(CreateV2Header(&file_, Secret("options password"), blob_, message), 0);
    ASSERT_EQ(WriteDatabaseMAC(&file_, blob_, message), 0) << message.c_str();
  }

  Bytes Header() { return ReadBytes(path_, kHeaderAt, 256); }

  bool MacMatches() {
    unsigned char mac[32];
    UString message;
    if (ComputeDatabaseMAC(&file_, blob_, mac, message) != 0) return false;
    const Bytes h = Header();
    return std::memcmp(h.data() + 112, mac, 32) == 0;
  }

  std::string path_;
  gxDatabase file_;
  SecureBuffer blob_;
};

TEST_F(V2OptionsTest, OptionsAreWrittenAndTheDatabaseResealed) {
  const Bytes before = Header();
  V2Options options;
  options.flags = kV2OptionInFileLog | kV2OptionSelfDestruct;
  options.self_destruct_limit = 7;
  // Reserved values are the stored record's to keep: a new record has zero.
  options.reserved32 = 0x11223344;
  options.reserved64 = 0x0102030405060708ULL;
  UString message;
  ASSERT_EQ(WriteV2Options(&file_, options, blob_, message), 0) << message.c_str();

  const Bytes h = Header();
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 112), Bytes(before.begin(), before.begin() + 112));
  EXPECT_EQ(std::memcmp(h.data() + 144, "TLX1", 4), 0);
  EXPECT_EQ(LE32(h, 148), 3u);
  EXPECT_TRUE(AllZero(h, 152, 164));
  EXPECT_EQ(LE32(h, 164), 7u);
  EXPECT_TRUE(AllZero(h, 168, 256));
  EXPECT_TRUE(MacMatches());

  V2Options read;
  EXPECT_EQ(ReadV2Options(&file_, read), 1);
  EXPECT_EQ(read.flags, 3u);
  EXPECT_EQ(read.self_destruct_limit, 7u);
}

TEST_F(V2OptionsTest, StoredReservedValuesAreCarriedOver) {
  V2Header header;
  ASSERT_EQ(ReadV2Header(&file_, header), 0);
  V2Options stored;
  stored.flags = kV2OptionSelfDestruct;
  stored.reserved32 = 0xCAFEF00D;
  stored.reserved64 = 0x8877665544332211ULL;
  stored.self_destruct_limit = 3;
  StoreV2Options(header, stored);
  ASSERT_EQ(WriteV2Header(&file_, header), 0);

  V2Options options;  // flags off, reserved zero as a caller builds it
  options.self_destruct_limit = 0;
  UString message;
  ASSERT_EQ(WriteV2Options(&file_, options, blob_, message), 0) << message.c_str();
  V2Options read;
  ASSERT_EQ(ReadV2Options(&file_, read), 1);
  EXPECT_EQ(read.flags, 0u);
  EXPECT_EQ(read.reserved32, 0xCAFEF00Du);
  EXPECT_EQ(read.reserved64, 0x8877665544332211ULL);
  EXPECT_EQ(read.self_destruct_limit, 0u);
  EXPECT_TRUE(MacMatches());
}

TEST_F(V2OptionsTest, NothingIsWrittenWithoutTheDatabasesKey) {
  // Another database's key, the right id with a wrong master key, and a v1
  // key: a MAC sealed with any of them would never check again.
  const std::string other_path = NewDataFile("other.ehd");
  gxDatabase other;
  ASSERT_EQ(other.Open(other_path.c_str()), 0);
  SecureBuffer other_blob;
  UString message;
  ASSERT_EQ(CreateV2Header(&other, Secret("options password"), other_blob, message), 0);
  unsigned char master[32];
  std::memcpy(master, KeyBlobSubKey(blob_, 0), 32);
  master[0] ^= 1;
  SecureBuffer wrong_blob;
  ASSERT_EQ(BuildKeyBlob(master, KeyBlobDatabaseId(blob_), wrong_blob), 1);

  struct Case {
    const char* what;
    const SecureBuffer* key;
    const char* message;
  };
  const SecureBuffer v1_key = Secret("options password");
  const Case cases[] = {
      {"other database", &other_blob, "The key is for a different database"},
      {"wrong master key", &wrong_blob, "The password or key is not correct for this database"},
      {"v1 key", &v1_key, "The key is for a different database"},
  };
  const Bytes before = ReadAll(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V2Options options;
    options.flags = kV2OptionSelfDestruct;
    options.self_destruct_limit = 9;
    EXPECT_EQ(WriteV2Options(&file_, options, *c.key, message), -1);
    EXPECT_STREQ(message.c_str(), c.message);
    EXPECT_EQ(ReadAll(path_), before);
  }
}

TEST_F(V2OptionsTest, FileWithoutTheV2MagicIsNotWritten) {
  const std::string v1 = NewDataFile("v1.ehd");
  gxDatabase f;
  ASSERT_EQ(f.Open(v1.c_str()), 0);
  const Bytes before = ReadAll(v1);
  V2Options options;
  options.flags = kV2OptionInFileLog;
  UString message;
  EXPECT_EQ(WriteV2Options(&f, options, blob_, message), -1);
  EXPECT_STREQ(message.c_str(), "The database is not a v2 database");
  EXPECT_EQ(ReadAll(v1), before);
  EXPECT_EQ(WriteV2Options(nullptr, options, blob_, message), -1);
  EXPECT_STREQ(message.c_str(), "The database is not a v2 database");
}

// When the MAC cannot be computed the options must not stay changed under
// the old MAC, or the next open would report the file as tampered with.
TEST_F(V2OptionsTest, HeaderIsPutBackWhenTheMacCannotBeWritten) {
  // A record whose field count is 300: the MAC walk stops at it.
  const std::int64_t address = file_.Alloc(64);
  ASSERT_NE(address, 0);
  Bytes object(64, 0);
  for (int i = 0; i < 8; ++i) object[i] = 0xFF;  // class id -1
  for (int i = 0; i < 8; ++i) {
    object[8 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(address) >> (8 * i));
  }
  object[16] = 0x2C;  // 300
  object[17] = 0x01;
  ASSERT_EQ(file_.Write(object.data(), object.size(), address), 0);
  const Bytes before = Header();

  V2Options options;
  options.flags = kV2OptionSelfDestruct;
  options.self_destruct_limit = 4;
  UString message;
  EXPECT_EQ(WriteV2Options(&file_, options, blob_, message), -1);
  EXPECT_STREQ(message.c_str(), "A database object is damaged");
  EXPECT_EQ(Header(), before);
  V2Options read;
  EXPECT_EQ(ReadV2Options(&file_, read), 0);
}

}  // namespace

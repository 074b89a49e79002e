// Unlocking real databases: each is created on disk as the program creates
// one (file pair, random static area, v2 header, settings record, records,
// database MAC), closed, and then unlocked through a data file opened afresh,
// as the unlock dialog does. v1 databases are made the same way under a v1
// key, with no v2 header. The records written under the key must read back
// under the key the unlock gives.
#include "securedb/users/credential_check.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/users/key_creation.h"
#include "securedb/crypto/key_file.h"
#include "securedb/format/record.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/support/file_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Record = InfoHog<DBString>;

constexpr std::int64_t kStaticStart = 86;  // revision 'E'
constexpr std::int64_t kHeaderAt = kStaticStart + kV2HeaderOffset;
constexpr std::int64_t kCheckCellAt = kStaticStart + 4;

SecureBuffer Secret(const std::string& text) {
  SecureBuffer b;
  b.Load(text.data(), static_cast<std::uint32_t>(text.size()));
  return b;
}

std::string Text(const SecureBuffer& b) {
  return std::string(b.chars() != nullptr ? b.chars() : "", b.length());
}

Bytes LE32Bytes(std::uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

// The records every test database holds: a title and seven more fields.
const char* const kTitles[] = {"Bank", "Mail", "item 10"};

std::string FieldValue(const std::string& title, unsigned i) {
  return i == 0 ? title : title + " field " + std::to_string(i);
}

class CredentialCheckTest : public crypto_test::CryptoTest {
 protected:
  void TearDown() override {
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
  }

  // Creates the database name.ehd / name.ehx as the program does: the pair
  // opened read-write (creating both files), the static area filled with
  // random bytes, then for v2 the header made from the credential; the
  // settings record with its check text and labels, the records, and for v2
  // the database MAC, all under the database's key. Returns the data path;
  // key receives the key (the v2 key blob, or the v1 key itself).
  std::string CreateDatabase(const std::string& name, const SecureBuffer& credential, bool v2,
                             SecureBuffer& key) {
    const std::string data = dir_.File(name + ".ehd");
    const std::string index = dir_.File(name + ".ehx");
    gxObjectDatabase db;
    InfoHogKey<DBString> proto;
    EXPECT_EQ(db.Open(data.c_str(), index.c_str(), proto, 11, gxDBASE_READWRITE, 1,
                      kStaticAreaSize, 255, 'E', 'E'),
              0);
    gxDatabase* f = db.DataFile();
    Bytes fill(kStaticAreaSize);
    EXPECT_EQ(RandomBytes(fill.data(), static_cast<int>(fill.size())),
              static_cast<int>(fill.size()));
    EXPECT_EQ(f->Write(fill.data(), fill.size(), f->StaticAreaStart()), 0);

    UString message;
    if (v2) {
      EXPECT_EQ(CreateV2Header(f, credential, key, message), 0) << message.c_str();
    } else {
      key = credential;
    }
    EXPECT_EQ(SetCurrentDatabaseKey(key), 1);
    SetCellCompareIgnoreCase(true);

    DBConfigHeader config;
    EXPECT_EQ(config.SetCheckText(name.c_str()), 1);
    EXPECT_EQ(config.SetDocumentName(name.c_str()), 1);
    for (int i = 0; i < kConfigFieldCount; ++i) {
      config.SetFieldName(i, DBDefinition::DefaultFieldName(i));
    }
    EXPECT_TRUE(config.WriteAndFlush(f, 1));

    for (const char* title : kTitles) {
      Record r(&db, 8);
      for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(SetRecordFieldText(r, i, FieldValue(title, i).c_str()), 1);
      }
      EXPECT_EQ(r.Save(1), 1) << title;
    }
    EXPECT_EQ(db.Flush(), 0);
    if (v2) {
      EXPECT_EQ(WriteDatabaseMAC(f, key, message), 0) << message.c_str();
    }
    EXPECT_EQ(db.Close(), 0);
    WipeCurrentDatabaseKey();
    return data;
  }

  // Unlocks through a data file opened read-only for the purpose.
  int Unlock(const std::string& path, const SecureBuffer& credential, SecureBuffer& key,
             UString& message, int& code) {
    gxDatabase f;
    if (f.Open(path.c_str(), 0) != 0) {
      ADD_FAILURE() << "cannot open " << path;
      return -2;
    }
    return DeriveV2KeysFromCredential(&f, credential, key, message, code);
  }

  // Reads every test record back with key as the current key and checks
  // its eight fields; for a v2 key also checks the database's seal. Returns
  // the number of records that read back whole.
  int RecordsReadBack(const std::string& data, const SecureBuffer& key) {
    CurrentKeyGuard guard(key);
    gxObjectDatabase db;
    InfoHogKey<DBString> proto;
    const std::string index = data.substr(0, data.size() - 4) + ".ehx";
    if (db.Open(data.c_str(), index.c_str(), proto, 11, gxDBASE_READONLY, 1, kStaticAreaSize,
                255, 'E', 'E') != 0) {
      return -1;
    }
    if (IsV2KeyBlob(key)) {
      // The seal written at creation checks under this key.
      unsigned char mac[kDatabaseMacSize];
      UString message;
      EXPECT_EQ(ComputeDatabaseMAC(db.DataFile(), key, mac, message), 0) << message.c_str();
      V2Header header;
      EXPECT_EQ(ReadV2Header(db.DataFile(), header), 0);
      EXPECT_EQ(std::memcmp(header.database_mac, mac, sizeof mac), 0);
    }
    int whole = 0;
    for (const char* title : kTitles) {
      Record r(&db, 8);
      if (r.FindByTitle(wxString::FromUTF8(title)) != 1) continue;
      bool ok = true;
      for (unsigned i = 0; i < 8; ++i) {
        SecureBuffer text;
        ok = ok && GetRecordFieldText(r, i, text) == kCellHasText &&
             Text(text) == FieldValue(title, i);
      }
      if (ok) ++whole;
    }
    return whole;
  }

  // A copy of the file pair under another base name.
  std::string CopyPair(const std::string& data, const std::string& name) {
    const std::string copy = dir_.File(name + ".ehd");
    std::filesystem::copy_file(data, copy);
    std::filesystem::copy_file(data.substr(0, data.size() - 4) + ".ehx",
                               dir_.File(name + ".ehx"));
    return copy;
  }

  crypto_test::TempDir dir_;
};

TEST_F(CredentialCheckTest, PasswordUnlocksTheDatabaseItCreated) {
  const SecureBuffer password = Secret("correct horse battery staple");
  SecureBuffer created;
  const std::string data = CreateDatabase("vault", password, true, created);
  ASSERT_TRUE(IsV2KeyBlob(created));

  SecureBuffer key = Secret("left from an earlier try");
  UString message;
  int code = -1;
  ASSERT_EQ(Unlock(data, password, key, message, code), 0) << message.c_str();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(key, created);
  EXPECT_EQ(RecordsReadBack(data, key), 3);
}

TEST_F(CredentialCheckTest, WrongPasswordsAreRefusedAsTheCredentialsFault) {
  const SecureBuffer password = Secret("correct horse battery staple");
  SecureBuffer created;
  const std::string data = CreateDatabase("vault", password, true, created);
  for (const char* wrong : {"correct horse battery stapl", "Correct horse battery staple",
                            "correct horse battery staple "}) {
    SCOPED_TRACE(wrong);
    SecureBuffer key = Secret("left from an earlier try");
    UString message;
    int code = -1;
    EXPECT_EQ(Unlock(data, Secret(wrong), key, message, code), -1);
    EXPECT_STREQ(message.c_str(), "The password or key is not correct for this database");
    EXPECT_EQ(code, AES_ERROR_AUTH_FAILED);
    EXPECT_EQ(key.length(), 0u);
  }
}

TEST_F(CredentialCheckTest, KeyFileUnlocksTheDatabaseItCreated) {
  // A key file of random bytes, one of the largest size read, and another
  // key file that is not the database's.
  struct Case {
    const char* name;
    std::size_t size;
  };
  const Case cases[] = {{"small", 4096}, {"largest", kKeyFileMaxLength}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes(c.size);
    ASSERT_EQ(RandomBytes(bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    const std::string key_path = dir_.File(std::string(c.name) + ".key");
    ASSERT_TRUE(crypto_test::WriteFile(key_path, bytes.data(), bytes.size()));
    SecureBuffer credential;
    UString reason;
    ASSERT_EQ(ReadKeyFile(key_path.c_str(), credential, reason, 0), 0) << reason.c_str();
    SecureBuffer created;
    const std::string data = CreateDatabase(c.name, credential, true, created);

    SecureBuffer again;
    ASSERT_EQ(ReadKeyFile(key_path.c_str(), again, reason, 0), 0);
    SecureBuffer key;
    UString message;
    int code = -1;
    ASSERT_EQ(Unlock(data, again, key, message, code), 0) << message.c_str();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(key, created);
    EXPECT_EQ(RecordsReadBack(data, key), 3);

    bytes[bytes.size() / 2] ^= 0x01;
    const std::string other_path = dir_.File(std::string(c.name) + "-other.key");
    ASSERT_TRUE(crypto_test::WriteFile(other_path, bytes.data(), bytes.size()));
    SecureBuffer other;
    ASSERT_EQ(ReadKeyFile(other_path.c_str(), other, reason, 0), 0);
    EXPECT_EQ(Unlock(data, other, key, message, code), -1);
    EXPECT_STREQ(message.c_str(), "The password or key is not correct for this database");
    EXPECT_EQ(code, AES_ERROR_AUTH_FAILED);
    EXPECT_EQ(key.length(), 0u);
  }

  // One byte more than the largest key file is never read, so it never
  // reaches a database.
  Bytes too_long(kKeyFileMaxLength + 1, 0x42);
  const std::string long_path = dir_.File("long.key");
  ASSERT_TRUE(crypto_test::WriteFile(long_path, too_long.data(), too_long.size()));
  SecureBuffer credential;
  UString reason;
  EXPECT_EQ(ReadKeyFile(long_path.c_str(), credential, reason, 0), -1);
  EXPECT_STREQ(reason.c_str(),
               "Input key length long. Max key length is 65536 input key len is 65537");
  EXPECT_EQ(credential.length(), 0u);
}

TEST_F(CredentialCheckTest, ReadyKeyBlobIsCheckedAgainstTheDatabase) {
  const SecureBuffer password = Secret("shared password 1");
  SecureBuffer created, other_created;
  const std::string data = CreateDatabase("vault", password, true, created);
  CreateDatabase("other", password, true, other_created);

  SecureBuffer key;
  UString message;
  int code = -1;
  ASSERT_EQ(Unlock(data, created, key, message, code), 0) << message.c_str();
  EXPECT_EQ(key, created);
  EXPECT_EQ(code, 0);

  // The other database's blob, from the same password: another salt and id.
  EXPECT_EQ(Unlock(data, other_created, key, message, code), -1);
  EXPECT_STREQ(message.c_str(), "The key is for a different database");
  EXPECT_EQ(code, AES_ERROR_AUTH_FAILED);
  EXPECT_EQ(key.length(), 0u);
}

TEST_F(CredentialCheckTest, CredentialBufferMayReceiveTheKey) {
  SecureBuffer created_v2, created_v1;
  const std::string v2 = CreateDatabase("v2", Secret("in place password"), true, created_v2);
  const std::string v1 = CreateDatabase("v1", Secret("in place legacy"), false, created_v1);
  UString message;
  int code = -1;
  SecureBuffer slot = Secret("in place password");
  ASSERT_EQ(Unlock(v2, slot, slot, message, code), 0) << message.c_str();
  EXPECT_EQ(slot, created_v2);
  slot = Secret("in place legacy");
  ASSERT_EQ(Unlock(v1, slot, slot, message, code), 0) << message.c_str();
  EXPECT_EQ(Text(slot), "in place legacy");
}

TEST_F(CredentialCheckTest, DamagedHeadersAreRefusedBeforeAnyDerivation) {
  const SecureBuffer password = Secret("header password");
  SecureBuffer created;
  const std::string data = CreateDatabase("vault", password, true, created);
  struct Case {
    const char* what;
    std::int64_t offset;
    Bytes bytes;
    const char* message;
    int code;
  };
  const Case cases[] = {
      {"iterations 99999", 20, LE32Bytes(99999), "The database v2 header is damaged", 0},
      {"iterations 10000001", 20, LE32Bytes(10000001), "The database v2 header is damaged", 0},
      {"function 2", 16, LE32Bytes(2), "The database v2 header is damaged", 0},
      {"size 255", 12, LE32Bytes(255), "The database v2 header is damaged", 0},
      {"version", 8, LE32Bytes(2026104),
       "Unsupported database format version 2026104, this program needs a newer version", 0},
      {"key check value", 80, {0x00}, "The password or key is not correct for this database",
       AES_ERROR_AUTH_FAILED},
      {"database id", 70, {0x00}, "The password or key is not correct for this database",
       AES_ERROR_AUTH_FAILED},
      {"salt", 40, {0x00}, "The password or key is not correct for this database",
       AES_ERROR_AUTH_FAILED},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = CopyPair(data, "damaged" + std::to_string(n++));
    Bytes bytes = c.bytes;
    if (bytes.size() == 1) {  // flip one byte of what is stored there
      bytes = ReadBytes(copy, kHeaderAt + c.offset, 1);
      bytes[0] ^= 0x5A;
    }
    WriteBytes(copy, kHeaderAt + c.offset, bytes);
    SecureBuffer key = Secret("stale");
    UString message;
    int code = -1;
    EXPECT_EQ(Unlock(copy, password, key, message, code), -1);
    EXPECT_STREQ(message.c_str(), c.message);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(key.length(), 0u);
  }
}

TEST_F(CredentialCheckTest, CheckCellMustOpenUnderTheNewKeys) {
  const SecureBuffer password = Secret("check cell password");
  SecureBuffer created;
  const std::string data = CreateDatabase("vault", password, true, created);

  // A seal that opens under the key but holds no zlib stream.
  Bytes plain = LE32Bytes(12);
  for (int i = 0; i < 12; ++i) plain.push_back(static_cast<unsigned char>(0xF0 + i));
  unsigned char seal[kCellSealCapacity];
  std::uint32_t seal_len = 0;
  ASSERT_EQ(EncryptField(created, plain.data(), static_cast<std::uint32_t>(plain.size()), seal,
                         sizeof(seal), &seal_len),
            0);
  Bytes null_cell = LE32Bytes(seal_len);
  null_cell.insert(null_cell.end(), seal, seal + seal_len);

  struct Case {
    const char* what;
    std::int64_t offset;  // from the check cell
    Bytes bytes;          // one byte: flip it
    const char* message;
    int code;
  };
  const Case cases[] = {
      {"seal changed", 40, {0x00}, "Error decrypting database hash AES_ERROR_AUTH_FAILED",
       AES_ERROR_AUTH_FAILED},
      {"length past the cell", 0, LE32Bytes(352),
       "Error decrypting database hash AES_ERROR_BAD_BUFFER_LEN", AES_ERROR_BAD_BUFFER_LEN},
      {"emptied", 0, Bytes{0x00, 0x00}, "Database hash is not set, the database file is damaged",
       0},
      {"no text inside", 0, null_cell, "Database hash is a null value", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = CopyPair(data, "cell" + std::to_string(n++));
    Bytes bytes = c.bytes;
    if (bytes.size() == 1) {
      bytes = ReadBytes(copy, kCheckCellAt + c.offset, 1);
      bytes[0] ^= 0x5A;
    }
    WriteBytes(copy, kCheckCellAt + c.offset, bytes);
    SecureBuffer key = Secret("stale");
    UString message;
    int code = -1;
    EXPECT_EQ(Unlock(copy, password, key, message, code), -1);
    EXPECT_STREQ(message.c_str(), c.message);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(key.length(), 0u);
  }
}

TEST_F(CredentialCheckTest, MasterKeyFromAUserBlock) {
  SecureBuffer created, other_created;
  const std::string data = CreateDatabase("vault", Secret("master password"), true, created);
  const std::string v1 = CreateDatabase("legacy", Secret("legacy password"), false, other_created);
  unsigned char master[32];
  std::memcpy(master, KeyBlobSubKey(created, KeyBlob::kMasterKey), 32);

  gxDatabase f;
  ASSERT_EQ(f.Open(data.c_str(), 0), 0);
  SecureBuffer key = Secret("stale");
  UString message;
  ASSERT_EQ(DeriveV2KeysFromMasterKey(&f, master, 32, key, message), 0) << message.c_str();
  EXPECT_EQ(key, created);
  EXPECT_EQ(RecordsReadBack(data, key), 3);

  unsigned char wrong[32];
  std::memcpy(wrong, master, 32);
  wrong[31] ^= 0x80;
  gxDatabase legacy;
  ASSERT_EQ(legacy.Open(v1.c_str(), 0), 0);
  struct Case {
    const char* what;
    gxDatabase* db;
    const unsigned char* master;
    std::uint32_t length;
    const char* message;
  };
  const Case cases[] = {
      {"wrong master key", &f, wrong, 32, "The password or key is not correct for this database"},
      {"31 bytes", &f, master, 31, "Cannot derive the database keys"},
      {"no key", &f, nullptr, 32, "Cannot derive the database keys"},
      {"v1 database", &legacy, master, 32, "The database is not a v2 database"},
      {"no database", nullptr, master, 32, "The database is not a v2 database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    key = Secret("stale");
    EXPECT_EQ(DeriveV2KeysFromMasterKey(c.db, c.master, c.length, key, message), -1);
    EXPECT_STREQ(message.c_str(), c.message);
    EXPECT_EQ(key.length(), 0u);
  }
}

TEST_F(CredentialCheckTest, V1DatabaseIsOpenedByItsCheckCell) {
  const SecureBuffer password = Secret("legacy password 1");
  SecureBuffer v1_key;
  const std::string data = CreateDatabase("legacy", password, false, v1_key);
  ASSERT_EQ(v1_key, password);
  // The check cell holds a v1 cipher seal: 60 + 16k bytes.
  const Bytes cell = ReadBytes(data, kCheckCellAt, 4);
  const std::uint32_t sealed = cell[0] | cell[1] << 8;
  EXPECT_EQ((sealed - 60) % 16, 0u);
  {
    gxDatabase f;
    ASSERT_EQ(f.Open(data.c_str(), 0), 0);
    EXPECT_FALSE(IsV2Database(&f));
  }

  SecureBuffer key;
  UString message;
  int code = -1;
  ASSERT_EQ(Unlock(data, password, key, message, code), 0) << message.c_str();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(key, password);
  EXPECT_EQ(RecordsReadBack(data, key), 3);

  // A wrong password: only the check cell decides, and the v1 cipher's MAC
  // refuses it.
  key = Secret("stale");
  EXPECT_EQ(Unlock(data, Secret("legacy password 2"), key, message, code), -1);
  EXPECT_STREQ(message.c_str(), "Error decrypting database hash AES_ERROR_AUTH_FAILED");
  EXPECT_EQ(code, AES_ERROR_AUTH_FAILED);
  EXPECT_EQ(key.length(), 0u);

  // A v2 key blob is for a v2 database only.
  SecureBuffer blob;
  unsigned char master[32] = {1, 2, 3};
  unsigned char id[16] = {4, 5, 6};
  ASSERT_EQ(BuildKeyBlob(master, id, blob), 1);
  EXPECT_EQ(Unlock(data, blob, key, message, code), -1);
  EXPECT_STREQ(message.c_str(), "The database is not a v2 database");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(key.length(), 0u);
}

TEST_F(CredentialCheckTest, V1KeyCheckDirectly) {
  const SecureBuffer password = Secret("legacy password 1");
  SecureBuffer v1_key, v2_blob;
  const std::string v1 = CreateDatabase("legacy", password, false, v1_key);
  const std::string v2 = CreateDatabase("modern", password, true, v2_blob);
  gxDatabase legacy, modern;
  ASSERT_EQ(legacy.Open(v1.c_str(), 0), 0);
  ASSERT_EQ(modern.Open(v2.c_str(), 0), 0);

  // A settings record that does not fit its static area cannot be read.
  const std::string small = dir_.File("small.ehd");
  gxDatabase tiny;
  ASSERT_EQ(tiny.Create(small.c_str(), kSettingsRecordSize - 1, 'E'), 0);

  struct Case {
    const char* what;
    gxDatabase* db;
    const SecureBuffer* key;
    int result;
    const char* message;
    int code;
  };
  const SecureBuffer wrong = Secret("legacy password 2");
  const SecureBuffer short_key = Secret("1234567");
  const Case cases[] = {
      {"v1 key", &legacy, &v1_key, 0, "", 0},
      {"v2 blob", &modern, &v2_blob, 0, "", 0},
      {"wrong v1 key", &legacy, &wrong, -1,
       "Error decrypting database hash AES_ERROR_AUTH_FAILED", AES_ERROR_AUTH_FAILED},
      {"short v1 key", &legacy, &short_key, -1,
       "Error decrypting database hash AES_ERROR_SECRET_MIN_LENGTH", AES_ERROR_SECRET_MIN_LENGTH},
      // The two seals' lengths differ by 8 modulo 16: each cipher refuses
      // the other's seal by its length.
      {"v1 key on v2 cell", &modern, &v1_key, -1,
       "Error decrypting database hash AES_ERROR_BAD_BUFFER_LEN", AES_ERROR_BAD_BUFFER_LEN},
      {"v2 blob on v1 cell", &legacy, &v2_blob, -1,
       "Error decrypting database hash AES_ERROR_BAD_BUFFER_LEN", AES_ERROR_BAD_BUFFER_LEN},
      {"no database", nullptr, &v1_key, -1, "Error database pointer is null", 0},
      {"small static area", &tiny, &v1_key, -1, "Error reading database config", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UString message = "untouched";
    int code = -1;
    EXPECT_EQ(VerifyV1Key(c.db, *c.key, message, code), c.result);
    if (c.result != 0) {
      EXPECT_STREQ(message.c_str(), c.message);
    }
    EXPECT_EQ(code, c.code);
  }

  // Unlocking goes the same way: a file too small for a v2 header is taken
  // as a v1 database, whose settings record it cannot hold either.
  SecureBuffer key = Secret("stale");
  UString message;
  int code = -1;
  EXPECT_EQ(DeriveV2KeysFromCredential(&tiny, v1_key, key, message, code), -1);
  EXPECT_STREQ(message.c_str(), "Error reading database config");
  EXPECT_EQ(key.length(), 0u);
  EXPECT_EQ(DeriveV2KeysFromCredential(nullptr, v1_key, key, message, code), -1);
  EXPECT_STREQ(message.c_str(), "Error database pointer is null");
}

// A key check value that cannot be computed says nothing about the
// credential: it must not count as a wrong one (the unlock counts those
// against the self-destruct limit).
TEST_F(CredentialCheckTest, KeyCheckThatCannotRunIsNotAWrongCredential) {
  SecureBuffer created;
  const std::string data = CreateDatabase("vault", Secret("no provider password"), true, created);
  const std::string failure = crypto_test::RunInChild([&]() -> std::string {
    gxDatabase f;
    CHILD_CHECK(f.Open(data.c_str(), 0) == 0);
    // A library context with only the null provider: no HMAC can be fetched.
    OSSL_LIB_CTX* empty = OSSL_LIB_CTX_new();
    CHILD_CHECK(empty != nullptr);
    CHILD_CHECK(OSSL_PROVIDER_load(empty, "null") != nullptr);
    SetCryptoLibraryContext(empty);
    SecureBuffer key;
    UString message;
    int code = -1;
    CHILD_CHECK(DeriveV2KeysFromCredential(&f, created, key, message, code) == -1);
    CHILD_CHECK(message == "Cannot compute the key check value");
    CHILD_CHECK(code == 0);
    CHILD_CHECK(key.length() == 0);
    return "";
  });
  EXPECT_EQ(failure, "");
}

}  // namespace

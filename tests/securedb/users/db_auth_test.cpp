// Users of real databases: each test works on a copy of a database created
// on disk as the program creates one (random static area, v2 header from a
// password or a v1 key, settings record, records, MAC). Users are added
// with RSA key files and with SoftHSM2 smart cards, then open the database
// through a data file opened afresh; the key they get must pass the key
// check and read the records written before.
#include "securedb/users/db_auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <wx/string.h>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/users/credential_check.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_policy.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/crypto/crypto_rsa.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/db_string.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/format/key_blob.h"
#include "securedb/users/key_creation.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/crypto/openssl_ptr.h"
#include "securedb/format/record.h"
#include "securedb/smart_card/smart_card_context.h"
#include "securedb/format/static_area.h"
#include "securedb/users/user_block.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_object_database.h"
#include "storage/storage_constants.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/softhsm_helpers.h"
#include "tests/support/file_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Record = InfoHog<DBString>;
using crypto_test::TempDir;

// Revision 'E' data files put their static area at byte 86. kAreaAt is therefore an absolute file
// offset into the users area. ReadBytes and WriteBytes use it on the raw file, bypassing the
// database layer, to inspect or damage stored blocks.
constexpr std::int64_t kStaticStart = 86;  // revision 'E'
constexpr std::int64_t kAreaAt = kStaticStart + kUsersAreaOffset;

// kPassword and kV1Key are the credentials the suite's v2 and v1 databases are made from. kPemPass
// encrypts every RSA private PEM that MakeRsaPems writes, and kMlKemPass encrypts the ML-KEM
// private PEM. kPin is the PIN the SoftHSM token is initialised with and that Prepare hands to the
// card context.
const char kPassword[] = "correct horse battery staple";
const char kV1Key[] = "v1 database key 0123456789";
const char kPemPass[] = "pem passphrase 1";
const char kMlKemPass[] = "ml-kem passphrase";
const char kPin[] = "123456";
// The three records that CreateDatabase writes and RecordsReadBack looks up by title, so a
// complete read-back counts 3.
const char* const kTitles[] = {"Bank", "Mail", "item 10"};

// Loads exactly text.size() bytes. The buffer's length is the string's length, with no terminator
// counted, so comparisons with stored keys are byte for byte.
SecureBuffer Secret(const std::string& text) {
  SecureBuffer b;
  b.Load(text.data(), static_cast<std::uint32_t>(text.size()));
  return b;
}
// U and S convert by explicit length in both directions. S stops at length() rather than at the
// terminator.
UString U(const std::string& s) { return UString(s.data(), static_cast<std::uint32_t>(s.size())); }
std::string S(const UString& s) { return std::string(s.c_str(), s.length()); }
// Field 0 is the bare title, which is what RecordsReadBack searches by. Fields 1 to 7 carry a
// suffix, for example FieldValue("Mail", 3) gives "Mail field 3".
std::string FieldValue(const std::string& title, unsigned i) {
  return i == 0 ? title : title + " field " + std::to_string(i);
}

// Both PEM texts of one RSA key pair. The public text is what AddRsaUser wraps the key for, and
// the private text is what OpenWithRsaKey unwraps it with. Both stay empty if key generation
// failed.
struct RsaPems {
  std::string public_pem;
  std::string private_pem;  // PKCS#8 encrypted with kPemPass
};

// BIO_get_mem_data gives a pointer into the memory BIO and the length held there. The text is
// copied into a std::string because the BIO still owns those bytes and frees them with itself.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// Generates a bits-sized RSA key in the program's crypto library context, so keys come from the
// same providers the code under test uses. The private key is written as PEM under AES-256-CBC
// keyed by kPemPass. On a failed key generation the returned set is empty; the PEM writes
// themselves are not checked here.
RsaPems MakeRsaPems(std::size_t bits) {
  RsaPems set;
  PkeyPtr key(EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, "RSA", bits));
  if (!key) return set;
  BioPtr pub(BIO_new(BIO_s_mem())), priv(BIO_new(BIO_s_mem()));
  CipherPtr aes(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
  PEM_write_bio_PUBKEY_ex(pub.get(), key.get(), CryptoLibraryContext(), nullptr);
  PEM_write_bio_PrivateKey_ex(priv.get(), key.get(), aes.get(),
                              reinterpret_cast<const unsigned char*>(kPemPass),
                              static_cast<int>(std::strlen(kPemPass)), nullptr, nullptr,
                              CryptoLibraryContext(), nullptr);
  set.public_pem = BioText(pub.get());
  set.private_pem = BioText(priv.get());
  return set;
}

// An ML-KEM-1024 key pair as PEM files (private: encrypted, mode 0600).
bool WriteMlKemPair(const std::string& private_path, const std::string& public_path) {
  // Returns false when ML-KEM-1024 key generation or either PEM write fails. Otherwise it returns
  // whether both files were written. The private PEM is protected with kMlKemPass, which the
  // hybrid tests then give as mlkem_passphrase.
  PkeyPtr key(EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, "ML-KEM-1024"));
  if (!key) return false;
  CipherPtr aes(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
  BioPtr priv(BIO_new(BIO_s_mem())), pub(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PrivateKey_ex(priv.get(), key.get(), aes.get(),
                                  reinterpret_cast<const unsigned char*>(kMlKemPass),
                                  static_cast<int>(std::strlen(kMlKemPass)), nullptr, nullptr,
                                  CryptoLibraryContext(), nullptr) != 1 ||
      PEM_write_bio_PUBKEY_ex(pub.get(), key.get(), CryptoLibraryContext(), nullptr) != 1) {
    return false;
  }
  return crypto_test::WriteFile(private_path, BioText(priv.get())) &&
         crypto_test::WriteFile(public_path, BioText(pub.get()));
}

// What a test sees of one stored block.
struct BlockView {
  // The user name, converted with S so names of any byte content compare as std::string.
  std::string name;
  // kind comes from AuthKind, scheme from WrapScheme, and version from Version. cipher_len is the
  // stored ciphertext length, and protected_len is the header's protected_length field. The tests
  // pin these per user type; for example, a 2048-bit RSA user on a v2 database shows kind 1,
  // scheme 3 and a 256-byte ciphertext, the modulus size in bytes.
  std::uint32_t kind, scheme, version, cipher_len, protected_len;
};

// Fixture for user blocks on real database files. The suite-wide databases and RSA pairs are made
// once; each test then works on its own copies in dir_, so added, removed or damaged blocks never
// reach another test.
class DBAuthTest : public crypto_test::CryptoTest {
 protected:
  // Runs once before the suite. It creates the v2 database from kPassword, keeping its key blob in
  // v2_key_ for tests that pass a ready key, and the v1 database from kV1Key, whose key is the
  // credential itself and so is not kept. It also makes two 2048-bit RSA pairs and one 1024-bit
  // pair, the last for the minimum-size refusal.
  static void SetUpTestSuite() {
    CryptoTest::SetUpTestSuite();
    suite_dir_ = new TempDir;
    v2_key_ = new SecureBuffer;
    CreateDatabase(suite_dir_->File("v2"), Secret(kPassword), true, *v2_key_);
    SecureBuffer v1;
    CreateDatabase(suite_dir_->File("v1"), Secret(kV1Key), false, v1);
    rsa_ = new RsaPems(MakeRsaPems(2048));
    other_rsa_ = new RsaPems(MakeRsaPems(2048));
    small_rsa_ = new RsaPems(MakeRsaPems(1024));
  }
  // Frees everything SetUpTestSuite allocated, then lets the base class finish its own suite
  // teardown last.
  static void TearDownTestSuite() {
    delete suite_dir_;
    delete v2_key_;
    delete rsa_;
    delete other_rsa_;
    delete small_rsa_;
    CryptoTest::TearDownTestSuite();
  }

  // Creates base.ehd / base.ehx as the program does. key receives the v2
  // key blob, or for v1 the key itself.
  static void CreateDatabase(const std::string& base, const SecureBuffer& credential, bool v2,
                             SecureBuffer& key) {
    // The pair is base.ehd for data and base.ehx for the index; Data and Index later rebuild the
    // same names under dir_.
    const std::string data = base + ".ehd";
    const std::string index = base + ".ehx";
    UString error;
    // ASSERT macros in this void helper return from it on failure, so a failed step leaves the
    // database unfinished and the suite's later expectations fail.
    std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
    ASSERT_NE(db, nullptr) << error.c_str();
    gxDatabase* f = db->DataFile();
    // The whole static area is first filled with random bytes. The v2 header and the settings
    // record are then written over part of it, while the users area keeps random content that
    // ReadUsers must read as no users.
    Bytes fill(kStaticAreaSize);
    ASSERT_EQ(RandomBytes(fill.data(), static_cast<int>(fill.size())),
              static_cast<int>(fill.size()));
    ASSERT_EQ(f->Write(fill.data(), fill.size(), f->StaticAreaStart()), 0);
    // For v2, CreateV2Header writes the header and returns the key blob in key. For v1 there is no
    // header and the credential is the key.
    if (v2) {
      ASSERT_EQ(CreateV2Header(f, credential, key, error), 0) << error.c_str();
    } else {
      key = credential;
    }
    // Holds key as the current database key while the settings record and the records are
    // encrypted.
    CurrentKeyGuard guard(key);
    DBConfigHeader config;
    ASSERT_EQ(config.SetCheckText("users test"), 1);
    for (int i = 0; i < kConfigFieldCount; ++i) {
      config.SetFieldName(i, DBDefinition::DefaultFieldName(i));
    }
    ASSERT_TRUE(config.WriteAndFlush(f, 1));
    // Each record gets eight fields and is saved with Save(1). RecordsReadBack later expects all
    // eight fields back unchanged.
    for (const char* title : kTitles) {
      Record r(db.get(), 8);
      for (unsigned i = 0; i < 8; ++i) {
        ASSERT_EQ(SetRecordFieldText(r, i, FieldValue(title, i).c_str()), 1);
      }
      ASSERT_EQ(r.Save(1), 1) << title;
    }
    // Flush comes first so the MAC, written only for v2, is computed over data already on disk.
    ASSERT_EQ(db->Flush(), 0);
    if (v2) {
      ASSERT_EQ(WriteDatabaseMAC(f, key, error), 0) << error.c_str();
    }
    ASSERT_EQ(db->Close(), 0);
  }

  // Clears any key left as current by the suite's creation or by an earlier test, then copies both
  // file pairs into this test's directory. Open, Data and Area all refer to these copies.
  void SetUp() override {
    WipeCurrentDatabaseKey();
    for (const char* name : {"v2", "v1"}) {
      for (const char* ext : {".ehd", ".ehx"}) {
        std::filesystem::copy_file(suite_dir_->File(std::string(name) + ext),
                                   dir_.File(std::string(name) + ext));
      }
    }
  }
  // The current key and the cell compare mode are process-wide settings. Resetting them keeps one
  // test's unlock from making the next test's reads succeed.
  void TearDown() override {
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
  }

  std::string Data(const char* name = "v2") const { return dir_.File(std::string(name) + ".ehd"); }
  std::string Index(const char* name = "v2") const { return dir_.File(std::string(name) + ".ehx"); }

  // mode is passed through to OpenObjectDatabase. Tests use 2 to add or remove users and 0 to open
  // for unlocking. A failed open returns null after recording a failed expectation with the error
  // text.
  std::unique_ptr<gxObjectDatabase> Open(const char* name = "v2", int mode = 2) {
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(Data(name).c_str(), Index(name).c_str(), mode, error));
    EXPECT_NE(db, nullptr) << error.c_str();
    return db;
  }

  // Reads the users area through a fresh DBAuth and lists the blocks in stored order, so an
  // appended user is the last entry. The check that block_count equals the list length keeps the
  // counter and the list consistent with each other.
  static std::vector<BlockView> Blocks(gxDatabase* f) {
    DBAuth auth(f);
    EXPECT_EQ(auth.ReadUsers(), 0) << auth.ErrorText();
    std::vector<BlockView> v;
    for (auto* n = auth.users.Head(); n; n = n->next) {
      const UserBlock& b = n->data;
      v.push_back({S(b.user_name), b.AuthKind(), b.WrapScheme(), b.Version(),
                   b.CiphertextLength(), b.header.protected_length.Get()});
    }
    EXPECT_EQ(auth.block_count, static_cast<std::int32_t>(v.size()));
    return v;
  }

  // The raw bytes of the entire users area. Tests compare them before and after a refused add or
  // removal to show nothing was written.
  Bytes Area(const char* name = "v2") const { return ReadBytes(Data(name), kAreaAt, kUsersAreaSize); }

  // Records that read back whole under the current key.
  static int RecordsReadBack(gxObjectDatabase* db) {
    // Title lookups and field reads run with case-ignoring cell compare switched on by the guard,
    // matching how the records were stored and found.
    CellCaseModeGuard mode(true);
    int whole = 0;
    for (const char* title : kTitles) {
      Record r(db, 8);
      // A record whose title is not found is skipped, not failed. Under a wrong key the count
      // therefore drops below 3 instead of aborting the loop.
      if (r.FindByTitle(wxString::FromUTF8(title)) != 1) continue;
      bool ok = true;
      for (unsigned i = 0; i < 8; ++i) {
        SecureBuffer text;
        ok = ok && GetRecordFieldText(r, i, text) == kCellHasText &&
             std::string(text.chars(), text.length()) == FieldValue(title, i);
      }
      if (ok) ++whole;
    }
    return whole;
  }

  // Opens the file pair afresh, unlocks it with the RSA key as user and
  // checks what the key gives. Returns the status; message gets the text.
  int OpenWithRsa(const RsaPems& pems, const std::string& user, const char* pass,
                  std::string* message = nullptr, const char* name = "v2") {
    // The key is wiped first, so a success can only come from this unlock and not from a key left
    // as current earlier.
    WipeCurrentDatabaseKey();
    std::unique_ptr<gxObjectDatabase> db = Open(name, 0);
    // -100 is outside every status DBAuth returns, so a failed open cannot pass for an unlock
    // result.
    if (!db) return -100;
    DBAuth auth(db->DataFile());
    const int rc = auth.OpenWithRsaKey(pems.private_pem.data(), pems.private_pem.size(), U(user),
                                       pass);
    // The returned code and Status() must agree. On success all three records must read back under
    // the new current key; on failure no current key may be left.
    EXPECT_EQ(rc, auth.Status());
    if (message) *message = auth.ErrorText();
    if (rc == 0) {
      EXPECT_EQ(RecordsReadBack(db.get()), 3);
    } else {
      EXPECT_TRUE(CurrentDatabaseKey().IsEmpty());
    }
    return rc;
  }

  // Wraps the key reached from credential for a user with the RSA public key. The credential may
  // be the password, the v1 key or the v2 key blob. oaep_v1 only matters for v1 databases: false
  // stores scheme 1 (PKCS#1 v1.5) and true stores scheme 2 (OAEP), as the v1 test shows.
  int AddRsa(gxDatabase* f, const SecureBuffer& credential, const RsaPems& pems,
             const std::string& user, std::string* message = nullptr, bool oaep_v1 = false) {
    DBAuth auth(f);
    const int rc = auth.AddRsaUser(credential, pems.public_pem.data(), pems.public_pem.size(),
                                   U(user), nullptr, oaep_v1);
    if (message) *message = auth.ErrorText();
    EXPECT_EQ(rc, auth.Status());
    return rc;
  }

  // Checks the database against the suite's v2 key. It is used only on v2 copies, since v1
  // databases carry no MAC.
  static int Integrity(gxObjectDatabase* db) {
    UString message;
    const int rc = CheckDatabaseIntegrity(db, *v2_key_, message);
    EXPECT_EQ(rc, 0) << message.c_str();
    return rc;
  }

  TempDir dir_;
  // Pointers because these objects are created in SetUpTestSuite and must live until
  // TearDownTestSuite, across all tests of the suite.
  static TempDir* suite_dir_;
  static SecureBuffer* v2_key_;
  static RsaPems* rsa_;
  static RsaPems* other_rsa_;
  static RsaPems* small_rsa_;
};
TempDir* DBAuthTest::suite_dir_ = nullptr;
SecureBuffer* DBAuthTest::v2_key_ = nullptr;
RsaPems* DBAuthTest::rsa_ = nullptr;
RsaPems* DBAuthTest::other_rsa_ = nullptr;
RsaPems* DBAuthTest::small_rsa_ = nullptr;

TEST_F(DBAuthTest, RsaUserAddedWithThePasswordOpensTheDatabase) {
  {
    std::unique_ptr<gxObjectDatabase> db = Open();
    ASSERT_NE(db, nullptr);
    // A fresh database's users area is random bytes: no users.
    EXPECT_TRUE(Blocks(db->DataFile()).empty());
    // The add runs inside the crash-safe saves of a registered database.
    DatabaseMacHook hook;
    hook.key = v2_key_;
    ASSERT_EQ(RegisterDatabaseWithMac(db.get(), Data().c_str(), &hook), 0);
    std::string message;
    ASSERT_EQ(AddRsa(db->DataFile(), Secret(kPassword), *rsa_, "alice", &message), 0) << message;
    EXPECT_EQ(message, "");
    // The derived key became the current key.
    EXPECT_TRUE(CurrentDatabaseKey() == *v2_key_);
    UnregisterOpenDatabase(db.get());
  }
  std::unique_ptr<gxObjectDatabase> db = Open("v2", 0);
  const std::vector<BlockView> blocks = Blocks(db->DataFile());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].name, "alice");
  // The numbers mean: kind 1 is an RSA key user, scheme 3 is the v2 wrap, and 256 is the
  // ciphertext size of a 2048-bit key.
  EXPECT_EQ(blocks[0].kind, 1u);
  EXPECT_EQ(blocks[0].scheme, 3u);
  EXPECT_EQ(blocks[0].version, 2026103u);
  EXPECT_EQ(blocks[0].cipher_len, 256u);
  EXPECT_EQ(blocks[0].protected_len, 288u);
  // The area was written, the MAC rewritten over it: the check passes.
  Integrity(db.get());
  db.reset();
  // After the saves complete, no journal file may remain beside the data file.
  EXPECT_FALSE(std::filesystem::exists(Data() + ".jnl"));

  ASSERT_EQ(OpenWithRsa(*rsa_, "alice", kPemPass), 0);
  EXPECT_TRUE(CurrentDatabaseKey() == *v2_key_);
}

TEST_F(DBAuthTest, WrongKeysAndNamesAreRefusedWithTheirTexts) {
  // No users at all.
  std::string message;
  // With no blocks at all, the refusal has its own text rather than a per-user one.
  EXPECT_EQ(OpenWithRsa(*rsa_, "alice", kPemPass, &message), -1);
  EXPECT_EQ(message, "No authorized RSA users found in encrypted DB file");
  {
    std::unique_ptr<gxObjectDatabase> db = Open();
    ASSERT_EQ(AddRsa(db->DataFile(), *v2_key_, *rsa_, "alice"), 0);
  }
  struct Case {
    const RsaPems* key;
    const char* user;
    const char* pass;
    int status;
    std::string text;
  };
  // The cases are: another key pair fails at RSA decryption; a wrong or missing PEM passphrase
  // fails earlier, at reading the private key; "Alice" shows that user names are matched
  // case-sensitively, and it returns -1 with the no-access text.
  const Case cases[] = {
      {other_rsa_, "alice", kPemPass, RSA_ERROR_PRIVATE_KEY_DECRYPT,
       std::string("RSA private key decrypt failed ") + RsaErrorName(RSA_ERROR_PRIVATE_KEY_DECRYPT)},
      {rsa_, "alice", "wrong passphrase", RSA_ERROR_PRIVATE_KEY_READ,
       std::string("RSA private key decrypt failed ") + RsaErrorName(RSA_ERROR_PRIVATE_KEY_READ)},
      {rsa_, "alice", nullptr, RSA_ERROR_PRIVATE_KEY_READ,
       std::string("RSA private key decrypt failed ") + RsaErrorName(RSA_ERROR_PRIVATE_KEY_READ)},
      {rsa_, "Alice", kPemPass, -1,
       "The private RSA key provided for user Alice does not have access to decrypt the "
       "database"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenWithRsa(*c.key, c.user, c.pass, &message), c.status) << c.text;
    EXPECT_EQ(message, c.text);
  }
}

TEST_F(DBAuthTest, TamperedBlocksFailTheTagCheck) {
  {
    std::unique_ptr<gxObjectDatabase> db = Open();
    ASSERT_EQ(AddRsa(db->DataFile(), *v2_key_, *rsa_, "alice"), 0);
  }
  const Bytes original = Area();
  // A flipped tag byte.
  Bytes area = original;
  // Blocks start with a 60-byte header followed by the 256-byte ciphertext, so this flips the
  // sixth byte of the tag that follows it.
  area[60 + 256 + 5] ^= 0x01;
  WriteBytes(Data(), kAreaAt, area);
  std::string message;
  EXPECT_EQ(OpenWithRsa(*rsa_, "alice", kPemPass, &message), -1);
  EXPECT_EQ(message, "Message authentication failed bad HMAC for RSA ciphertext");

  // A ciphertext swapped for another valid encryption of salt | secret
  // (here: a fresh salt and the right master key) decrypts, but the tag
  // was made over the old ciphertext.
  Bytes plain(8, 0x55);
  const unsigned char* master = KeyBlobSubKey(*v2_key_, KeyBlob::kMasterKey);
  plain.insert(plain.end(), master, master + 32);
  unsigned char cipher[512];
  std::size_t cipher_len = 0;
  ASSERT_EQ(RsaPublicEncrypt(rsa_->public_pem.data(), rsa_->public_pem.size(), plain.data(),
                             plain.size(), cipher, sizeof cipher, &cipher_len, kRsaOaepPadding,
                             nullptr),
            0);
  ASSERT_EQ(cipher_len, 256u);
  area = original;
  std::memcpy(area.data() + 60, cipher, cipher_len);
  WriteBytes(Data(), kAreaAt, area);
  EXPECT_EQ(OpenWithRsa(*rsa_, "alice", kPemPass, &message), -1);
  EXPECT_EQ(message, "Message authentication failed bad HMAC for RSA ciphertext");

  // A flipped ciphertext byte no longer decrypts at all (OAEP).
  area = original;
  // A changed ciphertext byte breaks the OAEP padding check. The status is therefore the RSA
  // decrypt error, returned before any tag is checked.
  area[60 + 17] ^= 0x80;
  WriteBytes(Data(), kAreaAt, area);
  EXPECT_EQ(OpenWithRsa(*rsa_, "alice", kPemPass, &message), RSA_ERROR_PRIVATE_KEY_DECRYPT);

  // Restoring the original area must unlock again, so each failure above came from its own edit.
  WriteBytes(Data(), kAreaAt, original);
  EXPECT_EQ(OpenWithRsa(*rsa_, "alice", kPemPass, &message), 0) << message;
}

TEST_F(DBAuthTest, DuplicatesNamesAndKeySizes) {
  std::unique_ptr<gxObjectDatabase> db = Open();
  gxDatabase* f = db->DataFile();
  ASSERT_EQ(AddRsa(f, *v2_key_, *rsa_, "alice"), 0);
  // Every refusal below must leave the area byte for byte as it was after alice's block.
  const Bytes after_first = Area();

  struct Case {
    const RsaPems* key;
    std::string user;
    int status;
    std::string text;
  };
  // A duplicate name returns 1 rather than -1, even with a different key. Names of 256 bytes and
  // empty names are refused, and a 1024-bit key fails the minimum-size check.
  const Case refused[] = {
      {other_rsa_, "alice", 1, "An RSA key for username alice already exists"},
      {rsa_, std::string(256, 'n'), -1, "The username must be 1 to 255 characters"},
      {rsa_, "", -1, "The username must be 1 to 255 characters"},
      {small_rsa_, "bob", -1,
       "The RSA key is 1024 bits, new access needs an RSA key of at least 2048 bits"},
  };
  for (const Case& c : refused) {
    std::string message;
    EXPECT_EQ(AddRsa(f, *v2_key_, *c.key, c.user, &message), c.status) << c.text;
    EXPECT_EQ(message, c.text);
    EXPECT_EQ(Area(), after_first) << c.text;
  }
  // 255 bytes are enough.
  const std::string longest(255, 'n');
  // A 255-byte name is the longest accepted. It is appended after alice, so it appears as the
  // second block.
  ASSERT_EQ(AddRsa(f, *v2_key_, *other_rsa_, longest), 0);
  const std::vector<BlockView> blocks = Blocks(f);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].name, longest);
  Integrity(db.get());
  db.reset();
  EXPECT_EQ(OpenWithRsa(*other_rsa_, longest, kPemPass), 0);
  EXPECT_EQ(OpenWithRsa(*rsa_, "alice", kPemPass), 0);
}

TEST_F(DBAuthTest, CheckRsaKeySizeFollowsThePolicy) {
  TempDir policy;
  const std::string path = policy.File("config");
  struct Case {
    const char* policy;  // null: no policy file
    std::size_t bytes;
    int allowed;
    std::string text;
  };
  // CheckRsaKeySize takes the modulus in bytes and reports bits, e.g. 255 bytes is 2040 bits. With
  // no policy file or DEFAULT the minimum is 2048 bits. FUTURE raises it to 3072 and names the
  // policy. Comment lines in the file are skipped. An allowed size leaves message untouched.
  const Case cases[] = {
      {nullptr, 256, 1, ""},
      {nullptr, 255, 0, "The RSA key is 2040 bits, new access needs an RSA key of at least 2048 bits"},
      {nullptr, 0, 0, "The RSA key is 0 bits, new access needs an RSA key of at least 2048 bits"},
      {"DEFAULT\n", 128, 0, "The RSA key is 1024 bits, new access needs an RSA key of at least 2048 bits"},
      {"# comment\nFUTURE\n", 384, 1, ""},
      {"# comment\nFUTURE\n", 256, 0,
       "The RSA key is 2048 bits, new access needs an RSA key of at least 3072 bits (crypto "
       "policy FUTURE)"},
  };
  for (const Case& c : cases) {
    if (c.policy) {
      ASSERT_TRUE(crypto_test::WriteFile(path, c.policy));
      crypto_policy_testing::SetPolicyPath(path.c_str());
    } else {
      crypto_policy_testing::SetPolicyPath(policy.File("missing").c_str());
    }
    UString message("untouched");
    EXPECT_EQ(CheckRsaKeySize(c.bytes, message), c.allowed) << c.bytes;
    EXPECT_EQ(S(message), c.allowed ? "untouched" : c.text) << c.bytes;
  }
  // The policy path is process-wide, so it is reset for the tests that follow.
  crypto_policy_testing::SetPolicyPath(nullptr);
}

TEST_F(DBAuthTest, WrongCredentialAddsNothing) {
  std::unique_ptr<gxObjectDatabase> db = Open();
  const Bytes before = Area();
  std::string message;
  // A wrong password is refused by the key check before anything is written.
  EXPECT_NE(AddRsa(db->DataFile(), Secret("not the password"), *rsa_, "alice", &message), 0);
  EXPECT_EQ(message, "The password or key is not correct for this database");
  EXPECT_EQ(Area(), before);
  // A DBAuth with no data file refuses both adding and reading with the null-pointer text.
  DBAuth none;
  EXPECT_EQ(none.AddRsaUser(*v2_key_, rsa_->public_pem.data(), rsa_->public_pem.size(), U("x"),
                            nullptr),
            -1);
  EXPECT_STREQ(none.ErrorText(), "Error database pointer is null for DB auth");
  EXPECT_EQ(none.ReadUsers(), -1);
  EXPECT_STREQ(none.ErrorText(), "Error database pointer is null for DB auth");
}

TEST_F(DBAuthTest, UsersAreaIsCoveredByTheMac) {
  std::unique_ptr<gxObjectDatabase> db = Open();
  ASSERT_EQ(AddRsa(db->DataFile(), *v2_key_, *rsa_, "alice"), 0);
  EXPECT_EQ(Integrity(db.get()), 0);
  db.reset();
  // One byte of the random tail behind the blocks, changed outside the
  // program: the MAC no longer matches.
  Bytes byte = ReadBytes(Data(), kAreaAt + 60000, 1);
  byte[0] ^= 0x01;
  WriteBytes(Data(), kAreaAt + 60000, byte);
  db = Open();
  UString message;
  EXPECT_EQ(CheckDatabaseIntegrity(db.get(), *v2_key_, message), 1);
  EXPECT_EQ(S(message),
            "The database integrity check failed: the database MAC does not match. The file may "
            "have been changed or tampered with outside this program.");
}

TEST_F(DBAuthTest, DamagedAreaIsRefusedAndNotWritten) {
  // A header whose ciphertext length is 8193 at the first slot.
  Bytes area = Area();
  // Seven little-endian 32-bit words make a block header at the start of the area, with a
  // ciphertext length of 8193 in the sixth word. The remaining bytes of the area stay as they
  // were.
  const std::uint32_t fields[] = {2023103u, 0xFEFEu, 1, 2, 8225, 8193, 8};
  for (int i = 0; i < 7; ++i) {
    for (int b = 0; b < 4; ++b) area[i * 4 + b] = static_cast<unsigned char>(fields[i] >> (8 * b));
  }
  WriteBytes(Data(), kAreaAt, area);
  std::unique_ptr<gxObjectDatabase> db = Open();
  DBAuth auth(db->DataFile());
  // A refused read leaves no partial state behind: the count, the bytes used and the list all stay
  // empty.
  EXPECT_EQ(auth.ReadUsers(), -1);
  EXPECT_STREQ(auth.ErrorText(), "Invalid block in static auth area of DB file");
  EXPECT_EQ(auth.block_count, 0);
  EXPECT_EQ(auth.bytes_used, 0u);
  EXPECT_TRUE(auth.users.IsEmpty());

  std::string message;
  // Adding and removing both read the area first, so both refuse with the same text and write
  // nothing.
  EXPECT_EQ(AddRsa(db->DataFile(), *v2_key_, *rsa_, "alice", &message), -1);
  EXPECT_EQ(message, "Invalid block in static auth area of DB file");
  EXPECT_EQ(Area(), area);
  UString error;
  EXPECT_EQ(DBAuth::RemoveUser(db->DataFile(), *v2_key_, 0, U("alice"), error), -1);
  EXPECT_EQ(S(error), "Invalid block in static auth area of DB file");
  EXPECT_EQ(Area(), area);
}

TEST_F(DBAuthTest, AreaThatWouldOverflowIsNotWritten) {
  std::unique_ptr<gxObjectDatabase> db = Open();
  gxDatabase* f = db->DataFile();
  ASSERT_EQ(AddRsa(f, *v2_key_, *rsa_, "alice"), 0);
  // Fill the area up with large blocks until fewer than 356 bytes (one more
  // 2048-bit block for "bob") are left.
  DBAuth auth(f);
  ASSERT_EQ(auth.ReadUsers(), 0);
  std::uint32_t used = auth.bytes_used;
  Bytes cipher(8192, 0x33);
  unsigned char tag[32] = {};
  int n = 0;
  // Blocks are appended until fewer than 356 bytes, one 2048-bit block for bob, remain. Each
  // filler's ciphertext is capped at 8192 and sized to leave about 200 bytes. With 1000 bytes
  // left, room is 1000-100=900 and len is 700. room-200 cannot wrap around, because the loop only
  // runs with at least 356 bytes left, so room is at least 256.
  while (kUsersAreaSize - used >= 356) {
    const std::uint32_t room = kUsersAreaSize - used - 60 - 32 - 8;
    const std::uint32_t len = std::min<std::uint32_t>(8192, room - 200);
    UserBlock b;
    b.header.auth_kind = 2u;
    b.header.wrap_scheme = 3u;
    ASSERT_EQ(b.SetCiphertext(cipher.data(), len), 1);
    ASSERT_EQ(b.SetTag(tag), 1);
    ASSERT_EQ(b.SetUserName(U("fill" + std::to_string(n++))), 1);
    // Appended to the list ReadUsers filled, so alice's block stays first. used follows
    // StoredLength, the same count the loop's condition checks.
    ASSERT_NE(auth.users.Append(b), nullptr);
    used += static_cast<std::uint32_t>(b.StoredLength());
  }
  // The list is serialised, the area is written, and the MAC is rewritten over it. Only then does
  // Integrity pass on the full area.
  ASSERT_EQ(auth.SerializeUsers(), 0);
  ASSERT_EQ(auth.WriteUsers(), 0);
  UString m;
  ASSERT_EQ(WriteDatabaseMAC(f, *v2_key_, m), 0) << m.c_str();
  const Bytes full = Area();

  std::string message;
  EXPECT_EQ(AddRsa(f, *v2_key_, *other_rsa_, "bob", &message), -1);
  EXPECT_EQ(message, "Out of free space in static data area");
  EXPECT_EQ(Area(), full);
  Integrity(db.get());
}

TEST_F(DBAuthTest, FailedMacRewritePutsTheAreaBack) {
  std::unique_ptr<gxObjectDatabase> db = Open();
  gxDatabase* f = db->DataFile();
  // Damage the field count of the first record: the MAC can no longer be
  // computed, so the new user must not stay in the area.
  struct Found {
    std::int64_t object = 0;
  } found;
  UString m;
  // The callback keeps the address of the object it is handed and returns 1; the walk's own result
  // must also be 1.
  ASSERT_EQ(ForEachDatabaseObject(
                f,
                [](void* ctx, std::int64_t, std::int64_t object, const unsigned char*,
                   std::uint32_t) {
                  static_cast<Found*>(ctx)->object = object;
                  return 1;
                },
                &found, m),
            1);
  ASSERT_GT(found.object, 0);
  // The database is closed before the raw write, so the four bytes at offset 16 of that object are
  // changed in the file itself.
  db.reset();
  WriteBytes(Data(), found.object + 16, {0xFF, 0xFF, 0, 0});
  const Bytes before = Area();
  db = Open();
  std::string message;
  // The add reaches the MAC rewrite, which fails on the damaged object. The area must then be put
  // back exactly.
  EXPECT_EQ(AddRsa(db->DataFile(), *v2_key_, *rsa_, "alice", &message), -1);
  EXPECT_EQ(message, "A database object is damaged");
  EXPECT_EQ(Area(), before);
}

TEST_F(DBAuthTest, RemoveUserTakesEveryBlockOfTheName) {
  softhsm_test::KeyFiles card_key;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(dir_.path(), "card", "RSA", 2048, "Card User", card_key));
  std::unique_ptr<gxObjectDatabase> db = Open();
  gxDatabase* f = db->DataFile();
  ASSERT_EQ(AddRsa(f, *v2_key_, *rsa_, "alice"), 0);
  ASSERT_EQ(AddRsa(f, *v2_key_, *other_rsa_, "bob"), 0);
  {
    // A smart card block for alice through the card's exported certificate.
    SmartCardContext card;
    UString m;
    ASSERT_EQ(ReadSmartCardCertFile(card, card_key.cert_pem.c_str(), m), 0) << m.c_str();
    DBAuth auth(f);
    // true uses the certificate already loaded into the context, here read from the exported file,
    // so no card access is needed. A second card block for the same name returns 1.
    ASSERT_EQ(auth.AddSmartCardUser(card, true, *v2_key_, U("alice")), 0) << auth.ErrorText();
    ASSERT_EQ(auth.AddSmartCardUser(card, true, *v2_key_, U("alice")), 1);
    EXPECT_STREQ(auth.ErrorText(), "A smart card cert for username alice already exists");
  }
  ASSERT_EQ(Blocks(f).size(), 3u);

  UString error;
  // Nothing of that kind or name: refused, area unchanged.
  const Bytes before = Area();
  // Removal needs a block matching both the kind and the name. bob has no block of kind 2, and zed
  // has no block at all.
  EXPECT_EQ(DBAuth::RemoveUser(f, *v2_key_, 2, U("bob"), error), -1);
  EXPECT_EQ(S(error), "User bob has no RSA key or smart card access");
  EXPECT_EQ(DBAuth::RemoveUser(f, *v2_key_, 0, U("zed"), error), -1);
  EXPECT_EQ(S(error), "User zed has no RSA key or smart card access");
  // A key of another database, or a wrong password: refused.
  SecureBuffer wrong = *v2_key_;
  // Flipping one byte of the key-check subkey in a copy of the blob makes the key check fail
  // before anything is removed.
  wrong.data()[KeyBlob::KeyOffset(KeyBlob::kKeyCheckKey) + 3] ^= 1;
  EXPECT_EQ(DBAuth::RemoveUser(f, wrong, 0, U("alice"), error), -1);
  EXPECT_EQ(S(error), "The password or key is not correct for this database");
  EXPECT_EQ(Area(), before);

  // Kind 0 takes alice's RSA and smart card blocks; bob stays and the MAC
  // covers the new area.
  EXPECT_EQ(DBAuth::RemoveUser(f, Secret(kPassword), 0, U("alice"), error), 0) << error.c_str();
  std::vector<BlockView> blocks = Blocks(f);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].name, "bob");
  Integrity(db.get());
  db.reset();
  std::string message;
  EXPECT_EQ(OpenWithRsa(*rsa_, "alice", kPemPass, &message), -1);
  EXPECT_EQ(message, "The private RSA key provided for user alice does not have access to decrypt "
                     "the database");
  EXPECT_EQ(OpenWithRsa(*other_rsa_, "bob", kPemPass), 0);

  // A given kind takes only its own blocks.
  db = Open();
  f = db->DataFile();
  ASSERT_EQ(AddRsa(f, *v2_key_, *rsa_, "bob2"), 0);
  // Names are matched whole: kind 3 with "bob" removes bob's block, while bob2, wrapped for the
  // same RSA key, stays.
  EXPECT_EQ(DBAuth::RemoveUser(f, *v2_key_, 3, U("bob"), error), 0) << error.c_str();
  blocks = Blocks(f);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].name, "bob2");
  Integrity(db.get());
}

TEST_F(DBAuthTest, V1DatabaseUsersGetTheCredential) {
  std::unique_ptr<gxObjectDatabase> db = Open("v1");
  gxDatabase* f = db->DataFile();
  ASSERT_EQ(AddRsa(f, Secret(kV1Key), *rsa_, "alice"), 0);
  ASSERT_EQ(AddRsa(f, Secret(kV1Key), *other_rsa_, "bob", nullptr, true), 0);
  const std::vector<BlockView> blocks = Blocks(f);
  ASSERT_EQ(blocks.size(), 2u);
  // On v1 both blocks carry version 2023103. The default add stores scheme 1 and the oaep_v1 add
  // stores scheme 2.
  EXPECT_EQ(blocks[0].scheme, 1u);
  EXPECT_EQ(blocks[0].version, 2023103u);
  EXPECT_EQ(blocks[1].scheme, 2u);
  EXPECT_EQ(blocks[1].version, 2023103u);
  // A hybrid user needs v2.
  {
    DBAuth auth(f);
    // The ML-KEM file is never read here: the v1 database is refused first, so the path need not
    // exist.
    auth.mlkem_public_key_file = dir_.File("any.pem").c_str();
    EXPECT_EQ(auth.AddRsaUser(Secret(kV1Key), rsa_->public_pem.data(), rsa_->public_pem.size(),
                              U("carol"), nullptr),
              -1);
    EXPECT_STREQ(auth.ErrorText(),
                 "A quantum-resistant user needs a v2 database, upgrade it first with "
                 "--upgrade-db");
  }
  db.reset();
  ASSERT_EQ(OpenWithRsa(*rsa_, "alice", kPemPass, nullptr, "v1"), 0);
  // On a v1 database the unlock makes the v1 key itself current, not a key blob.
  EXPECT_TRUE(CurrentDatabaseKey() == Secret(kV1Key));
  ASSERT_EQ(OpenWithRsa(*other_rsa_, "bob", kPemPass, nullptr, "v1"), 0);
  EXPECT_TRUE(CurrentDatabaseKey() == Secret(kV1Key));

  // FIPS mode refuses the PKCS#1 v1.5 block even with the right key, and
  // still opens the OAEP one.
  const std::string data = Data("v1");
  const RsaPems alice = *rsa_, bob = *other_rsa_;
  // The FIPS run happens in a separate process. alice's scheme 1 block is refused with the PKCS#1
  // v1.5 text even with the right private key, while bob's OAEP block still opens.
  const std::string result = crypto_test::RunWithCrypto(kCryptoModeFips, [&]() -> std::string {
    CHILD_CHECK(IsFipsMode() == 1);
    gxDatabase file;
    CHILD_CHECK(file.Open(data.c_str(), 0) == 0);
    DBAuth auth(&file);
    CHILD_CHECK(auth.OpenWithRsaKey(alice.private_pem.data(), alice.private_pem.size(), U("alice"),
                                    kPemPass) == -1);
    const std::string expected =
        "The RSA key block of user alice uses PKCS#1 v1.5 padding (added before 2026.101), which "
        "FIPS mode does not allow. Open the database with the password or with --no-fips, and "
        "rekey it (--rekey) to rewrap the user with OAEP";
    if (expected != auth.ErrorText()) return std::string("text: ") + auth.ErrorText();
    DBAuth auth2(&file);
    const int rc =
        auth2.OpenWithRsaKey(bob.private_pem.data(), bob.private_pem.size(), U("bob"), kPemPass);
    if (rc != 0) return std::string("bob: ") + auth2.ErrorText();
    return "";
  });
  EXPECT_EQ(result, "");
}

TEST_F(DBAuthTest, HybridRsaUserNeedsBothKeys) {
  const std::string mlkem_private = dir_.File("mlkem.pem");
  const std::string mlkem_public = dir_.File("mlkem.pub.pem");
  ASSERT_TRUE(WriteMlKemPair(mlkem_private, mlkem_public));
  std::unique_ptr<gxObjectDatabase> db = Open();
  gxDatabase* f = db->DataFile();
  {
    DBAuth auth(f);
    // With an ML-KEM public key set, the add produces a hybrid block. A second add for alice
    // returns 1 whichever kind it would make.
    auth.mlkem_public_key_file = mlkem_public.c_str();
    ASSERT_EQ(auth.AddRsaUser(*v2_key_, rsa_->public_pem.data(), rsa_->public_pem.size(),
                              U("alice"), nullptr),
              0)
        << auth.ErrorText();
    // A second hybrid or plain RSA block for alice is refused.
    EXPECT_EQ(auth.AddRsaUser(*v2_key_, rsa_->public_pem.data(), rsa_->public_pem.size(),
                              U("alice"), nullptr),
              1);
    EXPECT_STREQ(auth.ErrorText(), "User alice already has RSA key access, remove it first");
  }
  const std::vector<BlockView> blocks = Blocks(f);
  ASSERT_EQ(blocks.size(), 1u);
  // Kind 3 and scheme 4 mark the hybrid RSA user. The ciphertext holds the 256 RSA bytes plus 1628
  // more, so it is longer than an RSA-only block.
  EXPECT_EQ(blocks[0].kind, 3u);
  EXPECT_EQ(blocks[0].scheme, 4u);
  EXPECT_EQ(blocks[0].version, 2026103u);
  EXPECT_EQ(blocks[0].cipher_len, 256u + 1628u);
  Integrity(db.get());
  db.reset();

  // Without the ML-KEM key: told to give it.
  std::string message;
  EXPECT_EQ(OpenWithRsa(*rsa_, "alice", kPemPass, &message), -1);
  EXPECT_EQ(message,
            "User alice is a quantum-resistant (RSA key + ML-KEM-1024) user, give the user's "
            "ML-KEM key file with --pq-key");

  // Each call unlocks a fresh read-only open with both the ML-KEM key and its passphrase given.
  // Only the RSA private key varies, so other_rsa_ fails at RSA decryption even with the correct
  // ML-KEM key.
  auto open = [&](const RsaPems& pems, std::string* text) {
    WipeCurrentDatabaseKey();
    std::unique_ptr<gxObjectDatabase> ro = Open("v2", 0);
    DBAuth auth(ro->DataFile());
    auth.mlkem_private_key_file = mlkem_private.c_str();
    auth.mlkem_passphrase = Secret(kMlKemPass);
    const int rc =
        auth.OpenWithRsaKey(pems.private_pem.data(), pems.private_pem.size(), U("alice"), kPemPass);
    *text = auth.ErrorText();
    if (rc == 0) {
      EXPECT_EQ(RecordsReadBack(ro.get()), 3);
    }
    return rc;
  };
  ASSERT_EQ(open(*rsa_, &message), 0) << message;
  EXPECT_TRUE(CurrentDatabaseKey() == *v2_key_);
  EXPECT_NE(open(*other_rsa_, &message), 0);
  EXPECT_EQ(message, std::string("RSA private key decrypt failed ") +
                         RsaErrorName(RSA_ERROR_PRIVATE_KEY_DECRYPT));
}

// Smart card users on a SoftHSM2 token.
class DBAuthCardTest : public DBAuthTest {
 protected:
  // Builds the card for every test: 2048-bit RSA key files, a token "Card A" initialised with
  // kPin, and the key imported with id "01", the id Prepare selects.
  void SetUp() override {
    DBAuthTest::SetUp();
    ASSERT_TRUE(hsm_.ok());
    ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), "rsa", "RSA", 2048, "Card User", key_));
    ASSERT_TRUE(hsm_.InitToken("Card A", kPin, &slot_));
    ASSERT_TRUE(hsm_.Import("Card A", kPin, key_, "01", "Card key"));
  }
  // Selects the SoftHSM module, certificate id "01" and the given PIN. Tests pass a wrong PIN or
  // change the id afterwards.
  static void Prepare(SmartCardContext& card, const char* pin) {
    card.SetModulePath(softhsm_test::kSoftHsmModule);
    card.SetCertId("01");
    card.SetPin(pin, std::strlen(pin));
  }

  softhsm_test::SoftHsm hsm_;
  softhsm_test::KeyFiles key_;
  CK_SLOT_ID slot_ = 0;
};

TEST_F(DBAuthCardTest, SmartCardUserOpensTheDatabaseWithItsPin) {
  {
    std::unique_ptr<gxObjectDatabase> db = Open();
    SmartCardContext card;
    Prepare(card, kPin);
    DBAuth auth(db->DataFile());
    // false reads the certificate from the card itself. The password is the credential, and the
    // resulting block is kind 2 with scheme 3.
    ASSERT_EQ(auth.AddSmartCardUser(card, false, Secret(kPassword), U("carol")), 0)
        << auth.ErrorText();
    const std::vector<BlockView> blocks = Blocks(db->DataFile());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].kind, 2u);
    EXPECT_EQ(blocks[0].scheme, 3u);
    EXPECT_EQ(blocks[0].version, 2026103u);
    Integrity(db.get());
  }
  WipeCurrentDatabaseKey();
  {
    std::unique_ptr<gxObjectDatabase> db = Open("v2", 0);
    SmartCardContext card;
    Prepare(card, kPin);
    DBAuth auth(db->DataFile());
    ASSERT_EQ(auth.OpenWithSmartCard(card, U("carol")), 0) << auth.ErrorText();
    EXPECT_TRUE(CurrentDatabaseKey() == *v2_key_);
    EXPECT_EQ(RecordsReadBack(db.get()), 3);
    // No RSA key user of that name.
    DBAuth rsa(db->DataFile());
    EXPECT_EQ(rsa.OpenWithRsaKey(rsa_->private_pem.data(), rsa_->private_pem.size(), U("carol"),
                                 kPemPass),
              -1);
    EXPECT_STREQ(rsa.ErrorText(),
                 "The private RSA key provided for user carol does not have access to decrypt "
                 "the database");
    DBAuth other(db->DataFile());
    EXPECT_EQ(other.OpenWithSmartCard(card, U("dave")), -1);
    EXPECT_STREQ(other.ErrorText(),
                 "The smart card provided for user dave does not have access to decrypt the "
                 "database");
  }

  // A wrong PIN (in a child: the first failed login stops every later PIN
  // of the process).
  const std::string data = Data();
  const std::string result = crypto_test::RunInChild([&]() -> std::string {
    WipeCurrentDatabaseKey();
    gxDatabase file;
    CHILD_CHECK(file.Open(data.c_str(), 0) == 0);
    SmartCardContext card;
    Prepare(card, "999999");
    DBAuth auth(&file);
    const int rc = auth.OpenWithSmartCard(card, U("carol"));
    // A wrong PIN returns the card's own code. The message adds the cert id to the card's error
    // text, which must begin with the PIN-incorrect text.
    CHILD_CHECK(rc == kSmartCardPinIncorrect);
    CHILD_CHECK(card.error_code() == kSmartCardPinIncorrect);
    const std::string expected =
        std::string("Smart card private key decrypt failed for cert ID 01 ") + card.error_text();
    if (expected != auth.ErrorText()) return std::string("text: ") + auth.ErrorText();
    if (std::string(card.error_text()).rfind("Smart card PIN is incorrect", 0) != 0) {
      return std::string("card text: ") + card.error_text();
    }
    CHILD_CHECK(CurrentDatabaseKey().IsEmpty());
    return "";
  });
  EXPECT_EQ(result, "");
}

TEST_F(DBAuthCardTest, ExportedCertificateAddsAUserTheCardOpens) {
  SmartCardContext card;
  UString message("old");
  // DER is turned into PEM text.
  ASSERT_EQ(ReadSmartCardCertFile(card, key_.cert_der.c_str(), message), 0) << message.c_str();
  const std::string pem(reinterpret_cast<const char*>(card.cert_buffer()), card.cert_length());
  EXPECT_EQ(pem, key_.cert_pem_text);
  {
    std::unique_ptr<gxObjectDatabase> db = Open();
    DBAuth auth(db->DataFile());
    // true adds from the loaded certificate without touching the card. Opening later needs the
    // card and the PIN.
    ASSERT_EQ(auth.AddSmartCardUser(card, true, *v2_key_, U("dave")), 0) << auth.ErrorText();
    Integrity(db.get());
  }
  std::unique_ptr<gxObjectDatabase> db = Open("v2", 0);
  SmartCardContext reader;
  Prepare(reader, kPin);
  DBAuth auth(db->DataFile());
  ASSERT_EQ(auth.OpenWithSmartCard(reader, U("dave")), 0) << auth.ErrorText();
  EXPECT_TRUE(CurrentDatabaseKey() == *v2_key_);
}

TEST_F(DBAuthCardTest, HybridSmartCardUserNeedsCardAndMlKemKey) {
  const std::string mlkem_private = dir_.File("mlkem.pem");
  const std::string mlkem_public = dir_.File("mlkem.pub.pem");
  ASSERT_TRUE(WriteMlKemPair(mlkem_private, mlkem_public));
  {
    std::unique_ptr<gxObjectDatabase> db = Open();
    SmartCardContext card;
    Prepare(card, kPin);
    DBAuth auth(db->DataFile());
    auth.mlkem_public_key_file = mlkem_public.c_str();
    ASSERT_EQ(auth.AddSmartCardUser(card, false, *v2_key_, U("carol")), 0) << auth.ErrorText();
    const std::vector<BlockView> blocks = Blocks(db->DataFile());
    ASSERT_EQ(blocks.size(), 1u);
    // Kind 4 with scheme 4 marks the hybrid card user. Opening needs the card's PIN, the ML-KEM
    // key file and that file's passphrase.
    EXPECT_EQ(blocks[0].kind, 4u);
    EXPECT_EQ(blocks[0].scheme, 4u);
    Integrity(db.get());
  }
  std::unique_ptr<gxObjectDatabase> db = Open("v2", 0);
  SmartCardContext card;
  Prepare(card, kPin);
  DBAuth without(db->DataFile());
  EXPECT_EQ(without.OpenWithSmartCard(card, U("carol")), -1);
  EXPECT_STREQ(without.ErrorText(),
               "User carol is a quantum-resistant (Smart Card + ML-KEM-1024) user, give the "
               "user's ML-KEM key file with --pq-key");
  DBAuth wrong_pass(db->DataFile());
  wrong_pass.mlkem_private_key_file = mlkem_private.c_str();
  wrong_pass.mlkem_passphrase = Secret("not the passphrase");
  EXPECT_EQ(wrong_pass.OpenWithSmartCard(card, U("carol")), -1);
  EXPECT_EQ(std::string(wrong_pass.ErrorText()),
            "Cannot read the ML-KEM private key " + mlkem_private + " (wrong passphrase?)");

  DBAuth auth(db->DataFile());
  auth.mlkem_private_key_file = mlkem_private.c_str();
  auth.mlkem_passphrase = Secret(kMlKemPass);
  ASSERT_EQ(auth.OpenWithSmartCard(card, U("carol")), 0) << auth.ErrorText();
  // A successful open empties mlkem_passphrase.
  EXPECT_TRUE(auth.mlkem_passphrase.IsEmpty());
  EXPECT_TRUE(CurrentDatabaseKey() == *v2_key_);
  EXPECT_EQ(RecordsReadBack(db.get()), 3);
}

TEST_F(DBAuthCardTest, CertificateFilesThatAreRefused) {
  softhsm_test::KeyFiles ec;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), "ec", "EC", 256, "EC User", ec));
  const std::string junk = dir_.File("junk.crt");
  ASSERT_TRUE(crypto_test::WriteFile(junk, "not a certificate at all"));
  const std::string big = dir_.File("big.crt");
  ASSERT_TRUE(crypto_test::WriteFile(big, std::string(9000, 'A')));
  struct Case {
    std::string path;
    std::string text;
  };
  // The refusals cover: EC certificates in PEM and DER form, junk text that is neither certificate
  // form, a 9000-byte file over the buffer limit, and a missing file.
  const Case cases[] = {
      {ec.cert_pem, "The smart card cert in " + ec.cert_pem +
                        " does not hold an RSA key, EC keys are not supported"},
      {ec.cert_der, "The smart card cert in " + ec.cert_der +
                        " does not hold an RSA key, EC keys are not supported"},
      {junk, "The smart card cert file " + junk + " is not a PEM or DER X.509 cert"},
      {big, "Smart card cert file exceeds max buffer length"},
      {dir_.File("missing.crt"), "Error opening smart card cert file"},
  };
  for (const Case& c : cases) {
    SmartCardContext card;
    // The buffer first holds nine bytes, so the zero length checked after each refusal shows a
    // refusal clears it.
    ASSERT_EQ(card.SetCertBuffer("left over", 9), 0);
    UString message;
    EXPECT_EQ(ReadSmartCardCertFile(card, c.path.c_str(), message), -1) << c.path;
    EXPECT_EQ(S(message), c.text);
    EXPECT_EQ(card.cert_length(), 0u) << c.path;
  }
  // A PEM certificate stays as it was read.
  SmartCardContext card;
  UString message;
  ASSERT_EQ(ReadSmartCardCertFile(card, key_.cert_pem.c_str(), message), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(card.cert_buffer()), card.cert_length()),
            key_.cert_pem_text);

  // An EC key on the card: the classical add names the cause.
  ASSERT_TRUE(hsm_.Import("Card A", kPin, ec, "02", "EC key"));
  std::unique_ptr<gxObjectDatabase> db = Open();
  const Bytes before = Area();
  SmartCardContext reader;
  Prepare(reader, kPin);
  // Id "02" selects the imported EC key. The classical add fails at public-key encryption, and the
  // area stays unchanged.
  reader.SetCertId("02");
  DBAuth auth(db->DataFile());
  EXPECT_EQ(auth.AddSmartCardUser(reader, false, *v2_key_, U("erin")), -1);
  EXPECT_STREQ(auth.ErrorText(),
               "Smart card cert encrypt error Public key encrypt failed (the smart card key must "
               "be an RSA key, EC keys are not supported)");
  EXPECT_EQ(Area(), before);
}

}  // namespace

// Hybrid (RSA + ML-KEM-1024) user blocks on real v2 databases: each test
// database is created on disk as the program creates one (random static
// area, v2 header from a password, settings record with its check cell) and
// opened afresh read-only for the unlock. ML-KEM-1024 keys are made here and
// written to PEM files, the private one under a passphrase. The key
// schedule is checked against a computation of its own built from plain
// HMAC-SHA384 and SHA-384 calls.
#include "securedb/users/hybrid_block.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "securedb/users/credential_check.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_key_wrap.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/crypto/crypto_rsa.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/users/db_auth.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/key_blob.h"
#include "securedb/users/key_creation.h"
#include "securedb/crypto/mlkem_key.h"
#include "securedb/crypto/openssl_ptr.h"
#include "securedb/format/record.h"
#include "securedb/smart_card/smart_card_context.h"
#include "securedb/format/static_area.h"
#include "securedb/users/user_block.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "storage/storage_constants.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/softhsm_helpers.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char kMlKemPassphrase[] = "ml-kem key passphrase";
const char kPassword[] = "correct horse battery staple";
const char kCardPin[] = "123456";

// Copies exactly length() bytes instead of stopping at a NUL, so names and messages compare byte
// for byte.
std::string Text(const UString& s) { return std::string(s.c_str(), s.length()); }
// The size is cast to 32 bits because UString takes a 32-bit length.
UString U(const std::string& s) { return UString(s.data(), static_cast<std::uint32_t>(s.size())); }

// Used for passwords and passphrases, and for the "left over" value that a failing open must clear
// from its output key.
SecureBuffer Secret(const std::string& text) {
  SecureBuffer b;
  b.Load(text.data(), static_cast<std::uint32_t>(text.size()));
  return b;
}

// A short read is recorded as a test failure, but the vector is still returned so the calling test
// carries on.
Bytes RandomBytesOf(size_t n) {
  Bytes b(n);
  EXPECT_EQ(RandomBytes(b.data(), static_cast<int>(n)), static_cast<int>(n));
  return b;
}

// Big-endian, most significant byte first: 256 gives 00 00 01 00, the trailer the reference KBKDF
// appends.
Bytes BE32(std::uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

void Put(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void Put(Bytes& out, const std::string& more) { out.insert(out.end(), more.begin(), more.end()); }

// --- The key schedule, computed independently -----------------------------

// SP 800-108 counter mode, one block of HMAC-SHA384 cut to 32 bytes:
// HMAC(key, 00000001 | label | 00 | context | 00000100).
Bytes ReferenceKbkdf384(const Bytes& key, const std::string& label, const Bytes& context) {
  // Counter 1 comes first, and only one block is computed: one HMAC-SHA384 output is 48 bytes,
  // which already covers the 32 bytes asked for.
  Bytes message = BE32(1);
  Put(message, label);
  // A single zero byte separates the label from the context.
  message.push_back(0);
  Put(message, context);
  // The requested output length in bits: 32 bytes × 8 = 256.
  Put(message, BE32(256));
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  // EVP_Q_mac returns null on failure; on success len must be the full 48-byte SHA-384 size before
  // the result is cut down.
  EXPECT_NE(EVP_Q_mac(CryptoLibraryContext(), "HMAC", nullptr, "SHA384", nullptr, key.data(),
                      key.size(), message.data(), message.size(), out, sizeof(out), &len),
            nullptr);
  EXPECT_EQ(len, 48u);
  return Bytes(out, out + 32);
}

// Holds every input DeriveHybridKeys binds into its two keys. The tests change one field at a time
// to show that each one matters. The default auth kind 3 is the value the RSA key file blocks
// report.
struct ScheduleInput {
  std::uint32_t auth_kind = 3;
  Bytes database_id;
  std::string name;
  // shared is the ML-KEM shared secret and hybrid is the secret carried under RSA; both go into
  // the KDF key.
  Bytes shared;
  Bytes hybrid;
  // rsa_ct and mlkem_ct enter the schedule only through their SHA-384 transcript.
  Bytes rsa_ct;
  Bytes mlkem_ct;
};

// KEK and MAC key of the inputs.
std::pair<Bytes, Bytes> ReferenceKeys(const ScheduleInput& in) {
  // The KDF key is the shared secret followed by the hybrid secret, so its length is their sum,
  // e.g. 32 + 32 = 64.
  Bytes key = in.shared;
  Put(key, in.hybrid);
  // Hashing the RSA ciphertext followed by the ML-KEM ciphertext binds both into the keys with a
  // fixed 48 bytes. The wrapped key is not part of this hash.
  Bytes both = in.rsa_ct;
  Put(both, in.mlkem_ct);
  unsigned char transcript[EVP_MAX_MD_SIZE];
  size_t len = 0;
  EXPECT_EQ(EVP_Q_digest(CryptoLibraryContext(), "SHA384", nullptr, both.data(), both.size(),
                         transcript, &len),
            1);
  EXPECT_EQ(len, 48u);
  // The context is database id (16) | auth kind as BE32 (4) | name bytes | transcript (48); for
  // "alice" that is 16 + 4 + 5 + 48 = 73 bytes.
  Bytes context = in.database_id;
  Put(context, BE32(in.auth_kind));
  Put(context, in.name);
  context.insert(context.end(), transcript, transcript + len);
  // The same key and context under two different labels give a KEK and a MAC key that differ from
  // each other.
  return {ReferenceKbkdf384(key, "Tulmora hybrid KEK v1", context),
          ReferenceKbkdf384(key, "Tulmora hybrid MAC key v1", context)};
}

// The block tag is HMAC-SHA256 over the payload under the MAC key, so the result is 32 bytes.
Bytes HmacSha256Of(const Bytes& key, const unsigned char* data, size_t len) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t out_len = 0;
  EXPECT_NE(EVP_Q_mac(CryptoLibraryContext(), "HMAC", nullptr, "SHA256", nullptr, key.data(),
                      key.size(), data, len, out, sizeof(out), &out_len),
            nullptr);
  return Bytes(out, out + out_len);
}

// The outputs are prefilled with 0xAA and 0xBB so a test can see what DeriveHybridKeys wrote. The
// refusal test expects zeros there, so a refused call must overwrite both outputs. result is
// optional.
std::pair<Bytes, Bytes> Derived(const ScheduleInput& in, int* result = nullptr) {
  Bytes kek(32, 0xAA), mac(32, 0xBB);
  const int r = DeriveHybridKeys(in.auth_kind, in.database_id.data(), U(in.name), in.shared.data(),
                                 in.shared.size(), in.hybrid.data(), in.rsa_ct.data(),
                                 in.rsa_ct.size(), in.mlkem_ct.data(), in.mlkem_ct.size(),
                                 kek.data(), mac.data());
  if (result != nullptr) *result = r;
  return {kek, mac};
}

// --- Key files ------------------------------------------------------------

// Writes a key pair of the algorithm as PEM files: the private key
// (encrypted with the passphrase unless it is empty) with mode 0600, the
// public key 0644.
bool WriteKeyPair(const char* algorithm, const std::string& private_path,
                  const std::string& public_path, const char* passphrase) {
  // EVP_PKEY_Q_keygen reads the size_t only for RSA, as the bit count (so RSA files made here are
  // 2048-bit); the ML-KEM types take no extra argument.
  PkeyPtr key(EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, algorithm, size_t{2048}));
  if (!key) return false;
  // AES-256-CBC is used to encrypt the private PEM only when a passphrase is given.
  CipherPtr aes(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
  BioPtr priv(BIO_new_file(private_path.c_str(), "wb"));
  BioPtr pub(BIO_new_file(public_path.c_str(), "wb"));
  if (!priv || !pub) return false;
  // An empty or null passphrase writes the private key in the clear; the ML-KEM-768 key in
  // MlKemPrivateKeyProblems relies on this, because it is read back with no passphrase.
  const bool encrypt = passphrase != nullptr && *passphrase != '\0';
  if (PEM_write_bio_PrivateKey_ex(priv.get(), key.get(), encrypt ? aes.get() : nullptr,
                                  reinterpret_cast<const unsigned char*>(passphrase),
                                  encrypt ? static_cast<int>(std::strlen(passphrase)) : 0, nullptr,
                                  nullptr, CryptoLibraryContext(), nullptr) != 1 ||
      PEM_write_bio_PUBKEY_ex(pub.get(), key.get(), CryptoLibraryContext(), nullptr) != 1) {
    return false;
  }
  // Releasing both BIOs closes the files before their modes change and before any test reads them.
  priv.reset();
  pub.reset();
  // The helper succeeds only if both modes are set.
  return chmod(private_path.c_str(), 0600) == 0 && chmod(public_path.c_str(), 0644) == 0;
}

// An RSA key file user: the PEM texts of one 3072-bit key, made once.
struct RsaKeyTexts {
  std::string private_pem;
  std::string public_pem;
};

// A function-local static, so the 3072-bit key is generated once and shared by every test. Its
// private PEM is unencrypted. On any failure the texts stay empty, which the fixture's SetUp
// asserts against.
const RsaKeyTexts& RsaKey() {
  static RsaKeyTexts texts = [] {
    RsaKeyTexts t;
    PkeyPtr key(EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, "RSA", size_t{3072}));
    BioPtr priv(BIO_new(BIO_s_mem()));
    BioPtr pub(BIO_new(BIO_s_mem()));
    if (!key || !priv || !pub ||
        PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1 ||
        PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
      return t;
    }
    // BIO_get_mem_data hands back a pointer and a length rather than a NUL-terminated string, so
    // the text is assigned with its length.
    char* p = nullptr;
    long n = BIO_get_mem_data(priv.get(), &p);
    t.private_pem.assign(p, static_cast<size_t>(n));
    n = BIO_get_mem_data(pub.get(), &p);
    t.public_pem.assign(p, static_cast<size_t>(n));
    return t;
  }();
  return texts;
}

// OAEP encryption under the shared public key. The 1024-byte buffer exceeds the 384-byte
// ciphertext of a 3072-bit key, and the vector is cut to the real length.
Bytes RsaEncrypt(const Bytes& secret) {
  const RsaKeyTexts& rsa = RsaKey();
  Bytes out(1024);
  size_t len = 0;
  EXPECT_EQ(RsaPublicEncrypt(rsa.public_pem.data(), rsa.public_pem.size(), secret.data(),
                             secret.size(), out.data(), out.size(), &len, kRsaOaepPadding, nullptr),
            0);
  out.resize(len);
  return out;
}

// The inverse of RsaEncrypt: it recovers the hybrid secret the way an RSA key file user would
// before opening a block.
Bytes RsaDecrypt(const unsigned char* ct, size_t len) {
  const RsaKeyTexts& rsa = RsaKey();
  Bytes out(1024);
  size_t out_len = 0;
  EXPECT_EQ(RsaPrivateDecrypt(rsa.private_pem.data(), rsa.private_pem.size(), ct, len, out.data(),
                              out.size(), &out_len, kRsaOaepPadding, nullptr),
            0);
  out.resize(out_len);
  return out;
}

// --- Block access -----------------------------------------------------------

Bytes Payload(const UserBlock& block) {
  // Copies ciphertext.length() bytes of the block's payload so that tests can edit them.
  return Bytes(block.ciphertext.data(), block.ciphertext.data() + block.ciphertext.length());
}

void SetPayload(UserBlock& block, const Bytes& payload) {
  // Because this helper returns void, a failed ASSERT ends only this helper, not the calling test.
  ASSERT_EQ(block.SetCiphertext(payload.data(), static_cast<std::uint32_t>(payload.size())), 1);
}

// The block written into a users area image and read back from it.
UserBlock ThroughArea(const UserBlock& block) {
  // The area is filled with random bytes first, so reading the block back cannot depend on zeroed
  // bytes after it.
  Bytes area(kUsersAreaSize);
  EXPECT_EQ(RandomBytes(area.data(), static_cast<int>(area.size())), static_cast<int>(area.size()));
  const std::uint32_t written = block.WriteTo(area.data(), kUsersAreaSize);
  EXPECT_EQ(written, block.StoredLength());
  UserBlock read;
  // ReadFrom returns the number of bytes it consumed, which must equal the number WriteTo
  // produced.
  EXPECT_EQ(read.ReadFrom(area.data(), kUsersAreaSize), static_cast<long>(written));
  return read;
}

// Each test gets a fresh temporary directory, an ML-KEM-1024 key pair under kMlKemPassphrase, and
// a v2 database named "vault". file_ is left open read-only on that database's data file, and
// created_key_ holds its key blob.
class HybridBlockTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    // RsaKey returns empty texts if key generation failed, so this stops the test before any RSA
    // use.
    ASSERT_FALSE(RsaKey().public_pem.empty());
    mlkem_private_ = dir_.File("alice-mlkem.key");
    mlkem_public_ = dir_.File("alice-mlkem.pub");
    ASSERT_TRUE(WriteKeyPair("ML-KEM-1024", mlkem_private_, mlkem_public_, kMlKemPassphrase));
    data_ = CreateDatabase("vault", true, created_key_);
    // MasterKey and DatabaseId read sub-fields of a v2 blob, so anything else must stop the test
    // here.
    ASSERT_TRUE(IsV2KeyBlob(created_key_));
    ASSERT_EQ(OpenFile(data_), 0);
  }

  void TearDown() override {
    // CreateDatabase sets the current database key and the ignore-case cell comparison through
    // free functions, so both are reset here before the next test.
    file_.Close();
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
  }

  // Creates name.ehd / name.ehx: random static area, then for v2 the header
  // from the password and the settings record under the database's key.
  std::string CreateDatabase(const std::string& name, bool v2, SecureBuffer& key) {
    // The data file takes the .ehd name and the index the .ehx name.
    const std::string data = dir_.File(name + ".ehd");
    const std::string index = dir_.File(name + ".ehx");
    gxObjectDatabase db;
    InfoHogKey<DBString> proto;
    EXPECT_EQ(db.Open(data.c_str(), index.c_str(), proto, 11, gxDBASE_READWRITE, 1,
                      kStaticAreaSize, 255, 'E', 'E'),
              0);
    gxDatabase* f = db.DataFile();
    // The whole static area gets random bytes first; for v2 the header and settings record are
    // then written over it.
    Bytes fill = RandomBytesOf(kStaticAreaSize);
    EXPECT_EQ(f->Write(fill.data(), fill.size(), f->StaticAreaStart()), 0);
    // With v2 false the database keeps only the random static area and has no header, which
    // HybridUsersNeedAV2Database relies on.
    if (v2) {
      UString message;
      // The header is derived from kPassword; key receives the database key blob, and message
      // explains any failure.
      EXPECT_EQ(CreateV2Header(f, Secret(kPassword), key, message), 0) << message.c_str();
      // The settings record is written under the current database key, so the key is installed
      // first and wiped once the record is flushed. A later unlock must therefore recover the key
      // from the user block alone.
      EXPECT_EQ(SetCurrentDatabaseKey(key), 1);
      SetCellCompareIgnoreCase(true);
      DBConfigHeader config;
      // The check text and document name are both the database name.
      EXPECT_EQ(config.SetCheckText(name.c_str()), 1);
      EXPECT_EQ(config.SetDocumentName(name.c_str()), 1);
      // Every configurable field gets its default name.
      for (int i = 0; i < kConfigFieldCount; ++i) {
        config.SetFieldName(i, DBDefinition::DefaultFieldName(i));
      }
      EXPECT_TRUE(config.WriteAndFlush(f, 1));
      WipeCurrentDatabaseKey();
    }
    EXPECT_EQ(db.Flush(), 0);
    EXPECT_EQ(db.Close(), 0);
    return data;
  }

  // Opens the data file read-only, as the unlock does.
  int OpenFile(const std::string& path) {
    // Any previous handle is closed first, so tests can point file_ at a different database.
    file_.Close();
    return file_.Open(path.c_str(), 0);
  }

  // A pointer into created_key_; it stays valid only while created_key_ is unchanged.
  const unsigned char* MasterKey() const {
    return KeyBlobSubKey(created_key_, KeyBlob::kMasterKey);
  }
  // The id is 16 bytes long, which is how much InputOf copies.
  const unsigned char* DatabaseId() const { return KeyBlobDatabaseId(created_key_); }

  // Builds a block of the RSA key file user; secret receives the hybrid
  // secret.
  UserBlock Build(const std::string& name, std::uint32_t kind, Bytes& secret,
                  const unsigned char* master = nullptr) {
    // A fresh 32-byte secret on each call is one reason two builds for the same user differ.
    // master defaults to the database's own master key; a test passes another one to get a block
    // that unwraps to the wrong key.
    secret = RandomBytesOf(32);
    // The RSA ciphertext and the plain secret are both handed to BuildHybridBlock, which
    // encapsulates to the fixture's ML-KEM public key itself.
    const Bytes rsa_ct = RsaEncrypt(secret);
    UserBlock block;
    UString error;
    EXPECT_EQ(BuildHybridBlock(kind, master != nullptr ? master : MasterKey(), DatabaseId(), U(name),
                               rsa_ct.data(), static_cast<std::uint32_t>(rsa_ct.size()),
                               secret.data(), mlkem_public_.c_str(), block, error),
              0)
        << Text(error);
    return block;
  }

  // Opens the block through a users area object of the test database, with
  // the RSA half done by the RSA key file. Returns the status; the message
  // goes to *message.
  int Open(const UserBlock& block, const Bytes& secret, SecureBuffer& key, std::string* message,
           const std::string& mlkem_key = "", const char* passphrase = kMlKemPassphrase) {
    // secret is the hybrid secret the caller has already recovered from the RSA half. An empty
    // mlkem_key means the fixture's private key. The returned value must match auth.Status(), so
    // the return value and the stored status cannot disagree.
    DBAuth auth(&file_);
    auth.mlkem_private_key_file = U(mlkem_key.empty() ? mlkem_private_ : mlkem_key);
    auth.mlkem_passphrase = Secret(passphrase);
    const int r = OpenHybridBlock(auth, block, secret.data(), key);
    EXPECT_EQ(r, auth.Status());
    if (message != nullptr) *message = auth.ErrorText();
    return r;
  }

  // The block's key blob must be the database's, and pass the key check
  // value of the header stored in the file.
  void ExpectDatabaseKey(const SecureBuffer& key) {
    // Two checks: equality with the blob made at creation, then the key check value of the header
    // read back from the open file.
    EXPECT_EQ(key, created_key_);
    V2Header header;
    ASSERT_EQ(ReadV2Header(&file_, header), 0);
    UString message;
    EXPECT_EQ(VerifyKeyCheckValue(header, key, message), 0) << Text(message);
  }

  // The shared secret of the block's encapsulation, decapsulated here with
  // the private key file.
  Bytes SharedSecretOf(const UserBlock& block, const std::string& key_file = "") {
    // Decapsulates independently of OpenHybridBlock so the reference schedule gets the same shared
    // secret. The payload's ML-KEM ciphertext is always 1568 bytes; the 64-byte buffer is cut to
    // the length decapsulation returns.
    UString reason;
    PkeyPtr key(ReadMlKemPrivateKey((key_file.empty() ? mlkem_private_ : key_file).c_str(),
                                    Secret(kMlKemPassphrase), reason));
    EXPECT_TRUE(key) << Text(reason);
    // An unreadable key gives an empty shared secret, which makes later key comparisons fail
    // rather than crash.
    if (!key) return {};
    HybridPayload parts;
    EXPECT_TRUE(ParseHybridPayload(block, parts));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key.get(), nullptr));
    Bytes shared(64);
    size_t len = shared.size();
    EXPECT_EQ(EVP_PKEY_decapsulate_init(ctx.get(), nullptr), 1);
    EXPECT_EQ(EVP_PKEY_decapsulate(ctx.get(), shared.data(), &len, parts.mlkem_ciphertext, 1568),
              1);
    shared.resize(len);
    return shared;
  }

  // The schedule input of a block as stored.
  ScheduleInput InputOf(const UserBlock& block, const Bytes& secret) {
    // Rebuilds the schedule input from the block as stored: the header's auth kind, the stored
    // user name, the decapsulated shared secret and the ciphertexts from the payload. Only the
    // hybrid secret comes from the caller.
    ScheduleInput in;
    HybridPayload parts;
    EXPECT_TRUE(ParseHybridPayload(block, parts));
    in.auth_kind = block.AuthKind();
    in.database_id.assign(DatabaseId(), DatabaseId() + 16);
    in.name = Text(block.user_name);
    in.shared = SharedSecretOf(block);
    in.hybrid = secret;
    in.rsa_ct.assign(parts.rsa_ciphertext, parts.rsa_ciphertext + parts.rsa_length);
    in.mlkem_ct.assign(parts.mlkem_ciphertext, parts.mlkem_ciphertext + 1568);
    return in;
  }

  // Replaces the block's tag with one made with the right MAC key, so that
  // only what lies behind the tag check decides.
  void Retag(UserBlock& block, const Bytes& secret) {
    // The MAC key depends on the ciphertexts but not on the wrapped key. A payload whose wrapped
    // key was changed can therefore get a valid tag here, which lets the unwrap check be tested on
    // its own.
    const Bytes mac_key = ReferenceKeys(InputOf(block, secret)).second;
    const Bytes tag = HmacSha256Of(mac_key, block.ciphertext.data(), block.ciphertext.length());
    ASSERT_EQ(tag.size(), 32u);
    ASSERT_EQ(block.SetTag(tag.data()), 1);
  }

  // dir_ owns the key files and databases of one test.
  crypto_test::TempDir dir_;
  std::string mlkem_private_, mlkem_public_;
  std::string data_;
  // Set by CreateDatabase in SetUp; tests that create further databases pass their own buffers, so
  // this stays the vault's key.
  SecureBuffer created_key_;
  // Shared by Open, ExpectDatabaseKey and OpenHybridBlockWithKey; OpenFile can switch it to
  // another database.
  gxDatabase file_;
};

// Every tag failure gives this same text, whatever its cause. The name is the one stored in the
// block.
std::string AuthFailed(const std::string& name) {
  return "Message authentication failed for the hybrid block of user " + name +
         " (the RSA key, smart card or ML-KEM key does not belong to this user)";
}

// --- Key derivation ---------------------------------------------------------

TEST_F(HybridBlockTest, KbkdfHmacSha384MatchesHmacCounterMode) {
  // The cases cover a 64-byte key (32 + 32 secrets), a 96-byte key (64-byte shared secret + 32), a
  // context of 323 bytes (16 + 4 + 255-byte name + 48), a one-byte label with an empty context,
  // and an empty label.
  struct Case {
    size_t key_length;
    const char* label;
    size_t context_length;
  };
  const Case cases[] = {{64, crypto_labels::kHybridKekLabel, 118},
                        {96, crypto_labels::kHybridMacLabel, 323},
                        {33, "x", 0},
                        {32, "", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_length);
    const Bytes key = RandomBytesOf(c.key_length);
    const Bytes context = RandomBytesOf(c.context_length);
    // The 0xAA fill shows the function really wrote all 32 bytes.
    Bytes out(32, 0xAA);
    ASSERT_EQ(KbkdfHmacSha384(key.data(), key.size(), c.label, context.data(), context.size(),
                              out.data()),
              1);
    EXPECT_EQ(out, ReferenceKbkdf384(key, c.label, context));
  }
  Bytes out(32, 0xAA);
  // A null key with a nonzero length is refused, and the output is set to zeros rather than left
  // as 0xAA.
  EXPECT_EQ(KbkdfHmacSha384(nullptr, 64, "label", "c", 1, out.data()), 0);
  EXPECT_EQ(out, Bytes(32, 0));
}

TEST_F(HybridBlockTest, DeriveHybridKeysFollowsTheSchedule) {
  // The name ends in a two-byte UTF-8 character, so non-ASCII bytes go into the context as they
  // are.
  ScheduleInput in;
  in.database_id = RandomBytesOf(16);
  in.name = "alice \xC3\xA9";
  in.shared = RandomBytesOf(32);
  in.hybrid = RandomBytesOf(32);
  // 384 bytes matches a 3072-bit RSA ciphertext, and 1568 matches the ML-KEM ciphertext length
  // used throughout.
  in.rsa_ct = RandomBytesOf(384);
  in.mlkem_ct = RandomBytesOf(1568);
  int r = -1;
  const auto keys = Derived(in, &r);
  ASSERT_EQ(r, 1);
  EXPECT_EQ(keys, ReferenceKeys(in));
  // Both keys come from the same key and context, so only the labels keep them apart.
  EXPECT_NE(keys.first, keys.second);

  // Every input is bound into both keys.
  struct Change {
    // Each change alters one input of the base case. The derived keys must still match the
    // reference, and both must differ from the base keys.
    const char* what;
    void (*apply)(ScheduleInput&);
  };
  const Change changes[] = {
      {"auth kind", [](ScheduleInput& s) { s.auth_kind = 4; }},
      {"database id", [](ScheduleInput& s) { s.database_id[15] ^= 1; }},
      {"user name", [](ScheduleInput& s) { s.name = "alicf \xC3\xA9"; }},
      {"longer user name", [](ScheduleInput& s) { s.name += "x"; }},
      {"shared secret", [](ScheduleInput& s) { s.shared[0] ^= 1; }},
      {"hybrid secret", [](ScheduleInput& s) { s.hybrid[31] ^= 1; }},
      {"RSA ciphertext", [](ScheduleInput& s) { s.rsa_ct[200] ^= 1; }},
      {"ML-KEM ciphertext", [](ScheduleInput& s) { s.mlkem_ct[1567] ^= 1; }},
      {"64-byte shared secret", [](ScheduleInput& s) { s.shared = RandomBytesOf(64); }},
      {"1-byte shared secret", [](ScheduleInput& s) { s.shared = RandomBytesOf(1); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // Each change starts from an unchanged copy, so only one input differs at a time.
    ScheduleInput changed = in;
    c.apply(changed);
    const auto other = Derived(changed, &r);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(other, ReferenceKeys(changed));
    EXPECT_NE(other.first, keys.first);
    EXPECT_NE(other.second, keys.second);
  }
}

TEST_F(HybridBlockTest, DeriveHybridKeysRefusesBadSharedSecrets) {
  ScheduleInput in;
  in.database_id = RandomBytesOf(16);
  in.name = "bob";
  in.hybrid = RandomBytesOf(32);
  in.rsa_ct = RandomBytesOf(256);
  in.mlkem_ct = RandomBytesOf(1568);
  // Longer than 64 bytes, and empty: an empty one would leave the ML-KEM
  // half out of the keys.
  for (const size_t length : {size_t{65}, size_t{0}}) {
    // Shared secrets of 1 and 64 bytes are accepted in the test above, so 65 and 0 lie just
    // outside the range.
    SCOPED_TRACE(length);
    in.shared = length != 0 ? RandomBytesOf(length) : Bytes();
    in.shared.reserve(1);  // a real pointer: only the length refuses it
    int r = -1;
    const auto keys = Derived(in, &r);
    EXPECT_EQ(r, 0);
    // A refused call zeroes both outputs over the 0xAA and 0xBB prefill.
    EXPECT_EQ(keys.first, Bytes(32, 0));
    EXPECT_EQ(keys.second, Bytes(32, 0));
  }
}

// --- Building and opening -----------------------------------------------------

TEST_F(HybridBlockTest, RsaHybridBlockIsBuiltAsLaidOutAndOpens) {
  Bytes secret;
  // Auth kind 3, as the checks below show.
  const UserBlock block = Build("alice", gxAuthRsaKeyMlKemValue, secret);

  // The block around the payload.
  const std::uint32_t n = static_cast<std::uint32_t>(RsaEncrypt(secret).size());
  // OAEP output is as long as the RSA modulus, so the fresh encryption has the same 384-byte
  // length as the block's.
  ASSERT_EQ(n, 384u);
  // These fixed header values are compared as they stand.
  EXPECT_EQ(block.Version(), 2026103u);
  EXPECT_EQ(block.header.marker.Get(), 0xFEFEu);
  EXPECT_EQ(block.AuthKind(), 3u);
  // Wrap scheme 4 is shared by both hybrid kinds; the smart card test checks it too.
  EXPECT_EQ(block.WrapScheme(), 4u);
  // The payload is a 20-byte head, then n RSA bytes, 1568 ML-KEM bytes and 40 wrapped bytes: 20 +
  // 1568 + 40 = 1628, so 2012 for n = 384. Adding the 32-byte tag gives a protected length of
  // 2044.
  EXPECT_EQ(block.CiphertextLength(), n + 1628);
  EXPECT_EQ(block.header.protected_length.Get(), n + 1628 + 32);
  EXPECT_EQ(Text(block.user_name), "alice");
  // The encoded name is the Base64 form of the 5-byte user name, 8 characters long, and NameLength
  // counts those 8.
  EXPECT_EQ(Text(block.encoded_name), "YWxpY2U=");
  EXPECT_EQ(block.NameLength(), 8u);

  // The payload, field by field.
  const Bytes payload = Payload(block);
  ASSERT_EQ(payload.size(), n + 1628);
  // The head holds five BE32 fields: format 1, parameter set 1024, the RSA length, the ML-KEM
  // length of 1568, and the wrapped length of 40. The RSA ciphertext follows at offset 20.
  Bytes head = BE32(1);
  Put(head, BE32(1024));
  Put(head, BE32(n));
  Put(head, BE32(1568));
  Put(head, BE32(40));
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 20), head);
  EXPECT_EQ(RsaDecrypt(payload.data() + 20, n), secret);

  // Tag and wrapped key under the keys computed here.
  const auto keys = ReferenceKeys(InputOf(block, secret));
  // The tag must equal the reference HMAC over the whole payload, including the wrapped key.
  EXPECT_EQ(HmacSha256Of(keys.second, payload.data(), payload.size()),
            Bytes(block.tag.data(), block.tag.data() + block.tag.length()));
  unsigned char master[32];
  size_t master_len = 0;
  // AesKeyWrap with false unwraps. The 40 wrapped bytes at offset 20 + n + 1568 give the 32-byte
  // master key, because key wrap adds 8 bytes.
  ASSERT_TRUE(AesKeyWrap(false, keys.first.data(), payload.data() + 20 + n + 1568, 40, master,
                         sizeof(master), &master_len));
  EXPECT_EQ(Bytes(master, master + 32), Bytes(MasterKey(), MasterKey() + 32));

  // Opened from the users area image with the RSA private key's secret.
  const UserBlock stored = ThroughArea(block);
  // The RSA half is done here, as an RSA key file user would do it, using the ciphertext parsed
  // from the stored block.
  HybridPayload parts;
  ASSERT_TRUE(ParseHybridPayload(stored, parts));
  const Bytes decrypted = RsaDecrypt(parts.rsa_ciphertext, parts.rsa_length);
  // The "left over" text shows that a successful open replaces the output key completely.
  SecureBuffer key = Secret("left over");
  std::string message;
  ASSERT_EQ(Open(stored, decrypted, key, &message), 0) << message;
  EXPECT_EQ(message, "");
  ExpectDatabaseKey(key);

  // Two blocks for one user differ: fresh secret, encapsulation and header.
  Bytes secret2;
  // A second build for the same user must differ both in its payload and in its header's random
  // bytes.
  const UserBlock again = Build("alice", gxAuthRsaKeyMlKemValue, secret2);
  EXPECT_NE(Payload(again), payload);
  EXPECT_NE(std::memcmp(again.header.random, block.header.random, 32), 0);
}

TEST_F(HybridBlockTest, SmartCardHybridBlockOpensWithTheCard) {
  // The card key is 2048-bit RSA, so its ciphertext is 256 bytes.
  softhsm_test::SoftHsm hsm;
  ASSERT_TRUE(hsm.ok());
  softhsm_test::KeyFiles card_key;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm.dir(), "card", "RSA", 2048, "Card User", card_key));
  CK_SLOT_ID slot = 0;
  ASSERT_TRUE(hsm.InitToken("Card H", kCardPin, &slot));
  ASSERT_TRUE(hsm.Import("Card H", kCardPin, card_key, "01", "Card key"));

  // Adding: the secret is encrypted with the card's public key.
  const Bytes secret = RandomBytesOf(32);
  // The 512-byte buffer has room for the 256-byte ciphertext.
  Bytes rsa_ct(512);
  size_t rsa_len = 0;
  {
    // Encrypting uses only the card's public key, so no PIN is set here; each context lives in its
    // own scope.
    SmartCardContext card;
    card.SetModulePath(softhsm_test::kSoftHsmModule);
    card.SetCertId("01");
    ASSERT_EQ(card.Encrypt(secret.data(), secret.size(), rsa_ct.data(), rsa_ct.size(), &rsa_len,
                           kRsaOaepPadding),
              0)
        << card.error_text();
  }
  ASSERT_EQ(rsa_len, 256u);
  UserBlock block;
  UString error;
  ASSERT_EQ(BuildHybridBlock(gxAuthSmartCardMlKemValue, MasterKey(), DatabaseId(), U("carol"),
                             rsa_ct.data(), static_cast<std::uint32_t>(rsa_len), secret.data(),
                             mlkem_public_.c_str(), block, error),
            0)
      << Text(error);
  // Auth kind 4 is the smart card hybrid kind; the wrap scheme and version are the same as for RSA
  // key file blocks.
  EXPECT_EQ(block.AuthKind(), 4u);
  EXPECT_EQ(block.WrapScheme(), 4u);
  EXPECT_EQ(block.Version(), 2026103u);
  // 256 + 1628 = 1884 bytes.
  EXPECT_EQ(block.CiphertextLength(), 256u + 1628);

  // Opening: the card gives the secret back, the ML-KEM key the rest.
  const UserBlock stored = ThroughArea(block);
  HybridPayload parts;
  ASSERT_TRUE(ParseHybridPayload(stored, parts));
  Bytes decrypted(SmartCardContext::kDecryptBufferSize);
  size_t decrypted_len = 0;
  {
    // Decrypting needs the private key on the token, so this context gets the PIN.
    SmartCardContext card;
    card.SetModulePath(softhsm_test::kSoftHsmModule);
    card.SetCertId("01");
    card.SetPin(kCardPin, std::strlen(kCardPin));
    ASSERT_EQ(card.Decrypt(parts.rsa_ciphertext, parts.rsa_length, decrypted.data(),
                           decrypted.size(), &decrypted_len, kRsaOaepPadding),
              0)
        << card.error_text();
  }
  decrypted.resize(decrypted_len);
  ASSERT_EQ(decrypted, secret);
  SecureBuffer key;
  std::string message;
  ASSERT_EQ(Open(stored, decrypted, key, &message), 0) << message;
  ExpectDatabaseKey(key);

  // The same payload presented as an RSA key file user's fails its tag.
  UserBlock as_rsa = stored;
  // The auth kind is part of the KDF context, so relabelling the block changes the MAC key and the
  // tag no longer matches. The output key, filled by the open just before, must come back empty.
  as_rsa.header.auth_kind = gxAuthRsaKeyMlKemValue;
  EXPECT_EQ(Open(as_rsa, decrypted, key, &message), -1);
  EXPECT_EQ(message, AuthFailed("carol"));
  EXPECT_EQ(key.length(), 0u);
}

// Wrong keys and changed blocks all end at the tag check, with one message.
TEST_F(HybridBlockTest, WrongKeysAndTamperingFailTheTag) {
  // Every case below must fail with the AuthFailed text and leave an empty key.
  Bytes secret;
  const UserBlock block = Build("dave", gxAuthRsaKeyMlKemValue, secret);
  const std::string other_private = dir_.File("other-mlkem.key");
  ASSERT_TRUE(WriteKeyPair("ML-KEM-1024", other_private, dir_.File("other-mlkem.pub"),
                           kMlKemPassphrase));
  const size_t n = RsaEncrypt(secret).size();
  // Toggles the low bit of the payload byte at offset at.
  auto flip = [](size_t at) {
    return [at](UserBlock& b, Bytes&) {
      Bytes p = Payload(b);
      p[at] ^= 0x01;
      SetPayload(b, p);
    };
  };
  struct Case {
    const char* what;
    std::function<void(UserBlock&, Bytes&)> change;
    std::string mlkem_key;
    std::string name;
  };
  // Offsets in the payload: 20 + 7 lies in the RSA ciphertext, 20 + n + 100 and 20 + n + 1567 in
  // the ML-KEM ciphertext, 20 + n + 1571 in the wrapped key, and n + 1627 is the last payload
  // byte. The wrapped key is outside the transcript but is covered by the tag. Auth kinds 1 and 4
  // and a renamed block change the KDF context. A changed secret changes the KDF key.
  const std::vector<Case> cases = {
      {"another ML-KEM-1024 key", [](UserBlock&, Bytes&) {}, other_private, "dave"},
      {"RSA ciphertext byte", flip(20 + 7), "", "dave"},
      {"ML-KEM ciphertext byte", flip(20 + n + 100), "", "dave"},
      {"last ML-KEM ciphertext byte", flip(20 + n + 1567), "", "dave"},
      {"wrapped key byte", flip(20 + n + 1568 + 3), "", "dave"},
      {"last wrapped key byte", flip(n + 1627), "", "dave"},
      {"tag byte", [](UserBlock& b, Bytes&) { b.tag.data()[31] ^= 0x80; }, "", "dave"},
      {"auth kind 4", [](UserBlock& b, Bytes&) { b.header.auth_kind = 4; }, "", "dave"},
      {"auth kind 1", [](UserBlock& b, Bytes&) { b.header.auth_kind = 1; }, "", "dave"},
      {"another stored name",
       [](UserBlock& b, Bytes&) { ASSERT_EQ(b.SetUserName(U("davf")), 1); }, "", "davf"},
      {"wrong hybrid secret", [](UserBlock&, Bytes& s) { s[0] ^= 1; }, "", "dave"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a copy of the untouched block and secret.
    UserBlock changed = block;
    Bytes secret_used = secret;
    c.change(changed, secret_used);
    // The change goes through the users area image, so the test sees what is stored, not the
    // in-memory object.
    const UserBlock stored = ThroughArea(changed);
    SecureBuffer key = Secret("left over");
    std::string message;
    EXPECT_EQ(Open(stored, secret_used, key, &message, c.mlkem_key), -1);
    EXPECT_EQ(message, AuthFailed(c.name));
    EXPECT_EQ(key.length(), 0u);
  }
  // The untouched block still opens.
  SecureBuffer key;
  // After all the cases above, the original block still opens.
  std::string message;
  ASSERT_EQ(Open(block, secret, key, &message), 0) << message;
  ExpectDatabaseKey(key);
}

TEST_F(HybridBlockTest, BlockCopiedIntoAnotherDatabaseFailsTheTag) {
  // The block is built with the vault's master key and database id.
  Bytes secret;
  const UserBlock block = Build("erin", gxAuthRsaKeyMlKemValue, secret);
  SecureBuffer other_key;
  // CreateDatabase installs and then wipes the current key for the new database, and created_key_
  // is not touched.
  const std::string other = CreateDatabase("other", true, other_key);
  // file_ now points at the other database, whose own database id goes into the context, so the
  // tag cannot match.
  ASSERT_EQ(OpenFile(other), 0);
  SecureBuffer key;
  std::string message;
  EXPECT_EQ(Open(block, secret, key, &message), -1);
  EXPECT_EQ(message, AuthFailed("erin"));
  EXPECT_EQ(key.length(), 0u);
}

// Blocks whose framing is wrong are refused before any key is used: the
// ML-KEM key file named does not even exist.
TEST_F(HybridBlockTest, BadFramingIsRefusedBeforeAnyKeyIsUsed) {
  // The ML-KEM key file named in these opens does not exist. Getting the framing message rather
  // than a key reader message shows the framing is checked first.
  Bytes secret;
  const UserBlock block = Build("frank", gxAuthRsaKeyMlKemValue, secret);
  const Bytes good = Payload(block);
  // The RSA length n is whatever remains of the payload after the fixed 1628 bytes.
  const size_t n = good.size() - 1628;
  // Overwrites the BE32 field at byte offset at with value.
  auto field = [&](size_t at, std::uint32_t value) {
    Bytes p = good;
    const Bytes v = BE32(value);
    std::copy(v.begin(), v.end(), p.begin() + static_cast<long>(at));
    return p;
  };
  Bytes longer = good;
  longer.push_back(0);
  Bytes shorter = good;
  shorter.pop_back();
  // Each case breaks one rule: format not 1, parameter set not 1024, RSA length 0 or above 2048,
  // RSA length that no longer adds up, ML-KEM length not 1568, wrapped length not 40, total length
  // one byte off, or fewer than the 20 head bytes.
  const std::pair<const char*, Bytes> cases[] = {
      {"format 2", field(0, 2)},
      {"parameter set 768", field(4, 768)},
      {"RSA length 0", field(8, 0)},
      {"RSA length 2049", field(8, 2049)},
      {"RSA length one more", field(8, static_cast<std::uint32_t>(n + 1))},
      {"ML-KEM length 1088", field(12, 1088)},
      {"wrapped length 41", field(16, 41)},
      {"one byte longer", longer},
      {"one byte shorter", shorter},
      {"19 bytes", Bytes(good.begin(), good.begin() + 19)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    UserBlock changed = block;
    SetPayload(changed, c.second);
    HybridPayload parts;
    EXPECT_FALSE(ParseHybridPayload(changed, parts));
    // A refused parse leaves the RSA ciphertext pointer null rather than pointing into the bad
    // payload.
    EXPECT_EQ(parts.rsa_ciphertext, nullptr);
    SecureBuffer key = Secret("left over");
    std::string message;
    EXPECT_EQ(Open(changed, secret, key, &message, dir_.File("missing.key")), -1);
    EXPECT_EQ(message, "Invalid hybrid block for user frank");
    EXPECT_EQ(key.length(), 0u);
  }
  // An empty ciphertext.
  UserBlock empty = block;
  // A block with no ciphertext at all gets the same framing message.
  empty.ciphertext.Clear(1);
  empty.header.ciphertext_length = 0;
  SecureBuffer key;
  std::string message;
  EXPECT_EQ(Open(empty, secret, key, &message, dir_.File("missing.key")), -1);
  EXPECT_EQ(message, "Invalid hybrid block for user frank");
}

// With a correct tag the unwrap and the key check still decide.
TEST_F(HybridBlockTest, TaggedBlocksThatDoNotHoldTheKeyAreRefused) {
  // Both cases below pass the tag check and fail afterwards, each with its own message.
  Bytes secret;
  UserBlock block = Build("gina", gxAuthRsaKeyMlKemValue, secret);
  Bytes p = Payload(block);
  // p.size() - 40 is the first byte of the 40-byte wrapped key. Because Retag makes the tag valid
  // again, the key unwrap's own integrity check is what refuses the block.
  p[p.size() - 40] ^= 0x01;
  SetPayload(block, p);
  Retag(block, secret);
  SecureBuffer key = Secret("left over");
  std::string message;
  EXPECT_EQ(Open(block, secret, key, &message), -1);
  EXPECT_EQ(message, "Message authentication failed: the hybrid block of user gina does not unwrap");
  EXPECT_EQ(key.length(), 0u);

  // A block built around another master key unwraps, but the key check
  // value refuses it.
  const Bytes wrong_master = RandomBytesOf(32);
  // This block carries a valid tag and a well-formed wrap, but of a random key, so only the
  // header's key check value shows that it is wrong.
  const UserBlock wrong = Build("gina", gxAuthRsaKeyMlKemValue, secret, wrong_master.data());
  EXPECT_EQ(Open(wrong, secret, key, &message), -1);
  EXPECT_EQ(message,
            "The password or key is not correct for this database (the hybrid block for user gina "
            "does not hold this database's key)");
  EXPECT_EQ(key.length(), 0u);
}

TEST_F(HybridBlockTest, HybridUsersNeedAV2Database) {
  // The block is built against the vault, then opened against a database that has only a random
  // static area.
  Bytes secret;
  const UserBlock block = Build("hank", gxAuthRsaKeyMlKemValue, secret);
  SecureBuffer v1_key;
  const std::string v1 = CreateDatabase("old", false, v1_key);
  ASSERT_EQ(OpenFile(v1), 0);
  SecureBuffer key = Secret("left over");
  std::string message;
  EXPECT_EQ(Open(block, secret, key, &message), -1);
  EXPECT_EQ(message, "A hybrid user needs a v2 database");
  EXPECT_EQ(key.length(), 0u);

  // No database at all.
  DBAuth auth;
  // A DBAuth built without a file gets the same v2 message.
  auth.mlkem_private_key_file = U(mlkem_private_);
  auth.mlkem_passphrase = Secret(kMlKemPassphrase);
  EXPECT_EQ(OpenHybridBlock(auth, block, secret.data(), key), -1);
  EXPECT_STREQ(auth.ErrorText(), "A hybrid user needs a v2 database");
}

TEST_F(HybridBlockTest, MlKemPrivateKeyProblems) {
  Bytes secret;
  const UserBlock block = Build("ivy", gxAuthRsaKeyMlKemValue, secret);
  SecureBuffer key;
  std::string message;

  // Wrong passphrase, and an RSA key given as the ML-KEM key: the key
  // reader's messages.
  EXPECT_EQ(Open(block, secret, key, &message, "", "wrong passphrase"), -1);
  // The RSA key below is written under the ML-KEM passphrase, so reading it succeeds and only the
  // type check refuses it.
  EXPECT_EQ(message, "Cannot read the ML-KEM private key " + mlkem_private_ + " (wrong passphrase?)");
  const std::string rsa_private = dir_.File("rsa.key");
  ASSERT_TRUE(WriteKeyPair("RSA", rsa_private, dir_.File("rsa.pub"), kMlKemPassphrase));
  EXPECT_EQ(Open(block, secret, key, &message, rsa_private), -1);
  EXPECT_EQ(message, rsa_private + " is not an ML-KEM-1024 key");

  // A key that the reader would not give but that reaches the
  // decapsulation: its file is named.
  const std::string small_private = dir_.File("small.key");
  ASSERT_TRUE(WriteKeyPair("ML-KEM-768", small_private, dir_.File("small.pub"), ""));
  BioPtr bio(BIO_new_file(small_private.c_str(), "rb"));
  PkeyPtr small(PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, nullptr, nullptr,
                                           CryptoLibraryContext(), nullptr));
  ASSERT_TRUE(small);
  UString error;
  key = Secret("left over");
  EXPECT_EQ(OpenHybridBlockWithKey(&file_, small.get(), small_private.c_str(), block, secret.data(),
                                   key, error),
            -1);
  EXPECT_EQ(Text(error), "ML-KEM-1024 decapsulation failed for user ivy (is " + small_private +
                             " an ML-KEM-1024 private key?)");
  EXPECT_EQ(key.length(), 0u);
  // A null key gets the same decapsulation message, naming the path it was given.
  EXPECT_EQ(OpenHybridBlockWithKey(&file_, nullptr, "none.key", block, secret.data(), key, error),
            -1);
  EXPECT_EQ(Text(error),
            "ML-KEM-1024 decapsulation failed for user ivy (is none.key an ML-KEM-1024 private "
            "key?)");

  // The same block opens with the right key given directly.
  UString loaded_reason;
  // With the correct key passed directly, the same block opens, which shows the failures above
  // came from the keys alone.
  PkeyPtr right(ReadMlKemPrivateKey(mlkem_private_.c_str(), Secret(kMlKemPassphrase),
                                    loaded_reason));
  ASSERT_TRUE(right);
  EXPECT_EQ(OpenHybridBlockWithKey(&file_, right.get(), mlkem_private_.c_str(), block,
                                   secret.data(), key, error),
            0)
      << Text(error);
  ExpectDatabaseKey(key);
}

TEST_F(HybridBlockTest, BuildRefusesBadArguments) {
  // The secret and RSA ciphertext are real, so only the field each case changes can cause the
  // refusal.
  const Bytes secret = RandomBytesOf(32);
  const Bytes rsa_ct = RsaEncrypt(secret);
  const Bytes big(2049, 7);
  const std::string long_name(256, 'n');
  struct Case {
    const char* what;
    std::uint32_t kind;
    std::string name;
    const Bytes* ct;
    std::uint32_t ct_length;
  };
  // Only auth kinds 3 and 4 are accepted. Names must be 1 to 255 bytes, and the RSA ciphertext
  // must be non-null and 1 to 2048 bytes. The 2049-byte case uses kind 4 so that the length alone
  // decides.
  const Case cases[] = {
      {"auth kind 1", 1, "jack", &rsa_ct, 384},
      {"auth kind 2", 2, "jack", &rsa_ct, 384},
      {"auth kind 5", 5, "jack", &rsa_ct, 384},
      {"auth kind 0", 0, "jack", &rsa_ct, 384},
      {"empty name", 3, "", &rsa_ct, 384},
      {"256-byte name", 3, long_name, &rsa_ct, 384},
      {"no RSA ciphertext", 3, "jack", nullptr, 384},
      {"RSA ciphertext of 0 bytes", 3, "jack", &rsa_ct, 0},
      {"RSA ciphertext of 2049 bytes", 4, "jack", &big, 2049},
  };
  UserBlock block;
  // A name set beforehand shows that a refused build leaves the output block as it was.
  ASSERT_EQ(block.SetUserName(U("untouched")), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UString error;
    EXPECT_EQ(BuildHybridBlock(c.kind, MasterKey(), DatabaseId(), U(c.name),
                               c.ct != nullptr ? c.ct->data() : nullptr, c.ct_length,
                               secret.data(), mlkem_public_.c_str(), block, error),
              -1);
    // The message ends with the given name; for the empty name it ends in "for ".
    EXPECT_EQ(Text(error), "Bad hybrid user block for " + c.name);
    EXPECT_EQ(Text(block.user_name), "untouched");
  }

  // A 255-byte name and a 2048-byte RSA ciphertext are the limits.
  const Bytes widest = RandomBytesOf(2048);
  UString error;
  ASSERT_EQ(BuildHybridBlock(3, MasterKey(), DatabaseId(), U(std::string(255, 'n')), widest.data(),
                             2048, secret.data(), mlkem_public_.c_str(), block, error),
            0)
      << Text(error);
  EXPECT_EQ(block.CiphertextLength(), 2048u + 1628);
  EXPECT_EQ(block.user_name.length(), 255u);
  EXPECT_EQ(ThroughArea(block).StoredLength(), block.StoredLength());

  // ML-KEM public key files that are not: the reader's message names the
  // file, and the block is left as it was.
  const std::string rsa_public = dir_.File("rsa.pub");
  ASSERT_TRUE(WriteKeyPair("RSA", dir_.File("rsa.key"), rsa_public, ""));
  const std::pair<std::string, std::string> files[] = {
      {rsa_public, rsa_public + " is not an ML-KEM-1024 key"},
      {dir_.File("missing.pub"), "Cannot read the ML-KEM public key file " + dir_.File("missing.pub")},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    EXPECT_EQ(BuildHybridBlock(3, MasterKey(), DatabaseId(), U("jack"), rsa_ct.data(), 384,
                               secret.data(), f.first.c_str(), block, error),
              -1);
    EXPECT_EQ(Text(error), f.second);
    EXPECT_EQ(block.user_name.length(), 255u);
  }
}

}  // namespace

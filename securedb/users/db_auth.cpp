/*
 * Keeps the users area of one database, which holds the user blocks that each wrap the database
 * key for one user. ReadUsers reads the area from the static area into a buffer, keeps a raw copy
 * and parses it into the users list; the add and remove paths edit that list. SerializeUsers then
 * lays the list into a freshly randomised buffer, and StoreList writes it inside a crash-safe
 * save, rewriting the database MAC for v2 key blobs. Adding first derives and checks the database
 * keys from a credential, then seals a secret with Wrapper (RSA PEM or smart card); opening finds
 * the user's only block, unseals it with Unwrapper and derives the key blob. Every step reports
 * through status and error_text via SetResult and SetSuccess.
 */
#include "securedb/users/db_auth.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/users/credential_check.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_kdf.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/crypto/crypto_rsa.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/users/hybrid_block.h"
#include "securedb/format/key_blob.h"
#include "securedb/crypto/mlkem_key.h"
#include "securedb/smart_card/smart_card_context.h"
#include "storage/storage_constants.h"

// The hybrid secret is passed on as a whole hybrid key, so the build stops if the two sizes ever
// differ.
static_assert(kHybridSecretSize == kHybridKeySize, "hybrid secret size");

namespace {

// Rounds of the tag key derivation.
constexpr int kTagKeyRounds = 1000;
// The tag key buffer: the derived 32-byte key and 32 zero bytes.
constexpr std::size_t kTagKeySize = 64;
// DeriveKeyAndIv also yields an IV of this size; DeriveTagKey only wipes it and throws it away.
constexpr std::size_t kTagIvSize = 16;

// Wipes a fixed array when it leaves its scope.
template <std::size_t N>
struct WipedBytes {
  unsigned char b[N] = {};
  // Runs on every exit path, early returns included, so stack copies of salts, secrets and tags do
  // not outlive the function.
  ~WipedBytes() { OPENSSL_cleanse(b, N); }
  unsigned char* data() { return b; }
  static constexpr std::size_t size() { return N; }
};

// Builds the name-length message from kUserNameMaxLength, so the text follows the limit that
// IsValidUserName and SetUserName apply.
UString NameMessage() {
  UString m("The username must be 1 to ");
  m << static_cast<int>(kUserNameMaxLength) << " characters";
  return m;
}

// The 64-byte tag key of a classical block from its salt and secret. An AES
// code; key wiped on failure.
int DeriveTagKey(const unsigned char* salt, const unsigned char* secret, std::size_t secret_len,
                 unsigned char key[kTagKeySize]) {
  WipedBytes<kTagIvSize> iv;
  // The whole 64-byte buffer starts zeroed, so it has a defined value whatever the derivation
  // writes into it.
  std::memset(key, 0, kTagKeySize);
  const int rc = DeriveKeyAndIv(secret, secret_len, salt, kUserBlockSaltSize, key, kTagKeySize,
                                iv.data(), iv.size(), kTagKeyRounds);
  // Callers stop on any code other than AES_NO_ERROR, and the wipe makes sure a half-derived key
  // is never left behind for them.
  if (rc != AES_NO_ERROR) OPENSSL_cleanse(key, kTagKeySize);
  return rc;
}

}  // namespace

// What wraps a new block's secret: an RSA public key in PEM, a smart card,
// or the certificate file loaded into a smart card context.
struct DBAuth::Wrapper {
  // Only used to pick the hybrid auth kind and the duplicate check; the encryption path itself is
  // chosen by card.
  int classical_kind = gxAuthRsaKeyValue;
  const char* pem = nullptr;
  std::size_t pem_length = 0;
  const char* passphrase = nullptr;
  SmartCardContext* card = nullptr;
  bool use_cert_file = false;

  // Encrypts in; 0 or a status code with message set.
  int Encrypt(const unsigned char* in, std::size_t in_len, unsigned char* out,
              std::size_t out_size, std::size_t* out_len, int padding, bool hybrid,
              UString& message) const {
    *out_len = 0;
    // Without a card the PEM public key encrypts; passphrase is forwarded for an encrypted PEM
    // text.
    if (!card) {
      const int rc =
          RsaPublicEncrypt(pem, pem_length, in, in_len, out, out_size, out_len, padding, passphrase);
      if (rc != RSA_NO_ERROR) {
        message = "RSA encrypt public key error ";
        message << RsaErrorName(rc);
        *out_len = 0;
      }
      return rc;
    }
    // use_cert_file encrypts with the certificate that ReadSmartCardCertFile loaded into the
    // context, rather than with the card itself.
    const int rc = use_cert_file
                       ? card->EncryptWithCertFile(in, in_len, out, out_size, out_len, padding)
                       : card->Encrypt(in, in_len, out, out_size, out_len, padding);
    if (rc == 0) return 0;
    *out_len = 0;
    message = "Smart card cert encrypt error ";
    message << card->error_text();
    // The hybrid path always gets the RSA-only hint; the classical path gets the EC hint only for
    // that exact card error text.
    if (hybrid) {
      message << " (the smart card key must be an RSA key)";
    } else if (std::strcmp(card->error_text(), "Public key encrypt failed") == 0) {
      message << " (the smart card key must be an RSA key, EC keys are not supported)";
    }
    const int code = card->error_code();
    // A card failure that reports code 0 becomes -1, so a failed encryption can never look like
    // success to callers that test for 0.
    return code != 0 ? code : -1;
  }
};

// What unwraps a block's secret: an RSA private key in PEM, or a card.
struct DBAuth::Unwrapper {
  int classical_kind = gxAuthRsaKeyValue;
  const char* pem = nullptr;
  std::size_t pem_length = 0;
  const char* passphrase = nullptr;
  SmartCardContext* card = nullptr;

  // Decrypts in; 0 or a status code with message set. exact_length: the
  // result must be exactly that long (0: any length).
  int Decrypt(const unsigned char* in, std::size_t in_len, unsigned char* out,
              std::size_t out_size, std::size_t* out_len, int padding, std::size_t exact_length,
              UString& message) const {
    *out_len = 0;
    if (!card) {
      const int rc =
          RsaPrivateDecrypt(pem, pem_length, in, in_len, out, out_size, out_len, padding, passphrase);
      if (rc != RSA_NO_ERROR) {
        // The whole output buffer is wiped, not just out_len bytes, because a failed decrypt may
        // leave partial plaintext anywhere in it.
        OPENSSL_cleanse(out, out_size);
        *out_len = 0;
        message = "RSA private key decrypt failed ";
        message << RsaErrorName(rc);
        return rc;
      }
      // For example, a hybrid open passes exact_length 32, so a 31-byte result is wiped and
      // rejected with "bad length" even though RSA succeeded.
      if (exact_length != 0 && *out_len != exact_length) {
        OPENSSL_cleanse(out, out_size);
        *out_len = 0;
        message = "RSA private key decrypt failed (bad length)";
        return -1;
      }
      return 0;
    }
    const int rc = card->Decrypt(in, in_len, out, out_size, out_len, padding);
    // On the card path, success and the length test are checked together; any miss falls through
    // to the same wipe and message.
    if (rc == 0 && (exact_length == 0 || *out_len == exact_length)) return 0;
    OPENSSL_cleanse(out, out_size);
    *out_len = 0;
    message = "Smart card private key decrypt failed for cert ID ";
    message << card->cert_id() << " " << card->error_text();
    const int code = card->error_code();
    return code != 0 ? code : -1;
  }
};

DBAuth::DBAuth() = default;

DBAuth::DBAuth(gxDatabase* db) : database(db) {}

// Both area images are wiped before their unique_ptrs free them, and the passphrase and ML-KEM key
// are released with the object.
DBAuth::~DBAuth() {
  if (area) OPENSSL_cleanse(area.get(), area_size);
  if (previous_area_) OPENSSL_cleanse(previous_area_.get(), area_size);
  mlkem_passphrase.Clear(1);
  mlkem_private_key.reset();
}

int DBAuth::SetResult(int code, const UString& text) {
  status = code;
  error_text = text;
  return status;
}

int DBAuth::SetResult(int code, const char* text) {
  status = code;
  error_text = text;
  return status;
}

int DBAuth::SetSuccess() {
  status = 0;
  error_text.Clear(1);
  return 0;
}

// Both buffers are allocated with nothrow, so a shortage of memory shows up as false rather than
// an exception. previous_area_ is needed so that StoreList can put back the last image it read.
bool DBAuth::EnsureArea() {
  area_size = kUsersAreaSize;
  if (!area) area.reset(new (std::nothrow) unsigned char[kUsersAreaSize]);
  if (!previous_area_) previous_area_.reset(new (std::nothrow) unsigned char[kUsersAreaSize]);
  return area && previous_area_;
}

int DBAuth::ReadUsers() {
  if (!database) return SetResult(-1, "Error database pointer is null for DB auth");
  if (!EnsureArea()) return SetResult(-1, "Out of memory reading the static auth area");
  // The list and counters are reset before any check, so a failed read leaves an empty list rather
  // than a stale one.
  users.Clear();
  bytes_used = 0;
  block_count = 0;
  // It stays false until a disk read succeeds; only then does StoreList write the copy back after
  // a MAC failure.
  previous_valid_ = false;
  // The area must lie inside the static area: past it are the records.
  const std::int64_t static_size = database->StaticAreaSize();
  // The users area must lie wholly inside the static area; a file whose static area ends sooner
  // has no users area to read.
  if (static_size < static_cast<std::int64_t>(kUsersAreaOffset) + kUsersAreaSize) {
    UString m("Error reading static auth area in DB file ");
    m << "(the static area of the file holds no users area)";
    return SetResult(-1, m);
  }
  const int rc = database->Read(area.get(), kUsersAreaSize,
                                StaticFileOffset(*database, kUsersAreaOffset));
  if (rc != 0) {
    UString m("Error reading static auth area in DB file ");
    m << database->ErrorMessage();
    return SetResult(rc, m);
  }
  // The raw disk image is copied before parsing, so the copy matches what the current MAC was
  // computed over.
  std::memcpy(previous_area_.get(), area.get(), kUsersAreaSize);
  previous_valid_ = true;
  UString message;
  // ParseUsersArea fills users, bytes_used and block_count; its message is passed on as a -1
  // failure.
  if (ParseUsersArea(area.get(), kUsersAreaSize, users, bytes_used, block_count, message) != 0) {
    return SetResult(-1, message);
  }
  return SetSuccess();
}

int DBAuth::SerializeUsers() {
  if (!EnsureArea()) return SetResult(-1, "Out of memory writing the static auth area");
  // Random fill first, so the space after the last block holds random bytes rather than zeros or
  // remnants of removed blocks.
  if (RandomBytes(area.get(), static_cast<int>(kUsersAreaSize)) != static_cast<int>(kUsersAreaSize)) {
    return SetResult(-1, "Random number generator failed");
  }
  std::uint32_t p = 0;
  for (UserBlockList::Node* n = users.Head(); n; n = n->next) {
    const UserBlock& b = n->data;
    // The check is made against the space left instead of adding to p, so the sum cannot wrap
    // around.
    if (b.StoredLength() > kUsersAreaSize - p) {
      return SetResult(-1, "Out of free space in static data area");
    }
    const std::uint32_t written = b.WriteTo(area.get() + p, kUsersAreaSize - p);
    // WriteTo returns the bytes it wrote; 0 marks a block that cannot be laid out, and the file is
    // not touched.
    if (written == 0) {
      UString m("Invalid user block for user ");
      m << b.user_name;
      return SetResult(-1, m);
    }
    p += written;
  }
  return SetSuccess();
}

int DBAuth::WriteUsers() {
  if (!database) return SetResult(-1, "Error database pointer is null for DB auth");
  // The buffer exists only after ReadUsers or SerializeUsers has run; writing without one would
  // have no image to write.
  if (!area) return SetResult(-1, "Error writing static auth area to DB file (nothing was read)");
  const std::int64_t static_size = database->StaticAreaSize();
  if (static_size < static_cast<std::int64_t>(kUsersAreaOffset) + kUsersAreaSize) {
    return SetResult(-1,
                     "Error writing static auth area to DB file (the static area of the file "
                     "holds no users area)");
  }
  // The begin result is tested only at the end, together with scope.End(), so the write is still
  // tried and any save failure is reported with the save's text.
  const int begun = BeginDatabaseSave(database);
  SaveScope scope(database);
  int rc = database->Write(area.get(), kUsersAreaSize,
                           StaticFileOffset(*database, kUsersAreaOffset));
  // The flush runs only after a successful write; either failure carries gxDatabase's own code and
  // message.
  if (rc == 0) rc = database->Flush();
  if (rc != 0) {
    UString m("Error writing static auth area to DB file ");
    m << database->ErrorMessage();
    return SetResult(rc, m);
  }
  if (scope.End() != 0 || begun != 0) {
    UString m("Error writing static auth area to DB file ");
    m << GetSaveErrorText();
    return SetResult(-1, m);
  }
  return SetSuccess();
}

int DBAuth::StoreList(const SecureBuffer& key_blob) {
  if (SerializeUsers() != 0) return status;
  // Only a v2 key blob has a database MAC to rewrite; for a v1 key the area write alone is the
  // whole change.
  const bool v2 = IsV2KeyBlob(key_blob);
  const int begun = BeginDatabaseSave(database);
  SaveScope scope(database);
  if (WriteUsers() != 0) return status;
  if (v2) {
    UString m;
    if (WriteDatabaseMAC(database, key_blob, m) != 0) {
      // Put the area back as it was, so that the old MAC fits it again.
      if (previous_valid_) {
        // The previous image goes back so that the old MAC, still on disk, matches the area again.
        database->Write(previous_area_.get(), kUsersAreaSize,
                        StaticFileOffset(*database, kUsersAreaOffset));
        database->Flush();
      }
      return SetResult(-1, m);
    }
  }
  if (scope.End() != 0 || begun != 0) {
    UString m("Error writing static auth area to DB file ");
    m << GetSaveErrorText();
    return SetResult(-1, m);
  }
  return SetSuccess();
}

int DBAuth::CountUserBlocks(const UString& user_name, std::uint32_t auth_kind) const {
  // Kinds are compared through BaseAuthType, so every kind that maps to the same base type counts
  // toward the same user.
  const int base = BaseAuthType(auth_kind);
  int count = 0;
  for (UserBlockList::Node* n = users.Head(); n; n = n->next) {
    const UserBlock& b = n->data;
    // Equal length first, then a byte compare: names match exactly and case-sensitively, and a
    // prefix never matches.
    if (BaseAuthType(b.AuthKind()) == base && b.user_name.length() == user_name.length() &&
        std::memcmp(b.user_name.c_str(), user_name.c_str(), user_name.length()) == 0) {
      ++count;
    }
  }
  return count;
}

int DBAuth::LoadMlKemPrivateKey() {
  // An already-loaded key is reused, so later calls neither read the file nor need the passphrase
  // again.
  if (mlkem_private_key) return SetSuccess();
  if (mlkem_private_key_file.IsEmpty()) return SetResult(-1, "No ML-KEM key file given");
  UString reason;
  mlkem_private_key.reset(
      ReadMlKemPrivateKey(mlkem_private_key_file.c_str(), mlkem_passphrase, reason));
  // On failure the passphrase is kept, so a later call can try again.
  if (!mlkem_private_key) return SetResult(-1, reason);
  // The key is in memory now; its passphrase is no longer needed.
  mlkem_passphrase.Clear(1);
  return SetSuccess();
}

int DBAuth::AddRsaUser(const SecureBuffer& credential, const char* public_pem,
                       std::size_t pem_length, const UString& user_name, const char* passphrase,
                       bool oaep_for_v1) {
  Wrapper w;
  w.classical_kind = gxAuthRsaKeyValue;
  w.pem = public_pem;
  w.pem_length = pem_length;
  w.passphrase = passphrase;
  return AddClassicalUser(w, credential, user_name, oaep_for_v1);
}

int DBAuth::AddSmartCardUser(SmartCardContext& card, bool use_cert_file,
                             const SecureBuffer& credential, const UString& user_name,
                             bool oaep_for_v1) {
  Wrapper w;
  w.classical_kind = gxAuthSmartCardValue;
  w.card = &card;
  w.use_cert_file = use_cert_file;
  return AddClassicalUser(w, credential, user_name, oaep_for_v1);
}

int DBAuth::AddClassicalUser(const Wrapper& w, const SecureBuffer& credential,
                             const UString& user_name, bool oaep_for_v1) {
  if (!database) return SetResult(-1, "Error database pointer is null for DB auth");
  const bool card = w.classical_kind == gxAuthSmartCardValue;

  // The database's keys, verified against the database.
  SecureBuffer key_blob;
  {
    UString m;
    int failure_code = 0;
    // Only a credential that yields this database's keys may add users; a nonzero failure_code is
    // passed on, and anything else becomes -1.
    if (DeriveV2KeysFromCredential(database, credential, key_blob, m, failure_code) != 0) {
      return SetResult(failure_code != 0 ? failure_code : -1, m);
    }
  }
  const bool v2 = IsV2KeyBlob(key_blob);
  SetCurrentDatabaseKey(key_blob);

  // Holds whichever RSA ciphertext is built below and is wiped when the function returns.
  WipedBytes<kUserBlockMaxCiphertext> cipher;
  std::size_t cipher_len = 0;
  UString m;

  // A non-empty ML-KEM public key file makes every new user hybrid, whatever the database version;
  // AddHybridUser then refuses non-v2 key blobs.
  if (!mlkem_public_key_file.IsEmpty()) {
    // Hybrid: a fresh 32-byte secret travels RSA-encrypted; the block is
    // built with the ML-KEM-1024 public key.
    if (!IsValidUserName(user_name)) return SetResult(-1, NameMessage());
    WipedBytes<kHybridSecretSize> secret;
    // RandomBytesEx reports success as 1; anything else stops before the secret is used.
    if (RandomBytesEx(secret.data(), secret.size(), 1) != 1) {
      return SetResult(-1, "Random number generator failed");
    }
    // Hybrid secrets are always sealed with OAEP; true selects the RSA-only hint in a card error
    // message.
    const int rc = w.Encrypt(secret.data(), secret.size(), cipher.data(), cipher.size(),
                             &cipher_len, kRsaOaepPadding, true, m);
    if (rc != 0) return SetResult(rc, m);
    // The ciphertext length gives the key size: for example, 256 bytes is 2048 bits, tested
    // against DefaultRsaKeyBits().
    if (!CheckRsaKeySize(cipher_len, m)) return SetResult(-1, m);
    return AddHybridUser(key_blob, card ? gxAuthSmartCardMlKemValue : gxAuthRsaKeyMlKemValue,
                         user_name, cipher.data(), static_cast<std::uint32_t>(cipher_len),
                         secret.data());
  }

  if (!IsValidUserName(user_name)) return SetResult(-1, NameMessage());

  // The secret: the v2 master key, or a v1 database's credential.
  const unsigned char* secret = nullptr;
  std::size_t secret_len = 0;
  int padding = kRsaOaepPadding;
  std::uint32_t scheme = gxWrapRsaOaepMasterKeyValue;
  std::uint32_t version = gxUserBlockVersion2Value;
  // A v2 database seals its master key with OAEP as block version 2. A v1 database seals the
  // credential itself as version 1, and oaep_for_v1 picks the padding and matching scheme.
  if (v2) {
    secret = KeyBlobSubKey(key_blob, KeyBlob::kMasterKey);
    secret_len = KeyBlob::kKeySize;
  } else {
    secret = credential.data();
    secret_len = credential.length();
    padding = oaep_for_v1 ? kRsaOaepPadding : kRsaPkcs1Padding;
    scheme = oaep_for_v1 ? gxWrapRsaOaepCredentialValue : gxWrapRsaPkcs1CredentialValue;
    version = gxUserBlockVersion1Value;
  }
  // Salt and secret together must fit in the largest plaintext an open will accept, so a
  // credential longer than kUserBlockMaxPlaintext minus kUserBlockSaltSize is refused.
  if (!secret || secret_len == 0 || secret_len > kUserBlockMaxPlaintext - kUserBlockSaltSize) {
    return SetResult(-1, "The database key cannot be wrapped for a user");
  }

  WipedBytes<kUserBlockSaltSize> salt;
  if (RandomSalt(salt.data(), salt.size()) != AES_NO_ERROR) {
    return SetResult(-1, "Cannot generate a random salt");
  }
  WipedBytes<kTagKeySize> tag_key;
  // The tag key comes only from salt and secret, so an opener can derive it again once RSA has
  // given both back.
  int rc = DeriveTagKey(salt.data(), secret, secret_len, tag_key.data());
  if (rc != AES_NO_ERROR) {
    UString t("Failed to generate derived key ");
    t << AesErrorName(rc);
    return SetResult(rc, t);
  }

  // The plaintext is salt followed by secret; OpenWith splits it at kUserBlockSaltSize.
  SecureBuffer plain;
  if (!plain.Load(salt.data(), kUserBlockSaltSize) ||
      plain.Append(secret, static_cast<std::uint32_t>(secret_len)) != secret_len) {
    return SetResult(-1, "Out of memory");
  }
  rc = w.Encrypt(plain.data(), plain.length(), cipher.data(), cipher.size(), &cipher_len, padding,
                 false, m);
  // The joined plaintext is wiped as soon as it has been sealed, before any error check.
  plain.Clear(1);
  if (rc != 0) return SetResult(rc, m);
  if (!CheckRsaKeySize(cipher_len, m)) return SetResult(-1, m);

  // The area is read again after the RSA work, so the duplicate check and the written list include
  // blocks another program stored meanwhile.
  if (ReadUsers() != 0) return status;
  // An existing block of the same base kind gives status 1 instead of -1, telling the caller the
  // user already has this kind of access.
  if (CountUserBlocks(user_name, static_cast<std::uint32_t>(w.classical_kind)) > 0) {
    UString t(card ? "A smart card cert for username " : "An RSA key for username ");
    t << user_name << " already exists";
    return SetResult(1, t);
  }

  UserBlock block;
  if (!block.FreshHeader()) return SetResult(-1, "Random number generator failed");
  block.header.version = version;
  block.header.auth_kind = static_cast<std::uint32_t>(w.classical_kind);
  block.header.wrap_scheme = scheme;
  if (!block.SetCiphertext(cipher.data(), static_cast<std::uint32_t>(cipher_len))) {
    return SetResult(-1, "Out of memory");
  }
  if (!block.SetUserName(user_name)) return SetResult(-1, NameMessage());

  WipedBytes<kUserBlockTagSize> tag;
  // The HMAC covers the ciphertext, so OpenWith can detect an altered block before it trusts the
  // unwrapped secret.
  rc = HmacSha256(tag_key.data(), tag_key.size(), cipher.data(), cipher_len, tag.data(),
                  tag.size());
  if (rc != AES_NO_ERROR) {
    UString t(card ? "Failed to generate HMAC for smart card ciphertext "
                   : "Failed to generate HMAC for RSA ciphertext ");
    t << AesErrorName(rc);
    return SetResult(rc, t);
  }
  // The block is appended to the freshly read list, and StoreList writes the whole list and, for
  // v2, the MAC.
  if (!block.SetTag(tag.data()) || !users.Append(block)) return SetResult(-1, "Out of memory");
  return StoreList(key_blob);
}

int DBAuth::AddHybridUser(const SecureBuffer& key_blob, std::uint32_t auth_kind,
                          const UString& user_name, const unsigned char* rsa_ciphertext,
                          std::uint32_t rsa_ciphertext_length,
                          const unsigned char secret[kHybridSecretSize]) {
  if (!IsV2KeyBlob(key_blob)) {
    return SetResult(-1,
                     "A quantum-resistant user needs a v2 database, upgrade it first with "
                     "--upgrade-db");
  }
  // error_text is copied before SetResult reassigns it, and whatever status the read had becomes
  // -1.
  if (ReadUsers() != 0) return SetResult(-1, UString(error_text));
  if (CountUserBlocks(user_name, auth_kind) > 0) {
    UString t("User ");
    t << user_name << " already has "
      << (BaseAuthType(auth_kind) == gxAuthRsaKeyValue ? "RSA key" : "smart card")
      << " access, remove it first";
    return SetResult(1, t);
  }
  UserBlock block;
  UString m;
  // The block binds the master key, the database ID, the name, the RSA ciphertext and the secret,
  // using the ML-KEM public key file.
  if (BuildHybridBlock(auth_kind, KeyBlobSubKey(key_blob, KeyBlob::kMasterKey),
                       KeyBlobDatabaseId(key_blob), user_name, rsa_ciphertext,
                       rsa_ciphertext_length, secret, mlkem_public_key_file.c_str(), block,
                       m) != 0) {
    return SetResult(-1, m);
  }
  if (!users.Append(block)) return SetResult(-1, "Out of memory");
  if (StoreList(key_blob) != 0) return SetResult(-1, UString(error_text));
  return SetSuccess();
}

int DBAuth::OpenWithRsaKey(const char* private_pem, std::size_t pem_length,
                           const UString& user_name, const char* passphrase) {
  Unwrapper u;
  u.classical_kind = gxAuthRsaKeyValue;
  u.pem = private_pem;
  u.pem_length = pem_length;
  u.passphrase = passphrase;
  return OpenWith(u, user_name);
}

int DBAuth::OpenWithSmartCard(SmartCardContext& card, const UString& user_name) {
  Unwrapper u;
  u.classical_kind = gxAuthSmartCardValue;
  u.card = &card;
  return OpenWith(u, user_name);
}

int DBAuth::OpenWith(const Unwrapper& u, const UString& user_name) {
  const bool card = u.card != nullptr;
  // The area is read again on each open, so blocks added or removed by another program are seen.
  if (ReadUsers() != 0) return status;
  if (users.IsEmpty()) {
    return SetResult(-1, card ? "No authorized smartcard users found in encrypted DB file"
                              : "No authorized RSA users found in encrypted DB file");
  }
  const UserBlock* found = nullptr;
  // The first block whose base kind and name match is taken; the count check below refuses the
  // open if there are more.
  for (UserBlockList::Node* n = users.Head(); n; n = n->next) {
    const UserBlock& b = n->data;
    if (BaseAuthType(b.AuthKind()) == u.classical_kind &&
        b.user_name.length() == user_name.length() &&
        std::memcmp(b.user_name.c_str(), user_name.c_str(), user_name.length()) == 0) {
      found = &b;
      break;
    }
  }
  if (!found) {
    UString t(card ? "The smart card provided for user " : "The private RSA key provided for user ");
    t << user_name << " does not have access to decrypt the database";
    return SetResult(-1, t);
  }
  // With two blocks of one kind for one name, it would be unclear which one should open the
  // database, so the open fails.
  if (CountUserBlocks(user_name, static_cast<std::uint32_t>(u.classical_kind)) > 1) {
    UString t(card ? "The database has more than one smart card block for user "
                   : "The database has more than one RSA key block for user ");
    t << user_name;
    return SetResult(-1, t);
  }
  const UserBlock& block = *found;
  SecureBuffer key_blob;
  UString m;

  if (IsHybridAuthType(block.AuthKind())) {
    // Either a key file to load or a key already in memory is needed; with neither, the user is
    // told which option is missing.
    if (mlkem_private_key_file.IsEmpty() && !mlkem_private_key) {
      UString t("User ");
      t << user_name
        << (card ? " is a quantum-resistant (Smart Card + ML-KEM-1024) user, "
                 : " is a quantum-resistant (RSA key + ML-KEM-1024) user, ")
        << "give the user's ML-KEM key file with --pq-key";
      return SetResult(-1, t);
    }
    // For cards the ML-KEM key is loaded before the card decrypts; for PEM keys OpenHybridBlock
    // loads it after the RSA step.
    if (card && LoadMlKemPrivateKey() != 0) return status;
    HybridPayload parts;
    if (!ParseHybridPayload(block, parts)) {
      UString t("Invalid hybrid block for user ");
      t << user_name;
      return SetResult(-1, t);
    }
    WipedBytes<kUserBlockMaxPlaintext> secret;
    std::size_t secret_len = 0;
    // A hybrid plaintext must be exactly kHybridSecretSize bytes; any other length is wiped and
    // refused.
    const int rc = u.Decrypt(parts.rsa_ciphertext, parts.rsa_length, secret.data(), secret.size(), &secret_len,
                             kRsaOaepPadding, kHybridSecretSize, m);
    if (rc != 0) return SetResult(rc, m);
    const int opened = OpenHybridBlock(*this, block, secret.data(), key_blob);
    // OpenHybridBlock has already set status and text in this object; a positive code is kept, and
    // anything else becomes -1.
    if (opened != 0) return SetResult(opened > 0 ? opened : -1, UString(error_text));
    if (!SetCurrentDatabaseKey(key_blob)) return SetResult(-1, "Out of memory");
    return SetSuccess();
  }

  // A classical block: salt | secret under RSA, tag over the ciphertext.
  const std::uint32_t scheme = block.WrapScheme();
  // Only the two OAEP schemes use OAEP; any other scheme value is opened with PKCS#1 v1.5 padding.
  const bool oaep = scheme == static_cast<std::uint32_t>(gxWrapRsaOaepCredentialValue) ||
                    scheme == static_cast<std::uint32_t>(gxWrapRsaOaepMasterKeyValue);
  if (!oaep && IsFipsMode()) {
    UString t(card ? "The smart card block of user " : "The RSA key block of user ");
    t << user_name
      << " uses PKCS#1 v1.5 padding (added before 2026.101), which FIPS mode does not allow. "
         "Open the database with the password or with --no-fips, and rekey it (--rekey) to "
         "rewrap the user with OAEP";
    return SetResult(-1, t);
  }
  WipedBytes<kUserBlockMaxPlaintext> plain;
  std::size_t plain_len = 0;
  // exact_length is 0 because a classical secret varies: a master key or a credential of any
  // allowed length.
  int rc = u.Decrypt(block.ciphertext.data(), block.ciphertext.length(), plain.data(),
                     plain.size(), &plain_len, oaep ? kRsaOaepPadding : kRsaPkcs1Padding, 0, m);
  if (rc != 0) return SetResult(rc, m);
  // The lower bound ensures that at least kUserBlockMinPlaintext minus kUserBlockSaltSize bytes of
  // secret follow the salt.
  if (plain_len < kUserBlockMinPlaintext || plain_len > kUserBlockMaxPlaintext) {
    UString t("Invalid decrypted key length for user ");
    t << user_name;
    return SetResult(-1, t);
  }
  const unsigned char* salt = plain.data();
  const unsigned char* secret = plain.data() + kUserBlockSaltSize;
  const std::size_t secret_len = plain_len - kUserBlockSaltSize;

  WipedBytes<kTagKeySize> tag_key;
  rc = DeriveTagKey(salt, secret, secret_len, tag_key.data());
  if (rc != AES_NO_ERROR) {
    UString t("Failed to generate derived key ");
    t << AesErrorName(rc);
    return SetResult(rc, t);
  }
  WipedBytes<kUserBlockTagSize> tag;
  rc = HmacSha256(tag_key.data(), tag_key.size(), block.ciphertext.data(),
                  block.ciphertext.length(), tag.data(), tag.size());
  if (rc != AES_NO_ERROR) {
    UString t(card ? "Failed to generate HMAC for smart card ciphertext "
                   : "Failed to generate HMAC for RSA ciphertext ");
    t << AesErrorName(rc);
    return SetResult(rc, t);
  }
  // The length is checked before the compare, and CRYPTO_memcmp takes the same time wherever the
  // tags differ.
  if (block.tag.length() != kUserBlockTagSize ||
      CRYPTO_memcmp(tag.data(), block.tag.data(), kUserBlockTagSize) != 0) {
    return SetResult(-1, card ? "Message authentication failed bad HMAC for smart card ciphertext"
                              : "Message authentication failed bad HMAC for RSA ciphertext");
  }

  int derived = 0;
  // A master-key block must carry exactly kMasterKeySize bytes; a credential block goes through
  // the same derivation and key check as an add.
  if (scheme == static_cast<std::uint32_t>(gxWrapRsaOaepMasterKeyValue)) {
    if (secret_len != kMasterKeySize) return SetResult(-1, "The user block has a bad key length");
    derived = DeriveV2KeysFromMasterKey(database, secret, kMasterKeySize, key_blob, m);
  } else {
    SecureBuffer credential;
    if (!credential.Load(secret, static_cast<std::uint32_t>(secret_len))) {
      return SetResult(-1, "Out of memory");
    }
    int failure_code = 0;
    derived = DeriveV2KeysFromCredential(database, credential, key_blob, m, failure_code);
  }
  if (derived != 0) {
    // Derivation messages gain a note that this user's block does not hold this database's key.
    m << (card ? " (the smart card block for user " : " (the RSA key block for user ")
      << user_name << " does not hold this database's key)";
    return SetResult(-1, m);
  }
  if (!SetCurrentDatabaseKey(key_blob)) return SetResult(-1, "Out of memory");
  return SetSuccess();
}

int DBAuth::RemoveUser(gxDatabase* db, const SecureBuffer& key, std::uint32_t auth_kind,
                       const UString& user_name, UString& error) {
  if (!db) {
    error = "Error database pointer is null for DB auth";
    return -1;
  }
  // One save covers the whole removal, and a fresh DBAuth reads the area so the caller's object is
  // left untouched.
  const int begun = BeginDatabaseSave(db);
  SaveScope scope(db);
  DBAuth auth(db);
  if (auth.ReadUsers() != 0) {
    error = auth.error_text;
    return -1;
  }
  // The key must belong to the database: a v2 database's MAC is rewritten
  // with it, and only a holder of the database's key may take users away.
  SecureBuffer key_blob;
  {
    UString m;
    int failure_code = 0;
    // The key must pass the key check before any block is taken out, and the resulting blob is the
    // one StoreList rewrites the MAC with.
    if (DeriveV2KeysFromCredential(db, key, key_blob, m, failure_code) != 0) {
      error = m;
      return -1;
    }
  }
  const int base = BaseAuthType(auth_kind);
  int removed = 0;
  for (UserBlockList::Node* n = auth.users.Head(); n;) {
    // next is saved before Remove, since the removed node can no longer be followed.
    UserBlockList::Node* next = n->next;
    const UserBlock& b = n->data;
    // auth_kind 0 removes the user's blocks of every kind; otherwise only blocks whose base type
    // matches.
    if ((auth_kind == 0 || BaseAuthType(b.AuthKind()) == base) &&
        b.user_name.length() == user_name.length() &&
        std::memcmp(b.user_name.c_str(), user_name.c_str(), user_name.length()) == 0) {
      auth.users.Remove(n);
      ++removed;
    }
    n = next;
  }
  if (removed == 0) {
    error = "User ";
    error << user_name << " has no RSA key or smart card access";
    return -1;
  }
  if (auth.StoreList(key_blob) != 0) {
    error = auth.error_text;
    return -1;
  }
  // A final flush after StoreList; its failure carries gxDatabase's message.
  if (db->Flush() != 0) {
    error = "Error writing static auth area to DB file ";
    error << db->ErrorMessage();
    return -1;
  }
  if (scope.End() != 0 || begun != 0) {
    error = "Error writing static auth area to DB file ";
    error << GetSaveErrorText();
    return -1;
  }
  return 0;
}

int OpenHybridBlock(DBAuth& auth, const UserBlock& block, const unsigned char* hybrid_secret,
                    SecureBuffer& key_blob) {
  // Each early failure clears key_blob, so the caller never sees a partial blob.
  if (!IsHybridBlockFramed(block)) {
    key_blob.Clear(1);
    UString message("Invalid hybrid block for user ");
    message << block.user_name;
    return auth.SetResult(-1, message);
  }
  const int loaded = auth.LoadMlKemPrivateKey();
  // LoadMlKemPrivateKey has already set status and text in auth, so its code is returned
  // unchanged.
  if (loaded != 0) {
    key_blob.Clear(1);
    return loaded;
  }
  UString error;
  // The key, its file path and auth's database all go to OpenHybridBlockWithKey; any failure there
  // becomes -1 with its message.
  if (OpenHybridBlockWithKey(auth.database, auth.mlkem_private_key.get(),
                             auth.mlkem_private_key_file.c_str(), block, hybrid_secret, key_blob,
                             error) != 0) {
    return auth.SetResult(-1, error);
  }
  return auth.SetSuccess();
}

/*
 * Builds and opens hybrid user blocks. BuildHybridBlock lays out the payload with PutBE32, and
 * ParseHybridPayload checks the same framing on the way back. Both sides call DeriveHybridKeys,
 * which feeds the ML-KEM shared secret and the hybrid secret into KbkdfHmacSha384 with a context
 * of database id, auth kind, user name and a SHA-384 transcript of both ciphertexts. Building
 * wraps the master key under the KEK, tags the payload with the MAC key and only then fills a
 * fresh UserBlock. Opening reads the database id from the v2 header, decapsulates, derives the
 * keys, checks the tag before unwrapping, and passes the master key to DeriveV2KeysFromMasterKey.
 */
#include "securedb/users/hybrid_block.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <utility>

#include "securedb/users/credential_check.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_kdf.h"
#include "securedb/crypto/crypto_key_wrap.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/crypto/mlkem_key.h"
#include "securedb/crypto/openssl_ptr.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/storage_constants.h"

namespace {

// The KEK must be able to wrap the master key, and a 32-byte master key plus the key-wrap overhead
// must fill exactly the 40-byte wrapped field.
static_assert(kMasterKeySize == kKeyWrapKeySize, "master key size");
static_assert(kMasterKeySize + kKeyWrapOverhead == kHybridWrappedKeySize, "wrapped key size");
// The largest payload, 2048 + 1628 = 3676 bytes, must fit in a user block's ciphertext.
static_assert(kHybridMaxRsaCiphertext + kHybridPayloadOverhead <= kUserBlockMaxCiphertext,
              "hybrid payload fits a user block");

// Offsets of the payload header fields.
constexpr std::uint32_t kFormatAt = 0;
// Each header field is 4 bytes, so the fields end at 20, which is kHybridPayloadHeaderSize.
constexpr std::uint32_t kParameterSetAt = 4;
constexpr std::uint32_t kRsaLengthAt = 8;
constexpr std::uint32_t kMlKemLengthAt = 12;
constexpr std::uint32_t kWrappedLengthAt = 16;

// Largest context: database id, auth kind, a name of up to 255 bytes and
// the transcript. Longer names are refused before any derivation.
constexpr std::size_t kContextMaxSize = kDatabaseIdSize + 4 + kUserNameMaxLength +
                                        kHybridTranscriptSize;

// Deleter that lets MdCtxPtr free a digest context on every return path of Transcript.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// A fixed-size secret on the stack, wiped when it goes out of scope.
template <std::size_t N>
struct WipedBytes {
  unsigned char bytes[N];
  // Zeroed at construction, so the unused tail of a 64-byte slot holding a shorter secret is
  // zeros, not stack contents.
  WipedBytes() { std::memset(bytes, 0, N); }
  ~WipedBytes() { OPENSSL_cleanse(bytes, N); }
  // Copies are deleted so that a secret cannot end up in a second object.
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  unsigned char* data() { return bytes; }
  static constexpr std::size_t size() { return N; }
};

// Writes v big-endian: 1568 (0x620) becomes the bytes 00 00 06 20.
void PutBE32(unsigned char* out, std::uint32_t v) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}

std::uint32_t GetBE32(const unsigned char* in) {
  return (static_cast<std::uint32_t>(in[0]) << 24) | (static_cast<std::uint32_t>(in[1]) << 16) |
         (static_cast<std::uint32_t>(in[2]) << 8) | static_cast<std::uint32_t>(in[3]);
}

// SHA-384 of a | b into out (48 bytes). false on failure.
bool Transcript(const unsigned char* a, std::size_t a_len, const unsigned char* b,
                std::size_t b_len, unsigned char* out) {
  // The digest size is checked to be 48, so the fixed transcript slot at the end of the context is
  // filled exactly.
  MdPtr md(EVP_MD_fetch(CryptoLibraryContext(), "SHA384", nullptr));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned int len = 0;
  return md && ctx && EVP_MD_get_size(md.get()) == static_cast<int>(kHybridTranscriptSize) &&
         EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), a, a_len) == 1 &&
         EVP_DigestUpdate(ctx.get(), b, b_len) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), out, &len) == 1 && len == kHybridTranscriptSize;
}

// The user name as a message text (its bytes, as given).
UString Named(const char* text, const UString& name) {
  UString message(text);
  message << name;
  return message;
}

UString AuthenticationFailed(const UString& name) {
  UString message("Message authentication failed for the hybrid block of user ");
  message << name << " (the RSA key, smart card or ML-KEM key does not belong to this user)";
  return message;
}

// Encapsulates to the public key: ciphertext (1568 bytes) and the shared
// secret (up to 64 bytes, length in *shared_length). false on any failure
// (shared secret wiped).
bool Encapsulate(EVP_PKEY* key, unsigned char* ciphertext, unsigned char* shared,
                 std::size_t* shared_length) {
  // The first encapsulate call has null outputs and only reports the lengths. They are checked
  // against the 1568-byte ciphertext part and the 64-byte secret buffer before the second call
  // writes anything.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key, nullptr));
  std::size_t ct_len = 0;
  std::size_t ss_len = 0;
  if (!ctx || EVP_PKEY_encapsulate_init(ctx.get(), nullptr) != 1 ||
      EVP_PKEY_encapsulate(ctx.get(), nullptr, &ct_len, nullptr, &ss_len) != 1 ||
      ct_len != kMlKem1024CiphertextSize || ss_len == 0 || ss_len > kHybridMaxSharedSecret) {
    return false;
  }
  // The lengths are checked again after the real call. On failure the whole 64-byte buffer is
  // wiped, whatever was written.
  if (EVP_PKEY_encapsulate(ctx.get(), ciphertext, &ct_len, shared, &ss_len) != 1 ||
      ct_len != kMlKem1024CiphertextSize || ss_len == 0 || ss_len > kHybridMaxSharedSecret) {
    OPENSSL_cleanse(shared, kHybridMaxSharedSecret);
    return false;
  }
  *shared_length = ss_len;
  return true;
}

// Decapsulates the 1568-byte ciphertext with the private key into shared
// (64 bytes of room). false on any failure (shared secret wiped).
bool Decapsulate(EVP_PKEY* key, const unsigned char* ciphertext, unsigned char* shared,
                 std::size_t* shared_length) {
  if (key == nullptr) return false;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key, nullptr));
  // ss_len starts at 64 to tell the decapsulation how much room shared has.
  std::size_t ss_len = kHybridMaxSharedSecret;
  if (!ctx || EVP_PKEY_decapsulate_init(ctx.get(), nullptr) != 1 ||
      EVP_PKEY_decapsulate(ctx.get(), shared, &ss_len, ciphertext, kMlKem1024CiphertextSize) !=
          1 ||
      ss_len == 0 || ss_len > kHybridMaxSharedSecret) {
    OPENSSL_cleanse(shared, kHybridMaxSharedSecret);
    return false;
  }
  *shared_length = ss_len;
  return true;
}

// Reads the v2 header of an open data file; false when there is no file,
// the static area cannot hold a header, the read fails or the magic is
// missing.
bool ReadHybridV2Header(gxDatabase* db, V2Header& header) {
  if (db == nullptr || !db->IsOpen()) return false;
  // The static area must reach at least to the end of the header before ReadV2Header is called.
  if (db->StaticAreaSize() < static_cast<std::int64_t>(kV2HeaderOffset) + kV2HeaderBytes) {
    return false;
  }
  return ReadV2Header(db, header) == 0 && header.HasMagic();
}

}  // namespace

// The output length is always kHybridKeySize (32 bytes); only the label and context vary between
// callers.
int KbkdfHmacSha384(const unsigned char* key, std::size_t key_length, const char* label,
                    const void* context, std::size_t context_length, unsigned char* out) {
  return KbkdfHmacCounter("SHA384", key, key_length, label, context, context_length, out,
                          kHybridKeySize);
}

int DeriveHybridKeys(std::uint32_t auth_kind, const unsigned char* database_id,
                     const UString& user_name, const unsigned char* shared_secret,
                     std::size_t shared_length, const unsigned char* hybrid_secret,
                     const unsigned char* rsa_ciphertext, std::size_t rsa_length,
                     const unsigned char* mlkem_ciphertext, std::size_t mlkem_length,
                     unsigned char* kek, unsigned char* mac_key) {
  // With either output missing, any non-null output is still wiped and 0 is returned.
  if (kek == nullptr || mac_key == nullptr) {
    if (kek != nullptr) OPENSSL_cleanse(kek, kHybridKeySize);
    if (mac_key != nullptr) OPENSSL_cleanse(mac_key, kHybridKeySize);
    return 0;
  }
  // Every later failure wipes both outputs, so a partly derived KEK is never left behind.
  auto fail = [&] {
    OPENSSL_cleanse(kek, kHybridKeySize);
    OPENSSL_cleanse(mac_key, kHybridKeySize);
    return 0;
  };
  // An empty shared secret would leave the ML-KEM half out of the keys.
  if (database_id == nullptr || shared_secret == nullptr || shared_length == 0 ||
      shared_length > kHybridMaxSharedSecret || hybrid_secret == nullptr ||
      (rsa_ciphertext == nullptr && rsa_length != 0) ||
      (mlkem_ciphertext == nullptr && mlkem_length != 0) ||
      user_name.length() > kUserNameMaxLength) {
    return fail();
  }

  // Input key is shared secret | hybrid secret: a 32-byte ML-KEM secret gives 32 + 32 = 64 bytes,
  // packed with no gap.
  WipedBytes<kHybridMaxSharedSecret + kHybridKeySize> input;
  std::memcpy(input.data(), shared_secret, shared_length);
  std::memcpy(input.data() + shared_length, hybrid_secret, kHybridKeySize);
  const std::size_t input_length = shared_length + kHybridKeySize;

  // The name check above keeps n within the buffer: at most 16 + 4 + 255 + 48 = 323 bytes.
  unsigned char context[kContextMaxSize];
  std::size_t n = 0;
  std::memcpy(context, database_id, kDatabaseIdSize);
  n += kDatabaseIdSize;
  PutBE32(context + n, auth_kind);
  n += 4;
  // An empty name adds no bytes, so the auth kind is followed directly by the transcript.
  if (user_name.length() != 0) std::memcpy(context + n, user_name.c_str(), user_name.length());
  n += user_name.length();
  // kNothing gives the digest a valid pointer when a ciphertext is empty; with a length of 0 no
  // byte of it is read.
  static const unsigned char kNothing = 0;
  if (!Transcript(rsa_length != 0 ? rsa_ciphertext : &kNothing, rsa_length,
                  mlkem_length != 0 ? mlkem_ciphertext : &kNothing, mlkem_length, context + n)) {
    return fail();
  }
  n += kHybridTranscriptSize;

  // Both keys come from the same input and context and differ only in their label, so one cannot
  // be derived from the other.
  if (KbkdfHmacSha384(input.data(), input_length, crypto_labels::kHybridKekLabel, context, n,
                      kek) != 1 ||
      KbkdfHmacSha384(input.data(), input_length, crypto_labels::kHybridMacLabel, context, n,
                      mac_key) != 1) {
    return fail();
  }
  return 1;
}

bool ParseHybridPayload(const unsigned char* payload, std::uint32_t length,
                        HybridPayload& parts) {
  // parts is emptied first, so each false return leaves no stale pointers.
  parts = HybridPayload();
  // At least 20 bytes are needed before any header field is read.
  if (payload == nullptr || length < kHybridPayloadHeaderSize) return false;
  const std::uint32_t rsa_length = GetBE32(payload + kRsaLengthAt);
  if (GetBE32(payload + kFormatAt) != kHybridPayloadFormat ||
      GetBE32(payload + kParameterSetAt) != kHybridMlKemParameterSet || rsa_length == 0 ||
      rsa_length > kHybridMaxRsaCiphertext ||
      GetBE32(payload + kMlKemLengthAt) != kMlKem1024CiphertextSize ||
      GetBE32(payload + kWrappedLengthAt) != kHybridWrappedKeySize ||
      length != rsa_length + kHybridPayloadOverhead) {
    return false;
  }
  // The parts point into the caller's payload and are valid only while it is.
  parts.rsa_ciphertext = payload + kHybridPayloadHeaderSize;
  parts.rsa_length = rsa_length;
  parts.mlkem_ciphertext = parts.rsa_ciphertext + rsa_length;
  parts.wrapped_key = parts.mlkem_ciphertext + kMlKem1024CiphertextSize;
  return true;
}

bool ParseHybridPayload(const UserBlock& block, HybridPayload& parts) {
  // The header's length must describe the buffer that holds the payload.
  if (block.ciphertext.length() != block.CiphertextLength()) {
    parts = HybridPayload();
    return false;
  }
  return ParseHybridPayload(block.ciphertext.data(), block.ciphertext.length(), parts);
}

int BuildHybridBlock(std::uint32_t auth_kind, const unsigned char* master_key,
                     const unsigned char* database_id, const UString& user_name,
                     const unsigned char* rsa_ciphertext, std::uint32_t rsa_length,
                     const unsigned char* hybrid_secret, const char* mlkem_public_key_path,
                     UserBlock& block, UString& error) {
  // Each check here maps to the single "Bad hybrid user block" message.
  if (!IsHybridAuthType(auth_kind) || !IsValidUserName(user_name) ||
      rsa_ciphertext == nullptr || rsa_length == 0 || rsa_length > kHybridMaxRsaCiphertext ||
      master_key == nullptr || database_id == nullptr || hybrid_secret == nullptr) {
    error = Named("Bad hybrid user block for ", user_name);
    return -1;
  }

  UString reason;
  PkeyPtr public_key(ReadMlKemPublicKey(mlkem_public_key_path, reason));
  if (!public_key) {
    error = reason;
    return -1;
  }

  // The payload is laid out in place; its ML-KEM ciphertext is written by
  // the encapsulation.
  const std::uint32_t payload_length = rsa_length + kHybridPayloadOverhead;
  SecureBuffer payload;
  if (payload.Alloc(payload_length) == nullptr) {
    error = Named("Cannot wrap the master key for hybrid user ", user_name);
    return -1;
  }
  unsigned char* p = payload.data();
  PutBE32(p + kFormatAt, kHybridPayloadFormat);
  PutBE32(p + kParameterSetAt, kHybridMlKemParameterSet);
  PutBE32(p + kRsaLengthAt, rsa_length);
  PutBE32(p + kMlKemLengthAt, kMlKem1024CiphertextSize);
  PutBE32(p + kWrappedLengthAt, kHybridWrappedKeySize);
  unsigned char* rsa_part = p + kHybridPayloadHeaderSize;
  unsigned char* mlkem_part = rsa_part + rsa_length;
  unsigned char* wrapped_part = mlkem_part + kMlKem1024CiphertextSize;
  std::memcpy(rsa_part, rsa_ciphertext, rsa_length);

  WipedBytes<kHybridMaxSharedSecret> shared;
  std::size_t shared_length = 0;
  // Encapsulation writes the ML-KEM ciphertext straight into its place in the payload.
  if (!Encapsulate(public_key.get(), mlkem_part, shared.data(), &shared_length)) {
    error = Named("ML-KEM-1024 encapsulation failed for user ", user_name);
    error << " (is " << (mlkem_public_key_path != nullptr ? mlkem_public_key_path : "")
          << " an ML-KEM-1024 public key?)";
    return -1;
  }
  // The public key is no longer needed once encapsulation succeeds.
  public_key.reset();

  WipedBytes<kHybridKeySize> kek;
  WipedBytes<kHybridKeySize> mac_key;
  unsigned char tag[kUserBlockTagSize];
  std::size_t wrapped_length = 0;
  // The ciphertexts are hashed from their place in the payload, the same bytes the opening side
  // parses back.
  bool ok = DeriveHybridKeys(auth_kind, database_id, user_name, shared.data(), shared_length,
                             hybrid_secret, rsa_part, rsa_length, mlkem_part,
                             kMlKem1024CiphertextSize, kek.data(), mac_key.data()) == 1;
  // Each secret is wiped as soon as its last use is done: the shared secret here, then the KEK
  // after wrapping and the MAC key after tagging.
  OPENSSL_cleanse(shared.data(), shared.size());
  ok = ok &&
       AesKeyWrap(true, kek.data(), master_key, kMasterKeySize, wrapped_part,
                  kHybridWrappedKeySize, &wrapped_length) &&
       wrapped_length == kHybridWrappedKeySize;
  OPENSSL_cleanse(kek.data(), kek.size());
  // The tag covers the whole payload, header fields included, so any changed byte fails the check
  // on opening.
  ok = ok && HmacSha256(mac_key.data(), kHybridKeySize, p, payload_length, tag, sizeof(tag)) == 0;
  OPENSSL_cleanse(mac_key.data(), mac_key.size());
  if (!ok) {
    error = Named("Cannot wrap the master key for hybrid user ", user_name);
    return -1;
  }

  // Fill a new block; the caller's block changes only when it is complete.
  UserBlock built;
  // A Reset result other than 1 is reported as a random number generator failure.
  if (built.Reset() != 1) {
    error = "Random number generator failed";
    return -1;
  }
  built.header.version = static_cast<std::uint32_t>(gxUserBlockVersion2Value);
  built.header.auth_kind = auth_kind;
  built.header.wrap_scheme = static_cast<std::uint32_t>(gxWrapHybridValue);
  if (built.SetCiphertext(p, payload_length) != 1 || built.SetTag(tag) != 1 ||
      built.SetUserName(user_name) != 1) {
    error = Named("Cannot wrap the master key for hybrid user ", user_name);
    return -1;
  }
  // block is replaced only here, so each -1 return leaves the caller's block unchanged.
  block = std::move(built);
  return 0;
}

int OpenHybridBlockWithKey(gxDatabase* db, EVP_PKEY* mlkem_private_key,
                           const char* mlkem_private_key_path, const UserBlock& block,
                           const unsigned char* hybrid_secret, SecureBuffer& key_blob,
                           UString& error) {
  // key_blob is emptied first, so each -1 return leaves it empty.
  key_blob.Clear(1);
  const UString& name = block.user_name;
  HybridPayload parts;
  if (!ParseHybridPayload(block, parts) || hybrid_secret == nullptr) {
    error = Named("Invalid hybrid block for user ", name);
    return -1;
  }

  V2Header header;
  // The database id used in the context comes from this header, which binds the block to one
  // database.
  if (!ReadHybridV2Header(db, header)) {
    error = "A hybrid user needs a v2 database";
    return -1;
  }

  WipedBytes<kHybridMaxSharedSecret> shared;
  std::size_t shared_length = 0;
  if (!Decapsulate(mlkem_private_key, parts.mlkem_ciphertext, shared.data(), &shared_length)) {
    error = Named("ML-KEM-1024 decapsulation failed for user ", name);
    error << " (is " << (mlkem_private_key_path != nullptr ? mlkem_private_key_path : "")
          << " an ML-KEM-1024 private key?)";
    return -1;
  }

  WipedBytes<kHybridKeySize> kek;
  WipedBytes<kHybridKeySize> mac_key;
  // Auth kind and name come from the block itself, so changing either gives different keys and the
  // tag fails.
  bool ok = DeriveHybridKeys(block.AuthKind(), header.database_id, name, shared.data(),
                             shared_length, hybrid_secret, parts.rsa_ciphertext,
                             parts.rsa_length, parts.mlkem_ciphertext, kMlKem1024CiphertextSize,
                             kek.data(), mac_key.data()) == 1;
  OPENSSL_cleanse(shared.data(), shared.size());

  unsigned char tag[kUserBlockTagSize];
  // The tag is compared with CRYPTO_memcmp, after checking the stored tag's length, before
  // anything is unwrapped.
  ok = ok &&
       HmacSha256(mac_key.data(), kHybridKeySize, block.ciphertext.data(),
                  block.ciphertext.length(), tag, sizeof(tag)) == 0 &&
       block.tag.length() == kUserBlockTagSize &&
       CRYPTO_memcmp(tag, block.tag.data(), kUserBlockTagSize) == 0;
  OPENSSL_cleanse(mac_key.data(), mac_key.size());
  if (!ok) {
    // On a tag failure the KEK is wiped without being used, and a wrong key gives the same message
    // as a tampered block.
    OPENSSL_cleanse(kek.data(), kek.size());
    error = AuthenticationFailed(name);
    return -1;
  }

  WipedBytes<kMasterKeySize> master;
  std::size_t master_length = 0;
  // The unwrap runs only after the tag has matched, and the result must be exactly 32 bytes.
  ok = AesKeyWrap(false, kek.data(), parts.wrapped_key, kHybridWrappedKeySize, master.data(),
                  master.size(), &master_length) &&
       master_length == kMasterKeySize;
  OPENSSL_cleanse(kek.data(), kek.size());
  if (!ok) {
    error = Named("Message authentication failed: the hybrid block of user ", name);
    error << " does not unwrap";
    return -1;
  }

  UString message;
  // DeriveV2KeysFromMasterKey checks the unwrapped key against the database. If it fails, the blob
  // is cleared again before returning.
  const int rc =
      DeriveV2KeysFromMasterKey(db, master.data(), kMasterKeySize, key_blob, message);
  OPENSSL_cleanse(master.data(), master.size());
  if (rc != 0) {
    key_blob.Clear(1);
    error = message;
    error << " (the hybrid block for user " << name << " does not hold this database's key)";
    return -1;
  }
  return 0;
}

// Checks framing only. No key is read and no tag is checked.
bool IsHybridBlockFramed(const UserBlock& block) {
  HybridPayload parts;
  return ParseHybridPayload(block, parts);
}

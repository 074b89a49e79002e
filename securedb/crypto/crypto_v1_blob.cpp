/*
 * Seals a buffer in place as a v1 blob and opens it again. A key and IV are derived from the
 * secret and a fresh random salt, AES-256-CBC encrypts the data, and an HMAC-SHA256 of the
 * ciphertext is keyed with the same 32-byte key. The blob holds a marker whose first four bytes
 * are not all zero, then the salt from offset 4, the stored bytes from 12, the ciphertext from 28
 * and the MAC after it. The Ex functions expose their salt, key, IV, stored and MAC buffers to the
 * caller; EncryptLegacy and DecryptLegacy pass a LegacyWork that is wiped on return.
 */
#include "securedb/crypto/crypto_v1_blob.h"

#include <cstring>
#include <memory>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "securedb/crypto/crypto_aes.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_kdf.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/crypto/openssl_ptr.h"

namespace {

constexpr size_t kSaltOffset = 4;
constexpr size_t kStoredOffset = 12;
constexpr size_t kCipherOffset = 28;

// A heap buffer that is wiped before it is freed.
class WipedBuffer {
 public:
  // Allocation failure is not thrown but shows as ok() false, which the callers turn into
  // AES_ERROR_OUT_OF_MEMORY.
  explicit WipedBuffer(size_t n) : data_(new (std::nothrow) unsigned char[n]), size_(n) {}
  ~WipedBuffer() {
    if (data_) OPENSSL_cleanse(data_.get(), size_);
  }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  unsigned char* get() { return data_.get(); }
  bool ok() const { return data_ != nullptr; }

 private:
  std::unique_ptr<unsigned char[]> data_;
  size_t size_;
};

// Local work buffers of EncryptLegacy / DecryptLegacy, wiped when left.
struct LegacyWork {
  unsigned char salt[kLegacySaltSize] = {};
  unsigned char key[kDeriveKeyMaxSize] = {};
  unsigned char iv[kAesBlockSize] = {};
  unsigned char stored[kLegacyBlobStoredSize] = {};
  unsigned char mac[kLegacyBlobMacSize] = {};
  LegacyWork() = default;
  LegacyWork(const LegacyWork&) = delete;
  LegacyWork& operator=(const LegacyWork&) = delete;
  // Wipes every field, including the derived key and IV, on each return path of the wrappers.
  ~LegacyWork() { OPENSSL_cleanse(this, sizeof(*this)); }
};

// AES-256-CBC with PKCS#7 padding, reporting the v1 blob's cipher codes.
int LegacyCipher(bool encrypt, const unsigned char* key, const unsigned char* iv,
                 const unsigned char* in, size_t in_len, unsigned char* out, size_t* out_len) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return AES_ERROR_EVP_CTX_NEW;
  CipherPtr cipher(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
  // The length checks tie the fetched cipher to the 32-byte key and 16-byte IV buffers the callers
  // pass.
  if (!cipher || EVP_CIPHER_get_key_length(cipher.get()) != static_cast<int>(kAes256KeySize) ||
      EVP_CIPHER_get_iv_length(cipher.get()) != static_cast<int>(kAesBlockSize) ||
      EVP_CipherInit_ex2(ctx.get(), cipher.get(), key, iv, encrypt ? 1 : 0, nullptr) != 1)
    return AES_ERROR_EVP_CIPHER_INIT;
  int part = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &part, in, static_cast<int>(in_len)) != 1)
    return encrypt ? AES_ERROR_EVP_ENCRYPT_CIPHER_UPDATE : AES_ERROR_EVP_DECRYPT_CIPHER_UPDATE;
  int last = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out + part, &last) != 1) {
    // Partial output of a failed finish (for decryption, bad padding) is wiped before the error is
    // reported.
    OPENSSL_cleanse(out, static_cast<size_t>(part));
    return encrypt ? AES_ERROR_EVP_ENCRYPT_CIPHER_FINAL : AES_ERROR_EVP_DECRYPT_CIPHER_FINAL;
  }
  *out_len = static_cast<size_t>(part) + static_cast<size_t>(last);
  return AES_NO_ERROR;
}

// Checks shared by both directions: the buffer, secret length and work
// buffer sizes. *nothing_to_do is set (with AES_NO_ERROR) when the buffer is
// empty or the cipher is not enabled: the call leaves everything untouched.
int CheckLegacyArguments(const unsigned char* buf, const uint32_t* len, int enable,
                         const unsigned char* secret, uint32_t secret_len,
                         const unsigned char* salt, size_t salt_size, const unsigned char* key,
                         size_t key_size, const unsigned char* iv, size_t iv_size,
                         const unsigned char* stored, size_t stored_size,
                         const unsigned char* mac, size_t mac_size, bool* nothing_to_do) {
  *nothing_to_do = false;
  if (len == nullptr) return AES_ERROR_NULL_POINTER;
  // Empty input or a disabled cipher returns success before any other argument is looked at, even
  // a null buf.
  if (*len == 0 || enable == 0) {
    *nothing_to_do = true;
    return AES_NO_ERROR;
  }
  if (buf == nullptr) return AES_ERROR_NULL_POINTER;
  // Length limits are checked before the pointers, so a short secret reports
  // AES_ERROR_SECRET_MIN_LENGTH even when secret is null.
  if (secret_len < kLegacySecretMinLength) return AES_ERROR_SECRET_MIN_LENGTH;
  if (secret_len > kLegacySecretMaxLength) return AES_ERROR_SECRET_MAX_LENGTH;
  if (salt_size != kLegacySaltSize || stored_size != kLegacyBlobStoredSize ||
      mac_size != kLegacyBlobMacSize || key_size < kAes256KeySize || iv_size < kAesBlockSize)
    return AES_ERROR_BAD_BUFFER_LEN;
  if (secret == nullptr || salt == nullptr || key == nullptr || iv == nullptr ||
      stored == nullptr || mac == nullptr)
    return AES_ERROR_NULL_POINTER;
  return AES_NO_ERROR;
}

}  // namespace

int EncryptLegacyEx(unsigned char* buf, uint32_t* len, const unsigned char* secret,
                    uint32_t secret_len, unsigned char* salt, size_t salt_size,
                    unsigned char* key, size_t key_size, unsigned char* iv, size_t iv_size,
                    unsigned char* stored, size_t stored_size, unsigned char* mac,
                    size_t mac_size, int enable, int rounds) {
  bool nothing_to_do = false;
  int rc = CheckLegacyArguments(buf, len, enable, secret, secret_len, salt, salt_size, key,
                                key_size, iv, iv_size, stored, stored_size, mac, mac_size,
                                &nothing_to_do);
  if (rc != AES_NO_ERROR || nothing_to_do) return rc;
  const uint32_t plain_len = *len;
  // Keeps the final *len, the padded ciphertext plus overhead, from overflowing uint32_t.
  if (plain_len > UINT32_MAX - kLegacyBlobMinLength) return AES_ERROR_BAD_BUFFER_LEN;

  unsigned char marker[kLegacyBlobMarkerSize];
  if (RandomBytes(marker, sizeof(marker)) != static_cast<int>(sizeof(marker)))
    return AES_ERROR_SALT_INIT_FAILED;
  // DecryptLegacyEx rejects an all-zero marker as AES_ERROR_BAD_MODE, so such a draw is changed so
  // that the blob passes that check.
  if (marker[0] == 0 && marker[1] == 0 && marker[2] == 0 && marker[3] == 0) marker[0] = 1;

  // PKCS#7 adds 1 to 16 bytes: 20 plaintext bytes become 32 ciphertext bytes, which fit in the
  // 36-byte buffer.
  WipedBuffer work(static_cast<size_t>(plain_len) + kAesBlockSize);
  if (!work.ok()) return AES_ERROR_OUT_OF_MEMORY;
  if (RandomSalt(salt, kLegacySaltSize) != AES_NO_ERROR) return AES_ERROR_SALT_INIT_FAILED;

  rc = DeriveKeyAndIv(secret, secret_len, salt, kLegacySaltSize, key, key_size, iv, iv_size,
                      rounds);
  if (rc != AES_NO_ERROR) return rc;

  size_t cipher_len = 0;
  rc = LegacyCipher(true, key, iv, buf, plain_len, work.get(), &cipher_len);
  if (rc != AES_NO_ERROR) return rc;

  // The MAC covers the ciphertext only and is keyed with the first 32 bytes of the derived key.
  rc = HmacSha256(key, kAes256KeySize, work.get(), cipher_len, mac, kLegacyBlobMacSize);
  if (rc != AES_NO_ERROR) return rc;

  // buf is first written here, after every step has succeeded, so a failure leaves the plaintext
  // in place. The caller's buffer must hold cipher_len plus the overhead, which is more than the
  // plaintext it held.
  OPENSSL_cleanse(buf, plain_len);
  std::memcpy(buf, marker, kLegacyBlobMarkerSize);
  std::memcpy(buf + kSaltOffset, salt, kLegacySaltSize);
  // stored is copied in as given; through EncryptLegacy it is all zero.
  std::memcpy(buf + kStoredOffset, stored, kLegacyBlobStoredSize);
  std::memcpy(buf + kCipherOffset, work.get(), cipher_len);
  std::memcpy(buf + kCipherOffset + cipher_len, mac, kLegacyBlobMacSize);
  *len = static_cast<uint32_t>(cipher_len + kLegacyBlobOverhead);
  return AES_NO_ERROR;
}

int DecryptLegacyEx(unsigned char* buf, uint32_t* len, const unsigned char* secret,
                    uint32_t secret_len, unsigned char* salt, size_t salt_size,
                    unsigned char* key, size_t key_size, unsigned char* iv, size_t iv_size,
                    unsigned char* stored, size_t stored_size, unsigned char* mac,
                    size_t mac_size, int enable, int rounds) {
  bool nothing_to_do = false;
  int rc = CheckLegacyArguments(buf, len, enable, secret, secret_len, salt, salt_size, key,
                                key_size, iv, iv_size, stored, stored_size, mac, mac_size,
                                &nothing_to_do);
  if (rc != AES_NO_ERROR || nothing_to_do) return rc;
  const uint32_t blob_len = *len;
  if (blob_len < kLegacyBlobMinLength) return AES_ERROR_BAD_BUFFER_LEN;
  const size_t cipher_len = blob_len - kLegacyBlobOverhead;
  // CBC ciphertext is a whole number of 16-byte blocks, so any other length cannot be a blob.
  if (cipher_len % kAesBlockSize != 0) return AES_ERROR_BAD_BUFFER_LEN;
  if (buf[0] == 0 && buf[1] == 0 && buf[2] == 0 && buf[3] == 0) return AES_ERROR_BAD_MODE;

  // salt, stored and mac receive the blob's fields before the check, so the caller sees them also
  // when the MAC does not match.
  std::memcpy(salt, buf + kSaltOffset, kLegacySaltSize);
  std::memcpy(stored, buf + kStoredOffset, kLegacyBlobStoredSize);
  std::memcpy(mac, buf + kCipherOffset + cipher_len, kLegacyBlobMacSize);
  rc = DeriveKeyAndIv(secret, secret_len, salt, kLegacySaltSize, key, key_size, iv, iv_size,
                      rounds);
  if (rc != AES_NO_ERROR) return rc;

  unsigned char computed[kLegacyBlobMacSize];
  rc = HmacSha256(key, kAes256KeySize, buf + kCipherOffset, cipher_len, computed,
                  sizeof(computed));
  if (rc != AES_NO_ERROR) return rc;
  // Compared in constant time, and before any decryption; on a mismatch buf is unchanged.
  const bool match = CRYPTO_memcmp(computed, mac, kLegacyBlobMacSize) == 0;
  OPENSSL_cleanse(computed, sizeof(computed));
  if (!match) return AES_ERROR_AUTH_FAILED;

  WipedBuffer work(cipher_len);
  if (!work.ok()) return AES_ERROR_OUT_OF_MEMORY;
  size_t plain_len = 0;
  rc = LegacyCipher(false, key, iv, buf + kCipherOffset, cipher_len, work.get(), &plain_len);
  if (rc != AES_NO_ERROR) return rc;

  std::memcpy(buf, work.get(), plain_len);
  // Wipes the tail that still held ciphertext and MAC. Example: a 32-byte ciphertext opening to 20
  // bytes zeroes bytes 20 up to blob_len.
  OPENSSL_cleanse(buf + plain_len, blob_len - plain_len);
  *len = static_cast<uint32_t>(plain_len);
  return AES_NO_ERROR;
}

int EncryptLegacy(unsigned char* buf, uint32_t* len, const unsigned char* secret,
                  uint32_t secret_len, int enable, int rounds) {
  LegacyWork w;
  // Through this wrapper the sealed blob gets a zeroed stored field, and the salt, key, IV and MAC
  // are discarded.
  return EncryptLegacyEx(buf, len, secret, secret_len, w.salt, sizeof(w.salt), w.key,
                         sizeof(w.key), w.iv, sizeof(w.iv), w.stored, sizeof(w.stored), w.mac,
                         sizeof(w.mac), enable, rounds);
}

int DecryptLegacy(unsigned char* buf, uint32_t* len, const unsigned char* secret,
                  uint32_t secret_len, int enable, int rounds) {
  LegacyWork w;
  return DecryptLegacyEx(buf, len, secret, secret_len, w.salt, sizeof(w.salt), w.key,
                         sizeof(w.key), w.iv, sizeof(w.iv), w.stored, sizeof(w.stored), w.mac,
                         sizeof(w.mac), enable, rounds);
}

/*
 * Wraps three OpenSSL key derivations behind plain buffers: EVP_BytesToKey for the v1 cipher, and
 * PBKDF2 and KBKDF through the EVP_KDF interface. The two EVP_KDF derivations build an OSSL_PARAM
 * list on the stack and hand it to RunKdf, which fetches the algorithm by name from the process's
 * library context and wipes the output on any failure.
 */
#include "securedb/crypto/crypto_kdf.h"

#include <climits>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "securedb/crypto/crypto_aes.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"

namespace {

// An octet-string parameter; OpenSSL wants a non-null pointer even for an
// empty value.
OSSL_PARAM OctetParam(const char* name, const void* data, size_t len) {
  // The static byte gives every empty value a non-null address; with length 0 none of its bytes
  // are part of the value.
  static unsigned char empty = 0;
  void* p = len != 0 ? const_cast<void*>(data) : &empty;
  return OSSL_PARAM_construct_octet_string(name, p, len);
}

// Runs the KDF `name` with params into out; wipes out on failure.
int RunKdf(const char* name, const OSSL_PARAM* params, unsigned char* out, size_t out_size) {
  KdfPtr kdf(EVP_KDF_fetch(CryptoLibraryContext(), name, nullptr));
  // A failed fetch leaves ctx null, so fetch, context and derive failures all end in the same
  // wipe.
  KdfCtxPtr ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx || EVP_KDF_derive(ctx.get(), out, out_size, params) != 1) {
    OPENSSL_cleanse(out, out_size);
    return 0;
  }
  return 1;
}

}  // namespace

int DeriveKeyAndIv(const unsigned char* secret, size_t secret_len, const unsigned char* salt,
                   size_t salt_len, unsigned char* key, size_t key_size, unsigned char* iv,
                   size_t iv_size, int rounds) {
  // The checks run in this order and the first that fails picks the code; for example a 4-byte
  // secret with a null key gives 2, not 34.
  if (secret_len < kLegacySecretMinLength) return AES_ERROR_SECRET_MIN_LENGTH;
  if (salt_len > kLegacySaltSize) return AES_ERROR_SALT_MAX_LENGTH;
  if (key_size > kDeriveKeyMaxSize || iv_size > kDeriveIvMaxSize)
    return AES_ERROR_KEY_MAX_LENGTH;
  if (secret == nullptr || key == nullptr || iv == nullptr || (salt == nullptr && salt_len != 0))
    return AES_ERROR_NULL_POINTER;
  // EVP_BytesToKey writes 32 key and 16 IV bytes and reads an 8-byte salt;
  // smaller buffers would be overrun.
  if (key_size < kAes256KeySize || iv_size < kAesBlockSize ||
      (salt_len != 0 && salt_len != kLegacySaltSize))
    return AES_ERROR_BAD_BUFFER_LEN;
  if (secret_len > static_cast<size_t>(INT_MAX)) return AES_ERROR_SECRET_MAX_LENGTH;

  // Zeroing first leaves the bytes past the 32 key and 16 IV bytes at zero in a larger buffer, for
  // example the last 32 bytes of a 64-byte key buffer.
  std::memset(key, 0, key_size);
  std::memset(iv, 0, iv_size);
  CipherPtr cipher(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
  if (!cipher) return AES_ERROR_NO_SUCH_CIPHER;
  MdPtr md(EVP_MD_fetch(CryptoLibraryContext(), "SHA256", nullptr));
  if (!md) return AES_ERROR_NO_SUCH_DIGEST;
  // A null salt pointer tells EVP_BytesToKey to use no salt.
  if (EVP_BytesToKey(cipher.get(), md.get(), salt_len != 0 ? salt : nullptr, secret,
                     static_cast<int>(secret_len), rounds, key, iv) == 0) {
    OPENSSL_cleanse(key, key_size);
    OPENSSL_cleanse(iv, iv_size);
    return AES_ERROR_DERIVE_KEY_GEN_FAILED;
  }
  return AES_NO_ERROR;
}

int Pbkdf2HmacSha256(const void* password, size_t password_len, const void* salt,
                     size_t salt_len, unsigned int iterations, unsigned char* out,
                     size_t out_size) {
  if (out == nullptr) return 0;
  if ((password == nullptr && password_len != 0) || (salt == nullptr && salt_len != 0)) {
    OPENSSL_cleanse(out, out_size);
    return 0;
  }
  // The parameters hold pointers, not copies, so the digest name, iteration count and inputs must
  // stay alive until RunKdf returns; the name is a writable array because the constructor takes
  // char*.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OctetParam("pass", password, password_len),
      OctetParam("salt", salt, salt_len),
      OSSL_PARAM_construct_uint("iter", &iterations),
      OSSL_PARAM_construct_utf8_string("digest", digest, 0),
      OSSL_PARAM_construct_end(),
  };
  return RunKdf("PBKDF2", params, out, out_size);
}

int KbkdfHmacCounter(const char* digest, const unsigned char* key, size_t key_len,
                     const char* label, const void* context, size_t context_len,
                     unsigned char* out, size_t out_size) {
  if (out == nullptr) return 0;
  if (digest == nullptr || key == nullptr || key_len == 0 ||
      (context == nullptr && context_len != 0)) {
    OPENSSL_cleanse(out, out_size);
    return 0;
  }
  // A null label becomes the empty label; OpenSSL's KBKDF takes the label as its salt parameter
  // and the context as its info parameter.
  const char* label_text = label != nullptr ? label : "";
  char mode[] = "COUNTER";
  char mac[] = "HMAC";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("mode", mode, 0),
      OSSL_PARAM_construct_utf8_string("mac", mac, 0),
      OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(digest), 0),
      OctetParam("key", key, key_len),
      OctetParam("salt", label_text, std::strlen(label_text)),
      OctetParam("info", context, context_len),
      OSSL_PARAM_construct_end(),
  };
  return RunKdf("KBKDF", params, out, out_size);
}

int KbkdfHmacSha256(const unsigned char* key, const char* label, const void* context,
                    size_t context_len, unsigned char* out) {
  return KbkdfHmacCounter("SHA256", key, kKbkdfKeySize, label, context, context_len, out,
                          kKbkdfOutputSize);
}

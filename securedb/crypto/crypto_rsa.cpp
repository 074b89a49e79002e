/*
 * Reads an RSA key from PEM text with the process's library context and runs one encryption or
 * decryption with it through RunRsa, which sets the padding (SHA256 digests for OAEP) and copies
 * the result out only when it fits. The public functions turn failures into read or operation
 * codes. PemPassphraseCallback supplies the passphrase, so a missing one fails instead of
 * prompting.
 */
#include "securedb/crypto/crypto_rsa.h"

#include <cstring>
#include <memory>
#include <new>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"

namespace {

// Reads a key from a PEM text in memory; null when it cannot be read.
EVP_PKEY* ReadPemKey(const char* pem, size_t pem_len, bool private_key,
                     const char* passphrase) {
  // The int cast holds because the callers pass only texts up to kPemTextMaxLength bytes, checked
  // by PemTextUsable.
  BioPtr bio(BIO_new_mem_buf(pem, static_cast<int>(pem_len)));
  if (!bio) return nullptr;
  // A null passphrase passes null user data, which makes the callback return 0, so an encrypted
  // key cannot be read without one.
  void* user = const_cast<char*>(passphrase);
  if (private_key)
    return PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, PemPassphraseCallback, user,
                                      CryptoLibraryContext(), nullptr);
  return PEM_read_bio_PUBKEY_ex(bio.get(), nullptr, PemPassphraseCallback, user,
                                CryptoLibraryContext(), nullptr);
}

// Runs the RSA operation with key; the result is copied to out when it fits.
// Returns true on success.
bool RunRsa(EVP_PKEY* key, bool encrypt, const unsigned char* in, size_t in_len,
            unsigned char* out, size_t out_size, size_t* out_len, int padding) {
  if (key == nullptr || out == nullptr || out_len == nullptr || (in == nullptr && in_len != 0))
    return false;
  const int key_size = EVP_PKEY_get_size(key);
  if (key_size <= 0) return false;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key, nullptr));
  if (!ctx) return false;
  if ((encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1)
    return false;
  // Padding can only be set once the context has been initialised for an operation.
  if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0) return false;
  if (padding == kRsaOaepPadding &&
      (EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), "SHA256", nullptr) <= 0 ||
       EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), "SHA256", nullptr) <= 0))
    return false;

  // An RSA result never exceeds the key's size in bytes, so a 2048-bit key needs a 256-byte work
  // buffer whatever out_size is.
  const size_t work_size = static_cast<size_t>(key_size);
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[work_size]);
  if (!work) return false;
  size_t result_len = work_size;
  const int rc = encrypt ? EVP_PKEY_encrypt(ctx.get(), work.get(), &result_len, in, in_len)
                         : EVP_PKEY_decrypt(ctx.get(), work.get(), &result_len, in, in_len);
  // A result longer than out_size counts as failure and leaves out and *out_len untouched.
  const bool ok = rc == 1 && result_len <= out_size;
  if (ok) {
    std::memcpy(out, work.get(), result_len);
    *out_len = result_len;
  }
  // The work buffer may hold decrypted plaintext, so it is wiped on every path.
  OPENSSL_cleanse(work.get(), work_size);
  return ok;
}

bool PemTextUsable(const char* pem, size_t pem_len) {
  return pem != nullptr && pem_len >= 1 && pem_len <= kPemTextMaxLength;
}

}  // namespace

int RsaPublicEncrypt(const char* pem, size_t pem_len, const unsigned char* data,
                     size_t data_len, unsigned char* out, size_t out_size, size_t* out_len,
                     int padding, const char* passphrase) {
  // Bad PEM text is reported with the same code as a key that cannot be read.
  if (!PemTextUsable(pem, pem_len)) return RSA_ERROR_PUBLIC_KEY_READ;
  PkeyPtr key(ReadPemKey(pem, pem_len, false, passphrase));
  if (!key) return RSA_ERROR_PUBLIC_KEY_READ;
  return RunRsa(key.get(), true, data, data_len, out, out_size, out_len, padding)
             ? RSA_NO_ERROR
             : RSA_ERROR_PUBLIC_KEY_ENCRYPT;
}

int RsaPrivateDecrypt(const char* pem, size_t pem_len, const unsigned char* in, size_t in_len,
                      unsigned char* out, size_t out_size, size_t* out_len, int padding,
                      const char* passphrase) {
  if (!PemTextUsable(pem, pem_len)) return RSA_ERROR_PRIVATE_KEY_READ;
  PkeyPtr key(ReadPemKey(pem, pem_len, true, passphrase));
  if (!key) return RSA_ERROR_PRIVATE_KEY_READ;
  return RunRsa(key.get(), false, in, in_len, out, out_size, out_len, padding)
             ? RSA_NO_ERROR
             : RSA_ERROR_PRIVATE_KEY_DECRYPT;
}

int RsaEncryptWithPublicKey(EVP_PKEY* key, const unsigned char* data, size_t data_len,
                            unsigned char* out, size_t out_size, size_t* out_len, int padding) {
  return RunRsa(key, true, data, data_len, out, out_size, out_len, padding)
             ? RSA_NO_ERROR
             : RSA_ERROR_PUBLIC_KEY_ENCRYPT;
}

int PemPassphraseCallback(char* buf, int size, int /*rwflag*/, void* user_data) {
  if (buf == nullptr || user_data == nullptr || size <= 0) return 0;
  const char* passphrase = static_cast<const char*>(user_data);
  const size_t len = std::strlen(passphrase);
  // A passphrase exactly size bytes long is accepted; no NUL is written because OpenSSL uses the
  // returned length.
  if (len > static_cast<size_t>(size)) return 0;
  std::memcpy(buf, passphrase, len);
  return static_cast<int>(len);
}

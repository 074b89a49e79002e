/*
 * Encrypts or decrypts a whole buffer with AES-256-CBC in one call: the cipher is fetched from the
 * process's library context, a fresh context is keyed with key and IV, the input passes through
 * one update, and the final step adds or strips the padding block.
 */
#include "securedb/crypto/crypto_aes.h"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"

int Aes256CbcCrypt(int encrypt, const unsigned char* key, const unsigned char* iv,
                   const unsigned char* in, size_t in_len, unsigned char* out,
                   size_t* out_len) {
  if (key == nullptr || iv == nullptr || out == nullptr || out_len == nullptr) return 0;
  if (in == nullptr && in_len != 0) return 0;
  // EVP_CipherUpdate takes an int length and encryption adds up to one block, so the input must
  // stay 16 bytes under INT_MAX.
  if (in_len > static_cast<size_t>(INT_MAX) - kAesBlockSize) return 0;
  *out_len = 0;
  CipherPtr cipher(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
  if (!cipher) return 0;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return 0;
  if (EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
    return 0;
  int part = 0;
  size_t total = 0;
  if (in_len != 0) {
    if (EVP_CipherUpdate(ctx.get(), out, &part, in, static_cast<int>(in_len)) != 1) return 0;
    total = static_cast<size_t>(part);
  }
  int last = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out + total, &last) != 1) {
    // No partial plaintext is left behind when the padding is wrong.
    OPENSSL_cleanse(out, total);
    return 0;
  }
  *out_len = total + static_cast<size_t>(last);
  return 1;
}

/*
 * Wraps or unwraps key material with AES-256 key wrap, fetched from the process's library context,
 * in one update and one final step; any rejected argument or failed step wipes the output buffer.
 */
#include "securedb/crypto/crypto_key_wrap.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"

bool AesKeyWrap(bool wrap, const unsigned char* kek, const unsigned char* in, size_t in_len,
                unsigned char* out, size_t out_size, size_t* out_len) {
  if (out_len != nullptr) *out_len = 0;
  if (out == nullptr) return false;
  // Wrapping needs at least 16 input bytes and unwrapping at least 24, in multiples of 8.
  const size_t min_len = wrap ? 16 : 24;
  const size_t need = wrap ? in_len + kKeyWrapOverhead : in_len - kKeyWrapOverhead;
  if (kek == nullptr || in == nullptr || out_len == nullptr || in_len < min_len ||
      in_len % 8 != 0 || in_len > INT_MAX - 16 || out_size < need) {
    OPENSSL_cleanse(out, out_size);
    return false;
  }
  CipherPtr cipher(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-WRAP", nullptr));
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  // The call also fails unless the cipher wrote exactly need bytes, the size *out_len reports.
  const bool ok = cipher && ctx &&
                  EVP_CipherInit_ex2(ctx.get(), cipher.get(), kek, nullptr, wrap ? 1 : 0,
                                     nullptr) == 1 &&
                  EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(in_len)) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), out + n, &tail) == 1 &&
                  static_cast<size_t>(n + tail) == need;
  if (!ok) {
    OPENSSL_cleanse(out, out_size);
    return false;
  }
  *out_len = need;
  return true;
}

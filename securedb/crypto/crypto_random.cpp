/*
 * Thin wrappers over the library context's public and private generators, each turning OpenSSL's
 * result into its own return convention.
 */
#include "securedb/crypto/crypto_random.h"

#include <openssl/rand.h>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"

int RandomBytes(void* buf, int len) {
  if (len < 0 || (buf == nullptr && len > 0)) return -1;
  // A zero length succeeds without touching the generator, also for a null buffer.
  if (len == 0) return 0;
  if (RAND_bytes_ex(CryptoLibraryContext(), static_cast<unsigned char*>(buf),
                    static_cast<size_t>(len), 0) != 1)
    return -1;
  return len;
}

int RandomBytesEx(void* buf, size_t len, int private_flag) {
  if (len == 0) return 1;
  if (buf == nullptr) return 0;
  unsigned char* out = static_cast<unsigned char*>(buf);
  int ok = private_flag ? RAND_priv_bytes_ex(CryptoLibraryContext(), out, len, 0)
                        : RAND_bytes_ex(CryptoLibraryContext(), out, len, 0);
  return ok == 1 ? 1 : 0;
}

int RandomSalt(void* buf, size_t len) {
  // Maps the 1/0 of RandomBytesEx onto the AES codes.
  return RandomBytesEx(buf, len, 0) == 1 ? AES_NO_ERROR : AES_ERROR_SALT_INIT_FAILED;
}

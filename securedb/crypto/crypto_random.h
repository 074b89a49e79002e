// Random bytes from the library context's generators.
//
// A failing generator is never ignored: every function reports it, and the
// caller must not use the buffer then.
#ifndef TULMORA_SECUREDB_CRYPTO_RANDOM_H
#define TULMORA_SECUREDB_CRYPTO_RANDOM_H

#include <cstddef>

// Fills len bytes from the public generator (strength 0). Returns len, or -1
// when the generator fails or len is negative.
int RandomBytes(void* buf, int len);

// Fills len bytes from the private generator (private_flag not 0) or the
// public one. Returns 1, or 0 on failure.
int RandomBytesEx(void* buf, size_t len, int private_flag);

// Fills a salt from the public generator. Returns 0 (AES_NO_ERROR), or 33
// (AES_ERROR_SALT_INIT_FAILED) when the generator fails.
int RandomSalt(void* buf, size_t len);

#endif  // TULMORA_SECUREDB_CRYPTO_RANDOM_H

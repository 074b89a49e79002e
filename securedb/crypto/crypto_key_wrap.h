// AES-256 key wrap (RFC 3394, default IV) in the process's library context.
// The hybrid user blocks wrap the 32-byte master key with it: a 32-byte key
// becomes 40 bytes.
#ifndef TULMORA_SECUREDB_CRYPTO_KEY_WRAP_H
#define TULMORA_SECUREDB_CRYPTO_KEY_WRAP_H

#include <cstddef>

constexpr size_t kKeyWrapKeySize = 32;
// A wrapped key is 8 bytes longer than the key it holds.
constexpr size_t kKeyWrapOverhead = 8;

// Wraps (wrap true) or unwraps (wrap false) in_len bytes of in with the
// 32-byte key kek. in_len must be a multiple of 8 and at least 16 (wrap) or
// 24 (unwrap); out must have room for in_len + 8 (wrap) or in_len - 8
// (unwrap) bytes, given as out_size. On success *out_len receives the
// output length and the result is true. On failure (including an unwrap
// whose integrity check fails) the output is wiped and the result is false.
bool AesKeyWrap(bool wrap, const unsigned char* kek, const unsigned char* in, size_t in_len,
                unsigned char* out, size_t out_size, size_t* out_len);

#endif  // TULMORA_SECUREDB_CRYPTO_KEY_WRAP_H

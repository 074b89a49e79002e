// AES-256-CBC with PKCS#7 padding in the process's library context.
#ifndef TULMORA_SECUREDB_CRYPTO_AES_H
#define TULMORA_SECUREDB_CRYPTO_AES_H

#include <cstddef>

constexpr size_t kAes256KeySize = 32;
constexpr size_t kAesBlockSize = 16;

// Encrypts (encrypt not 0) or decrypts in_len bytes of in into out with a
// 32-byte key and a 16-byte IV. out must hold in_len + 16 bytes. Returns 1
// with *out_len set to the bytes written, else 0 (wrong padding, a cipher
// that cannot be fetched or set up, bad arguments).
int Aes256CbcCrypt(int encrypt, const unsigned char* key, const unsigned char* iv,
                   const unsigned char* in, size_t in_len, unsigned char* out,
                   size_t* out_len);

#endif  // TULMORA_SECUREDB_CRYPTO_AES_H

// Key derivations: EVP_BytesToKey (the v1 cipher), PBKDF2-HMAC-SHA256 and
// SP 800-108 KBKDF in counter mode with HMAC-SHA256, all in the process's
// library context. Outputs of failed derivations are wiped, so a caller
// never sees a partial key.
#ifndef TULMORA_SECUREDB_CRYPTO_KDF_H
#define TULMORA_SECUREDB_CRYPTO_KDF_H

#include <cstddef>

// Minimum secret length of the v1 cipher and its salt length.
constexpr size_t kLegacySecretMinLength = 8;
constexpr size_t kLegacySaltSize = 8;
// Largest key and IV buffers DeriveKeyAndIv accepts.
constexpr size_t kDeriveKeyMaxSize = 64;
constexpr size_t kDeriveIvMaxSize = 16;
// Output size of KbkdfHmacSha256 and the size of its key.
constexpr size_t kKbkdfKeySize = 32;
constexpr size_t kKbkdfOutputSize = 32;

// EVP_BytesToKey over "AES-256-CBC" and "SHA256": writes the 32-byte key at
// the start of key (the rest of a larger buffer stays zero) and the 16-byte
// IV. salt is the 8-byte salt (salt_len 0: no salt). Returns an AES code:
// 2 for a secret under 8 bytes; 15 for a salt over 8 bytes; 13 for a key
// buffer over 64 or an IV buffer over 16 bytes; 18 for a key buffer under 32
// bytes, an IV buffer under 16 bytes or a salt of 1 to 7 bytes; 34 for null
// buffers; 21 / 22 when the cipher / digest cannot be fetched; 23 when the
// derivation fails.
int DeriveKeyAndIv(const unsigned char* secret, size_t secret_len, const unsigned char* salt,
                   size_t salt_len, unsigned char* key, size_t key_size, unsigned char* iv,
                   size_t iv_size, int rounds);

// PBKDF2 with HMAC-SHA256. 1 on success; 0 with the output wiped otherwise
// (in FIPS mode also for parameters below the FIPS limits).
int Pbkdf2HmacSha256(const void* password, size_t password_len, const void* salt,
                     size_t salt_len, unsigned int iterations, unsigned char* out,
                     size_t out_size);

// SP 800-108 KBKDF, counter mode, HMAC-SHA256, as OpenSSL's "KBKDF" builds it
// by default: for each 32-byte block, HMAC(key, counter (32-bit big-endian,
// from 1) | label | 0x00 | context | output length in bits (32-bit
// big-endian)). key is 32 bytes; label is a NUL-terminated text whose bytes
// (without the NUL) are used; out receives 32 bytes. 1 on success; 0 with the
// output wiped otherwise.
int KbkdfHmacSha256(const unsigned char* key, const char* label, const void* context,
                    size_t context_len, unsigned char* out);

// The same construction with any HMAC digest ("SHA256", "SHA384"), a key of
// key_len bytes and out_size bytes of output: the common form under
// KbkdfHmacSha256 and the SHA-384 schedule of the hybrid key blocks. 1 on
// success; 0 with the output wiped otherwise.
int KbkdfHmacCounter(const char* digest, const unsigned char* key, size_t key_len,
                     const char* label, const void* context, size_t context_len,
                     unsigned char* out, size_t out_size);

#endif  // TULMORA_SECUREDB_CRYPTO_KDF_H

// The v1 cipher blob: the stored form of a v1 database's field texts and of
// other v1 secrets.
//
// Layout (byte offsets; n is a multiple of 16, at least 16):
//   0       4   marker: four random bytes, never all zero (when the generator
//               gives four zero bytes the first becomes 1)
//   4       8   salt, random
//   12      16  stored field: written as given (zero bytes by EncryptLegacy);
//               never read
//   28      n   AES-256-CBC ciphertext of the plaintext, PKCS#7 padding
//   28 + n  32  HMAC-SHA256 of the ciphertext alone
// A blob is n + 60 bytes, at least 76. Key and IV come from the secret and
// the salt (DeriveKeyAndIv, EVP_BytesToKey with SHA256; every caller passes
// 1,000 rounds); the MAC key is the 32-byte AES key.
//
// The functions work in place: encryption turns the plaintext in buf into
// the blob (buf must hold the plaintext length + 76 bytes); decryption turns
// the blob into the plaintext at the start of buf and wipes the rest of the
// blob. A blob whose MAC does not match is never decrypted and buf is left as
// it was. Results are AES codes (crypto_codes.h).
#ifndef TULMORA_SECUREDB_CRYPTO_V1_BLOB_H
#define TULMORA_SECUREDB_CRYPTO_V1_BLOB_H

#include <cstddef>
#include <cstdint>

constexpr uint32_t kLegacyBlobOverhead = 60;   // marker + salt + stored field + MAC
constexpr uint32_t kLegacyBlobMinLength = 76;  // overhead + one cipher block
constexpr uint32_t kLegacyBlobMarkerSize = 4;
constexpr uint32_t kLegacyBlobStoredSize = 16;
constexpr uint32_t kLegacyBlobMacSize = 32;
constexpr uint32_t kLegacySecretMaxLength = 65536;
// Rounds every caller passes.
constexpr int kLegacyRounds = 1000;

// Encrypts len bytes of buf in place into a blob; len becomes the blob
// length. enable 0 (or len 0) returns 0 at once and leaves buf unchanged.
// Codes: 2 secret under 8 bytes, 12 secret over 65,536 bytes, 3 out of
// memory, 33 generator failure, 34 null pointers, codes of DeriveKeyAndIv,
// 27/28/29/30 cipher failures, codes of HmacSha256.
int EncryptLegacy(unsigned char* buf, uint32_t* len, const unsigned char* secret,
                  uint32_t secret_len, int enable, int rounds);

// Decrypts the blob of len bytes in buf in place; len becomes the plaintext
// length. enable 0 (or len 0) returns 0 at once. Codes: 2, 12 as above; 18
// for a blob under 76 bytes or a ciphertext length that is not a multiple of
// 16; 11 for a marker of four zero bytes; 5 when the MAC does not match; 3
// out of memory; 27/28/31/32 cipher failures (32: wrong padding).
int DecryptLegacy(unsigned char* buf, uint32_t* len, const unsigned char* secret,
                  uint32_t secret_len, int enable, int rounds);

// The same with the caller's work buffers: salt (8 bytes), key (at least 32,
// at most 64), IV (16), stored field (16; written into the blob by
// encryption, copied out of it by decryption) and MAC (32). Wrong sizes: 18.
// The buffers hold secrets afterwards; the caller wipes them.
int EncryptLegacyEx(unsigned char* buf, uint32_t* len, const unsigned char* secret,
                    uint32_t secret_len, unsigned char* salt, size_t salt_size,
                    unsigned char* key, size_t key_size, unsigned char* iv, size_t iv_size,
                    unsigned char* stored, size_t stored_size, unsigned char* mac,
                    size_t mac_size, int enable, int rounds);
int DecryptLegacyEx(unsigned char* buf, uint32_t* len, const unsigned char* secret,
                    uint32_t secret_len, unsigned char* salt, size_t salt_size,
                    unsigned char* key, size_t key_size, unsigned char* iv, size_t iv_size,
                    unsigned char* stored, size_t stored_size, unsigned char* mac,
                    size_t mac_size, int enable, int rounds);

#endif  // TULMORA_SECUREDB_CRYPTO_V1_BLOB_H

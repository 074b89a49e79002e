// AES-256-CBC and HMAC-SHA256 with contexts kept per key, for work that uses
// one key many times (the field cells: every cell of a database is sealed
// and opened with the same two keys).
//
// The algorithms are fetched once from the process's library context, and
// for each key a context is set up once: an AES key schedule for encryption,
// one for decryption, and an HMAC context keyed with it. Each call then only
// sets the IV, or starts the HMAC again from its keyed state. The results
// are those of Aes256CbcCrypt (crypto_aes.h) and HmacSha256 (crypto_hmac.h),
// byte for byte.
//
// At most kKeyedCryptoKeys keys are kept; a new one replaces the least
// recently used. The contexts hold key material: DropKeyedCrypto frees them
// (OpenSSL wipes a context's key schedule when it frees it) and wipes the
// copies of the keys. It is called when the library context changes
// (crypto_init.h) and when the current database key is wiped
// (securedb/format/current_key.h); the document layer calls it when it
// closes a database. Each thread has its own contexts, freed and wiped when
// the thread ends; DropKeyedCrypto and KeyedCryptoHolds see the calling
// thread's.
#ifndef TULMORA_SECUREDB_CRYPTO_KEYED_H
#define TULMORA_SECUREDB_CRYPTO_KEYED_H

#include <cstddef>

inline constexpr int kKeyedCryptoKeys = 4;

// Aes256CbcCrypt with the contexts of key (32 bytes).
int KeyedAes256CbcCrypt(int encrypt, const unsigned char* key, const unsigned char* iv,
                        const unsigned char* in, size_t in_len, unsigned char* out,
                        size_t* out_len);

// HMAC-SHA256 with key (32 bytes) over a, then b (either may be empty) into
// out (32 bytes). 1, or 0 with out wiped.
int KeyedHmacSha256(const unsigned char* key, const void* a, size_t a_len, const void* b,
                    size_t b_len, unsigned char out[32]);

// True when contexts of key (32 bytes) are kept.
bool KeyedCryptoHolds(const unsigned char* key);

// Frees every kept context and wipes the kept keys.
void DropKeyedCrypto();

#endif  // TULMORA_SECUREDB_CRYPTO_KEYED_H

// HMAC-SHA256, in one call or streaming, in the process's library context.
#ifndef TULMORA_SECUREDB_CRYPTO_HMAC_H
#define TULMORA_SECUREDB_CRYPTO_HMAC_H

#include <cstddef>
#include <memory>

// Size of an HMAC-SHA256 tag and the minimum key length, in bytes.
constexpr size_t kHmacSha256Size = 32;
constexpr size_t kHmacSha256MinKeyLength = 32;

// HMAC-SHA256 of data keyed with the first 32 bytes of key (a longer key is
// cut to 32 bytes). Returns an AES code: 0; 16 when out_size is not 32; 6 for
// a key shorter than 32 bytes; 24 for a null key or when the MAC cannot be
// set up; 25 when feeding fails; 26 when finishing fails. The output is wiped
// on every failure after the argument checks.
int HmacSha256(const void* key, size_t key_len, const void* data, size_t data_len,
               unsigned char* out, size_t out_size);

// A streaming HMAC-SHA256: the fetched MAC algorithm and its context.
struct HmacSha256Ctx;

// A streaming context keyed with the whole key (at least 32 bytes); null for
// a null key, a shorter key or any failure.
HmacSha256Ctx* HmacSha256New(const void* key, size_t key_len);
// Feeds len bytes. 1 on success (a length of 0 is a success), else 0.
int HmacSha256Update(HmacSha256Ctx* ctx, const void* data, size_t len);
// Finishes the MAC into out. 1 when exactly 32 bytes were written; otherwise
// 0 with the output wiped. An out_size other than 32 gives 0.
int HmacSha256Final(HmacSha256Ctx* ctx, unsigned char* out, size_t out_size);
// Frees the context (nothing for null).
void HmacSha256Free(HmacSha256Ctx* ctx);

struct HmacSha256CtxFree {
  void operator()(HmacSha256Ctx* ctx) const { HmacSha256Free(ctx); }
};
// Owning handle of a streaming context.
using HmacSha256Ptr = std::unique_ptr<HmacSha256Ctx, HmacSha256CtxFree>;

#endif  // TULMORA_SECUREDB_CRYPTO_HMAC_H

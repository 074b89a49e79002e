/*
 * Computes HMAC-SHA256 either in one call or through a heap context that New creates, Update feeds
 * any number of times, Final finishes and Free releases. Both paths share SetUpHmac, which fetches
 * HMAC from the process's library context and keys it with SHA256. Each path wipes its output when
 * a MAC step fails.
 */
#include "securedb/crypto/crypto_hmac.h"

#include <new>
#include <utility>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"

// Owns the fetched MAC and its context through owning pointers, so deleting it releases both.
struct HmacSha256Ctx {
  MacPtr mac;
  MacCtxPtr ctx;
};

namespace {

// Fetches HMAC, makes a context and initialises it with SHA256 and the key.
bool SetUpHmac(const void* key, size_t key_len, MacPtr* mac, MacCtxPtr* ctx) {
  mac->reset(EVP_MAC_fetch(CryptoLibraryContext(), "HMAC", nullptr));
  if (!*mac) return false;
  ctx->reset(EVP_MAC_CTX_new(mac->get()));
  if (!*ctx) return false;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("digest", digest, 0),
      OSSL_PARAM_construct_end(),
  };
  return EVP_MAC_init(ctx->get(), static_cast<const unsigned char*>(key), key_len, params) == 1;
}

}  // namespace

int HmacSha256(const void* key, size_t key_len, const void* data, size_t data_len,
               unsigned char* out, size_t out_size) {
  if (out_size != kHmacSha256Size || out == nullptr) return AES_ERROR_HMAC_MAX_LENGTH;
  if (key_len < kHmacSha256MinKeyLength) return AES_ERROR_KEY_LENGTH;
  if (key == nullptr) return AES_ERROR_HMAC_INIT_FAILED;
  MacPtr mac;
  MacCtxPtr ctx;
  int rc = AES_NO_ERROR;
  size_t written = 0;
  // Only the first 32 bytes of the key are used, even when key_len is larger; the streaming form
  // keys with the whole key.
  if (!SetUpHmac(key, kHmacSha256MinKeyLength, &mac, &ctx)) {
    rc = AES_ERROR_HMAC_INIT_FAILED;
  } else if (data_len != 0 &&
             (data == nullptr ||
              EVP_MAC_update(ctx.get(), static_cast<const unsigned char*>(data), data_len) != 1)) {
    rc = AES_ERROR_HMAC_UPDATE_FAILED;
  } else if (EVP_MAC_final(ctx.get(), out, &written, out_size) != 1 ||
             written != kHmacSha256Size) {
    rc = AES_ERROR_HMAC_FINAL_FAILED;
  }
  // The argument checks above return before this point, so only a failed set-up, update or final
  // wipes out.
  if (rc != AES_NO_ERROR) OPENSSL_cleanse(out, out_size);
  return rc;
}

HmacSha256Ctx* HmacSha256New(const void* key, size_t key_len) {
  if (key == nullptr || key_len < kHmacSha256MinKeyLength) return nullptr;
  MacPtr mac;
  MacCtxPtr ctx;
  // Set-up happens in locals that free themselves on failure; they move into the heap object only
  // once every step has worked.
  if (!SetUpHmac(key, key_len, &mac, &ctx)) return nullptr;
  HmacSha256Ctx* result = new (std::nothrow) HmacSha256Ctx;
  if (result == nullptr) return nullptr;
  result->mac = std::move(mac);
  result->ctx = std::move(ctx);
  return result;
}

int HmacSha256Update(HmacSha256Ctx* ctx, const void* data, size_t len) {
  if (ctx == nullptr) return 0;
  // A zero length succeeds before the data check, so a null pointer with length 0 is accepted.
  if (len == 0) return 1;
  if (data == nullptr) return 0;
  return EVP_MAC_update(ctx->ctx.get(), static_cast<const unsigned char*>(data), len) == 1 ? 1 : 0;
}

int HmacSha256Final(HmacSha256Ctx* ctx, unsigned char* out, size_t out_size) {
  if (out == nullptr || out_size != kHmacSha256Size) return 0;
  size_t written = 0;
  if (ctx == nullptr || EVP_MAC_final(ctx->ctx.get(), out, &written, out_size) != 1 ||
      written != kHmacSha256Size) {
    OPENSSL_cleanse(out, out_size);
    return 0;
  }
  return 1;
}

void HmacSha256Free(HmacSha256Ctx* ctx) { delete ctx; }

/*
 * Keeps, per thread, up to kKeyedCryptoKeys prepared AES-256-CBC and HMAC-SHA256 contexts, each
 * set up once for a 32-byte key, so that repeated calls with the same key only reset an IV or
 * restart the MAC. Every keyed call goes through EntryFor: it first makes sure the algorithms come
 * from the present library context, dropping all entries when that context changed. It then finds
 * the key's entry or sets up the least recently used one, ordered by the thread's clock.
 */
#include "securedb/crypto/crypto_keyed.h"

#include <climits>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "securedb/crypto/crypto_aes.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"

namespace {

// The contexts of one key.
struct KeyedEntry {
  unsigned char key[kAes256KeySize];
  bool used = false;
  // Clock value of the entry's last lookup; the smallest among used entries marks the one replaced
  // next.
  unsigned long last_use = 0;
  CipherCtxPtr encrypt;
  CipherCtxPtr decrypt;
  MacCtxPtr mac;
};

void ClearEntry(KeyedEntry& e);

struct KeyedState {
  OSSL_LIB_CTX* library = nullptr;  // what the algorithms were fetched from
  CipherPtr aes;
  MacPtr hmac;
  KeyedEntry entries[kKeyedCryptoKeys];
  unsigned long clock = 0;

  KeyedState() = default;
  KeyedState(const KeyedState&) = delete;
  KeyedState& operator=(const KeyedState&) = delete;
  // A thread that ends leaves no key behind.
  ~KeyedState() {
    for (KeyedEntry& e : entries) ClearEntry(e);
  }
};

// Each thread keeps its own contexts: a batch of cells spread over threads
// (cell_batch.h) keys them once per thread.
KeyedState& State() {
  thread_local KeyedState state;
  return state;
}

void ClearEntry(KeyedEntry& e) {
  e.encrypt.reset();
  e.decrypt.reset();
  e.mac.reset();
  OPENSSL_cleanse(e.key, sizeof(e.key));
  e.used = false;
  e.last_use = 0;
}

// The algorithms, fetched from the present library context.
bool Fetched(KeyedState& s) {
  OSSL_LIB_CTX* library = CryptoLibraryContext();
  // The fetched algorithms are reused only while the library context is the one they came from;
  // otherwise every entry, set up with the old algorithms, is dropped before fetching anew.
  if (s.aes && s.hmac && s.library == library) return true;
  DropKeyedCrypto();
  s.library = library;
  s.aes.reset(EVP_CIPHER_fetch(library, "AES-256-CBC", nullptr));
  s.hmac.reset(EVP_MAC_fetch(library, "HMAC", nullptr));
  return s.aes && s.hmac;
}

bool SetUp(KeyedState& s, KeyedEntry& e, const unsigned char* key) {
  std::memcpy(e.key, key, sizeof(e.key));
  e.encrypt.reset(EVP_CIPHER_CTX_new());
  e.decrypt.reset(EVP_CIPHER_CTX_new());
  e.mac.reset(EVP_MAC_CTX_new(s.hmac.get()));
  // Kept as a writable array because OSSL_PARAM_construct_utf8_string takes a non-const pointer.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  if (!e.encrypt || !e.decrypt || !e.mac ||
      EVP_CipherInit_ex2(e.encrypt.get(), s.aes.get(), key, nullptr, 1, nullptr) != 1 ||
      EVP_CipherInit_ex2(e.decrypt.get(), s.aes.get(), key, nullptr, 0, nullptr) != 1 ||
      EVP_MAC_init(e.mac.get(), key, kAes256KeySize, params) != 1) {
    // A failed set-up leaves the entry unused and wiped, so a half-made context is never found by
    // a later lookup.
    ClearEntry(e);
    return false;
  }
  e.used = true;
  return true;
}

// The entry of key, set up when it is new; null when that fails.
KeyedEntry* EntryFor(const unsigned char* key) {
  KeyedState& s = State();
  if (!Fetched(s)) return nullptr;
  KeyedEntry* oldest = &s.entries[0];
  for (KeyedEntry& e : s.entries) {
    // Both keys are the program's own: a plain comparison will do.
    if (e.used && std::memcmp(e.key, key, sizeof(e.key)) == 0) {
      e.last_use = ++s.clock;
      return &e;
    }
    // Unused entries win over used ones; among used ones the smallest last_use wins. Example: used
    // entries with last_use 5, 2, 7, 3 pick the second.
    if (!e.used || (oldest->used && e.last_use < oldest->last_use)) oldest = &e;
  }
  ClearEntry(*oldest);
  if (!SetUp(s, *oldest, key)) return nullptr;
  oldest->last_use = ++s.clock;
  return oldest;
}

}  // namespace

int KeyedAes256CbcCrypt(int encrypt, const unsigned char* key, const unsigned char* iv,
                        const unsigned char* in, size_t in_len, unsigned char* out,
                        size_t* out_len) {
  if (key == nullptr || iv == nullptr || out == nullptr || out_len == nullptr) return 0;
  if (in == nullptr && in_len != 0) return 0;
  // CBC padding can add one full block, so in_len plus 16 must still fit the int that
  // EVP_CipherUpdate and the output count use; out must have room for in_len plus one block.
  if (in_len > static_cast<size_t>(INT_MAX) - kAesBlockSize) return 0;
  *out_len = 0;
  KeyedEntry* e = EntryFor(key);
  if (e == nullptr) return 0;
  EVP_CIPHER_CTX* ctx = encrypt ? e->encrypt.get() : e->decrypt.get();
  // With no cipher and no key, the existing key schedule is kept and only the IV and direction are
  // set, which also restarts the context after an earlier call.
  if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, encrypt ? 1 : 0, nullptr) != 1) return 0;
  int part = 0;
  size_t total = 0;
  if (in_len != 0) {
    if (EVP_CipherUpdate(ctx, out, &part, in, static_cast<int>(in_len)) != 1) return 0;
    total = static_cast<size_t>(part);
  }
  int last = 0;
  if (EVP_CipherFinal_ex(ctx, out + total, &last) != 1) {
    // No partial plaintext is left behind when the padding is wrong.
    OPENSSL_cleanse(out, total);
    return 0;
  }
  *out_len = total + static_cast<size_t>(last);
  return 1;
}

int KeyedHmacSha256(const unsigned char* key, const void* a, size_t a_len, const void* b,
                    size_t b_len, unsigned char out[32]) {
  if (out == nullptr) return 0;
  // A null key gives no entry, so the failure path wipes out and returns 0.
  KeyedEntry* e = key != nullptr ? EntryFor(key) : nullptr;
  size_t written = 0;
  // Started again from the keyed state: no key is given.
  if (e == nullptr || EVP_MAC_init(e->mac.get(), nullptr, 0, nullptr) != 1 ||
      (a_len != 0 && (a == nullptr || EVP_MAC_update(e->mac.get(),
                                                     static_cast<const unsigned char*>(a),
                                                     a_len) != 1)) ||
      (b_len != 0 && (b == nullptr || EVP_MAC_update(e->mac.get(),
                                                     static_cast<const unsigned char*>(b),
                                                     b_len) != 1)) ||
      EVP_MAC_final(e->mac.get(), out, &written, kHmacSha256Size) != 1 ||
      written != kHmacSha256Size) {
    OPENSSL_cleanse(out, kHmacSha256Size);
    return 0;
  }
  return 1;
}

// Only looks: unlike EntryFor it neither fetches algorithms nor updates last_use, so asking does
// not change which entry is replaced next.
bool KeyedCryptoHolds(const unsigned char* key) {
  if (key == nullptr) return false;
  for (const KeyedEntry& e : State().entries) {
    if (e.used && std::memcmp(e.key, key, sizeof(e.key)) == 0) return true;
  }
  return false;
}

void DropKeyedCrypto() {
  KeyedState& s = State();
  for (KeyedEntry& e : s.entries) ClearEntry(e);
  s.aes.reset();
  s.hmac.reset();
  s.library = nullptr;
  s.clock = 0;
}

// Cryptographic primitives: the per-cell costs (HMAC, AES, the v1 blob,
// KBKDF), the unlock cost (PBKDF2 with the v2 header's 600,000 iterations)
// and the start-up cost of each mode.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "securedb/crypto/crypto_aes.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_kdf.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/crypto/crypto_v1_blob.h"
#include "storage/ustring.h"

namespace {

// Starts the cryptography without FIPS mode unless it already runs so.
bool EnsureCrypto(benchmark::State& state) {
  // Returns at once when a context exists and is not in FIPS mode, so each benchmark can call this
  // before its loop; a FIPS context left by another run is replaced by a non-FIPS start-up.
  if (CryptoLibraryContext() != nullptr && !IsFipsMode()) return true;
  UString reason;
  if (InitCrypto(kCryptoModeNoFips, reason) == 1) return true;
  // The start-up's reason becomes the skip message, and false tells the caller to return before
  // timing anything.
  state.SkipWithError(reason.c_str());
  return false;
}

void BM_HmacSha256(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  std::vector<unsigned char> key(32, 0x3c), data(static_cast<size_t>(state.range(0)), 0x5a);
  unsigned char out[32];
  for (auto _ : state) {
    // The 32-byte key stays fixed; only the data length, taken from range(0), changes between the
    // three runs.
    int rc = HmacSha256(key.data(), key.size(), data.data(), data.size(), out, sizeof(out));
    benchmark::DoNotOptimize(rc);
  }
  // Bytes per second come from iterations times data length: 1,000 iterations at 355 bytes count
  // 355,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmacSha256)->Arg(64)->Arg(355)->Arg(65536);

void BM_Aes256CbcEncrypt(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  std::vector<unsigned char> key(32, 1), iv(16, 2), in(static_cast<size_t>(state.range(0)), 3);
  // The output has one 16-byte block of room beyond the input.
  std::vector<unsigned char> out(in.size() + 16);
  for (auto _ : state) {
    size_t out_len = 0;
    int ok = Aes256CbcCrypt(1, key.data(), iv.data(), in.data(), in.size(), out.data(), &out_len);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Aes256CbcEncrypt)->Arg(260)->Arg(65536);

void BM_KbkdfHmacSha256(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  std::vector<unsigned char> key(32, 9), id(16, 4);
  unsigned char out[32];
  for (auto _ : state) {
    // No bytes are counted here, so the report is the time per derivation of 32 bytes from the
    // key, the label and the 16-byte id.
    int ok = KbkdfHmacSha256(key.data(), crypto_labels::kFieldEncryptionLabel, id.data(),
                             id.size(), out);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_KbkdfHmacSha256);

// Sealing and opening one v1 field (100 bytes) with 1,000 derivation rounds.
void BM_LegacyBlobRoundTrip(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  const unsigned char secret[] = "a v1 database key";
  // The buffer holds the 100 field bytes plus kLegacyBlobMinLength more for what sealing adds.
  std::vector<unsigned char> buf(100 + kLegacyBlobMinLength);
  for (auto _ : state) {
    // The blob is sealed and opened in place, so the 100 bytes are refilled and len reset before
    // every round.
    std::memset(buf.data(), 'f', 100);
    uint32_t len = 100;
    int rc = EncryptLegacy(buf.data(), &len, secret, 17, 3, kLegacyRounds);
    rc |= DecryptLegacy(buf.data(), &len, secret, 17, -1, kLegacyRounds);
    if (rc != AES_NO_ERROR) state.SkipWithError(AesErrorName(rc));
  }
}
BENCHMARK(BM_LegacyBlobRoundTrip);

// The master key derivation of every password unlock.
void BM_Pbkdf2Unlock(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  const char password[] = "correct horse battery staple";
  std::vector<unsigned char> salt(32, 0x77);
  unsigned char out[32];
  for (auto _ : state) {
    // sizeof minus one leaves the terminating NUL out of the password bytes.
    int ok = Pbkdf2HmacSha256(password, sizeof(password) - 1, salt.data(), salt.size(),
                              static_cast<unsigned>(state.range(0)), out, sizeof(out));
    benchmark::DoNotOptimize(ok);
  }
}
// One run at 600,000 iterations, reported in milliseconds.
BENCHMARK(BM_Pbkdf2Unlock)->Arg(600000)->Unit(benchmark::kMillisecond);

void BM_RandomBytes(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  unsigned char buf[32];
  for (auto _ : state) benchmark::DoNotOptimize(RandomBytes(buf, sizeof(buf)));
}
BENCHMARK(BM_RandomBytes);

// Start-up in each mode (FIPS mode loads the provider and runs its
// self-test).
void BM_InitCrypto(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  for (auto _ : state) {
    UString reason;
    // Every timed iteration calls InitCrypto again; a failure skips and stops the loop.
    if (InitCrypto(mode, reason) != 1) {
      state.SkipWithError(reason.c_str());
      break;
    }
  }
  // The library is shut down afterwards, whatever mode ran last.
  ShutdownCrypto();
}
BENCHMARK(BM_InitCrypto)
    ->Arg(kCryptoModeNoFips)
    ->Arg(kCryptoModeFips)
    ->Unit(benchmark::kMillisecond);

}  // namespace

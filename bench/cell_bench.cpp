// Field cells: cells sealed and opened per second, beside the raw
// AES-256-CBC + HMAC-SHA256 work of the same OpenSSL on the same data, and
// the ratio of the two (how much the cell layer costs above the cipher: the
// compression, the random fill, the key-blob look-ups and the fetches).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

namespace {

// A typical field: a title or user name of a few dozen bytes.
constexpr char kFieldText[] = "Online banking - main account 0042 (user: jane.doe@example.org)";

bool EnsureCrypto(benchmark::State& state) {
  if (CryptoLibraryContext() != nullptr && !IsFipsMode()) return true;
  UString reason;
  if (InitCrypto(kCryptoModeNoFips, reason) == 1) return true;
  state.SkipWithError(reason.c_str());
  return false;
}

SecureBuffer MakeV2Key() {
  unsigned char master[32];
  unsigned char id[16];
  for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(i * 5 + 3);
  for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(i);
  SecureBuffer key;
  BuildKeyBlob(master, id, key);
  return key;
}

SecureBuffer MakeV1Key() {
  SecureBuffer key;
  key.Load("a v1 database password", 23);
  return key;
}

// The raw work of one v2 seal on the same plaintext (compressed length and
// stream): a random IV, AES-256-CBC and HMAC-SHA256 over the domain, IV and
// ciphertext, with the algorithms fetched once and contexts reused.
class RawSealer {
 public:
  explicit RawSealer(const SecureBuffer& blob) : blob_(blob) {
    cipher_ = EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr);
    mac_ = EVP_MAC_fetch(CryptoLibraryContext(), "HMAC", nullptr);
    cctx_ = EVP_CIPHER_CTX_new();
    mctx_ = mac_ != nullptr ? EVP_MAC_CTX_new(mac_) : nullptr;
    SecureBuffer packed;
    CompressText(kFieldText, sizeof(kFieldText) - 1, packed);
    plain_.resize(4 + packed.length());
    const std::uint32_t m = packed.length();
    for (int i = 0; i < 4; ++i) plain_[i] = static_cast<unsigned char>(m >> (8 * i));
    std::memcpy(plain_.data() + 4, packed.data(), m);
    sealed_.resize(plain_.size() + 68);
    opened_.resize(plain_.size() + 32);
  }
  ~RawSealer() {
    EVP_MAC_CTX_free(mctx_);
    EVP_MAC_free(mac_);
    EVP_CIPHER_CTX_free(cctx_);
    EVP_CIPHER_free(cipher_);
  }
  RawSealer(const RawSealer&) = delete;
  RawSealer& operator=(const RawSealer&) = delete;

  bool ready() const { return cipher_ != nullptr && cctx_ != nullptr && mctx_ != nullptr; }

  // One seal into sealed_; its length, 0 on failure.
  size_t Seal() {
    unsigned char* iv = sealed_.data() + 4;
    std::memcpy(sealed_.data(), "TL2\x01", 4);
    if (RAND_bytes_ex(CryptoLibraryContext(), iv, 16, 0) != 1) return 0;
    int l1 = 0, l2 = 0;
    if (EVP_EncryptInit_ex2(cctx_, cipher_, KeyBlobSubKey(blob_, 1), iv, nullptr) != 1 ||
        EVP_EncryptUpdate(cctx_, sealed_.data() + 20, &l1, plain_.data(),
                          static_cast<int>(plain_.size())) != 1 ||
        EVP_EncryptFinal_ex(cctx_, sealed_.data() + 20 + l1, &l2) != 1)
      return 0;
    const size_t c = static_cast<size_t>(l1 + l2);
    if (!Tag(iv, 16 + c, sealed_.data() + 20 + c)) return 0;
    sealed_len_ = c + 52;
    return sealed_len_;
  }

  // One opening of sealed_; the plaintext length, 0 on failure.
  size_t Open() {
    unsigned char tag[32];
    const unsigned char* iv = sealed_.data() + 4;
    if (!Tag(iv, sealed_len_ - 36, tag) ||
        CRYPTO_memcmp(tag, sealed_.data() + sealed_len_ - 32, 32) != 0)
      return 0;
    int l1 = 0, l2 = 0;
    if (EVP_DecryptInit_ex2(cctx_, cipher_, KeyBlobSubKey(blob_, 1), iv, nullptr) != 1 ||
        EVP_DecryptUpdate(cctx_, opened_.data(), &l1, sealed_.data() + 20,
                          static_cast<int>(sealed_len_ - 52)) != 1 ||
        EVP_DecryptFinal_ex(cctx_, opened_.data() + l1, &l2) != 1)
      return 0;
    return static_cast<size_t>(l1 + l2);
  }

 private:
  bool Tag(const unsigned char* data, size_t len, unsigned char* out) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    size_t out_len = 0;
    return EVP_MAC_init(mctx_, KeyBlobSubKey(blob_, 2), 32, params) == 1 &&
           EVP_MAC_update(mctx_,
                          reinterpret_cast<const unsigned char*>(crypto_labels::kFieldMacDomain),
                          sizeof(crypto_labels::kFieldMacDomain)) == 1 &&
           EVP_MAC_update(mctx_, data, len) == 1 && EVP_MAC_final(mctx_, out, &out_len, 32) == 1 &&
           out_len == 32;
  }

  const SecureBuffer& blob_;
  EVP_CIPHER* cipher_ = nullptr;
  EVP_MAC* mac_ = nullptr;
  EVP_CIPHER_CTX* cctx_ = nullptr;
  EVP_MAC_CTX* mctx_ = nullptr;
  std::vector<unsigned char> plain_, sealed_, opened_;
  size_t sealed_len_ = 0;
};

// Cells sealed per second; range(0): 0 = v2 key blob, 1 = v1 key.
void BM_CellSeal(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  const SecureBuffer key = state.range(0) == 0 ? MakeV2Key() : MakeV1Key();
  DBString cell;
  int error = 0;
  for (auto _ : state) {
    if (cell.Encrypt(key, error, kFieldText) != 1) {
      state.SkipWithError("seal failed");
      break;
    }
    benchmark::DoNotOptimize(cell.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "v2 key" : "v1 key");
}
BENCHMARK(BM_CellSeal)->Arg(0)->Arg(1);

// Cells opened per second; range(0) as above.
void BM_CellOpen(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  const SecureBuffer key = state.range(0) == 0 ? MakeV2Key() : MakeV1Key();
  DBString cell;
  int error = 0;
  if (cell.Encrypt(key, error, kFieldText) != 1) {
    state.SkipWithError("seal failed");
    return;
  }
  SecureBuffer text;
  for (auto _ : state) {
    if (cell.Decrypt(key, error, text) != kCellHasText) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "v2 key" : "v1 key");
}
BENCHMARK(BM_CellOpen)->Arg(0)->Arg(1);

// Two cells compared (each opened), as every index step does.
void BM_CellCompare(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  const SecureBuffer key = MakeV2Key();
  SetCurrentDatabaseKey(key);
  DBString a, b;
  a.SetString("Account 9");
  b.SetString("Account 10");
  for (auto _ : state) benchmark::DoNotOptimize(a.Compare(b));
  state.SetItemsProcessed(state.iterations());
  WipeCurrentDatabaseKey();
}
BENCHMARK(BM_CellCompare);

void BM_RawAesHmacSeal(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  const SecureBuffer key = MakeV2Key();
  RawSealer raw(key);
  if (!raw.ready()) {
    state.SkipWithError("cannot fetch the algorithms");
    return;
  }
  for (auto _ : state) {
    if (raw.Seal() == 0) {
      state.SkipWithError("raw seal failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawAesHmacSeal);

void BM_RawAesHmacOpen(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  const SecureBuffer key = MakeV2Key();
  RawSealer raw(key);
  if (!raw.ready() || raw.Seal() == 0) {
    state.SkipWithError("raw seal failed");
    return;
  }
  for (auto _ : state) {
    if (raw.Open() == 0) {
      state.SkipWithError("raw open failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawAesHmacOpen);

// Cell time over raw time for the same number of seals and openings,
// measured side by side in each iteration (v2 key). The counters give the
// cell and raw rates and their ratios (1.0 = no cost above the cipher).
void BM_CellVsRawRatio(benchmark::State& state) {
  if (!EnsureCrypto(state)) return;
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 200;
  const SecureBuffer key = MakeV2Key();
  RawSealer raw(key);
  if (!raw.ready()) {
    state.SkipWithError("cannot fetch the algorithms");
    return;
  }
  DBString cell;
  SecureBuffer text;
  int error = 0;
  double cell_seal = 0, cell_open = 0, raw_seal = 0, raw_open = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) cell.Encrypt(key, error, kFieldText);
    auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) cell.Decrypt(key, error, text);
    auto t2 = Clock::now();
    for (int i = 0; i < kBatch; ++i) raw.Seal();
    auto t3 = Clock::now();
    for (int i = 0; i < kBatch; ++i) raw.Open();
    auto t4 = Clock::now();
    cell_seal += std::chrono::duration<double>(t1 - t0).count();
    cell_open += std::chrono::duration<double>(t2 - t1).count();
    raw_seal += std::chrono::duration<double>(t3 - t2).count();
    raw_open += std::chrono::duration<double>(t4 - t3).count();
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  if (cell_seal > 0 && cell_open > 0 && raw_seal > 0 && raw_open > 0) {
    state.counters["cell_seals_per_s"] = n / cell_seal;
    state.counters["cell_opens_per_s"] = n / cell_open;
    state.counters["raw_seals_per_s"] = n / raw_seal;
    state.counters["raw_opens_per_s"] = n / raw_open;
    state.counters["seal_ratio"] = cell_seal / raw_seal;
    state.counters["open_ratio"] = cell_open / raw_open;
  }
}
BENCHMARK(BM_CellVsRawRatio)->Unit(benchmark::kMillisecond);

}  // namespace

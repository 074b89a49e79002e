/*
 * Decodes RSA-OAEP encoded messages in software, with SHA-256 as both the hash and the MGF1 hash.
 * Both public functions fetch SHA-256 from the crypto library context, and all masking goes
 * through Mgf1XorWith, which hashes the seed plus a big-endian counter one block at a time.
 * OaepDecodeSha256 unmasks the seed, then the data block. It then folds the first-byte, label-hash
 * and separator checks into one mask using the branch-free helpers, and decides whether to copy
 * only after the whole scan. Seed, data block and hash buffers are wiped with OPENSSL_cleanse
 * before returning.
 */
#include "securedb/smart_card/smart_card_oaep.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"

namespace {

constexpr size_t kHashLen = 32;

// All ones when a == b, else 0, without a branch on the values.
inline unsigned ConstTimeEqMask(unsigned a, unsigned b) {
  const unsigned x = a ^ b;
  // x | (0 - x) has its top bit set exactly when x is non-zero, so the shift gives 1 for different
  // values and 0 for equal ones. The XOR flips that bit and 0u minus it widens it to a mask. For a
  // == b: x = 0, the shift gives 0, the XOR gives 1, and the result is 0xFFFFFFFF. For a = 3, b =
  // 1: x = 2, the shift gives 1, the XOR gives 0, and the result is 0.
  return 0u - (((x | (0u - x)) >> (sizeof(unsigned) * 8 - 1)) ^ 1u);
}

inline unsigned ConstTimeIsZeroMask(unsigned a) { return ConstTimeEqMask(a, 0); }

bool Sha256(const EVP_MD* md, const unsigned char* data, size_t len, unsigned char* out) {
  unsigned int out_len = 0;
  // Fails unless the digest succeeds and yields exactly kHashLen bytes, since callers write into
  // 32-byte buffers.
  return EVP_Digest(data, len, out, &out_len, md, nullptr) == 1 && out_len == kHashLen;
}

bool Mgf1XorWith(const EVP_MD* md, const unsigned char* seed, size_t seed_len, unsigned char* out,
                 size_t out_len) {
  // Holds the seed followed by four counter bytes, which are rewritten on each pass.
  std::vector<unsigned char> input(seed_len + 4);
  if (seed_len > 0) std::memcpy(input.data(), seed, seed_len);
  unsigned char block[kHashLen];
  bool ok = true;
  uint32_t counter = 0;
  // For out_len = 40 this makes two blocks: counter 0 masks bytes 0..31 and counter 1 masks bytes
  // 32..39. An out_len of 0 hashes nothing and succeeds.
  for (size_t done = 0; done < out_len; done += kHashLen, ++counter) {
    input[seed_len] = static_cast<unsigned char>(counter >> 24);
    input[seed_len + 1] = static_cast<unsigned char>(counter >> 16);
    input[seed_len + 2] = static_cast<unsigned char>(counter >> 8);
    input[seed_len + 3] = static_cast<unsigned char>(counter);
    if (!Sha256(md, input.data(), input.size(), block)) {
      ok = false;
      break;
    }
    const size_t n = out_len - done < kHashLen ? out_len - done : kHashLen;
    for (size_t i = 0; i < n; ++i) out[done + i] ^= block[i];
  }
  OPENSSL_cleanse(block, sizeof(block));
  OPENSSL_cleanse(input.data(), input.size());
  return ok;
}

}  // namespace

int Mgf1Xor(const unsigned char* seed, size_t seed_len, unsigned char* out, size_t out_len) {
  // SHA-256 is fetched on every call and freed by MdPtr when the call returns.
  MdPtr md(EVP_MD_fetch(CryptoLibraryContext(), "SHA256", nullptr));
  if (!md) return -1;
  // Masks into a copy so that a failure part-way leaves out unchanged.
  std::vector<unsigned char> work(out, out + out_len);
  const bool ok = Mgf1XorWith(md.get(), seed, seed_len, work.data(), work.size());
  if (ok && out_len > 0) std::memcpy(out, work.data(), out_len);
  OPENSSL_cleanse(work.data(), work.size());
  return ok ? 0 : -1;
}

int OaepDecodeSha256(const unsigned char* em, size_t k, unsigned char* out, size_t out_size,
                     size_t* out_len) {
  if (out_len != nullptr) *out_len = 0;
  // A k of 65 or less leaves no room for the label hash plus the 0x01 separator. k = 66 gives
  // db_len = 33: the 32-byte hash, then the separator, then an empty message.
  if (em == nullptr || out_len == nullptr || k <= 2 * kHashLen + 1) return -1;
  MdPtr md(EVP_MD_fetch(CryptoLibraryContext(), "SHA256", nullptr));
  if (!md) return -1;
  unsigned char label_hash[kHashLen];
  if (!Sha256(md.get(), nullptr, 0, label_hash)) return -1;

  // db_len is everything after the Y byte and the masked seed, for example 223 for k = 256.
  const size_t db_len = k - kHashLen - 1;
  unsigned char seed[kHashLen];
  std::memcpy(seed, em + 1, kHashLen);
  // The seed must be unmasked first, because its mask is MGF1 of the still-masked data block. The
  // data block's mask then needs the recovered seed.
  std::vector<unsigned char> db(em + 1 + kHashLen, em + k);
  // seed = masked seed XOR MGF1(masked data block);
  // data block = masked data block XOR MGF1(seed).
  const bool masked = Mgf1XorWith(md.get(), db.data(), db_len, seed, kHashLen) &&
                      Mgf1XorWith(md.get(), seed, kHashLen, db.data(), db_len);

  // The Y byte is checked as a mask with no early return, and joins the later checks.
  unsigned good = ConstTimeIsZeroMask(em[0]);
  unsigned hash_diff = 0;
  for (size_t i = 0; i < kHashLen; ++i) hash_diff |= static_cast<unsigned>(db[i] ^ label_hash[i]);
  good &= ConstTimeIsZeroMask(hash_diff);

  // Finds the first non-zero byte after the label hash; it must be 0x01.
  unsigned found = 0;          // all ones once a non-zero byte was seen
  unsigned separator_ok = 0;   // all ones when that byte is 0x01
  size_t msg_index = 0;        // index of the first message byte
  for (size_t i = kHashLen; i < db_len; ++i) {
    const unsigned byte = db[i];
    const unsigned is_nonzero = ~ConstTimeIsZeroMask(byte);
    const unsigned first = is_nonzero & ~found;
    separator_ok |= first & ConstTimeEqMask(byte, 1);
    // first & 1 is 1 only at the first non-zero byte, so the all-ones mask ORs i + 1 into
    // msg_index exactly once. Example: db_len = 37 with bytes 32..36 = 00 00 01 'a' 'b' gives
    // msg_index = 35 and a 2-byte message.
    msg_index |= (static_cast<size_t>(0) - static_cast<size_t>(first & 1u)) & (i + 1);
    found |= is_nonzero;
  }
  good &= found & separator_ok;

  // msg_index stays 0 only when no non-zero byte was found. That case gives msg_len 0, and good is
  // already false.
  const size_t msg_len = db_len - (msg_index != 0 ? msg_index : db_len);
  int result = -1;
  // masked is false when SHA-256 failed during unmasking. out may be null only for an empty
  // message.
  if (masked && good == ~0u && msg_len <= out_size && (msg_len == 0 || out != nullptr)) {
    if (msg_len > 0) std::memcpy(out, db.data() + msg_index, msg_len);
    *out_len = msg_len;
    result = 0;
  }
  // Both buffers are wiped on success and failure alike.
  OPENSSL_cleanse(seed, sizeof(seed));
  OPENSSL_cleanse(db.data(), db.size());
  return result;
}

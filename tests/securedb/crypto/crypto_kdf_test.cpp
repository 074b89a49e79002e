/*
 * Tests the key-derivation helpers against independent references. PBKDF2-HMAC-SHA256 is checked
 * against RFC 7914 vectors, counter-mode KBKDF against an SP 800-108 construction built from
 * OpenSSL's one-shot HMAC, and DeriveKeyAndIv against EVP_BytesToKey rebuilt from plain SHA-256
 * digests. The references fetch through CryptoLibraryContext, so they use the same providers as
 * the code under test. Failure cases pre-fill the output with 0xAA and check that each function
 * zeroes it when it refuses. A final test repeats the KBKDF checks in FIPS mode, where the
 * short-salt PBKDF2 vector is refused.
 */
#include "securedb/crypto/crypto_kdf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_labels.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using crypto_test::FromHex;
using crypto_test::ToHex;

class KdfTest : public crypto_test::CryptoTest {};

bool AllZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// RFC 7914 section 11, PBKDF2-HMAC-SHA256.
struct Pbkdf2Case {
  const char* password;
  const char* salt;
  unsigned iterations;
  const char* dk;
};
const Pbkdf2Case kRfc7914[] = {
    {"passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"Password", "NaCl", 80000,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
};

TEST_F(KdfTest, Pbkdf2MatchesRfc7914) {
  for (const Pbkdf2Case& c : kRfc7914) {
    // 64 bytes is the full RFC output length; the second call with 32 bytes must give the first 64
    // hex digits of it.
    std::vector<unsigned char> dk(64);
    ASSERT_EQ(Pbkdf2HmacSha256(c.password, std::strlen(c.password), c.salt, std::strlen(c.salt),
                               c.iterations, dk.data(), dk.size()),
              1);
    EXPECT_EQ(ToHex(dk), c.dk) << c.password;
    // A shorter output is the prefix of the longer one.
    std::vector<unsigned char> dk32(32);
    ASSERT_EQ(Pbkdf2HmacSha256(c.password, std::strlen(c.password), c.salt, std::strlen(c.salt),
                               c.iterations, dk32.data(), dk32.size()),
              1);
    EXPECT_EQ(ToHex(dk32), std::string(c.dk).substr(0, 64));
  }
}

TEST_F(KdfTest, Pbkdf2FailureWipesTheOutput) {
  std::vector<unsigned char> out(32, 0xAA);
  // A null password with a non-zero length is refused.
  EXPECT_EQ(Pbkdf2HmacSha256(nullptr, 5, "salt", 4, 1, out.data(), out.size()), 0);
  EXPECT_TRUE(AllZero(out.data(), out.size()));
  out.assign(32, 0xAA);
  // Zero iterations are refused by the derivation itself.
  EXPECT_EQ(Pbkdf2HmacSha256("password", 8, "salt", 4, 0, out.data(), out.size()), 0);
  EXPECT_TRUE(AllZero(out.data(), out.size()));
}

// SP 800-108 counter mode with HMAC, built here from OpenSSL's HMAC: block i
// is HMAC(key, [i]_32 | label | 0x00 | context | [out_len * 8]_32), i from 1;
// the output is the first out_len bytes of the blocks.
std::string ReferenceKbkdf(const char* digest, const std::vector<unsigned char>& key,
                           const std::string& label, const std::vector<unsigned char>& context,
                           size_t out_len) {
  std::string result;
  // L in the SP 800-108 input is the output length in bits, for example 32 bytes gives 256,
  // written as 00 00 01 00.
  const uint32_t bits = static_cast<uint32_t>(out_len * 8);
  // The result is hex, two characters per byte, so the loop runs until out_len*2 characters exist.
  // For SHA256 and 40 bytes it builds two 32-byte blocks and keeps 80 of their 128 digits.
  for (uint32_t i = 1; result.size() < out_len * 2; ++i) {
    std::vector<unsigned char> input = {static_cast<unsigned char>(i >> 24),
                                        static_cast<unsigned char>(i >> 16),
                                        static_cast<unsigned char>(i >> 8),
                                        static_cast<unsigned char>(i)};
    input.insert(input.end(), label.begin(), label.end());
    // The zero byte separates the label from the context.
    input.push_back(0);
    input.insert(input.end(), context.begin(), context.end());
    const unsigned char l[] = {static_cast<unsigned char>(bits >> 24),
                               static_cast<unsigned char>(bits >> 16),
                               static_cast<unsigned char>(bits >> 8),
                               static_cast<unsigned char>(bits)};
    input.insert(input.end(), l, l + 4);
    // 64 bytes holds any digest used here; len gives the real size, 32 for SHA256 and 48 for
    // SHA384.
    unsigned char block[64];
    size_t len = 0;
    if (EVP_Q_mac(CryptoLibraryContext(), "HMAC", nullptr, digest, nullptr, key.data(),
                  key.size(), input.data(), input.size(), block, sizeof(block), &len) == nullptr)
      return "reference failed";
    result += ToHex(block, len);
  }
  return result.substr(0, out_len * 2);
}

std::string ReferenceKbkdf(const std::vector<unsigned char>& key, const std::string& label,
                           const std::vector<unsigned char>& context) {
  return ReferenceKbkdf("SHA256", key, label, context, 32);
}

// Shared by the normal and the FIPS test; it returns an empty string when every check passes, and
// the FIPS test passes any other result on.
std::string CheckKbkdf() {
  std::vector<unsigned char> key(32);
  // Key bytes 0xA0, 0xA1, ... up to 0xBF give a fixed 32-byte key with no repeated bytes.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0xA0 + i);
  const std::vector<unsigned char> db_id = FromHex("00112233445566778899aabbccddeeff");
  struct Case {
    const char* label;
    std::vector<unsigned char> context;
  };
  // The cases cover real labels, an empty label and an empty context. The check at the end
  // requires the two labels sharing db_id to give different keys.
  const Case cases[] = {
      {crypto_labels::kFieldEncryptionLabel, db_id},
      {crypto_labels::kDatabaseMacLabel, db_id},
      {"", db_id},
      {crypto_labels::kKeyCheckLabel, {}},
  };
  std::vector<std::string> seen;
  for (const Case& c : cases) {
    unsigned char out[32];
    // KbkdfHmacSha256 has no length arguments, and it must match the reference built with a
    // 32-byte key and a 32-byte output.
    CHILD_CHECK(KbkdfHmacSha256(key.data(), c.label, c.context.data(), c.context.size(), out) == 1);
    CHILD_CHECK(ToHex(out, 32) == ReferenceKbkdf(key, c.label, c.context));
    seen.push_back(ToHex(out, 32));
  }
  CHILD_CHECK(seen[0] != seen[1]);
  return "";
}

TEST_F(KdfTest, KbkdfIsSp800108CounterMode) { EXPECT_EQ(CheckKbkdf(), ""); }

// The general form: other digests, longer keys and outputs of several blocks.
TEST_F(KdfTest, KbkdfCounterWithOtherDigestsAndLengths) {
  std::vector<unsigned char> key64(64);
  for (size_t i = 0; i < key64.size(); ++i) key64[i] = static_cast<unsigned char>(i);
  // A 17-byte context and a 64-byte key exercise lengths that the fixed SHA256 form does not take.
  const std::vector<unsigned char> context = FromHex("0011223344556677" "8899aabbccddeeff" "01");
  struct Case {
    const char* digest;
    size_t out_len;
  };
  // SHA384 with 48 bytes is one full block and SHA256 with 64 is two, while SHA384 with 32 and
  // SHA256 with 40 cut a block short.
  const Case cases[] = {{"SHA384", 32}, {"SHA384", 48}, {"SHA256", 64}, {"SHA256", 40}};
  for (const Case& c : cases) {
    std::vector<unsigned char> out(c.out_len);
    ASSERT_EQ(KbkdfHmacCounter(c.digest, key64.data(), key64.size(),
                               crypto_labels::kHybridKekLabel, context.data(), context.size(),
                               out.data(), out.size()),
              1);
    EXPECT_EQ(ToHex(out), ReferenceKbkdf(c.digest, key64, crypto_labels::kHybridKekLabel, context,
                                         c.out_len))
        << c.digest << " " << c.out_len;
  }
  std::vector<unsigned char> out(32, 0xAA);
  // An unknown digest name fails and zeroes the output.
  EXPECT_EQ(KbkdfHmacCounter("NO-SUCH-DIGEST", key64.data(), key64.size(), "l", nullptr, 0,
                             out.data(), out.size()),
            0);
  EXPECT_TRUE(AllZero(out.data(), out.size()));
}

TEST_F(KdfTest, KbkdfFailureWipesTheOutput) {
  unsigned char out[32];
  std::memset(out, 0xAA, sizeof(out));
  // A null key, and a null context with a non-zero length, both fail and wipe the output.
  EXPECT_EQ(KbkdfHmacSha256(nullptr, "label", "ctx", 3, out), 0);
  EXPECT_TRUE(AllZero(out, sizeof(out)));
  const std::vector<unsigned char> key(32, 1);
  std::memset(out, 0xAA, sizeof(out));
  EXPECT_EQ(KbkdfHmacSha256(key.data(), "label", nullptr, 3, out), 0);
  EXPECT_TRUE(AllZero(out, sizeof(out)));
}

// EVP_BytesToKey with SHA256, computed here from plain digests:
// D1 = H^rounds(secret | salt), D2 = H^rounds(D1 | secret | salt);
// key = D1, IV = the first 16 bytes of D2.
void ReferenceBytesToKey(const std::string& secret, const std::vector<unsigned char>& salt,
                         int rounds, std::string* key_hex, std::string* iv_hex) {
  // SHA-256 gives 32 bytes, so D1 alone fills the key and only the first 16 bytes of D2 are needed
  // for the IV.
  EVP_MD* md = EVP_MD_fetch(CryptoLibraryContext(), "SHA256", nullptr);
  auto iterate = [&](std::vector<unsigned char> input) {
    unsigned char d[32];
    unsigned int len = 0;
    EVP_Digest(input.data(), input.size(), d, &len, md, nullptr);
    // Each extra round hashes the previous 32-byte digest in place; with rounds = 1 only the first
    // digest is taken.
    for (int i = 1; i < rounds; ++i) EVP_Digest(d, 32, d, &len, md, nullptr);
    return std::vector<unsigned char>(d, d + 32);
  };
  std::vector<unsigned char> first(secret.begin(), secret.end());
  first.insert(first.end(), salt.begin(), salt.end());
  const std::vector<unsigned char> d1 = iterate(first);
  std::vector<unsigned char> second = d1;
  // D2's input is D1 followed by the secret and the salt again.
  second.insert(second.end(), first.begin(), first.end());
  const std::vector<unsigned char> d2 = iterate(second);
  EVP_MD_free(md);
  *key_hex = ToHex(d1);
  *iv_hex = ToHex(d2.data(), 16);
}

TEST_F(KdfTest, DeriveKeyAndIvIsBytesToKeyWithSha256) {
  const std::string secret = "a v1 secret";
  const std::vector<unsigned char> salt = FromHex("0102030405060708");
  for (int rounds : {1, 1000}) {
    unsigned char key[64];
    unsigned char iv[16];
    // The key buffer is pre-filled, so the zero check on bytes 32 to 63 shows that DeriveKeyAndIv
    // cleared them.
    std::memset(key, 0xAA, sizeof(key));
    ASSERT_EQ(DeriveKeyAndIv(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                             salt.data(), salt.size(), key, sizeof(key), iv, sizeof(iv), rounds),
              AES_NO_ERROR);
    std::string key_hex, iv_hex;
    ReferenceBytesToKey(secret, salt, rounds, &key_hex, &iv_hex);
    EXPECT_EQ(ToHex(key, 32), key_hex) << rounds;
    EXPECT_EQ(ToHex(iv, 16), iv_hex) << rounds;
    // The rest of a larger key buffer is zero.
    EXPECT_TRUE(AllZero(key + 32, 32));
  }
}

TEST_F(KdfTest, DeriveKeyAndIvArgumentChecks) {
  const unsigned char secret[] = "0123456789";
  const unsigned char salt[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  unsigned char key[65];
  unsigned char iv[17];
  struct Case {
    size_t secret_len, salt_len, key_size, iv_size;
    int expected;
  };
  // Read from the cases: the secret needs at least 8 bytes, the salt at most 8, the key buffer at
  // most 64 and the IV at most 16. A key under 32 bytes, an IV under 16 or a 7-byte salt is
  // refused, while a salt of 0 bytes is accepted.
  const Case cases[] = {
      {7, 8, 64, 16, AES_ERROR_SECRET_MIN_LENGTH},
      {8, 9, 64, 16, AES_ERROR_SALT_MAX_LENGTH},
      {8, 8, 65, 16, AES_ERROR_KEY_MAX_LENGTH},
      {8, 8, 64, 17, AES_ERROR_KEY_MAX_LENGTH},
      // Buffers EVP_BytesToKey would overrun.
      {8, 8, 31, 16, AES_ERROR_BAD_BUFFER_LEN},
      {8, 8, 32, 15, AES_ERROR_BAD_BUFFER_LEN},
      {8, 7, 32, 16, AES_ERROR_BAD_BUFFER_LEN},
      {8, 8, 32, 16, AES_NO_ERROR},
      {8, 0, 32, 16, AES_NO_ERROR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeriveKeyAndIv(secret, c.secret_len, salt, c.salt_len, key, c.key_size, iv,
                             c.iv_size, 1000),
              c.expected)
        << c.secret_len << " " << c.salt_len << " " << c.key_size << " " << c.iv_size;
  }
  // A null secret or a null key buffer gives the null-pointer code.
  EXPECT_EQ(DeriveKeyAndIv(nullptr, 8, salt, 8, key, 32, iv, 16, 1), AES_ERROR_NULL_POINTER);
  EXPECT_EQ(DeriveKeyAndIv(secret, 8, salt, 8, nullptr, 32, iv, 16, 1), AES_ERROR_NULL_POINTER);
}

TEST(KdfFipsTest, DerivationsInFipsMode) {
  std::string result = crypto_test::RunWithCrypto(kCryptoModeFips, []() -> std::string {
    CHILD_CHECK(IsFipsMode() == 1);
    std::string kbkdf = CheckKbkdf();
    if (!kbkdf.empty()) return kbkdf;
    // RFC 7914's second vector has a 4-byte salt, below the FIPS minimum of
    // 16 bytes: refused in FIPS mode.
    const Pbkdf2Case& c = kRfc7914[1];
    std::vector<unsigned char> dk(64, 0xAA);
    CHILD_CHECK(Pbkdf2HmacSha256(c.password, std::strlen(c.password), c.salt, std::strlen(c.salt),
                                 c.iterations, dk.data(), dk.size()) == 0);
    // The refused derivation still zeroes all 64 output bytes.
    CHILD_CHECK(AllZero(dk.data(), dk.size()));
    return "";
  });
  EXPECT_EQ(result, "");
}

}  // namespace

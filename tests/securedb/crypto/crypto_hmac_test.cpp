/*
 * Tests the HMAC-SHA256 helpers in two forms against OpenSSL's EVP_Q_mac as reference: a one-shot
 * HmacSha256 returning AES error codes, and a streaming New/Update/Final sequence held by
 * HmacSha256Ptr. The streaming form must reproduce the RFC 4231 vectors. The one-shot form is
 * shown to key with only the first 32 bytes, so longer keys give a different MAC than the
 * streaming form. Argument checks cover bad key and output lengths, null data and finishing twice,
 * where a failure zeroes the output. The last test repeats the vectors in FIPS mode.
 */
#include "securedb/crypto/crypto_hmac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using crypto_test::FromHex;
using crypto_test::ToHex;

class HmacTest : public crypto_test::CryptoTest {};

// OpenSSL's own one-shot MAC, as an independent reference.
std::string ReferenceHmac(const std::vector<unsigned char>& key, const std::string& data) {
  // Sized for the largest digest OpenSSL supports; len receives the real length, 32 for SHA-256.
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  // Uses the library's own context, so the reference goes through the same providers, FIPS or not,
  // as the code under test. A failure returns words that cannot match any hex MAC.
  if (EVP_Q_mac(CryptoLibraryContext(), "HMAC", nullptr, "SHA256", nullptr, key.data(),
                key.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                out, sizeof(out), &len) == nullptr)
    return "reference failed";
  return ToHex(out, len);
}

// Returns the MAC as hex, or a short word naming the step that failed, so tests compare plain
// strings and a mismatch shows where it broke.
std::string StreamHmac(const std::vector<unsigned char>& key, const std::vector<std::string>& parts) {
  HmacSha256Ptr ctx(HmacSha256New(key.data(), key.size()));
  if (!ctx) return "no context";
  for (const std::string& p : parts)
    if (HmacSha256Update(ctx.get(), p.data(), p.size()) != 1) return "update failed";
  unsigned char out[32];
  if (HmacSha256Final(ctx.get(), out, sizeof(out)) != 1) return "final failed";
  return ToHex(out, sizeof(out));
}

// RFC 4231 test cases 6 and 7: the only ones whose keys (131 bytes) are long
// enough for these functions. The streaming form uses the whole key, so it
// must give the published values.
struct Rfc4231Case {
  const char* data;
  const char* mac;
};
const Rfc4231Case kRfc4231[] = {
    {"Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"This is a test using a larger than block-size key and a larger than block-size data. The "
     "key needs to be hashed before being used by the HMAC algorithm.",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};

TEST_F(HmacTest, StreamingMatchesRfc4231) {
  // 131 bytes of 0xaa is the key that both RFC 4231 cases 6 and 7 use.
  const std::vector<unsigned char> key(131, 0xaa);
  for (const Rfc4231Case& c : kRfc4231) {
    const std::string data = c.data;
    EXPECT_EQ(StreamHmac(key, {data}), c.mac);
    // Fed in uneven pieces, including empty ones.
    EXPECT_EQ(StreamHmac(key, {data.substr(0, 7), "", data.substr(7, 30), data.substr(37)}), c.mac);
  }
}

// Key bytes are i*7+1 (1, 8, 15, ...), so the last 32 differ from the first 32. Equal one-shot
// outputs for key32 and key64 therefore show that bytes past 32 are ignored.
TEST_F(HmacTest, OneShotUsesTheFirst32KeyBytes) {
  std::vector<unsigned char> key64(64);
  for (size_t i = 0; i < key64.size(); ++i) key64[i] = static_cast<unsigned char>(i * 7 + 1);
  const std::vector<unsigned char> key32(key64.begin(), key64.begin() + 32);
  const std::string data = "what do ya want for nothing?";
  unsigned char out32[32];
  unsigned char out64[32];
  ASSERT_EQ(HmacSha256(key32.data(), key32.size(), data.data(), data.size(), out32, 32), AES_NO_ERROR);
  ASSERT_EQ(HmacSha256(key64.data(), key64.size(), data.data(), data.size(), out64, 32), AES_NO_ERROR);
  EXPECT_EQ(ToHex(out32, 32), ReferenceHmac(key32, data));
  EXPECT_EQ(ToHex(out64, 32), ToHex(out32, 32));
  // The streaming form keyed with the same 64 bytes uses all of them.
  EXPECT_EQ(StreamHmac(key64, {data}), ReferenceHmac(key64, data));
  // The streaming result differs because it keys with all 64 bytes.
  EXPECT_NE(StreamHmac(key64, {data}), ToHex(out64, 32));
}

// 48 bytes is more than the 32 the one-shot form uses but within the 64-byte SHA-256 block, so
// HMAC does not hash this key first and the difference comes from the truncation alone.
TEST_F(HmacTest, StreamingWith48ByteKeyDiffersFromOneShot) {
  const std::vector<unsigned char> key(48, 0x42);
  const std::string data = "block";
  unsigned char one_shot[32];
  ASSERT_EQ(HmacSha256(key.data(), key.size(), data.data(), data.size(), one_shot, 32), AES_NO_ERROR);
  EXPECT_EQ(StreamHmac(key, {data}), ReferenceHmac(key, data));
  EXPECT_NE(StreamHmac(key, {data}), ToHex(one_shot, 32));
}

TEST_F(HmacTest, EmptyMessage) {
  const std::vector<unsigned char> key(32, 0x11);
  unsigned char out[32];
  // A null data pointer with zero length is accepted and gives the MAC of the empty message; the
  // streaming form with no updates must match it.
  ASSERT_EQ(HmacSha256(key.data(), key.size(), nullptr, 0, out, 32), AES_NO_ERROR);
  EXPECT_EQ(ToHex(out, 32), ReferenceHmac(key, ""));
  EXPECT_EQ(StreamHmac(key, {}), ReferenceHmac(key, ""));
}

TEST_F(HmacTest, OneShotArgumentChecks) {
  const std::vector<unsigned char> key(32, 0x11);
  const char data[] = "x";
  unsigned char out[33];
  // A 31-byte key is refused. The output size must be exactly 32, so both 31 and 33 give the
  // max-length code even though out holds 33 bytes.
  EXPECT_EQ(HmacSha256(key.data(), 31, data, 1, out, 32), AES_ERROR_KEY_LENGTH);
  EXPECT_EQ(HmacSha256(key.data(), 32, data, 1, out, 31), AES_ERROR_HMAC_MAX_LENGTH);
  EXPECT_EQ(HmacSha256(key.data(), 32, data, 1, out, 33), AES_ERROR_HMAC_MAX_LENGTH);
  // A null key with a valid length shows up as an init failure, not as the null-pointer code.
  EXPECT_EQ(HmacSha256(nullptr, 32, data, 1, out, 32), AES_ERROR_HMAC_INIT_FAILED);
  // Data missing for a non-zero length: feeding fails and the output is wiped.
  std::memset(out, 0xAA, sizeof(out));
  EXPECT_EQ(HmacSha256(key.data(), 32, nullptr, 5, out, 32), AES_ERROR_HMAC_UPDATE_FAILED);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST_F(HmacTest, StreamingArgumentChecks) {
  const std::vector<unsigned char> key(32, 0x11);
  // The streaming constructor reports bad input by returning null instead of an error code.
  // Freeing null is tolerated, and updating a null context returns 0.
  EXPECT_EQ(HmacSha256New(nullptr, 32), nullptr);
  EXPECT_EQ(HmacSha256New(key.data(), 31), nullptr);
  HmacSha256Free(nullptr);
  EXPECT_EQ(HmacSha256Update(nullptr, "x", 1), 0);

  HmacSha256Ptr ctx(HmacSha256New(key.data(), key.size()));
  ASSERT_TRUE(ctx);
  // Zero bytes from a null pointer counts as success, while three bytes from null fails.
  EXPECT_EQ(HmacSha256Update(ctx.get(), nullptr, 0), 1);
  EXPECT_EQ(HmacSha256Update(ctx.get(), nullptr, 3), 0);
  unsigned char out[32];
  // A 31-byte output is refused without finishing the context, which is why the next call with 32
  // bytes still succeeds and yields the empty-message MAC.
  EXPECT_EQ(HmacSha256Final(ctx.get(), out, 31), 0);
  EXPECT_EQ(HmacSha256Final(ctx.get(), out, 32), 1);
  EXPECT_EQ(ToHex(out, 32), ReferenceHmac(key, ""));
  // A finished context cannot be finished again; the output is wiped.
  std::memset(out, 0xAA, sizeof(out));
  EXPECT_EQ(HmacSha256Final(ctx.get(), out, 32), 0);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;
}

// In FIPS mode the one-shot MAC of "abc" with the 131-byte key must equal the reference keyed with
// 32 bytes of 0xaa, so the truncation to 32 key bytes holds under the FIPS provider too.
TEST(HmacFipsTest, Rfc4231InFipsMode) {
  std::string result = crypto_test::RunWithCrypto(kCryptoModeFips, []() -> std::string {
    CHILD_CHECK(IsFipsMode() == 1);
    const std::vector<unsigned char> key(131, 0xaa);
    for (const Rfc4231Case& c : kRfc4231) CHILD_CHECK(StreamHmac(key, {c.data}) == c.mac);
    unsigned char out[32];
    CHILD_CHECK(HmacSha256(key.data(), key.size(), "abc", 3, out, 32) == AES_NO_ERROR);
    CHILD_CHECK(ToHex(out, 32) == ReferenceHmac(std::vector<unsigned char>(32, 0xaa), "abc"));
    return "";
  });
  EXPECT_EQ(result, "");
}

}  // namespace

/*
 * Checks the random helpers: that each fills its buffer with fresh bytes, and how they answer
 * zero, negative and null lengths. It also checks that a generator unable to produce bytes makes
 * every helper fail, including the legacy blob seal and the v2 field seal. The failure test runs
 * its lambda through crypto_test::RunWithCrypto, and an empty string returned means every
 * CHILD_CHECK held.
 */
#include "securedb/crypto/crypto_random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <openssl/rand.h>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_v1_blob.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

class RandomTest : public crypto_test::CryptoTest {};

TEST_F(RandomTest, FillsTheBuffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    std::vector<unsigned char> buf(32, 0);
    // RandomBytes returns the count it filled. RandomBytesEx returns 1 on success with either
    // value of its last argument, and RandomSalt returns AES_NO_ERROR.
    ASSERT_EQ(RandomBytes(buf.data(), 32), 32);
    seen.insert(crypto_test::ToHex(buf));
    ASSERT_EQ(RandomBytesEx(buf.data(), buf.size(), 1), 1);
    seen.insert(crypto_test::ToHex(buf));
    ASSERT_EQ(RandomBytesEx(buf.data(), buf.size(), 0), 1);
    seen.insert(crypto_test::ToHex(buf));
    ASSERT_EQ(RandomSalt(buf.data(), buf.size()), AES_NO_ERROR);
    seen.insert(crypto_test::ToHex(buf));
  }
  // Sixteen draws of 256 bits: all different.
  EXPECT_EQ(seen.size(), 16u);
}

TEST_F(RandomTest, LengthsAtTheEdges) {
  unsigned char one = 0;
  // RandomBytes answers a zero length with 0, and a negative length or a null buffer with -1.
  // RandomBytesEx fails with 0 on a null buffer, but succeeds when asked for zero bytes.
  EXPECT_EQ(RandomBytes(&one, 1), 1);
  EXPECT_EQ(RandomBytes(&one, 0), 0);
  EXPECT_EQ(RandomBytes(&one, -1), -1);
  EXPECT_EQ(RandomBytes(nullptr, 4), -1);
  EXPECT_EQ(RandomBytesEx(nullptr, 4, 0), 0);
  EXPECT_EQ(RandomBytesEx(nullptr, 0, 0), 1);
}

// A generator that cannot be instantiated (its DRBG type names no algorithm)
// is reported by every function, and the v1 blob refuses to seal.
TEST(RandomFailureTest, FailingGeneratorIsNeverIgnored) {
  std::string result = crypto_test::RunWithCrypto(kCryptoModeNoFips, []() -> std::string {
    // Setting a DRBG type that names no algorithm makes every later draw from this library context
    // fail.
    CHILD_CHECK(RAND_set_DRBG_type(CryptoLibraryContext(), "NO-SUCH-DRBG", nullptr, nullptr,
                                   nullptr) == 1);
    unsigned char buf[100] = {};
    CHILD_CHECK(RandomBytes(buf, 16) == -1);
    CHILD_CHECK(RandomBytesEx(buf, 16, 0) == 0);
    CHILD_CHECK(RandomBytesEx(buf, 16, 1) == 0);
    CHILD_CHECK(RandomSalt(buf, 8) == AES_ERROR_SALT_INIT_FAILED);
    std::memcpy(buf, "plaintext", 9);
    uint32_t len = 9;
    const unsigned char secret[] = "secret key";
    CHILD_CHECK(EncryptLegacy(buf, &len, secret, 10, 3, kLegacyRounds) == AES_ERROR_SALT_INIT_FAILED);
    // A failed seal leaves both the length and the plaintext as they were.
    CHILD_CHECK(len == 9 && std::memcmp(buf, "plaintext", 9) == 0);
    // A v2 field seal draws its IV from the cells' pool of random bytes,
    // which the failing generator cannot fill either.
    unsigned char master[32] = {1, 2, 3};
    unsigned char id[16] = {4, 5, 6};
    SecureBuffer blob;
    CHILD_CHECK(BuildKeyBlob(master, id, blob) == 1);
    unsigned char sealed[kCellSize];
    // Starts at 1 so the check below shows that the failing seal reset it to 0.
    std::uint32_t sealed_length = 1;
    CHILD_CHECK(EncryptField(blob, buf, 9, sealed, sizeof(sealed), &sealed_length) ==
                AES_ERROR_SALT_INIT_FAILED);
    CHILD_CHECK(sealed_length == 0);
    return "";
  });
  EXPECT_EQ(result, "");
}

}  // namespace

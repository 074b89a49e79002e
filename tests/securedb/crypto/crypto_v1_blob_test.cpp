/*
 * Checks the v1 legacy blob made by EncryptLegacy and opened by DecryptLegacy. The layout is a
 * 4-byte marker, an 8-byte salt at offset 4, a 16-byte stored field at 12, the CBC ciphertext at
 * 28, then a 32-byte HMAC over the ciphertext. The tests cover blob length and layout, the wipe of
 * the blob tail on decrypt, and refusal of damaged blobs and bad secret or buffer lengths. They
 * also cover the Ex forms that expose their work buffers, and a round trip in FIPS mode. Both
 * calls rewrite the buffer in place and update the length through their pointer.
 */
#include "securedb/crypto/crypto_v1_blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "securedb/crypto/crypto_aes.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_kdf.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

class LegacyBlobTest : public crypto_test::CryptoTest {
 protected:
  const std::string secret_ = "v1 database key";

  const unsigned char* Secret() const {
    return reinterpret_cast<const unsigned char*>(secret_.data());
  }
  uint32_t SecretLen() const { return static_cast<uint32_t>(secret_.size()); }

  // A blob of `plain` in a buffer with room to spare.
  std::vector<unsigned char> Seal(const std::string& plain, uint32_t* len) {
    // The plaintext length plus kLegacyBlobMinLength leaves room for the blob, which is written
    // over the plaintext in place.
    std::vector<unsigned char> buf(plain.size() + kLegacyBlobMinLength, 0xEE);
    std::memcpy(buf.data(), plain.data(), plain.size());
    *len = static_cast<uint32_t>(plain.size());
    EXPECT_EQ(EncryptLegacy(buf.data(), len, Secret(), SecretLen(), 3, kLegacyRounds), AES_NO_ERROR);
    return buf;
  }
};

TEST_F(LegacyBlobTest, BlobLengthsAndZeroStoredField) {
  struct Case {
    size_t plain;
    uint32_t blob;
  };
  // The blob is 60 bytes (marker 4, salt 8, stored field 16, MAC 32) plus the plaintext padded to
  // the next full 16-byte block. So 1 and 15 give 16 + 60 = 76, 16 and 17 give 32 + 60 = 92, and
  // 354 gives 368 + 60 = 428.
  const Case cases[] = {{1, 76}, {15, 76}, {16, 92}, {17, 92}, {354, 428}};
  for (const Case& c : cases) {
    uint32_t len = 0;
    std::vector<unsigned char> buf = Seal(std::string(c.plain, 'p'), &len);
    EXPECT_EQ(len, c.blob) << c.plain;
    // The stored field at bytes 12 to 27 is written as zeros, and the 4-byte marker at the front
    // is not all zero.
    for (size_t i = 12; i < 28; ++i) EXPECT_EQ(buf[i], 0) << "byte " << i;
    EXPECT_FALSE(buf[0] == 0 && buf[1] == 0 && buf[2] == 0 && buf[3] == 0);
  }
}

// The blob is checked against its format using the primitives directly: key
// and IV from the salt at offset 4, the MAC over the ciphertext alone, the
// ciphertext at offset 28.
TEST_F(LegacyBlobTest, BlobFollowsItsFormat) {
  const std::string plain = "the quick brown fox jumps over the lazy dog";
  uint32_t len = 0;
  std::vector<unsigned char> blob = Seal(plain, &len);
  // 43 bytes of plaintext pad to 48 bytes of ciphertext, plus the 60 fixed bytes.
  ASSERT_EQ(len, 48u + 60u);
  const size_t n = len - 60;
  unsigned char key[64], iv[16];
  // Derives 64 bytes of key material and a 16-byte IV from the 8-byte salt. The first 32 key bytes
  // serve as both the HMAC key and the AES-256 key below.
  ASSERT_EQ(DeriveKeyAndIv(Secret(), SecretLen(), blob.data() + 4, 8, key, 64, iv, 16, 1000),
            AES_NO_ERROR);
  unsigned char mac[32];
  ASSERT_EQ(HmacSha256(key, 32, blob.data() + 28, n, mac, 32), AES_NO_ERROR);
  EXPECT_EQ(std::memcmp(mac, blob.data() + 28 + n, 32), 0);
  std::vector<unsigned char> out(n + 16);
  size_t out_len = 0;
  ASSERT_EQ(Aes256CbcCrypt(0, key, iv, blob.data() + 28, n, out.data(), &out_len), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), out_len), plain);
}

TEST_F(LegacyBlobTest, RoundTripWipesTheRestOfTheBlob) {
  for (size_t size : {1u, 16u, 100u}) {
    std::string plain(size, '\0');
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>('a' + i % 26);
    uint32_t len = 0;
    std::vector<unsigned char> buf = Seal(plain, &len);
    const uint32_t blob_len = len;
    // After decryption, the length drops to the plaintext size, and every byte from there to the
    // old blob end is zero.
    ASSERT_EQ(DecryptLegacy(buf.data(), &len, Secret(), SecretLen(), -1, kLegacyRounds), AES_NO_ERROR);
    ASSERT_EQ(len, size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), len), plain);
    for (uint32_t i = len; i < blob_len; ++i) EXPECT_EQ(buf[i], 0) << i;
  }
}

TEST_F(LegacyBlobTest, DamagedBlobsAreRefused) {
  uint32_t len = 0;
  const std::vector<unsigned char> good = Seal("sixteen byte txt", &len);
  ASSERT_EQ(len, 92u);
  struct Case {
    const char* what;
    uint32_t len;
    int byte_to_flip;  // -1: none
    bool zero_marker;
    int expected;
  };
  // 75 is below the 76-byte minimum, and 77 leaves 17 bytes of ciphertext, which is not a multiple
  // of 16. Byte 40 lies in the ciphertext (28 to 59) and 91 is the last MAC byte. A flipped salt
  // bit at 5 changes the derived key, so the MAC no longer matches.
  const Case cases[] = {
      {"75 bytes", 75, -1, false, AES_ERROR_BAD_BUFFER_LEN},
      {"77 bytes", 77, -1, false, AES_ERROR_BAD_BUFFER_LEN},
      {"zero marker", 92, -1, true, AES_ERROR_BAD_MODE},
      {"ciphertext bit", 92, 40, false, AES_ERROR_AUTH_FAILED},
      {"MAC bit", 92, 91, false, AES_ERROR_AUTH_FAILED},
      {"salt bit", 92, 5, false, AES_ERROR_AUTH_FAILED},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> buf = good;
    if (c.byte_to_flip >= 0) buf[static_cast<size_t>(c.byte_to_flip)] ^= 0x01;
    if (c.zero_marker) std::memset(buf.data(), 0, 4);
    const std::vector<unsigned char> before = buf;
    uint32_t l = c.len;
    EXPECT_EQ(DecryptLegacy(buf.data(), &l, Secret(), SecretLen(), -1, kLegacyRounds), c.expected)
        << c.what;
    EXPECT_EQ(l, c.len) << c.what;
    EXPECT_EQ(buf, before) << c.what;  // nothing decrypted, nothing changed
  }
  std::vector<unsigned char> buf = good;
  uint32_t l = len;
  const std::string wrong = "another v1 key";
  // A different secret derives a different key, so the MAC check fails and the buffer stays as it
  // was.
  EXPECT_EQ(DecryptLegacy(buf.data(), &l, reinterpret_cast<const unsigned char*>(wrong.data()),
                          static_cast<uint32_t>(wrong.size()), -1, kLegacyRounds),
            AES_ERROR_AUTH_FAILED);
  EXPECT_EQ(buf, good);
}

TEST_F(LegacyBlobTest, SecretLengthLimits) {
  std::vector<unsigned char> big(65537, 'k');
  struct Case {
    uint32_t secret_len;
    int expected;
  };
  // Secrets of 8 to 65,536 bytes are accepted, and one byte outside either end is refused by both
  // calls.
  const Case cases[] = {{7, AES_ERROR_SECRET_MIN_LENGTH},
                        {65537, AES_ERROR_SECRET_MAX_LENGTH},
                        {8, AES_NO_ERROR},
                        {65536, AES_NO_ERROR}};
  for (const Case& c : cases) {
    std::vector<unsigned char> buf(100, 'x');
    uint32_t len = 10;
    EXPECT_EQ(EncryptLegacy(buf.data(), &len, big.data(), c.secret_len, 1, kLegacyRounds), c.expected)
        << c.secret_len;
    if (c.expected != AES_NO_ERROR) {
      EXPECT_EQ(len, 10u);
      // 76 is a valid blob length, so only the secret length can cause the refusal.
      len = 76;
      EXPECT_EQ(DecryptLegacy(buf.data(), &len, big.data(), c.secret_len, -1, kLegacyRounds),
                c.expected)
          << c.secret_len;
    } else {
      EXPECT_EQ(DecryptLegacy(buf.data(), &len, big.data(), c.secret_len, -1, kLegacyRounds),
                AES_NO_ERROR);
      EXPECT_EQ(len, 10u);
    }
  }
}

TEST_F(LegacyBlobTest, DisabledOrEmptyDoesNothing) {
  std::vector<unsigned char> buf(100, 'x');
  const std::vector<unsigned char> before = buf;
  uint32_t len = 20;
  // With 0 in this argument, both calls return success without touching the buffer, as the
  // comparison after the zero-length calls confirms.
  EXPECT_EQ(EncryptLegacy(buf.data(), &len, Secret(), SecretLen(), 0, kLegacyRounds), AES_NO_ERROR);
  EXPECT_EQ(DecryptLegacy(buf.data(), &len, Secret(), SecretLen(), 0, kLegacyRounds), AES_NO_ERROR);
  len = 0;
  EXPECT_EQ(EncryptLegacy(buf.data(), &len, Secret(), SecretLen(), 3, kLegacyRounds), AES_NO_ERROR);
  EXPECT_EQ(DecryptLegacy(buf.data(), &len, Secret(), SecretLen(), -1, kLegacyRounds), AES_NO_ERROR);
  EXPECT_EQ(buf, before);
  // A null length pointer is refused even though every other argument is valid.
  EXPECT_EQ(EncryptLegacy(buf.data(), nullptr, Secret(), SecretLen(), 3, kLegacyRounds),
            AES_ERROR_NULL_POINTER);
}

TEST_F(LegacyBlobTest, ExtendedFormsUseTheCallersBuffers) {
  unsigned char salt[8], key[64], iv[16], stored[16], mac[32];
  for (int i = 0; i < 16; ++i) stored[i] = static_cast<unsigned char>(0xC0 + i);
  std::vector<unsigned char> buf(200, 0);
  std::memcpy(buf.data(), "hello v1", 8);
  uint32_t len = 8;
  // Besides writing the blob, the Ex form leaves its salt, derived key, IV, stored field and MAC
  // in these buffers. The checks below find the salt at 4, the stored field at 12, and the MAC at
  // 44, right after 16 bytes of ciphertext.
  ASSERT_EQ(EncryptLegacyEx(buf.data(), &len, Secret(), SecretLen(), salt, 8, key, 64, iv, 16,
                            stored, 16, mac, 32, 2, kLegacyRounds),
            AES_NO_ERROR);
  ASSERT_EQ(len, 76u);
  EXPECT_EQ(std::memcmp(buf.data() + 4, salt, 8), 0);
  EXPECT_EQ(std::memcmp(buf.data() + 12, stored, 16), 0);
  EXPECT_EQ(std::memcmp(buf.data() + 44, mac, 32), 0);

  unsigned char salt2[8], key2[32], iv2[16], stored2[16], mac2[32];
  // Decryption takes a 32-byte key buffer where encryption took 64, and it receives the first 32
  // bytes of the same derived key.
  ASSERT_EQ(DecryptLegacyEx(buf.data(), &len, Secret(), SecretLen(), salt2, 8, key2, 32, iv2, 16,
                            stored2, 16, mac2, 32, -1, kLegacyRounds),
            AES_NO_ERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), len), "hello v1");
  EXPECT_EQ(std::memcmp(stored2, stored, 16), 0);
  EXPECT_EQ(std::memcmp(key2, key, 32), 0);

  // Work buffers of the wrong sizes.
  struct Case {
    size_t salt, key, iv, stored, mac;
  };
  // Each case is one byte off in a single buffer. The 9-byte salt case shows that the salt size
  // must be exact, not merely large enough.
  const Case bad[] = {{7, 64, 16, 16, 32}, {8, 31, 16, 16, 32}, {8, 64, 15, 16, 32},
                      {8, 64, 16, 15, 32}, {8, 64, 16, 16, 31}, {9, 64, 16, 16, 32}};
  for (const Case& c : bad) {
    uint32_t l = 8;
    EXPECT_EQ(EncryptLegacyEx(buf.data(), &l, Secret(), SecretLen(), salt, c.salt, key, c.key, iv,
                              c.iv, stored, c.stored, mac, c.mac, 1, kLegacyRounds),
              AES_ERROR_BAD_BUFFER_LEN);
    // A valid blob length, so only the buffer sizes can make the call fail.
    l = 76;
    EXPECT_EQ(DecryptLegacyEx(buf.data(), &l, Secret(), SecretLen(), salt, c.salt, key, c.key, iv,
                              c.iv, stored, c.stored, mac, c.mac, -1, kLegacyRounds),
              AES_ERROR_BAD_BUFFER_LEN);
  }
}

TEST(LegacyBlobFipsTest, RoundTripInFipsMode) {
  std::string result = crypto_test::RunWithCrypto(kCryptoModeFips, []() -> std::string {
    const std::string secret = "v1 database key";
    std::vector<unsigned char> buf(100, 0);
    std::memcpy(buf.data(), "field text", 10);
    uint32_t len = 10;
    const auto* s = reinterpret_cast<const unsigned char*>(secret.data());
    // 15 is the length of the secret text.
    CHILD_CHECK(EncryptLegacy(buf.data(), &len, s, 15, 3, kLegacyRounds) == AES_NO_ERROR);
    CHILD_CHECK(len == 76);
    CHILD_CHECK(DecryptLegacy(buf.data(), &len, s, 15, -1, kLegacyRounds) == AES_NO_ERROR);
    CHILD_CHECK(len == 10 && std::memcmp(buf.data(), "field text", 10) == 0);
    return "";
  });
  EXPECT_EQ(result, "");
}

}  // namespace

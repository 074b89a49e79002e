/*
 * Checks AesKeyWrap against the RFC 3394 section 4.6 test vector in both directions. It then
 * checks that unwrapping a changed ciphertext, or unwrapping with a changed KEK, fails with the
 * output zeroed and the length set to 0. Finally it checks that lengths the wrap cannot take are
 * refused. The first argument selects wrap (true) or unwrap (false), and the result length comes
 * back through the last pointer.
 */
#include "securedb/crypto/crypto_key_wrap.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/securedb/crypto_test_helpers.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two hex digits per byte. The loop stops when fewer than two characters remain, so a
// trailing odd digit is dropped.
Bytes FromHex(const char* hex) {
  Bytes out;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) {
    unsigned v = 0;
    sscanf(p, "%2x", &v);
    out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

// RFC 3394 section 4.6: 256 bits of key data wrapped with a 256-bit KEK.
const Bytes kKek = FromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
const Bytes kKeyData =
    FromHex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
const Bytes kWrapped = FromHex(
    "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");

TEST(AesKeyWrapTest, Rfc3394Section46) {
  // Wrapping adds one 8-byte block, so 32 bytes of key data give 40.
  Bytes out(40);
  size_t n = 0;
  ASSERT_TRUE(AesKeyWrap(true, kKek.data(), kKeyData.data(), kKeyData.size(), out.data(),
                         out.size(), &n));
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(out, kWrapped);

  Bytes back(32);
  ASSERT_TRUE(AesKeyWrap(false, kKek.data(), kWrapped.data(), kWrapped.size(), back.data(),
                         back.size(), &n));
  EXPECT_EQ(n, 32u);
  EXPECT_EQ(back, kKeyData);
}

TEST(AesKeyWrapTest, TamperedOrWrongKeyFailsAndWipesTheOutput) {
  Bytes tampered = kWrapped;
  tampered[20] ^= 0x01;
  Bytes wrong_kek = kKek;
  wrong_kek[0] ^= 0x80;
  struct Case {
    const Bytes& kek;
    const Bytes& in;
  } cases[] = {{kKek, tampered}, {wrong_kek, kWrapped}};
  for (const Case& c : cases) {
    // The output starts as 0xAA and n as 99, so the checks below prove that the failed unwrap
    // cleared both.
    Bytes out(32, 0xAA);
    size_t n = 99;
    EXPECT_FALSE(AesKeyWrap(false, c.kek.data(), c.in.data(), c.in.size(), out.data(),
                            out.size(), &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(out, Bytes(32, 0));
  }
}

TEST(AesKeyWrapTest, BadLengthsAreRefused) {
  Bytes out(64);
  size_t n = 0;
  // Not a multiple of 8, too short to wrap, too short to unwrap, no room.
  EXPECT_FALSE(AesKeyWrap(true, kKek.data(), kKeyData.data(), 31, out.data(), out.size(), &n));
  EXPECT_FALSE(AesKeyWrap(true, kKek.data(), kKeyData.data(), 8, out.data(), out.size(), &n));
  EXPECT_FALSE(AesKeyWrap(false, kKek.data(), kWrapped.data(), 16, out.data(), out.size(), &n));
  // 39 bytes is one short of the 32 + 8 the wrap needs.
  EXPECT_FALSE(AesKeyWrap(true, kKek.data(), kKeyData.data(), 32, out.data(), 39, &n));
}

}  // namespace

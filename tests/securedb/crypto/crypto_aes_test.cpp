/*
 * Tests Aes256CbcCrypt, which encrypts when its first argument is 1 and decrypts when it is 0,
 * returning 1 on success and 0 on refusal. The cases are the SP 800-38A CBC vectors, empty input,
 * bad padding and null arguments. CheckSp80038a returns text instead of asserting, so one check
 * can run under the AesTest fixture and also be handed to RunWithCrypto with the FIPS mode. Its
 * expected padded ciphertext comes from PaddingBlock. PaddingBlock builds that extra block with
 * OpenSSL's ECB cipher, apart from the code under test.
 */
#include "securedb/crypto/crypto_aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "securedb/crypto/crypto_init.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using crypto_test::FromHex;
using crypto_test::ToHex;

class AesTest : public crypto_test::CryptoTest {};

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt) and F.2.6 (CBC-AES256.Decrypt).
const char kKey[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kIv[] = "000102030405060708090a0b0c0d0e0f";
const char kPlain[] =
    "6bc1bee22e409f96e93d7e117393172a" "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef" "f69f2445df4f9b17ad2b417be66c3710";
const char kCipher[] =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd6" "9cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461" "b2eb05e2c39be9fcda6c19078c6a9d1b";

// The CBC block that PKCS#7 padding adds after the vector's last block:
// AES(key, 16 x 0x10 XOR last ciphertext block), computed with OpenSSL's raw
// block cipher.
std::vector<unsigned char> PaddingBlock() {
  const std::vector<unsigned char> key = FromHex(kKey);
  const std::vector<unsigned char> cipher = FromHex(kCipher);
  unsigned char block[16];
  // 48 is the offset of the fourth and last 16-byte block of the 64-byte ciphertext. A 64-byte
  // plaintext gets a whole block of 0x10 bytes as PKCS#7 padding, and CBC XORs it with the
  // previous ciphertext block before encrypting.
  for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(0x10 ^ cipher[48 + i]);
  std::vector<unsigned char> out(32);
  EVP_CIPHER* ecb = EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex2(ctx, ecb, key.data(), nullptr, nullptr);
  // Padding is off, so exactly the one given block is encrypted, with no padding of ECB's own.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &len, block, 16);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(ecb);
  // len is 16 when the update worked, and any other length fails the size check in CheckSp80038a.
  out.resize(static_cast<size_t>(len));
  return out;
}

// Checks the SP 800-38A vectors; empty text when they hold.
std::string CheckSp80038a() {
  const std::vector<unsigned char> key = FromHex(kKey);
  const std::vector<unsigned char> iv = FromHex(kIv);
  const std::vector<unsigned char> plain = FromHex(kPlain);
  // Encryption adds up to one padding block, so the output needs 16 bytes beyond the input.
  std::vector<unsigned char> out(plain.size() + 16);
  size_t out_len = 0;
  CHILD_CHECK(Aes256CbcCrypt(1, key.data(), iv.data(), plain.data(), plain.size(), out.data(),
                             &out_len) == 1);
  // F.2.5, followed by the padding block.
  CHILD_CHECK(out_len == 80);
  CHILD_CHECK(ToHex(out.data(), 64) == kCipher);
  const std::vector<unsigned char> pad = PaddingBlock();
  CHILD_CHECK(pad.size() == 16);
  CHILD_CHECK(std::memcmp(out.data() + 64, pad.data(), 16) == 0);

  // F.2.6: the vector's ciphertext (with its padding block) decrypts to the
  // vector's plaintext.
  std::vector<unsigned char> in = FromHex(kCipher);
  in.insert(in.end(), pad.begin(), pad.end());
  std::vector<unsigned char> back(in.size() + 16);
  size_t back_len = 0;
  CHILD_CHECK(Aes256CbcCrypt(0, key.data(), iv.data(), in.data(), in.size(), back.data(),
                             &back_len) == 1);
  // Decryption strips the 16 padding bytes: 80 bytes in, 64 out.
  CHILD_CHECK(back_len == 64);
  CHILD_CHECK(ToHex(back.data(), back_len) == kPlain);
  return "";
}

TEST_F(AesTest, Sp80038aVectors) { EXPECT_EQ(CheckSp80038a(), ""); }

TEST(AesFipsTest, Sp80038aVectorsInFipsMode) {
  EXPECT_EQ(crypto_test::RunWithCrypto(kCryptoModeFips, CheckSp80038a), "");
}

TEST_F(AesTest, EmptyInputGivesOnePaddingBlock) {
  const std::vector<unsigned char> key(32, 1), iv(16, 2);
  unsigned char out[16];
  // out_len starts at 99, so the check below shows the call wrote it rather than leaving it.
  size_t out_len = 99;
  ASSERT_EQ(Aes256CbcCrypt(1, key.data(), iv.data(), nullptr, 0, out, &out_len), 1);
  EXPECT_EQ(out_len, 16u);
  unsigned char back[32];
  size_t back_len = 99;
  ASSERT_EQ(Aes256CbcCrypt(0, key.data(), iv.data(), out, 16, back, &back_len), 1);
  EXPECT_EQ(back_len, 0u);
}

TEST_F(AesTest, WrongPaddingIsRefusedAndLeavesNoPlaintext) {
  const std::vector<unsigned char> key = FromHex(kKey);
  const std::vector<unsigned char> iv = FromHex(kIv);
  // The vector's ciphertext without its padding block ends in a block whose
  // plaintext is not valid padding.
  const std::vector<unsigned char> in = FromHex(kCipher);
  // The buffer is filled with 0xAA, so the loop below proves the refused call zeroed the first 48
  // bytes it had written.
  std::vector<unsigned char> out(in.size() + 16, 0xAA);
  size_t out_len = 0;
  EXPECT_EQ(Aes256CbcCrypt(0, key.data(), iv.data(), in.data(), in.size(), out.data(), &out_len), 0);
  for (size_t i = 0; i < 48; ++i) EXPECT_EQ(out[i], 0) << i;
  // Not a whole number of blocks.
  EXPECT_EQ(Aes256CbcCrypt(0, key.data(), iv.data(), in.data(), 17, out.data(), &out_len), 0);
}

TEST_F(AesTest, MissingArguments) {
  const std::vector<unsigned char> key(32, 1), iv(16, 2);
  unsigned char out[32];
  size_t out_len = 0;
  // Each call passes one null among key, iv, input, output and length pointer, with every other
  // argument valid; out also serves as a 1-byte input.
  EXPECT_EQ(Aes256CbcCrypt(1, nullptr, iv.data(), out, 1, out, &out_len), 0);
  EXPECT_EQ(Aes256CbcCrypt(1, key.data(), nullptr, out, 1, out, &out_len), 0);
  EXPECT_EQ(Aes256CbcCrypt(1, key.data(), iv.data(), nullptr, 1, out, &out_len), 0);
  EXPECT_EQ(Aes256CbcCrypt(1, key.data(), iv.data(), out, 1, nullptr, &out_len), 0);
  EXPECT_EQ(Aes256CbcCrypt(1, key.data(), iv.data(), out, 1, out, nullptr), 0);
}

}  // namespace

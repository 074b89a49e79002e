/*
 * Checks the text names that AesErrorName and RsaErrorName return for error codes. It covers the
 * first and last entries of each table, out-of-range codes falling back to a fixed invalid name,
 * and each enumerator mapping to its own spelling. It also checks that every in-range name is
 * distinct and carries its family prefix. The tests only call the two lookup functions and read
 * the count constants, so they need no setup and can run in any order.
 */
#include "securedb/crypto/crypto_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The loop probes values above the table, far above it and negative, and each must map to the same
// text as AES_INVALID_ERROR.
TEST(CryptoCodesTest, AesNamesAtTheEdgesOfTheTable) {
  EXPECT_STREQ(AesErrorName(AES_NO_ERROR), "AES_NO_ERROR");
  EXPECT_STREQ(AesErrorName(AES_INVALID_ERROR), "AES_INVALID_ERROR,");
  EXPECT_STREQ(AesErrorName(AES_ERROR_AUTH_FAILED), "AES_ERROR_AUTH_FAILED");
  EXPECT_STREQ(AesErrorName(AES_ERROR_NULL_POINTER), "AES_ERROR_NULL_POINTER");
  // Codes outside the table give the name of code 1.
  for (int code : {35, 36, 1000, -1, -35}) {
    EXPECT_STREQ(AesErrorName(code), "AES_INVALID_ERROR,") << code;
  }
}

// For RSA the fallback text is RSA_INVALID_ERROR, checked for 27, 28 and -1.
TEST(CryptoCodesTest, RsaNamesAtTheEdgesOfTheTable) {
  EXPECT_STREQ(RsaErrorName(RSA_NO_ERROR), "RSA_NO_ERROR");
  EXPECT_STREQ(RsaErrorName(RSA_ERROR_PRIVATE_KEY_READ), "RSA_ERROR_PRIVATE_KEY_READ");
  EXPECT_STREQ(RsaErrorName(RSA_ERROR_NEW_BIO_MEM_BUF), "RSA_ERROR_NEW_BIO_MEM_BUF");
  for (int code : {27, 28, -1}) {
    EXPECT_STREQ(RsaErrorName(code), "RSA_INVALID_ERROR") << code;
  }
}

// Every code names itself: the enumerator's name and the table's text agree,
// so a shifted table entry shows up here.
TEST(CryptoCodesTest, NamesMatchTheirEnumerators) {
  struct Case {
    int code;
    const char* name;
  };
// Stringizing the argument gives the enumerator's own spelling, so each case pairs a code with the
// name it must produce. The same macro serves the RSA list, since it only pastes its argument.
#define AES_CASE(x) {x, #x}
  const Case aes[] = {
      AES_CASE(AES_ERROR_SECRET_MIN_LENGTH), AES_CASE(AES_ERROR_OUT_OF_MEMORY),
      AES_CASE(AES_ERROR_KEY_LENGTH),        AES_CASE(AES_ERROR_BAD_MODE),
      AES_CASE(AES_ERROR_SECRET_MAX_LENGTH), AES_CASE(AES_ERROR_KEY_MAX_LENGTH),
      AES_CASE(AES_ERROR_SALT_MAX_LENGTH),   AES_CASE(AES_ERROR_HMAC_MAX_LENGTH),
      AES_CASE(AES_ERROR_BUFFER_OVERFLOW),   AES_CASE(AES_ERROR_BAD_BUFFER_LEN),
      AES_CASE(AES_ERROR_NO_SUCH_CIPHER),    AES_CASE(AES_ERROR_NO_SUCH_DIGEST),
      AES_CASE(AES_ERROR_DERIVE_KEY_GEN_FAILED), AES_CASE(AES_ERROR_HMAC_INIT_FAILED),
      AES_CASE(AES_ERROR_HMAC_UPDATE_FAILED), AES_CASE(AES_ERROR_HMAC_FINAL_FAILED),
      AES_CASE(AES_ERROR_EVP_CTX_NEW),       AES_CASE(AES_ERROR_EVP_CIPHER_INIT),
      AES_CASE(AES_ERROR_EVP_ENCRYPT_CIPHER_UPDATE), AES_CASE(AES_ERROR_EVP_ENCRYPT_CIPHER_FINAL),
      AES_CASE(AES_ERROR_EVP_DECRYPT_CIPHER_UPDATE), AES_CASE(AES_ERROR_EVP_DECRYPT_CIPHER_FINAL),
      AES_CASE(AES_ERROR_SALT_INIT_FAILED),
  };
  for (const Case& c : aes) EXPECT_STREQ(AesErrorName(c.code), c.name);
  const Case rsa[] = {
      AES_CASE(RSA_ERROR_NULL_POINTER),        AES_CASE(RSA_ERROR_PRIVATE_KEY_READ),
      AES_CASE(RSA_ERROR_PUBLIC_KEY_READ),     AES_CASE(RSA_ERROR_PRIVATE_KEY_DECRYPT),
      AES_CASE(RSA_ERROR_PUBLIC_KEY_ENCRYPT),  AES_CASE(RSA_ERROR_KEY_FILE_OPEN),
      AES_CASE(RSA_ERROR_KEY_BUFFER_OVERFLOW),
  };
#undef AES_CASE
  for (const Case& c : rsa) EXPECT_STREQ(RsaErrorName(c.code), c.name);
}

// Walks every code from 0 up to the count constant. A set of names the same size as the count
// means no two codes share a name, and the strncmp checks the four-character family prefix.
TEST(CryptoCodesTest, EveryCodeHasItsOwnName) {
  std::set<std::string> aes;
  for (int code = 0; code < kAesErrorCount; ++code) {
    const char* name = AesErrorName(code);
    EXPECT_EQ(std::strncmp(name, "AES_", 4), 0) << code;
    aes.insert(name);
  }
  EXPECT_EQ(aes.size(), static_cast<size_t>(kAesErrorCount));
  std::set<std::string> rsa;
  for (int code = 0; code < kRsaErrorCount; ++code) {
    const char* name = RsaErrorName(code);
    EXPECT_EQ(std::strncmp(name, "RSA_", 4), 0) << code;
    rsa.insert(name);
  }
  EXPECT_EQ(rsa.size(), static_cast<size_t>(kRsaErrorCount));
}

}  // namespace

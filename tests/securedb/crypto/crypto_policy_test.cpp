/*
 * Checks how a crypto policy name is taken from a policy text, and how the system policy file sets
 * the default RSA key size. The file tests point the reader at a file in a temp directory through
 * crypto_policy_testing::SetPolicyPath, and reset it after each test.
 */
#include "securedb/crypto/crypto_policy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "storage/ustring.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

std::string Text(const UString& s) { return std::string(s.c_str(), s.length()); }

TEST(CryptoPolicyTest, PolicyName) {
  struct Case {
    const char* text;
    const char* name;
  };
  // The name is the text before the first colon, upper-cased. A leading colon or an empty text
  // gives an empty name.
  const Case cases[] = {{"FUTURE", "FUTURE"},     {"future", "FUTURE"},
                        {"FIPS:OSPP", "FIPS"},    {"default:ad-hoc:x", "DEFAULT"},
                        {":FUTURE", ""},          {"", ""},
                        {"Legacy", "LEGACY"}};
  for (const Case& c : cases) EXPECT_EQ(Text(CryptoPolicyName(UString(c.text))), c.name) << c.text;
}

class CryptoPolicyFileTest : public ::testing::Test {
 protected:
  // Resetting the path to null after each test keeps later tests from reading this test's temp
  // file.
  void TearDown() override { crypto_policy_testing::SetPolicyPath(nullptr); }
  crypto_test::TempDir dir_;
};

TEST_F(CryptoPolicyFileTest, DefaultRsaKeyBitsFollowsThePolicy) {
  struct Case {
    const char* contents;  // null: no policy file
    const char* text;
    int bits;
  };
  // Comment and blank lines are skipped and surrounding spaces are trimmed. Only a FUTURE policy
  // raises the default to 3072 bits; every other case here, including no file at all, gives 2048.
  const Case cases[] = {
      {"FUTURE\n", "FUTURE", 3072},
      {"# set by update-crypto-policies\n\n  future:AD-SUPPORT  \n", "future:AD-SUPPORT", 3072},
      {"DEFAULT\n", "DEFAULT", 2048},
      {"FIPS:OSPP\n", "FIPS:OSPP", 2048},
      {"", "", 2048},
      {nullptr, "", 2048},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File("config");
    // The file is removed first so the no-file case does not see the previous case's file.
    std::remove(path.c_str());
    if (c.contents != nullptr) {
      ASSERT_TRUE(crypto_test::WriteFile(path, std::string(c.contents)));
    }
    crypto_policy_testing::SetPolicyPath(path.c_str());
    EXPECT_EQ(Text(SystemCryptoPolicyText()), c.text);
    EXPECT_EQ(DefaultRsaKeyBits(), c.bits) << (c.contents ? c.contents : "(none)");
  }
}

}  // namespace

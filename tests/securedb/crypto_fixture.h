// A fixture base whose tests run with the cryptography started without
// FIPS mode, once for each test suite: WithCrypto<TempDirTest> gives a
// fixture with both.
#ifndef TULMORA_TESTS_SECUREDB_CRYPTO_FIXTURE_H
#define TULMORA_TESTS_SECUREDB_CRYPTO_FIXTURE_H

#include <gtest/gtest.h>

#include "securedb/crypto/crypto_init.h"
#include "storage/ustring.h"

template <typename Base = ::testing::Test>
class WithCrypto : public Base {
 protected:
  static void SetUpTestSuite() {
    UString reason;
    ASSERT_EQ(InitCrypto(kCryptoModeNoFips, reason), 1) << reason.c_str();
  }
  static void TearDownTestSuite() { ShutdownCrypto(); }
};

#endif  // TULMORA_TESTS_SECUREDB_CRYPTO_FIXTURE_H

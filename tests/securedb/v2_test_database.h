// Shared set-up of the tests that work on real v2 databases: a fixture with
// its own temporary folder and the cryptography started without FIPS mode,
// and key blobs built from recognisable byte patterns.
#ifndef TULMORA_TESTS_SECUREDB_V2_TEST_DATABASE_H
#define TULMORA_TESTS_SECUREDB_V2_TEST_DATABASE_H

#include <gtest/gtest.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/format/key_blob.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/temp_dir.h"

namespace v2test {

// A key blob whose master key byte i is seed + step * i and whose database
// id byte i is id_seed + i (both modulo 256).
inline SecureBuffer MakeKey(unsigned char seed, int step, unsigned char id_seed) {
  unsigned char master[32];
  unsigned char id[16];
  for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(seed + step * i);
  for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(id_seed + i);
  SecureBuffer key;
  EXPECT_EQ(BuildKeyBlob(master, id, key), 1);
  return key;
}

// TempDirTest whose tests run with the cryptography started without FIPS
// mode.
class CryptoTempDirTest : public WithCrypto<TempDirTest> {
 protected:
};

}  // namespace v2test

#endif  // TULMORA_TESTS_SECUREDB_V2_TEST_DATABASE_H

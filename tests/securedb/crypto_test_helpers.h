// Shared pieces of the cryptography tests: child processes for process-wide
// start-up scenarios, temporary folders, hex texts and a fixture that starts
// the cryptography without FIPS mode.
#ifndef TULMORA_TESTS_SECUREDB_CRYPTO_TEST_HELPERS_H
#define TULMORA_TESTS_SECUREDB_CRYPTO_TEST_HELPERS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/securedb/crypto_fixture.h"

namespace crypto_test {

// Runs body in a forked child. The child's result text comes back through a
// pipe: an empty text means every check in the child passed, anything else
// describes the first failure. A child that crashes or ends abnormally gives
// a text naming its status.
std::string RunInChild(const std::function<std::string()>& body);

// RunInChild, after starting the cryptography in the child with the given
// mode (a failed start-up is reported as the result).
std::string RunWithCrypto(int mode, const std::function<std::string()>& body);

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Writes bytes to a file (mode 0600); returns false on failure.
bool WriteFile(const std::string& path, const void* data, size_t len);
bool WriteFile(const std::string& path, const std::string& text);

std::vector<unsigned char> FromHex(const std::string& hex);
std::string ToHex(const unsigned char* data, size_t len);
inline std::string ToHex(const std::vector<unsigned char>& v) { return ToHex(v.data(), v.size()); }

// Reference computations made directly with OpenSSL, to check the
// system's own key derivation against: HMAC-SHA-256 with a 32-byte key, and
// SP 800-108 counter mode, one block: HMAC(key, 00000001 | label | 00 |
// context (16 bytes) | 00000100).
std::vector<unsigned char> Hmac(const unsigned char* key, const std::vector<unsigned char>& data);
std::vector<unsigned char> Kbkdf(const unsigned char* key, const char* label,
                                 const unsigned char* context);

// Fixture whose tests run with the cryptography started without FIPS mode.
class CryptoTest : public WithCrypto<> {};

}  // namespace crypto_test

// In a child body: returns a failure text when cond does not hold.
#define CHILD_CHECK(cond)                                                              \
  do {                                                                                 \
    if (!(cond)) return std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " #cond; \
  } while (0)

#endif  // TULMORA_TESTS_SECUREDB_CRYPTO_TEST_HELPERS_H

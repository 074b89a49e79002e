// Reading a key file leaves no copy of its bytes in freed memory: every block
// freed while the file is read and the reader's memory is released is
// searched, from inside the allocator, for a line of the file. (A stdio
// stream keeps the last piece it read in a buffer that fclose frees unwiped.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "securedb/crypto/key_file.h"
#include "securedb/crypto/mlkem_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#define TULMORA_KEY_FILE_FREE_HOOK 1
#endif

namespace {

// A line no other memory holds: it occurs only in the key file.
constexpr char kSecretLine[] = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQDsecretline";

std::atomic<bool> g_scanning{false};
std::atomic<int> g_found{0};

#ifdef TULMORA_KEY_FILE_FREE_HOOK
void OnFree(const volatile void* p) {
  if (!g_scanning.load() || p == nullptr) return;
  const size_t n = __sanitizer_get_allocated_size(p);
  const size_t m = sizeof(kSecretLine) - 1;
  const volatile unsigned char* b = static_cast<const volatile unsigned char*>(p);
  for (size_t i = 0; i + m <= n; ++i) {
    size_t k = 0;
    while (k < m && b[i + k] == static_cast<unsigned char>(kSecretLine[k])) ++k;
    if (k == m) {
      g_found.fetch_add(1);
      return;
    }
  }
}
void OnMalloc(const volatile void*, size_t) {}

bool InstallHooks() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}
#else
bool InstallHooks() { return false; }
#endif

class KeyFileFreedMemoryTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    if (!InstallHooks()) GTEST_SKIP() << "needs the sanitizer allocator's free hook";
    path_ = dir_.File("user.pem");
    std::string text = "-----BEGIN PRIVATE KEY-----\n";
    for (int i = 0; i < 40; ++i) text += std::string(kSecretLine) + "\n";
    text += "-----END PRIVATE KEY-----\n";
    WriteText(path_, text, 0600);
  }

  // Runs read with the scan on; the number of freed blocks that held the line.
  template <typename Fn>
  int FreedCopies(Fn read) {
    g_found.store(0);
    g_scanning.store(true);
    read();
    g_scanning.store(false);
    return g_found.load();
  }

  crypto_test::TempDir dir_;
  std::string path_;
};

TEST_F(KeyFileFreedMemoryTest, ReadKeyFileLeavesNoCopyInFreedMemory) {
  EXPECT_EQ(FreedCopies([this] {
              SecureBuffer out;
              UString reason;
              EXPECT_EQ(ReadKeyFile(path_.c_str(), out, reason, 0), 0) << reason.c_str();
              EXPECT_GT(out.length(), 0u);
            }),
            0);
}

TEST_F(KeyFileFreedMemoryTest, ReadPemFileLeavesNoCopyInFreedMemory) {
  EXPECT_EQ(FreedCopies([this] {
              std::string buf(65536, '\0');
              size_t length = 0;
              int encrypted = -1;
              EXPECT_EQ(ReadPemFile(path_.c_str(), reinterpret_cast<unsigned char*>(&buf[0]),
                                    buf.size(), &length, &encrypted),
                        0);
              EXPECT_GT(length, 0u);
              OPENSSL_cleanse(&buf[0], buf.size());
            }),
            0);
}

TEST_F(KeyFileFreedMemoryTest, ReadingAnMlKemKeyFileLeavesNoCopyInFreedMemory) {
  EXPECT_EQ(FreedCopies([this] {
              SecureBuffer passphrase;
              UString reason;
              // Not a valid key: refused, but its bytes were read all the same.
              EVP_PKEY* key = ReadMlKemPrivateKey(path_.c_str(), passphrase, reason);
              EXPECT_EQ(key, nullptr);
              EVP_PKEY_free(key);
            }),
            0);
}

}  // namespace

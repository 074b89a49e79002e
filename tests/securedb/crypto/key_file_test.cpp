#include "securedb/crypto/key_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "securedb/crypto/crypto_codes.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using crypto_test::TempDir;
using crypto_test::WriteFile;

std::string Text(const UString& s) { return std::string(s.c_str(), s.length()); }

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7);
  return s;
}

TEST(KeyFileTest, ReadsWholeFilesUpTo65536Bytes) {
  TempDir dir;
  for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 65536u}) {
    const std::string path = dir.File("key" + std::to_string(size));
    const std::string data = Pattern(size);
    ASSERT_TRUE(WriteFile(path, data));
    SecureBuffer out;
    out.Load("old contents", 12);
    UString reason("unchanged");
    ASSERT_EQ(ReadKeyFile(path.c_str(), out, reason, 0), 0) << size;
    EXPECT_EQ(out.length(), size);
    EXPECT_EQ(std::string(out.chars(), out.length()), data);
  }
}

TEST(KeyFileTest, MissingFile) {
  TempDir dir;
  const std::string path = dir.File("absent.key");
  SecureBuffer out;
  out.Load("old", 3);
  UString reason;
  EXPECT_EQ(ReadKeyFile(path.c_str(), out, reason, 0), -1);
  EXPECT_EQ(Text(reason), "Error opening key file " + path);
  EXPECT_EQ(out.length(), 0u);
}

// A folder opens but cannot be read: it is refused, not taken as an empty key.
TEST(KeyFileTest, FolderIsNoKeyFile) {
  TempDir dir;
  SecureBuffer out;
  UString reason;
  EXPECT_EQ(ReadKeyFile(dir.path().c_str(), out, reason, 0), -1);
  EXPECT_EQ(Text(reason), "Error opening key file " + dir.path());
  std::vector<unsigned char> buf(64);
  size_t length = 0;
  EXPECT_EQ(ReadPemFile(dir.path().c_str(), buf.data(), buf.size(), &length, nullptr),
            RSA_ERROR_KEY_FILE_READ);
}

TEST(KeyFileTest, FileOver65536BytesIsRefused) {
  TempDir dir;
  const std::string path = dir.File("big.key");
  ASSERT_TRUE(WriteFile(path, Pattern(65537)));
  SecureBuffer out;
  UString reason;
  EXPECT_EQ(ReadKeyFile(path.c_str(), out, reason, 0), -1);
  EXPECT_EQ(Text(reason), "Input key length long. Max key length is 65536 input key len is 65537");
  EXPECT_EQ(out.length(), 0u);
  // Everything the buffer held was wiped.
  for (uint32_t i = 0; i < out.capacity(); ++i) ASSERT_EQ(out.data()[i], 0) << i;
}

// A huge file is refused without being loaded: a sparse 5 GB file reports its
// real length, and an endless device stops after 65,537 bytes.
TEST(KeyFileTest, HugeInputIsNotLoaded) {
  TempDir dir;
  const std::string path = dir.File("huge.key");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 5000000000LL), 0);
  close(fd);
  SecureBuffer out;
  UString reason;
  EXPECT_EQ(ReadKeyFile(path.c_str(), out, reason, 0), -1);
  EXPECT_EQ(Text(reason), "Input key length long. Max key length is 65536 input key len is 5000000000");
  EXPECT_EQ(out.length(), 0u);
  EXPECT_LE(out.capacity(), 65537u);

  EXPECT_EQ(ReadKeyFile("/dev/zero", out, reason, 0), -1);
  EXPECT_EQ(Text(reason), "Input key length long. Max key length is 65536 input key len is 65537");
}

TEST(KeyFileTest, ExpectedMaximum) {
  TempDir dir;
  const std::string path = dir.File("40.key");
  ASSERT_TRUE(WriteFile(path, Pattern(40)));
  struct Case {
    long max;
    int expected;
  };
  const Case cases[] = {{32, -1}, {39, -1}, {40, 0}, {41, 0}, {0, 0}, {-5, 0}};
  for (const Case& c : cases) {
    SecureBuffer out;
    UString reason;
    EXPECT_EQ(ReadKeyFile(path.c_str(), out, reason, c.max), c.expected) << c.max;
    if (c.expected == 0) {
      EXPECT_EQ(out.length(), 40u);
    } else {
      EXPECT_EQ(Text(reason), "Bad input key length  expecting " + std::to_string(c.max) +
                                  " input key len is 40");
      EXPECT_EQ(out.length(), 0u);
    }
  }
}

TEST(PemFileTest, BufferLimitAndEncryptedFlag) {
  TempDir dir;
  std::vector<unsigned char> buf(65536, 0xEE);
  size_t length = 99;
  int encrypted = -1;

  const std::string exact = dir.File("exact.pem");
  ASSERT_TRUE(WriteFile(exact, std::string(65536, 'A')));
  EXPECT_EQ(IsPemKeyEncrypted(exact.c_str(), buf.data(), buf.size(), &length, &encrypted), 0);
  EXPECT_EQ(length, 65536u);
  EXPECT_EQ(encrypted, 0);

  const std::string over = dir.File("over.pem");
  ASSERT_TRUE(WriteFile(over, std::string(65537, 'B')));
  EXPECT_EQ(IsPemKeyEncrypted(over.c_str(), buf.data(), buf.size(), &length, &encrypted),
            RSA_ERROR_KEY_BUFFER_OVERFLOW);
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;

  EXPECT_EQ(ReadPemFile(dir.File("absent.pem").c_str(), buf.data(), buf.size(), &length, nullptr),
            RSA_ERROR_KEY_FILE_OPEN);

  struct Case {
    const char* text;
    int encrypted;
  };
  const Case cases[] = {
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n", 1},
      {"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n", 1},
      {"a key that is encrypted", 1},
      {"-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n", 0},
      {"Encrypted", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("case.pem");
    ASSERT_TRUE(WriteFile(path, std::string(c.text)));
    std::memset(buf.data(), 0xEE, buf.size());
    ASSERT_EQ(ReadPemFile(path.c_str(), buf.data(), buf.size(), &length, &encrypted), 0);
    EXPECT_EQ(encrypted, c.encrypted) << c.text;
    EXPECT_EQ(length, std::strlen(c.text));
    EXPECT_EQ(std::memcmp(buf.data(), c.text, length), 0);
    // The rest of the buffer is zero.
    for (size_t i = length; i < 2048; ++i) ASSERT_EQ(buf[i], 0) << i;
    // The flag is optional.
    EXPECT_EQ(ReadPemFile(path.c_str(), buf.data(), buf.size(), &length, nullptr), 0);
  }
}

TEST(PemFileTest, FindInBuffer) {
  const unsigned char buf[] = "abcabcENCRYPTED";
  const size_t len = sizeof(buf) - 1;
  struct Case {
    const char* pattern;
    size_t start;
    long expected;
  };
  const Case cases[] = {
      {"abc", 0, 0},  {"abc", 1, 3},  {"abc", 4, -1},         {"ENCRYPTED", 0, 6},
      {"D", 14, 14},  {"D", 15, -1},  {"abcabcENCRYPTEDx", 0, -1}, {"", 2, 2},
      {"abc", 16, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindInBuffer(buf, len, c.pattern, std::strlen(c.pattern), c.start), c.expected)
        << c.pattern << " from " << c.start;
  }
  EXPECT_EQ(FindInBuffer(nullptr, len, "abc", 3, 0), -1);
  EXPECT_EQ(FindInBuffer(buf, len, nullptr, 3, 0), -1);
}

}  // namespace

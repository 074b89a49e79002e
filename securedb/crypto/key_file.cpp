#include "securedb/crypto/key_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "securedb/crypto/crypto_codes.h"

namespace {

constexpr size_t kReadPieceSize = 1024;

// Closes a FILE when left.
struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

long FindInBuffer(const unsigned char* buf, size_t len, const char* pattern,
                  size_t pattern_len, size_t start) {
  if (buf == nullptr || pattern == nullptr || start > len || pattern_len > len) return -1;
  for (size_t i = start; i + pattern_len <= len; ++i) {
    if (std::memcmp(buf + i, pattern, pattern_len) == 0) return static_cast<long>(i);
  }
  return -1;
}

int IsPemKeyEncrypted(const char* name, unsigned char* buf, size_t size, size_t* length,
                      int* encrypted) {
  if (buf != nullptr && size != 0) std::memset(buf, 0, size);
  if (length != nullptr) *length = 0;
  if (encrypted != nullptr) *encrypted = 0;
  if (name == nullptr || buf == nullptr) return RSA_ERROR_KEY_FILE_OPEN;
  FileCloser file{std::fopen(name, "rbe")};
  if (file.f == nullptr) return RSA_ERROR_KEY_FILE_OPEN;
  unsigned char piece[kReadPieceSize];
  size_t total = 0;
  for (;;) {
    size_t got = std::fread(piece, 1, sizeof(piece), file.f);
    if (got == 0) break;
    if (got > size - total) {
      OPENSSL_cleanse(piece, sizeof(piece));
      OPENSSL_cleanse(buf, size);
      return RSA_ERROR_KEY_BUFFER_OVERFLOW;
    }
    std::memcpy(buf + total, piece, got);
    total += got;
  }
  OPENSSL_cleanse(piece, sizeof(piece));
  if (std::ferror(file.f)) {
    // A file that cannot be read (such as a folder) is not an empty key.
    OPENSSL_cleanse(buf, size);
    return RSA_ERROR_KEY_FILE_READ;
  }
  if (length != nullptr) *length = total;
  if (encrypted != nullptr) {
    *encrypted = (FindInBuffer(buf, total, "ENCRYPTED", 9, 0) >= 0 ||
                  FindInBuffer(buf, total, "encrypted", 9, 0) >= 0)
                     ? 1
                     : 0;
  }
  return RSA_NO_ERROR;
}

int ReadKeyFile(const char* name, SecureBuffer& out, UString& reason, long max) {
  out.Clear(1);
  FileCloser file{name != nullptr ? std::fopen(name, "rbe") : nullptr};
  if (file.f == nullptr) {
    reason = "Error opening key file ";
    reason << (name != nullptr ? name : "");
    return -1;
  }
  // Reading stops one byte past the limit: a larger file is refused without
  // being loaded.
  unsigned char piece[kReadPieceSize];
  bool short_of_memory = false;
  for (;;) {
    size_t want = sizeof(piece);
    const size_t room = static_cast<size_t>(kKeyFileMaxLength) + 1 - out.length();
    if (want > room) want = room;
    if (want == 0) break;
    size_t got = std::fread(piece, 1, want, file.f);
    if (got == 0) break;
    if (out.Append(piece, static_cast<uint32_t>(got)) != got) {
      short_of_memory = true;
      break;
    }
  }
  OPENSSL_cleanse(piece, sizeof(piece));

  unsigned long long length = out.length();
  if (length > kKeyFileMaxLength) {
    struct stat st;
    if (fstat(fileno(file.f), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long long>(st.st_size) > length)
      length = static_cast<unsigned long long>(st.st_size);
    out.Clear(1);
    reason = "Input key length long. Max key length is ";
    reason << "65536" << " input key len is " << length;
    return -1;
  }
  if (std::ferror(file.f)) {
    // A file that cannot be read (such as a folder) is not an empty key.
    out.Clear(1);
    reason = "Error opening key file ";
    reason << name;
    return -1;
  }
  if (short_of_memory) {
    out.Clear(1);
    reason = "Out of memory";
    return -1;
  }
  if (max > 0 && length > static_cast<unsigned long long>(max)) {
    out.Clear(1);
    reason = "Bad input key length ";
    reason << " expecting " << max << " input key len is " << length;
    return -1;
  }
  return 0;
}

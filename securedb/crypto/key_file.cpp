#include "securedb/crypto/key_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "securedb/crypto/crypto_codes.h"

namespace {

constexpr size_t kReadPieceSize = 1024;

// A key file is read with plain read(2) calls into the caller's wiped
// memory: a stdio stream would keep a copy of the last piece read (a line of
// an unencrypted private key) in its own buffer, which is freed unwiped.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

int OpenKeyFile(const char* name) {
  if (name == nullptr) return -1;
  int fd;
  do {
    // A FIFO at the name must not make the unlock wait.
    fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Reads up to want bytes; the count read, 0 at the end, -1 on an error (a
// folder, for one).
ssize_t ReadPiece(int fd, unsigned char* piece, size_t want) {
  ssize_t got;
  do {
    got = read(fd, piece, want);
  } while (got < 0 && errno == EINTR);
  return got;
}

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
  FdCloser file{OpenKeyFile(name)};
  if (file.fd < 0) return RSA_ERROR_KEY_FILE_OPEN;
  unsigned char piece[kReadPieceSize];
  size_t total = 0;
  bool read_error = false;
  for (;;) {
    const ssize_t n = ReadPiece(file.fd, piece, sizeof(piece));
    if (n < 0) read_error = true;
    if (n <= 0) break;
    const size_t got = static_cast<size_t>(n);
    if (got > size - total) {
      OPENSSL_cleanse(piece, sizeof(piece));
      OPENSSL_cleanse(buf, size);
      return RSA_ERROR_KEY_BUFFER_OVERFLOW;
    }
    std::memcpy(buf + total, piece, got);
    total += got;
  }
  OPENSSL_cleanse(piece, sizeof(piece));
  if (read_error) {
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
  FdCloser file{OpenKeyFile(name)};
  if (file.fd < 0) {
    reason = "Error opening key file ";
    reason << (name != nullptr ? name : "");
    return -1;
  }
  // Reading stops one byte past the limit: a larger file is refused without
  // being loaded.
  unsigned char piece[kReadPieceSize];
  bool short_of_memory = false;
  bool read_error = false;
  {
    // Room for the whole file at once, so that the buffer is not grown (and
    // copied) while it fills.
    struct stat st;
    if (fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const unsigned long long want =
          static_cast<unsigned long long>(st.st_size) < kKeyFileMaxLength + 1ULL
              ? static_cast<unsigned long long>(st.st_size)
              : kKeyFileMaxLength + 1ULL;
      out.Resize(static_cast<uint32_t>(want), 0);
      out.Resize(0, 0);
    }
  }
  for (;;) {
    size_t want = sizeof(piece);
    const size_t room = static_cast<size_t>(kKeyFileMaxLength) + 1 - out.length();
    if (want > room) want = room;
    if (want == 0) break;
    const ssize_t n = ReadPiece(file.fd, piece, want);
    if (n < 0) read_error = true;
    if (n <= 0) break;
    const size_t got = static_cast<size_t>(n);
    if (out.Append(piece, static_cast<uint32_t>(got)) != got) {
      short_of_memory = true;
      break;
    }
  }
  OPENSSL_cleanse(piece, sizeof(piece));

  unsigned long long length = out.length();
  if (length > kKeyFileMaxLength) {
    struct stat st;
    if (fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long long>(st.st_size) > length)
      length = static_cast<unsigned long long>(st.st_size);
    out.Clear(1);
    reason = "Input key length long. Max key length is ";
    reason << "65536" << " input key len is " << length;
    return -1;
  }
  if (read_error) {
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

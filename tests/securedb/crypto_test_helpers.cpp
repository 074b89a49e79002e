#include "tests/securedb/crypto_test_helpers.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "securedb/crypto/crypto_init.h"
#include "storage/ustring.h"

namespace crypto_test {

std::vector<unsigned char> Hmac(const unsigned char* key, const std::vector<unsigned char>& data) {
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key, 32, data.data(), data.size(), out, &len);
  return std::vector<unsigned char>(out, out + len);
}

std::vector<unsigned char> Kbkdf(const unsigned char* key, const char* label,
                                 const unsigned char* context) {
  std::vector<unsigned char> data = {0, 0, 0, 1};
  data.insert(data.end(), label, label + std::strlen(label));
  data.push_back(0);
  data.insert(data.end(), context, context + 16);
  data.insert(data.end(), {0, 0, 1, 0});
  return Hmac(key, data);
}

std::string RunInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
  if (pid == 0) {
    close(fds[0]);
    std::string result = body();
    const char* p = result.data();
    size_t left = result.size();
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    close(fds[1]);
    _exit(result.empty() ? 0 : 1);
  }
  close(fds[1]);
  std::string result;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return result + " [child ended abnormally, status " + std::to_string(status) + "]";
  if (WEXITSTATUS(status) != 0 && result.empty())
    return "child exited with " + std::to_string(WEXITSTATUS(status));
  return result;
}

std::string RunWithCrypto(int mode, const std::function<std::string()>& body) {
  return RunInChild([&]() -> std::string {
    UString reason;
    if (InitCrypto(mode, reason) != 1) return std::string("InitCrypto failed: ") + reason.c_str();
    std::string result = body();
    ShutdownCrypto();
    return result;
  });
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                      "/tulmora-crypto-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

bool WriteFile(const std::string& path, const void* data, size_t len) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

bool WriteFile(const std::string& path, const std::string& text) {
  return WriteFile(path, text.data(), text.size());
}

std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;  // blanks and separators
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<unsigned char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string ToHex(const unsigned char* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

}  // namespace crypto_test

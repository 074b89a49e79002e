// Key files (securedb/crypto/key_file.h): the bytes of a key file used as a
// credential (ReadKeyFile), a PEM file read into a caller's buffer
// (IsPemKeyEncrypted, as the RSA key and add-user code read one) and the
// byte search both use (FindInBuffer).
//
// Input: one flag byte, then the file's bytes. Flag bits 0-1 choose the
// file's length: 0 the bytes as given; 1 the bytes repeated to a length
// next to the 65,536-byte limit (65,532 + bits 2-4); 2 the bytes repeated
// to a length next to a multiple of the 1,024-byte read piece (1,024 times
// 1 + bits 2-4, then one less, the same or one more after bits 5-6); 3 the
// bytes as given, read into a PEM buffer exactly as long as the file or one
// byte shorter (bit 2). Bits 5-7 choose the maximum length given to
// ReadKeyFile (none, 8, 32, 64, the length - 1, the length, the length + 1,
// 65,536). The first up to 16 bytes of the input after the flag byte are
// also searched for in the file, from an offset given by the flag byte.
//
// Promises checked: no crash, hang or over-read; ReadKeyFile gives exactly
// the file's bytes when the file is at most 65,536 bytes long and no longer
// than a given maximum, and otherwise -1, an empty buffer and the reason
// with the file's length; IsPemKeyEncrypted gives the file's bytes followed
// by zeros and the length when the file fits the buffer, else code 25 and
// an all-zero buffer, and says "encrypted" exactly when the bytes hold
// "ENCRYPTED" or "encrypted"; FindInBuffer finds the first occurrence at or
// after the offset, as a plain search does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/key_file.h"
#include "storage/ustring.h"

namespace {

std::string Repeated(const std::string& bytes, std::size_t length) {
  std::string out;
  out.reserve(length);
  const std::string unit = bytes.empty() ? std::string("k") : bytes;
  while (out.size() < length) out.append(unit, 0, std::min(unit.size(), length - out.size()));
  return out;
}

bool Contains(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

void CheckReadKeyFile(const std::string& path, const std::string& file, long max) {
  SecureBuffer out;
  out.Load("stale", 5);
  UString reason;
  const int rc = ReadKeyFile(path.c_str(), out, reason, max);
  const std::string length = std::to_string(file.size());
  if (file.size() > kKeyFileMaxLength) {
    const std::string want =
        "Input key length long. Max key length is 65536 input key len is " + length;
    if (rc != -1 || out.length() != 0 || want != reason.c_str()) {
      fuzz::Fail("a key file over 65,536 bytes was not refused as documented");
    }
  } else if (max > 0 && file.size() > static_cast<std::size_t>(max)) {
    const std::string want =
        "Bad input key length  expecting " + std::to_string(max) + " input key len is " + length;
    if (rc != -1 || out.length() != 0 || want != reason.c_str()) {
      fuzz::Fail("a key file over the given maximum was not refused as documented");
    }
  } else {
    if (rc != 0) fuzz::Fail("a key file within the limits was refused");
    if (out.length() != file.size() ||
        (!file.empty() && std::memcmp(out.data(), file.data(), file.size()) != 0)) {
      fuzz::Fail("the key file's bytes were not read exactly");
    }
  }
}

void CheckPemRead(const std::string& path, const std::string& file, std::size_t size) {
  std::vector<unsigned char> buffer(size + 1, 0xA5);  // one guard byte
  std::size_t length = 12345;
  int encrypted = -1;
  const int rc = IsPemKeyEncrypted(path.c_str(), buffer.data(), size, &length, &encrypted);
  if (buffer[size] != 0xA5) fuzz::Fail("the PEM reader wrote past its buffer");
  if (file.size() > size) {
    if (rc != RSA_ERROR_KEY_BUFFER_OVERFLOW) fuzz::Fail("a PEM file longer than the buffer fitted");
    if (std::any_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size),
                    [](unsigned char c) { return c != 0; })) {
      fuzz::Fail("a PEM file that did not fit left bytes in the buffer");
    }
    return;
  }
  if (rc != RSA_NO_ERROR || length != file.size()) fuzz::Fail("a PEM file that fits was not read");
  if (std::memcmp(buffer.data(), file.data(), file.size()) != 0 ||
      std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(file.size()),
                  buffer.begin() + static_cast<std::ptrdiff_t>(size),
                  [](unsigned char c) { return c != 0; })) {
    fuzz::Fail("the PEM buffer does not hold the file's bytes followed by zeros");
  }
  const bool want = Contains(file, "ENCRYPTED") || Contains(file, "encrypted");
  if (encrypted != (want ? 1 : 0)) fuzz::Fail("the encrypted flag is wrong");
}

void CheckFind(const std::string& file, const std::string& pattern, std::size_t start) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  const long got = FindInBuffer(bytes, file.size(), pattern.data(), pattern.size(), start);
  long want = -1;
  if (start <= file.size() && pattern.size() <= file.size()) {
    const auto it = std::search(file.begin() + static_cast<std::ptrdiff_t>(start), file.end(),
                                pattern.begin(), pattern.end());
    if (it != file.end() || pattern.empty()) want = static_cast<long>(it - file.begin());
  }
  if (got != want) fuzz::Fail("FindInBuffer disagrees with a plain search");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::TempPath("key.bin");
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const unsigned k = (flags >> 2) & 7;
  std::string file;
  switch (flags & 3) {
    case 1:
      file = Repeated(body, kKeyFileMaxLength - 4 + k);
      break;
    case 2: {
      const int delta = static_cast<int>((flags >> 5) & 3) - 1;  // -1, 0, 1, 2
      file = Repeated(body, static_cast<std::size_t>(1024 * (1 + static_cast<int>(k)) + delta));
      break;
    }
    default:
      file = body;
      break;
  }
  fuzz::WriteFile(path, file.data(), file.size());

  const long n = static_cast<long>(file.size());
  const long maxima[8] = {0, 8, 32, 64, n - 1, n, n + 1, 65536};
  CheckReadKeyFile(path, file, maxima[flags >> 5]);

  std::size_t buffer_size = kKeyFileMaxLength;
  if ((flags & 3) == 3) buffer_size = file.size() - ((flags & 4) != 0 && !file.empty() ? 1 : 0);
  CheckPemRead(path, file, buffer_size);

  CheckFind(file, body.substr(0, 16), flags);
  CheckFind(file, "ENCRYPTED", 0);
  return 0;
}

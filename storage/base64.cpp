#include "storage/base64.h"

#include <openssl/evp.h>

#include <climits>

namespace {

// Value of a Base64 alphabet character, or -1 for any other byte.
int DecodeValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::size_t DecodedFromSymbols(std::size_t symbols) {
  std::size_t bytes = (symbols / 4) * 3;
  switch (symbols % 4) {
    case 2: return bytes + 1;
    case 3: return bytes + 2;
    default: return bytes;  // 0, or 1: a lone character gives nothing
  }
}

}  // namespace

std::size_t Base64EncodedLength(std::size_t count) {
  return ((count + 2) / 3) * 4;
}

std::size_t Base64DecodedLength(const char* text) {
  if (text == nullptr) return 0;
  std::size_t symbols = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (DecodeValue(*p) >= 0) ++symbols;
  }
  return DecodedFromSymbols(symbols);
}

long Base64Encode(const void* data, std::size_t count, char* out, std::size_t outSize) {
  if (out == nullptr) return -1;
  if ((data == nullptr && count != 0) || count > (static_cast<std::size_t>(LONG_MAX) / 4) * 3 - 3 ||
      outSize < Base64EncodedLength(count) + 1) {
    if (outSize > 0) out[0] = '\0';
    return -1;
  }
  // EVP_EncodeBlock writes exactly this encoding (with "=" padding, no line
  // breaks and a NUL) but takes an int count: feed it whole groups of three.
  constexpr std::size_t kChunk = 3u << 20;
  const unsigned char* src = static_cast<const unsigned char*>(data);
  unsigned char* dst = reinterpret_cast<unsigned char*>(out);
  std::size_t written = 0;
  out[0] = '\0';
  while (count > 0) {
    std::size_t n = count < kChunk ? count : kChunk;
    int w = EVP_EncodeBlock(dst + written, src, static_cast<int>(n));
    written += static_cast<std::size_t>(w);
    src += n;
    count -= n;
  }
  out[written] = '\0';
  return static_cast<long>(written);
}

long Base64Decode(const char* text, void* out, std::size_t outSize) {
  if (text == nullptr || out == nullptr) return -1;
  unsigned char* dst = static_cast<unsigned char*>(out);
  std::size_t need = Base64DecodedLength(text);
  if (outSize < need + 1 || need > static_cast<std::size_t>(LONG_MAX)) {
    if (outSize > 0) dst[0] = 0;
    return -1;
  }
  std::size_t n = 0;
  unsigned long group = 0;
  int symbols = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    int v = DecodeValue(*p);
    if (v < 0) continue;
    group = (group << 6) | static_cast<unsigned long>(v);
    if (++symbols == 4) {
      dst[n++] = static_cast<unsigned char>(group >> 16);
      dst[n++] = static_cast<unsigned char>(group >> 8);
      dst[n++] = static_cast<unsigned char>(group);
      group = 0;
      symbols = 0;
    }
  }
  // A last group of two or three characters gives one or two bytes; the
  // missing characters count as zero bits.
  if (symbols == 2) {
    group <<= 12;
    dst[n++] = static_cast<unsigned char>(group >> 16);
  } else if (symbols == 3) {
    group <<= 6;
    dst[n++] = static_cast<unsigned char>(group >> 16);
    dst[n++] = static_cast<unsigned char>(group >> 8);
  }
  dst[n] = 0;
  return static_cast<long>(n);
}

// Base64 text (storage/base64.h): decoding any text into buffers of exactly
// the promised size and one byte short, encoding any bytes, and the round
// trip. Buffers are separate heap blocks of exactly their size, so a write
// past the end is caught by the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "storage/base64.h"

namespace {

void CheckDecode(const std::string& text) {
  const std::size_t need = Base64DecodedLength(text.c_str());
  // Exactly big enough: the whole result and its NUL.
  std::unique_ptr<unsigned char[]> out(new unsigned char[need + 1]);
  const long n = Base64Decode(text.c_str(), out.get(), need + 1);
  if (n != static_cast<long>(need)) fuzz::Fail("decode did not give the promised length");
  if (out[need] != 0) fuzz::Fail("decoded bytes are not followed by a NUL");
  // One byte short: refused, nothing written past the buffer.
  std::unique_ptr<unsigned char[]> small(new unsigned char[need]);
  if (Base64Decode(text.c_str(), small.get(), need) != -1) {
    fuzz::Fail("decode into a buffer one byte short was not refused");
  }
  if (need > 0 && small[0] != 0) fuzz::Fail("a refused decode did not empty the output");
}

void CheckRoundTrip(const unsigned char* data, std::size_t size) {
  const std::size_t chars = Base64EncodedLength(size);
  std::unique_ptr<char[]> text(new char[chars + 1]);
  const long w = Base64Encode(data, size, text.get(), chars + 1);
  if (w != static_cast<long>(chars)) fuzz::Fail("encode did not give the promised length");
  if (text[chars] != '\0') fuzz::Fail("encoded text is not NUL-terminated");
  std::unique_ptr<char[]> small(new char[chars]);
  if (Base64Encode(data, size, small.get(), chars) != -1) {
    fuzz::Fail("encode into a buffer one byte short was not refused");
  }
  if (Base64DecodedLength(text.get()) != size) fuzz::Fail("decoded length of encoded text differs");
  std::unique_ptr<unsigned char[]> back(new unsigned char[size + 1]);
  if (Base64Decode(text.get(), back.get(), size + 1) != static_cast<long>(size) ||
      (size > 0 && std::memcmp(back.get(), data, size) != 0)) {
    fuzz::Fail("decode(encode(x)) != x");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Any bytes as text, up to the first NUL.
  CheckDecode(std::string(reinterpret_cast<const char*>(data), size).c_str());
  CheckRoundTrip(data, size);
  return 0;
}

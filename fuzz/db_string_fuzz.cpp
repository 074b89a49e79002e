// Field cells (securedb/format/db_string.h) opened with a fixed key. The first
// input byte picks what the rest is:
//   0: a raw 355-byte cell (padded with zeros), opened with the v2 key blob;
//   1: a raw cell opened with a v1 key (the v1 cipher blob reader);
//   2: the plaintext of a v2 seal (compressed length, zlib stream): sealed
//      with the key blob into a cell by EncryptField, so that opening the
//      cell passes the tag and reaches the length checks and the
//      decompression;
//   3: a raw v2 seal (DecryptField with the length the input gives);
//   anything else: a text, sealed into a cell (Encrypt) and opened again.
//
// Promises checked: no crash, hang or over-read; Decrypt's result is one of
// its three and agrees with the cell's empty mark; a text sealed whole opens
// to the same bytes, and a cut one to a prefix of it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/format/db_string.h"

namespace {

const SecureBuffer& V1Key() {
  static SecureBuffer* key = nullptr;
  if (key == nullptr) {
    key = new SecureBuffer;
    key->Load("a v1 secret of some length", 26);
  }
  return *key;
}

void Open(const DBString& cell, const SecureBuffer& key) {
  int error = 0;
  SecureBuffer text;
  const int r = cell.Decrypt(key, error, text);
  if (r != kCellOpenFailed && r != kCellIsEmpty && r != kCellHasText) {
    fuzz::Fail("Decrypt gave an undocumented result");
  }
  if ((r == kCellIsEmpty) != cell.IsEmptyCell()) fuzz::Fail("Decrypt disagrees with the empty mark");
  if (r != kCellHasText && text.length() != 0) fuzz::Fail("a cell without text gave text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SecureBuffer& key = fuzz::FixedKeyBlob();
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t* body = data + 1;
  const std::size_t n = size - 1;

  DBString cell;
  if (mode == 0 || mode == 1) {
    unsigned char raw[kCellSize] = {};
    std::memcpy(raw, body, n < kCellSize ? n : kCellSize);
    cell.SetBytes(raw);
    Open(cell, mode == 0 ? key : V1Key());
    return 0;
  }
  if (mode == 2) {
    unsigned char raw[kCellSize] = {};
    std::uint32_t sealed = 0;
    const std::uint32_t len = static_cast<std::uint32_t>(n < 256 ? n : 256);
    if (len > 0 &&
        EncryptField(key, body, len, raw + 4, kCellSealCapacity, &sealed) == 0) {
      raw[0] = static_cast<unsigned char>(sealed);
      raw[1] = static_cast<unsigned char>(sealed >> 8);
      cell.SetBytes(raw);
      Open(cell, key);
    }
    return 0;
  }
  if (mode == 3) {
    if (n < 4) return 0;
    const std::uint32_t claimed = static_cast<std::uint32_t>(body[0]) | (body[1] << 8);
    const std::uint32_t length = claimed < n - 2 ? claimed : static_cast<std::uint32_t>(n - 2);
    unsigned char out[kCellSize];
    std::uint32_t out_length = 0;
    DecryptField(key, body + 2, length, out, static_cast<std::uint32_t>(body[2]) + 16, &out_length);
    DecryptField(key, body + 2, length, out, sizeof out, &out_length);
    return 0;
  }
  if (n == 0) return 0;  // a zero length means "up to the zero byte"
  int error = 0;
  const int whole = cell.Encrypt(key, error, reinterpret_cast<const char*>(body),
                                 static_cast<std::uint32_t>(n));
  SecureBuffer text;
  const int r = cell.Decrypt(key, error, text);
  if (whole == 1) {
    if (r != kCellHasText || text.length() != n || std::memcmp(text.data(), body, n) != 0) {
      fuzz::Fail("a text sealed whole does not open to itself");
    }
  } else if (r == kCellHasText &&
             (text.length() > n || (text.length() > 0 && std::memcmp(text.data(), body, text.length()) != 0))) {
    fuzz::Fail("a cut text does not open to a prefix of itself");
  }
  return 0;
}

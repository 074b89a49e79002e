#include "output/csv/csv_cell_fit.h"

#include "securedb/format/db_string.h"
#include "storage/secure_buffer.h"

namespace {

// The most bytes of text a cell keeps, and the compressed length it must
// stay below.
constexpr std::uint32_t kCellTextMax = kCellSize - 1;  // 354
constexpr std::uint32_t kCompressedLimit = 256;

bool ContinuesCharacter(unsigned char c) { return (c & 0xC0) == 0x80; }

// The boundary at or below n: n moved back over continuation bytes.
std::uint32_t BoundaryAtOrBelow(const char* text, std::uint32_t length, std::uint32_t n) {
  if (n >= length) return length;
  while (n > 0 && ContinuesCharacter(static_cast<unsigned char>(text[n]))) --n;
  return n;
}

}  // namespace

bool CsvCellHoldsWhole(const char* text, std::uint32_t length) {
  if (length > kCellTextMax) return false;
  if (length == 0) return true;
  SecureBuffer packed;
  return CompressText(text, length, packed) == 1 && packed.length() < kCompressedLimit;
}

std::uint32_t CsvCellFitLength(const char* text, std::uint32_t length) {
  if (CsvCellHoldsWhole(text, length)) return length;
  // The longest fitting beginning, searched over character boundaries; a
  // longer beginning compresses to at least about as much, so the search
  // halves the range each time and the result is checked at the end.
  std::uint32_t low = 0;  // fits
  std::uint32_t high = BoundaryAtOrBelow(text, length, kCellTextMax);
  if (CsvCellHoldsWhole(text, high)) return high;
  while (true) {
    const std::uint32_t mid = BoundaryAtOrBelow(text, length, low + (high - low) / 2);
    if (mid <= low) break;
    if (CsvCellHoldsWhole(text, mid)) {
      low = mid;
    } else {
      high = mid;
    }
  }
  // Characters between low and high: the last that fits.
  for (std::uint32_t n = low + 1; n < high; ++n) {
    if (ContinuesCharacter(static_cast<unsigned char>(text[n]))) continue;
    if (!CsvCellHoldsWhole(text, n)) break;
    low = n;
  }
  return low;
}

std::uint32_t CsvCharacterCount(const char* text, std::uint32_t length) {
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (!ContinuesCharacter(static_cast<unsigned char>(text[i]))) ++n;
  }
  return n;
}

// How much of an imported field text a record cell holds.
//
// A cell keeps at most 354 bytes of text, and only while their compressed
// form stays below 256 bytes (securedb/format/db_string.h); the cell itself
// cuts a longer text at any byte. The import cuts instead on a character
// boundary of the UTF-8 text, so that what is stored is still whole UTF-8
// (a text cut inside a character would no longer read as UTF-8), and says
// so.
#ifndef TULMORA_OUTPUT_CSV_CSV_CELL_FIT_H
#define TULMORA_OUTPUT_CSV_CSV_CELL_FIT_H

#include <cstdint>

// True when the cell holds the length bytes of text whole.
bool CsvCellHoldsWhole(const char* text, std::uint32_t length);

// The length of the longest beginning of text (length bytes) that ends on a
// UTF-8 character boundary and that a cell holds whole; length itself when
// the whole text fits.
std::uint32_t CsvCellFitLength(const char* text, std::uint32_t length);

// The number of characters of length bytes of UTF-8 text (bytes that do not
// continue a character).
std::uint32_t CsvCharacterCount(const char* text, std::uint32_t length);

#endif  // TULMORA_OUTPUT_CSV_CSV_CELL_FIT_H

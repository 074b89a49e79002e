// Comparison, search and splitting helpers on counted or NUL-terminated
// 8-bit text.
//
// NaturalCompare orders the title index of every database (through the cell
// comparison), so its steps are fixed: an index written by one build must be
// read in the same order by the next. Do not change its rules.
#ifndef TULMORA_STORAGE_TEXT_COMPARE_H
#define TULMORA_STORAGE_TEXT_COMPARE_H

#include <cstdint>

// Slots of SplitToFixedArray: kFixedSlotCount slots of kFixedSlotSize bytes
// each (a field holds at most kFixedSlotSize - 1 bytes and its NUL).
constexpr uint32_t kFixedSlotSize = 255;
constexpr uint32_t kFixedSlotCount = 255;

// Byte by byte as signed 8-bit values (0x80..0xFF sort before 0x00..0x7F);
// on a tie of the common part the shorter sorts first. -1, 0 or 1. A null
// pointer counts as an empty text.
int CompareBytes(const char* a, uint32_t la, const char* b, uint32_t lb);

// As CompareBytes after folding 'A'..'Z' to lower case, with every other
// byte read as unsigned except 0xFF, which counts as -1.
int CaseCompareBytes(const char* a, uint32_t la, const char* b, uint32_t lb);

// CaseCompareBytes of two NUL-terminated texts (null counts as empty).
int CaseCompareText(const char* a, const char* b);

// First position at or after start where pattern occurs ignoring ASCII case;
// lengths of 0 mean up to the NUL. -1 when either is null, the pattern is
// empty or longer than the text, or nothing is found.
int64_t CaseFindText(const char* text, const char* pattern, uint32_t start = 0, uint32_t lt = 0,
                     uint32_t lp = 0);

// First position at or after start where the lp bytes of pattern occur in
// the lt bytes of text; -1 when either is null, lp is 0, lt < lp or nothing
// is found.
int64_t FindBytes(const void* text, uint32_t lt, const void* pattern, uint32_t lp,
                  uint32_t start = 0);

// The title order: compares two NUL-terminated texts so that runs of digits
// compare by value (a9 before a10, x2y before x12y). Case-sensitive compares
// other bytes as signed 8-bit values; otherwise 'A'..'Z' fold to lower case,
// 0x80..0xFE count as unsigned and 0xFF as -1. -1, 0 or 1; -1 when out of
// memory. Null counts as empty.
int NaturalCompare(const char* a, const char* b, int case_sensitive);

// Skips blanks and one optional '+' or '-' (skipped, not applied) and
// returns the decimal digits that follow as an unsigned 32-bit number
// (wrapping). 0 for null.
uint32_t ParseLeadingNumber(const char* text);

// Splits text at separator into out (kFixedSlotCount slots): leading blanks
// of the text are skipped; each field (at most kFixedSlotSize - 1 bytes; the
// byte after a cut field is dropped) is stored NUL-terminated; an empty field
// between separators is an empty slot; a separator at the very end adds no
// field. count gets the number of fields. Returns 1 when the text holds more
// than kFixedSlotCount fields, else 0.
int SplitToFixedArray(const char* text, char (*out)[kFixedSlotSize], uint32_t& count,
                      char separator);

#endif  // TULMORA_STORAGE_TEXT_COMPARE_H

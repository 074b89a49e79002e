#include "storage/text_compare.h"

#include <cstdlib>
#include <cstring>

namespace {

// A byte folded for the case-insensitive orders: 'A'..'Z' to lower case,
// 0x00..0xFE as unsigned values, 0xFF as -1.
int FoldByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'A' && u <= 'Z') return u + 32;
  if (u == 0xFF) return -1;
  return u;
}

int SignedByte(char c) { return static_cast<signed char>(c); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

uint32_t TextLength(const char* s) {
  if (!s) return 0;
  size_t n = strlen(s);
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// Compares byte by byte, each byte taken as Map gives it; at the first
// difference the lesser mapped byte sorts first, else the shorter text. A
// null text counts as empty.
template <int (*Map)(char)>
int CompareMapped(const char* a, uint32_t la, const char* b, uint32_t lb) {
  if (!a) la = 0;
  if (!b) lb = 0;
  uint32_t m = la < lb ? la : lb;
  for (uint32_t i = 0; i < m; ++i) {
    int x = Map(a[i]);
    int y = Map(b[i]);
    if (x < y) return -1;
    if (x > y) return 1;
  }
  if (la < lb) return -1;
  if (la > lb) return 1;
  return 0;
}

}  // namespace

int CompareBytes(const char* a, uint32_t la, const char* b, uint32_t lb) {
  return CompareMapped<SignedByte>(a, la, b, lb);
}

int CaseCompareBytes(const char* a, uint32_t la, const char* b, uint32_t lb) {
  return CompareMapped<FoldByte>(a, la, b, lb);
}

int CaseCompareText(const char* a, const char* b) {
  return CaseCompareBytes(a, TextLength(a), b, TextLength(b));
}

int64_t CaseFindText(const char* text, const char* pattern, uint32_t start, uint32_t lt,
                     uint32_t lp) {
  if (!text || !pattern) return -1;
  if (lt == 0) lt = TextLength(text);
  if (lp == 0) lp = TextLength(pattern);
  if (lp == 0 || lp > lt) return -1;
  for (uint64_t i = start; i + lp <= lt; ++i) {
    uint32_t k = 0;
    while (k < lp && LowerAscii(text[i + k]) == LowerAscii(pattern[k])) ++k;
    if (k == lp) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t FindBytes(const void* text, uint32_t lt, const void* pattern, uint32_t lp,
                  uint32_t start) {
  if (!text || !pattern || lp == 0 || lt < lp) return -1;
  if (start > lt - lp) return -1;
  const unsigned char* t = static_cast<const unsigned char*>(text);
  const unsigned char* p = static_cast<const unsigned char*>(pattern);
  const void* hit = memmem(t + start, lt - start, p, lp);
  if (!hit) return -1;
  return static_cast<const unsigned char*>(hit) - t;
}

uint32_t ParseLeadingNumber(const char* text) {
  if (!text) return 0;
  while (*text == ' ') ++text;
  if (*text == '+' || *text == '-') ++text;
  uint32_t v = 0;
  while (IsDigit(*text)) {
    v = v * 10u + static_cast<uint32_t>(*text - '0');
    ++text;
  }
  return v;
}

// The steps of this order are fixed (title indexes are stored in it): keep
// them exactly as they are, including the single digit taken beyond the
// common run and the wrapping 32-bit values.
int NaturalCompare(const char* a, const char* b, int case_sensitive) {
  if (!a) a = "";
  if (!b) b = "";
  const size_t la = strlen(a);
  const size_t lb = strlen(b);
  const size_t m = la < lb ? la : lb;

  char* da = static_cast<char*>(calloc(m + 2, 1));
  char* db = static_cast<char*>(calloc(m + 2, 1));
  if (!da || !db) {
    free(da);
    free(db);
    return -1;
  }
  int result = 0;
  bool decided = false;
  size_t ia = 0;
  size_t ib = 0;

  for (size_t i = 0; i < m && !decided; ++i) {
    const char x = a[i];
    const char y = b[i];
    if (IsDigit(x) && IsDigit(y)) {
      da[ia++] = x;
      db[ib++] = y;
      continue;
    }
    if (da[0] != 0 && db[0] != 0) {
      if (IsDigit(x)) da[ia] = x;
      if (IsDigit(y)) db[ib] = y;
      const uint32_t va = ParseLeadingNumber(da);
      const uint32_t vb = ParseLeadingNumber(db);
      if (va < vb) {
        result = -1;
        decided = true;
        break;
      }
      if (va > vb) {
        result = 1;
        decided = true;
        break;
      }
      memset(da, 0, m + 2);
      memset(db, 0, m + 2);
      ia = ib = 0;
    }
    const int cx = case_sensitive ? SignedByte(x) : FoldByte(x);
    const int cy = case_sensitive ? SignedByte(y) : FoldByte(y);
    if (cx < cy) {
      result = -1;
      decided = true;
    } else if (cx > cy) {
      result = 1;
      decided = true;
    }
  }

  if (!decided && da[0] != 0 && db[0] != 0) {
    if (la > lb && IsDigit(a[m])) da[ia] = a[m];
    if (lb > la && IsDigit(b[m])) db[ib] = b[m];
    const uint32_t va = ParseLeadingNumber(da);
    const uint32_t vb = ParseLeadingNumber(db);
    if (va < vb) {
      result = -1;
      decided = true;
    } else if (va > vb) {
      result = 1;
      decided = true;
    }
  }
  if (!decided) result = la < lb ? -1 : (la == lb ? 0 : 1);

  free(da);
  free(db);
  return result;
}

int SplitToFixedArray(const char* text, char (*out)[kFixedSlotSize], uint32_t& count,
                      char separator) {
  count = 0;
  if (!text || !out) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '\0') return 0;
  for (;;) {
    if (count == kFixedSlotCount) return 1;  // more text follows
    uint32_t n = 0;
    while (p[n] != '\0' && p[n] != separator && n < kFixedSlotSize - 1) ++n;
    memcpy(out[count], p, n);
    out[count][n] = '\0';
    ++count;
    p += n;
    // At the end, or the text ends right after the next byte: done.
    if (*p == '\0' || p[1] == '\0') return 0;
    // Skip the separator (or the byte after a cut field).
    ++p;
  }
}

/*
 * A growable byte string kept NUL-terminated in a block of capacity plus one byte; having no block
 * (data_ null) differs from having an empty one. Changes go through Grow, InsertBytes and
 * DeleteBytes, blocks come from NewBlock and return through FreeBlock, and secret_ picks the
 * secret allocator or the heap for both. Text inside the string's own block is copied before the
 * block changes. Numbers are written in the string's base, width and fill.
 */
#include "storage/ustring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <wx/string.h>

#include "storage/secret_memory.h"
#include "storage/text_compare.h"

namespace {

// Given by c_str and PointerAt when there is no block, so callers always get a terminated text.
const char kEmptyText[1] = {'\0'};

// White space as the C locale sees it; bytes 0x80..0xFF never count.
bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

uint32_t CStringLength(const char* s) {
  if (!s) return 0;
  size_t n = strlen(s);
  return n > UString::kMaxLength ? UString::kMaxLength : static_cast<uint32_t>(n);
}

}  // namespace

UString::UString()
    : base_(kBaseDecimal), flag_(1), width_(0), fill_(' '), capacity_(0), length_(0),
      data_(nullptr) {}

// The kind of memory is set before the block is made, so the copy lands in the same kind; the
// format is not copied.
UString::UString(const UString& s) : UString() {
  secret_ = s.secret_;
  if (s.data_ && Grow(s.length_)) memcpy(data_, s.data_, s.length_);
}

// The source keeps its kind of memory but is left with no block and the default format.
UString::UString(UString&& s) noexcept
    : base_(s.base_), flag_(s.flag_), width_(s.width_), fill_(s.fill_), capacity_(s.capacity_),
      length_(s.length_), secret_(s.secret_), data_(s.data_) {
  s.data_ = nullptr;
  s.capacity_ = 0;
  s.length_ = 0;
  s.ResetFormat();
}

UString::UString(const char* s) : UString() {
  if (s) SetString(s, 0);
}

// Copies exactly n bytes, NULs included; n of 0 makes an empty block.
UString::UString(const char* data, uint32_t n) : UString() {
  if (!data) return;
  if (Grow(n)) memcpy(data_, data, n);
}

// Secret when either part is, set before appending so every block of the result comes from the
// secret allocator.
UString::UString(const UString& a, const UString& b) : UString() {
  secret_ = a.secret_ || b.secret_;
  if (a.data_) Append(a);
  if (b.data_) Append(b);
}

UString::UString(const UString& a, const char* b) : UString() {
  secret_ = a.secret_;
  if (a.data_) Append(a);
  if (b) Append(b);
}

UString::UString(const wxString& s) : UString() { AppendWxString(s); }

UString::~UString() { Release(); }

// This string keeps its own kind of memory and, when large enough, its block, since Clear(0) only
// empties it.
UString& UString::operator=(const UString& s) {
  if (this == &s) return *this;
  Clear(0);
  base_ = s.base_;
  flag_ = s.flag_;
  width_ = s.width_;
  fill_ = s.fill_;
  if (s.data_) {
    InsertBytes(0, s.data_, s.length_);
    // A copy of an empty string with a buffer still owns a buffer.
    if (!data_) Grow(0);
  }
  return *this;
}

// A block cannot pass between the secret allocator and the heap, so when the kinds differ the text
// is copied; otherwise the block moves. Either way the source ends with no block and default
// format.
UString& UString::operator=(UString&& s) noexcept {
  if (this == &s) return *this;
  if (secret_ != s.secret_) {
    // The text goes into this string's kind of memory.
    if (s.data_) {
      SetString(s.data_, s.length_);
      if (!data_) Grow(0);
    } else {
      Release();
    }
    base_ = s.base_;
    flag_ = s.flag_;
    width_ = s.width_;
    fill_ = s.fill_;
    s.Release();
    s.ResetFormat();
    return *this;
  }
  Release();
  base_ = s.base_;
  flag_ = s.flag_;
  width_ = s.width_;
  fill_ = s.fill_;
  capacity_ = s.capacity_;
  length_ = s.length_;
  data_ = s.data_;
  s.data_ = nullptr;
  s.capacity_ = 0;
  s.length_ = 0;
  s.ResetFormat();
  return *this;
}

// A null text empties the string but keeps its block; either way the format returns to decimal.
UString& UString::operator=(const char* s) {
  if (Overlaps(s)) {
    // s lies in this string's own text, which Clear would cut.
    UString copy(s);
    return *this = copy.c_str();
  }
  Clear(0);
  if (s) {
    InsertBytes(0, s, CStringLength(s));
    if (!data_) Grow(0);
  }
  return *this;
}

// n bytes and one for the terminator, all zero: calloc clears heap blocks, the memset secret ones.
char* UString::NewBlock(uint32_t n) const {
  const size_t size = static_cast<size_t>(n) + 1;
  if (!secret_) return static_cast<char*>(calloc(size, 1));
  char* block = static_cast<char*>(SecretAlloc(size));
  if (block) memset(block, 0, size);
  return block;
}

// Wipes the whole block first; secret_ must name the allocator the block came from.
void UString::FreeBlock(char* block, uint32_t capacity) const {
  if (!block) return;
  const size_t size = static_cast<size_t>(capacity) + 1;
  OPENSSL_cleanse(block, size);
  if (secret_) {
    SecretFree(block, size);
  } else {
    free(block);
  }
}

// secret_ is true while the new block is made and false while the old heap block is freed, so each
// allocator gets its own blocks. If the new block cannot be made the text is gone and 0 returned.
int UString::MakeSecret() {
  if (secret_) return 1;
  if (!data_) {
    secret_ = true;
    return 1;
  }
  char* old = data_;
  const uint32_t old_capacity = capacity_;
  const uint32_t n = length_;
  secret_ = true;
  char* block = NewBlock(n);
  if (block) memcpy(block, old, n);
  secret_ = false;
  FreeBlock(old, old_capacity);
  secret_ = true;
  data_ = block;
  capacity_ = block ? n : 0;
  length_ = block ? n : 0;
  return block ? 1 : 0;
}

void UString::Release() {
  FreeBlock(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

// The whole block counts, not only the text, so a pointer to the terminator of a full block
// overlaps.
bool UString::Overlaps(const void* p) const {
  if (!data_ || !p) return false;
  const char* c = static_cast<const char*>(p);
  return c >= data_ && c <= data_ + capacity_;
}

// Sets the length to n, shorter or longer. A large enough block is kept, bytes past the old length
// holding what it held; else a zeroed block of exactly n is made, with no spare room: from
// capacity 5, Grow(6) then Grow(7) allocate twice.
int UString::Grow(uint32_t n) {
  if (data_ && capacity_ >= n) {
    length_ = n;
    data_[n] = '\0';
    return 1;
  }
  char* block = NewBlock(n);
  if (!block) return 0;
  if (data_) {
    memcpy(block, data_, length_ < n ? length_ : n);
    FreeBlock(data_, capacity_);
  }
  data_ = block;
  capacity_ = n;
  length_ = n;
  return 1;
}

// n of 0 means up to the NUL. Text that fits is moved in place with memmove; if allocation fails
// the old text is released too and 0 returned.
int UString::SetString(const char* data, uint32_t n) {
  if (!data) return 0;
  if (n == 0) n = CStringLength(data);
  if (data_ && capacity_ >= n) {
    memmove(data_, data, n);
    length_ = n;
    data_[n] = '\0';
    return 1;
  }
  // Replacement: the new block is filled before the old one is zeroed and
  // freed, so that data may point into the old text.
  char* block = NewBlock(n);
  if (block) memcpy(block, data, n);
  Release();
  if (!block) return 0;
  data_ = block;
  capacity_ = n;
  length_ = n;
  return 1;
}

const char* UString::c_str() const { return data_ ? data_ : kEmptyText; }

const char* UString::PointerAt(uint32_t i) const {
  if (!data_) return kEmptyText;
  return data_ + (i > length_ ? length_ : i);
}

// strtol takes leading white space, a sign and decimal digits up to the first other byte.
int UString::ToInt() const {
  if (!data_ || length_ == 0) return 0;
  return static_cast<int>(strtol(data_, nullptr, 10));
}

// The block stays: wipe zeroes all of it, otherwise only the first byte is cleared.
void UString::Clear(int wipe) {
  if (data_) {
    if (wipe) {
      OPENSSL_cleanse(data_, static_cast<size_t>(capacity_) + 1);
    } else {
      data_[0] = '\0';
    }
  }
  length_ = 0;
  ResetFormat();
}

void UString::ResetFormat() {
  base_ = kBaseDecimal;
  flag_ = 1;
  width_ = 0;
  fill_ = ' ';
}

// Returns n, or 0 with nothing inserted (null or empty source, a total over kMaxLength, failed
// allocation). A pos past the end appends; "XY" at 1 in "abc" shifts "bc" to 3, giving "aXYbc".
uint32_t UString::InsertBytes(uint32_t pos, const char* src, uint32_t n) {
  if (n == 0 || !src) return 0;
  if (static_cast<uint64_t>(length_) + n > kMaxLength) return 0;
  if (Overlaps(src)) {
    // The source lies in this buffer, which may move or shift: copy it first.
    UString copy(src, n);
    if (copy.length_ != n) return 0;
    return InsertBytes(pos, copy.data_, n);
  }
  uint32_t old = length_;
  if (!Grow(old + n)) return 0;
  if (pos > old) pos = old;
  memmove(data_ + pos + n, data_ + pos, old - pos);
  memcpy(data_ + pos, src, n);
  data_[length_] = '\0';
  return n;
}

// Clamps the range and returns the bytes removed; the block is not shrunk. Length 5, pos 3, n 10:
// the end is 5 and 2 bytes go.
uint32_t UString::DeleteBytes(uint32_t pos, uint32_t n) {
  if (!data_ || pos >= length_) return 0;
  uint32_t end = (static_cast<uint64_t>(pos) + n > length_) ? length_ : pos + n;
  memmove(data_ + pos, data_ + end, length_ - end);
  length_ -= end - pos;
  data_[length_] = '\0';
  return end - pos;
}

int UString::Resize(uint32_t n) { return Grow(n); }

uint32_t UString::Append(const char* s, uint32_t n) {
  if (!s) return 0;
  if (n == 0) n = CStringLength(s);
  return InsertBytes(length_, s, n);
}

// n of 0, or more than s holds, takes all of s; appending a string to itself goes through
// InsertBytes' copy.
uint32_t UString::Append(const UString& s, uint32_t n) {
  if (!s.data_) return 0;
  if (n == 0 || n > s.length_) n = s.length_;
  return InsertBytes(length_, s.data_, n);
}

UString& UString::AppendChar(char c) {
  InsertBytes(length_, &c, 1);
  return *this;
}

uint32_t UString::Insert(uint32_t pos, const char* data, uint32_t n) {
  return InsertBytes(pos, data, n);
}

uint32_t UString::Delete(uint32_t pos, uint32_t n) { return DeleteBytes(pos, n); }

UString& UString::operator<<(const char* s) {
  Append(s);
  return *this;
}

UString& UString::operator<<(const UString& s) {
  Append(s);
  return *this;
}

UString& UString::operator<<(const std::string& s) {
  if (s.size() <= kMaxLength) InsertBytes(length_, s.data(), static_cast<uint32_t>(s.size()));
  return *this;
}

// Fills come before the character up to the width: width 3 gives two fills then c.
UString& UString::operator<<(char c) {
  for (int i = 1; i < width_; ++i) AppendChar(fill_);
  return AppendChar(c);
}

// Right-aligns: width 5 and "42" give three fills first. A longer text is not cut.
void UString::AppendPadded(const char* text, uint32_t len) {
  if (width_ > 0 && len < static_cast<uint32_t>(width_)) {
    for (uint32_t i = len; i < static_cast<uint32_t>(width_); ++i) AppendChar(fill_);
  }
  InsertBytes(length_, text, len);
}

// Only decimal writes a sign; any other base writes the 64-bit pattern, so -1 as a long long in
// hexadecimal is FFFFFFFFFFFFFFFF.
void UString::AppendSigned(long long v) {
  char text[32];
  int len;
  switch (base_) {
    case kBaseDecimal:
      len = snprintf(text, sizeof text, "%lld", v);
      break;
    case kBaseHex:
    case kBaseOctal:
    case kBaseScaled:
    case kBaseGrouped:
    default:
      AppendUnsigned(static_cast<unsigned long long>(v));
      return;
  }
  if (len > 0) AppendPadded(text, static_cast<uint32_t>(len));
}

// Hexadecimal is upper case, neither it nor octal has a prefix, and an unknown base writes
// decimal.
void UString::AppendUnsigned(unsigned long long v) {
  char text[32];
  int len;
  switch (base_) {
    case kBaseHex:
      len = snprintf(text, sizeof text, "%llX", v);
      break;
    case kBaseOctal:
      len = snprintf(text, sizeof text, "%llo", v);
      break;
    case kBaseScaled:
      AppendScaled(v);
      return;
    case kBaseGrouped:
      AppendGrouped(v);
      return;
    default:
      len = snprintf(text, sizeof text, "%llu", v);
      break;
  }
  if (len > 0) AppendPadded(text, static_cast<uint32_t>(len));
}

// The 32-bit overloads write a negative value in an unsigned base as its
// 32-bit pattern, so -1 in hexadecimal is FFFFFFFF.
UString& UString::operator<<(int v) {
  if (base_ == kBaseDecimal) {
    AppendSigned(v);
  } else {
    AppendUnsigned(static_cast<unsigned>(v));
  }
  return *this;
}

UString& UString::operator<<(unsigned v) {
  AppendUnsigned(v);
  return *this;
}

UString& UString::operator<<(long v) {
  AppendSigned(v);
  return *this;
}

UString& UString::operator<<(unsigned long v) {
  AppendUnsigned(v);
  return *this;
}

UString& UString::operator<<(long long v) {
  AppendSigned(v);
  return *this;
}

UString& UString::operator<<(unsigned long long v) {
  AppendUnsigned(v);
  return *this;
}

// Text over kMaxLength bytes of UTF-8 is dropped whole, not cut.
UString& UString::AppendWxString(const wxString& s) {
  if (s.empty()) return *this;
  wxScopedCharBuffer utf8 = s.utf8_str();
  size_t n = utf8.length();
  if (n > 0 && n <= kMaxLength) InsertBytes(length_, utf8.data(), static_cast<uint32_t>(n));
#if wxUSE_UNICODE_WCHAR
  // The conversion made a buffer of its own, and the wide text may be a
  // password: leave no copy of it behind.
  if (utf8.data() && n > 0) OPENSSL_cleanse(utf8.data(), n);
#endif
  return *this;
}

// Up to 1000 the number is plain; above, it is divided by the largest step it reaches, written
// with two decimals minus trailing zeros and a bare point, then the suffix: 1500 gives "1.5K",
// 999999 rounds to "1000K". The width counts the suffix.
UString& UString::AppendScaled(unsigned long long v) {
  char text[64];
  if (v <= 1000) {
    int len = snprintf(text, sizeof text, "%llu", v);
    if (len > 0) AppendPadded(text, static_cast<uint32_t>(len));
    return *this;
  }
  double divisor;
  char suffix;
  if (v < 1000000ull) {
    divisor = 1000.0;
    suffix = 'K';
  } else if (v < 1000000000ull) {
    divisor = 1000000.0;
    suffix = 'M';
  } else {
    divisor = 1000000000.0;
    suffix = 'G';
  }
  int len = snprintf(text, sizeof text, "%.2f", static_cast<double>(v) / divisor);
  if (len <= 0) return *this;
  if (static_cast<size_t>(len) >= sizeof text) len = sizeof text - 1;
  char* point = strchr(text, '.');
  if (point) {
    while (len > 0 && text[len - 1] == '0') text[--len] = '\0';
    if (len > 0 && text[len - 1] == '.') text[--len] = '\0';
  }
  if (width_ > 0 && len < width_) {
    for (int i = 0; i < width_ - len - 1; ++i) AppendChar(fill_);
  }
  InsertBytes(length_, text, static_cast<uint32_t>(len));
  AppendChar(suffix);
  return *this;
}

// Width and fill are not applied. For 1234567 commas go before the digits at 1 and 4, where 6 and
// 3 remain: "1,234,567".
UString& UString::AppendGrouped(unsigned long long v) {
  char digits[32];
  int len = snprintf(digits, sizeof digits, "%llu", v);
  if (len <= 0) return *this;
  char text[48];
  int out = 0;
  for (int i = 0; i < len; ++i) {
    // A comma before every complete group of three digits from the right.
    if (i > 0 && (len - i) % 3 == 0) text[out++] = ',';
    text[out++] = digits[i];
  }
  InsertBytes(length_, text, static_cast<uint32_t>(out));
  return *this;
}

int64_t UString::Find(const char* p, uint32_t start) const {
  if (!p || !data_) return -1;
  uint32_t lp = CStringLength(p);
  if (lp == 0 || length_ == 0) return -1;
  if (static_cast<uint64_t>(start) + lp > length_) return -1;
  return FindBytes(data_, length_, p, lp, start);
}

int64_t UString::Find(const UString& p, uint32_t start) const {
  if (!p.data_ || !data_ || p.length_ == 0 || length_ == 0) return -1;
  if (static_cast<uint64_t>(start) + p.length_ > length_) return -1;
  return FindBytes(data_, length_, p.data_, p.length_, start);
}

uint32_t UString::RemoveChar(char c, uint32_t start) {
  if (!data_) return 0;
  uint32_t count = 0;
  uint32_t i = start;
  while (i < length_) {
    if (data_[i] == c) {
      DeleteBytes(i, 1);
      ++count;
    } else {
      ++i;
    }
  }
  return count;
}

// Each search resumes at the removal, so a match the join makes there goes too, but not one
// starting earlier: removing "ab" from "aabb" leaves "ab". A pattern inside this block is copied
// first.
uint32_t UString::RemoveAll(const UString& p, uint32_t start) {
  if (Overlaps(p.data_)) {
    UString copy(p);
    return RemoveAll(copy, start);
  }
  uint32_t count = 0;
  int64_t pos;
  while ((pos = Find(p, start)) >= 0) {
    DeleteBytes(static_cast<uint32_t>(pos), p.length_);
    ++count;
    start = static_cast<uint32_t>(pos);
  }
  return count;
}

uint32_t UString::RemoveAll(const char* p, uint32_t start) {
  if (!p) return 0;
  return RemoveAll(UString(p), start);
}

uint32_t UString::ReplaceChar(char from, char to, uint32_t start) {
  if (!data_ || start >= length_) return 0;
  uint32_t count = 0;
  for (uint32_t i = start; i < length_; ++i) {
    if (data_[i] == from) {
      data_[i] = to;
      ++count;
    }
  }
  return count;
}

// A null r deletes each occurrence. Searching resumes after the inserted text, which is never
// rescanned, so replacing "a" with "aa" ends.
uint32_t UString::ReplaceAll(const char* p, const char* r, uint32_t start) {
  if (!p) return 0;
  if (Overlaps(p) || Overlaps(r)) {
    UString pc(p), rc(r);
    return ReplaceAll(pc.c_str(), rc.c_str(), start);
  }
  uint32_t lp = CStringLength(p);
  uint32_t lr = CStringLength(r);
  uint32_t count = 0;
  int64_t pos;
  while ((pos = Find(p, start)) >= 0) {
    uint32_t at = static_cast<uint32_t>(pos);
    DeleteBytes(at, lp);
    if (lr > 0 && InsertBytes(at, r, lr) != lr) {
      // Out of memory: put the occurrence back and stop.
      InsertBytes(at, p, lp);
      break;
    }
    ++count;
    start = at + lr;
  }
  return count;
}

namespace {

// Position of the last occurrence of p in s, or -1.
int64_t FindLast(const UString& s, const char* p) {
  int64_t last = -1;
  int64_t pos = s.Find(p, 0);
  while (pos >= 0) {
    last = pos;
    // Steps one byte past each match, so overlaps count: the last "aa" in "aaa" is at 1.
    pos = s.Find(p, static_cast<uint32_t>(pos + 1));
  }
  return last;
}

}  // namespace

// Keeps the text before the last occurrence: "a/b/c" with "/" gives "a/b". A match at 0, or none,
// changes nothing; always 1.
int UString::TruncateAtLast(const char* p) {
  int64_t last = FindLast(*this, p);
  if (last > 0) DeleteBytes(static_cast<uint32_t>(last), length_ - static_cast<uint32_t>(last));
  return 1;
}

int UString::KeepAfterLast(const char* p) {
  int64_t last = FindLast(*this, p);
  if (last > 0) DeleteBytes(0, static_cast<uint32_t>(last) + CStringLength(p));
  return 1;
}

UString UString::Right(uint32_t n) const {
  if (n >= length_) return UString(c_str(), length_);
  return UString(data_ + (length_ - n), n);
}

namespace {

// Ends a CSV field: drops its separating commas, then trims and strips.
void FinishCsvField(UString& field, int trim, int strip) {
  uint32_t n = field.length();
  while (n > 0 && field[n - 1] == ',') --n;
  field.Delete(n, field.length() - n);
  // TrimTrailing keeps a first byte, but TrimLeading has already emptied a field of blanks.
  if (trim) {
    field.TrimLeading();
    field.TrimTrailing();
  }
  if (strip) {
    field.TrimLeadingChar('\'');
    field.TrimTrailingChar('\'');
    field.TrimLeadingChar('"');
    field.TrimTrailingChar('"');
  }
}

}  // namespace

// With no comma the result is one field, a copy of the string; otherwise one pass counts fields
// and a second fills them. A quote opens a quoted field only right after a comma, and the field
// ends at the byte before its next quote: a,"b,c",d gives a, "b,c" and d. Allocation failure gives
// null and count 0.
std::unique_ptr<UString[]> UString::SplitCsv(uint32_t& count, int trim, int strip) const {
  count = 0;
  if (!data_ || !memchr(data_, ',', length_)) {
    std::unique_ptr<UString[]> one(new (std::nothrow) UString[1]);
    if (!one) return nullptr;
    one[0] = *this;
    count = 1;
    return one;
  }
  auto next_of = [this](uint32_t i) { return i + 1 < length_ ? data_[i + 1] : '\0'; };

  // Counting pass.
  bool quoted = false;
  uint64_t n = 0;
  for (uint32_t i = 0; i < length_; ++i) {
    char next = next_of(i);
    if (quoted && next == '"') {
      quoted = false;
      ++n;
    }
    if (data_[i] == ',' && !quoted) {
      if (next == '"') {
        quoted = true;
      } else {
        ++n;
      }
    }
  }
  // A quoted field that never closes is a field of its own, the last one.
  if (quoted) ++n;
  uint64_t fields = n + 1;
  std::unique_ptr<UString[]> out(new (std::nothrow) UString[fields]);
  if (!out) return nullptr;

  // Splitting pass.
  uint64_t f = 0;
  quoted = false;
  // The accumulator gets room for the whole line once, so that appending to
  // it never reallocates.
  UString acc;
  if (!acc.Resize(length_)) return nullptr;
  acc.Clear(0);
  for (uint32_t i = 0; i < length_; ++i) {
    char next = next_of(i);
    if (quoted && next == '"') {
      quoted = false;
      ++f;
    }
    acc.AppendChar(data_[i]);
    if (data_[i] == ',' && !quoted) {
      FinishCsvField(acc, trim, strip);
      if (f < fields) out[f] = acc;
      acc.Clear(1);
      if (next == '"') {
        quoted = true;
      } else {
        ++f;
      }
    }
  }
  if (quoted) ++f;
  FinishCsvField(acc, trim, strip);
  if (f < fields) out[f] = acc;
  acc.Clear(1);
  count = static_cast<uint32_t>(fields);
  return out;
}

// exact compares bytes as signed values; otherwise 'A'..'Z' fold to lower case.
int UString::Compare(const UString& other, int exact) const {
  if (exact) return CompareBytes(data_, length_, other.data_, other.length_);
  return CaseCompareBytes(data_, length_, other.data_, other.length_);
}

int UString::Compare(const char* s) const {
  return CompareBytes(data_, length_, s, CStringLength(s));
}

int UString::CaseCompare(const UString& other) const { return Compare(other, 0); }

int UString::CaseCompare(const char* s) const {
  return CaseCompareBytes(data_, length_, s, CStringLength(s));
}

// Only the bytes count: no block equals an empty block, and format and kind of memory are ignored.
bool UString::operator==(const UString& s) const {
  return length_ == s.length_ && (length_ == 0 || memcmp(data_, s.data_, length_) == 0);
}

bool UString::operator==(const char* s) const {
  uint32_t n = CStringLength(s);
  return length_ == n && (n == 0 || memcmp(data_, s, n) == 0);
}

uint32_t UString::TrimLeadingChar(char c) {
  uint32_t n = 0;
  while (n < length_ && data_[n] == c) ++n;
  return DeleteBytes(0, n);
}

uint32_t UString::TrimLeading() {
  uint32_t n = 0;
  while (n < length_ && IsSpaceByte(data_[n])) ++n;
  return DeleteBytes(0, n);
}

// Never removes the first byte: "'''" becomes "'".
uint32_t UString::TrimTrailingChar(char c) {
  if (length_ <= 1) return 0;
  uint32_t end = length_;
  while (end > 1 && data_[end - 1] == c) --end;
  return DeleteBytes(end, length_ - end);
}

uint32_t UString::TrimTrailing() {
  if (length_ <= 1) return 0;
  uint32_t end = length_;
  while (end > 1 && IsSpaceByte(data_[end - 1])) --end;
  return DeleteBytes(end, length_ - end);
}

int UString::ToUpper() {
  if (!data_ || length_ == 0) return 0;
  for (uint32_t i = 0; i < length_; ++i) {
    if (data_[i] >= 'a' && data_[i] <= 'z') data_[i] = static_cast<char>(data_[i] - 32);
  }
  return 1;
}

int CaseCompare(const UString& a, const char* b) { return a.CaseCompare(b); }

// Empties s but keeps its block; the format returns to decimal.
UString& UStringReset(UString& s) {
  s.Clear(0);
  return s;
}

// UString: the storage library's 8-bit string.
//
// An owning, deep-copying string of bytes with an explicit length, a
// stream-style << interface and a four-byte number-format state. It is the
// string of the whole system outside the user interface: file names,
// configuration values, record texts before encryption, CSV fields and every
// failure message that the storage and secure core hand back to a caller.
//
// Representation:
//   format   4 bytes: base, flag, width, fill (see NumberBase and the
//            accessors below); defaults decimal, 1, 0, ' '.
//   capacity 32-bit unsigned: bytes of text the buffer holds, not counting
//            the terminator.
//   length   32-bit unsigned: bytes of text (at most kMaxLength).
//   data     owned buffer of capacity + 1 bytes, or null.
//   secret   whether the buffers come from secret memory (secret_memory.h:
//            left out of core files, locked in RAM) rather than the heap.
//
// Rules:
// - Without a buffer, capacity and length are 0; c_str() and PointerAt()
//   then return a static empty text, never null.
// - With a buffer, data[length] is 0; the text may itself hold NUL bytes when
//   it was built from counted data.
// - A newly allocated buffer is zero-filled.
// - Growth is exact: lengthening past the capacity reallocates to exactly the
//   new length (+1 for the terminator); the buffer never shrinks.
// - A buffer that is given up (destruction, reallocation, SetString's
//   replacement) is zeroed before it is freed, since a UString may hold a
//   record's plaintext. Clear(1) zeroes the buffer without freeing it.
// - A secret string (MakeSecret) keeps its buffers in secret memory for the
//   rest of its life; copies of it are secret too, and a move between a
//   secret and an ordinary string copies the text into the target's kind of
//   memory (the source's buffer is zeroed and freed). Opened record texts
//   (RecordFields, undo snapshots, import rows) are secret strings.
// - No operation throws; an operation that cannot get memory leaves the
//   string as it was and reports 0 (SetString alone leaves it empty).
// - A null C string argument counts as an empty text.
#ifndef TULMORA_STORAGE_USTRING_H
#define TULMORA_STORAGE_USTRING_H

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

class wxString;
class wxCStrData;

class UString {
 public:
  // Longest text a UString can hold.
  static constexpr uint32_t kMaxLength = 4294967294u;

  // How << writes integers (the base format byte).
  enum NumberBase : uint8_t {
    kBaseDecimal = 0,  // "%d" / "%u"
    kBaseHex = 1,      // "%X"
    kBaseOctal = 2,    // "%o"
    kBaseScaled = 3,   // AppendScaled: 1.5K, 2M, 3.25G
    kBaseGrouped = 4,  // AppendGrouped: 1,234,567
  };

  // A manipulator for <<, such as UStringReset.
  using Manipulator = UString& (*)(UString&);

  // Empty string: no buffer, default format.
  UString();
  // Deep copy of the text; the copy has the default format.
  UString(const UString& s);
  // Takes over the buffer and format of s, which is left empty without a
  // buffer (no second copy of the text is made).
  UString(UString&& s) noexcept;
  // Copy of a C string (null gives an empty string).
  UString(const char* s);
  // Copy of n bytes of data (NUL bytes included); null data gives an empty
  // string.
  UString(const char* data, uint32_t n);
  // Copy of a followed by b (default format).
  UString(const UString& a, const UString& b);
  // Copy of a followed by the C string b (a null b adds nothing).
  UString(const UString& a, const char* b);
  // The wide text in UTF-8; empty when the conversion yields nothing.
  explicit UString(const wxString& s);
  // Zeroes and frees the buffer.
  ~UString();

  // Self-assignment does nothing; otherwise empties the string, copies the
  // four format bytes, then the text.
  UString& operator=(const UString& s);
  // Takes over s's buffer and format; the old buffer is zeroed and freed; s
  // is left empty without a buffer.
  UString& operator=(UString&& s) noexcept;
  // Empties the string, resets the format, then copies s (null: stays empty).
  UString& operator=(const char* s);

  // Replaces the text with n bytes of data (n = 0: up to data's NUL); keeps
  // the format. Returns 1, or 0 for null data or no memory (then empty).
  int SetString(const char* data, uint32_t n = 0);

  // The text, never null.
  const char* c_str() const;
  // Pointer to byte i; i is clamped to the length (past the end: the
  // terminator). Never null.
  const char* PointerAt(uint32_t i) const;
  uint32_t length() const { return length_; }
  uint32_t Length() const { return length_; }
  uint32_t capacity() const { return capacity_; }
  // True when the string owns a buffer (even of length 0).
  bool HasBuffer() const { return data_ != nullptr; }
  // From now on the buffers come from secret memory; a buffer held now is
  // moved there (copied, then zeroed and freed). 1, or 0 when out of memory
  // (the string is then left secret and empty).
  int MakeSecret();
  bool IsSecret() const { return secret_; }
  // True when the text is empty (no buffer or length 0).
  bool IsEmpty() const { return length_ == 0; }
  // Byte i (0 past the end).
  char operator[](uint32_t i) const { return i < length_ ? data_[i] : '\0'; }

  // atoi of the text; 0 when empty.
  int ToInt() const;
  // Length 0 and default format; with wipe the whole buffer is zeroed first,
  // otherwise only the terminator is written. The buffer is kept.
  void Clear(int wipe = 0);

  // Number format.
  uint8_t Base() const { return base_; }
  void SetBase(uint8_t base) { base_ = base; }
  uint8_t Flag() const { return flag_; }
  void SetFlag(uint8_t flag) { flag_ = flag; }
  int8_t Width() const { return width_; }
  void SetWidth(int8_t width) { width_ = width; }
  char Fill() const { return fill_; }
  void SetFill(char fill) { fill_ = fill; }
  // Decimal, flag 1, width 0, blank fill.
  void ResetFormat();

  // Appending, inserting and deleting. Counts are bytes.
  // Appends n bytes of s (n = 0: up to its NUL); returns the bytes appended.
  uint32_t Append(const char* s, uint32_t n = 0);
  // Appends the first n bytes of s (all of it when n is 0 or too large);
  // returns the bytes appended, 0 when s has no buffer.
  uint32_t Append(const UString& s, uint32_t n = 0);
  UString& AppendChar(char c);
  // Inserts n bytes at pos (clamped to the length); n = 0 inserts nothing.
  uint32_t Insert(uint32_t pos, const char* data, uint32_t n);
  // Deletes n bytes from pos (clamped to the end); returns the bytes deleted.
  uint32_t Delete(uint32_t pos, uint32_t n);
  // Low-level steps beneath the operations above.
  uint32_t InsertBytes(uint32_t pos, const char* src, uint32_t n);
  uint32_t DeleteBytes(uint32_t pos, uint32_t n);
  // Sets the length to n following the growth rule (the text before n is
  // kept, new bytes are zero). Returns 1, or 0 when out of memory.
  int Resize(uint32_t n);

  // Stream-style appending; each returns the string.
  UString& operator<<(const char* s);
  UString& operator<<(const UString& s);
  UString& operator<<(const std::string& s);
  // width - 1 fill characters when the width is above 1, then c.
  UString& operator<<(char c);
  // Numbers in the current base (see NumberBase).
  UString& operator<<(int v);
  UString& operator<<(unsigned v);
  UString& operator<<(long v);
  UString& operator<<(unsigned long v);
  UString& operator<<(long long v);
  UString& operator<<(unsigned long long v);
  UString& operator<<(Manipulator m) { return m(*this); }
  // A wxString, converted to UTF-8. A template so that no other type reaches
  // it through wxString's implicit (locale-dependent) constructors.
  template <class W, typename std::enable_if<std::is_same<W, wxString>::value, int>::type = 0>
  UString& operator<<(const W& s) {
    return AppendWxString(s);
  }
  UString& AppendWxString(const wxString& s);
  // wxString::c_str() would convert through the locale: write the wxString.
  UString& operator<<(const wxCStrData&) = delete;
  // v up to 1000 as "%u", else v / 1000, 1e6 or 1e9 with up to two decimals
  // and K, M or G (1500 -> "1.5K", 2000 -> "2K").
  UString& AppendScaled(unsigned long long v);
  // "%u" with a comma before every complete group of three digits.
  UString& AppendGrouped(unsigned long long v);

  // Searching, removing and replacing; -1 means not found.
  int64_t Find(const char* p, uint32_t start = 0) const;
  int64_t Find(const UString& p, uint32_t start = 0) const;
  // Deletes every byte c at or after start; returns how many.
  uint32_t RemoveChar(char c, uint32_t start = 0);
  // Deletes every occurrence of p at or after start; returns how many.
  uint32_t RemoveAll(const UString& p, uint32_t start = 0);
  uint32_t RemoveAll(const char* p, uint32_t start = 0);
  // Replaces every byte from at or after start by to; returns how many.
  uint32_t ReplaceChar(char from, char to, uint32_t start = 0);
  // Replaces every occurrence of p at or after start by r (r may contain p);
  // returns how many.
  uint32_t ReplaceAll(const char* p, const char* r, uint32_t start = 0);
  // When the last occurrence of p lies past position 0, deletes from it to
  // the end. Returns 1.
  int TruncateAtLast(const char* p);
  // When the last occurrence of p lies past position 0, deletes everything
  // up to and including it. Returns 1.
  int KeepAfterLast(const char* p);
  // The last n bytes (all when n is at least the length).
  UString Right(uint32_t n) const;
  // Splits at commas outside double-quoted fields (a quote opens a field only
  // right after a comma); each field loses its separator, with trim its
  // surrounding white space, with strip its surrounding apostrophes and then
  // double quotes. count gets the number of fields. Null (count 0) when out
  // of memory.
  std::unique_ptr<UString[]> SplitCsv(uint32_t& count, int trim = 1, int strip = 1) const;

  // Comparisons: -1, 0 or 1. An empty string sorts before any non-empty one.
  // exact 1: CompareBytes (signed bytes); exact 0: CaseCompareBytes.
  int Compare(const UString& other, int exact = 1) const;
  int Compare(const char* s) const;
  int CaseCompare(const UString& other) const;
  int CaseCompare(const char* s) const;
  bool operator==(const UString& s) const;
  bool operator!=(const UString& s) const { return !(*this == s); }
  bool operator==(const char* s) const;
  bool operator!=(const char* s) const { return !(*this == s); }

  // Trimming and case.
  // Deletes the run of c at the start; returns its length.
  uint32_t TrimLeadingChar(char c);
  // Deletes leading white space (blank, TAB, LF, VT, FF, CR); returns the
  // count.
  uint32_t TrimLeading();
  // Deletes the run of c at the end but never the first byte; returns the
  // count.
  uint32_t TrimTrailingChar(char c);
  uint32_t TrimTrailing();
  // ASCII upper case on every byte; 1, or 0 for an empty string.
  int ToUpper();

 private:
  // Makes the length n (growth rule); 1 or 0 when out of memory.
  int Grow(uint32_t n);
  // Zeroes and frees the buffer; leaves no buffer.
  void Release();
  // A zero-filled block of n + 1 bytes of this string's kind of memory, and
  // its release (block of capacity + 1 bytes, zeroed first).
  char* NewBlock(uint32_t n) const;
  void FreeBlock(char* block, uint32_t capacity) const;
  // True when p points into this string's buffer.
  bool Overlaps(const void* p) const;
  // Appends a number text with the bases' padding rule.
  void AppendPadded(const char* text, uint32_t len);
  void AppendSigned(long long v);
  void AppendUnsigned(unsigned long long v);

  uint8_t base_;
  uint8_t flag_;
  int8_t width_;
  char fill_;
  uint32_t capacity_;
  uint32_t length_;
  bool secret_ = false;
  char* data_;
};

// Case-insensitive (ASCII) comparison of a string with a C string.
int CaseCompare(const UString& a, const char* b);

// Manipulator: s << UStringReset << "new text" replaces s's text (Clear
// without wiping).
UString& UStringReset(UString& s);

#endif  // TULMORA_STORAGE_USTRING_H

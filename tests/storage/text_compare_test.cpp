/*
 * Tests the byte and text comparison helpers: counted comparisons exact and ignoring ASCII case,
 * ASCII-case-insensitive search, the natural order of digit runs, parsing of a leading number and
 * splitting into fixed slots. The comparison tables give the expected sign for one order and each
 * loop also checks the swapped order, so every comparison must be antisymmetric. The tables also
 * pin how null texts, embedded NULs and bytes from 0x80 up are treated.
 */
#include "storage/text_compare.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

struct BytesCase {
  std::string a;
  std::string b;
  int exact;     // CompareBytes
  int ignoring;  // CaseCompareBytes
};

TEST(TextCompareTest, CompareBytesAndCaseCompareBytes) {
  // CompareBytes reads bytes as signed, CaseCompareBytes folds ASCII case and reads them unsigned
  // except 0xFF, which is -1 in both. So 0x80 against 0x7F: signed -128 < 127 gives -1, unsigned
  // 128 > 127 gives 1; "_" (0x5F) is above 'A' (0x41) but below 'a' (0x61).
  const BytesCase cases[] = {
      {"", "", 0, 0},
      {"", "a", -1, -1},
      {"abc", "abc", 0, 0},
      {"abc", "abd", -1, -1},
      {"ab", "abc", -1, -1},
      {std::string("a\0", 2), "a", 1, 1},  // counted: the NUL is a byte like any other
      {std::string("a\0b", 3), std::string("a\0c", 3), -1, -1},
      {"\x80", "\x7F", -1, 1},  // signed exactly; unsigned ignoring case
      {"\xFF", std::string("\0x", 2), -1, -1},  // 0xFF is -1 in both orders
      {"\xFE", "\x7F", -1, 1},
      {"Hello", "hello", -1, 0},
      {"HELLO", "hellp", -1, -1},
      {"_", "a", -1, -1},
      {"_", "A", 1, -1},  // 'A' folds to 'a' (0x61), above '_' (0x5F)
  };
  for (const BytesCase& c : cases) {
    const uint32_t la = static_cast<uint32_t>(c.a.size());
    const uint32_t lb = static_cast<uint32_t>(c.b.size());
    EXPECT_EQ(CompareBytes(c.a.data(), la, c.b.data(), lb), c.exact) << c.a << " | " << c.b;
    EXPECT_EQ(CompareBytes(c.b.data(), lb, c.a.data(), la), -c.exact) << c.a << " | " << c.b;
    EXPECT_EQ(CaseCompareBytes(c.a.data(), la, c.b.data(), lb), c.ignoring) << c.a << " | " << c.b;
    EXPECT_EQ(CaseCompareBytes(c.b.data(), lb, c.a.data(), la), -c.ignoring) << c.a << " | " << c.b;
  }
}

TEST(TextCompareTest, NullTextsCountAsEmpty) {
  // A null pointer counts as empty whatever its count: null with 5 equals "".
  EXPECT_EQ(CompareBytes(nullptr, 5, "", 0), 0);
  EXPECT_EQ(CompareBytes(nullptr, 0, "a", 1), -1);
  EXPECT_EQ(CaseCompareText(nullptr, ""), 0);
  EXPECT_EQ(CaseCompareText("ABC", "abc"), 0);
  EXPECT_EQ(CaseCompareText("abc", "ABCD"), -1);
  // Any non-empty text is above the empty one, even one whose only byte is 0xFF.
  EXPECT_EQ(CaseCompareText("\xFF", ""), 1);
  EXPECT_EQ(NaturalCompare(nullptr, "", 1), 0);
  EXPECT_EQ(NaturalCompare(nullptr, "a", 1), -1);
}

struct FindCase {
  const char* what;
  int64_t found;
  int64_t expected;
};

TEST(TextCompareTest, CaseFindTextAndFindBytes) {
  // A start past the last fit gives -1 (start 4, text 6, pattern 3: the last fit is 3), while
  // FindBytes with start equal to the last fit still finds it. An empty pattern gives -1, not 0,
  // and only ASCII letters fold. A text count of 0 still searches the whole NUL-terminated text,
  // as the counted-pattern case finds "ab" at 2.
  const FindCase cases[] = {
      {"case find", CaseFindText("Hello World", "WORLD"), 6},
      {"case find from start", CaseFindText("abcABC", "abc", 1), 3},
      {"case find start past the last fit", CaseFindText("abcABC", "abc", 4), -1},
      {"case find counted text", CaseFindText("abcABC", "C", 0, 3), 2},
      {"case find counted pattern", CaseFindText("xxABx", "abZ", 0, 0, 2), 2},
      {"case find pattern longer", CaseFindText("ab", "abc"), -1},
      {"case find empty pattern", CaseFindText("ab", ""), -1},
      {"case find null text", CaseFindText(nullptr, "a"), -1},
      {"case find null pattern", CaseFindText("a", nullptr), -1},
      {"case find absent", CaseFindText("abc", "d"), -1},
      {"case find only ASCII folds", CaseFindText("\xC3\x89", "\xC3\xA9"), -1},
      {"bytes", FindBytes("a\0bc", 4, "\0b", 2), 1},
      {"bytes from start", FindBytes("abab", 4, "ab", 2, 1), 2},
      {"bytes at the end", FindBytes("abab", 4, "ab", 2, 2), 2},
      {"bytes start past the last fit", FindBytes("abab", 4, "ab", 2, 3), -1},
      {"bytes empty pattern", FindBytes("abab", 4, "ab", 0), -1},
      {"bytes text shorter", FindBytes("a", 1, "ab", 2), -1},
      {"bytes null", FindBytes(nullptr, 4, "ab", 2), -1},
      {"bytes exact case", FindBytes("ABab", 4, "ab", 2), 2},
  };
  // Each search already ran when the table was built; only the results are compared here.
  for (const FindCase& c : cases) EXPECT_EQ(c.found, c.expected) << c.what;
}

struct NaturalCase {
  const char* a;
  const char* b;
  int sensitive;
  int expected;
};

TEST(TextCompareTest, NaturalCompareOrdersDigitRunsByValue) {
  // Digit runs compare by value, with 32-bit wraparound: 4294967296 becomes 0, below 4294967295.
  // On equal values the longer text sorts after ("a01" above "a1"). Case-sensitive mode reads
  // bytes as signed; ignoring case folds ASCII and reads 0x80 to 0xFE as unsigned, 0xFF as -1.
  const NaturalCase cases[] = {
      // Examples of the title order.
      {"file9", "file10", 1, -1},
      {"a01", "a1", 1, 1},  // equal values: the longer text sorts after
      {"Abc", "abc", 0, 0},
      {"Abc", "abc", 1, -1},
      {"a9", "a10", 1, -1},
      {"x2y", "x12y", 1, -1},
      // Worked through the steps by hand.
      {"a10", "a9", 0, 1},
      {"a100", "a99", 1, 1},     // one digit beyond the common run decides
      {"a2b", "a2c", 1, -1},     // tie on the number, then the letters
      {"a12b", "a12b", 1, 0},
      {"a1b", "a01b", 1, 1},     // tie 1 = 01, then 'b' against '1'
      {"a5x", "a40", 1, -1},     // the digit after the run joins the number: 5 < 40
      {"1.5", "1.10", 1, -1},
      {"a1", "a1x", 1, -1},
      {"4294967296", "4294967295", 1, -1},  // values wrap at 32 bits
      {"", "", 1, 0},
      {"", "0", 1, -1},
      {"B", "a", 0, 1},
      {"B", "a", 1, -1},
      {"\xE9", "z", 0, 1},       // 0x80..0xFE unsigned ignoring case
      {"\xE9", "z", 1, -1},      // signed with case
      {"\xFF", "\x01", 0, -1},   // 0xFF counts as -1
      {"_", "A", 0, -1},
      {"_", "A", 1, 1},
      {"Item 7", "item 12", 0, -1},
      {"Item 7", "item 12", 1, -1},  // 'I' < 'i' decides first
  };
  for (const NaturalCase& c : cases) {
    EXPECT_EQ(NaturalCompare(c.a, c.b, c.sensitive), c.expected)
        << c.a << " | " << c.b << " sensitive " << c.sensitive;
    EXPECT_EQ(NaturalCompare(c.b, c.a, c.sensitive), -c.expected)
        << c.b << " | " << c.a << " sensitive " << c.sensitive;
  }
}

struct NumberCase {
  const char* text;
  uint32_t value;
};

TEST(TextCompareTest, ParseLeadingNumber) {
  // Leading blanks and one sign are skipped ("+-1" gives 0), then digits accumulate in 32 bits and
  // wrap: 4294967296 gives 0. Parsing stops at the first non-digit.
  const NumberCase cases[] = {
      {"123", 123},     {"  42x", 42},      {"+7", 7},       {"-7", 7},  // the sign is skipped
      {"", 0},          {"abc", 0},         {"+-1", 0},      {"007", 7},
      {"4294967295", 4294967295u},          {"4294967296", 0},           // wraps
      {"12 34", 12},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(ParseLeadingNumber(c.text), c.value) << c.text;
  EXPECT_EQ(ParseLeadingNumber(nullptr), 0u);
}

struct SplitCase {
  std::string text;
  char separator;
  int result;
  std::vector<std::string> fields;
};

TEST(TextCompareTest, SplitToFixedArray) {
  const std::string x300(300, 'x');
  // Blanks are skipped only at the start of the whole text, not per field; a final separator adds
  // no empty field, yet "a,," keeps one empty field. The 300-byte run becomes 254 bytes, one
  // dropped byte and 45 more: 254 + 1 + 45 = 300.
  const SplitCase cases[] = {
      {"a,,b", ',', 0, {"a", "", "b"}},
      {"a,b,", ',', 0, {"a", "b"}},
      {"a,,", ',', 0, {"a", ""}},
      {",a", ',', 0, {"", "a"}},
      {"  a b;c", ';', 0, {"a b", "c"}},  // only the blanks at the very start go
      {"", ',', 0, {}},
      {"   ", ',', 0, {}},
      {"one", ',', 0, {"one"}},
      // A field is cut at 254 bytes; the next byte is dropped and the rest
      // becomes the next field.
      {x300 + ",y", ',', 0, {std::string(254, 'x'), std::string(45, 'x'), "y"}},
  };
  std::unique_ptr<char[][kFixedSlotSize]> out(new char[kFixedSlotCount][kFixedSlotSize]);
  for (const SplitCase& c : cases) {
    // 99 shows that the call overwrites count rather than adding to it.
    uint32_t count = 99;
    EXPECT_EQ(SplitToFixedArray(c.text.c_str(), out.get(), count, c.separator), c.result) << c.text;
    ASSERT_EQ(count, c.fields.size()) << c.text;
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(std::string(out[i]), c.fields[i]) << c.text;
  }
}

// "0,1,...,n-1", with a trailing comma when asked, so field i holds the text of i.
std::string Fields(int n, bool trailing_separator) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ',';
    s += std::to_string(i);
  }
  if (trailing_separator) s += ',';
  return s;
}

TEST(TextCompareTest, SplitToFixedArrayReportsMoreThanItsSlots) {
  std::unique_ptr<char[][kFixedSlotSize]> out(new char[kFixedSlotCount][kFixedSlotSize]);
  struct {
    std::string text;
    int result;
  } cases[] = {
      {Fields(255, false), 0},
      {Fields(255, true), 0},
      {Fields(256, false), 1},
      {Fields(300, false), 1},
  };
  // At most 255 fields are stored; 255 return 0 even with a trailing comma, while 256 or more
  // return 1 with the first 255 stored.
  for (const auto& c : cases) {
    uint32_t count = 0;
    EXPECT_EQ(SplitToFixedArray(c.text.c_str(), out.get(), count, ','), c.result) << c.text.size();
    EXPECT_EQ(count, 255u);
    EXPECT_STREQ(out[0], "0");
    EXPECT_STREQ(out[254], "254");
  }
  uint32_t count = 5;
  // A null text gives 0 fields and result 0.
  EXPECT_EQ(SplitToFixedArray(nullptr, out.get(), count, ','), 0);
  EXPECT_EQ(count, 0u);
}

}  // namespace

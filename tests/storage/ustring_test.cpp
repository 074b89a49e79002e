/*
 * Tests UString, a byte string whose buffer may be absent, that the tests expect to grow to
 * exactly the size it needs and never shrink, to carry a number format (base, flag, width, fill)
 * used by operator<<, and to zero every buffer it gives up. Str and BufferBytes read back either
 * the text or the whole buffer. ExpectDefaultFormat and SetOddFormat show whether a copy,
 * assignment, clear or split kept or reset the format. Table-driven tests run each edit,
 * comparison, CSV split and number format on a fresh string and check both the resulting text and
 * the returned value.
 */
#include "storage/ustring.h"

#include <gtest/gtest.h>
#include <wx/string.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/storage/wipe_check_helpers.h"

namespace {

// Builds from pointer and length rather than up to the first NUL, so text with embedded NULs, as
// in CountedTextMayHoldNulBytes, compares whole.
std::string Str(const UString& s) { return std::string(s.c_str(), s.length()); }

// Every byte of the buffer, terminator included (capacity + 1 bytes).
std::vector<unsigned char> BufferBytes(const UString& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.c_str());
  // capacity() + 1 includes the terminator slot after the last usable byte. For example, a
  // capacity of 19 gives 20 bytes, so stale bytes beyond the current length show up too.
  return std::vector<unsigned char>(p, p + s.capacity() + 1);
}

// The format a new, copied or reset string is expected to have: decimal base, flag 1, width 0 and
// a blank fill.
void ExpectDefaultFormat(const UString& s) {
  EXPECT_EQ(s.Base(), UString::kBaseDecimal);
  EXPECT_EQ(s.Flag(), 1);
  EXPECT_EQ(s.Width(), 0);
  EXPECT_EQ(s.Fill(), ' ');
}

// Moves every format field away from its default (hex, 7, 6, '*'), so a later check can tell
// whether an operation copied the format or reset it.
void SetOddFormat(UString& s) {
  s.SetBase(UString::kBaseHex);
  s.SetFlag(7);
  s.SetWidth(6);
  s.SetFill('*');
}

// A default UString owns no buffer, yet c_str and PointerAt still return a readable empty string,
// so callers need no null check. Numeric reads such as ToInt and ToUpper give 0.
TEST(UStringTest, DefaultStringHasNoBufferButReadsAsEmptyText) {
  UString s;
  EXPECT_FALSE(s.HasBuffer());
  EXPECT_EQ(s.length(), 0u);
  EXPECT_EQ(s.capacity(), 0u);
  ASSERT_NE(s.c_str(), nullptr);
  EXPECT_STREQ(s.c_str(), "");
  ASSERT_NE(s.PointerAt(5), nullptr);
  EXPECT_STREQ(s.PointerAt(5), "");
  EXPECT_EQ(s.ToInt(), 0);
  EXPECT_EQ(s.ToUpper(), 0);
  ExpectDefaultFormat(s);
}

// PointerAt never points past the terminator. On "abc", index 100 clamps to offset 3.
TEST(UStringTest, PointerAtClampsToTheTerminator) {
  UString s("abc");
  EXPECT_EQ(s.PointerAt(1), s.c_str() + 1);
  EXPECT_EQ(s.PointerAt(100), s.c_str() + 3);
  EXPECT_EQ(*s.PointerAt(100), '\0');
}

TEST(UStringTest, CopiesAreDeepAndGetTheDefaultFormat) {
  UString a("secret");
  SetOddFormat(a);
  // The copy constructor copies the text into a new buffer but leaves the format at its default.
  // The ReplaceChar on b then shows that a is untouched.
  UString b(a);
  EXPECT_EQ(Str(b), "secret");
  EXPECT_NE(b.c_str(), a.c_str());
  ExpectDefaultFormat(b);
  b.ReplaceChar('s', 'S');
  EXPECT_EQ(Str(a), "secret");
}

TEST(UStringTest, AssignmentCopiesTheFormatAndAssigningACStringResetsIt) {
  UString a("x");
  SetOddFormat(a);
  UString b("old text");
  // Unlike the copy constructor, assignment from a UString also copies all four format fields.
  b = a;
  EXPECT_EQ(Str(b), "x");
  EXPECT_EQ(b.Base(), UString::kBaseHex);
  EXPECT_EQ(b.Flag(), 7);
  EXPECT_EQ(b.Width(), 6);
  EXPECT_EQ(b.Fill(), '*');

  b = "plain";
  EXPECT_EQ(Str(b), "plain");
  ExpectDefaultFormat(b);

  // A null C string assigns empty text rather than failing.
  b = static_cast<const char*>(nullptr);
  EXPECT_EQ(Str(b), "");

  b = b;  // self-assignment keeps everything
  UString& self = b;
  b = "keep";
  // Self-assignment through a reference must keep the text. The old buffer cannot be released
  // before the source is read, since both are the same object.
  b = self;
  EXPECT_EQ(Str(b), "keep");
}

TEST(UStringTest, AssigningPartOfItsOwnText) {
  UString s("hello world");
  // The source points into s's own buffer at offset 6, so it has to be read before the old text is
  // overwritten. The result is "world".
  s = s.PointerAt(6);
  EXPECT_EQ(Str(s), "world");
  // Counted SetString from offset 1 of "world" with length 3 gives "orl", again reading from its
  // own buffer.
  s.SetString(s.PointerAt(1), 3);
  EXPECT_EQ(Str(s), "orl");
}

TEST(UStringTest, MoveLeavesTheSourceEmptyWithoutABuffer) {
  UString a("password");
  const char* text = a.c_str();
  // A move hands over the buffer pointer itself: b gets the same address, and a is left with no
  // buffer and length 0.
  UString b(std::move(a));
  EXPECT_EQ(b.c_str(), text);
  EXPECT_FALSE(a.HasBuffer());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.length(), 0u);
  UString c("other");
  c = std::move(b);
  EXPECT_EQ(Str(c), "password");
  EXPECT_FALSE(b.HasBuffer());  // NOLINT(bugprone-use-after-move)
}

TEST(UStringTest, ConstructsFromTwoStrings) {
  UString a("left");
  // The two-part constructor concatenates. A null right side adds nothing, and a buffer-less left
  // side gives just the right side.
  EXPECT_EQ(Str(UString(a, UString("right"))), "leftright");
  EXPECT_EQ(Str(UString(a, "+c")), "left+c");
  EXPECT_EQ(Str(UString(a, static_cast<const char*>(nullptr))), "left");
  EXPECT_EQ(Str(UString(UString(), "b")), "b");
}

TEST(UStringTest, SetStringCountsUpToTheNulOrTheGivenLength) {
  UString s;
  SetOddFormat(s);
  // SetString returns 1 on success and 0 for a null pointer. Without a count it stops at the NUL;
  // with a count of 3, "a\0b" keeps all three bytes, and the memcmp of 4 also checks the
  // terminator.
  EXPECT_EQ(s.SetString("abc"), 1);
  EXPECT_EQ(Str(s), "abc");
  EXPECT_EQ(s.Base(), UString::kBaseHex);  // the format is kept
  EXPECT_EQ(s.SetString("a\0b", 3), 1);
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(std::memcmp(s.c_str(), "a\0b", 4), 0);
  EXPECT_EQ(s.SetString(nullptr), 0);
}

// "0123456789" gives capacity 10. "abc" fits, so the same buffer stays with capacity 10 and length
// 3. The 16-byte text does not fit, so it gets a new buffer of exactly 16.
TEST(UStringTest, SetStringReusesALargeEnoughBufferAndReplacesASmallOneExactly) {
  UString s("0123456789");
  const char* before = s.c_str();
  ASSERT_EQ(s.SetString("abc"), 1);
  EXPECT_EQ(s.c_str(), before);
  EXPECT_EQ(s.capacity(), 10u);
  EXPECT_EQ(s.length(), 3u);
  ASSERT_EQ(s.SetString("0123456789ABCDEF"), 1);
  EXPECT_EQ(s.capacity(), 16u);
  EXPECT_EQ(Str(s), "0123456789ABCDEF");
}

// Capacity follows the length exactly (3, then 5) with no spare room. Delete(1, 3) on "abcde"
// removes "bcd" and returns 3, but the capacity stays 5.
TEST(UStringTest, GrowthIsExactAndTheBufferNeverShrinks) {
  UString s;
  s << "abc";
  EXPECT_EQ(s.capacity(), 3u);
  s << "de";
  EXPECT_EQ(s.capacity(), 5u);
  EXPECT_EQ(Str(s), "abcde");
  EXPECT_EQ(s.Delete(1, 3), 3u);
  EXPECT_EQ(Str(s), "ae");
  EXPECT_EQ(s.capacity(), 5u);
  s << "xyz";  // fits: no reallocation
  EXPECT_EQ(s.capacity(), 5u);
  EXPECT_EQ(Str(s), "aexyz");
  // Resize(8) from length 5 grows the capacity to exactly 8 and zeroes bytes 5 to 7. Resize(2)
  // then shortens only the length, leaving the capacity at 8.
  ASSERT_EQ(s.Resize(8), 1);
  EXPECT_EQ(s.length(), 8u);
  EXPECT_EQ(s.capacity(), 8u);
  EXPECT_EQ(std::memcmp(s.c_str(), "aexyz\0\0\0\0", 9), 0);  // new bytes are zero
  ASSERT_EQ(s.Resize(2), 1);
  EXPECT_EQ(Str(s), "ae");
  EXPECT_EQ(s.capacity(), 8u);
}

TEST(UStringTest, ClearKeepsTheBufferAndWipesOnlyWhenAsked) {
  UString s("a long secret value");
  const uint32_t cap = s.capacity();
  s.SetString("short");
  SetOddFormat(s);
  // Clear(0) sets the length to 0 and restores the default format, but writes only the terminator.
  // Byte 1 therefore still holds the 'h' of "short", and the capacity from the longer first value
  // is kept.
  s.Clear(0);
  EXPECT_EQ(s.length(), 0u);
  EXPECT_EQ(s.capacity(), cap);
  ExpectDefaultFormat(s);
  std::vector<unsigned char> bytes = BufferBytes(s);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 'h');  // only the terminator was written

  s.SetString("short");
  // Clear(1) zeroes all capacity + 1 bytes, not just the current length.
  s.Clear(1);
  EXPECT_EQ(s.capacity(), cap);
  bytes = BufferBytes(s);
  // Bytes of the earlier, longer value beyond the length are zeroed too.
  EXPECT_EQ(bytes, std::vector<unsigned char>(cap + 1, 0));
}

TEST(UStringTest, ResetManipulatorReplacesTheMessage) {
  UString msg("Old reason");
  SetOddFormat(msg);
  // UStringReset empties the text and restores the default format before the following appends, so
  // 42 is written in decimal even though the string was set to hex.
  msg << UStringReset << "New reason " << 42;
  EXPECT_EQ(Str(msg), "New reason 42");
  ExpectDefaultFormat(msg);
}

// One edit row: its name, the starting text, an edit returning its result as text (empty when it
// has none), the text expected afterwards and the result expected.
struct EditCase {
  const char* what;
  const char* start;
  std::string (*edit)(UString&);  // returns the operation's result as text
  const char* text;
  const char* result;
};

// N formats unsigned counts. N64 formats Find's signed index, where -1 means not found.
std::string N(uint32_t v) { return std::to_string(v); }
std::string N64(int64_t v) { return std::to_string(v); }

TEST(UStringTest, EditingOperations) {
  // Worked rows: RemoveAll("ab") on "xababyab" removes three matches and leaves "xy".
  // TrimTrailingChar never removes the first byte, so "xxx" becomes "x". TrimLeading treats only
  // ASCII white space as blank, so the high byte stays. Find("bc", 5) on six bytes gives -1
  // because 5 + 2 > 6, while start 4 fits exactly. A separator at offset 0 leaves TruncateAtLast
  // and KeepAfterLast text unchanged but still returns 1.
  const EditCase cases[] = {
      {"append empty C string", "ab", [](UString& s) { return N(s.Append("")); }, "ab", "0"},
      {"append null C string", "ab", [](UString& s) { return N(s.Append(nullptr)); }, "ab", "0"},
      {"append empty UString", "ab", [](UString& s) { return N(s.Append(UString())); }, "ab", "0"},
      {"append counted", "ab", [](UString& s) { return N(s.Append("cdef", 2)); }, "abcd", "2"},
      {"append first n of UString", "ab",
       [](UString& s) { return N(s.Append(UString("xyz"), 2)); }, "abxy", "2"},
      {"append UString n too large", "ab",
       [](UString& s) { return N(s.Append(UString("xyz"), 9)); }, "abxyz", "3"},
      {"append self", "ab", [](UString& s) { return N(s.Append(s)); }, "abab", "2"},
      {"append char", "ab", [](UString& s) { s.AppendChar('!'); return std::string(); }, "ab!", ""},
      {"insert in middle", "abcd", [](UString& s) { return N(s.Insert(2, "XY", 2)); }, "abXYcd",
       "2"},
      {"insert past end appends", "ab", [](UString& s) { return N(s.Insert(9, "X", 1)); }, "abX",
       "1"},
      {"insert n 0 inserts nothing", "ab", [](UString& s) { return N(s.Insert(1, "XY", 0)); },
       "ab", "0"},
      {"insert own text", "abcd", [](UString& s) { return N(s.Insert(0, s.PointerAt(2), 2)); },
       "cdabcd", "2"},
      {"delete clamped to end", "abcd", [](UString& s) { return N(s.Delete(1, 100)); }, "a", "3"},
      {"delete at end", "abcd", [](UString& s) { return N(s.Delete(4, 1)); }, "abcd", "0"},
      {"delete middle", "abcd", [](UString& s) { return N(s.Delete(1, 2)); }, "ad", "2"},
      {"remove char", "aab", [](UString& s) { return N(s.RemoveChar('a')); }, "b", "2"},
      {"remove char from start", "abab", [](UString& s) { return N(s.RemoveChar('a', 1)); }, "abb",
       "1"},
      {"remove all adjacent", "xababyab", [](UString& s) { return N(s.RemoveAll("ab")); }, "xy",
       "3"},
      {"remove all UString from start", "abab",
       [](UString& s) { return N(s.RemoveAll(UString("ab"), 1)); }, "ab", "1"},
      {"remove all empty pattern", "abab", [](UString& s) { return N(s.RemoveAll("")); }, "abab",
       "0"},
      {"replace char", "a.b.c", [](UString& s) { return N(s.ReplaceChar('.', '/')); }, "a/b/c",
       "2"},
      {"replace char from start", "a.b.c", [](UString& s) { return N(s.ReplaceChar('.', '/', 2)); },
       "a.b/c", "1"},
      {"replace char start past end", "a.b", [](UString& s) { return N(s.ReplaceChar('.', '/', 3)); },
       "a.b", "0"},
      {"replace all growing", "aba", [](UString& s) { return N(s.ReplaceAll("a", "aa")); }, "aabaa",
       "2"},
      {"replace all shrinking", "a--b--c", [](UString& s) { return N(s.ReplaceAll("--", "-")); },
       "a-b-c", "2"},
      {"replace all with nothing", "a--b", [](UString& s) { return N(s.ReplaceAll("-", nullptr)); },
       "ab", "2"},
      {"replace all from start", "aXaXa", [](UString& s) { return N(s.ReplaceAll("a", "b", 1)); },
       "aXbXb", "2"},
      {"replace all absent", "abc", [](UString& s) { return N(s.ReplaceAll("z", "y")); }, "abc",
       "0"},
      {"truncate at last", "dir\\file", [](UString& s) { return N(s.TruncateAtLast("\\")); },
       "dir", "1"},
      {"truncate at last at 0 keeps", "\\file",
       [](UString& s) { return N(s.TruncateAtLast("\\")); }, "\\file", "1"},
      {"truncate at last of many", "a/b/c", [](UString& s) { return N(s.TruncateAtLast("/")); },
       "a/b", "1"},
      {"keep after last", "dir\\sub\\file", [](UString& s) { return N(s.KeepAfterLast("\\")); },
       "file", "1"},
      {"keep after last multi-byte", "a::b::c", [](UString& s) { return N(s.KeepAfterLast("::")); },
       "c", "1"},
      {"keep after last at 0 keeps", "/x", [](UString& s) { return N(s.KeepAfterLast("/")); }, "/x",
       "1"},
      {"trim leading char", "xxabx", [](UString& s) { return N(s.TrimLeadingChar('x')); }, "abx",
       "2"},
      {"trim leading blanks only", "   ", [](UString& s) { return N(s.TrimLeading()); }, "", "3"},
      {"trim leading white space", "\t\r\n\v\f a ", [](UString& s) { return N(s.TrimLeading()); },
       "a ", "6"},
      {"trim leading not high bytes", "\xA0x", [](UString& s) { return N(s.TrimLeading()); },
       "\xA0x", "0"},
      {"trim trailing char keeps first", "xxx",
       [](UString& s) { return N(s.TrimTrailingChar('x')); }, "x", "2"},
      {"trim trailing char length 1", "x", [](UString& s) { return N(s.TrimTrailingChar('x')); },
       "x", "0"},
      {"trim trailing char", "abxx", [](UString& s) { return N(s.TrimTrailingChar('x')); }, "ab",
       "2"},
      {"trim trailing white space", "ab \t\r\n", [](UString& s) { return N(s.TrimTrailing()); },
       "ab", "4"},
      {"trim trailing all blanks keeps first", "   ",
       [](UString& s) { return N(s.TrimTrailing()); }, " ", "2"},
      {"to upper ASCII only", "abc\xE9z", [](UString& s) { return N(s.ToUpper()); }, "ABC\xE9Z",
       "1"},
      {"find", "abcabc", [](UString& s) { return N64(s.Find("bc")); }, "abcabc", "1"},
      {"find from start", "abcabc", [](UString& s) { return N64(s.Find("bc", 2)); }, "abcabc", "4"},
      {"find at the very end", "abcabc", [](UString& s) { return N64(s.Find("bc", 4)); }, "abcabc",
       "4"},
      {"find start plus length past end", "abcabc",
       [](UString& s) { return N64(s.Find("bc", 5)); }, "abcabc", "-1"},
      {"find empty pattern", "abc", [](UString& s) { return N64(s.Find("")); }, "abc", "-1"},
      {"find null pattern", "abc", [](UString& s) { return N64(s.Find(nullptr)); }, "abc", "-1"},
      {"find in empty", "", [](UString& s) { return N64(s.Find("a")); }, "", "-1"},
      {"find UString", "xaay", [](UString& s) { return N64(s.Find(UString("ay"))); }, "xaay", "2"},
      {"to int", "  -42abc", [](UString& s) { return std::to_string(s.ToInt()); }, "  -42abc",
       "-42"},
      {"right", "abcdef", [](UString& s) { return Str(s.Right(2)); }, "abcdef", "ef"},
      {"right all", "abc", [](UString& s) { return Str(s.Right(10)); }, "abc", "abc"},
  };
  // Each row starts from a fresh string built from its start text, so rows never affect one
  // another.
  for (const EditCase& c : cases) {
    UString s(c.start);
    const std::string result = c.edit(s);
    EXPECT_EQ(Str(s), c.text) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    // Every edit must leave a NUL right after the last byte, including edits that shrink or reuse
    // the buffer.
    EXPECT_EQ(s.c_str()[s.length()], '\0') << c.what;
  }
}

TEST(UStringTest, CountedTextMayHoldNulBytes) {
  // Counted construction and Append keep embedded NULs: "a\0b" plus "\0c" is 5 bytes. A counted
  // pattern finds "\0c" at offset 3, and RemoveChar('\0') removes both NULs, leaving "abc".
  UString s("a\0b", 3);
  s.Append("\0c", 2);
  EXPECT_EQ(s.length(), 5u);
  EXPECT_EQ(s.Find(UString("\0c", 2)), 3);
  EXPECT_EQ(s.RemoveChar('\0'), 2u);
  EXPECT_EQ(Str(s), "abc");
}

// Expected signs (-1, 0 or 1) of comparing a with b, exactly and ignoring case.
struct CompareCase {
  const char* a;
  const char* b;
  int exact;      // Compare(b, 1)
  int ignoring;   // Compare(b, 0)
};

TEST(UStringTest, ComparisonsOrderEmptyFirstAndHighBytesBeforeAscii) {
  const CompareCase cases[] = {
      {"", "", 0, 0},
      {"", "a", -1, -1},
      {"a", "", 1, 1},
      {"a", "ab", -1, -1},
      {"ab", "a", 1, 1},
      {"abc", "abd", -1, -1},
      {"ABC", "abc", -1, 0},
      {"abc", "ABD", 1, -1},
      {"\xC3\xA9t\xC3\xA9", "a", -1, 1},  // signed bytes exactly; unsigned ignoring case
      {"\xFF", "\x01", -1, -1},           // 0xFF counts as -1 ignoring case
      {"[", "a", -1, -1},
      {"[", "A", 1, -1},                  // 'A' folds to 'a' (0x61) above '[' (0x5B)
  };
  // Each row is checked through every form: the member and free CaseCompare, the C-string
  // overloads, and == and !=, which follow the exact result. Swapping the operands must negate the
  // result. For example, "ABC" vs "abc" is -1 exactly because 'A' (0x41) < 'a' (0x61), and 0
  // ignoring case.
  for (const CompareCase& c : cases) {
    UString a(c.a), b(c.b);
    EXPECT_EQ(a.Compare(b, 1), c.exact) << c.a << " vs " << c.b;
    EXPECT_EQ(a.Compare(c.b), c.exact) << c.a << " vs " << c.b;
    EXPECT_EQ(a.Compare(b, 0), c.ignoring) << c.a << " vs " << c.b;
    EXPECT_EQ(a.CaseCompare(b), c.ignoring) << c.a << " vs " << c.b;
    EXPECT_EQ(a.CaseCompare(c.b), c.ignoring) << c.a << " vs " << c.b;
    EXPECT_EQ(CaseCompare(a, c.b), c.ignoring) << c.a << " vs " << c.b;
    EXPECT_EQ(b.Compare(a, 1), -c.exact) << c.a << " vs " << c.b;
    EXPECT_EQ(a == b, c.exact == 0) << c.a << " vs " << c.b;
    EXPECT_EQ(a != b, c.exact != 0) << c.a << " vs " << c.b;
    EXPECT_EQ(a == c.b, c.exact == 0) << c.a << " vs " << c.b;
    EXPECT_EQ(a != c.b, c.exact != 0) << c.a << " vs " << c.b;
  }
}

// A string with no buffer, one holding "", and a null C string all compare equal. Length still
// counts, so "ab" differs from "abc".
TEST(UStringTest, EmptyAndNullCompareAlike) {
  UString none;
  UString empty("");
  EXPECT_TRUE(empty.HasBuffer());
  EXPECT_EQ(none.Compare(empty), 0);
  EXPECT_TRUE(none == empty);
  EXPECT_TRUE(none == static_cast<const char*>(nullptr));
  EXPECT_EQ(none.Compare(static_cast<const char*>(nullptr)), 0);
  EXPECT_TRUE(UString("ab") != "abc");
  EXPECT_TRUE(UString("a\0b", 3) != "a");  // same bytes up to the NUL, other length
}

// A CSV line and the fields SplitCsv is expected to return, in order.
struct CsvCase {
  const char* line;
  std::vector<std::string> fields;
};

TEST(UStringTest, SplitCsvWithTrimAndStrip) {
  const CsvCase cases[] = {
      {"x,\"a,b\",y", {"x", "a,b", "y"}},
      {"a,,b", {"a", "", "b"}},
      {" a , b ", {"a", "b"}},
      {"abc", {"abc"}},
      {"", {""}},
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
      {"a,\"\",b", {"a", "", "b"}},
      {"a,\"b\",\"c\"", {"a", "b", "c"}},
      {"'=1+1',''x''", {"=1+1", "x"}},
      {"a,\"it's\" here,b", {"a", "it's\" here", "b"}},  // inner quotes stay
      {"\"a,b\",c", {"a", "b", "c"}},  // no quoted field at the start of the line
      {"a, \"b\"", {"a", "b"}},                           // quote after a blank is plain text
      {"x,\"unclosed,rest", {"x", "unclosed,rest"}},       // runs to the end as the last field
      {"x,\"", {"x", ""}},
  };
  for (const CsvCase& c : cases) {
    UString line(c.line);
    // count starts at 99 so the assertion shows that SplitCsv overwrites it.
    uint32_t count = 99;
    // With both flags set, fields lose surrounding blanks and one pair of enclosing quotes, single
    // or double. An empty line yields one empty field, and a trailing comma yields a trailing
    // empty field.
    std::unique_ptr<UString[]> fields = line.SplitCsv(count, 1, 1);
    ASSERT_TRUE(fields) << c.line;
    ASSERT_EQ(count, c.fields.size()) << c.line;
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(Str(fields[i]), c.fields[i]) << c.line << " #" << i;
  }
}

TEST(UStringTest, SplitCsvWithoutTrimOrStripKeepsTheFieldText) {
  const CsvCase cases[] = {
      {" a ,\" b \", 'c' ", {" a ", "\" b \"", " 'c' "}},
      {" no comma ", {" no comma "}},
      {"a,,,", {"a", "", "", ""}},
  };
  for (const CsvCase& c : cases) {
    uint32_t count = 0;
    // With both flags 0, blanks and quotes stay in the field text. A comma still splits, so "a,,,"
    // gives four fields, the last three empty.
    std::unique_ptr<UString[]> fields = UString(c.line).SplitCsv(count, 0, 0);
    ASSERT_TRUE(fields) << c.line;
    ASSERT_EQ(count, c.fields.size()) << c.line;
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(Str(fields[i]), c.fields[i]) << c.line << " #" << i;
  }
}

TEST(UStringTest, SplitCsvOfALineWithoutCommaCopiesTheFormat) {
  UString line("one");
  SetOddFormat(line);
  uint32_t count = 0;
  // A line with no comma yields one field that also carries the line's format, here hex with '*'
  // fill.
  std::unique_ptr<UString[]> fields = line.SplitCsv(count, 1, 1);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Str(fields[0]), "one");
  EXPECT_EQ(fields[0].Base(), UString::kBaseHex);
  EXPECT_EQ(fields[0].Fill(), '*');
}

// One number-output row: the base code, width and fill set before write, and the text expected.
struct NumberCase {
  uint8_t base;
  int8_t width;
  char fill;
  std::string (*write)(UString&);
  const char* text;
};

TEST(UStringTest, NumberOutputFollowsTheFormat) {
  // Base 0 is decimal, 1 uppercase hex (-1 prints 32 bits as "FFFFFFFF"), 2 writes 8 as "10", 3
  // scaled and 4 grouped. Width pads on the left with the fill and never truncates. In the
  // uint64_t row, 1 and 40 are separate appends, giving "140".
  const NumberCase cases[] = {
      {0, 0, ' ', [](UString& s) { return Str(s << -5); }, "-5"},
      {0, 0, ' ', [](UString& s) { return Str(s << 4000000000u); }, "4000000000"},
      {0, 0, ' ', [](UString& s) { return Str(s << -9000000000LL); }, "-9000000000"},
      {0, 0, ' ', [](UString& s) { return Str(s << static_cast<uint64_t>(1) << 40); }, "140"},
      {0, 5, '0', [](UString& s) { return Str(s << 42); }, "00042"},
      {0, 2, '0', [](UString& s) { return Str(s << 12345); }, "12345"},
      {0, 4, ' ', [](UString& s) { return Str(s << -7); }, "  -7"},
      {1, 0, ' ', [](UString& s) { return Str(s << 255); }, "FF"},
      {1, 0, ' ', [](UString& s) { return Str(s << -1); }, "FFFFFFFF"},
      {1, 4, '0', [](UString& s) { return Str(s << 0xABu); }, "00AB"},
      {2, 0, ' ', [](UString& s) { return Str(s << 8); }, "10"},
      {3, 0, ' ', [](UString& s) { return Str(s << 1500); }, "1.5K"},
      {3, 0, ' ', [](UString& s) { return Str(s << 999); }, "999"},
      {3, 6, '.', [](UString& s) { return Str(s << 2000); }, "....2K"},
      {4, 0, ' ', [](UString& s) { return Str(s << 1234567); }, "1,234,567"},
      {4, 12, ' ', [](UString& s) { return Str(s << 1234567u); }, "1,234,567"},  // no padding
      {0, 3, '-', [](UString& s) { return Str(s << 'x'); }, "--x"},
      {0, 1, '-', [](UString& s) { return Str(s << 'x'); }, "x"},
      {0, 0, ' ', [](UString& s) { return Str(s << "a" << UString("b") << std::string("c")); },
       "abc"},
  };
  // Each row uses a fresh string and leaves the flag at its default.
  for (const NumberCase& c : cases) {
    UString s;
    s.SetBase(c.base);
    s.SetWidth(c.width);
    s.SetFill(c.fill);
    EXPECT_EQ(c.write(s), c.text) << "base " << int(c.base) << " width " << int(c.width);
  }
}

// A value and its expected text, shared by the AppendScaled and AppendGrouped tables.
struct ScaledCase {
  unsigned long long value;
  const char* text;
};

// Values up to 1000 print plainly. Larger ones use K, M or G with two decimals, rounded, and
// trailing zeros dropped: 1234 gives 1.23K, 1236 gives 1.24K, 1001 gives 1.00K shown as "1K".
// 999999 rounds to "1000K" and does not become M.
TEST(UStringTest, AppendScaled) {
  const ScaledCase cases[] = {
      {0, "0"},
      {1000, "1000"},
      {1001, "1K"},
      {1500, "1.5K"},
      {1234, "1.23K"},
      {1236, "1.24K"},
      {2000, "2K"},
      {10000, "10K"},
      {999999, "1000K"},
      {1000000, "1M"},
      {2500000, "2.5M"},
      {1000000000, "1G"},
      {4294967295u, "4.29G"},
  };
  for (const ScaledCase& c : cases) {
    // Starting from "=" shows that AppendScaled appends rather than replacing.
    UString s("=");
    s.AppendScaled(c.value);
    EXPECT_EQ(Str(s), std::string("=") + c.text) << c.value;
  }
}

// AppendGrouped inserts a comma before each group of three digits counted from the right, so
// 1234567 gives "1,234,567" and 999 gets none.
TEST(UStringTest, AppendGrouped) {
  const ScaledCase cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {4294967295u, "4,294,967,295"},
  };
  for (const ScaledCase& c : cases) {
    UString s;
    s.AppendGrouped(c.value);
    EXPECT_EQ(Str(s), c.text) << c.value;
  }
}

TEST(UStringTest, WideTextIsConvertedAsUtf8) {
  const wxString wide = wxString::FromUTF8("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");  // "été €"
  // The constructor and << convert wide text to UTF-8 bytes. An empty wxString gives an empty
  // string and appends nothing.
  UString s(wide);
  EXPECT_EQ(Str(s), "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
  UString t("[");
  t << wide << "]";
  EXPECT_EQ(Str(t), "[\xC3\xA9t\xC3\xA9 \xE2\x82\xAC]");
  UString e(wxString{});
  EXPECT_EQ(e.length(), 0u);
  t << wxString{};
  EXPECT_EQ(Str(t), "[\xC3\xA9t\xC3\xA9 \xE2\x82\xAC]");
}

TEST(UStringTest, AppendingItselfDoublesTheText) {
  UString s("ab");
  // Appending a string to itself must read the source before growth replaces the buffer, so "ab"
  // becomes "abab".
  s << s;
  EXPECT_EQ(Str(s), "abab");
  EXPECT_EQ(s.ReplaceAll(s.PointerAt(2), "x"), 2u);  // pattern taken from its own text
  EXPECT_EQ(Str(s), "xx");
}

// Each case makes the "secret value" string give up its buffer. Every replacing case needs more
// than its capacity of 12, so a new buffer is needed. The watch covers 13 bytes, terminator
// included.
TEST(UStringTest, EveryBufferGivenUpIsZeroedBeforeItIsFreed) {
  if (!FreeWatch::Available()) GTEST_SKIP() << "needs the sanitizer allocator's free hook";
  struct {
    const char* what;
    void (*run)(UString*& s);  // gives up the buffer of s ("secret value")
  } cases[] = {
      {"destructor", [](UString*& s) { delete s; s = nullptr; }},
      {"growth", [](UString*& s) { *s << " and a longer tail"; }},
      {"resize", [](UString*& s) { s->Resize(100); }},
      {"SetString replacement", [](UString*& s) { s->SetString("a replacement longer than before"); }},
      {"assignment", [](UString*& s) { *s = UString("another, longer secret value"); }},
      {"move assignment", [](UString*& s) { *s = UString("x"); }},
      {"C string assignment", [](UString*& s) { *s = "a C string longer than the secret"; }},
      {"insert", [](UString*& s) { s->Insert(3, "inserted bytes", 14); }},
  };
  for (const auto& c : cases) {
    UString* s = new UString("secret value");
    // The watch must be set before the run, because the run is what frees the block.
    FreeWatch watch(s->c_str(), s->capacity() + 1);
    c.run(s);
    EXPECT_TRUE(watch.Freed()) << c.what;
    EXPECT_TRUE(watch.WasZero()) << c.what;
    // After the destructor case, s is null and this delete does nothing.
    delete s;
  }
}

}  // namespace

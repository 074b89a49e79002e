#include "storage/stored_text.h"

#include <gtest/gtest.h>
#include <wx/strconv.h>

#include <cstring>
#include <string>

#include "storage/ustring.h"

namespace {

// The wide text as UTF-8 bytes, for readable comparisons.
std::string Utf8(const wxString& s) {
  wxScopedCharBuffer b = s.utf8_str();
  return std::string(b.data(), b.length());
}

struct DecodeCase {
  const char* what;
  std::string stored;
  std::string utf8;  // the expected text, written in UTF-8
};

TEST(StoredTextTest, DecodesUtf8ElseCodePage1252) {
  const DecodeCase cases[] = {
      {"ASCII", "plain", "plain"},
      {"valid UTF-8", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"UTF-8 four-byte", "\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},
      {"1252: e-acute t e-acute", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {"1252: euro sign", "\x80", "\xE2\x82\xAC"},
      {"1252: curly quotes", "\x93x\x94", "\xE2\x80\x9Cx\xE2\x80\x9D"},
      {"1252: German", "Gr\xFC\xDF" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"overlong UTF-8 is not UTF-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"UTF-8 surrogate is not UTF-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"truncated UTF-8", "ab\xC3", "ab\xC3\x83"},
      {"above U+10FFFF is not UTF-8", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
      {"1252 undefined bytes as controls", "a\x81\x8D\x8F\x90\x9D\xE9",
       "a\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC3\xA9"},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"U+FFFD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(Utf8(DecodeStoredText(c.stored.c_str())), c.utf8) << c.what;
    EXPECT_EQ(Utf8(DecodeStoredText(c.stored.data(), c.stored.size())), c.utf8) << c.what;
  }
}

TEST(StoredTextTest, NullOrEmptyGivesAnEmptyText) {
  EXPECT_TRUE(DecodeStoredText(nullptr).empty());
  EXPECT_TRUE(DecodeStoredText("").empty());
  EXPECT_TRUE(DecodeStoredText("abc", 0).empty());
  EXPECT_TRUE(DecodeStoredText(nullptr, 4).empty());
}

TEST(StoredTextTest, CountedDecodingStopsAtTheCount) {
  EXPECT_EQ(Utf8(DecodeStoredText("\xE9t\xE9xyz", 3)), "\xC3\xA9t\xC3\xA9");
}

TEST(StoredTextTest, LegacyConverterIsCodePage1252BothWays) {
  wxMBConv& conv = LegacyCodePageConverter();
  EXPECT_EQ(&conv, &LegacyCodePageConverter());  // one process-wide converter
  const wxString text = wxString::FromUTF8("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
  wxCharBuffer bytes = text.mb_str(conv);
  ASSERT_TRUE(bytes.data());
  EXPECT_EQ(std::string(bytes.data(), bytes.length()), "\xE9t\xE9 \x80");
}

TEST(StoredTextTest, Utf8ByteLength) {
  struct {
    const char* utf8;
    size_t bytes;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 5},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x94\x91", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ByteLength(wxString::FromUTF8(c.utf8)), c.bytes) << c.utf8;
}

TEST(StoredTextTest, UStringRoundTripThroughWideText) {
  const char* stored = "Caf\xC3\xA9 \xE2\x82\xAC 5";
  UString s(DecodeStoredText(stored));
  EXPECT_STREQ(s.c_str(), stored);
  // Legacy text comes back as UTF-8.
  UString legacy(DecodeStoredText("Caf\xE9"));
  EXPECT_STREQ(legacy.c_str(), "Caf\xC3\xA9");
}

}  // namespace

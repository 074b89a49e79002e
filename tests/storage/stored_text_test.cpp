/*
 * Tests how stored bytes become wxString text: a text that is valid UTF-8 decodes as UTF-8, any
 * other decodes byte by byte through the process-wide code page 1252 converter. It also covers
 * Utf8ByteLength and SecretUtf8, which turn wide text back into UTF-8 in a SecureBuffer,
 * optionally NUL-terminated. The last test uses the secret-scan support to require that none of
 * these conversions frees a block still holding a copy of the secret.
 */
#include "storage/stored_text.h"

#include <gtest/gtest.h>
#include <wx/strconv.h>

#include <cstring>
#include <string>

#include "storage/secret_string.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"
#include "tests/support/secret_scan.h"

namespace {

// The wide text as UTF-8 bytes, for readable comparisons.
std::string Utf8(const wxString& s) {
  // utf8_str carries its own length, so the string keeps every byte.
  wxScopedCharBuffer b = s.utf8_str();
  return std::string(b.data(), b.length());
}

struct DecodeCase {
  const char* what;
  std::string stored;
  std::string utf8;  // the expected text, written in UTF-8
};

TEST(StoredTextTest, DecodesUtf8ElseCodePage1252) {
  // A single invalid sequence (overlong, surrogate, truncated, above the largest code point) sends
  // the whole text to code page 1252, so even its bytes that would pass as UTF-8 become one
  // character each.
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
    // The NUL-terminated and the counted forms must give the same text.
    EXPECT_EQ(Utf8(DecodeStoredText(c.stored.c_str())), c.utf8) << c.what;
    EXPECT_EQ(Utf8(DecodeStoredText(c.stored.data(), c.stored.size())), c.utf8) << c.what;
  }
}

TEST(StoredTextTest, NullOrEmptyGivesAnEmptyText) {
  EXPECT_TRUE(DecodeStoredText(nullptr).empty());
  EXPECT_TRUE(DecodeStoredText("").empty());
  EXPECT_TRUE(DecodeStoredText("abc", 0).empty());
  // A null pointer gives an empty text even with a nonzero count.
  EXPECT_TRUE(DecodeStoredText(nullptr, 4).empty());
}

TEST(StoredTextTest, CountedDecodingStopsAtTheCount) {
  // Only the first 3 bytes are read; they are not UTF-8, so they decode as code page 1252 and
  // "xyz" is never seen.
  EXPECT_EQ(Utf8(DecodeStoredText("\xE9t\xE9xyz", 3)), "\xC3\xA9t\xC3\xA9");
}

TEST(StoredTextTest, LegacyConverterIsCodePage1252BothWays) {
  wxMBConv& conv = LegacyCodePageConverter();
  // Two calls must return the same object.
  EXPECT_EQ(&conv, &LegacyCodePageConverter());  // one process-wide converter
  const wxString text = wxString::FromUTF8("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
  wxCharBuffer bytes = text.mb_str(conv);
  ASSERT_TRUE(bytes.data());
  // Encoding through the converter gives one byte per character again.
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
  // Counts the UTF-8 bytes, not the wide characters: the four-byte character gives 4.
  for (const auto& c : cases) EXPECT_EQ(Utf8ByteLength(wxString::FromUTF8(c.utf8)), c.bytes) << c.utf8;
}

TEST(StoredTextTest, UStringRoundTripThroughWideText) {
  const char* stored = "Caf\xC3\xA9 \xE2\x82\xAC 5";
  UString s(DecodeStoredText(stored));
  // Text stored in UTF-8 comes back unchanged, while legacy text comes back re-encoded as UTF-8
  // rather than as its original bytes.
  EXPECT_STREQ(s.c_str(), stored);
  // Legacy text comes back as UTF-8.
  UString legacy(DecodeStoredText("Caf\xE9"));
  EXPECT_STREQ(legacy.c_str(), "Caf\xC3\xA9");
}

TEST(StoredTextTest, DecodingTableIsThatOfTheLegacyConverter) {
  wxMBConv& conv = LegacyCodePageConverter();
  // Byte 0 is left out, since it would end the one-byte string.
  for (int c = 1; c < 256; ++c) {
    const char byte[2] = {static_cast<char>(c), 0};
    const wxString converted(byte, conv, 1);
    // The converter refuses the five bytes the code page leaves undefined.
    if (converted.empty()) continue;
    // A lone byte of 0x80 and above is no UTF-8: it decodes as code page 1252.
    EXPECT_EQ(DecodeStoredText(byte, 1), converted) << c;
  }
}

TEST(StoredTextTest, SecretUtf8IsTheTextInUtf8) {
  const char* texts[] = {"", "abc", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x94\x91!"};
  for (const char* t : texts) {
    SecureBuffer out;
    ASSERT_TRUE(SecretUtf8(wxString::FromUTF8(t), out)) << t;
    EXPECT_EQ(std::string(out.chars(), out.length()), t);
    SecureBuffer terminated;
    // With the third argument true a NUL follows the text, so chars() is a C string even for the
    // empty text, while length() still excludes the NUL.
    ASSERT_TRUE(SecretUtf8(wxString::FromUTF8(t), terminated, true)) << t;
    ASSERT_NE(terminated.data(), nullptr);
    EXPECT_STREQ(terminated.chars(), t);
    EXPECT_EQ(terminated.length(), std::strlen(t));
  }
  // A surrogate has no UTF-8.
  wxString lone;
  // A lone surrogate has no UTF-8 form, so SecretUtf8 fails leaving length 0, and Utf8ByteLength
  // gives 0.
  lone.append(1, wxUniChar(0xD800));
  SecureBuffer out;
  EXPECT_FALSE(SecretUtf8(lone, out));
  EXPECT_EQ(out.length(), 0u);
  EXPECT_EQ(Utf8ByteLength(lone), 0u);
}

// A password passes through these conversions many times (every cell the
// grid shows, every keystroke in a password field): none of them may
// leave a freed copy behind, whole or in part, in either form.
TEST(StoredTextTest, ConversionsFreeNoCopyOfTheText) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  // A 40-byte secret from the set, copied into a SecureBuffer as stored text.
  const std::size_t secret = set.Add("", 40);
  SecureBuffer stored;
  stored.Load(set.Text(secret), static_cast<uint32_t>(set.Length(secret)));
  SecureBuffer legacy;  // the same text after a byte of code page 1252
  // The leading 1252 byte makes the whole text invalid UTF-8, so it takes the byte-by-byte path.
  legacy.Load("\xE9", 1);
  legacy.Append(stored.data(), stored.length());

  secretmem::FreedSecretCount freed(set);
  // Between Start and Stop every freed block that still holds the secret is counted; all four
  // conversions run inside.
  freed.Start();
  wxString text = DecodeStoredText(stored.chars(), stored.length());
  wxString old_text = DecodeStoredText(legacy.chars(), legacy.length());
  const size_t length = Utf8ByteLength(text);
  SecureBuffer utf8;
  SecretUtf8(text, utf8, true);
  freed.Stop();

  EXPECT_EQ(freed.count(), 0u);
  EXPECT_EQ(length, set.Length(secret));
  EXPECT_EQ(std::string(utf8.chars(), utf8.length()), std::string(set.Text(secret)));
  // One character per byte on the legacy path: the secret's length plus the leading byte.
  EXPECT_EQ(old_text.length(), set.Length(secret) + 1);
  // Both strings hold the secret and are wiped before they go out of scope.
  WipeWxString(text);
  WipeWxString(old_text);
}

}  // namespace

#include "dialogs/password/record_field_limit.h"

#include <gtest/gtest.h>

namespace {

wxString Repeat(const wxString& piece, int times) {
  wxString out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(RecordFieldLimitTest, UtfEightBytesDecideNotCharacters) {
  const struct {
    const char* name;
    wxString value;
    bool fits;
    const char* counter;
  } cases[] = {
      {"empty", wxString(), true, "0 / 255"},
      {"255 ASCII", Repeat("a", 255), true, "255 / 255"},
      {"256 ASCII", Repeat("a", 256), false, "256 / 255"},
      // Two-byte characters: 127 of them and one ASCII letter are 255 bytes;
      // a 128th two-byte character brings 254 to 256.
      {"127 e-acute and a", Repeat(L"\u00e9", 127) + "a", true, "255 / 255"},
      {"128 e-acute", Repeat(L"\u00e9", 128), false, "256 / 255"},
      // An emoji is one character, 4 bytes (and two UTF-16 units).
      {"63 emoji and 3", Repeat(L"\U0001F600", 63) + "abc", true, "255 / 255"},
      {"64 emoji", Repeat(L"\U0001F600", 64), false, "256 / 255"},
      // A combining mark is a character of its own: e + U+0301 is 3 bytes.
      {"85 decomposed e-acute", Repeat(L"e\u0301", 85), true, "255 / 255"},
      {"85 decomposed and a", Repeat(L"e\u0301", 85) + "a", false, "256 / 255"},
      // Three-byte characters.
      {"85 CJK", Repeat(L"\u4e2d", 85), true, "255 / 255"},
      {"86 CJK", Repeat(L"\u4e2d", 86), false, "258 / 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecordFieldValueFits(c.value), c.fits);
    EXPECT_EQ(RecordFieldCounterText(c.value).utf8_string(), c.counter);
  }
}

}  // namespace

// Font descriptions of the statistics report, with the toolkit's fonts.
#include <gtest/gtest.h>
#include <wx/font.h>

#include <string>

#include "output/exchange/database_statistics.h"

namespace {

// The font description lists face, size, family, style and weight, "Underlined" when set, then the
// encoding number and " Encoding". Teletype and semibold print No-Family and No-Weight.
TEST(DescribeFontTest, FamiliesStylesWeightsAndUnderline) {
  struct Case {
    wxFontFamily family;
    wxFontStyle style;
    wxFontWeight weight;
    bool underlined;
    const char* face;
    const char* expected;
  };
  // The encoding part of the expected text comes from the toolkit's default encoding, so the
  // expectations hold whatever it is.
  const int encoding = static_cast<int>(wxFont::GetDefaultEncoding());
  const std::string tail = std::to_string(encoding) + " Encoding";
  const Case cases[] = {
      {wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "",
       "No-Name, 10, Sans-serif, Normal, Bold, "},
      {wxFONTFAMILY_ROMAN, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_LIGHT, true, "",
       "No-Name, 10, Serif, Italic, Light, Underlined, "},
      {wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_SEMIBOLD, false, "",
       "No-Name, 10, No-Family, Normal, No-Weight, "},
  };
  for (const Case& c : cases) {
    wxFont font(wxFontInfo(10).Family(c.family).Style(c.style).Weight(c.weight).Underlined(
        c.underlined));
    std::string out;
    DescribeFont(font, out);
    // The face name the toolkit picks for a family varies; compare after it.
    const std::string expected = std::string(c.expected) + tail;
    // Everything after the first ", " is compared, which skips the face name in both the output
    // and the expected text.
    const std::string after_face = out.substr(out.find(", ") + 2);
    EXPECT_EQ(after_face, expected.substr(expected.find(", ") + 2)) << out;
  }
}

}  // namespace

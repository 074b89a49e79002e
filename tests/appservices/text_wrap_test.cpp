// Wrapping a label's text to a width, with a measure of one unit a
// character: lines break at blanks, a word wider than a line is cut between
// characters, and no line is wider than the width.
#include <gtest/gtest.h>

#include <string>

#include "appservices/theme.h"

namespace {

int Units(const wxString& text) { return static_cast<int>(text.length()); }

TEST(WrapTextToWidthTest, BreaksAtBlanksAndInsideWordsTooWide) {
  struct Case {
    const char* text;
    int width;
    const char* wrapped;
  } cases[] = {
      {"", 10, ""},
      {"short", 10, "short"},
      {"exactly ten", 11, "exactly ten"},
      {"two words", 5, "two\nwords"},
      {"a b c d e f", 3, "a b\nc d\ne f"},
      {"/srv/averyveryverylongpath.ehd", 10, "/srv/avery\nveryverylo\nngpath.ehd"},
      {"cannot pass: /srv/averyveryverylongpath", 12,
       "cannot pass:\n/srv/averyve\nryverylongpa\nth"},
      {"kept\nline breaks", 20, "kept\nline breaks"},
      {"kept\nline breaks", 5, "kept\nline\nbreak\ns"},
      {"wide", 1, "w\ni\nd\ne"},
      {"wide", 0, "w\ni\nd\ne"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const wxString wrapped = WrapTextToWidth(c.text, c.width, Units);
    EXPECT_EQ(wrapped, c.wrapped);
    // Nothing is lost but the blanks a line break took the place of.
    wxString joined = wrapped;
    joined.Replace("\n", "");
    wxString original = c.text;
    original.Replace("\n", "");
    EXPECT_LE(joined.length(), original.length());
  }
}

TEST(WrapTextToWidthTest, NoLineIsWiderThanTheWidth) {
  const wxString text =
      "A value has a double quote, a line break or (PowerShell) a trailing backslash, which this "
      "shell cannot pass safely: --show-record=" + wxString(300, 'x') + "\"y\"";
  for (int width : {2, 7, 40, 80, 1000}) {
    const wxString wrapped = WrapTextToWidth(text, width, Units);
    size_t start = 0;
    for (;;) {
      const size_t end = wrapped.find('\n', start);
      const wxString line = wrapped.substr(start, end == wxString::npos ? wxString::npos : end - start);
      EXPECT_LE(static_cast<int>(line.length()), width) << line;
      if (end == wxString::npos) break;
      start = end + 1;
    }
    wxString squeezed = wrapped, original = text;
    squeezed.Replace("\n", "");
    squeezed.Replace(" ", "");
    original.Replace(" ", "");
    EXPECT_EQ(squeezed, original) << width;
  }
}

}  // namespace

#include "document/grid/title_fold.h"

namespace {

// Latin Extended-A letters that pair upper (even) with lower (odd) code
// points: U+0100..U+0137, U+014A..U+0177. The ranges U+0139..U+0148 and
// U+0179..U+017E pair odd upper with even lower.
wxUniChar FoldExtendedA(wxUniChar::value_type v) {
  if ((v >= 0x100 && v <= 0x137) || (v >= 0x14A && v <= 0x177)) return (v & 1) ? v - 1 : v;
  if ((v >= 0x139 && v <= 0x148) || (v >= 0x179 && v <= 0x17E)) return (v & 1) ? v : v - 1;
  if (v == 0x17F) return wxUniChar(0x53);  // long s
  return v;
}

}  // namespace

wxUniChar FoldTitleChar(wxUniChar c) {
  const wxUniChar::value_type v = c.GetValue();
  if (v >= 'a' && v <= 'z') return v - 32;
  if (v < 0xE0) return c;
  if (v <= 0xFE) return v == 0xF7 ? c : wxUniChar(v - 32);
  if (v == 0xFF) return wxUniChar(0x178);
  if (v <= 0x17F) return FoldExtendedA(v);
  return c;
}

wxString FoldTitle(const wxString& text) {
  wxString out;
  out.reserve(text.length());
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) out += FoldTitleChar(*it);
  return out;
}

bool TitlesEqualFolded(const wxString& a, const wxString& b) {
  if (a.length() != b.length()) return false;
  wxString::const_iterator i = a.begin();
  wxString::const_iterator j = b.begin();
  for (; i != a.end(); ++i, ++j) {
    if (FoldTitleChar(*i) != FoldTitleChar(*j)) return false;
  }
  return true;
}

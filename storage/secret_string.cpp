#include "storage/secret_string.h"

void WipeWxString(wxString& text) {
  for (wxString::iterator it = text.begin(); it != text.end(); ++it) *it = wxUniChar(0);
  text.clear();
}

void AssignSecret(wxString& to, const wxString& from) {
  if (&to == &from) return;
  WipeWxString(to);
  to.append(from);
}

void JoinCrLf(wxString& text) {
  const size_t n = text.length();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    const wxUniChar c = text[i];
    if (c == '\r' && i + 1 < n && text[i + 1] == '\n') continue;
    if (kept != i) text[kept] = c;
    ++kept;
  }
  // The characters past the new end are wiped before the string is cut.
  for (size_t i = kept; i < n; ++i) text[i] = wxUniChar(0);
  text.erase(kept);
}

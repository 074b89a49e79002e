/*
 * Decodes up to three 8-bit texts, joins them in order, and shows the result in a modal wxWidgets
 * message box that has no parent window.
 */
#include "storage/program_message.h"

#include <wx/msgdlg.h>
#include <wx/strconv.h>

namespace {

// OK button, exclamation icon, centred.
constexpr long kMessageStyle = wxOK | wxICON_EXCLAMATION | wxCENTRE;
static_assert(kMessageStyle == 0x105, "message box style");

wxString Decode(const char* text) {
  if (text == nullptr || *text == '\0') return wxString();
  wxString s = wxString::FromUTF8(text);
  // FromUTF8 gives an empty string for invalid UTF-8, so an empty result from a non-empty text
  // means the text is read again in code page 1252.
  if (s.empty()) {
    wxCSConv cp1252(wxFONTENCODING_CP1252);
    s = wxString(text, cp1252);
  }
  return s;
}

}  // namespace

wxString ProgramMessageText(const char* text1, const char* text2, const char* text3) {
  return Decode(text1) + Decode(text2) + Decode(text3);
}

void ProgramMessage(wxWindow* /*parent*/, const char* text1, const char* text2,
                    const char* text3) {
  wxMessageBox(ProgramMessageText(text1, text2, text3), wxString::FromUTF8("Program Message"),
               kMessageStyle, nullptr);
}

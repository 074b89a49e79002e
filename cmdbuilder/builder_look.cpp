/*
 * Colours, fonts and labels for builder windows, taken from the system's current light or dark
 * appearance and its default GUI font. Each colour function reads the appearance again on every
 * call, so a label only follows an appearance change when its colour is asked for again.
 */
#include "cmdbuilder/builder_look.h"

#include <wx/settings.h>
#include <wx/stattext.h>

namespace {

bool IsDark() { return wxSystemSettings::GetAppearance().IsDark(); }

}  // namespace

wxColour BuilderSecondaryTextColour() {
  return IsDark() ? wxColour(168, 174, 184) : wxColour(91, 99, 110);
}

wxColour BuilderWarningTextColour() {
  return IsDark() ? wxColour(242, 177, 75) : wxColour(154, 91, 0);
}

wxStaticText* MakeBuilderHeading(wxWindow* parent, const wxString& text, bool larger) {
  auto* label = new wxStaticText(parent, wxID_ANY, text);
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  // Weight 700 is bold. The larger form multiplies the default point size, so a 9-point default
  // becomes about 10.35 points.
  font.SetNumericWeight(700);
  if (larger) font.SetFractionalPointSize(font.GetFractionalPointSize() * 1.15);
  label->SetFont(font);
  return label;
}

wxStaticText* MakeBuilderNote(wxWindow* parent, const wxString& text, int wrapDip) {
  auto* label = new wxStaticText(parent, wxID_ANY, text);
  label->SetForegroundColour(BuilderSecondaryTextColour());
  if (wrapDip > 0) label->Wrap(parent->FromDIP(wrapDip));
  return label;
}

wxFont MakeBuilderMonospaceFont() {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  return wxFont(wxFontInfo(font.GetFractionalPointSize()).Family(wxFONTFAMILY_TELETYPE));
}

wxBitmapBundle BuilderIcon(const char*, int) { return wxBitmapBundle(); }

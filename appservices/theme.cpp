#include "appservices/theme.h"

#include <wx/settings.h>
#include <wx/stattext.h>

#include "appservices/icons/icon_bundles.h"

wxColour SecondaryTextColour() { return SecondaryTextColour(IsDarkAppearance()); }

wxColour SecondaryTextColour(bool dark) {
  return dark ? wxColour(168, 174, 184) : wxColour(91, 99, 110);
}

wxColour WarningTextColour() { return WarningTextColour(IsDarkAppearance()); }

wxColour WarningTextColour(bool dark) {
  return dark ? wxColour(242, 177, 75) : wxColour(154, 91, 0);
}

wxStaticText* MakeLabel(wxWindow* parent, const wxString& text, bool larger) {
  auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0,
                                 "staticText");
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.SetNumericWeight(wxFONTWEIGHT_BOLD);
  if (larger) font = font.Scaled(1.15f);
  label->SetFont(font);
  return label;
}

wxStaticText* MakeSecondaryLabel(wxWindow* parent, const wxString& text, int wrap_dip) {
  auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0,
                                 "staticText");
  label->SetForegroundColour(SecondaryTextColour());
  if (wrap_dip > 0) label->Wrap(label->FromDIP(wrap_dip));
  return label;
}

wxFont MakeMonospaceFont() {
  const wxFont gui = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  wxFontInfo info(gui.GetFractionalPointSize());
  info.Family(wxFONTFAMILY_TELETYPE);
  return wxFont(info);
}

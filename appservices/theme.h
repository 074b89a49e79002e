// The look shared by every window: bold headings, secondary notes, the
// monospace font and the theme colours of the light and dark appearance.
#ifndef TULMORA_APPSERVICES_THEME_H
#define TULMORA_APPSERVICES_THEME_H

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

class wxStaticText;
class wxWindow;

// Muted text: (168, 174, 184) in the dark appearance, (91, 99, 110) in the
// light one.
wxColour SecondaryTextColour();
wxColour SecondaryTextColour(bool dark);
// Warnings in dialogs: (242, 177, 75) dark, (154, 91, 0) light.
wxColour WarningTextColour();
wxColour WarningTextColour(bool dark);

// A new heading label (name "staticText") in the system's default GUI font
// made bold (weight 700), scaled by 1.15 when larger is set.
wxStaticText* MakeLabel(wxWindow* parent, const wxString& text, bool larger);

// A new label in the default font drawn in SecondaryTextColour; when
// wrap_dip is above 0 the text wraps at that many device-independent pixels.
wxStaticText* MakeSecondaryLabel(wxWindow* parent, const wxString& text, int wrap_dip);

// A new fixed-pitch (teletype family) font at the fractional point size of
// the system's default GUI font.
wxFont MakeMonospaceFont();

#endif  // TULMORA_APPSERVICES_THEME_H

// The look shared by every window: bold headings, secondary notes, the
// monospace font and the theme colours of the light and dark appearance.
#ifndef TULMORA_APPSERVICES_THEME_H
#define TULMORA_APPSERVICES_THEME_H

#include <functional>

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
// The grid's colours where the user chose none: the theme's text and
// background of entry fields, and for every second row (when rows are
// shaded) a pale yellow on a light theme or a slightly lighter background
// on a dark one.
wxColour GridTextColour();
wxColour GridBackgroundColour();
wxColour AlternateRowColour();
wxColour AlternateRowColour(bool dark, const wxColour& background);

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

// text broken into lines no wider than width, as measure (the width of a
// piece of text) tells: a line breaks at a blank, which the line break
// takes the place of, and a word wider than width alone breaks between two
// characters. Line breaks in text stay. A single character wider than width
// still takes a line of its own.
wxString WrapTextToWidth(const wxString& text, int width,
                         const std::function<int(const wxString&)>& measure);
// The same measured in window's font.
wxString WrapTextToWidth(const wxWindow* window, const wxString& text, int width);

#endif  // TULMORA_APPSERVICES_THEME_H

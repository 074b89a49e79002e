// The look of the Command Builder's windows: headings, secondary notes,
// warnings, the monospace font and icons, after the program's shared look
// (bold headings, secondary text and warning colours by light or dark
// appearance). Kept in one place so the dialog follows the shared icon set
// and label functions as they become available to this layer.
#ifndef TULMORA_CMDBUILDER_BUILDER_LOOK_H
#define TULMORA_CMDBUILDER_BUILDER_LOOK_H

#include <wx/bmpbndl.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

class wxStaticText;
class wxWindow;

wxColour BuilderSecondaryTextColour();
wxColour BuilderWarningTextColour();
// A bold heading, 1.15 times larger when larger is set.
wxStaticText* MakeBuilderHeading(wxWindow* parent, const wxString& text, bool larger);
// A note in the secondary colour, wrapped at wrapDip when it is above 0.
wxStaticText* MakeBuilderNote(wxWindow* parent, const wxString& text, int wrapDip);
wxFont MakeBuilderMonospaceFont();
// The named icon at size pixels; an empty bundle when it is not available.
wxBitmapBundle BuilderIcon(const char* name, int size);

#endif  // TULMORA_CMDBUILDER_BUILDER_LOOK_H

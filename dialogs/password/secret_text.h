// Keeping secrets out of places other programs can read.
//
// On X11 a text control that selects text offers it to every other program
// as the PRIMARY selection (what a middle click pastes). A secret control
// must never do that: KeepOffPrimarySelection marks the control so that a
// request for PRIMARY while it owns the selection is refused, and the
// selected text never leaves the process. Selecting, typing over a
// selection and pasting into the control work as before.
#ifndef TULMORA_DIALOGS_PASSWORD_SECRET_TEXT_H
#define TULMORA_DIALOGS_PASSWORD_SECRET_TEXT_H

#include <wx/string.h>

class wxTextCtrl;

// Call once, right after the control is created.
void KeepOffPrimarySelection(wxTextCtrl* control);

// Overwrites the characters of text in place, then empties it.
void WipeWxString(wxString& text);

#endif  // TULMORA_DIALOGS_PASSWORD_SECRET_TEXT_H

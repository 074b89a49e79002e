// Text controls that hold secrets: kept out of places other programs can
// read, and read and written without stray copies.
//
// On X11 a text control that selects text offers it to every other program
// as the PRIMARY selection (what a middle click pastes). A secret control
// must never do that: KeepOffPrimarySelection marks the control so that a
// request for PRIMARY while it owns the selection is refused, and the
// selected text never leaves the process. Selecting, typing over a
// selection and pasting into the control work as before.
//
// The toolkit's GetValue and ChangeValue pass a control's text through
// temporary copies (a UTF-8 duplicate of the entry's text, the conversions
// between UTF-8 and wxString) that are freed unwiped. GetSecretText and
// SetSecretText read the entry's own text and write it from a wiped UTF-8
// buffer instead; the entry's text buffer wipes what it gives up. The
// caller wipes the wxString it gets (WipeWxString).
#ifndef TULMORA_APPSERVICES_SECRET_TEXT_H
#define TULMORA_APPSERVICES_SECRET_TEXT_H

#include <wx/string.h>

#include "storage/secret_string.h"

class wxTextCtrl;

// Call once, right after the control is created.
void KeepOffPrimarySelection(wxTextCtrl* control);

// The text of a single-line control.
wxString GetSecretText(const wxTextCtrl* control);
// Sets the text of a single-line control without a change event.
void SetSecretText(wxTextCtrl* control, const wxString& text);

// The text control would hold, value being its text, once pasted replaced
// its selection: a paste judged as one edit. Made in one block of its final
// size, as a password may be pasted; the caller wipes it.
wxString TextAfterPaste(const wxTextCtrl* control, const wxString& value, const wxString& pasted);

#endif  // TULMORA_APPSERVICES_SECRET_TEXT_H

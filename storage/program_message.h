// The program's one message box for failures and notes.
#ifndef TULMORA_STORAGE_PROGRAM_MESSAGE_H
#define TULMORA_STORAGE_PROGRAM_MESSAGE_H

#include <wx/string.h>

class wxWindow;

// The text the box shows: the three 8-bit texts joined in order, each decoded
// as UTF-8 (a null text counts as empty; a text that is not valid UTF-8 is
// read in code page 1252 so that it is never lost).
wxString ProgramMessageText(const char* text1, const char* text2, const char* text3);

// Shows ProgramMessageText in a modal box with the caption "Program Message",
// an OK button and the exclamation icon, centred, and returns when the user
// closes it. The parent is not used: the box has no parent window. Callers
// with a single text pass a blank as the second and third.
void ProgramMessage(wxWindow* parent, const char* text1, const char* text2 = nullptr,
                    const char* text3 = nullptr);

#endif  // TULMORA_STORAGE_PROGRAM_MESSAGE_H

// The clipboard commands: every copy of a record value goes through
// CopyToClipboard, which puts the text on the system clipboard (the X11
// CLIPBOARD selection, never PRIMARY; with the hint that keeps clipboard
// managers from storing it, see secret_text_data.h), remembers it as the
// main window's pending copy and arms the one-shot clear timer. When the
// timer fires, and when the databases are locked or the program closes,
// ClearClipboardIfUnchanged empties the clipboard only if it still holds
// exactly the remembered text, so that anything copied since in another
// program survives.
#ifndef TULMORA_DOCUMENT_CLIPBOARD_CLIPBOARD_COMMANDS_H
#define TULMORA_DOCUMENT_CLIPBOARD_CLIPBOARD_COMMANDS_H

#include <wx/string.h>

// Clear times above this many seconds are taken as this (the delay must fit
// a 32-bit millisecond count).
constexpr int kLongestClipboardClearSeconds = 2147483;

// Puts text on the clipboard; true when it is there. On failure a message
// box says "Failed to open clipboard\n" or "Failed to put text on
// clipboard\n" and nothing else changes.
bool CopyToClipboard(const wxString& text);
// Empties the clipboard when it still holds the pending copy; forgets the
// pending copy in every case. The one clearing of the program: the main
// window runs it when its clear timer fires, on Lock and automatic lock,
// and when it closes.
void ClearClipboardIfUnchanged();
// Clear Clipboard (command 126): empties the clipboard whatever it holds,
// forgets the pending copy and stops the timer.
void ClearClipboardCommand();
// Copy Cell (command 19), Copy Username (133) and Copy Password (134).
void CopyCellCommand();
void CopyUsernameCommand();
void CopyPasswordCommand();
// The status text after Copy Password with a clear time of seconds.
wxString PasswordCopiedStatusText(int seconds);

#endif  // TULMORA_DOCUMENT_CLIPBOARD_CLIPBOARD_COMMANDS_H

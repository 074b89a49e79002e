// Helpers of the dialog window tests: running the event loop until
// something happens, real mouse clicks and keys (XTest through
// wxUIActionSimulator), the clipboard, and reading the X11 PRIMARY
// selection from another program (xclip) while this process serves it.
#ifndef TULMORA_TESTS_DIALOGS_UI_TEST_HELPERS_H
#define TULMORA_TESTS_DIALOGS_UI_TEST_HELPERS_H

#include <functional>
#include <string>

#include <wx/string.h>

class wxWindow;

namespace dialogs_test {

// Runs the event loop until done() holds or timeout_ms pass; returns
// done().
bool RunUntil(const std::function<bool()>& done, int timeout_ms = 30000);
// Syncs with the X server and runs events until nothing is pending
// (uitest::Settle): after a key, a click or a direct change to a window.
void Settle();

// Moves the pointer to the middle of window and clicks the left button.
void Click(wxWindow* window);
// Types text (ASCII) into the focused window, one key at a time.
void Type(const std::string& text);
// Presses a key with modifiers (wxMOD_*) on the focused window.
void Key(int keycode, int modifiers = 0);
// Waits until window has the keyboard focus (after focusing it, and with
// the pointer on it, since no window manager runs).
bool FocusForKeys(wxWindow* window);

// The same without any fixed wait: moves the pointer onto window, waits
// until it is there, clicks, and runs the event loop until done() holds
// (timeout_ms at most); returns done().
bool ClickUntil(wxWindow* window, const std::function<bool()>& done, int timeout_ms = 20000);
// Types text (ASCII) into the focused window and runs the event loop until
// done() holds; returns done().
bool TypeUntil(const std::string& text, const std::function<bool()>& done,
               int timeout_ms = 20000);

// Puts text on the CLIPBOARD selection (owned by this process).
bool SetClipboardText(const wxString& text);

// What another program gets when it asks for a selection ("primary" or
// "clipboard") as text: runs "xclip -o -selection <name>" while this
// process keeps serving its event loop. exit_status gets xclip's status
// (non-zero when nothing could be had).
std::string ReadSelection(const char* name, int* exit_status = nullptr);
inline std::string ReadPrimarySelection(int* exit_status = nullptr) {
  return ReadSelection("primary", exit_status);
}

// Saves a picture of window (its frame as drawn on screen) as a PNG, for a
// person to look at; returns false on failure.
bool SaveScreenshot(wxWindow* window, const std::string& path);

}  // namespace dialogs_test

#endif  // TULMORA_TESTS_DIALOGS_UI_TEST_HELPERS_H

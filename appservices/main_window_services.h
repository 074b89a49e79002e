// MainWindowServices: what the rest of the program uses of the one main
// window, without knowing the main window's class.
//
// The main window (MainFrame, built on this library) implements this
// interface and registers itself with SetMainWindow when it is built; it
// unregisters (SetMainWindow(nullptr)) at the start of its destruction. Code
// below the main window (documents, dialogs, printing and data exchange)
// reaches it only through MainWindow(), which is null before the main window
// exists and after it is gone: every user checks for null, and the status
// helpers below do nothing while it is null.
//
// The services:
//   - ParentFrame: the AUI MDI parent frame in which document windows live;
//     ActiveChild: its active MDI child (the document window the user works
//     in), or null.
//   - the status window (StatusFrame) and its read-only text, to which status
//     lines are appended (never rewritten; see StatusOut below);
//   - status bar field 0, which takes the transient messages of the record
//     commands and keeps them until the next write (fields 1 to 4 belong to
//     the main window's once-a-second refresh);
//   - the event monitor (StatusPanel), fed by long operations through
//     EventMonitorProgress (event_monitor_progress.h);
//   - the clipboard clear timer (timer id 92, one-shot, started only by the
//     clipboard copy) and the pending copy: the text the program last put on
//     the clipboard, empty when none is pending;
//   - the default grid fonts and colours that every document's grid takes
//     where its database's settings record stores none;
//   - the automatic lock: after its delay changed, RestartAutoLock counts the
//     idle time from now and stops or starts the 15-second check.
//
// GUI thread only.
#ifndef TULMORA_APPSERVICES_MAIN_WINDOW_SERVICES_H
#define TULMORA_APPSERVICES_MAIN_WINDOW_SERVICES_H

#include <cstdint>
#include <string>
#include <type_traits>

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

#include "storage/ustring.h"

class StatusFrame;
class StatusPanel;
class wxAuiMDIChildFrame;
class wxAuiMDIParentFrame;
class wxTextCtrl;
class wxTimer;

// Timer id of the clipboard clear timer.
constexpr int kClipboardTimerId = 92;

class MainWindowServices {
 public:
  virtual ~MainWindowServices();

  // The main window as the MDI parent of the document windows.
  virtual wxAuiMDIParentFrame* ParentFrame() = 0;
  // The active document window, or null.
  virtual wxAuiMDIChildFrame* ActiveChild() = 0;

  // The status window (hidden or shown) and its text control; null only
  // while the main window is being built or taken down.
  virtual StatusFrame* StatusWindow() = 0;
  virtual wxTextCtrl* StatusText() = 0;

  // Sets the text of status bar field 0.
  virtual void SetStatusField0(const wxString& text) = 0;

  // The event monitor; null only while the main window is being built or
  // taken down.
  virtual StatusPanel* EventMonitor() = 0;

  // The clipboard clear timer and the pending copy.
  virtual wxTimer& ClipboardTimer() = 0;
  virtual wxString& PendingCopy() = 0;

  // Default grid look: text font and hyperlink font (the system's default
  // GUI font), grid line colour and text colour (black), hyperlink colour
  // (blue, 0,0,255). The main window makes them once.
  virtual const wxFont& DefaultGridTextFont() = 0;
  virtual const wxFont& DefaultHyperlinkFont() = 0;
  virtual const wxColour& DefaultGridLineColour() = 0;
  virtual const wxColour& DefaultGridTextColour() = 0;
  virtual const wxColour& DefaultHyperlinkColour() = 0;

  // After the auto-lock delay changed to minutes: the last-activity time
  // becomes now; the 15-second auto-lock timer is stopped when minutes is
  // below 1, else started again (15,000 ms, repeating). A window without an
  // automatic lock does nothing.
  virtual void RestartAutoLock(int minutes);

  // A key pressed in another of the program's windows that is no document
  // (the event monitor): runs the main window's command of that shortcut
  // as the key in the main window would (Ctrl+Shift+L, Ctrl+Q...). True
  // when the key is such a shortcut (run, or refused as its rule says); a
  // window without shortcuts says false.
  virtual bool RunShortcut(int key_code, int modifiers);
};

// The registered main window, or null.
MainWindowServices* MainWindow();
// Registers the main window (null unregisters it).
void SetMainWindow(MainWindowServices* window);

// Appending to the status window. A line is written as its pieces followed
// by "\n"; integers are written in decimal. While no main window is
// registered (or it has no status text) everything is dropped. Writing never
// shows the window and never fails.
//
//   StatusOut() << "Added entry " << title << " to the database\n";
class StatusStream {
 public:
  StatusStream& operator<<(const wxString& text);
  StatusStream& operator<<(const char* text);  // UTF-8 (else code page 1252)
  StatusStream& operator<<(const UString& text);
  StatusStream& operator<<(const std::string& text);  // UTF-8 (else code page 1252)
  StatusStream& operator<<(char c);
  template <typename N, typename = std::enable_if_t<std::is_integral_v<N> &&
                                                    !std::is_same_v<N, char> &&
                                                    !std::is_same_v<N, bool>>>
  StatusStream& operator<<(N value) {
    if constexpr (std::is_signed_v<N>) return AppendSigned(static_cast<long long>(value));
    else return AppendUnsigned(static_cast<unsigned long long>(value));
  }

 private:
  StatusStream& AppendSigned(long long value);
  StatusStream& AppendUnsigned(unsigned long long value);
};
StatusStream StatusOut();

// One whole status line: prefix, text and "\n". The three prefixes of
// failures, doubts and explanations.
void StatusLine(const wxString& text);
void StatusError(const wxString& text);    // "ERROR: " + text
void StatusWarning(const wxString& text);  // "WARNING: " + text
void StatusNote(const wxString& text);     // "NOTE: " + text
// The status window's warning that secret memory could not be locked in RAM.
inline constexpr const char* kSecretLockWarning =
    "Secret memory could not all be locked in RAM: the locked-memory limit (ulimit -l) is "
    "reached. Secrets stay out of core files but may be written to swap.";
// Says the warning above, once in the process's life, when a page of secret
// memory could not be locked (secret_memory.h). True when it was said now.
bool ReportSecretLockFailure();

// Status bar field 0, when a main window is registered.
void SetStatusField0(const wxString& text);

// Sets the check mark of the main window's menu item id (when it is a check
// or radio item) to state and runs its command at once, as if the user had
// clicked it; the command event carries 1 for state set, else 0. Nothing
// while no main window is registered.
void SendToggleCommand(int id, bool state);

#endif  // TULMORA_APPSERVICES_MAIN_WINDOW_SERVICES_H

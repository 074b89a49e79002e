// MainFrame: the program's one main window.
//
// An AUI multiple-document parent frame whose tabs hold one document window
// per open database. It owns the menu bar, the accelerators, the tool bar,
// the five-field status bar, the four timers (clipboard clear 92, automatic
// lock 93, MAC sealing 95, status refresh 142), the status window and the
// event monitor. Every menu, tool and accelerator command arrives through
// its one event table.
//
// Closing documents (Lock, automatic lock) and closing the window (Exit, the
// close box) never free a document under a command that holds it: they go
// through RunWhenFree (appservices/command_hold.h) and wait for the holds.
// An automatic lock that waits for a command ends the command's unanswered
// dialogs with their cancelling answer (appservices/lock/
// unanswered_dialogs.h), and every lock lets go of the mouse before it tears
// windows down (appservices/lock/pointer_release.h). A cell being edited is
// saved as Enter saves it when the window closes, and dropped by the lock.
// Every input to any window of the process meets the lock's due check
// (NoteUserInput) before GTK dispatches it (appservices/lock/
// toolkit_input_watch.h); the whole gesture the first input after the lock
// time begins is dropped (appservices/lock/lock_gesture.h). A close request
// from outside (the close box, Alt+F4) meets the same check: after the lock
// time it locks, and within a dropped gesture it does nothing.
#ifndef TULMORA_APP_MAIN_FRAME_H
#define TULMORA_APP_MAIN_FRAME_H

#include <wx/aui/aui.h>
#include <wx/aui/tabmdi.h>
#include <wx/font.h>
#include <wx/colour.h>
#include <wx/timer.h>

#include <cstdint>
#include <string>
#include <vector>

#include "appservices/main_window_services.h"

class AdduserPanel;
class EditTabPanel;

class NewDatabasePanel;
class UnlockDialog;

class MainFrame : public wxAuiMDIParentFrame, public MainWindowServices {
 public:
  MainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
            const wxSize& size, long style);
  ~MainFrame() override;

  // (Re)creates the tool bar.
  void BuildToolBar();

  // A command event fenced off by a long operation (CommandFenced,
  // app/command_rules.h) is refused here, whichever way it came (menu,
  // tool, shortcut, accelerator, a button that sends it), before any
  // handler sees it; the status bar says why.
  bool ProcessEvent(wxEvent& event) override;

  // Refreshes the title and status fields 1 to 4. Never installs a
  // document's key or changes the current document.
  void UpdateStatusBar();

  // Closes every open database and wipes the keys; message (may be null) is
  // written to the cleared status window. Waits while a command holds a
  // document and runs from the event loop once the holds are gone.
  void CloseAllDatabases(const char* message);

  // Last-activity time of the automatic lock, on the activity clock
  // (app/activity_clock.h).
  std::int64_t LastActivity() const { return last_activity_; }
  void SetLastActivity(std::int64_t seconds) { last_activity_ = seconds; }

  // Input of the user reaches the program. When the automatic lock is
  // already due (the machine wakes from a suspend past the lock time, or
  // the timer has not come round yet) the input does not count: the lock
  // runs from the event loop right after, and false tells the caller to
  // drop the input. Otherwise the result is true, and input that is
  // activity (a key press, button press, wheel turn or pointer movement)
  // becomes the new last activity.
  bool NoteUserInput(bool activity);

  // True when the automatic lock is on, a database is open and nobody has
  // been active for the lock time.
  bool AutoLockIsDue() const;

  // Empties the clipboard when it still holds the text the program copied
  // last (the pending copy), and forgets that text: the clipboard clearing
  // of document/clipboard, on this window's pending copy.
  void ClearClipboardIfUnchanged();

  // The ids reserved for the document-switching accelerators.
  int NextDocumentId() const { return next_document_id_; }
  int PreviousDocumentId() const { return previous_document_id_; }

  // Timers (null after the window closed).
  wxTimer* AutoLockTimer() const { return auto_lock_timer_; }

  // Show Access Log (mode 0) and Verify Access Log (mode 1) of the active
  // database, into the cleared status window.
  void ReviewAccessLog(int mode);

  // The Preferences and Add User dialogs, built once and hidden between
  // uses.
  EditTabPanel* PreferencesDialog() {
    BuildReusedDialogs();
    return preferences_;
  }
  AdduserPanel* AddUserDialog() {
    BuildReusedDialogs();
    return add_user_;
  }

  // Runs a new unlock dialog preset with preset_path (may be empty) and
  // opens the database it unlocked in a new document window.
  void OpenDatabase(const wxString& preset_path);
  // The dialogs the main window made for the File menu's New and Open.
  NewDatabasePanel* NewDatabaseDialog() {
    BuildReusedDialogs();
    return new_database_;
  }
  UnlockDialog* LastUnlockDialog() {
    BuildReusedDialogs();
    return unlock_dialog_;
  }
  // Builds, hidden, the dialogs the window reuses (Preferences, Add User,
  // Create Database, Unlock Database) the first time it is called. The
  // window calls it just after it first shows, so that building them does
  // not keep the window from showing; every use of them calls it first.
  void BuildReusedDialogs();

  void OnNextDocument(wxCommandEvent& event);
  void OnPreviousDocument(wxCommandEvent& event);

 // MainWindowServices.
  wxAuiMDIParentFrame* ParentFrame() override;
  wxAuiMDIChildFrame* ActiveChild() override;
  StatusFrame* StatusWindow() override;
  wxTextCtrl* StatusText() override;
  void SetStatusField0(const wxString& text) override;
  StatusPanel* EventMonitor() override;
  wxTimer& ClipboardTimer() override;
  wxString& PendingCopy() override;
  const wxFont& DefaultGridTextFont() override;
  const wxFont& DefaultHyperlinkFont() override;
  const wxColour& DefaultGridLineColour() override;
  const wxColour& DefaultGridTextColour() override;
  const wxColour& DefaultHyperlinkColour() override;
  void RestartAutoLock(int minutes) override;
  bool RunShortcut(int key_code, int modifiers) override;

 private:
  void CreateStatusLine();
  // Status bar field 0 as at start: the program title. A database that
  // opens or is created replaces what an earlier command left there (such
  // as the Lock's "Locked").
  void ShowProgramTitleInField0();
  // After a database was opened or made: the program's title, or at the
  // first one of the run, when freed memory is not wiped, that warning.
  void ShowField0AfterOpening();
  // Gives the status bar's fields their widths: the fixed fields at least
  // as wide as their texts at the bar's font.
  void LayOutStatusFields();
  // The lock itself, when no command holds a document.
  void CloseAllDatabasesNow(const std::string* message);
  // The automatic lock when it is due: at once, or once the commands that
  // hold documents have finished, their unanswered dialogs ended.
  void StartAutoLock();
  // After the automatic lock: ends the modal dialogs left open with their
  // cancelling answer (appservices/lock/unanswered_dialogs.h).
  void EndDialogsLeftOpen();
  void SelectDocumentTab(int step);
  // Gives the menu item and the tool of a command the enabled state its
  // rule decided (app/command_rules.h).
  void ShowCommandState(int id, bool enabled);
  // Every ruled command's menu item and tool as its rule says now.
  void ShowRuledCommandStates();
  void OnIdle(wxIdleEvent& event);

  void OnClose(wxCloseEvent& event);
  // Every keyboard shortcut of the main window: decided by its command's
  // rule at the moment it is pressed; runs the shortcuts that a focused
  // text field's input method would take.
  void OnCharHook(wxKeyEvent& event);
  // Whether the shortcut's command may run now (its rule; its menu item
  // and tool follow); when not, fenced_said tells whether field 0 now says
  // why.
  bool ShortcutAllowedNow(int command, bool* fenced_said);
  void OnExit(wxCommandEvent& event);
  void OnLock(wxCommandEvent& event);
  void OnAutoLockTimer(wxTimerEvent& event);
  void OnMacTimer(wxTimerEvent& event);
  void OnStatusTimer(wxTimerEvent& event);
  void OnClipboardTimer(wxTimerEvent& event);
  void OnDpiChanged(wxDPIChangedEvent& event);
  void OnDisplayChanged(wxDisplayChangedEvent& event);
  void OnViewStatusWindow(wxCommandEvent& event);
  void OnCloseStatusWindow(wxCommandEvent& event);
  void OnClearStatusWindow(wxCommandEvent& event);
  void OnToolbar(wxCommandEvent& event);
  void OnShowPasswords(wxCommandEvent& event);
  void OnDetailsPane(wxCommandEvent& event);
  void OnOnlineHelp(wxCommandEvent& event);
  // Records > Open Website Link (135): the selected record's link, in the
  // browser after a question.
  void OnOpenWebsiteLink(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnUpdateDatabaseOpen(wxUpdateUIEvent& event);
  void OnUpdateRecordSelected(wxUpdateUIEvent& event);
  // Users and Security menus (app/security/), Preferences.
  void OnAddUser(wxCommandEvent& event);
  void OnRemoveUser(wxCommandEvent& event);
  void OnNewDatabase(wxCommandEvent& event);
  void OnOpenDatabase(wxCommandEvent& event);
  void OnListUsers(wxCommandEvent& event);
  void OnAccessLog(wxCommandEvent& event);
  void OnInFileAccessLog(wxCommandEvent& event);
  void OnShowAccessLog(wxCommandEvent& event);
  void OnVerifyAccessLog(wxCommandEvent& event);
  void OnSelfDestructSettings(wxCommandEvent& event);
  void OnPreferences(wxCommandEvent& event);
  // Tools > Generate Password.
  void OnGeneratePassword(wxCommandEvent& event);

  wxTimer* clipboard_timer_ = nullptr;
  wxTimer* auto_lock_timer_ = nullptr;
  wxTimer* mac_timer_ = nullptr;
  wxTimer* status_timer_ = nullptr;
  // The status field widths last set.
  std::vector<int> status_widths_;
  std::int64_t last_activity_ = 0;
  wxString pending_copy_;
  StatusFrame* status_frame_ = nullptr;
  wxTextCtrl* status_text_ = nullptr;
  StatusPanel* event_monitor_ = nullptr;
  EditTabPanel* preferences_ = nullptr;
  AdduserPanel* add_user_ = nullptr;
  NewDatabasePanel* new_database_ = nullptr;
  UnlockDialog* unlock_dialog_ = nullptr;
  bool reused_dialogs_built_ = false;
  bool freed_memory_line_shown_ = false;
  wxFont grid_text_font_;
  wxFont hyperlink_font_;
  wxFont monospace_font_;
  wxColour grid_line_colour_;
  wxColour grid_text_colour_;
  wxColour hyperlink_colour_;
  int next_document_id_ = wxID_NONE;
  int previous_document_id_ = wxID_NONE;
  bool closing_ = false;
  // The listener of the documents' busy state (long_operation.h).
  int busy_listener_ = 0;
  // An automatic lock asked by input that came after the lock time, not
  // yet run.
  bool auto_lock_asked_ = false;

  wxDECLARE_EVENT_TABLE();
};

// The main window, or null before it is built and from the start of its
// destruction.
MainFrame* TheMainFrame();

// SendToggleCommand (appservices/main_window_services.h) runs the main window's
// check commands as if their menu items were clicked.

#endif  // TULMORA_APP_MAIN_FRAME_H

// WinApp: the application object, and the program's start and end.
//
// Start (StartProgram, run by WinApp::OnInit):
//   0. Secrets are kept out of core files and away from debuggers before
//      the first one exists: the process is made not dumpable, its core
//      limit 0, and secret memory comes from the locked pool
//      (storage/core_dump_guard.h; TLMR_CORE_DUMPS=1 keeps cores possible).
//      When freed memory is not wiped in this run (storage/freed_memory.h),
//      the standard error says so once, with the reason.
//   1. TLMR_FIPS decides the crypto mode: exactly "1" FIPS, exactly "0" no
//      FIPS, anything else (also unset) the system's choice.
//   2. The cryptography starts; on failure the reason is shown in an error
//      box captioned "Tulmora" with no parent and the program ends: no
//      window, no settings, no folders or files.
//   3. The settings are loaded (per-user folders, configuration file, the
//      first argument as documents folder). The toolkit's recent-files list
//      is turned off, so that no file chooser of the program names its
//      files there (recent_files_off.h).
//   4. The main window is made, sized from the saved size or four fifths of
//      its display's work area (at least 640 x 420 DIP, never larger than
//      the work area), centred, kept on the display, and shown. When freed
//      memory is not wiped in this run, its status window says so once,
//      with the reason, in a "WARNING: " line, and so does its status bar
//      once the first database is open (MainFrame::ShowField0AfterOpening).
// End: the main window's close handler saves the window size and details
// pane width, stops the timers, takes back the clipboard and wipes the keys;
// the document windows finish their databases as they are destroyed with
// it; FinishProgram (run by WinApp::OnExit, after every window is gone)
// frees the settings and releases the cryptography.
//
// The application's event filter notes user activity for the automatic lock
// (activity_filter.h) and lets every event go on.
#ifndef TULMORA_APP_WIN_APP_H
#define TULMORA_APP_WIN_APP_H

#include <wx/app.h>
#include <wx/string.h>

#include <string>

class MainFrame;
class wxTextCtrl;

class WinApp : public wxApp {
 public:
  ~WinApp() override;
  bool OnInit() override;
  int OnExit() override;
  int FilterEvent(wxEvent& event) override;
};

// The start-up above, with the program's arguments (UTF-8). The new main
// window, shown, or null when the program must end.
MainFrame* StartProgram(int argc, const char* const* argv);
// Writes FreedMemoryOffNotes into the status text, each line after
// "WARNING: " (nothing when freed memory is wiped).
void WriteFreedMemoryNotes(wxTextCtrl* status);
// The same notes for the standard error, once per run: each line after
// "Tulmora: WARNING: ".
void SayFreedMemoryNotesOnStderr();
// The notes as one line for the main window's status bar, after
// "WARNING: "; empty when freed memory is wiped.
wxString FreedMemoryOffLine(const std::string& notes);
// Frees the settings and ends the cryptography (after the windows are gone).
void FinishProgram();

// GTK asks the GL library about the display while it starts (a tenth of
// the program's start), though the program draws nothing with GL. main
// turns that off for the toolkit's start (GDK_GL=disable) unless the user
// set GDK_GL; the application object takes the setting back out of the
// environment once the toolkit started, so that the programs it starts (a
// web browser) do not inherit it.
void KeepToolkitOffGlForStart();
void RestoreToolkitGlSetting();

#endif  // TULMORA_APP_WIN_APP_H

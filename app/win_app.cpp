/*
 * Starts and ends the program around the application object. main turns GL off for the toolkit's
 * start, and WinApp::OnInit takes that back out of the environment. OnInit then passes the
 * arguments as UTF-8 to StartProgram, which protects process memory, reports unwiped freed memory,
 * starts the cryptography, loads the settings, and makes, sizes, places and shows the main window.
 * WinApp::OnExit runs FinishProgram, and FilterEvent hands each event to NoteUserActivity. The
 * only state shared between these functions is gl_turned_off, which links KeepToolkitOffGlForStart
 * to RestoreToolkitGlSetting.
 */
#include "app/win_app.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/activity_filter.h"
#include "appservices/app_settings.h"
#include "appservices/busy_cursor.h"
#include "appservices/command_ids.h"
#include "appservices/settings_loader.h"
#include "appservices/window_fit.h"
#include "app/main_frame.h"
#include "app/recent_files_off.h"
#include "app/window_placement.h"
#include "securedb/crypto/crypto_init.h"
#include "storage/core_dump_guard.h"
#include "storage/freed_memory.h"

namespace {

constexpr int kMinimumWidthDip = 640;
constexpr int kMinimumHeightDip = 420;
constexpr char kGlVariable[] = "GDK_GL";
// True only when this program itself set GDK_GL, so that RestoreToolkitGlSetting never removes a
// value the user set.
bool gl_turned_off = false;

}  // namespace

void WriteFreedMemoryNotes(wxTextCtrl* status) {
  if (status == nullptr) return;
  const std::string notes = FreedMemoryOffNotes();
  std::size_t at = 0;
  // The notes are split at each newline, and each line gets its own "WARNING: " line. An empty
  // line in the middle still gives a bare "WARNING: " line, but a final newline adds none. For
  // example, "a\n\nb" gives three lines.
  while (at < notes.size()) {
    std::size_t end = notes.find('\n', at);
    if (end == std::string::npos) end = notes.size();
    *status << "WARNING: " << wxString::FromUTF8(notes.substr(at, end - at)) << "\n";
    at = end + 1;
  }
}

void SayFreedMemoryNotesOnStderr() {
  // The static flag limits this output to one time per process.
  static bool said = false;
  if (said) return;
  said = true;
  const std::string notes = FreedMemoryOffNotes();
  std::size_t at = 0;
  while (at < notes.size()) {
    std::size_t end = notes.find('\n', at);
    if (end == std::string::npos) end = notes.size();
    std::fprintf(stderr, "Tulmora: WARNING: %s\n", notes.substr(at, end - at).c_str());
    at = end + 1;
  }
  std::fflush(stderr);
}

wxString FreedMemoryOffLine(const std::string& notes) {
  wxString line;
  std::size_t at = 0;
  while (at < notes.size()) {
    std::size_t end = notes.find('\n', at);
    if (end == std::string::npos) end = notes.size();
    // Unlike the two functions above, this skips empty lines and joins the rest with single
    // blanks. For example, "a\n\nb\n" gives "WARNING: a b", and empty notes give an empty string.
    if (end > at) {
      line << (line.empty() ? "WARNING: " : " ") << wxString::FromUTF8(notes.substr(at, end - at));
    }
    at = end + 1;
  }
  return line;
}

MainFrame* StartProgram(int argc, const char* const* argv) {
  // Runs first, before any secret exists in memory.
  ProtectProcessMemory(std::getenv(kCoreDumpsVariable));
  // Whether the wipe of freed memory is on is known now; when it is off,
  // whoever started the program from a terminal learns it at once.
  SayFreedMemoryNotesOnStderr();
  const int mode = CryptoStartModeFromText(std::getenv("TLMR_FIPS"));
  UString reason;
  // On failure, the reason box has no parent window. Returning null makes OnInit return false,
  // which ends the program before any settings or files exist.
  if (!InitCrypto(mode, reason)) {
    wxMessageBox(wxString::FromUTF8(reason.c_str()), "Tulmora", wxOK | wxICON_ERROR, nullptr);
    return nullptr;
  }

  // A cursor change that meets a window already gone on the X server
  // must not end the program.
  IgnoreCursorChangesOnGoneWindows();
  LoadAppSettings(argc, argv);
  AppSettings* settings = TheAppSettings();
  KeepFilesOutOfDesktopRecentList();

  MainFrame* frame =
      new MainFrame(nullptr, kMainFrameId, wxString::FromUTF8(settings->program_title.c_str()),
                    wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE | wxHSCROLL | wxVSCROLL);
  // Once, what keeps freed memory unwiped in this run, and why.
  WriteFreedMemoryNotes(frame->StatusText());

  const wxRect area = DisplayAreaOf(frame);
  wxSize saved(0, 0);
  // A saved size is used only when both dimensions are at least 1; it is stored in DIP and
  // converted to pixels here.
  if (settings->MainWindowWidthDIP >= 1 && settings->MainWindowHeightDIP >= 1) {
    saved = frame->FromDIP(wxSize(settings->MainWindowWidthDIP, settings->MainWindowHeightDIP));
  }
  // For example, at 2x the 640 x 420 DIP minimum is 1280 x 840 pixels, which is limited to a 1024
  // x 600 work area.
  frame->SetMinSize(MinimumFrameSize(frame->FromDIP(wxSize(kMinimumWidthDip, kMinimumHeightDip)), area));
  frame->SetSize(InitialFrameSize(saved, area));
  frame->Centre(wxBOTH);
  // Centred again once a window manager has placed it.
  ArrangeWhenShown(frame, nullptr, kCentreWhenShown | kArrangeOnlyOnce);
  KeepOnDisplay(frame, true);
  wxDialog::EnableLayoutAdaptation(true);
  frame->Show(true);
  if (wxTheApp != nullptr) wxTheApp->SetTopWindow(frame);
  return frame;
}

void KeepToolkitOffGlForStart() {
  if (std::getenv(kGlVariable) != nullptr) return;
  // The flag is set only when setenv returns 0, meaning the variable really was set.
  gl_turned_off = setenv(kGlVariable, "disable", 1) == 0;
}

void RestoreToolkitGlSetting() {
  if (gl_turned_off) unsetenv(kGlVariable);
  gl_turned_off = false;
}

void FinishProgram() {
  FreeAppSettings();
  ShutdownCrypto();
}

WinApp::~WinApp() = default;

bool WinApp::OnInit() {
  RestoreToolkitGlSetting();
  // The arguments as UTF-8 text.
  std::vector<std::string> texts;
  // The UTF-8 strings are kept in texts because the pointers in args point into them until
  // StartProgram returns.
  for (int i = 0; i < argc; ++i) texts.emplace_back(argv[i].utf8_str());
  std::vector<const char*> args;
  for (const std::string& text : texts) args.push_back(text.c_str());
  return StartProgram(static_cast<int>(args.size()), args.data()) != nullptr;
}

int WinApp::OnExit() {
  FinishProgram();
  return wxApp::OnExit();
}

int WinApp::FilterEvent(wxEvent& event) {
  return NoteUserActivity(event) ? Event_Skip : Event_Processed;
}

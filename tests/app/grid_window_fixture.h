// The fixture of the grid window tests: the program's own main window (its
// menus, accelerators, command table, timers and clipboard clearing) with a
// real v2 database open in a document window, on a private X server. Keys
// and clicks go through the X server (XTest, wxUIActionSimulator) to
// whichever window has the focus, as a person's would; other programs'
// clipboard use is xclip. Every wait is for a condition, with a deadline
// in seconds.
#ifndef TULMORA_TESTS_APP_GRID_WINDOW_FIXTURE_H
#define TULMORA_TESTS_APP_GRID_WINDOW_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/grid.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "app/activity_clock.h"
#include "app/main_frame.h"
#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "tests/app/main_window_test_base.h"
#include "tests/document/document_test_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace gridtest {

// Generous: CI may be a loaded two-core machine.
constexpr double kDeadlineSeconds = 30;

// Runs the event loop until done() holds or the deadline passes; done().
inline bool WaitFor(const std::function<bool()>& done, double seconds = kDeadlineSeconds) {
  return uitest::WaitUntil(done, seconds);
}

// Runs a program to its end while this process keeps serving its event
// loop (it may own the selection the program asks for); its standard
// output.
inline std::string RunServing(const std::vector<std::string>& argv, int* exit_status = nullptr) {
  int out[2];
  if (pipe(out) != 0) return std::string();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string text;
  int status = -1;
  bool ended = false;
  const auto read_all = [&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  };
  WaitFor([&] {
    read_all();
    ended = waitpid(pid, &status, WNOHANG) == pid;
    return ended;
  });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  read_all();
  close(out[0]);
  if (exit_status != nullptr) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

// What another program gets as text from a selection ("clipboard" or
// "primary"); empty when it gets nothing.
inline std::string OtherProgramReads(const char* selection) {
  return RunServing({"xclip", "-o", "-selection", selection});
}

// The CLIPBOARD text as this process reads it (empty when it holds none).
inline wxString ClipboardText() {
  wxTheClipboard->UsePrimarySelection(false);
  if (!wxTheClipboard->Open()) return wxString();
  wxString text;
  if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) text = data.GetText();
  }
  wxTheClipboard->Close();
  return text;
}

// Another program (xclip) takes the CLIPBOARD with text, offered as the
// target given (UTF8_STRING, or STRING for plain 8-bit text); true once
// this process reads that text from it.
inline bool OtherProgramCopies(const std::string& text, const std::string& folder,
                               const char* target = "UTF8_STRING") {
  const std::string file = folder + "/other-program-copy.txt";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  RunServing({"xclip", "-i", "-selection", "clipboard", "-t", target, file});
  // First another program reads it back: once it does, this process no
  // longer owns the clipboard (losing it in the middle of a request of its
  // own would leave that request without an answer).
  if (!WaitFor([&] {
        return RunServing({"xclip", "-o", "-selection", "clipboard", "-t", target}) == text;
      })) {
    return false;
  }
  return WaitFor([&] { return std::string(ClipboardText().utf8_str()) == text; });
}

// Presses a key (with wxMOD_* modifiers) on the window with the focus.
inline void Press(int key, int modifiers = 0) {
  wxUIActionSimulator sim;
  sim.Char(key, modifiers);
}

// Types ASCII text on the window with the focus, capitals with Shift.
inline void TypeText(const std::string& text) {
  wxUIActionSimulator sim;
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') {
      sim.Char(c - 'A' + 'a', wxMOD_SHIFT);
    } else {
      sim.Char(static_cast<unsigned char>(c));
    }
  }
}

// Gives window the keyboard focus (the pointer rests on it: no window
// manager runs); true once it has it.
inline bool FocusForKeys(wxWindow* window) {
  if (wxTopLevelWindow* top = wxDynamicCast(wxGetTopLevelParent(window), wxTopLevelWindow)) {
    top->Raise();
  }
  wxUIActionSimulator sim;
  const wxRect r = window->GetScreenRect();
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  window->SetFocus();
  return WaitFor([window] { return wxWindow::FindFocus() == window; });
}

using apptest::MessageBoxAnswers;

class GridWindowTest : public apptest::MainWindowTestBase {
 protected:
  GridWindowTest() {
    frame_position_ = wxPoint(0, 0);
    frame_size_ = wxSize(1200, 800);
  }

  void SetUp() override {
    MainWindowTestBase::SetUp();
    StartBare([](AppSettings& settings) { settings.AutoLockMinutes = 0; });
    ASSERT_TRUE(frame_->IsShownOnScreen());
    path_ = Path("vault.ehd");
    doctest::CreateDatabase(path_, key_,
                            {doctest::SampleRecord("Alpha"), doctest::SampleRecord("Bravo")});
  }

  // Opens the database in a document window of the main window and waits
  // until its grid and details pane are ready; the document is active.
  CryptDBDocument* OpenVault() {
    CryptDBDocument* document =
        OpenDocumentWindow(frame_, path_.c_str(), key_, "Unlocked with password");
    EXPECT_NE(document, nullptr);
    if (document == nullptr) return nullptr;
    EXPECT_TRUE(WaitFor([document] {
      return document->details_pane->HasControls() && !IsCommandHeld(document->HoldId());
    }));
    frame_->SetActiveChild(document);
    return document;
  }
  // Closes the document window; true once it is gone.
  bool CloseDocument(CryptDBDocument* document) {
    document->Close();
    return WaitFor([document] { return !IsOpenDocument(document); });
  }

  static wxGrid* GridOf(CryptDBDocument* document) { return document->grid_frame->grid; }

  // Puts the grid cursor on a cell and the keyboard focus into the grid.
  static bool FocusCell(CryptDBDocument* document, int row, int col) {
    wxGrid* grid = GridOf(document);
    grid->SetGridCursor(row, col);
    grid->MakeCellVisible(row, col);
    wxUIActionSimulator sim;
    const wxRect r = grid->GetGridWindow()->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    grid->GetGridWindow()->SetFocus();
    // The toolkit reports the grid itself or its cell area.
    return WaitFor([grid] {
      wxWindow* focus = wxWindow::FindFocus();
      return focus == grid || focus == grid->GetGridWindow();
    });
  }

  bool StatusHas(const std::string& line) const {
    return StatusText().find(line) != std::string::npos;
  }

  std::string path_;
  SecureBuffer key_ = doctest::MakeKey(0x4d);
};

}  // namespace gridtest

#endif  // TULMORA_TESTS_APP_GRID_WINDOW_FIXTURE_H

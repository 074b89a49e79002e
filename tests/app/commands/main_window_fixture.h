// A fixture for tests of the main window's commands as a person uses them:
// a fresh user folder under a temporary HOME, the settings over it, the real
// main window, real databases opened into real document windows, keys
// pressed through the X server, and every modal dialog answered by a hook
// (recorded, never shown) unless a test lets one be shown for real.
//
// Nothing here waits a fixed number of event-loop turns: every wait is a
// condition with a deadline (tests/support/ui_wait.h).
#ifndef TULMORA_TESTS_APP_COMMANDS_MAIN_WINDOW_FIXTURE_H
#define TULMORA_TESTS_APP_COMMANDS_MAIN_WINDOW_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/activity_clock.h"
#include "app/main_frame.h"
#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "appservices/config_file.h"
#include "document/grid/crypt_db_grid.h"
#include "document/log/access_event.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/logs/access_log.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "tests/app/main_window_test_base.h"
#include "tests/document/document_test_database.h"
#include "tests/support/ui_wait.h"
#include "tests/support/temp_dir.h"

namespace cmdtest {

// Answers every modal dialog and message box: recorded and answered with
// the next queued answer, or with Cancel. A dialog for which the test
// queued kShowForReal is shown for real (the test drives it).
class ModalAnswers : public apptest::DialogAnswers {
 public:
  ModalAnswers() : DialogAnswers(Unqueued::kCancel) {}
};

// A second running copy of the program that has a database open: a child
// process that opens the pair writable and registers it for crash-safe
// saves, and keeps it until this object goes. Databases opened meanwhile
// by the test open read-only.
class SecondCopy {
 public:
  explicit SecondCopy(const std::string& data_path) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      UString error;
      const std::string index = data_path.substr(0, data_path.size() - 4) + ".ehx";
      gxObjectDatabase* db = OpenObjectDatabase(data_path.c_str(), index.c_str(), 2, error);
      const char answer =
          db != nullptr && RegisterOpenDatabase(db, data_path.c_str(), nullptr, nullptr) == 0 ? 'R'
                                                                                              : 'F';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char answer = 'F';
    if (read(ready[0], &answer, 1) != 1) answer = 'F';
    close(ready[0]);
    holding_ = answer == 'R';
  }
  ~SecondCopy() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  SecondCopy(const SecondCopy&) = delete;
  SecondCopy& operator=(const SecondCopy&) = delete;
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// A stand-in for the desktop's link launcher (xdg-open) first on PATH: it
// writes its arguments, one a line after their count, to a file.
class BrowserStandIn {
 public:
  explicit BrowserStandIn(const std::string& folder) : log_(folder + "/launched") {
    const std::string script = folder + "/xdg-open";
    WriteText(script,
              "#!/bin/sh\n"
              "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.tmp\"\n"
              "mv \"$0.tmp\" \"" + log_ + "\"\n",
              0755);
    const char* path = getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    setenv("PATH", (folder + ":" + old_path_).c_str(), 1);
  }
  ~BrowserStandIn() { setenv("PATH", old_path_.c_str(), 1); }
  // What the launcher received, once it ran (empty after the deadline).
  std::string WaitForLaunch(double seconds = 60) {
    uitest::WaitUntil([this] { return std::filesystem::exists(log_); }, seconds);
    return ReadText(log_);
  }
  bool Launched() const { return std::filesystem::exists(log_); }
  void Forget() { std::filesystem::remove(log_); }

 private:
  std::string log_;
  std::string old_path_;
};

class MainWindowTest : public apptest::MainWindowTestBase {
 protected:
  MainWindowTest() { frame_size_ = wxSize(1000, 720); }

  void SetUp() override {
    MainWindowTestBase::SetUp();
    std::filesystem::create_directories(Tulmora() + "/logs");
  }

  // Runs command id as its menu item does when clicked: the menu's items
  // are brought up to date first (as opening the menu does); false when the
  // item is disabled (nothing runs).
  bool MenuCommand(int id) {
    wxMenuBar* bar = frame_->GetMenuBar();
    wxMenu* menu = nullptr;
    wxMenuItem* item = bar->FindItem(id, &menu);
    if (item == nullptr) {
      ADD_FAILURE() << "no menu item " << id;
      return false;
    }
    while (menu->GetParent() != nullptr) menu = menu->GetParent();
    menu->UpdateUI(frame_);
    if (!item->IsEnabled()) return false;
    frame_->ProcessCommand(item);
    return true;
  }

  // Clicks tool id as the tool bar does; false when the tool is disabled
  // after the tool bar's update.
  bool ToolCommand(int id) {
    wxToolBar* toolbar = frame_->GetToolBar();
    if (toolbar == nullptr || toolbar->FindById(id) == nullptr) {
      ADD_FAILURE() << "no tool " << id;
      return false;
    }
    toolbar->UpdateWindowUI(wxUPDATE_UI_FROMIDLE);
    if (!toolbar->GetToolEnabled(id)) return false;
    toolbar->OnLeftClick(id, false);
    return true;
  }

  // Gives window the keyboard focus, with the pointer on it (no window
  // manager runs).
  bool FocusForKeys(wxWindow* window) {
    frame_->Raise();
    wxUIActionSimulator sim;
    const wxRect r = window->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    window->SetFocus();
    return uitest::WaitUntil([window] { return wxWindow::FindFocus() == window; }, 30);
  }

  // Presses a key with modifiers through the X server and waits until the
  // main window has handled it: a witness shortcut pressed behind it (a
  // menu item of its own, Ctrl+Alt+Shift+F12) must have run, and the X
  // server delivers keys in order. Works with and without a focused control.
  void PressKey(int key, int modifiers) {
    InstallWitness();
    const int before = witnessed_;
    wxUIActionSimulator sim;
    sim.Char(key, modifiers);
    sim.Char(WXK_F12, wxMOD_CONTROL | wxMOD_ALT | wxMOD_SHIFT);
    EXPECT_TRUE(uitest::WaitUntil([this, before] { return witnessed_ > before; }, 30)) << "key " << key;
    uitest::Settle();
  }
  void InstallWitness() {
    if (witness_frame_ == frame_) return;
    witness_frame_ = frame_;
    const int id = wxWindow::NewControlId();
    wxMenuBar* bar = frame_->GetMenuBar();
    bar->GetMenu(bar->GetMenuCount() - 1)->Append(id, "Witness\tCtrl+Alt+Shift+F12");
    frame_->Bind(wxEVT_MENU, [this](wxCommandEvent&) { ++witnessed_; }, id);
  }
  // Points at the main window, for keys sent with no control focused.
  void PointAtMainWindow() {
    frame_->Raise();
    wxUIActionSimulator sim;
    const wxRect r = frame_->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    uitest::Settle();
  }

  // The text on the CLIPBOARD selection, or "" when it holds none.
  static wxString ClipboardText() {
    wxString text;
    if (wxTheClipboard->Open()) {
      wxTextDataObject data;
      if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data)) {
        text = data.GetText();
      }
      wxTheClipboard->Close();
    }
    return text;
  }
  // Puts a text that is no secret on the CLIPBOARD selection.
  static void SetClipboardText(const wxString& text) {
    if (wxTheClipboard->Open()) {
      wxTheClipboard->SetData(new wxTextDataObject(text));
      wxTheClipboard->Close();
    }
  }

  // Selects the cell (row, col) of the document's grid as a click does.
  static void SelectCell(CryptDBDocument* document, int row, int col) {
    wxGrid* grid = document->grid_frame->Grid();
    grid->SetGridCursor(row, col);
    grid->MakeCellVisible(row, col);
    uitest::Settle();
  }

  wxString Field0() const { return frame_->GetStatusBar()->GetStatusText(0); }

  ModalAnswers answers_;
  const MainFrame* witness_frame_ = nullptr;
  int witnessed_ = 0;
};

}  // namespace cmdtest

#endif  // TULMORA_TESTS_APP_COMMANDS_MAIN_WINDOW_FIXTURE_H

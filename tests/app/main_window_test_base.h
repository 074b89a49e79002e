// The common part of the main window's test fixtures: a fresh user folder
// under a temporary HOME, the settings over it, the real main window
// (shown, at the size a fixture asks for), real v2 databases opened into
// real document windows, and the program's shared state put back between
// tests. A fixture adds its own dialog answers and helpers.
//
// Nothing here waits a fixed number of event-loop turns: every wait is a
// condition with a deadline (tests/support/ui_wait.h).
#ifndef TULMORA_TESTS_APP_MAIN_WINDOW_TEST_BASE_H
#define TULMORA_TESTS_APP_MAIN_WINDOW_TEST_BASE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <wx/app.h>
#include <wx/gdicmn.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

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
#include "appservices/file_chooser.h"
#include "document/log/access_event.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/logs/access_log.h"
#include "tests/document/document_test_database.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace apptest {

// Answers message boxes with OK (recording their texts) and lets every
// other dialog run for real.
class MessageBoxAnswers : public wxModalDialogHook {
 public:
  MessageBoxAnswers() { Register(); }
  ~MessageBoxAnswers() override { Unregister(); }
  std::vector<wxString> messages;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (box == nullptr) return wxID_NONE;
    messages.push_back(box->GetMessage());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

// Answers modal dialogs and message boxes, recording each one: a dialog
// for which the test queued an answer (or a handler) gets it. An answer of
// kShowForReal lets the dialog run for real (the test drives it). What an
// unqueued dialog gets is the fixture's choice.
class DialogAnswers : public wxModalDialogHook {
 public:
  static constexpr int kShowForReal = wxID_NONE;
  enum class Unqueued {
    kCancel,              // every dialog and box is cancelled
    kOkBoxesRunDialogs,   // boxes are answered OK, other dialogs run for real
  };
  struct Seen {
    wxString title;
    wxString message;
    long style = 0;
  };
  using Handler = std::function<int(wxDialog*)>;

  explicit DialogAnswers(Unqueued unqueued) : unqueued_(unqueued) { Register(); }
  ~DialogAnswers() override { Unregister(); }

  void Queue(int answer) {
    handlers_.push_back([answer](wxDialog*) { return answer; });
  }
  void Queue(Handler handler) { handlers_.push_back(std::move(handler)); }
  const std::vector<Seen>& seen() const { return seen_; }
  // Forgets the dialogs seen; queued answers stay.
  void Clear() { seen_.clear(); }
  // Forgets the dialogs seen and the queued answers.
  void Reset() {
    seen_.clear();
    handlers_.clear();
  }
  std::vector<wxString> Messages() const {
    std::vector<wxString> out;
    for (const Seen& s : seen_) out.push_back(s.message);
    return out;
  }
  std::string Describe() const {
    std::string text;
    for (const Seen& s : seen_) text += "[" + s.title.utf8_string() + ": " + s.message.utf8_string() + "]";
    return text;
  }

 protected:
  int Enter(wxDialog* dialog) override {
    // The program's file and folder choosers outlive their dialog while
    // their own work holds them (appservices/file_chooser.h).
    if ((dynamic_cast<wxFileDialog*>(dialog) != nullptr &&
         dynamic_cast<FileChooser*>(dialog) == nullptr) ||
        (dynamic_cast<wxDirDialog*>(dialog) != nullptr &&
         dynamic_cast<FolderChooser*>(dialog) == nullptr)) {
      ADD_FAILURE() << "a chooser of the toolkit's made bare: " << dialog->GetTitle();
    }
    Seen s;
    s.title = dialog->GetTitle();
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (box != nullptr) {
      s.message = box->GetMessage();
      s.style = box->GetMessageDialogStyle();
    }
    seen_.push_back(s);
    if (!handlers_.empty()) {
      Handler handler = std::move(handlers_.front());
      handlers_.pop_front();
      return handler(dialog);
    }
    if (unqueued_ == Unqueued::kCancel) return wxID_CANCEL;
    return box != nullptr ? wxID_OK : kShowForReal;
  }
  void Exit(wxDialog*) override {}

 private:
  Unqueued unqueued_;
  std::deque<Handler> handlers_;
  std::vector<Seen> seen_;
};

class MainWindowTestBase : public WithCrypto<TempDirTest> {
 protected:
  using AdjustSettings = std::function<void(AppSettings&)>;

  void SetUp() override {
    TempDirTest::SetUp();
    home_ = Path("home");
    std::filesystem::create_directories(Docs());
    setenv("HOME", home_.c_str(), 1);
    unsetenv("TLMR_CFG");
    command_hold_testing::Reset();
    activity_clock_testing::SetOffset(0);
    LastUnlockMethod() = "password";
    LastUnlockUser().Clear();
    TheAccessLogger().error_text.Clear();
  }
  // Exits the program as File > Exit does and waits until the main window
  // and its documents are gone; the settings are freed only then.
  void TearDown() override {
    ExitTheProgram();
    if (TheMainFrame() == nullptr) FreeAppSettings();
    activity_clock_testing::SetOffset(0);
    WipeCurrentDatabaseKey();
    TempDirTest::TearDown();
  }

  // File > Exit, when the program still runs; waits until the main window
  // and its documents are gone.
  static void ExitTheProgram() {
    if (TheMainFrame() == nullptr) return;
    wxCommandEvent exit(wxEVT_MENU, kCmdExit);
    TheMainFrame()->GetEventHandler()->ProcessEvent(exit);
    uitest::WaitUntil([] { return TheMainFrame() == nullptr && TheOpenDocumentList().empty(); });
    uitest::Settle();
  }

  std::string Tulmora() const { return home_ + "/.tulmora"; }
  std::string Ini() const { return Tulmora() + "/tulmora.ini"; }
  std::string Docs() const { return Tulmora() + "/docs"; }

  // The settings of a fresh user with the default configuration file
  // (changed by adjust before the window is made) and the main window over
  // them, shown.
  MainFrame* Start(const AdjustSettings& adjust = nullptr) {
    auto settings = std::make_unique<AppSettings>();
    settings->user_folder = Tulmora().c_str();
    settings->DocumentDirectory = Docs().c_str();
    settings->DataDirectory = (Tulmora() + "/data").c_str();
    settings->logs_folder = (Tulmora() + "/logs").c_str();
    settings->config_path = Ini().c_str();
    if (!std::filesystem::exists(Ini())) WriteText(Ini(), DefaultConfigText(*settings));
    if (adjust) adjust(*settings);
    return ShowMainWindow(std::move(settings));
  }
  // The same with a configuration file holding no settings, and only the
  // user, documents and configuration paths set before adjust.
  MainFrame* StartBare(const AdjustSettings& adjust = nullptr) {
    WriteText(Ini(), "# settings\n");
    auto settings = std::make_unique<AppSettings>();
    settings->user_folder = Tulmora().c_str();
    settings->DocumentDirectory = Docs().c_str();
    settings->config_path = Ini().c_str();
    if (adjust) adjust(*settings);
    return ShowMainWindow(std::move(settings));
  }

  // A database in the documents folder holding the records.
  std::string MakeDatabase(const std::string& name, const SecureBuffer& key,
                           const std::vector<doctest::Fields>& records) {
    const std::string path = Docs() + "/" + name + ".ehd";
    doctest::CreateDatabase(path, key, records);
    return path;
  }
  static std::vector<doctest::Fields> Samples(const std::vector<std::string>& titles) {
    std::vector<doctest::Fields> records;
    for (const std::string& t : titles) records.push_back(doctest::SampleRecord(t));
    return records;
  }

  // Opens the database as the program does after an unlock by method and
  // waits until its window is on screen.
  CryptDBDocument* Open(const std::string& path, const SecureBuffer& key,
                        const char* method = "password", const char* user = "") {
    LastUnlockMethod() = method;
    LastUnlockUser() = user;
    CryptDBDocument* document = OpenDocumentWindow(frame_, path.c_str(), key, "Unlocked");
    if (document != nullptr) {
      EXPECT_TRUE(uitest::WaitUntil([document] { return document->IsShownOnScreen(); }));
    }
    uitest::Settle();
    return document;
  }

  // Runs run (which opens a modal dialog, named by dialog()); steps drive
  // the dialog once it is modal and on screen. A dialog the steps leave open
  // is cancelled, so no test waits on it; describe() adds to that failure.
  static void DriveModal(const std::function<void()>& run,
                         const std::function<wxDialog*()>& dialog,
                         const std::function<void(wxDialog*)>& steps,
                         const std::function<std::string()>& describe = nullptr) {
    bool ran = false;
    wxTheApp->CallAfter([&] {
      wxDialog* d = nullptr;
      ASSERT_TRUE(uitest::WaitUntil([&] {
        d = dialog();
        return d != nullptr && d->IsModal() && d->IsShownOnScreen();
      }));
      uitest::Settle();
      steps(d);
      ran = true;
      if (d->IsModal()) {
        ADD_FAILURE() << "the dialog stayed open" << (describe ? ": " + describe() : "");
        d->EndModal(wxID_CANCEL);
      }
    });
    run();
    EXPECT_TRUE(ran);
  }

  // Runs a menu command of the main window as its menu item does.
  void Command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame_);
    frame_->GetEventHandler()->ProcessEvent(event);
  }

  // What the status window shows ("" before it exists).
  std::string StatusText() const {
    wxTextCtrl* text = frame_->StatusText();
    return text != nullptr ? text->GetValue().utf8_string() : std::string();
  }

  std::string home_;
  MainFrame* frame_ = nullptr;
  // Where and how large the main window is made; tests that click by
  // position rely on them.
  wxPoint frame_position_ = wxDefaultPosition;
  wxSize frame_size_ = wxSize(900, 700);

 private:
  MainFrame* ShowMainWindow(std::unique_ptr<AppSettings> settings) {
    InstallAppSettings(std::move(settings));
    frame_ = new MainFrame(nullptr, kMainFrameId, "Tulmora", frame_position_, frame_size_,
                           wxDEFAULT_FRAME_STYLE);
    frame_->Show(true);
    EXPECT_TRUE(uitest::WaitUntil([this] { return frame_->IsShownOnScreen(); }));
    uitest::Settle();
    return frame_;
  }
};

}  // namespace apptest

#endif  // TULMORA_TESTS_APP_MAIN_WINDOW_TEST_BASE_H

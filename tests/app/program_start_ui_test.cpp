// The program's start and end: crypto start-up, settings, the first size of
// the main window and what closing leaves behind, on a real X server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <wx/app.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "appservices/app_settings.h"
#include "appservices/command_ids.h"
#include "appservices/status_frame.h"
#include "app/main_frame.h"
#include "app/win_app.h"
#include "app/window_placement.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/smart_card/smart_card_defaults.h"
#include "tests/appservices/expected_default_config.h"
#include "tests/support/modal_answer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace fs = std::filesystem;

namespace {

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
void Pump() {
  uitest::Settle();
}

class ProgramStartTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    home_ = Path("home");
    fs::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    unsetenv("TLMR_CFG");
    unsetenv("TLMR_FIPS");
    unsetenv("VOSKET_FIPS");
  }
  void TearDown() override {
    if (TheMainFrame() != nullptr) CloseProgram();
    TempDirTest::TearDown();
  }

  MainFrame* Start() {
    const char* argv[] = {"tulmora"};
    frame_ = StartProgram(1, argv);
    return frame_;
  }
  // Exit, as the menu does, then what WinApp::OnExit does.
  void CloseProgram() {
    wxCommandEvent exit(wxEVT_MENU, kCmdExit);
    TheMainFrame()->GetEventHandler()->ProcessEvent(exit);
    Pump();
    if (TheMainFrame() == nullptr) FinishProgram();
    frame_ = nullptr;
  }
  std::string Tulmora() const { return home_ + "/.tulmora"; }
  std::string Ini() const { return Tulmora() + "/tulmora.ini"; }
  std::string StatusWindowText() {
    return std::string(frame_->StatusText()->GetValue().utf8_str());
  }

  std::string home_;
  MainFrame* frame_ = nullptr;
  ModalAnswerHook hook_{wxID_OK};
};


TEST_F(ProgramStartTest, StartWritesTheDefaultFileSizesTheWindowAndTheNextStartUsesTheSavedSize) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(ReadText(Ini()), ExpectedDefaultConfig(Tulmora()));
  for (const char* sub : {"", "/docs", "/data", "/logs"}) {
    EXPECT_TRUE(fs::is_directory(Tulmora() + sub)) << sub;
    EXPECT_EQ(ModeOf(Tulmora() + sub) & 077, 0u) << sub;
  }
  EXPECT_TRUE(frame_->IsShown());
  EXPECT_EQ(wxTheApp->GetTopWindow(), frame_);

  // Four fifths of the work area, centred.
  const wxRect area = DisplayAreaOf(frame_);
  EXPECT_EQ(frame_->GetSize(), wxSize(area.width * 4 / 5, area.height * 4 / 5));
  EXPECT_EQ(frame_->GetMinSize(), wxSize(640, 420));
  // Status bar, timers and the status window's first line.
  ASSERT_NE(frame_->GetStatusBar(), nullptr);
  EXPECT_EQ(frame_->GetStatusBar()->GetFieldsCount(), 5);
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(0), "Tulmora");
  EXPECT_TRUE(frame_->AutoLockTimer()->IsRunning());
  EXPECT_EQ(frame_->AutoLockTimer()->GetInterval(), 15000);
  EXPECT_EQ(StatusWindowText(), "Database Engine: Idle\n");
  frame_->UpdateStatusBar();
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(1), "No database open");
  EXPECT_EQ(frame_->GetTitle(), "Tulmora");

  // The user makes the window smaller; closing saves its size.
  frame_->SetSize(wxSize(900, 700));
  SetCurrentDatabaseKey(reinterpret_cast<const unsigned char*>("key bytes"), 9);
  CloseProgram();
  EXPECT_EQ(TheMainFrame(), nullptr);
  EXPECT_EQ(TheAppSettings(), nullptr);
  EXPECT_EQ(CurrentDatabaseKey().length(), 0u);
  const std::string saved = ReadText(Ini());
  EXPECT_EQ(saved.rfind(ExpectedDefaultConfig(Tulmora()), 0), 0u) << "the default lines stay";
  EXPECT_NE(saved.find("MainWindowWidthDIP=900\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("MainWindowHeightDIP=700\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("DetailsPaneWidthDIP=340\n"), std::string::npos) << saved;

  // The second start reads it.
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(frame_->GetSize(), wxSize(900, 700));
  EXPECT_EQ(ReadText(Ini()), saved) << "an existing file is not rewritten";
}

// With the wipe of freed memory off, the status window says so once, with
// the reason, after its first line (and the wipe is on in the start above:
// the status window has its first line alone there); so does the standard
// error, once, as the program starts.
TEST_F(ProgramStartTest, WithFreedMemoryNotWipedTheStatusWindowSaysSoOnceWithTheReason) {
  setenv("TLMR_KEEP_FREED_MEMORY", "1", 1);
  std::fflush(stderr);
  const int saved = dup(2);
  FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  dup2(fileno(captured), 2);
  MainFrame* frame = Start();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string err;
  std::rewind(captured);
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, captured)) > 0) err.append(buffer, got);
  std::fclose(captured);
  ASSERT_NE(frame, nullptr);
  const std::string line = "Tulmora: WARNING: Freed memory is not wiped: TLMR_KEEP_FREED_MEMORY=1 is set.\n";
  const std::size_t at = err.find(line);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("Freed memory", at + line.size()), std::string::npos) << "said once: " << err;
  EXPECT_EQ(StatusWindowText(),
            "Database Engine: Idle\n"
            "WARNING: Freed memory is not wiped: TLMR_KEEP_FREED_MEMORY=1 is set.\n");
  EXPECT_FALSE(frame_->StatusWindow()->IsShown());
  CloseProgram();
  unsetenv("TLMR_KEEP_FREED_MEMORY");
}

TEST_F(ProgramStartTest, FipsWithoutTheProviderShowsTheReasonAndEndsWithoutAWindow) {
  const std::string empty_modules = Path("no-modules");
  fs::create_directories(empty_modules);
  setenv("OPENSSL_MODULES", empty_modules.c_str(), 1);
  setenv("OPENSSL_CONF", Path("missing.cnf").c_str(), 1);
  setenv("TLMR_FIPS", "1", 1);
  EXPECT_EQ(Start(), nullptr);
  ASSERT_EQ(hook_.Seen().size(), 1u);
  EXPECT_EQ(hook_.Seen()[0].title, "Tulmora");
  EXPECT_TRUE(hook_.Seen()[0].style & wxICON_ERROR);
  const std::string shown(hook_.Seen()[0].message.utf8_str());
  // The box shows exactly what the crypto start-up gives as its reason.
  UString reason;
  EXPECT_EQ(InitCrypto(kCryptoModeFips, reason), 0);
  EXPECT_EQ(shown, reason.c_str());
  EXPECT_EQ(shown.rfind("FIPS mode: ", 0), 0u) << shown;
  EXPECT_FALSE(fs::exists(Tulmora()));
  EXPECT_TRUE(wxTopLevelWindows.empty());
  EXPECT_EQ(TheAppSettings(), nullptr);
}

TEST(ToolkitGlSetting, OffForTheToolkitsStartOnlyAndOnlyWhenTheUserLeftItUnset) {
  // Unset: off while the toolkit starts, then out of the environment again,
  // so that programs started later do not inherit it.
  unsetenv("GDK_GL");
  KeepToolkitOffGlForStart();
  ASSERT_NE(getenv("GDK_GL"), nullptr);
  EXPECT_STREQ(getenv("GDK_GL"), "disable");
  RestoreToolkitGlSetting();
  EXPECT_EQ(getenv("GDK_GL"), nullptr);
  // The user's own setting is left as it is, before and after.
  setenv("GDK_GL", "always", 1);
  KeepToolkitOffGlForStart();
  EXPECT_STREQ(getenv("GDK_GL"), "always");
  RestoreToolkitGlSetting();
  EXPECT_STREQ(getenv("GDK_GL"), "always");
  unsetenv("GDK_GL");
}

}  // namespace

// The count of failed opens of a self-destruct database is kept one at a
// time by a lock on a byte of its data file. Any program that can read the
// file can hold a read lock there: here another user's process does, on a
// database of mode 0644, while the user unlocks it with another database
// open. The Unlock button answers at once and says why nothing was tried,
// the window goes on answering, and the automatic lock closes the open
// database on time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/combobox.h>
#include <wx/stattext.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/activity_clock.h"
#include "dialogs/database/unlock_dialog.h"
#include "dialogs/password/password_entry.h"
#include "app/security/database_security.h"
#include "securedb/logs/control_block.h"
#include "securedb/logs/data_file_at_name.h"
#include "tests/app/main_window_test_base.h"
#include "tests/app/security/app_window_test.h"
#include "tests/support/file_bytes.h"
#include "tests/support/planted_entry.h"
#include "tests/support/ui_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// The automatic lock's timer period here, and what a loaded machine may
// add to it.
constexpr double kTickSeconds = 5;
constexpr double kSlackSeconds = 10;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

UnlockDialog* ShownUnlockDialog() {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* unlock = dynamic_cast<UnlockDialog*>(w);
    if (unlock != nullptr && unlock->IsModal()) return unlock;
  }
  return nullptr;
}

class CountLockTest : public apptest::AppWindowTest {
 public:
  void SetUp() override {
    AppWindowTest::SetUp();
    StartBare([](AppSettings& settings) { settings.AutoLockMinutes = 1; });
    // A database with self-destruct on (limit 3) as its settings command
    // leaves it, readable by everyone.
    armed_ = MakeDatabase("armed", armed_key_, {"Zulu"});
    CryptDBDocument* armed = Open(armed_, armed_key_);
    ASSERT_NE(armed, nullptr);
    UString error;
    ASSERT_EQ(ApplySelfDestructSetting(armed->Definition()->DataFile(), armed->Definition()->key,
                                       3, error),
              0)
        << error.c_str();
    armed->Close(true);
    ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
    uitest::Settle();
    vault_ = MakeDatabase("vault", vault_key_, {"Alpha", "Bravo"});
    ASSERT_NE(Open(vault_, vault_key_), nullptr);
    ASSERT_EQ(chmod(armed_.c_str(), 0644), 0);
  }

  void TearDown() override {
    ReleaseHolder();
    AppWindowTest::TearDown();
  }

  // Another user's process takes a read lock on the counting byte: all it
  // needs is a read-only open of the file.
  void HoldCountLock() {
    const int fd = open(armed_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    holder_ = std::make_unique<PlantedReadLock>(fd, static_cast<off_t>(kAttemptLockByte));
    close(fd);
    ASSERT_TRUE(holder_->Held()) << "the read lock was not taken";
  }

  void ReleaseHolder() {
    if (holder_) {
      EXPECT_EQ(holder_->Release(), 0);
    }
    holder_.reset();
  }

  SecureBuffer vault_key_ = doctest::MakeKey(0x31);
  SecureBuffer armed_key_ = doctest::MakeKey(0x32);
  std::string vault_;
  std::string armed_;
  std::unique_ptr<PlantedReadLock> holder_;
};

TEST_F(CountLockTest, TheWindowAnswersAndTheAutomaticLockComesOnTime) {
  HoldCountLock();
  const std::vector<unsigned char> before = ReadAll(armed_);
  double answered_in = -1;
  double locked_in = -1;
  wxString said;
  DriveModal(
      [this] { Command(kCmdOpenDatabase); }, [] { return ShownUnlockDialog(); },
      [&](wxDialog* dialog) {
        auto* unlock = static_cast<UnlockDialog*>(dialog);
        unlock->DatabaseCombo()->SetValue(wxString::FromUTF8(armed_));
        uitest::Settle();
        EXPECT_TRUE(unlock->SelfDestructLabel()->IsShown());
        unlock->Password()->ChangeValue("a password typed");
        const Clock::time_point pressed = Clock::now();
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        click.SetEventObject(unlock->FindWindow(wxID_OK));
        unlock->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(click);
        answered_in = SecondsSince(pressed);
        said = unlock->StatusLabel()->GetLabel();
        said.Replace("\n", " ");  // wrapped to the dialog's width

        // Nobody touches the program for the lock time from now on: the
        // timer's next tick locks.
        frame_->SetLastActivity(ActivityClockNow() - 60);
        const Clock::time_point due = Clock::now();
        frame_->AutoLockTimer()->Start(static_cast<int>(kTickSeconds * 1000));
        if (uitest::WaitUntil([] { return TheOpenDocumentList().empty(); },
                              kTickSeconds + kSlackSeconds)) {
          locked_in = SecondsSince(due);
        }
        uitest::Settle();
        if (unlock->IsModal()) unlock->EndModal(wxID_CANCEL);
      });
  ReleaseHolder();

  EXPECT_GE(answered_in, 0);
  // The holder lets go only after the test (or after two minutes): an
  // Unlock that waited for it would take that long.
  EXPECT_LT(answered_in, 30.0) << "the Unlock button waited for the other program";
  EXPECT_TRUE(said.Contains(" cannot be tried now: another program holds the lock on its count "
                            "of failed opens"))
      << said;
  EXPECT_GE(locked_in, 0) << "the automatic lock did not come";
  EXPECT_LT(locked_in, kTickSeconds + kSlackSeconds);
  EXPECT_TRUE(TheOpenDocumentList().empty());
  // No credential was tried: nothing counted.
  EXPECT_EQ(ReadAll(armed_), before);
  ControlBlock block;
  ASSERT_TRUE(ReadControlBlockByPath(armed_.c_str(), block));
  EXPECT_EQ(block.failed, 0u);
}

}  // namespace

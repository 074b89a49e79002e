// Status bar field 0 keeps a command's short result only until a database
// opens or is created: after Lock's "Locked", New Database and Open
// Database (through their real dialogs) show the program title again.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "dialogs/database/new_database_panel.h"
#include "dialogs/database/unlock_dialog.h"
#include "dialogs/password/password_entry.h"
#include "storage/freed_memory.h"
#include "tests/app/commands/main_window_fixture.h"

namespace {

using cmdtest::MainWindowTest;
using cmdtest::ModalAnswers;

constexpr char kPassword[] = "correct horse battery";

class StatusAfterOpenTest : public MainWindowTest {
 protected:
  // Runs command id; the modal dialog it opens (named by dialog()) is shown
  // for real and driven by steps, which end it.
  void Drive(int id, const std::function<wxDialog*()>& dialog,
             const std::function<void(wxDialog*)>& steps) {
    answers_.Queue(ModalAnswers::kShowForReal);
    DriveModal([&] { EXPECT_TRUE(MenuCommand(id)); }, dialog, steps,
               [this] { return answers_.Describe(); });
  }
  void PressOk(wxDialog* d) {
    wxWindow* ok = d->FindWindow(wxID_OK);
    ASSERT_NE(ok, nullptr);
    wxUIActionSimulator sim;
    const wxRect r = ok->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    uitest::Settle();
    sim.MouseClick();
    EXPECT_TRUE(uitest::WaitUntil([d] { return !d->IsModal(); })) << answers_.Describe();
  }
  void Create(const std::string& name) {
    Drive(kCmdNewDatabase, [this] { return frame_->NewDatabaseDialog(); },
          [&](wxDialog* d) {
            NewDatabasePanel* panel = frame_->NewDatabaseDialog();
            panel->NameField()->SetValue(wxString::FromUTF8(name));
            panel->MasterPassword()->ChangeValue(kPassword);
            panel->Confirmation()->ChangeValue(kPassword);
            PressOk(d);
          });
  }
  void OpenByPath(const std::string& path) {
    Drive(kCmdOpenDatabase, [this] { return frame_->LastUnlockDialog(); },
          [&](wxDialog* d) {
            UnlockDialog* unlock = frame_->LastUnlockDialog();
            unlock->DatabaseCombo()->SetValue(wxString::FromUTF8(path));
            unlock->Password()->ChangeValue(kPassword);
            PressOk(d);
          });
  }
  void Lock() {
    ASSERT_TRUE(MenuCommand(kCmdLock));
    ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
    ASSERT_EQ(Field0(), "Locked");
  }
};

TEST_F(StatusAfterOpenTest, OpeningOrCreatingADatabaseReplacesTheLocksText) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(Field0(), "Tulmora");
  Create("first");
  ASSERT_EQ(TheOpenDocumentList().size(), 1u) << answers_.Describe();
  Lock();

  OpenByPath(Docs() + "/first.ehd");
  ASSERT_EQ(TheOpenDocumentList().size(), 1u) << answers_.Describe();
  EXPECT_EQ(Field0(), "Tulmora");
  Lock();

  Create("second");
  ASSERT_EQ(TheOpenDocumentList().size(), 1u) << answers_.Describe();
  EXPECT_EQ(Field0(), "Tulmora");
}

// With the wipe of freed memory off, the user learns it in the status bar
// when the first database is open (no box to dismiss); the openings after
// it show the title as before. (The standard error's line at start:
// ProgramStartTest.)
TEST_F(StatusAfterOpenTest, WithFreedMemoryNotWipedTheFirstOpeningSaysSoOnceInTheStatusBar) {
  setenv("TLMR_KEEP_FREED_MEMORY", "1", 1);
  // As the program's start does (ProtectProcessMemory).
  StartWipingFreedMemory();
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(Field0(), "Tulmora");
  Create("first");
  ASSERT_EQ(TheOpenDocumentList().size(), 1u) << answers_.Describe();
  EXPECT_EQ(Field0(), "WARNING: Freed memory is not wiped: TLMR_KEEP_FREED_MEMORY=1 is set.");
  Lock();
  OpenByPath(Docs() + "/first.ehd");
  ASSERT_EQ(TheOpenDocumentList().size(), 1u) << answers_.Describe();
  EXPECT_EQ(Field0(), "Tulmora");
  unsetenv("TLMR_KEEP_FREED_MEMORY");
}

// Field 2 counts the records the grid shows, a record with an empty title
// among them, and follows adding and deleting rows.
TEST_F(StatusAfterOpenTest, TheRecordCountCountsARecordWithAnEmptyTitle) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(0x3C);
  std::vector<doctest::Fields> records;
  for (int i = 0; i < 11; ++i) records.push_back(doctest::SampleRecord("Site " + std::to_string(i)));
  doctest::Fields untitled = doctest::SampleRecord("");
  untitled[0].clear();
  records.push_back(untitled);
  const std::string path = MakeDatabase("twelve", key, records);
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr) << answers_.Describe();
  wxGrid* grid = document->grid_frame->grid;
  int shown = 0;
  for (int r = 0; r < grid->GetNumberRows(); ++r) {
    for (int c = 0; c < 8; ++c) {
      if (!grid->GetCellValue(r, c).empty()) {
        ++shown;
        break;
      }
    }
  }
  ASSERT_EQ(shown, 12);
  const auto field2 = [this] { return frame_->GetStatusBar()->GetStatusText(2); };
  EXPECT_TRUE(uitest::WaitUntil([&] { return field2() == "12 records"; })) << field2();
  // A row gone from the grid (as a delete takes it) is counted at the next
  // refresh.
  grid->DeleteRows(0, 1);
  EXPECT_TRUE(uitest::WaitUntil([&] { return field2() == "11 records"; })) << field2();
}

}  // namespace

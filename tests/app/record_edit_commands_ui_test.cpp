// The main window's Add Record and Edit Record commands on a real database,
// and File > Lock and the automatic lock emptying the record forms: no
// record text stays in a hidden dialog once the databases are locked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/grid.h>
#include <wx/msgdlg.h>

#include "app/activity_clock.h"
#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "app/main_frame.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/record/add_panel.h"
#include "dialogs/record/change_panel.h"
#include "dialogs/record/record_dialogs.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "tests/app/main_window_test_base.h"
#include "tests/document/document_test_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace fs = std::filesystem;

namespace {

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
void Pump() {
  uitest::Settle();
}

// Each of the kRecordFormFields fields counts as filled if either its shown value or its control's
// last accepted value holds text, so text kept only as the accepted value still makes the form
// non-empty; the first such field returns false.
bool FormEmpty(RecordForm& form) {
  for (int i = 0; i < kRecordFormFields; ++i) {
    if (!form.Value(i).empty() || !form.Control(i)->LastAcceptedValue().empty()) return false;
  }
  return true;
}

// Each test gets a bare main window whose settings put the automatic lock at one minute, plus a
// fresh two-record database (Alpha, Bravo) that is written with key_ and not yet opened.
class RecordEditCommandsTest : public apptest::MainWindowTestBase {
 protected:
  void SetUp() override {
    MainWindowTestBase::SetUp();
    // One minute here is what makes the 61-second clock offset in the automatic-lock test pass the
    // limit.
    StartBare([](AppSettings& settings) { settings.AutoLockMinutes = 1; });
    path_ = Path("vault.ehd");
    doctest::CreateDatabase(path_, key_, {doctest::SampleRecord("Alpha"), doctest::SampleRecord("Bravo")});
  }

  CryptDBDocument* OpenVault() {
    // The same key_ that wrote the file opens it; Pump lets the new document window and its grid
    // settle before the test reads them.
    CryptDBDocument* document = OpenDocumentWindow(frame_, path_.c_str(), key_, "Unlocked");
    Pump();
    return document;
  }
  // Runs the menu command id, whose dialog is modal, with steps inside its
  // run; a dialog still open afterwards is cancelled.
  void InDialog(wxDialog* dialog, int id, const std::function<void()>& steps) {
    bool done = false;
    // CallAfter queues the steps so they run inside the modal loop that Command starts below;
    // Command does not return until that dialog ends.
    frame_->CallAfter([&] {
      uitest::WaitUntil([&] { return dialog->IsShown() && dialog->IsModal(); });
      EXPECT_TRUE(dialog->IsModal());
      steps();
      done = true;
      // A dialog the steps left open is ended here, or Command would stay in its modal loop and
      // the test would never go on.
      if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    });
    Command(id);
    EXPECT_TRUE(done);
  }

  std::string path_;
  SecureBuffer key_ = doctest::MakeKey(0x3c);
  // Records every message box the commands raise; each test expects none.
  apptest::MessageBoxAnswers boxes_;
};

TEST_F(RecordEditCommandsTest, LockEmptiesTheHiddenAddForm) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  AddPanel* add = TheAddPanel();
  ASSERT_NE(add, nullptr);
  ASSERT_EQ(add->GetParent(), frame_);
  // Typed and cancelled: the form keeps it while the database is open.
  InDialog(add, kCmdAddRecord, [&] {
    add->Form().Control(0)->SetValue("Charlie");
    add->Form().Control(2)->SetValue("typed secret");
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    add->GetEventHandler()->ProcessEvent(cancel);
  });
  EXPECT_FALSE(add->IsShown());
  EXPECT_EQ(add->Form().Value(2), "typed secret");

  // Lock closes every open document, and with it the Add form's text and its link to the document.
  Command(kCmdLock);
  Pump();
  EXPECT_TRUE(TheOpenDocumentList().empty());
  EXPECT_TRUE(FormEmpty(add->Form()));
  EXPECT_EQ(add->Document(), nullptr);
  EXPECT_TRUE(boxes_.messages.empty());
}

TEST_F(RecordEditCommandsTest, AutomaticLockEndsAnOpenEditDialogAndEmptiesIt) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  document->grid_frame->grid->SetGridCursor(1, 0);
  ChangePanel* change = TheChangePanel();
  ASSERT_NE(change, nullptr);
  InDialog(change, kCmdEditRecord, [&] {
    EXPECT_EQ(change->Form().Value(0), "Bravo");
    EXPECT_EQ(change->Form().Value(2), "pw-Bravo");
    change->Form().Control(1)->SetValue("half typed");
    // A minute and more without input while the dialog is open.
    frame_->SetLastActivity(ActivityClockNow());
    activity_clock_testing::SetOffset(61);
    wxTimerEvent tick(*frame_->AutoLockTimer());
    frame_->GetEventHandler()->ProcessEvent(tick);
    Pump();
    EXPECT_FALSE(change->IsShown());
  });
  EXPECT_TRUE(TheOpenDocumentList().empty());
  EXPECT_TRUE(FormEmpty(change->Form()));
  // Beyond the empty fields, the dialog keeps no loaded record and no longer tracks changes.
  EXPECT_EQ(change->LoadedRecord(), nullptr);
  EXPECT_FALSE(change->Form().IsTracking());
  EXPECT_TRUE(boxes_.messages.empty());
  // Nothing was saved.
  EXPECT_EQ(doctest::ReadField(path_, key_, "Bravo", 1), "Bravo user");
}

TEST_F(RecordEditCommandsTest, AddAndEditCommandsChangeTheActiveDatabase) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  AddPanel* add = TheAddPanel();
  InDialog(add, kCmdAddRecord, [&] {
    add->Form().Control(0)->SetValue("Charlie");
    add->Form().Control(1)->SetValue("charlie user");
    wxCommandEvent save(wxEVT_BUTTON, wxID_OK);
    add->GetEventHandler()->ProcessEvent(save);
    EXPECT_FALSE(add->IsShown());
  });
  wxGrid* grid = document->grid_frame->grid;
  // The added record lands in row 2, after Alpha in row 0 and Bravo in row 1.
  EXPECT_EQ(grid->GetCellValue(2, 0), "Charlie");
  grid->SetGridCursor(2, 0);
  ChangePanel* change = TheChangePanel();
  InDialog(change, kCmdEditRecord, [&] {
    EXPECT_EQ(change->Form().Value(1), "charlie user");
    change->Form().Control(1)->SetValue("charles");
    // The edit form saves through kChangeSaveButtonId, not wxID_OK as the add form does.
    wxCommandEvent save(wxEVT_BUTTON, kChangeSaveButtonId);
    change->GetEventHandler()->ProcessEvent(save);
    EXPECT_FALSE(change->IsShown());
  });
  EXPECT_EQ(grid->GetCellValue(2, 1), "charles");
  EXPECT_TRUE(boxes_.messages.empty()) << boxes_.messages[0];
  // The field is read back from the file once the document is closed, so the check covers what was
  // stored, not only what the grid shows.
  document->Close();
  Pump();
  EXPECT_EQ(doctest::ReadField(path_, key_, "Charlie", 1), "charles");
}

}  // namespace

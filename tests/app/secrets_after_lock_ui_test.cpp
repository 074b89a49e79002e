// After File > Lock no record password is left in the program's memory:
// the real main window on a real database, under a real X server, used as
// a user would (the password revealed and selected in the details pane,
// copied, read by another program, pasted into the Edit Record dialog, the
// record given a new password), then locked; then the whole process is read
// through /proc/self/mem and no password, nor any piece of one, may stand
// anywhere in it, in UTF-8, UTF-16 or UTF-32: neither in live memory nor in
// freed blocks.
//
// The process guards its memory as the program does at its start
// (ProtectProcessMemory): freed memory is wiped, secret blocks come from
// the secret pool. In the AddressSanitizer build that is done by
// the sanitizer's free hook, and a freed block stays in its quarantine,
// unreused, for the rest of the test: any copy the wipe missed would be
// found there, whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/grid.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <gtk/gtk.h>

#include "app/activity_clock.h"
#include "app/main_frame.h"
#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/record/change_panel.h"
#include "dialogs/record/record_dialogs.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "storage/core_dump_guard.h"
#include "storage/secret_string.h"
#include "tests/app/main_window_test_base.h"
#include "tests/document/document_test_database.h"
#include "tests/support/secret_scan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"
#include "tests/support/ui_input.h"

namespace fs = std::filesystem;

namespace {

class SecretsAfterLockTest : public apptest::MainWindowTestBase {
 protected:
  SecretsAfterLockTest() { frame_size_ = wxSize(1100, 760); }

  void SetUp() override {
    // As the program does first thing.
    ProtectProcessMemory(nullptr);
    MainWindowTestBase::SetUp();
    ASSERT_TRUE(secrets_.ok());
    StartBare([](AppSettings& settings) { settings.AutoLockMinutes = 0; });
    ASSERT_TRUE(frame_->IsShownOnScreen());
  }

  // The database: two records whose passwords and previous passwords are
  // secrets of the set. The texts made for it are gone (and wiped) when it
  // returns.
  void MakeVault() {
    std::vector<doctest::Fields> records;
    records.push_back({"Bank", "alice", secrets_.Text(bank_), secrets_.Text(bank_previous_),
                       "Q: pet?\nA: cat", "Account 1", "https://bank.example.com", "notes"});
    records.push_back({"Mail", "bob", secrets_.Text(mail_), secrets_.Text(mail_previous_), "",
                       "", "https://mail.example.com", ""});
    path_ = Path("vault.ehd");
    doctest::CreateDatabase(path_, key_, records);
    for (doctest::Fields& f : records) {
      for (std::string& text : f) uiinput::Wipe(text);
    }
  }

  // Makes the vault, opens it with its password and waits until the
  // details pane shows its first record, Bank.
  void OpenVault(CryptDBDocument*& document) {
    MakeVault();
    document = OpenDocumentWindow(frame_, path_.c_str(), key_, "Unlocked with password");
    ASSERT_NE(document, nullptr);
    DetailsPane* pane = document->details_pane;
    ASSERT_TRUE(uitest::WaitUntil([&] { return pane->HasControls() && pane->ShownRow() == 0; }));
    ASSERT_EQ(document->grid_frame->grid->GetCellValue(0, 0), "Bank");
  }

  // Types a secret of the set into the focused control, a key at a time,
  // and waits until the control holds it.
  void TypeSecret(std::size_t secret, const std::function<bool()>& typed) {
    wxUIActionSimulator sim;
    const char* text = secrets_.Text(secret);
    for (std::size_t i = 0; i < secrets_.Length(secret); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      sim.Char(c, std::isupper(c) ? wxMOD_SHIFT : wxMOD_NONE);
    }
    EXPECT_TRUE(uitest::WaitUntil(typed));
  }

  bool EntryHolds(PasswordEntry* entry, std::size_t secret) {
    wxString value = entry->GetValue();
    const bool same = value == wxString::FromAscii(secrets_.Text(secret));
    WipeWxString(value);
    return same;
  }

  secretmem::SecretSet secrets_;
  std::size_t bank_ = secrets_.Add("", 28);
  std::size_t bank_previous_ = secrets_.Add("", 24);
  std::size_t mail_ = secrets_.Add("", 31);
  std::size_t mail_previous_ = secrets_.Add("", 22);
  std::size_t bank_new_ = secrets_.Add("", 26);
  std::string path_;
  SecureBuffer key_ = doctest::MakeKey(0x5a);
  apptest::MessageBoxAnswers boxes_;
};

TEST_F(SecretsAfterLockTest, RevealCopyPasteEditThenLockLeavesNoPasswordInMemory) {
  CryptDBDocument* document = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenVault(document));
  DetailsPane* pane = document->details_pane;
  wxGrid* grid = document->grid_frame->grid;

  // Reveal the password with the eye button, then select it with the
  // keyboard (Home, Shift+End), as one does to copy it by hand.
  MaskedValue* password = pane->PasswordValue();
  ASSERT_TRUE(uitest::WaitUntil([&] { return password->EyeButton()->IsShownOnScreen(); }));
  uiinput::Click(password->EyeButton());
  ASSERT_TRUE(uitest::WaitUntil([&] { return password->IsValueShown(); }));
  ASSERT_NE(password->PlainControl(), nullptr);
  ASSERT_TRUE(uiinput::Focus(password->PlainControl()));
  uiinput::Key(WXK_HOME);
  uiinput::Key(WXK_END, wxMOD_SHIFT);
  ASSERT_TRUE(uitest::WaitUntil([&] {
    long from = 0, to = 0;
    password->PlainControl()->GetSelection(&from, &to);
    return to - from == static_cast<long>(secrets_.Length(bank_));
  }));
  // The previous password too.
  uiinput::Click(pane->PreviousPasswordValue()->EyeButton());
  ASSERT_TRUE(uitest::WaitUntil([&] { return pane->PreviousPasswordValue()->IsValueShown(); }));

  // Copy it with the pane's button, and once more with Copy Password; the
  // other program that pastes it gets it.
  wxWindow* copy = pane->FindWindow(kCopyPasswordButtonId);
  ASSERT_NE(copy, nullptr);
  uiinput::Click(copy);
  std::string pasted;
  ASSERT_TRUE(uitest::WaitUntil([&] {
    uiinput::Wipe(pasted);
    pasted = uiinput::ReadSelection("clipboard", "UTF8_STRING", 10).text;
    return pasted == secrets_.Text(bank_);
  }));
  uiinput::Wipe(pasted);
  Command(kCmdCopyPassword);
  uiinput::Selection read = uiinput::ReadSelection("clipboard", "UTF8_STRING");
  EXPECT_EQ(read.status, 0);
  EXPECT_TRUE(read.text == secrets_.Text(bank_));
  uiinput::Wipe(read.text);

  // Edit the record: paste the copied password into its Password field,
  // then type a new one. Previous Password follows.
  ChangePanel* change = TheChangePanel();
  ASSERT_NE(change, nullptr);
  bool edited = false;
  frame_->CallAfter([&] {
    EXPECT_TRUE(uitest::WaitUntil([&] { return change->IsShownOnScreen() && change->IsModal(); }));
    PasswordEntry* entry = change->Form().Control(2)->Entry();
    EXPECT_TRUE(uiinput::Focus(entry->MaskedControl()));
    uiinput::Key('A', wxMOD_CONTROL);
    uiinput::Key(WXK_DELETE);
    EXPECT_TRUE(uitest::WaitUntil([&] { return entry->GetValue().empty(); }));
    uiinput::Key('V', wxMOD_CONTROL);
    EXPECT_TRUE(uitest::WaitUntil([&] { return EntryHolds(entry, bank_); }));
    uiinput::Key('A', wxMOD_CONTROL);
    TypeSecret(bank_new_, [&] { return EntryHolds(entry, bank_new_); });
    EXPECT_TRUE(EntryHolds(change->Form().Control(3)->Entry(), bank_));
    wxWindow* save = change->FindWindow(kChangeSaveButtonId);
    EXPECT_NE(save, nullptr);
    if (save != nullptr) uiinput::Click(save);
    EXPECT_TRUE(uitest::WaitUntil([&] { return !change->IsShown(); }));
    edited = true;
    if (change->IsModal()) change->EndModal(wxID_CANCEL);
  });
  grid->SetGridCursor(0, 0);
  Command(kCmdEditRecord);
  ASSERT_TRUE(edited);
  EXPECT_TRUE(boxes_.messages.empty()) << boxes_.messages[0];
  EXPECT_EQ(doctest::ReadField(path_, key_, "Bank", 2), secrets_.Text(bank_new_));

  // File > Lock.
  Command(kCmdLock);
  ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
  ASSERT_TRUE(uiinput::UntilIdle());

  const std::vector<secretmem::SecretSet::Finding> found = secrets_.ScanProcess();
  EXPECT_TRUE(found.empty()) << "passwords left in memory after Lock:\n" << secretmem::Describe(found);
}

// A password cell opened for editing and left as it was (Escape, or
// Return without a change), then the selection moved to another record:
// while the database stays open, no piece of that password stands
// anywhere in the process (only the selected record's texts are in the
// details pane's controls), neither in the cell editor nor in its text's
// conversions.
TEST_F(SecretsAfterLockTest, APasswordCellEditEndedWithoutAChangeLeavesNoCopyOnceAnotherRecordIsSelected) {
  CryptDBDocument* document = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenVault(document));
  DetailsPane* pane = document->details_pane;
  wxGrid* grid = document->grid_frame->grid;
  constexpr int kPasswordColumn = 2;
  for (const int end_key : {WXK_ESCAPE, WXK_RETURN}) {
    SCOPED_TRACE(end_key == WXK_ESCAPE ? "Escape" : "Return");
    grid->SetGridCursor(0, kPasswordColumn);
    grid->MakeCellVisible(0, kPasswordColumn);
    grid->GetGridWindow()->SetFocus();
    // The toolkit reports the grid itself or its cell area.
    ASSERT_TRUE(uitest::WaitUntil([grid] {
      wxWindow* focus = wxWindow::FindFocus();
      return focus == grid || focus == grid->GetGridWindow();
    }));
    uiinput::Key(WXK_F2);
    ASSERT_TRUE(uitest::WaitUntil([&] { return grid->IsCellEditControlShown(); }));
    ASSERT_TRUE(uiinput::UntilIdle());
    // While it is open: in UTF-8 only in the editor's GTK entry (and the
    // details pane's, which shows the record), and the editor's own two
    // copies (the text it began with, the last one within the limit).
    {
      wxGridCellEditor* editor = grid->GetCellEditor(0, kPasswordColumn);
      auto* control = dynamic_cast<wxTextCtrl*>(editor->GetControl());
      editor->DecRef();
      ASSERT_NE(control, nullptr);
      const std::vector<const char*> entries = {
          gtk_entry_get_text(GTK_ENTRY(control->GetConnectWidget())),
          gtk_entry_get_text(GTK_ENTRY(pane->PasswordValue()->MaskedControl()->GetConnectWidget()))};
      std::size_t wide = 0;
      for (const secretmem::SecretSet::Finding& f : secrets_.ScanProcess()) {
        if (f.what.find("of secret " + std::to_string(bank_)) == std::string::npos) continue;
        if (f.what.rfind("UTF-8", 0) != 0) {
          ++wide;
          continue;
        }
        bool in_entry = false;
        for (const char* text : entries) {
          const auto start = reinterpret_cast<std::uintptr_t>(text);
          if (f.address >= start && f.address < start + std::strlen(text)) in_entry = true;
        }
        EXPECT_TRUE(in_entry) << secretmem::Describe({f});
      }
      EXPECT_LE(wide, 2u);
    }
    uiinput::Key(end_key);
    ASSERT_TRUE(uitest::WaitUntil([&] { return !grid->IsCellEditControlShown(); }));
    ASSERT_TRUE(uiinput::UntilIdle());
  }
  EXPECT_EQ(doctest::ReadField(path_, key_, "Bank", 2), secrets_.Text(bank_)) << "nothing was changed";
  grid->SetGridCursor(1, 0);
  ASSERT_TRUE(uitest::WaitUntil([&] { return pane->ShownRow() == 1; }));
  ASSERT_TRUE(uiinput::UntilIdle());

  std::vector<secretmem::SecretSet::Finding> found;
  for (const secretmem::SecretSet::Finding& f : secrets_.ScanProcess()) {
    if (f.what.find("of secret " + std::to_string(bank_)) != std::string::npos) found.push_back(f);
  }
  EXPECT_TRUE(found.empty()) << "the edited password left in memory:\n" << secretmem::Describe(found);
}

}  // namespace

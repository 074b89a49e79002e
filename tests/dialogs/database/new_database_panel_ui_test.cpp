// The Create Database dialog on a real X server: sections follow their
// boxes, the summary and path follow the fields, and Create keeps the
// dialog open until the input is good, leaving the credential only in the
// settings key buffer.
#include "dialogs/database/new_database_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <wx/bmpbuttn.h>
#include <wx/gauge.h>
#include <wx/modalhook.h>

#include "appservices/app_settings.h"
#include "dialogs/database/new_database_check.h"
#include "dialogs/password/generate_password_dialog.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/password_strength.h"
#include "dialogs/password/password_strength_estimate.h"
#include "tests/dialogs/database/message_box_hook.h"
#include "tests/dialogs/ui_test_helpers.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/support/screenshot.h"

namespace {

using dialogs_test::Click;
using dialogs_test::ClickUntil;
using dialogs_test::FocusForKeys;
using dialogs_test::Key;
using dialogs_test::Settle;
using dialogs_test::RunUntil;
using dialogs_test::Type;
using dialogs_test::TypeUntil;

// Every test gets a new AppSettings and a new panel, so the boxes, fields and key buffer start the
// same for each test. Member order puts dir_ before panel_, and the temporary folder outlives
// TearDown.
class NewDatabasePanelUiTest : public crypto_test::CryptoTest {
 protected:
  // The settings are installed before the panel is constructed. The first test expects the folder
  // field to show dir_ and both user name fields to show "ann", which are the values set here. The
  // card module path is a fixed SoftHSM library path.
  void SetUp() override {
    auto settings = std::make_unique<AppSettings>();
    settings->DocumentDirectory = dir_.path().c_str();
    settings->user_name = "ann";
    settings->SC_modulePath = "/usr/lib/softhsm/libsofthsm2.so";
    InstallAppSettings(std::move(settings));
    panel_ = new NewDatabasePanel(nullptr);
  }
  // A top-level window's Destroy is deferred in wxWidgets. Settle runs between it and
  // FreeAppSettings, so the panel goes away while the settings it was built with still exist.
  void TearDown() override {
    panel_->Destroy();
    Settle();
    FreeAppSettings();
  }
  // Does nothing unless a screenshot folder is configured. Otherwise it captures the panel's
  // rectangle on the screen, and a failed save counts as a failed expectation, not a skipped one.
  void Shot(const std::string& name) {
    if (test_screenshot::Folder() == nullptr) return;
    Settle();
    EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf(name), panel_->GetScreenRect()));
  }
  // Builds the string from chars() and length(), not from a terminator. A buffer holding "correct
  // horse" compares as 13 bytes, and an empty buffer gives an empty string.
  std::string KeyBuffer() const {
    const SecureBuffer& key = TheAppSettings()->KeyBuffer();
    return std::string(key.chars(), key.length());
  }

  crypto_test::TempDir dir_;
  NewDatabasePanel* panel_ = nullptr;
};

// With the panel merely shown, the Master password is ticked and the key file box and its body are
// disabled. The summary names the password, and no path is shown until a name exists.
TEST_F(NewDatabasePanelUiTest, BoxesDriveTheSectionsSummaryAndPath) {
  panel_->Show();
  Settle();
  EXPECT_EQ(panel_->GetTitle(), "Create Database");
  EXPECT_EQ(panel_->GetId(), kNewDatabaseDialogId);
  EXPECT_EQ(panel_->FolderField()->GetValue(), wxString::FromUTF8(dir_.path()));
  EXPECT_EQ(panel_->RsaUsernameField()->GetValue(), "ann");
  EXPECT_EQ(panel_->CardUsernameField()->GetValue(), "ann");
  EXPECT_TRUE(panel_->PasswordBox()->GetValue());
  EXPECT_FALSE(panel_->KeyFileBox()->IsEnabled());
  EXPECT_FALSE(panel_->KeyFileBody()->IsEnabled());
  EXPECT_EQ(panel_->SummaryLabel()->GetLabel(), "Unlock with: the master password");
  EXPECT_EQ(panel_->PathLabel()->GetLabel(), "");
  // The minimum size is given in DIP, so the check scales with the display.
  EXPECT_GE(panel_->GetSize().GetHeight(), panel_->FromDIP(420));
  EXPECT_GE(panel_->GetSize().GetWidth(), panel_->FromDIP(560));

  ASSERT_TRUE(FocusForKeys(panel_->NameField()));
  // A typed extension is replaced, not appended to: "vault.txt" leads to "Creates
  // <dir>/vault.ehd".
  Type("vault.txt");
  Settle();
  EXPECT_EQ(panel_->PathLabel()->GetLabel(),
            "Creates " + wxString::FromUTF8(dir_.File("vault.ehd")));
  Shot("newdb_password.png");

  // Unticking the password leaves no method checked. The key file box becomes usable, the password
  // body greys out, the note asks for a private key file, and the summary asks for a method
  // instead of listing one.
  Click(panel_->PasswordBox());
  EXPECT_FALSE(panel_->PasswordBox()->GetValue());
  EXPECT_TRUE(panel_->KeyFileBox()->IsEnabled());
  EXPECT_FALSE(panel_->PasswordBody()->IsEnabled());
  EXPECT_EQ(panel_->KeyFileNote()->GetLabel(), "The key file must be readable only by you.");
  EXPECT_EQ(panel_->SummaryLabel()->GetLabel(), "Check at least one way to unlock the database.");
  // Ticking the key file enables its body. Ticking RSA then extends the summary with the user name
  // from the RSA field: "the key file, the private key of ann".
  Click(panel_->KeyFileBox());
  EXPECT_TRUE(panel_->KeyFileBody()->IsEnabled());
  Click(panel_->RsaBox());
  EXPECT_EQ(panel_->SummaryLabel()->GetLabel(),
            "Unlock with: the key file, the private key of ann");
  // Ticking the password again unticks and disables the key file.
  Click(panel_->PasswordBox());
  EXPECT_FALSE(panel_->KeyFileBox()->GetValue());
  EXPECT_FALSE(panel_->KeyFileBox()->IsEnabled());
  EXPECT_EQ(panel_->KeyFileNote()->GetLabel(),
            "A database uses a password or a key file, not both.\nClear Master password to use a "
            "key file.");
  EXPECT_EQ(panel_->SummaryLabel()->GetLabel(),
            "Unlock with: the master password, the private key of ann");
  // RSA is unticked and the card ticked. With no card picked, the summary says "(choose a card)"
  // in place of a card's name.
  Click(panel_->RsaBox());
  Click(panel_->CardBox());
  Settle();
  EXPECT_EQ(panel_->SummaryLabel()->GetLabel(),
            "Unlock with: the master password, smart card (choose a card)");
  Shot("newdb_card.png");
  panel_->Hide();
}

TEST_F(NewDatabasePanelUiTest, CreateSaysWhatIsWrongAndLeavesThePasswordOnlyInTheKeyBuffer) {
  // Records every message box the panel shows during this test, so the count and texts can be
  // checked after ShowModal returns.
  BoxAnswerHook boxes;
  std::string status_after_first_click;
  // ShowModal blocks this thread, so the clicks and typing are queued to run inside the modal
  // loop. RunUntil waits until the panel is actually on screen before touching it.
  panel_->CallAfter([&] {
    RunUntil([&] { return panel_->IsShownOnScreen(); });
    Settle();
    // The first Create with an empty name only sets the status label. The single message box
    // expected later comes from the mismatch, not from this click.
    Click(panel_->FindWindow(wxID_OK));
    status_after_first_click = panel_->StatusLabel()->GetLabel().utf8_string();
    ASSERT_TRUE(FocusForKeys(panel_->NameField()));
    Type("vault");
    ASSERT_TRUE(FocusForKeys(panel_->MasterPassword()->VisibleControl()));
    Type("correct horse");
    ASSERT_TRUE(FocusForKeys(panel_->Confirmation()->VisibleControl()));
    // The confirmation differs from the password in its last letter, so the next Create raises
    // "Your passwords do not match". A refusal empties both entries, so the retyping that follows
    // starts from empty fields.
    Type("correct horsf");
    Click(panel_->FindWindow(wxID_OK));
    ASSERT_TRUE(FocusForKeys(panel_->MasterPassword()->VisibleControl()));
    Type("correct horse");
    ASSERT_TRUE(FocusForKeys(panel_->Confirmation()->VisibleControl()));
    Type("correct horse");
    // The third Create has a name and matching passwords, so it ends the modal loop with wxID_OK.
    Click(panel_->FindWindow(wxID_OK));
  });
  // Accepted counts successful Creates. It is reset before each ShowModal, so a value of 1 means
  // exactly one acceptance in this run.
  panel_->Accepted() = 0;
  EXPECT_EQ(panel_->ShowModal(), wxID_OK);
  EXPECT_EQ(status_after_first_click, "Enter a name for the new database");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "Program Message");
  EXPECT_EQ(boxes.Boxes()[0].message, "Your passwords do not match");
  EXPECT_EQ(panel_->Accepted(), 1);
  // After acceptance, the password exists only in the settings key buffer. Result's credential is
  // empty and both entries have been emptied.
  EXPECT_EQ(KeyBuffer(), "correct horse");
  EXPECT_EQ(panel_->Result().credential.length(), 0u);
  EXPECT_TRUE(panel_->MasterPassword()->GetValue().empty());
  EXPECT_TRUE(panel_->Confirmation()->GetValue().empty());
  EXPECT_STREQ(panel_->GetDatabaseName().c_str(), "vault");
  // The returned path is dir_/vault with no ".ehd", although the path label showed the extension.
  EXPECT_STREQ(panel_->GetDatabasePath().c_str(), dir_.File("vault").c_str());

  // Cancel: accepted stays 0 and the key buffer is not touched.
  panel_->CallAfter([&] {
    Settle();
    Click(panel_->FindWindow(wxID_CANCEL));
  });
  panel_->Accepted() = 0;
  EXPECT_EQ(panel_->ShowModal(), wxID_CANCEL);
  EXPECT_EQ(panel_->Accepted(), 0);
}

// Create is the default button: Enter in either password box presses it,
// as it does in the name field.
TEST_F(NewDatabasePanelUiTest, EnterInThePasswordBoxesPressesCreate) {
  // Each pass presses Enter in a different entry and types a different name. The name field is
  // emptied at the end of a pass, because the same panel is shown modally again.
  for (const bool in_confirmation : {false, true}) {
    SCOPED_TRACE(in_confirmation ? "Enter in Confirm" : "Enter in Password");
    BoxAnswerHook boxes;
    panel_->CallAfter([&] {
      RunUntil([&] { return panel_->IsShownOnScreen(); });
      Settle();
      EXPECT_TRUE(FocusForKeys(panel_->NameField()));
      Type(in_confirmation ? "second" : "first");
      EXPECT_TRUE(FocusForKeys(panel_->MasterPassword()->VisibleControl()));
      Type("correct horse");
      EXPECT_TRUE(FocusForKeys(panel_->Confirmation()->VisibleControl()));
      Type("correct horse");
      PasswordEntry* entry = in_confirmation ? panel_->Confirmation() : panel_->MasterPassword();
      EXPECT_TRUE(FocusForKeys(entry->VisibleControl()));
      // Enter is sent while the chosen password entry has the focus, not the name field.
      Key(WXK_RETURN);
      // The toolkit presses a default button on a short timer of its own.
      // Should Enter have done nothing, the test still ends.
      RunUntil([&] { return !panel_->IsModal(); });
      // If Enter pressed nothing, ending with wxID_ABORT makes ShowModal return, and the
      // expectation on its result fails instead of the test hanging.
      if (panel_->IsModal()) panel_->EndModal(wxID_ABORT);
    });
    panel_->Accepted() = 0;
    EXPECT_EQ(panel_->ShowModal(), wxID_OK);
    // A successful Create through Enter shows no message box at all.
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(panel_->Accepted(), 1);
    EXPECT_EQ(KeyBuffer(), "correct horse");
    panel_->NameField()->ChangeValue(wxEmptyString);
  }
}

// Presses "Use Password" in the password generator when it runs, as a user
// would; message boxes are answered OK and recorded.
class GeneratorHook : public wxModalDialogHook {
 public:
  // Registration lasts for the hook object's scope, so only dialogs shown while a test's local
  // hook exists are handled by it.
  GeneratorHook() { Register(); }
  ~GeneratorHook() override { Unregister(); }
  // used counts presses of Use Password that were clicked to completion. An assertion failing
  // earlier in the queued lambda returns before the increment.
  int used = 0;
  std::vector<wxString> boxes;

 protected:
  // Returning anything but wxID_NONE from Enter makes a wx modal dialog return that code without
  // being shown. Message boxes are therefore answered OK at once and only their text is kept. The
  // generator dialog gets wxID_NONE and runs for real; a queued click on Use Password, retried
  // until its modal loop ends, dismisses it.
  int Enter(wxDialog* dialog) override {
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      boxes.push_back(box->GetMessage());
      return wxID_OK;
    }
    if (dynamic_cast<GeneratePasswordDialog*>(dialog) != nullptr) {
      dialog->CallAfter([this, dialog] {
        ASSERT_TRUE(RunUntil([dialog] { return dialog->IsShownOnScreen(); }));
        wxWindow* use = dialog->FindWindow(kUsePasswordButtonId);
        ASSERT_NE(use, nullptr);
        EXPECT_TRUE(ClickUntil(use, [dialog] { return !dialog->IsModal(); }));
        ++used;
      });
    }
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}
};

// A password generated and shown in plain text in one run is not shown in
// the next: every run starts with both entries masked, as the record form
// does.
TEST_F(NewDatabasePanelUiTest, EveryRunStartsMaskedAfterAGeneratedPasswordWasShown) {
  // The first run generates a password and sees it in plain text. The second run, after the
  // entries are cleared, must find the master entry masked again.
  GeneratorHook hook;
  bool first_ran = false;
  panel_->CallAfter([&] {
    ASSERT_TRUE(RunUntil([&] { return panel_->IsShownOnScreen(); }));
    EXPECT_FALSE(panel_->MasterPassword()->IsValueShown());
    // The click is repeated until the hook has pressed Use Password once and the master entry
    // shows its value in plain text.
    ASSERT_TRUE(ClickUntil(panel_->FindWindow(kNewDatabaseGenerateId),
                           [&] { return hook.used == 1 && panel_->MasterPassword()->IsValueShown(); }));
    // The generated password is 20 characters long. It is copied into the confirmation, which
    // stays masked while the master shows it.
    EXPECT_EQ(panel_->MasterPassword()->GetValue().length(), 20u);
    EXPECT_EQ(panel_->Confirmation()->GetValue(), panel_->MasterPassword()->GetValue());
    EXPECT_FALSE(panel_->Confirmation()->IsValueShown());
    first_ran = true;
    EXPECT_TRUE(ClickUntil(panel_->FindWindow(wxID_CANCEL), [&] { return !panel_->IsModal(); }));
  });
  EXPECT_EQ(panel_->ShowModal(), wxID_CANCEL);
  ASSERT_TRUE(first_ran);

  // The next New Database: the command empties the entries and runs again.
  panel_->MasterPassword()->Clear();
  panel_->Confirmation()->Clear();
  bool second_ran = false;
  panel_->CallAfter([&] {
    ASSERT_TRUE(RunUntil([&] { return panel_->IsShownOnScreen(); }));
    PasswordEntry* master = panel_->MasterPassword();
    EXPECT_FALSE(master->IsValueShown());
    // Masked means the masked control is visible, the plain one is hidden, and the eye button
    // offers to show the value.
    EXPECT_TRUE(master->MaskedControl()->IsShown());
    EXPECT_FALSE(master->PlainControl()->IsShown());
    EXPECT_EQ(master->EyeButton()->GetToolTipText(), "Show the value");
    ASSERT_TRUE(FocusForKeys(master->VisibleControl()));
    EXPECT_TRUE(TypeUntil("typed secret", [&] { return master->GetValue() == "typed secret"; }));
    // Typing while masked fills only the masked control; the plain control keeps nothing of the
    // secret.
    EXPECT_EQ(master->MaskedControl()->GetValue(), "typed secret");
    EXPECT_EQ(master->PlainControl()->GetValue(), "");
    second_ran = true;
    EXPECT_TRUE(ClickUntil(panel_->FindWindow(wxID_CANCEL), [&] { return !panel_->IsModal(); }));
  });
  EXPECT_EQ(panel_->ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(second_ran);
  // Neither run raised a message box: generating and cancelling need no refusal.
  EXPECT_TRUE(hook.boxes.empty());
}

// A refused password empties both entries, and the meter with them; the
// meter shows every typed password's strength.
TEST_F(NewDatabasePanelUiTest, TheMeterEmptiesWithTheEntriesARefusalEmptied) {
  GeneratorHook hook;
  PasswordEntry* master = panel_->MasterPassword();
  PasswordEntry* confirm = panel_->Confirmation();
  PasswordStrength* meter = panel_->Meter();
  // Computes the expected gauge percent and label with the same estimator the meter uses, so the
  // check does not depend on fixed strength numbers.
  const auto shows = [&](const wxString& text) {
    wxString label;
    const int percent = EstimatePasswordStrength(text, label);
    return meter->Gauge()->GetValue() == percent && meter->Label()->GetLabel() == label;
  };
  const auto type_both = [&](const std::string& password, const std::string& confirmation) {
    ASSERT_TRUE(FocusForKeys(master->VisibleControl()));
    EXPECT_TRUE(TypeUntil(password, [&] { return master->GetValue() == password; }));
    EXPECT_TRUE(shows(master->GetValue())) << meter->Label()->GetLabel();
    // Any non-empty typed password gives the meter a visible label.
    EXPECT_NE(meter->Label()->GetLabel(), "");
    ASSERT_TRUE(FocusForKeys(confirm->VisibleControl()));
    EXPECT_TRUE(TypeUntil(confirmation, [&] { return confirm->GetValue() == confirmation; }));
  };
  bool ran = false;
  panel_->CallAfter([&] {
    ASSERT_TRUE(RunUntil([&] { return panel_->IsShownOnScreen(); }));
    ASSERT_TRUE(FocusForKeys(panel_->NameField()));
    EXPECT_TRUE(TypeUntil("vault", [&] { return panel_->NameField()->GetValue() == "vault"; }));

    // Not the same twice.
    type_both("Tr0ub4dor&3 horse", "Tr0ub4dor&3 hors");
    // The Create click is repeated until the first box, the mismatch, has been recorded.
    EXPECT_TRUE(ClickUntil(panel_->FindWindow(wxID_OK), [&] { return hook.boxes.size() == 1; }));
    EXPECT_EQ(master->GetValue(), "");
    EXPECT_EQ(confirm->GetValue(), "");
    // After the refusal, the meter matches the estimate for an empty string, and its gauge is at
    // 0.
    EXPECT_TRUE(shows(wxString())) << meter->Label()->GetLabel().utf8_string();
    EXPECT_EQ(meter->Gauge()->GetValue(), 0);

    // Too short.
    type_both("Ab1!xyz", "Ab1!xyz");
    EXPECT_TRUE(ClickUntil(panel_->FindWindow(wxID_OK), [&] { return hook.boxes.size() == 2; }));
    EXPECT_EQ(master->GetValue(), "");
    EXPECT_TRUE(shows(wxString())) << meter->Label()->GetLabel().utf8_string();
    ran = true;
    EXPECT_TRUE(ClickUntil(panel_->FindWindow(wxID_CANCEL), [&] { return !panel_->IsModal(); }));
  });
  panel_->Accepted() = 0;
  EXPECT_EQ(panel_->ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(ran);
  ASSERT_EQ(hook.boxes.size(), 2u);
  EXPECT_EQ(hook.boxes[0], "Your passwords do not match");
  EXPECT_TRUE(hook.boxes[1].StartsWith("Your password does not meet the minimum security"));
  // Both Creates were refused, so Cancel ends the run with nothing accepted.
  EXPECT_EQ(panel_->Accepted(), 0);
}

// A journal (its header unreadable) lies where the new database's would:
// Create asks whether to set it aside. No leaves it there and makes nothing; Yes
// renames it aside (kept, its bytes whole) and the database is made.
TEST_F(NewDatabasePanelUiTest, AJournalLyingWhereTheDatabaseWouldBeIsSetAsideOnlyOnYes) {
  // The journal sits at the name the new database's journal would take. Its content is a fixed
  // 8-byte start padded with 'j' to 8192 bytes, so a set-aside copy can be compared byte for byte.
  const std::string journal = dir_.File("vault.ehd.jnl");
  std::string bytes = "GXDWAL01";
  bytes.resize(8192, 'j');
  ASSERT_TRUE(crypto_test::WriteFile(journal, bytes));
  // No runs first, so the journal is still in place when the Yes run creates the same database.
  for (const int answer : {wxID_NO, wxID_YES}) {
    SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
    BoxAnswerHook boxes;
    // Queues the answer for the one question box that Create is expected to raise.
    boxes.Queue(answer);
    panel_->CallAfter([&] {
      RunUntil([&] { return panel_->IsShownOnScreen(); });
      Settle();
      ASSERT_TRUE(FocusForKeys(panel_->NameField()));
      // ChangeValue empties any name left from the previous pass before "vault" is typed.
      panel_->NameField()->ChangeValue(wxEmptyString);
      Type("vault");
      ASSERT_TRUE(FocusForKeys(panel_->MasterPassword()->VisibleControl()));
      Type("correct horse");
      ASSERT_TRUE(FocusForKeys(panel_->Confirmation()->VisibleControl()));
      Type("correct horse");
      Click(panel_->FindWindow(wxID_OK));
      // On No, Create leaves the dialog open with a status naming the journal, and the script
      // cancels. On Yes, the same click ends the modal loop with OK.
      if (answer == wxID_NO) {
        EXPECT_EQ(panel_->StatusLabel()->GetLabel(),
                  "Not created: the journal " + wxString::FromUTF8(journal) +
                      " lies in the folder");
        Click(panel_->FindWindow(wxID_CANCEL));
      }
    });
    panel_->Accepted() = 0;
    const int result = panel_->ShowModal();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, "Program Message");
    EXPECT_TRUE(boxes.Boxes()[0].style & wxYES_NO);
    EXPECT_TRUE(boxes.Boxes()[0].style & wxNO_DEFAULT);
    // The expected text comes from StaleJournalQuestion, given the database path, the journal path
    // and an empty third argument.
    EXPECT_EQ(boxes.Boxes()[0].message,
              StaleJournalQuestion(wxString::FromUTF8(dir_.File("vault.ehd")),
                                   wxString::FromUTF8(journal), wxString()));
    std::vector<std::string> aside;
    // rfind with position 0 is a prefix test: it collects files whose names begin with the
    // set-aside prefix, whatever suffix follows.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("vault.ehd.jnl.set-aside-", 0) == 0) aside.push_back(entry.path().string());
    }
    if (answer == wxID_NO) {
      EXPECT_EQ(result, wxID_CANCEL);
      EXPECT_EQ(panel_->Accepted(), 0);
      EXPECT_TRUE(std::filesystem::exists(journal));
      EXPECT_TRUE(aside.empty());
    } else {
      EXPECT_EQ(result, wxID_OK);
      EXPECT_EQ(panel_->Accepted(), 1);
      EXPECT_EQ(KeyBuffer(), "correct horse");
      EXPECT_FALSE(std::filesystem::exists(journal));
      ASSERT_EQ(aside.size(), 1u);
      // The single set-aside file must hold the journal's 8192 bytes unchanged.
      std::ifstream in(aside[0], std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                bytes);
    }
  }
}

// Pictures for a person to look at (TULMORA_SCREENSHOTS; the tag names the
// appearance): a long name's path cut in the middle, a refused name, and the
// meter under a typed password.
TEST_F(NewDatabasePanelUiTest, ScreenshotsOfNamesAndTheMeter) {
  // This test only produces pictures, so it is skipped rather than passed when no screenshot
  // folder is set.
  if (test_screenshot::Folder() == nullptr) GTEST_SKIP() << "TULMORA_SCREENSHOTS is not set";
  const char* tag = std::getenv("TULMORA_SCREENSHOT_TAG");
  // The file names begin with the tag, or "light" when it is unset, then "_newdb_".
  const std::string prefix = std::string(tag != nullptr ? tag : "light") + "_newdb_";
  panel_->Show();
  ASSERT_TRUE(RunUntil([&] { return panel_->IsShownOnScreen(); }));
  std::string long_name;
  while (long_name.size() < 200) long_name += "\xC3\xA9";
  panel_->NameField()->SetValue(wxString::FromUTF8(long_name));
  panel_->MasterPassword()->ChangeValue("Tr0ub4dor&3 horse");
  Shot(prefix + "long_name.png");
  // A name that climbs out of the folder fails Validate.
  panel_->NameField()->SetValue("../up");
  EXPECT_FALSE(panel_->Validate());
  Shot(prefix + "refused_name.png");
  // A name of 231 'x' characters is also refused by Validate.
  panel_->NameField()->SetValue(wxString(231, 'x'));
  EXPECT_FALSE(panel_->Validate());
  Shot(prefix + "too_long_name.png");
  panel_->Hide();
}

}  // namespace

// The Create Database dialog on a real X server: sections follow their
// boxes, the summary and path follow the fields, and Create keeps the
// dialog open until the input is good, leaving the credential only in the
// settings key buffer.
#include "dialogs/database/new_database_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "appservices/app_settings.h"
#include "dialogs/password/password_entry.h"
#include "tests/dialogs/database/message_box_hook.h"
#include "tests/dialogs/ui_test_helpers.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/support/screenshot.h"

namespace {

using dialogs_test::Click;
using dialogs_test::FocusForKeys;
using dialogs_test::Key;
using dialogs_test::Settle;
using dialogs_test::RunUntil;
using dialogs_test::Type;

class NewDatabasePanelUiTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    auto settings = std::make_unique<AppSettings>();
    settings->DocumentDirectory = dir_.path().c_str();
    settings->user_name = "ann";
    settings->SC_modulePath = "/usr/lib/softhsm/libsofthsm2.so";
    InstallAppSettings(std::move(settings));
    panel_ = new NewDatabasePanel(nullptr);
  }
  void TearDown() override {
    panel_->Destroy();
    Settle();
    FreeAppSettings();
  }
  void Shot(const std::string& name) {
    if (test_screenshot::Folder() == nullptr) return;
    Settle();
    EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf(name), panel_->GetScreenRect()));
  }
  std::string KeyBuffer() const {
    const SecureBuffer& key = TheAppSettings()->KeyBuffer();
    return std::string(key.chars(), key.length());
  }

  crypto_test::TempDir dir_;
  NewDatabasePanel* panel_ = nullptr;
};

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
  EXPECT_GE(panel_->GetSize().GetHeight(), panel_->FromDIP(420));
  EXPECT_GE(panel_->GetSize().GetWidth(), panel_->FromDIP(560));

  ASSERT_TRUE(FocusForKeys(panel_->NameField()));
  Type("vault.txt");
  Settle();
  EXPECT_EQ(panel_->PathLabel()->GetLabel(),
            "Creates " + wxString::FromUTF8(dir_.File("vault.ehd")));
  Shot("newdb_password.png");

  Click(panel_->PasswordBox());
  EXPECT_FALSE(panel_->PasswordBox()->GetValue());
  EXPECT_TRUE(panel_->KeyFileBox()->IsEnabled());
  EXPECT_FALSE(panel_->PasswordBody()->IsEnabled());
  EXPECT_EQ(panel_->KeyFileNote()->GetLabel(), "The key file must be readable only by you.");
  EXPECT_EQ(panel_->SummaryLabel()->GetLabel(), "Check at least one way to unlock the database.");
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
  Click(panel_->RsaBox());
  Click(panel_->CardBox());
  Settle();
  EXPECT_EQ(panel_->SummaryLabel()->GetLabel(),
            "Unlock with: the master password, smart card (choose a card)");
  Shot("newdb_card.png");
  panel_->Hide();
}

TEST_F(NewDatabasePanelUiTest, CreateSaysWhatIsWrongAndLeavesThePasswordOnlyInTheKeyBuffer) {
  BoxAnswerHook boxes;
  std::string status_after_first_click;
  panel_->CallAfter([&] {
    RunUntil([&] { return panel_->IsShownOnScreen(); }, 5000);
    Settle();
    Click(panel_->FindWindow(wxID_OK));
    status_after_first_click = panel_->StatusLabel()->GetLabel().utf8_string();
    ASSERT_TRUE(FocusForKeys(panel_->NameField()));
    Type("vault");
    ASSERT_TRUE(FocusForKeys(panel_->MasterPassword()->VisibleControl()));
    Type("correct horse");
    ASSERT_TRUE(FocusForKeys(panel_->Confirmation()->VisibleControl()));
    Type("correct horsf");
    Click(panel_->FindWindow(wxID_OK));
    ASSERT_TRUE(FocusForKeys(panel_->MasterPassword()->VisibleControl()));
    Type("correct horse");
    ASSERT_TRUE(FocusForKeys(panel_->Confirmation()->VisibleControl()));
    Type("correct horse");
    Click(panel_->FindWindow(wxID_OK));
  });
  panel_->Accepted() = 0;
  EXPECT_EQ(panel_->ShowModal(), wxID_OK);
  EXPECT_EQ(status_after_first_click, "Enter a name for the new database");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "Program Message");
  EXPECT_EQ(boxes.Boxes()[0].message, "Your passwords do not match");
  EXPECT_EQ(panel_->Accepted(), 1);
  EXPECT_EQ(KeyBuffer(), "correct horse");
  EXPECT_EQ(panel_->Result().credential.length(), 0u);
  EXPECT_TRUE(panel_->MasterPassword()->GetValue().empty());
  EXPECT_TRUE(panel_->Confirmation()->GetValue().empty());
  EXPECT_STREQ(panel_->GetDatabaseName().c_str(), "vault");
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
  for (const bool in_confirmation : {false, true}) {
    SCOPED_TRACE(in_confirmation ? "Enter in Confirm" : "Enter in Password");
    BoxAnswerHook boxes;
    panel_->CallAfter([&] {
      RunUntil([&] { return panel_->IsShownOnScreen(); }, 5000);
      Settle();
      EXPECT_TRUE(FocusForKeys(panel_->NameField()));
      Type(in_confirmation ? "second" : "first");
      EXPECT_TRUE(FocusForKeys(panel_->MasterPassword()->VisibleControl()));
      Type("correct horse");
      EXPECT_TRUE(FocusForKeys(panel_->Confirmation()->VisibleControl()));
      Type("correct horse");
      PasswordEntry* entry = in_confirmation ? panel_->Confirmation() : panel_->MasterPassword();
      EXPECT_TRUE(FocusForKeys(entry->VisibleControl()));
      Key(WXK_RETURN);
      // The toolkit presses a default button on a short timer of its own.
      // Should Enter have done nothing, the test still ends.
      RunUntil([&] { return !panel_->IsModal(); });
      if (panel_->IsModal()) panel_->EndModal(wxID_ABORT);
    });
    panel_->Accepted() = 0;
    EXPECT_EQ(panel_->ShowModal(), wxID_OK);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(panel_->Accepted(), 1);
    EXPECT_EQ(KeyBuffer(), "correct horse");
    panel_->NameField()->ChangeValue(wxEmptyString);
  }
}

}  // namespace

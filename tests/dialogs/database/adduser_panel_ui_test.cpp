// The Add User dialog on a real X server: its pages and rescans, and a run
// through the real buttons.
#include "dialogs/database/adduser_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "appservices/app_settings.h"
#include "dialogs/smart_card/smart_card_picker.h"
#include "tests/dialogs/database/database_dialog_helpers.h"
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

// Settings are installed before the panel is built, and freed only after it is destroyed and
// pending events have run.
class AdduserPanelUiTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    auto settings = std::make_unique<AppSettings>();
    settings->DocumentDirectory = dir_.path().c_str();
    settings->SC_modulePath = "/usr/lib/softhsm/libsofthsm2.so";
    InstallAppSettings(std::move(settings));
    // A top-level window with no parent, destroyed explicitly in TearDown.
    panel_ = new AdduserPanel(nullptr);
  }
  void TearDown() override {
    // Destroy on a top-level window is deferred, so Settle runs the pending events and the window
    // is gone before FreeAppSettings.
    panel_->Destroy();
    Settle();
    FreeAppSettings();
  }
  // Saves a screenshot when TULMORA_SCREENSHOTS names a folder.
  void Shot(const std::string& name) {
    if (test_screenshot::Folder() == nullptr) return;
    // Settling first lets the capture show the last layout. Only the panel's screen rectangle is
    // saved.
    Settle();
    EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf(name), panel_->GetScreenRect()));
  }

  crypto_test::TempDir dir_;
  AdduserPanel* panel_ = nullptr;
};

// Method 0 is the RSA page, 1 the card page and 2 the certificate-file page.
TEST_F(AdduserPanelUiTest, EachMethodShowsItsPageAndOnlyTheCardPageRescans) {
  panel_->Show();
  Settle();
  EXPECT_EQ(panel_->GetTitle(), "Add User");
  EXPECT_EQ(panel_->GetId(), kAddUserDialogId);
  EXPECT_EQ(wxDynamicCast(panel_->FindWindow(wxID_OK), wxButton)->GetLabel(), "Add User");
  EXPECT_TRUE(panel_->RsaPage()->IsShown());
  EXPECT_FALSE(panel_->CardPage()->IsShown());
  // The card picker's poll timer is off while the RSA page shows.
  EXPECT_FALSE(panel_->Picker()->PollTimer().IsRunning());
  Shot("adduser_rsa.png");

  // The order 1, 2, 0, 1 visits every page and returns to the card page, so the timer is seen
  // started, stopped and started again.
  for (int m : {1, 2, 0, 1}) {
    const int width = panel_->GetSize().GetWidth();
    panel_->SelectMethod(m);
    Settle();
    EXPECT_EQ(panel_->Method(), m);
    EXPECT_EQ(panel_->MethodChoice()->GetSelection(), m);
    EXPECT_EQ(panel_->RsaPage()->IsShown(), m == 0);
    EXPECT_EQ(panel_->CardPage()->IsShown(), m == 1);
    EXPECT_EQ(panel_->CertPage()->IsShown(), m == 2);
    EXPECT_EQ(panel_->Picker()->PollTimer().IsRunning(), m == 1);
    // Each switch is measured against the width just before it, so a switch may widen the dialog
    // but never narrow it.
    EXPECT_GE(panel_->GetSize().GetWidth(), width);
    if (m == 1) {
      // While the card page shows, the picker polls every kSmartCardPollMs milliseconds.
      EXPECT_EQ(panel_->Picker()->PollTimer().GetInterval(), kSmartCardPollMs);
    }
  }
  Shot("adduser_card.png");
  panel_->SelectMethod(2);
  Settle();
  Shot("adduser_cert.png");
  panel_->Hide();
}

// ShowModal blocks, so the clicks are queued with CallAfter and run inside the modal loop.
TEST_F(AdduserPanelUiTest, AddUserKeepsTheDialogOpenUntilTheInputIsGoodAndEscapeCancels) {
  const std::string pub = dir_.File("ann.pem");
  ASSERT_TRUE(dbdialog_test::WriteKeyPair("RSA", 2048, dir_.File("ann.key"), pub, nullptr));
  // No message box may appear: the first refusal goes to the status label, and the second click
  // succeeds.
  BoxAnswerHook boxes;
  bool saw_status = false;
  panel_->CallAfter([&] {
    // Waits until the dialog is really on screen before clicking.
    RunUntil([&] { return panel_->IsShownOnScreen(); });
    Settle();
    // The first click, with an empty username, keeps the dialog open and sets the status label.
    Click(panel_->FindWindow(wxID_OK));
    saw_status = panel_->StatusLabel()->GetLabel() == "Enter the username";
    ASSERT_TRUE(FocusForKeys(panel_->UsernameField()));
    // Typed with blanks through real key events, so trimming is shown on real input.
    Type(" ann ");
    panel_->RsaKeyFileField()->SetValue(wxString::FromUTF8(pub));
    // This click has good input and ends ShowModal with wxID_OK.
    Click(panel_->FindWindow(wxID_OK));
  });
  // Reset before each modal run, so a value left from an earlier run cannot pass the check.
  panel_->Accepted() = 0;
  EXPECT_EQ(panel_->ShowModal(), wxID_OK);
  EXPECT_TRUE(saw_status);
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(panel_->Accepted(), 1);
  EXPECT_EQ(panel_->Result().use_rsa_key, 1);
  EXPECT_STREQ(panel_->Result().rsa_username.c_str(), "ann");

  // The same panel is shown modally a second time; Escape in the username field must cancel it.
  panel_->CallAfter([&] {
    Settle();
    ASSERT_TRUE(FocusForKeys(panel_->UsernameField()));
    Key(WXK_ESCAPE);
  });
  panel_->Accepted() = 0;
  // Escape gives wxID_CANCEL and leaves Accepted at 0.
  EXPECT_EQ(panel_->ShowModal(), wxID_CANCEL);
  EXPECT_EQ(panel_->Accepted(), 0);
}

}  // namespace

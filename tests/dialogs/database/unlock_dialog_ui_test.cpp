// The unlock dialog on a real X server: a database path typed into the
// combo while the smart card page is shown, key by key.
#include "dialogs/database/unlock_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <wx/combobox.h>
#include <wx/textctrl.h>

#include "appservices/app_settings.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/smart_card/smart_card_picker.h"
#include "tests/dialogs/ui_test_helpers.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/softhsm_helpers.h"

namespace {

using dialogs_test::FocusForKeys;
using dialogs_test::Settle;
using dialogs_test::RunUntil;
using dialogs_test::Type;

class UnlockDialogUiTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hsm_.ok());
    softhsm_test::KeyFiles key;
    ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), "card", "RSA", 2048, "Card", key));
    CK_SLOT_ID slot = 0;
    ASSERT_TRUE(hsm_.InitToken("Typing card", "1234", &slot));
    ASSERT_TRUE(hsm_.Import("Typing card", "1234", key, "01", "card key"));
    auto settings = std::make_unique<AppSettings>();
    settings->DocumentDirectory = dir_.path().c_str();
    settings->SC_modulePath = softhsm_test::kSoftHsmModule;
    InstallAppSettings(std::move(settings));
    dialog_ = new UnlockDialog(nullptr);
  }
  void TearDown() override {
    if (dialog_ != nullptr) {
      dialog_->Picker()->PollTimer().Stop();
      dialog_->Destroy();
    }
    Settle();
    FreeAppSettings();
  }

  // The window that has the keyboard focus is the control or one of its
  // children.
  static bool HasFocus(wxWindow* control) {
    for (wxWindow* w = wxWindow::FindFocus(); w != nullptr; w = w->GetParent()) {
      if (w == control) return true;
    }
    return false;
  }

  softhsm_test::SoftHsm hsm_;
  crypto_test::TempDir dir_;
  UnlockDialog* dialog_ = nullptr;
};

// Every keystroke prepares the smart card page again (card users, rescan);
// the focus must stay in the combo, or the rest of the path would be typed
// into the PIN (and sent to the card with Enter).
TEST_F(UnlockDialogUiTest, APathTypedOnTheSmartCardPageStaysInTheCombo) {
  dialog_->Show();
  dialog_->ShowMethodFields(kUnlockWithSmartCard);
  Settle();
  ASSERT_TRUE(dialog_->Picker()->HasUsableSelection()) << "no card chosen";
  ASSERT_TRUE(dialog_->Pin()->IsEnabled());

  ASSERT_TRUE(FocusForKeys(dialog_->DatabaseCombo()));
  // Lower case only: the simulated keys carry no shift.
  const std::string path = "/tmp/no-such-folder/typed.ehd";
  Type(path);
  RunUntil([&] { return dialog_->DatabaseCombo()->GetValue() == wxString::FromUTF8(path); },
           5000);
  EXPECT_EQ(dialog_->DatabaseCombo()->GetValue().utf8_string(), path);
  EXPECT_TRUE(dialog_->Pin()->GetValue().empty()) << dialog_->Pin()->GetValue();
  EXPECT_TRUE(dialog_->CardMlKemPassphrase()->GetValue().empty());
  EXPECT_TRUE(HasFocus(dialog_->DatabaseCombo()));
  EXPECT_EQ(dialog_->Method(), kUnlockWithSmartCard);

  // A path chosen from the combo's list moves on to the PIN.
  wxCommandEvent chosen(wxEVT_COMBOBOX, dialog_->DatabaseCombo()->GetId());
  chosen.SetEventObject(dialog_->DatabaseCombo());
  dialog_->DatabaseCombo()->GetEventHandler()->ProcessEvent(chosen);
  RunUntil([&] { return HasFocus(dialog_->Pin()); });
  EXPECT_TRUE(HasFocus(dialog_->Pin()));
}

}  // namespace

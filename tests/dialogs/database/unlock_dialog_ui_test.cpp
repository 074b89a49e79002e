// The unlock dialog on a real X server: a database path typed into the
// combo while the smart card page is shown, key by key; refusals of one to
// three lines beside the password entry; what self-destruct will do, said
// before the first try.
#include "dialogs/database/unlock_dialog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "appservices/app_settings.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/smart_card/smart_card_picker.h"
#include "tests/dialogs/ui_test_helpers.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "securedb/logs/control_block.h"
#include "storage/gx_database.h"
#include "tests/securedb/softhsm_helpers.h"
#include "tests/support/screenshot.h"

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

// The dialog without a card: what it shows of the chosen database and of
// a refused try.
class UnlockDialogMessageTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    auto settings = std::make_unique<AppSettings>();
    settings->DocumentDirectory = dir_.path().c_str();
    InstallAppSettings(std::move(settings));
    dialog_ = new UnlockDialog(nullptr);
    dialog_->Show();
    dialog_->ShowMethodFields(kUnlockWithPassword);
    Settle();
  }
  void TearDown() override {
    if (dialog_ != nullptr) {
      dialog_->Picker()->PollTimer().Stop();
      dialog_->Destroy();
    }
    Settle();
    FreeAppSettings();
  }

  wxRect ClientOnScreen() const {
    return wxRect(dialog_->ClientToScreen(wxPoint(0, 0)), dialog_->GetClientSize());
  }
  // Whether the window lies inside the dialog's client area at its full
  // height (a resize may still be on its way from the X server).
  bool WholeInside(wxWindow* window) const {
    const wxRect rect = window->GetScreenRect();
    return window->IsShownOnScreen() && ClientOnScreen().Contains(rect) &&
           rect.height >= window->GetBestSize().GetHeight();
  }
  // The window's rectangle on the screen lies inside the dialog's client
  // area, and the window has at least the height it asks for.
  void ExpectWholeInside(wxWindow* window, const char* what) {
    RunUntil([&] { return WholeInside(window); }, 5000);
    const wxRect client = ClientOnScreen();
    const wxRect rect = window->GetScreenRect();
    EXPECT_TRUE(window->IsShownOnScreen()) << what;
    EXPECT_TRUE(client.Contains(rect)) << what << ": " << rect.x << "," << rect.y << " "
                                       << rect.width << "x" << rect.height << " outside "
                                       << client.x << "," << client.y << " " << client.width
                                       << "x" << client.height;
    EXPECT_GE(rect.height, window->GetBestSize().GetHeight()) << what << " is squeezed";
  }

  void PressUnlock() {
    wxCommandEvent press(wxEVT_BUTTON, wxID_OK);
    press.SetEventObject(dialog_->FindWindow(wxID_OK));
    dialog_->GetEventHandler()->ProcessEvent(press);
    Settle();
  }

  crypto_test::TempDir dir_;
  UnlockDialog* dialog_ = nullptr;
};

// A refusal that names a long path runs to one, two or three lines (more
// with larger text): the dialog grows to show it whole, the password entry
// (and its eye button) keeps its full height inside the dialog, and the
// message goes when the path changes.
TEST_F(UnlockDialogMessageTest, RefusalsOfOneTwoAndThreeLinesKeepThePasswordEntry) {
  const std::string folder_name(90, 'f');
  std::string path = dir_.path();
  std::set<int> seen;  // the numbers of lines checked
  for (int made = 0; made < 1000 && (seen.empty() || *seen.rbegin() < 3); ++made) {
    // One line: no file at the name. Longer: a folder where the database
    // file should be, named by a longer path each time.
    std::string candidate = path + "/missing.ehd";
    if (made > 0) {
      if (made % 80 == 0) {
        path += "/" + folder_name;
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      }
      candidate = path + "/" + folder_name.substr(0, made % 80) + "x.ehd";
      ASSERT_TRUE(mkdir(candidate.c_str(), 0700) == 0 || errno == EEXIST) << candidate;
    }
    dialog_->DatabaseCombo()->SetValue(wxString::FromUTF8(candidate));
    Settle();
    PressUnlock();
    const wxString said = dialog_->StatusLabel()->GetLabel();
    ASSERT_TRUE(said.StartsWith("The database file")) << said;
    const int lines = static_cast<int>(said.Freq('\n')) + 1;
    if (!seen.insert(lines).second) continue;
    SCOPED_TRACE(lines);
    ExpectWholeInside(dialog_->StatusLabel(), "the refusal");
    ExpectWholeInside(dialog_->Password(), "the password entry");
    ExpectWholeInside(dialog_->FindWindow(wxID_OK), "the Unlock button");
    if (test_screenshot::Folder() != nullptr) {
      EXPECT_TRUE(test_screenshot::Save(
          test_screenshot::PathOf("unlock-refusal-" + std::to_string(lines) + "-lines.png"),
          dialog_->GetScreenRect()));
    }

    // Another path: the refusal was about the one before.
    dialog_->DatabaseCombo()->SetValue(wxString::FromUTF8(path + "/other.ehd"));
    Settle();
    EXPECT_FALSE(dialog_->StatusLabel()->IsShown());
    EXPECT_TRUE(dialog_->StatusLabel()->GetLabel().empty());
    ExpectWholeInside(dialog_->Password(), "the password entry after the path changed");
  }
  EXPECT_EQ(seen.count(1), 1u);
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(*seen.rbegin(), 3);
}

// A database with self-destruct on says, before any try, after how many
// more failed opens it destroys itself; another database says nothing.
TEST_F(UnlockDialogMessageTest, SelfDestructIsSaidBeforeTheFirstTry) {
  // A v2 data file whose sealed options and control block say on, limit 3,
  // one failed open counted.
  const std::string armed = dir_.File("armed.ehd");
  {
    gxDatabase f;
    ASSERT_EQ(f.Create(armed.c_str(), kStaticAreaSize, kDataFileRevision), 0);
    V2Header header;
    std::memcpy(header.bytes(), kV2Magic, sizeof(kV2Magic));
    V2Options options;
    options.flags = kV2OptionSelfDestruct;
    options.self_destruct_limit = 3;
    StoreV2Options(header, options);
    ASSERT_EQ(WriteV2Header(&f, header), 0);
    ControlBlock block;
    block.flags = ControlBlock::kFlagSelfDestruct;
    block.limit = 3;
    block.failed = 1;
    UString error;
    ASSERT_EQ(WriteControlBlock(&f, block, error), 0) << error.c_str();
    ASSERT_EQ(f.Close(), 0);
  }
  const std::string plain = dir_.File("plain.ehd");
  {
    gxDatabase f;
    ASSERT_EQ(f.Create(plain.c_str(), kStaticAreaSize, kDataFileRevision), 0);
    ASSERT_EQ(f.Close(), 0);
  }

  EXPECT_FALSE(dialog_->SelfDestructLabel()->IsShown());
  dialog_->DatabaseCombo()->SetValue(wxString::FromUTF8(armed));
  Settle();
  EXPECT_TRUE(dialog_->SelfDestructLabel()->IsShown());
  wxString said = dialog_->SelfDestructLabel()->GetLabel();
  said.Replace("\n", " ");  // wrapped to the dialog's width
  EXPECT_EQ(said.utf8_string(),
            "This database destroys itself after 2 more failed opens.");
  ExpectWholeInside(dialog_->SelfDestructLabel(), "the self-destruct line");
  ExpectWholeInside(dialog_->Password(), "the password entry");
  if (test_screenshot::Folder() != nullptr) {
    EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf("unlock-self-destruct.png"),
                                      dialog_->GetScreenRect()));
  }

  dialog_->DatabaseCombo()->SetValue(wxString::FromUTF8(plain));
  Settle();
  EXPECT_FALSE(dialog_->SelfDestructLabel()->IsShown());
  // The ".ehx" name of the armed database chooses the same database.
  dialog_->DatabaseCombo()->SetValue(wxString::FromUTF8(dir_.File("armed.ehx")));
  Settle();
  EXPECT_TRUE(dialog_->SelfDestructLabel()->IsShown());
}

}  // namespace

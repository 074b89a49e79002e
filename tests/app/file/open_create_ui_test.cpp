// New Database and Open Database through the real dialogs, as a user
// works them: a database is created with one way to unlock it, records are
// added, it is closed, and it is opened again through the unlock dialog
// (typed path first, then the recent list) and shows its records. The
// same with a password, a key file, an RSA key user, a hybrid RSA +
// ML-KEM-1024 user and a SoftHSM2 smart card user with its PIN.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/grid.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "appservices/recent_files.h"
#include "dialogs/database/new_database_panel.h"
#include "dialogs/database/unlock_dialog.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/smart_card/smart_card_picker.h"
#include "document/edit/record_dialog_changes.h"
#include "document/grid/crypt_db_grid.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/users/db_auth.h"
#include "tests/app/security/app_window_test.h"
#include "tests/dialogs/database/database_dialog_helpers.h"
#include "tests/securedb/softhsm_helpers.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_wait.h"

namespace {

using apptest::Pump;

constexpr char kPin[] = "123456";

class OpenCreateUiTest : public apptest::AppWindowTest {
 protected:
  // Clicks a control with the real pointer and lets the click arrive.
  void Click(wxWindow* window) {
    wxUIActionSimulator sim;
    const wxRect r = window->GetScreenRect();
    sim.MouseMove(r.GetPosition() + wxPoint(r.width / 2, r.height / 2));
    Pump();
    sim.MouseClick();
    Pump();
  }

  // Runs command id; steps drive the modal dialog that dialog() names once
  // it runs. A dialog the steps left open is cancelled, so no test waits.
  void Drive(int id, const std::function<wxDialog*()>& dialog,
             const std::function<void(wxDialog*)>& steps) {
    DriveModal([&] { Command(id); }, dialog, steps, [this] { return answers_.Describe(); });
    Pump();
  }

  NewDatabasePanel* NewDialog() { return frame_->NewDatabaseDialog(); }

  // New Database named name; prepare ticks the boxes and fills the fields.
  CryptDBDocument* Create(const std::string& name,
                          const std::function<void(NewDatabasePanel*)>& prepare) {
    const size_t before = TheOpenDocumentList().count;
    Drive(kCmdNewDatabase, [this] { return NewDialog(); },
          [&](wxDialog*) {
            NewDatabasePanel* d = NewDialog();
            d->NameField()->SetValue(wxString::FromUTF8(name));
            prepare(d);
            Click(d->FindWindow(wxID_OK));
          });
    EXPECT_EQ(TheOpenDocumentList().count, before + 1)
        << "status: " << NewDialog()->StatusLabel()->GetLabel() << " boxes: " << answers_.Describe();
    return GetActiveDocument();
  }

  void AddRecords(CryptDBDocument* document, const std::vector<std::string>& titles) {
    for (const std::string& title : titles) {
      RecordTexts texts;
      texts[0] = wxString::FromUTF8(title);
      texts[1] = wxString::FromUTF8(title + " user");
      texts[2] = "pw-" + texts[0];
      ASSERT_EQ(AddRecordFromTexts(document, texts), 1) << title;
    }
  }

  // Closes every document.
  void CloseAll() {
    for (CryptDBDocument* d = GetActiveDocument(); d != nullptr; d = GetActiveDocument()) {
      d->Close(true);
      Pump();
    }
    EXPECT_EQ(TheOpenDocumentList().count, 0u);
  }

  // Open Database: path empty = keep what the dialog offers (the recent
  // list); fill enters the credential on the page the dialog shows.
  CryptDBDocument* Open(const std::string& path, int expected_method,
                        const std::function<void(UnlockDialog*)>& fill) {
    Drive(kCmdOpenDatabase, [this] { return frame_->LastUnlockDialog(); },
          [&](wxDialog*) {
            UnlockDialog* d = frame_->LastUnlockDialog();
            if (!path.empty()) d->DatabaseCombo()->SetValue(wxString::FromUTF8(path));
            Pump();
            EXPECT_EQ(d->Method(), expected_method);
            fill(d);
            Pump();
            Click(d->FindWindow(wxID_OK));
            EXPECT_EQ(d->StatusLabel()->GetLabel(), "");
          });
    return GetActiveDocument();
  }

  // The titles in the document's grid.
  std::vector<std::string> Titles(CryptDBDocument* document) {
    std::vector<std::string> titles;
    wxGrid* grid = document->grid_frame->grid;
    for (int r = 0; r < grid->GetNumberRows(); ++r) {
      const wxString t = grid->GetCellValue(r, 0);
      if (!t.empty()) titles.push_back(t.utf8_string());
    }
    return titles;
  }

  // The picture on the document's tab is the program's icon at menu size.
  void ExpectSmallTabIcon(CryptDBDocument* document) {
    wxAuiNotebook* notebook = frame_->GetNotebook();
    const int page = notebook->GetPageIndex(document);
    ASSERT_NE(page, wxNOT_FOUND);
    const wxBitmap bitmap = notebook->GetPageBitmap(page);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetHeight(), document->FromDIP(16));
  }

  // Creates name with prepare, adds two records, closes it, opens it by its
  // typed path and then from the recent list with fill, and checks the
  // records each time.
  void RoundTrip(const std::string& name, int method,
                 const std::function<void(NewDatabasePanel*)>& prepare,
                 const std::function<void(UnlockDialog*)>& fill) {
    CryptDBDocument* created = Create(name, prepare);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetTitle(), wxString::FromUTF8(name));
    ExpectSmallTabIcon(created);
    const std::string data = Docs() + "/" + name + ".ehd";
    ASSERT_TRUE(std::filesystem::exists(data));
    AddRecords(created, {"Bank", "Mail"});
    CloseAll();

    CryptDBDocument* opened = Open(data, kUnlockWithPassword, fill);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(Titles(opened), (std::vector<std::string>{"Bank", "Mail"}));
    EXPECT_EQ(opened->GetTitle(), wxString::FromUTF8(name));
    ExpectSmallTabIcon(opened);
    CloseAll();

    std::vector<RecentFileEntry> recent;
    ReadRecentFiles(recent);
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.front().path.utf8_string(), data);
    opened = Open("", method, fill);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(Titles(opened), (std::vector<std::string>{"Bank", "Mail"}));
    CloseAll();
  }
};

TEST_F(OpenCreateUiTest, PasswordDatabaseCreatedClosedAndOpenedAgain) {
  Start();
  RoundTrip(
      "vault", kUnlockWithPassword,
      [](NewDatabasePanel* d) {
        d->MasterPassword()->ChangeValue("correct horse battery");
        d->Confirmation()->ChangeValue("correct horse battery");
      },
      [](UnlockDialog* d) { d->Password()->ChangeValue("correct horse battery"); });
  // No secret stayed in a dialog.
  EXPECT_TRUE(NewDialog()->MasterPassword()->GetValue().empty());
  EXPECT_TRUE(NewDialog()->Confirmation()->GetValue().empty());
  EXPECT_EQ(NewDialog()->Result().credential.length(), 0u);
}

TEST_F(OpenCreateUiTest, KeyFileDatabase) {
  Start();
  const std::string key = Docs() + "/vault.key";
  apptest::WriteFile(key, "0123456789abcdef0123456789abcdef");
  chmod(key.c_str(), 0600);
  RoundTrip(
      "keyed", kUnlockWithKeyFile,
      [&](NewDatabasePanel* d) {
        Click(d->PasswordBox());
        Click(d->KeyFileBox());
        d->KeyFileField()->SetValue(wxString::FromUTF8(key));
      },
      [&](UnlockDialog* d) {
        if (d->KeyFileField()->GetValue().empty()) {
          d->MethodRadio()->SetSelection(kUnlockWithKeyFile);
          d->ShowMethodFields(kUnlockWithKeyFile);
          d->KeyFileField()->SetValue(wxString::FromUTF8(key));
        }
      });
}

TEST_F(OpenCreateUiTest, RsaKeyUserDatabaseWithoutPassword) {
  Start();
  const std::string priv = Docs() + "/ann.key.pem", pub = Docs() + "/ann.pub.pem";
  ASSERT_TRUE(dbdialog_test::WriteKeyPair("RSA", 2048, priv, pub, "ann passphrase"));
  RoundTrip(
      "rsa", kUnlockWithPrivateKey,
      [&](NewDatabasePanel* d) {
        Click(d->PasswordBox());
        Click(d->RsaBox());
        d->RsaUsernameField()->SetValue("ann");
        d->RsaKeyFileField()->SetValue(wxString::FromUTF8(pub));
        // The label is wrapped to the dialog's width.
        wxString summary = d->SummaryLabel()->GetLabel();
        summary.Replace("\n", " ");
        EXPECT_EQ(summary,
                  "Unlock with: the private key of ann No password or key file: only these "
                  "users can open it, there is no password to recover with.");
      },
      [&](UnlockDialog* d) {
        if (d->Method() != kUnlockWithPrivateKey) {
          d->MethodRadio()->SetSelection(kUnlockWithPrivateKey);
          d->ShowMethodFields(kUnlockWithPrivateKey);
          d->RsaUserField()->SetValue("ann");
          d->PrivateKeyField()->SetValue(wxString::FromUTF8(priv));
        }
        EXPECT_EQ(d->RsaUserField()->GetValue(), "ann");
        d->KeyPassphrase()->ChangeValue("ann passphrase");
      });
}

TEST_F(OpenCreateUiTest, HybridRsaAndMlKemUserOpensWithBothKeys) {
  Start();
  const std::string priv = Docs() + "/bo.key.pem", pub = Docs() + "/bo.pub.pem";
  const std::string mpriv = Docs() + "/bo.mlkem.pem", mpub = Docs() + "/bo.mlkem.pub.pem";
  ASSERT_TRUE(dbdialog_test::WriteKeyPair("RSA", 2048, priv, pub, nullptr));
  ASSERT_TRUE(dbdialog_test::WriteKeyPair("ML-KEM-1024", 0, mpriv, mpub, "quantum pass"));
  CryptDBDocument* created = Create("hybrid", [](NewDatabasePanel* d) {
    d->MasterPassword()->ChangeValue("correct horse battery");
    d->Confirmation()->ChangeValue("correct horse battery");
  });
  ASSERT_NE(created, nullptr);
  AddRecords(created, {"Vault"});
  {
    // Bo becomes a hybrid user (what Add User does with an ML-KEM key).
    std::ifstream in(pub);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DBAuth auth(created->Definition()->DataFile());
    auth.mlkem_public_key_file = mpub.c_str();
    ASSERT_EQ(auth.AddRsaUser(created->Definition()->key, pem.data(), pem.size(), UString("bo"),
                              nullptr),
              0)
        << auth.ErrorText();
  }
  CloseAll();
  CryptDBDocument* opened =
      Open(Docs() + "/hybrid.ehd", kUnlockWithPassword, [&](UnlockDialog* d) {
        d->MethodRadio()->SetSelection(kUnlockWithPrivateKey);
        d->ShowMethodFields(kUnlockWithPrivateKey);
        d->RsaUserField()->SetValue("bo");
        d->PrivateKeyField()->SetValue(wxString::FromUTF8(priv));
        d->RsaMlKemField()->SetValue(wxString::FromUTF8(mpriv));
        d->RsaMlKemPassphrase()->ChangeValue("quantum pass");
      });
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(Titles(opened), (std::vector<std::string>{"Vault"}));
  EXPECT_EQ(opened->open_note, "Unlocked with private key of bo");
  CloseAll();
  // The recent entry remembers the ML-KEM key file for the next time.
  RecentFileEntry entry;
  ASSERT_TRUE(FindRecentFile(wxString::FromUTF8(Docs() + "/hybrid.ehd"), entry));
  EXPECT_EQ(entry.method, "rsa-key");
  EXPECT_EQ(entry.mlkem_key_file.utf8_string(), mpriv);
}

TEST_F(OpenCreateUiTest, SmartCardUserWithPin) {
  softhsm_test::SoftHsm hsm;
  ASSERT_TRUE(hsm.ok());
  CK_SLOT_ID slot = 0;
  ASSERT_TRUE(hsm.InitToken("Card A", kPin, &slot));
  softhsm_test::KeyFiles key;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm.dir(), "card", "RSA", 2048, "Card User", key));
  ASSERT_TRUE(hsm.Import("Card A", kPin, key, "a1", "card"));
  Start();
  TheAppSettings()->SC_modulePath = softhsm_test::kSoftHsmModule;
  NewDialog()->Picker()->ModulePath() = softhsm_test::kSoftHsmModule;
  RoundTrip(
      "card", kUnlockWithSmartCard,
      [&](NewDatabasePanel* d) {
        Click(d->PasswordBox());
        Click(d->CardBox());
        uitest::WaitUntil([&] { return d->Picker()->HasUsableSelection(); });
        ASSERT_TRUE(d->Picker()->HasUsableSelection());
        d->CardUsernameField()->SetValue("cat");
      },
      [&](UnlockDialog* d) {
        if (d->Method() != kUnlockWithSmartCard) {
          d->MethodRadio()->SetSelection(kUnlockWithSmartCard);
          d->ShowMethodFields(kUnlockWithSmartCard);
        }
        ASSERT_TRUE(d->Picker()->HasUsableSelection());
        EXPECT_EQ(d->CardUserField()->GetValue(), "cat");
        EXPECT_TRUE(d->Pin()->IsEnabled());
        d->Pin()->ChangeValue(kPin);
      });
}

}  // namespace

namespace {

class UnlockDialogUiTest : public OpenCreateUiTest {};

// A blank path enables Unlock and is refused in the status label; Enter in
// the password tries as the button does; Cancel empties every secret.
TEST_F(UnlockDialogUiTest, StatusMessagesEnterAndCancel) {
  Start();
  UString path;
  UnlockDialog* dialog = nullptr;
  bool run = true;
  Drive(kCmdOpenDatabase, [&] { return dialog = frame_->LastUnlockDialog(); },
        [&](wxDialog*) {
          dialog->DatabaseCombo()->SetValue("   ");
          dialog->Password()->ChangeValue("a secret password");
          Pump();
          EXPECT_TRUE(dialog->FindWindow(wxID_OK)->IsEnabled());
          Click(dialog->FindWindow(wxID_OK));
          EXPECT_EQ(dialog->StatusLabel()->GetLabel(), "Choose the database file");

          dialog->DatabaseCombo()->SetValue(wxString::FromUTF8(Docs() + "/none.ehd"));
          dialog->Password()->SetFocus();
          Pump();
          wxUIActionSimulator sim;
          sim.Char(WXK_RETURN);
          // The toolkit presses the default button for Enter on a timer.
          EXPECT_TRUE(uitest::WaitUntil([dialog] {
            return dialog->StatusLabel()->GetLabel() == "The database file does not exist";
          })) << dialog->StatusLabel()->GetLabel();
          EXPECT_TRUE(dialog->IsModal());

          dialog->Password()->ChangeValue("typed");
          dialog->Pin()->ChangeValue(wxString(40, 'x'));
          dialog->KeyPassphrase()->ChangeValue("typed");
          Click(dialog->FindWindow(wxID_CANCEL));
        });
  (void)run;
  (void)path;
  EXPECT_EQ(TheOpenDocumentList().count, 0u);
  EXPECT_TRUE(dialog->Password()->GetValue().empty());
  EXPECT_TRUE(dialog->Pin()->GetValue().empty());
  EXPECT_TRUE(dialog->KeyPassphrase()->GetValue().empty());
  EXPECT_EQ(dialog->Accepted(), 0);
}

void WaitForTheFittingSize(wxTopLevelWindow* window);

// Text without its blanks and line breaks: a label wraps where it must.
std::string Unwrapped(const wxString& text) {
  std::string plain;
  for (const char c : text.utf8_string()) {
    if (c != ' ' && c != '\n') plain += c;
  }
  return plain;
}

// The user's own symbolic link chosen in the dialog: before any try the
// dialog names the file it leads to; the database opens there, its window
// and the recent list name the real file, and nothing is made beside the
// link.
TEST_F(UnlockDialogUiTest, TheUsersLinkOpensTheFileItLeadsToAndTheDialogSaysSo) {
  Start();
  CryptDBDocument* created = Create("vault", [](NewDatabasePanel* d) {
    d->MasterPassword()->ChangeValue("correct horse battery");
    d->Confirmation()->ChangeValue("correct horse battery");
  });
  ASSERT_NE(created, nullptr);
  AddRecords(created, {"Bank", "Mail"});
  CloseAll();
  const std::string real = std::filesystem::canonical(Docs() + "/vault.ehd").string();
  const std::string shared = Docs() + "/shared";
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  const std::string link = shared + "/team.ehd";
  std::filesystem::create_symlink("../vault.ehd", link);

  CryptDBDocument* opened = Open(link, kUnlockWithPassword, [&](UnlockDialog* d) {
    EXPECT_EQ(Unwrapped(d->SelfDestructLabel()->GetLabel()),
              Unwrapped(link + " is a symbolic link to " + real + ": that file is opened."));
    EXPECT_TRUE(d->SelfDestructLabel()->IsShown());
    if (const char* folder = test_screenshot::Folder()) {
      WaitForTheFittingSize(d);
      EXPECT_TRUE(apptest::SaveScreenshot(d, std::string(folder) + "/unlock_through_a_link.png"));
    }
    d->Password()->ChangeValue("correct horse battery");
  });
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(Titles(opened), (std::vector<std::string>{"Bank", "Mail"}));
  EXPECT_EQ(opened->GetTitle(), "vault");
  EXPECT_EQ(std::string(opened->Definition()->data_file_name.c_str()), real);
  std::vector<RecentFileEntry> recent;
  ReadRecentFiles(recent);
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent.front().path.utf8_string(), real);
  CloseAll();
  std::vector<std::string> beside_link;
  for (const auto& entry : std::filesystem::directory_iterator(shared)) {
    beside_link.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside_link, std::vector<std::string>{"team.ehd"});
}

TEST_F(UnlockDialogUiTest, PagesAdvancedPaneAndPinLength) {
  Start();
  UnlockDialog dialog(frame_);
  dialog.Show();
  Pump();
  EXPECT_EQ(dialog.GetTitle(), "Unlock Database");
  for (int m : {1, 2, 3, 0}) {
    dialog.ShowMethodFields(m);
    Pump();
    for (int p = 0; p < 4; ++p) EXPECT_EQ(dialog.Page(p)->IsShown(), p == m);
    EXPECT_EQ(dialog.Picker()->PollTimer().IsRunning(), m == 3);
  }
  dialog.ShowMethodFields(3);
  Pump();
  EXPECT_EQ(dialog.PinLabel()->GetLabel(), "PIN (choose the card first)");
  EXPECT_FALSE(dialog.Pin()->IsEnabled());
  EXPECT_FALSE(dialog.FindWindow(wxID_OK)->IsEnabled());

  const wxSize before = dialog.GetSize();
  dialog.AdvancedPane()->Expand();
  wxCollapsiblePaneEvent opened(dialog.AdvancedPane(), dialog.AdvancedPane()->GetId(), false);
  dialog.AdvancedPane()->GetEventHandler()->ProcessEvent(opened);
  Pump();
  EXPECT_GT(dialog.GetSize().GetHeight(), before.GetHeight());
  EXPECT_GE(dialog.GetSize().GetWidth(), before.GetWidth());
  dialog.AdvancedPane()->Collapse();
  wxCollapsiblePaneEvent closed(dialog.AdvancedPane(), dialog.AdvancedPane()->GetId(), true);
  dialog.AdvancedPane()->GetEventHandler()->ProcessEvent(closed);
  Pump();
  EXPECT_EQ(dialog.GetSize().GetHeight(), before.GetHeight());
  dialog.Hide();
}

// Pictures of the dialogs for a person to look at (TULMORA_SCREENSHOTS).
// Waits until the window manager has given the dialog the height its
// content asked for last (its X window has it): a configure for an earlier
// size that came after the next page was shown would lay that page out in
// less than it needs.
void WaitForTheFittingSize(wxTopLevelWindow* window) {
  EXPECT_TRUE(uitest::WaitUntil([window] {
    GdkWindow* shown = gtk_widget_get_window(static_cast<GtkWidget*>(window->GetHandle()));
    const wxSize fit = window->GetMinClientSize();
    return shown != nullptr && gdk_window_get_height(shown) == fit.y &&
           gdk_window_get_width(shown) >= fit.x;
  })) << "the dialog never got the size of its content";
}

TEST_F(UnlockDialogUiTest, ScreenshotsOfTheDatabaseDialogs) {
  const char* folder = test_screenshot::Folder();
  if (folder == nullptr) GTEST_SKIP() << "TULMORA_SCREENSHOTS is not set";
  Start();
  UnlockDialog dialog(frame_);
  dialog.DatabaseCombo()->ChangeValue(wxString::FromUTF8(Docs() + "/vault.ehd"));
  dialog.Show();
  const char* names[] = {"unlock_password", "unlock_key_file", "unlock_private_key",
                         "unlock_smart_card"};
  for (int m = 0; m < 4; ++m) {
    dialog.ShowMethodFields(m);
    Pump();
    WaitForTheFittingSize(&dialog);
    EXPECT_TRUE(apptest::SaveScreenshot(&dialog, std::string(folder) + "/" + names[m] + ".png"));
  }
  dialog.AdvancedPane()->Expand();
  wxCollapsiblePaneEvent opened(dialog.AdvancedPane(), dialog.AdvancedPane()->GetId(), false);
  dialog.AdvancedPane()->GetEventHandler()->ProcessEvent(opened);
  EXPECT_TRUE(apptest::SaveScreenshot(&dialog, std::string(folder) + "/unlock_advanced.png"));
  dialog.Hide();
  NewDatabasePanel* created = NewDialog();
  created->Show();
  created->UpdateSummary();
  EXPECT_TRUE(apptest::SaveScreenshot(created, std::string(folder) + "/new_database.png"));
  created->Hide();
}

}  // namespace

namespace {

class NewDatabaseCommandUiTest : public OpenCreateUiTest {};

// A file of the same name made by another program after Create validated
// the name: the clash is named, no window is made, and the password does
// not stay in the settings key buffer or the current key.
TEST_F(NewDatabaseCommandUiTest, ANameTakenAfterValidationIsRefusedAndThePasswordWiped) {
  Start();
  const std::string clash = Docs() + "/late.ehd";
  Drive(kCmdNewDatabase, [this] { return NewDialog(); },
        [&](wxDialog*) {
          NewDatabasePanel* d = NewDialog();
          d->NameField()->SetValue("late");
          d->MasterPassword()->ChangeValue("correct horse battery");
          d->Confirmation()->ChangeValue("correct horse battery");
          Click(d->FindWindow(wxID_OK));
          // Validated: the command creates once this handler returns.
          apptest::WriteFile(clash, "another program's file");
        });
  EXPECT_EQ(TheOpenDocumentList().count, 0u);
  bool named = false;
  for (const auto& seen : answers_.seen()) {
    named = named || seen.message.StartsWith("A database with this name already exists");
  }
  EXPECT_TRUE(named) << answers_.Describe();
  EXPECT_EQ(apptest::ReadFile(clash), "another program's file");
  EXPECT_EQ(TheAppSettings()->KeyBuffer().length(), 0u);
  const SecureBuffer& current = CurrentDatabaseKey();
  EXPECT_EQ(std::string(current.chars(), current.length()).find("correct horse"),
            std::string::npos);
}

// Cancel after the fields were filled leaves nothing behind.
TEST_F(NewDatabaseCommandUiTest, CancelMakesNothingAndKeepsNoSecret) {
  Start();
  const std::string before = std::filesystem::current_path().string();
  Drive(kCmdNewDatabase, [this] { return NewDialog(); },
        [&](wxDialog*) {
          NewDatabasePanel* d = NewDialog();
          EXPECT_EQ(std::filesystem::current_path().string(), Docs());
          d->NameField()->SetValue("never");
          d->MasterPassword()->ChangeValue("correct horse battery");
          Click(d->FindWindow(wxID_CANCEL));
        });
  EXPECT_EQ(std::filesystem::current_path().string(), before);
  EXPECT_EQ(TheOpenDocumentList().count, 0u);
  EXPECT_FALSE(std::filesystem::exists(Docs() + "/never.ehd"));
  EXPECT_TRUE(NewDialog()->MasterPassword()->GetValue().empty());
  EXPECT_EQ(TheAppSettings()->KeyBuffer().length(), 0u);
}

}  // namespace

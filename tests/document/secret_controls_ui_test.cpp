// The details pane's passwords and the clipboard, with a real database in a
// real document window under a real X server, read from another program
// (xclip) as any X client would: a revealed or masked password never
// reaches the PRIMARY selection, a copied one carries the hint by which
// clipboard managers leave it out of their history, and reading and
// copying it leaves no freed copy behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/clipbrd.h>
#include <wx/grid.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "appservices/app_settings.h"
#include "document/clipboard/clipboard_commands.h"
#include "document/clipboard/secret_text_data.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "storage/secret_string.h"
#include "storage/stored_text.h"
#include "tests/appservices/test_main_window.h"
#include "tests/document/document_test_database.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/secret_scan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"
#include "tests/support/ui_input.h"

namespace {

class SecretControlsTest : public WithCrypto<TempDirTest> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(secrets_.ok());
    window_ = new TestMainWindow;
    window_->SetSize(wxSize(1100, 700));
    window_->Show();
    ASSERT_TRUE(uitest::WaitUntil([&] { return window_->IsShownOnScreen(); }));
    // A vault whose first record's password and previous password are
    // secrets of the set.
    std::vector<doctest::Fields> records;
    records.push_back({"Bank", "alice", secrets_.Text(password_), secrets_.Text(previous_), "",
                       "", "", ""});
    records.push_back(doctest::SampleRecord("Mail"));
    const std::string path = Path("vault.ehd");
    doctest::CreateDatabase(path, key_, records);
    for (doctest::Fields& f : records) {
      for (std::string& text : f) uiinput::Wipe(text);
    }
    document_ = OpenDocumentWindow(window_, path.c_str(), key_, "Unlocked with password");
    ASSERT_NE(document_, nullptr);
    pane_ = document_->details_pane;
    ASSERT_TRUE(uitest::WaitUntil([&] { return pane_->HasControls() && pane_->ShownRow() == 0; }));
    ASSERT_TRUE(
        uitest::WaitUntil([&] { return pane_->PasswordValue()->EyeButton()->IsShownOnScreen(); }));
  }
  void TearDown() override {
    if (wxTheClipboard->Open()) {
      wxTheClipboard->Clear();
      wxTheClipboard->Close();
    }
    while (!TheOpenDocumentList().empty()) delete TheOpenDocumentList().Documents().front();
    window_->Destroy();
    uiinput::UntilIdle();
    WipeCurrentDatabaseKey();
    TempDirTest::TearDown();
  }

  // Selects the whole text of a control with the keyboard (Home,
  // Shift+End), as one does to copy it by hand, and waits for the
  // selection.
  void SelectAllByKeys(wxTextCtrl* control) {
    ASSERT_TRUE(uiinput::Focus(control));
    uiinput::Key(WXK_HOME);
    uiinput::Key(WXK_END, wxMOD_SHIFT);
    ASSERT_TRUE(uitest::WaitUntil([&] {
      long from = 0, to = 0;
      control->GetSelection(&from, &to);
      return to - from == static_cast<long>(secrets_.Length(password_));
    }));
  }

  // Whether a selection read by another program gave any part of the
  // password (the read text is wiped).
  bool Leaks(uiinput::Selection& read) {
    const bool leak = secrets_.Holds(reinterpret_cast<const unsigned char*>(read.text.data()),
                                     read.text.size()) ||
                      read.text.find("\xE2\x80\xA2") != std::string::npos ||
                      read.text.find('*') != std::string::npos;
    uiinput::Wipe(read.text);
    return leak;
  }

  secretmem::SecretSet secrets_;
  std::size_t password_ = secrets_.Add("", 26);
  std::size_t previous_ = secrets_.Add("", 22);
  SecureBuffer key_ = doctest::MakeKey(0x47);
  TestMainWindow* window_ = nullptr;
  CryptDBDocument* document_ = nullptr;
  DetailsPane* pane_ = nullptr;
};

// A selection made in an ordinary control reaches PRIMARY, so the checks
// below would see one made in a password control.
TEST_F(SecretControlsTest, AnOrdinaryValueReachesPrimary) {
  wxTextCtrl* username = pane_->Value(1);
  ASSERT_TRUE(uiinput::Focus(username));
  uiinput::Key(WXK_HOME);
  uiinput::Key(WXK_END, wxMOD_SHIFT);
  ASSERT_TRUE(uitest::WaitUntil([&] {
    long from = 0, to = 0;
    username->GetSelection(&from, &to);
    return to - from == 5;
  }));
  ASSERT_TRUE(uitest::WaitUntil([] { return uiinput::ReadSelection("primary", "UTF8_STRING", 10).text == "alice"; }));
}

TEST_F(SecretControlsTest, RevealedOrMaskedPasswordNeverReachesPrimary) {
  MaskedValue* password = pane_->PasswordValue();
  // Masked: its bullets stay inside too.
  SelectAllByKeys(password->MaskedControl());
  uiinput::Selection read = uiinput::ReadSelection("primary", "UTF8_STRING");
  EXPECT_NE(read.status, 0);
  EXPECT_FALSE(Leaks(read));

  // Revealed with the eye button, selected by keys and by a triple click.
  uiinput::Click(password->EyeButton());
  ASSERT_TRUE(uitest::WaitUntil([&] { return password->IsValueShown(); }));
  SelectAllByKeys(password->PlainControl());
  for (const char* target : {"UTF8_STRING", "STRING", "TEXT"}) {
    read = uiinput::ReadSelection("primary", target);
    EXPECT_NE(read.status, 0) << target;
    EXPECT_FALSE(Leaks(read)) << target;
  }
  wxUIActionSimulator sim;
  const wxRect r = password->PlainControl()->GetScreenRect();
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  sim.MouseDblClick();
  sim.MouseClick();
  ASSERT_TRUE(uitest::WaitUntil([&] {
    long from = 0, to = 0;
    password->PlainControl()->GetSelection(&from, &to);
    return to - from == static_cast<long>(secrets_.Length(password_));
  }));
  read = uiinput::ReadSelection("primary", "UTF8_STRING");
  EXPECT_NE(read.status, 0);
  EXPECT_FALSE(Leaks(read));
  // The selection is still the control's own: it shows the password.
  wxString shown = password->PlainControl()->GetStringSelection();
  EXPECT_EQ(shown.length(), secrets_.Length(password_));
  WipeWxString(shown);
}

TEST_F(SecretControlsTest, CopiedPasswordCarriesTheSecretHint) {
  uiinput::Click(pane_->FindWindow(kCopyPasswordButtonId));
  std::string targets;
  ASSERT_TRUE(uitest::WaitUntil([&] {
    targets = uiinput::ReadSelection("clipboard", "TARGETS", 10).text;
    return targets.find("UTF8_STRING") != std::string::npos;
  })) << targets;
  EXPECT_NE(targets.find("STRING\n"), std::string::npos) << targets;
  EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
  const uiinput::Selection hint = uiinput::ReadSelection("clipboard", "x-kde-passwordManagerHint");
  EXPECT_EQ(hint.status, 0);
  EXPECT_EQ(hint.text, "secret");
  for (const char* target : {"UTF8_STRING", "STRING"}) {
    uiinput::Selection read = uiinput::ReadSelection("clipboard", target);
    EXPECT_EQ(read.status, 0) << target;
    EXPECT_TRUE(read.text == secrets_.Text(password_)) << target;
    uiinput::Wipe(read.text);
  }
  // Never PRIMARY.
  uiinput::Selection primary = uiinput::ReadSelection("primary", "UTF8_STRING");
  EXPECT_FALSE(Leaks(primary));
}

// Reading the shown password and copying it (the pane's button and Copy
// Password) makes no copy that is freed unwiped: the text the grid gives
// out is wiped after use, and the clipboard keeps the password in wiped
// memory until it lets go of it.
TEST_F(SecretControlsTest, ReadingAndCopyingThePasswordFreeNoCopy) {
  secretmem::FreedSecretCount freed(secrets_);
  freed.Start();
  wxString value = pane_->PasswordValue()->GetValue();
  EXPECT_EQ(value.length(), secrets_.Length(password_));
  WipeWxString(value);
  document_->grid_frame->grid->SetGridCursor(0, 0);
  CopyPasswordCommand();
  wxCommandEvent click(wxEVT_BUTTON, kCopyPasswordButtonId);
  pane_->GetEventHandler()->ProcessEvent(click);
  // The clipboard lets go of the copy: its data is wiped as it goes.
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->Clear();
  wxTheClipboard->Close();
  WipeWxString(window_->PendingCopy());
  freed.Stop();
  EXPECT_EQ(freed.count(), 0u);
}

TEST_F(SecretControlsTest, TheClipboardDataKeepsItsTextInWipedMemory) {
  secretmem::FreedSecretCount freed(secrets_);
  wxString text = DecodeStoredText(secrets_.Text(password_), secrets_.Length(password_));
  freed.Start();
  {
    SecretTextData data(text);
    EXPECT_TRUE(data.Holds(text));
    EXPECT_EQ(data.GetDataSize(wxDataFormat(wxDF_UNICODETEXT)), secrets_.Length(password_));
    EXPECT_EQ(data.GetDataSize(wxDataFormat(kPasswordManagerHintFormat)), 6u);
    SecretTextData read;
    std::string bytes(secrets_.Length(password_), '\0');
    data.GetDataHere(wxDataFormat(wxDF_TEXT), bytes.data());
    EXPECT_TRUE(read.SetData(wxDataFormat(wxDF_UNICODETEXT), bytes.size(), bytes.data()));
    EXPECT_TRUE(read.Holds(text));
    uiinput::Wipe(bytes);
  }
  freed.Stop();
  EXPECT_EQ(freed.count(), 0u);
  WipeWxString(text);
}

}  // namespace

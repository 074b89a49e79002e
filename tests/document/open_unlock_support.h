// Shared by the unlock and open tests: a fixture with a test main window and
// an installed settings object whose configuration file lives in the test's
// folder, databases made through the New Database work with real
// credentials, and the way the unlock dialog calls the unlock.
#ifndef TULMORA_TESTS_DOCUMENT_OPEN_UNLOCK_SUPPORT_H
#define TULMORA_TESTS_DOCUMENT_OPEN_UNLOCK_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/grid.h>
#include <wx/textctrl.h>

#include "appservices/app_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/create_database_file.h"
#include "document/open/open_database_file.h"
#include "document/open/unlock_database.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/record.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/info_hog.h"
#include "tests/appservices/test_main_window.h"
#include "tests/document/document_test_database.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace opentest {

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
inline void Pump() {
  uitest::Settle();
}

inline SecureBuffer Bytes(const std::string& text) {
  SecureBuffer b;
  b.Load(text.data(), static_cast<uint32_t>(text.size()));
  return b;
}

// Adds records (SampleRecord of each title) to an open document's database
// in one crash-safe save.
inline void AddRecords(CryptDBDocument* document, const std::vector<std::string>& titles) {
  DBDefinition* d = document->Definition();
  ASSERT_NE(d, nullptr);
  gxObjectDatabase* db = d->Database();
  ASSERT_NE(db, nullptr);
  CurrentKeyGuard key_scope(d->key);
  ASSERT_EQ(BeginDatabaseSave(db->DataFile()), 0);
  for (const std::string& title : titles) {
    const doctest::Fields f = doctest::SampleRecord(title);
    InfoHog<DBString> record(db, 8);
    for (unsigned i = 0; i < 8; ++i) ASSERT_EQ(SetRecordFieldText(record, i, f[i].c_str()), 1);
    ASSERT_EQ(record.Write(), 0) << title;
  }
  ASSERT_EQ(EndDatabaseSave(db->DataFile()), 0);
}

class OpenUnlockTest : public WithCrypto<TempDirTest> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    WriteText(Path("tulmora.ini"), "# test settings\n", 0600);
    auto settings = std::make_unique<AppSettings>();
    settings->config_path = Path("tulmora.ini").c_str();
    settings->DocumentDirectory = dir_.c_str();
    InstallAppSettings(std::move(settings));
    window_ = new TestMainWindow;
    window_->Show();
    Pump();
  }
  void TearDown() override {
    while (!TheOpenDocumentList().empty()) delete TheOpenDocumentList().Documents().front();
    window_->Destroy();
    Pump();
    WipeCurrentDatabaseKey();
    FreeAppSettings();
    TempDirTest::TearDown();
  }

  // A database made as the New Database command makes it, with the
  // credential bytes and the records; users() may add users with the open
  // document; then it is closed. The data file's path.
  std::string Create(const std::string& name, const std::string& credential,
                     const std::vector<std::string>& titles,
                     const std::function<void(CryptDBDocument*)>& users = nullptr) {
    CryptDBDocument* document =
        CreateDatabaseDocument(window_, Path(name).c_str(), wxString::FromUTF8(name.c_str()),
                               Bytes(credential));
    EXPECT_NE(document, nullptr);
    if (document == nullptr) return std::string();
    AddRecords(document, titles);
    if (users) users(document);
    Close(document);
    WipeCurrentDatabaseKey();
    ApplicationDefinition().key.Clear();
    return Path(name + ".ehd");
  }

  void Close(CryptDBDocument* document) {
    document->Close(true);
    Pump();
  }

  // A password request for the database text.
  static UnlockRequest PasswordRequest(const std::string& database, const std::string& password) {
    UnlockRequest r;
    r.database_text = wxString::FromUTF8(database.c_str());
    r.method = kUnlockPassword;
    r.password = Bytes(password);
    return r;
  }

  // Opens what an accepted unlock named, as the open road does.
  CryptDBDocument* OpenUnlocked(const UnlockOutcome& outcome) {
    CryptDBDocument* document = OpenDocumentWindow(window_, outcome.database_path.c_str(),
                                                   ApplicationDefinition().key,
                                                   outcome.unlock_note);
    Pump();
    return document;
  }

  static std::vector<std::string> Titles(CryptDBDocument* document) {
    std::vector<std::string> titles;
    wxGrid* grid = document->grid_frame->grid;
    for (int r = 0; r < grid->GetNumberRows(); ++r) {
      const wxString t = grid->GetCellValue(r, 0);
      if (!t.empty()) titles.push_back(std::string(t.utf8_str()));
    }
    return titles;
  }

  wxString StatusText() const {
    return window_->StatusText() != nullptr ? window_->StatusText()->GetValue() : wxString();
  }

  TestMainWindow* window_ = nullptr;
};

}  // namespace opentest

#endif  // TULMORA_TESTS_DOCUMENT_OPEN_UNLOCK_SUPPORT_H

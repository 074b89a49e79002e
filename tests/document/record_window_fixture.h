// The fixture of the window tests of the record commands, the filter and the
// string search: a real main window stand-in (TestMainWindow), real v2
// databases made by the secure core, and the per-user access log in the
// test's folder.
#ifndef TULMORA_TESTS_DOCUMENT_RECORD_WINDOW_FIXTURE_H
#define TULMORA_TESTS_DOCUMENT_RECORD_WINDOW_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/grid.h>

#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "tests/appservices/test_main_window.h"
#include "tests/document/document_test_database.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace recordtest {

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
inline void Pump() {
  uitest::Settle();
}

// The lines of text that contain word.
inline int CountLinesWith(const std::string& text, const std::string& word) {
  int n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(word) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

class RecordWindowTest : public WithCrypto<TempDirTest> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto settings = std::make_unique<AppSettings>();
    settings->AccessLog = 1;
    settings->AccessLogFile = Path("access.log").c_str();
    InstallAppSettings(std::move(settings));
    window_ = new TestMainWindow;
    window_->Show();
    Pump();
  }
  void TearDown() override {
    while (!TheOpenDocumentList().empty()) delete TheOpenDocumentList().Documents().front();
    window_->Destroy();
    Pump();
    command_hold_testing::Reset();
    WipeCurrentDatabaseKey();
    FreeAppSettings();
    TempDirTest::TearDown();
  }

  std::string MakeDatabase(const std::string& name, const SecureBuffer& key,
                           const std::vector<doctest::Fields>& records) {
    const std::string path = Path(name + ".ehd");
    doctest::CreateDatabase(path, key, records);
    return path;
  }
  std::string MakeDatabase(const std::string& name, const SecureBuffer& key,
                           const std::vector<std::string>& titles) {
    std::vector<doctest::Fields> records;
    for (const std::string& t : titles) records.push_back(doctest::SampleRecord(t));
    return MakeDatabase(name, key, records);
  }

  CryptDBDocument* Open(const std::string& path, const SecureBuffer& key) {
    CryptDBDocument* document =
        OpenDocumentWindow(window_, path.c_str(), key, "Unlocked with password");
    Pump();
    if (document != nullptr) window_->SetActiveChild(document);
    Pump();
    return document;
  }

  void CloseDocument(CryptDBDocument* document) {
    document->Close();
    Pump();
  }

  static wxGrid* GridOf(CryptDBDocument* document) { return document->grid_frame->grid; }

  // The titles of the grid's rows that hold one, top to bottom.
  static std::vector<std::string> Titles(CryptDBDocument* document) {
    std::vector<std::string> titles;
    wxGrid* grid = GridOf(document);
    for (int r = 0; r < grid->GetNumberRows(); ++r) {
      const wxString t = grid->GetCellValue(r, 0);
      if (!t.empty()) titles.push_back(std::string(t.utf8_str()));
    }
    return titles;
  }

  std::string StatusText() const {
    wxTextCtrl* text = window_->StatusText();
    return text != nullptr ? std::string(text->GetValue().utf8_str()) : std::string();
  }

  std::string AccessLog() { return ReadText(Path("access.log")); }

  TestMainWindow* window_ = nullptr;
};

}  // namespace recordtest

#endif  // TULMORA_TESTS_DOCUMENT_RECORD_WINDOW_FIXTURE_H

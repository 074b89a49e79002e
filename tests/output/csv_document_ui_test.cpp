// The CSV commands on real document windows: the export of the active
// document read back into another open document, whose grid shows the
// imported rows, with each document's own key and labels; an import whose
// save does not commit is logged as failed.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/grid.h>

#include <errno.h>

#include <memory>
#include <string>
#include <vector>

#include "appservices/app_settings.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "output/window/csv_document_commands.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/saving/commit/crash_points.h"
#include "storage/file_handle.h"
#include "tests/appservices/test_main_window.h"
#include "tests/document/document_test_database.h"
#include "tests/output/window_test_helpers.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace {

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
void Pump() {
  uitest::Settle();
}

class CsvDocumentUiTest : public WithCrypto<TempDirTest> {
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
    SetSaveStepHook(nullptr);
    gxFileSetFaultHook(nullptr);
    WipeCurrentDatabaseKey();
    FreeAppSettings();
    TempDirTest::TearDown();
  }

  CryptDBDocument* Open(const std::string& name, unsigned char seed,
                        const std::vector<std::string>& titles) {
    std::vector<doctest::Fields> records;
    for (const std::string& t : titles) records.push_back(doctest::SampleRecord(t));
    const std::string path = Path(name + ".ehd");
    keys_.push_back(doctest::MakeKey(seed));
    doctest::CreateDatabase(path, keys_.back(), records);
    CryptDBDocument* document =
        OpenDocumentWindow(window_, path.c_str(), keys_.back(), "Unlocked with password");
    Pump();
    return document;
  }

  std::vector<std::string> GridTitles(CryptDBDocument* document) {
    std::vector<std::string> titles;
    wxGrid* grid = document->grid_frame->Grid();
    for (int row = 0; row < grid->GetNumberRows(); ++row) {
      const wxString title = grid->GetCellValue(row, 0);
      if (!title.empty()) titles.push_back(title.utf8_string());
    }
    return titles;
  }

  TestMainWindow* window_ = nullptr;
  std::vector<SecureBuffer> keys_;
};

TEST_F(CsvDocumentUiTest, ExportOfOneDocumentImportsIntoAnother) {
  csvui::ModalDriver modal({kImportAnswerSkip});
  CryptDBDocument* source = Open("source", 11, {"alpha", "Bank, Inc", "=formula"});
  CryptDBDocument* target = Open("target", 29, {"alpha"});
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);

  CsvDocumentAccess from;
  FillCsvDocumentAccess(source, from);
  EXPECT_EQ(std::string(from.labels.text[0].c_str()), "Title");
  EXPECT_EQ(from.open_databases.size(), 2u);
  source->display_list.Clear();
  const std::string csv = Path("out.csv");
  EXPECT_EQ(ExportCsvToFile(window_, &from, UString(csv.c_str())), 3);
  EXPECT_EQ(ModeOf(csv), 0600u);

  // The other document's files are refused as targets.
  EXPECT_EQ(ExportCsvToFile(window_, &from, UString(Path("target.ehx").c_str())), -1);
  ASSERT_EQ(modal.messages.size(), 1u);

  CsvDocumentAccess into;
  FillCsvDocumentAccess(target, into);
  const CsvImportResult r = ImportCsvFromFile(window_, &into, UString(csv.c_str()));
  Pump();
  EXPECT_EQ(r.added, 2);
  EXPECT_EQ(modal.questions, 1);  // "alpha" is there: skipped
  EXPECT_EQ(GridTitles(target),
            (std::vector<std::string>{"=formula", "alpha", "Bank, Inc"}));
  EXPECT_EQ(std::string(target->undo_history.UndoDescription().c_str()), "Import");
}

// Every flush fails from the commit of the save on, as on a failing disk.
int FailFlushes(gxFileFaultOperation operation, int, std::uint64_t, std::size_t) {
  return operation == gxFileFaultFlush ? EIO : 0;
}
void FailFlushesFromTheCommit(const char* step) {
  if (std::string(step) == kStepSaveBeforeCommit) gxFileSetFaultHook(&FailFlushes);
}

// The access-log line of the action ("" when there is none).
std::string LogLine(const std::string& log, const std::string& action) {
  const std::size_t at = log.find("\taction=" + action + "\t");
  if (at == std::string::npos) return "";
  const std::size_t start = log.rfind('\n', at) + 1;
  return log.substr(start, log.find('\n', at) - start);
}

// An import whose save does not commit is logged as failed, not as done;
// one that commits as done.
TEST_F(CsvDocumentUiTest, AnImportWhoseSaveFailsIsLoggedAsFailed) {
  csvui::ModalDriver modal;
  CryptDBDocument* target = Open("target", 31, {"alpha"});
  ASSERT_NE(target, nullptr);
  const std::string csv = Path("in.csv");
  WriteText(csv, "bravo,bravo user,bravo pw\ncharlie,charlie user,charlie pw\n");
  CsvDocumentAccess into;
  FillCsvDocumentAccess(target, into);

  SetSaveStepHook(&FailFlushesFromTheCommit);
  EXPECT_EQ(ImportCsvFromFile(window_, &into, UString(csv.c_str())).added, 2);
  SetSaveStepHook(nullptr);
  gxFileSetFaultHook(nullptr);
  Pump();
  ASSERT_FALSE(modal.messages.empty());
  EXPECT_EQ(modal.messages.back().rfind("The change could not be saved: ", 0), 0u)
      << modal.messages.back();
  std::string line = LogLine(ReadText(Path("access.log")), "import");
  EXPECT_NE(line.find("\tresult=fail\tdetail=2 added, 0 updated; not saved: "), std::string::npos)
      << line;
  target->Close();
  Pump();

  // Opened again (the failed save rolled back), the same import commits.
  target = Open("target-again", 37, {"alpha"});
  ASSERT_NE(target, nullptr);
  FillCsvDocumentAccess(target, into);
  EXPECT_EQ(ImportCsvFromFile(window_, &into, UString(csv.c_str())).added, 2);
  Pump();
  const std::string log = ReadText(Path("access.log"));
  line = LogLine(log.substr(log.find(line) + line.size()), "import");
  EXPECT_NE(line.find("\tresult=ok\tdetail=2 added, 0 updated\t"), std::string::npos) << line;
}

}  // namespace

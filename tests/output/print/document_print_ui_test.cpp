// Printing an open document: the rows each records choice takes, the job
// built from the document, and the print options flow with its settings
// file and the preview that closes with its document.
#include "output/print/document_print.h"

#include <gtest/gtest.h>
#include <wx/prntbase.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/grid.h>
#include <wx/radiobox.h>
#include <wx/srchctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "appservices/app_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "output/print/tlmr_print_dialog.h"
#include "output/print/tlmr_printout.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "tests/appservices/test_main_window.h"
#include "tests/document/document_test_database.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/modal_answer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace {

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
void Pump() {
  uitest::Settle();
}

class DocumentPrintTest : public WithCrypto<TempDirTest> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto settings = std::make_unique<AppSettings>();
    settings->config_path = Path("tulmora.ini").c_str();
    InstallAppSettings(std::move(settings));
    window_ = new TestMainWindow;
    window_->Show();
    Pump();
    key_ = doctest::MakeKey(41);
    std::vector<doctest::Fields> records;
    for (const char* t : {"Alpha", "Bravo", "Charlie"}) records.push_back(doctest::SampleRecord(t));
    path_ = Path("home.ehd");
    doctest::CreateDatabase(path_, key_, records);
    document_ = OpenDocumentWindow(window_, path_.c_str(), key_, "Unlocked with password");
    ASSERT_NE(document_, nullptr);
    Pump();
  }
  void TearDown() override {
    ClosePrintPreviews(nullptr);
    Pump();
    while (!TheOpenDocumentList().empty()) delete TheOpenDocumentList().Documents().front();
    window_->Destroy();
    Pump();
    FreeAppSettings();
    WipeCurrentDatabaseKey();
    TempDirTest::TearDown();
  }

  wxGrid* Grid() { return document_->grid_frame->Grid(); }

  TestMainWindow* window_ = nullptr;
  SecureBuffer key_;
  std::string path_;
  CryptDBDocument* document_ = nullptr;
};

TEST_F(DocumentPrintTest, RecordsChoicesTakeTheRowsTheGridShows) {
  EXPECT_EQ(CollectPrintRowKeys(document_, kPrintAllRecords),
            (std::vector<wxString>{"Alpha", "Bravo", "Charlie"}));
  // The search filter hides rows by height 0.
  Grid()->SetRowSize(1, 0);
  EXPECT_EQ(CollectPrintRowKeys(document_, kPrintSearchResults),
            (std::vector<wxString>{"Alpha", "Charlie"}));
  // No selection: the cursor row.
  Grid()->ClearSelection();
  Grid()->SetGridCursor(2, 3);
  EXPECT_EQ(CollectPrintRowKeys(document_, kPrintSelectedRecords), std::vector<wxString>{"Charlie"});
  Grid()->SelectRow(0);
  Grid()->SelectBlock(1, 0, 1, 0, true);
  EXPECT_EQ(CollectPrintRowKeys(document_, kPrintSelectedRecords),
            (std::vector<wxString>{"Alpha", "Bravo"}));
  EXPECT_EQ(PrintColumnLabel(document_, 3), "Previous Password");
}

TEST_F(DocumentPrintTest, TheJobOfADocumentHoldsItsRecordsInTitleOrder) {
  ASSERT_EQ(GetActiveDocument(), document_);
  PrintSettings settings;
  PrintJob job;
  ASSERT_EQ(BuildPrintJob(document_, job, settings), 3);
  EXPECT_EQ(job.rows[0].fields[0], "Alpha");
  EXPECT_EQ(job.rows[2].fields[1], "Charlie user");
  EXPECT_EQ(job.rows[0].fields[2], "");  // passwords not printed by default
  EXPECT_EQ(job.rows[0].fields[4], "Q: pet?\nA: cat");
  EXPECT_EQ(job.title, "home");  // the database name of the settings record
  EXPECT_EQ(job.info, "3 records, passwords not printed");
}

TEST_F(DocumentPrintTest, PreviewFromTheOptionsSavesTheSettingsAndClosesWithTheDocument) {
  ModalAnswerHook hook(wxID_PREVIEW);
  hook.OnShow([](wxDialog* dialog) {
    if (auto* print = dynamic_cast<TLMRPrintDialog*>(dialog)) {
      print->LayoutBox()->SetSelection(1);
      print->FieldBox(2)->SetValue(true);
    }
  });
  RunPrintOptions(window_);
  Pump();
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Print");
  EXPECT_EQ(OpenPrintPreviews(document_->HoldId()), 1);
  // A first print starts from the settings record (left margin 10 mm).
  const std::string saved = ReadText(Path("print_settings.txt"));
  EXPECT_EQ(saved, path_ + "\tlayout=1 records=0 fields=11101111 paper=1 landscape=0 "
                           "margins=10,13,13,13 header=1 info=1 date=1 pages=1 shading=1\n");
  // The next run starts from the saved line.
  EXPECT_EQ(StartingPrintSettings(document_).layout, 1);
  // Cancel saves nothing.
  ModalAnswerHook cancel(wxID_CANCEL);
  RunPrintOptions(window_);
  EXPECT_EQ(ReadText(Path("print_settings.txt")), saved);
  EXPECT_EQ(OpenPrintPreviews(nullptr), 1);
  // The quick preview saves nothing either.
  RunQuickPreview(window_);
  Pump();
  EXPECT_EQ(OpenPrintPreviews(document_->HoldId()), 2);
  // Closing the document closes its previews.
  const void* id = document_->HoldId();
  document_->Close();
  Pump();
  EXPECT_FALSE(IsOpenDocument(document_));
  EXPECT_EQ(OpenPrintPreviews(id), 0);
  document_ = nullptr;
}

TEST_F(DocumentPrintTest, APreviewLetsTheEventsRunBetweenRecordsAndStopsWhenAsked) {
  PrintJob job;
  ASSERT_EQ(BuildPrintJob(document_, job, StartingPrintSettings(document_)), 3);
  const void* id = document_->HoldId();

  // The work asked to stop (a lock or close came meanwhile): nothing shows.
  int calls = 0;
  job.run_events = [&calls] {
    ++calls;
    return false;
  };
  RunPrintJob(window_, document_->print_data, job, true, id);
  Pump();
  EXPECT_GT(calls, 0);
  EXPECT_EQ(OpenPrintPreviews(id), 0);
  for (wxWindow* w : wxTopLevelWindows) EXPECT_EQ(dynamic_cast<wxPreviewFrame*>(w), nullptr);

  // Asked to stop once the preview window is made (it disabled the other
  // windows): it is closed, and the window is enabled again.
  job.run_events = [] {
    for (wxWindow* w : wxTopLevelWindows) {
      if (dynamic_cast<wxPreviewFrame*>(w) != nullptr) return false;
    }
    return true;
  };
  RunPrintJob(window_, document_->print_data, job, true, id);
  Pump();
  EXPECT_EQ(OpenPrintPreviews(id), 0);
  for (wxWindow* w : wxTopLevelWindows) EXPECT_EQ(dynamic_cast<wxPreviewFrame*>(w), nullptr);
  EXPECT_TRUE(window_->IsEnabled());

  // Let run: the layout asks between its records, and the preview shows
  // with its first page drawn.
  calls = 0;
  job.run_events = [&calls] {
    ++calls;
    return true;
  };
  RunPrintJob(window_, document_->print_data, job, true, id);
  Pump();
  EXPECT_GE(calls, 3);
  EXPECT_EQ(OpenPrintPreviews(id), 1);

  // The job is read in groups with the events asked for between them, and
  // a stop there leaves the job unfinished.
  PrintJob stopped;
  stopped.run_events = [] { return false; };
  BuildPrintJob(document_, stopped, StartingPrintSettings(document_));
  EXPECT_FALSE(stopped.stopped);  // three records are one group: never asked
  EXPECT_EQ(stopped.rows.size(), 3u);
}

}  // namespace

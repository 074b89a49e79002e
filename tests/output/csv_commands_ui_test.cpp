// The CSV commands in a running program: a main window with its status
// window and event monitor, real encrypted databases, the duplicate-title
// question answered on screen, and a lock asked for while an import runs.
#include <gtest/gtest.h>

#include <chrono>
#include <wx/gauge.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "appservices/command_hold.h"
#include "appservices/database_notes.h"
#include "output/window/csv_commands.h"
#include "tests/appservices/test_main_window.h"
#include "tests/output/exchange_test_store.h"
#include "tests/output/window_test_helpers.h"
#include "tests/support/modal_answer.h"
#include "storage/path_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace {

using exchangetest::ExchangeStore;
using exchangetest::Text;

class CsvCommandsUiTest : public exchangetest::ExchangeTest {
 protected:
  void SetUp() override {
    // The command-hold state is reset here and again in TearDown, so a hold left by one test
    // cannot turn the next test's CSV commands away.
    command_hold_testing::Reset();
    window_ = new TestMainWindow();
    window_->Show();
    store_.Create(dir_.path(), "vault");
    access_.document = &store_;
    access_.db = store_.db.get();
    access_.key = &store_.key;
    access_.labels = DefaultCsvLabels();
    access_.history = &store_.history;
    // The store's data path is listed as an open database, so an export aimed at one of its files
    // is refused with a message naming that path.
    access_.open_databases = {UString(store_.data.c_str())};
    access_.folder = wxString::FromUTF8(dir_.path());
    access_.hooks.log_import = [this](const UString& detail) { logged_.push_back(Text(detail)); };
    // batch_ goes up on each grid batch begin and down on each end; a final value of 0 means every
    // begin had a matching end.
    access_.hooks.grid_begin_batch = [this] { ++batch_; };
    access_.hooks.grid_end_batch = [this] { --batch_; };
    // Inserting and filling a grid row both call Sample, so rows_ counts grid row calls, plus any
    // calls a test adds through modal.on_question.
    access_.hooks.grid_insert_row = [this](const InfoHog<DBString>&) { Sample(); };
    access_.hooks.grid_fill_row = [this](const InfoHog<DBString>&) { Sample(); };
  }
  void TearDown() override {
    window_->Destroy();
    wxYield();
    command_hold_testing::Reset();
    ExchangeTest::TearDown();
  }

  std::string StatusText() { return window_->StatusText()->GetValue().utf8_string(); }
  StatusPanel* Monitor() { return window_->EventMonitor(); }

  // What the event monitor shows while a row is taken in.
  void Sample() {
    // The first call keeps its own snapshot in first_*. Every call overwrites the last-seen
    // values, and shown_while_working_ stays true only if the monitor was shown on each call.
    ++rows_;
    if (rows_ == 1) {
      first_shown_ = Monitor()->IsShown() ? 1 : 0;
      first_range_ = Monitor()->Gauge()->GetRange();
      first_value_ = Monitor()->Gauge()->GetValue();
      first_text_ = Monitor()->Text()->GetValue().utf8_string();
    }
    StatusPanel* panel = Monitor();
    shown_while_working_ = shown_while_working_ && panel->IsShown();
    range_ = panel->Gauge()->GetRange();
    value_ = panel->Gauge()->GetValue();
    monitor_text_ = panel->Text()->GetValue().utf8_string();
    // On the second call, pending events are run first so the monitor is drawn with its current
    // text before the screenshot is taken.
    if (rows_ == 2) {
      wxYield();
      csvui::Screenshot(panel, "event_monitor_import");
    }
    // on_row_ receives the 1-based call count, so a test can act at a chosen point while the
    // import is still running.
    if (on_row_) on_row_(rows_);
  }

  TestMainWindow* window_ = nullptr;
  ExchangeStore store_;
  CsvDocumentAccess access_;
  std::vector<std::string> logged_;
  // The first_* fields start at -1 to tell "Sample never ran" apart from a real reading of 0.
  int batch_ = 0, rows_ = 0, range_ = 0, value_ = 0;
  int first_shown_ = -1, first_range_ = -1, first_value_ = -1;
  std::string first_text_;
  bool shown_while_working_ = true;
  std::string monitor_text_;
  std::function<void(int)> on_row_;
};

TEST_F(CsvCommandsUiTest, ExportWritesTheFileAndReportsInTheWindows) {
  store_.Add({"Bank, Inc", "alice", "=1+1"});
  store_.Add({"mail", "bob"});
  csvui::ModalDriver modal;
  const std::string path = File("out.csv");
  // The return value is the number of records written. Here that is 2, one for each Add.
  EXPECT_EQ(ExportCsvToFile(window_, &access_, UString(path.c_str())), 2);
  // The header ends in a comma and a blank line. A field with a comma is quoted, a leading "="
  // gets a "'" in front, and each empty field is written as a single space.
  EXPECT_EQ(ReadText(path),
            "Title,Username,Password,Previous Password,Security Questions,Account Information,"
            "Website Link,Notes,\n\n\"Bank, Inc\",alice,'=1+1, , , , , \nmail,bob, , , , , , \n");
  EXPECT_EQ(ModeOf(path), 0600u);
  const std::string status = StatusText();
  EXPECT_NE(status.find("\n\nExporting database to CSV file...\nExporting database to: " + path +
                        "\nExported 2 objects.\n"),
            std::string::npos)
      << status;
  // The monitor keeps its last lines a moment, then closes and empties.
  EXPECT_TRUE(uitest::WaitUntil([this] { return !Monitor()->IsShown(); }));
  EXPECT_EQ(Monitor()->Text()->GetValue(), "");
  EXPECT_TRUE(modal.messages.empty());
}

TEST_F(CsvCommandsUiTest, ExportRefusesAnOpenDatabaseFile) {
  store_.Add({"a"});
  csvui::ModalDriver modal;
  const std::string before = ReadText(store_.index);
  // -1 means the target was refused. The next line confirms the index file was not touched.
  EXPECT_EQ(ExportCsvToFile(window_, &access_, UString(store_.index.c_str())), -1);
  EXPECT_EQ(ReadText(store_.index), before);
  ASSERT_EQ(modal.messages.size(), 1u);
  EXPECT_EQ(modal.messages[0], "The file " + store_.index + " belongs to the open database " +
                                   store_.data + " and is not overwritten\n  ");
  EXPECT_NE(StatusText().find("Could not write to: " + store_.index + "\n"), std::string::npos);
  EXPECT_EQ(store_.Integrity(), 0);
}

TEST_F(CsvCommandsUiTest, ImportAsksOnScreenAndShowsProgress) {
  store_.Add({"dup", "old"});
  WriteText(File("in.csv"), "one,1\ndup,new\ntwo,2\nthree,3\n");
  csvui::ModalDriver modal({kImportAnswerUpdate}, "import_duplicate_question_in_program");
  // What the event monitor shows while the import waits for the answer.
  modal.on_question = [this] { Sample(); };
  const CsvImportResult r = ImportCsvFromFile(window_, &access_, UString(File("in.csv").c_str()));
  EXPECT_EQ(r.end, kCsvImportCompleted);
  // "one", "two" and "three" are added, and "dup" is updated because the queued answer is Update.
  EXPECT_EQ(r.added, 3);
  EXPECT_EQ(r.updated, 1);
  ASSERT_EQ(modal.questions, 1);
  EXPECT_EQ(modal.titles[0], "Importing Objects");
  EXPECT_NE(modal.labels[0].Find("dup entry already exists."), wxNOT_FOUND);
  EXPECT_TRUE(modal.messages.empty());
  // The two-field row is padded to eight fields, with "" for each missing one.
  EXPECT_EQ(store_.Texts()["dup"], (std::vector<std::string>{"dup", "new", "", "", "", "", "", ""}));
  // Progress while working (one row in before the question); gone at the
  // end. The grid gets its rows once the import is saved.
  ASSERT_GE(rows_, 1);
  EXPECT_EQ(first_shown_, 1);
  EXPECT_EQ(first_range_, 4);
  EXPECT_EQ(first_value_, 1);
  EXPECT_EQ(first_text_, "Importing 4 objects...\n");
  // 1 call from the question, plus 4 grid calls once the import is saved (3 inserted rows and 1
  // filled row), gives 5.
  EXPECT_EQ(rows_, 1 + 4);
  EXPECT_TRUE(uitest::WaitUntil([this] { return !Monitor()->IsShown(); }));
  EXPECT_EQ(batch_, 0);
  EXPECT_EQ(logged_, (std::vector<std::string>{"3 added, 1 updated"}));
  const std::string status = StatusText();
  EXPECT_NE(status.find("Importing database from CSV file...\nImporting database from: " +
                        File("in.csv") + "\nImporting object: one\nUpdating object: dup\n"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("Imported 3 objects.\nUpdated 1 objects.\n"), std::string::npos);
  // One undo reverts it.
  ASSERT_EQ(store_.Undo(), 0);
  EXPECT_EQ(store_.Texts().size(), 1u);
  EXPECT_EQ(store_.Texts()["dup"][1], "old");
}

// Another password manager's export with its ten columns: nothing is
// imported, no question is asked, and one message box names this program's
// column order and the fields of the file's rows.
TEST_F(CsvCommandsUiTest, AnotherManagersLayoutImportsNothingAndSaysWhy) {
  store_.Add({"kept", "old"});
  // The image taken before the import is compared at the end, proving the other layout changed
  // nothing in the store.
  const auto before = store_.Image();
  csvui::ModalDriver modal;
  const std::string fixture =
      std::string(TULMORA_SOURCE_DIR) + "/tests/output/fixtures/other_layout_10_columns.csv";
  const CsvImportResult r = ImportCsvFromFile(window_, &access_, UString(fixture.c_str()));
  EXPECT_EQ(r.end, kCsvImportOtherLayout);
  EXPECT_EQ(modal.questions, 0);
  ASSERT_EQ(modal.messages.size(), 1u);
  EXPECT_NE(modal.messages[0].find("its first line names the columns Group, Title, Username, "
                                   "Password, URL, Notes, TOTP, Icon, Last Modified, Created; "
                                   "Group, URL, TOTP, Icon, Last Modified and Created are not "
                                   "labels of this program, and its rows have 10 fields."),
            std::string::npos)
      << modal.messages[0];
  EXPECT_NE(modal.messages[0].find("in this order: Title, Username, Password, Previous Password, "
                                   "Security Questions, Account Information, Website Link, Notes."),
            std::string::npos)
      << modal.messages[0];
  EXPECT_NE(modal.messages[0].find("Nothing was imported."), std::string::npos);
  EXPECT_EQ(store_.Image(), before);
  EXPECT_TRUE(logged_.empty());
  EXPECT_EQ(batch_, 0);
  // rows_ of 0 shows no grid hook ran and no question was asked.
  EXPECT_EQ(rows_, 0);
  EXPECT_FALSE(Monitor()->IsShown());
  const std::string status = StatusText();
  EXPECT_NE(status.find("Line 1: a header of other columns than this program's\n"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("Import canceled.\n"), std::string::npos) << status;
}

// The lock asked during an import waits for it; the import stops, is
// undone whole, and once the lock has run (the program stays open) a box
// says which file, how many rows and that the lock stopped it. The answer
// given to the question the lock came in is not taken: only the row
// before it had been imported.
TEST_F(CsvCommandsUiTest, LockAskedDuringAnImportWaitsStopsAndUndoesIt) {
  store_.Add({"dup", "old"});
  const auto before = store_.Image();
  WriteText(File("in.csv"), "a\ndup,new\nb\nc\nd\n");
  csvui::ModalDriver modal({kImportAnswerUpdate});
  bool locked = false;
  std::size_t records_when_locked = 0;
  // The value 99 differs from any real message count, so the check below can only pass if the lock
  // callback actually ran and stored the count.
  std::size_t messages_when_locked = 99;
  // The automatic lock fires while the import waits for an answer.
  modal.on_question = [&] {
    // RunWhenFree returns false because the import holds the command. The lock runs later, which
    // is what the WaitUntil below polls for.
    const bool ran = RunWhenFree("lock", nullptr, [&] {
      locked = true;
      records_when_locked = store_.Texts().size();
      messages_when_locked = modal.messages.size();
    });
    EXPECT_FALSE(ran);
  };
  const CsvImportResult r = ImportCsvFromFile(window_, &access_, UString(File("in.csv").c_str()));
  EXPECT_EQ(r.end, kCsvImportStopped);
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(r.updated, 0);
  // undone counts the one row ("a") imported before the question; added and updated report 0
  // because the import was undone.
  EXPECT_EQ(r.undone, 1);
  EXPECT_FALSE(locked) << "the lock ran under the import";
  EXPECT_TRUE(uitest::WaitUntil([&] { return locked && !modal.messages.empty(); }));
  // When the lock ran, the store held only "dup", so the undo had already happened before the
  // lock.
  EXPECT_EQ(records_when_locked, 1u);
  EXPECT_EQ(messages_when_locked, 0u) << "the box came before the lock";
  EXPECT_TRUE(logged_.empty());
  EXPECT_EQ(store_.Image(), before);
  // A stopped import leaves no undo step behind.
  EXPECT_EQ(store_.history.UndoList().head(), nullptr);
  EXPECT_EQ(store_.Integrity(), 0);
  ASSERT_EQ(modal.messages.size(), 1u);
  EXPECT_EQ(modal.messages[0], "The import of " + File("in.csv") + " into " + store_.data +
                                   " was stopped by the lock after 1 row was imported.\n"
                                   "The import was undone whole: the database holds none of its "
                                   "rows and is as it was before the import.\n"
                                   "Import the file again to add its records.  ");
  // Said once: nothing is kept for the next unlock.
  EXPECT_TRUE(TakeDatabaseNotes(store_.data).empty());
}

TEST_F(CsvCommandsUiTest, SecondCommandWhileOneRunsIsRefused) {
  WriteText(File("in.csv"), "a\nb\n");
  csvui::ModalDriver modal;
  int refused = -2;
  // Calling export from the first grid row means it starts while the import still holds the
  // command.
  on_row_ = [&](int row) {
    if (row == 1) refused = ExportCsvToFile(window_, &access_, UString(File("x.csv").c_str()));
  };
  ImportCsvFromFile(window_, &access_, UString(File("in.csv").c_str()));
  // The refused export returns -1, shows one message and creates no file. Once the import ends, no
  // command is counted as running.
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(modal.messages,
            (std::vector<std::string>{"An export or import is still running\n  "}));
  EXPECT_FALSE(FileExists(File("x.csv").c_str()));
  EXPECT_FALSE(CsvCommandRunning());
}

TEST_F(CsvCommandsUiTest, WithoutADocument) {
  csvui::ModalDriver modal;
  // Each of the three commands, given no access, shows the same message, so three identical
  // messages are expected.
  RunCsvExport(window_, nullptr);
  RunCsvImport(window_, nullptr);
  RunCsvTemplate(window_, nullptr);
  EXPECT_EQ(modal.messages, (std::vector<std::string>(3, "No database is currently open\n  ")));
}

TEST_F(CsvCommandsUiTest, TemplateAndCancelledChoosers) {
  csvui::ModalDriver modal;
  // The template returns 0 on success. Its line has no trailing comma and no blank line, unlike
  // the export header.
  EXPECT_EQ(WriteCsvTemplateFile(window_, &access_, UString(File("t.csv").c_str())), 0);
  EXPECT_EQ(ReadText(File("t.csv")),
            "Title,Username,Password,Previous Password,Security Questions,Account Information,"
            "Website Link,Notes\n");
  // The export's warning answered Yes, every chooser cancelled.
  ModalAnswerHook yes(wxID_CANCEL);
  yes.Queue(wxID_YES);
  RunCsvExport(window_, &access_);
  RunCsvImport(window_, &access_);
  RunCsvTemplate(window_, &access_);
  const std::string status = StatusText();
  EXPECT_NE(status.find("Creating template file: " + File("t.csv") + "\nFinished.\n"),
            std::string::npos);
  EXPECT_NE(status.find("Exporting database to CSV file...\nExport canceled.\n"),
            std::string::npos);
  EXPECT_NE(status.find("Importing database from CSV file...\nImport canceled.\n"),
            std::string::npos);
  EXPECT_NE(status.find("Creating template CSV file...\nCreate template canceled.\n"),
            std::string::npos);
  // No to the warning.
  ModalAnswerHook no(wxID_NO);
  RunCsvExport(window_, &access_);
  EXPECT_NE(StatusText().find("Export operation canceled\n"), std::string::npos);
}

}  // namespace

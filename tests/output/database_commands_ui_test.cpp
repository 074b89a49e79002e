// Backup, merge and the statistics report in a running program: a main
// window with its status window and event monitor, real encrypted
// databases, message boxes and the merge question answered on screen.
#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <string>
#include <vector>

#include "appservices/command_hold.h"
#include "appservices/status_frame.h"
#include "output/window/database_commands.h"
#include "tests/appservices/test_main_window.h"
#include "tests/output/exchange_test_store.h"
#include "tests/output/window_test_helpers.h"
#include "tests/securedb/v1_database_writer.h"
#include "tests/support/ui_wait.h"

namespace {

using exchangetest::ExchangeStore;
using exchangetest::Text;

// The command hold state is reset before and after each test, so nothing held by one test reaches
// the next. TearDown destroys the window and yields so its deferred destruction runs before the
// base TearDown wipes the key.
class DatabaseCommandsUiTest : public exchangetest::ExchangeTest {
 protected:
  void SetUp() override {
    command_hold_testing::Reset();
    window_ = new TestMainWindow();
    window_->Show();
  }
  void TearDown() override {
    window_->Destroy();
    wxYield();
    command_hold_testing::Reset();
    ExchangeTest::TearDown();
  }
  // Points the shared CsvDocumentAccess at the store's database, key and undo history. It lists
  // the store's data file as the one open database, which is the file the backup test later names
  // as its target. It uses the test folder, and counts merge log calls through the hook.
  void Access(ExchangeStore& store) {
    access_.document = &store;
    access_.db = store.db.get();
    access_.key = &store.key;
    access_.history = &store.history;
    access_.open_databases = {UString(store.data.c_str())};
    access_.folder = wxString::FromUTF8(dir_.path());
    access_.hooks.log_merge = [this] { ++merges_logged_; };
  }
  // The status window's text as UTF-8, for substring checks.
  std::string StatusText() { return window_->StatusText()->GetValue().utf8_string(); }

  TestMainWindow* window_ = nullptr;
  CsvDocumentAccess access_;
  int merges_logged_ = 0;
};

// The settings record is written first because the report reads it. The "earlier text" line must
// be gone afterwards, so the report replaces the status text rather than appending. The order
// checked is configuration, data file section, then index file section, with "Include field 8"
// ending the configuration right before the data section.
TEST_F(DatabaseCommandsUiTest, StatisticsReplaceTheStatusTextAndShowTheWindow) {
  ExchangeStore store;
  store.Create(dir_.path(), "vault");
  {
    CurrentKeyGuard guard(store.key);
    DBConfigHeader settings;
    ASSERT_EQ(settings.SetCheckText("vault"), 1);
    ASSERT_TRUE(settings.WriteAndFlush(store.db->DataFile(), 1));
  }
  Access(store);
  StatusOut() << "earlier text\n";
  ASSERT_FALSE(window_->StatusWindow()->IsShown());
  ShowDatabaseStatistics(&access_);
  EXPECT_TRUE(window_->StatusWindow()->IsShown());
  const std::string text = StatusText();
  EXPECT_EQ(text.find("earlier text"), std::string::npos);
  EXPECT_EQ(text.rfind("\n----- Database configuration -----\nAuto size cells = 0\n", 0), 0u)
      << text;
  const std::size_t data = text.find("\n\n----- Data file statistics -----\nFile Name: ");
  const std::size_t index = text.find("\n\n----- Index file statistics -----\nFile Name: ");
  EXPECT_NE(text.find("\nDocument name = NOT SET\n"), std::string::npos);
  ASSERT_NE(data, std::string::npos) << text;
  ASSERT_NE(index, std::string::npos) << text;
  EXPECT_LT(data, index);
  EXPECT_NE(text.find("\nInclude field 8\n\n----- Data file statistics"), std::string::npos);
  uitest::Settle();
  csvui::Screenshot(window_->StatusWindow(), "statistics_report");
}

// With two records stored, the status lines show the target name "copy" becoming copy.ehd and
// copy.ehx and report 2 objects. The modal driver captures the single completion message, and the
// event monitor must hide afterwards.
TEST_F(DatabaseCommandsUiTest, BackupReportsAndRefusesAnOpenDatabaseFile) {
  ExchangeStore store;
  store.Create(dir_.path(), "vault");
  store.Add({"Bank", "ann"});
  store.Add({"Mail", "bob"});
  Access(store);
  {
    csvui::ModalDriver modal;
    const BackupResult r = BackupDatabaseToFile(window_, &access_, UString(File("copy").c_str()));
    EXPECT_EQ(r.end, kBackupCompleted);
    EXPECT_EQ(modal.messages, std::vector<std::string>{"Backup operation complete  "});
    const std::string status = StatusText();
    EXPECT_NE(status.find("\nBacking up the database to another file...\nOpening " +
                          File("copy") + "\nBackup Datafile =  " + File("copy.ehd") +
                          "\nBackup Indexfile = " + File("copy.ehx") + "\nBacked up 2 objects to " +
                          File("copy.ehd") + "\n"),
              std::string::npos)
        << status;
    EXPECT_TRUE(uitest::WaitUntil([this] { return !window_->EventMonitor()->IsShown(); }));
  }
  // The copy is opened with the original key, then must pass the integrity check and hold the same
  // texts as the source.
  ExchangeStore copy;
  copy.data = File("copy.ehd");
  copy.index = File("copy.ehx");
  copy.Reopen();
  copy.key = store.key;
  EXPECT_EQ(copy.Integrity(), 0);
  EXPECT_EQ(copy.Texts(), store.Texts());

  // Naming the open database's own data file is refused with one message, and the original still
  // passes its integrity check.
  csvui::ModalDriver modal;
  EXPECT_EQ(BackupDatabaseToFile(window_, &access_, UString(store.data.c_str())).end,
            kBackupRefused);
  ASSERT_EQ(modal.messages.size(), 1u);
  EXPECT_EQ(modal.messages[0], "The file " + store.data + " belongs to the open database " +
                                   store.data + " and is not overwritten  ");
  EXPECT_EQ(store.Integrity(), 0);
}

// Both files are written in the version-1 format with one key derived from a text. Merging "other"
// into "target" adds Alpha and asks once about Bravo, which exists in both.
TEST_F(DatabaseCommandsUiTest, MergeAsksOnScreen) {
  const SecureBuffer key = v1db::KeyFromText("shared password");
  for (const auto& [name, records] :
       std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>{
           {"other", {{"Alpha", "a"}, {"Bravo", "new"}}}, {"target", {{"Bravo", "old"}}}}) {
    v1db::DatabaseWriter writer;
    ASSERT_TRUE(writer.Create(File(name + ".ehd"), key));
    ASSERT_TRUE(writer.WriteSettings());
    for (auto r : records) {
      // Pads each record to eight texts; those not given stay empty.
      r.resize(8);
      ASSERT_TRUE(writer.AddRecord(v1db::TextRecord(r)));
    }
    ASSERT_TRUE(writer.Close());
  }
  ExchangeStore target;
  target.data = File("target.ehd");
  target.index = File("target.ehx");
  target.key = key;
  target.Reopen();
  Access(target);
  // The driver answers the one question with kImportAnswerUpdate. So Bravo's second field becomes
  // "new", merged and updated are each 1, and no message box appears.
  csvui::ModalDriver modal({kImportAnswerUpdate}, "merge_duplicate_question");
  const MergeResult r =
      MergeDatabaseFromFile(window_, &access_, UString(File("other.ehd").c_str()));
  EXPECT_EQ(r.end, kMergeCompleted);
  EXPECT_EQ(r.merged, 1);
  EXPECT_EQ(r.updated, 1);
  ASSERT_EQ(modal.questions, 1);
  EXPECT_EQ(modal.titles[0], "Merging objects");
  EXPECT_NE(modal.labels[0].Find("Bravo entry already exists."), wxNOT_FOUND) << modal.labels[0];
  // Four choices are offered, and the initial selection checked below is the first, "Update this
  // entry".
  EXPECT_EQ(modal.items, (std::vector<wxString>{"Update this entry", "Skip this entry",
                                                "Update all entries without prompting",
                                                "Quit this merge"}));
  EXPECT_EQ(modal.initial[0], 0);
  EXPECT_TRUE(modal.messages.empty());
  EXPECT_EQ(merges_logged_, 1);
  EXPECT_EQ(target.Texts()["Bravo"][1], "new");
  const std::string status = StatusText();
  EXPECT_NE(status.find("\nMerging the contents of another database...\nMerging...\nMerging "
                        "object: Alpha\nUpdating object: Bravo\nMerged 1 objects.\nUpdated 1 "
                        "objects.\n"),
            std::string::npos)
      << status;
  EXPECT_TRUE(uitest::WaitUntil([this] { return !window_->EventMonitor()->IsShown(); }));
}

}  // namespace

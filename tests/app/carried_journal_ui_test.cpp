// The main window with a database into whose journal path a file-sync
// program renames a journal while it is open: another database's (before
// the database's first save and after it), and one that another copy of
// this database wrote from the state its files hold (before the first
// save). The Add Record that follows sets the other database's aside and
// says so in a box and the status window, or writes the fitting one in and
// notes it as a finished save; this program's journal has its name again
// afterwards, and every record added is there when the database is opened
// again. Real files, real renames, the real window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/grid.h>

#include "app/main_frame.h"
#include "appservices/command_ids.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/record/add_panel.h"
#include "dialogs/record/record_dialogs.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "tests/app/main_window_test_base.h"
#include "tests/document/document_test_database.h"
#include "tests/support/mount.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace fs = std::filesystem;

namespace {

enum class Carried { kOtherDatabaseBeforeTheFirstSave, kOtherDatabaseAfterIt, kCopyThatFits };

struct CarriedCase {
  const char* name;
  Carried carried;
};

const CarriedCase kCarriedCases[] = {
    {"AnotherDatabasesBeforeTheFirstSave", Carried::kOtherDatabaseBeforeTheFirstSave},
    {"AnotherDatabasesAfterTheFirstSave", Carried::kOtherDatabaseAfterIt},
    {"AnotherCopysThatFitsBeforeTheFirstSave", Carried::kCopyThatFits},
};

class CarriedJournalWindowTest : public apptest::MainWindowTestBase,
                                 public ::testing::WithParamInterface<CarriedCase> {
 protected:
  void SetUp() override {
    MainWindowTestBase::SetUp();
    StartBare();
    path_ = Path("vault.ehd");
    doctest::CreateDatabase(path_, key_, {doctest::SampleRecord("Alpha")});
  }

  static std::string Index(const std::string& data) {
    return data.substr(0, data.size() - 4) + ".ehx";
  }

  CryptDBDocument* OpenInTheWindow(const std::string& path, const SecureBuffer& key) {
    CryptDBDocument* document = OpenDocumentWindow(frame_, path.c_str(), key, "Unlocked");
    uitest::Settle();
    return document;
  }
  void CloseDocument(CryptDBDocument* document) {
    document->Close(true);
    ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
    uitest::Settle();
  }

  // Adds title through the real Add Record dialog of the active database
  // (refused: the dialog stays, and is cancelled).
  void AddThroughTheDialog(const std::string& title, bool refused = false) {
    AddPanel* add = TheAddPanel();
    ASSERT_NE(add, nullptr);
    bool done = false;
    frame_->CallAfter([&] {
      uitest::WaitUntil([&] { return add->IsShown() && add->IsModal(); });
      add->Form().Control(0)->SetValue(wxString::FromUTF8(title.c_str()));
      add->Form().Control(1)->SetValue(wxString::FromUTF8((title + " user").c_str()));
      wxCommandEvent save(wxEVT_BUTTON, wxID_OK);
      add->GetEventHandler()->ProcessEvent(save);
      EXPECT_EQ(add->IsShown(), refused)
          << (refused ? "the record was saved" : "the record was not saved");
      done = true;
      if (add->IsModal()) add->EndModal(wxID_CANCEL);
    });
    Command(kCmdAddRecord);
    EXPECT_TRUE(done);
    uitest::Settle();
  }

  // The journal a database's saves hold after adding title to it in the
  // window (its journal stays open, holding the save, until it is closed).
  std::string JournalOfASave(const std::string& data, const SecureBuffer& key,
                             const std::string& title) {
    CryptDBDocument* document = OpenInTheWindow(data, key);
    EXPECT_NE(document, nullptr);
    if (document == nullptr) return std::string();
    AddThroughTheDialog(title);
    const std::string journal = ReadText(data + ".jnl");
    CloseDocument(document);
    EXPECT_EQ(journal.compare(0, 8, "GXDWAL01"), 0) << "no save in the journal of " << data;
    return journal;
  }

  // The journal of a save of another database (other/vault.ehd, under
  // another key), whose data path goes to written_for.
  std::string OtherDatabasesJournal(std::string* written_for = nullptr) {
    fs::create_directories(Path("other"));
    const std::string other = Path("other/vault.ehd");
    if (written_for != nullptr) *written_for = other;
    const SecureBuffer other_key = doctest::MakeKey(0x5d);
    doctest::CreateDatabase(other, other_key, {doctest::SampleRecord("Xray")});
    return JournalOfASave(other, other_key, "Yankee");
  }

  // Renames bytes in at path, as a file-sync program does.
  static void SyncIn(const std::string& path, const std::string& bytes) {
    WriteText(path + ".sync", bytes, 0600);
    ASSERT_EQ(std::rename((path + ".sync").c_str(), path.c_str()), 0);
  }

  // The message boxes seen (the dialogs that ran for real left out).
  std::vector<std::string> Boxes() const {
    std::vector<std::string> boxes;
    for (const auto& s : answers_.seen()) {
      if (!s.message.empty()) boxes.push_back(s.message.utf8_string());
    }
    return boxes;
  }

  // The titles of the database opened again in the window; it is closed.
  std::vector<std::string> TitlesAfterReopening() {
    CryptDBDocument* again = OpenInTheWindow(path_, key_);
    if (again == nullptr) return {"<not opened>"};
    std::vector<std::string> titles;
    wxGrid* grid = again->grid_frame->grid;
    for (int row = 0; row < grid->GetNumberRows(); ++row) {
      const std::string t = grid->GetCellValue(row, 0).utf8_string();
      if (!t.empty()) titles.push_back(t);
    }
    CloseDocument(again);
    return titles;
  }

  std::string path_;
  SecureBuffer key_ = doctest::MakeKey(0x3c);
  apptest::DialogAnswers answers_{apptest::DialogAnswers::Unqueued::kOkBoxesRunDialogs};
};

TEST_P(CarriedJournalWindowTest, TheNextAddSaysWhatBecameOfIt) {
  const Carried carried = GetParam().carried;
  const std::string journal = path_ + ".jnl";
  std::string bytes;
  std::string written_for;
  if (carried == Carried::kCopyThatFits) {
    // Another copy of the database, as its files are now.
    fs::create_directories(Path("copy"));
    written_for = Path("copy/vault.ehd");
    fs::copy_file(path_, written_for);
    fs::copy_file(Index(path_), Index(written_for));
    bytes = JournalOfASave(written_for, key_, "Charlie");
  } else {
    bytes = OtherDatabasesJournal(&written_for);
  }
  ASSERT_FALSE(bytes.empty());

  CryptDBDocument* document = OpenInTheWindow(path_, key_);
  ASSERT_NE(document, nullptr);
  std::vector<std::string> want = {"Alpha"};
  if (carried == Carried::kOtherDatabaseAfterIt) {
    AddThroughTheDialog("Beta");
    want.push_back("Beta");
  }
  answers_.Clear();
  SyncIn(journal, bytes);
  AddThroughTheDialog("Gamma");
  want.push_back("Gamma");

  if (carried == Carried::kCopyThatFits) {
    // Written in, and noted as a finished save; no box.
    EXPECT_TRUE(Boxes().empty()) << answers_.Describe();
    EXPECT_NE(StatusText().find("NOTE: finished a save of " + path_ + " that was interrupted\n"),
              std::string::npos)
        << StatusText();
    want.insert(want.begin() + 1, "Charlie");
  } else {
    ASSERT_EQ(Boxes().size(), 1u) << answers_.Describe();
    // The box shows the note (ProgramMessage adds its spacing after it).
    const std::string box = Boxes()[0];
    const std::string told = box.substr(0, box.find_last_not_of(" \n") + 1);
    EXPECT_EQ(told.rfind("The journal " + journal + " was not written for the database " + path_ +
                             " as its files are now: it belongs to another database, the one at " +
                             written_for + ". It holds 1 complete save that this database does "
                             "not have: the changes made in the database it was written for. "
                             "Nothing of it was written into the database. It was set aside as " +
                             journal + ".set-aside-",
                         0),
              0u)
        << told;
    EXPECT_NE(told.find(" (kept, not deleted); the database goes on as its files are. If the "
                        "database it was written for lacks those changes"),
              std::string::npos)
        << told;
    EXPECT_EQ(told.substr(told.size() - 28), "Otherwise it can be deleted.") << told;
    EXPECT_NE(StatusText().find("WARNING: " + told + "\n"), std::string::npos) << StatusText();
    const std::size_t at = told.find(journal + ".set-aside-");
    const std::string moved_to = told.substr(at, told.find(' ', at) - at);
    EXPECT_EQ(ReadText(moved_to), bytes);
  }
  // This program's journal has the name again.
  EXPECT_TRUE(IsJournalFile(journal.c_str()));
  EXPECT_NE(ReadText(journal), bytes);

  CloseDocument(document);
  EXPECT_FALSE(fs::exists(journal));
  answers_.Clear();
  std::vector<std::string> titles = TitlesAfterReopening();
  std::sort(titles.begin(), titles.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(titles, want);
  EXPECT_TRUE(Boxes().empty()) << "no question at the open: " << answers_.Describe();
}

// Another database's journal carried in after the first save, on a medium
// that refuses to move it: the Add fails, saying why once, in one box and
// one status line; once it can be moved, the next Add sets it aside and
// is saved.
TEST_F(CarriedJournalWindowTest, AJournalThatCannotBeSetAsideFailsTheAddSayingItOnce) {
  const std::string journal = path_ + ".jnl";
  const std::string bytes = OtherDatabasesJournal();
  ASSERT_FALSE(bytes.empty());
  CryptDBDocument* document = OpenInTheWindow(path_, key_);
  ASSERT_NE(document, nullptr);
  AddThroughTheDialog("Beta");
  SyncIn(journal, bytes);
  {
    FileInPlace pinned(journal);
    if (!pinned.mounted()) GTEST_SKIP() << "this user may not mount (" << pinned.why() << ")";
    answers_.Clear();
    const std::string status_before = StatusText();
    AddThroughTheDialog("Gamma", true);
    // Whatever the status timer adds meanwhile comes in too.
    uitest::Settle();
    const std::string added = StatusText().substr(status_before.size());
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << answers_.Describe();
    EXPECT_NE(boxes[0].find("could not be set aside"), std::string::npos) << boxes[0];
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < added.size(); at = end + 1) {
      end = added.find('\n', at);
      if (end == std::string::npos) end = added.size();
      lines.push_back(added.substr(at, end - at));
    }
    int telling = 0;
    for (const std::string& line : lines) {
      if (line.find("could not be set aside") != std::string::npos) ++telling;
    }
    EXPECT_EQ(telling, 1) << added;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_NE(lines[i], lines[i - 1]) << "a line said twice:\n" << added;
    }
  }
  AddThroughTheDialog("Delta");
  CloseDocument(document);
  std::vector<std::string> titles = TitlesAfterReopening();
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "Beta", "Delta"}));
}

// Another database's journal carried in after the first save, and then
// the program ends (File > Exit): the journal is set aside as the database
// closes, and since no box can show that any more, the next start does.
TEST_F(CarriedJournalWindowTest, OneFoundAtExitIsSaidAtTheNextStart) {
  const std::string journal = path_ + ".jnl";
  const std::string bytes = OtherDatabasesJournal();
  ASSERT_FALSE(bytes.empty());
  ASSERT_NE(OpenInTheWindow(path_, key_), nullptr);
  AddThroughTheDialog("Beta");
  SyncIn(journal, bytes);
  answers_.Clear();
  ExitTheProgram();
  ASSERT_EQ(TheMainFrame(), nullptr);
  EXPECT_TRUE(Boxes().empty()) << answers_.Describe();

  // Set aside, not deleted, with its bytes.
  std::string moved_to;
  for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path())) {
    const std::string name = entry.path().string();
    if (name.rfind(journal + ".set-aside-", 0) == 0) moved_to = name;
  }
  ASSERT_FALSE(moved_to.empty()) << "the journal was not set aside";
  EXPECT_EQ(ReadText(moved_to), bytes);

  // The notes file holds it for the next start, once this run has ended.
  const std::string notes = ReadText(Tulmora() + "/database_notes.txt");
  const std::string head = "When this program last ended, it had the database " + path_ +
                           " open. The journal " + journal + " was not written for the database " +
                           path_;
  std::string line;
  for (std::size_t at = 0, end; at < notes.size(); at = end + 1) {
    end = notes.find('\n', at);
    if (end == std::string::npos) end = notes.size();
    const std::string l = notes.substr(at, end - at);
    if (l.rfind("start\t", 0) == 0 && l.find(head) != std::string::npos) line = l;
  }
  ASSERT_FALSE(line.empty()) << notes;
  EXPECT_NE(line.find(moved_to), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Journals, CarriedJournalWindowTest, ::testing::ValuesIn(kCarriedCases),
                         [](const ::testing::TestParamInfo<CarriedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

// The main window with a database whose two files a file-sync program
// replaced (copies renamed over them) while it was open: the user adding a
// record is told what happened, the Add Record dialog keeps what was typed,
// the database is reloaded from the files now at its paths, and no record
// that was saved is lost. Real files, real renames, the real window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/grid.h>
#include <wx/msgdlg.h>

#include "appservices/command_ids.h"
#include "app/main_frame.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/record/add_panel.h"
#include "dialogs/record/change_panel.h"
#include "dialogs/record/record_dialogs.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "tests/app/main_window_test_base.h"
#include "tests/document/document_test_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace fs = std::filesystem;

namespace {

class ChangedFilesWindowTest : public apptest::MainWindowTestBase {
 protected:
  void SetUp() override {
    MainWindowTestBase::SetUp();
    StartBare();
    path_ = Path("vault.ehd");
    doctest::CreateDatabase(path_, key_, {doctest::SampleRecord("Alpha")});
  }

  std::string Index(const std::string& data) const { return data.substr(0, data.size() - 4) + ".ehx"; }

  // Runs Add Record with steps inside its modal run; a dialog still open
  // afterwards is cancelled.
  void InAddDialog(const std::function<void(AddPanel*)>& steps) {
    AddPanel* add = TheAddPanel();
    ASSERT_NE(add, nullptr);
    bool done = false;
    frame_->CallAfter([&] {
      uitest::WaitUntil([&] { return add->IsShown() && add->IsModal(); });
      steps(add);
      done = true;
      if (add->IsModal()) add->EndModal(wxID_CANCEL);
    });
    Command(kCmdAddRecord);
    EXPECT_TRUE(done);
  }
  static void Type(AddPanel* add, const std::string& title) {
    add->Form().Control(0)->SetValue(wxString::FromUTF8(title.c_str()));
    add->Form().Control(1)->SetValue(wxString::FromUTF8((title + " user").c_str()));
  }
  static void PressSave(AddPanel* add) {
    wxCommandEvent save(wxEVT_BUTTON, wxID_OK);
    add->GetEventHandler()->ProcessEvent(save);
  }
  // Opens the database in a tab of the main window, as an unlock does.
  CryptDBDocument* OpenInTheWindow() {
    CryptDBDocument* document = OpenDocumentWindow(frame_, path_.c_str(), key_, "Unlocked");
    uitest::Settle();
    return document;
  }
  // The copy kept beside the database, or empty.
  std::string KeptCopy() const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("vault-kept-", 0) == 0 && entry.path().extension() == ".ehd") {
        return entry.path().string();
      }
    }
    return std::string();
  }

  // The message boxes seen (the dialogs that ran for real left out).
  std::vector<std::string> Boxes() const {
    std::vector<std::string> boxes;
    for (const auto& s : answers_.seen()) {
      if (!s.message.empty()) boxes.push_back(s.message.utf8_string());
    }
    return boxes;
  }

  std::string path_;
  SecureBuffer key_ = doctest::MakeKey(0x3c);
  apptest::DialogAnswers answers_{apptest::DialogAnswers::Unqueued::kOkBoxesRunDialogs};
};

TEST_F(ChangedFilesWindowTest, AddAfterThePairWasReplacedIsToldKeptAndReloaded) {
  // Copies of the pair holding Alpha, taken aside while the database is open.
  CryptDBDocument* document = OpenInTheWindow();
  ASSERT_NE(document, nullptr);
  fs::copy_file(path_, Path("copy.ehd"));
  fs::copy_file(Index(path_), Path("copy.ehx"));
  InAddDialog([&](AddPanel* add) {
    Type(add, "Beta");
    PressSave(add);
    EXPECT_FALSE(add->IsShown());
  });
  ASSERT_TRUE(Boxes().empty()) << answers_.Describe();

  InAddDialog([&](AddPanel* add) {
    answers_.Clear();
    Type(add, "After");
    // While the user types, the file-sync program renames the copies over
    // both files.
    ASSERT_EQ(std::rename(Path("copy.ehd").c_str(), path_.c_str()), 0);
    ASSERT_EQ(std::rename(Path("copy.ehx").c_str(), Index(path_).c_str()), 0);
    // The question about the replaced files: reload.
    answers_.Queue([](wxDialog*) { return static_cast<int>(wxID_YES); });
    PressSave(add);
    // Told; the dialog keeps what was typed.
    ASSERT_EQ(Boxes().size(), 1u) << answers_.Describe();
    const std::string told = Boxes()[0];
    EXPECT_NE(told.find("was replaced by another program"), std::string::npos) << told;
    EXPECT_NE(told.find("is kept as"), std::string::npos) << told;
    EXPECT_NE(told.find("reload"), std::string::npos) << told;
    EXPECT_TRUE(add->IsShown());
    EXPECT_EQ(add->Form().Value(0), "After");
    EXPECT_EQ(add->Form().Value(1), "After user");
    // Reloaded: the grid shows what the file at the path holds.
    ASSERT_TRUE(IsOpenDocument(document));
    wxGrid* grid = document->grid_frame->grid;
    EXPECT_EQ(grid->GetCellValue(0, 0), "Alpha");
    EXPECT_EQ(grid->GetCellValue(1, 0), "");
    // Saved again, into the database now at the path.
    answers_.Clear();
    PressSave(add);
    EXPECT_FALSE(add->IsShown());
    EXPECT_TRUE(Boxes().empty()) << answers_.Describe();
  });
  ASSERT_TRUE(IsOpenDocument(document));

  // Lock, then every saved record is there: Alpha and After at the path,
  // Beta (saved before the replacement) in the kept copy with Alpha.
  Command(kCmdLock);
  uitest::WaitUntil([] { return TheOpenDocumentList().empty(); });
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 1), "Alpha user");
  EXPECT_EQ(doctest::ReadField(path_, key_, "After", 1), "After user");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Beta", 1), "<not found>");
  const std::string kept = KeptCopy();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(doctest::ReadField(kept, key_, "Alpha", 1), "Alpha user");
  EXPECT_EQ(doctest::ReadField(kept, key_, "Beta", 1), "Beta user");
  EXPECT_EQ(doctest::ReadField(kept, key_, "After", 1), "<not found>");
  // Reopened through the window, the database opens without a question.
  answers_.Reset();
  CryptDBDocument* again = OpenInTheWindow();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(Boxes().empty()) << answers_.Describe();
  EXPECT_EQ(again->grid_frame->grid->GetCellValue(0, 0), "After");
  EXPECT_EQ(again->grid_frame->grid->GetCellValue(1, 0), "Alpha");
}

// Another program writes an older copy of the database into its open files
// in place (as a program that updates files where they are does): the
// same files, cut to the older copy's size. The next command is told so
// before anything is written; the database as this program had it
// (Charlie, saved after the copy was taken) is kept as a copy that opens
// whole; the reload shows what the other program wrote.
TEST_F(ChangedFilesWindowTest, AnInPlaceRewriteIsToldAndWhatWasSavedIsKept) {
  CryptDBDocument* document = OpenInTheWindow();
  ASSERT_NE(document, nullptr);
  InAddDialog([&](AddPanel* add) {
    Type(add, "Beta");
    PressSave(add);
  });
  fs::copy_file(path_, Path("older.ehd"));
  fs::copy_file(Index(path_), Path("older.ehx"));
  InAddDialog([&](AddPanel* add) {
    Type(add, "Charlie");
    PressSave(add);
  });
  ASSERT_TRUE(Boxes().empty()) << answers_.Describe();
  for (const char* ext : {".ehd", ".ehx"}) {
    const std::string mine = ext == std::string(".ehd") ? path_ : Index(path_);
    const std::string older = Path(std::string("older") + ext);
    std::ofstream out(mine, std::ios::binary | std::ios::in | std::ios::out);
    const std::string bytes = ReadText(older);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_EQ(truncate(mine.c_str(), static_cast<off_t>(bytes.size())), 0);
  }
  const std::string written_by_other = ReadText(path_);

  answers_.Reset();
  answers_.Queue([](wxDialog*) { return static_cast<int>(wxID_YES); });  // reload
  EXPECT_EQ(CheckOpenDatabase(0, 1), 1);
  ASSERT_FALSE(Boxes().empty()) << answers_.Describe();
  const std::string told = Boxes()[0];
  EXPECT_NE(told.find("was rewritten in place by another program"), std::string::npos) << told;
  EXPECT_NE(told.find("Nothing more is written to it."), std::string::npos) << told;
  EXPECT_NE(told.find("with every change saved in it, is kept as"), std::string::npos) << told;
  for (const std::string& box : Boxes()) {
    EXPECT_EQ(box.find("modified by another process"), std::string::npos) << box;
    EXPECT_EQ(box.find("tampered"), std::string::npos) << box;
  }
  // Reloaded from what the other program wrote, which nothing overwrote.
  ASSERT_TRUE(IsOpenDocument(document));
  EXPECT_EQ(ReadText(path_), written_by_other);
  wxGrid* grid = document->grid_frame->grid;
  EXPECT_EQ(grid->GetCellValue(0, 0), "Alpha");
  EXPECT_EQ(grid->GetCellValue(1, 0), "Beta");
  EXPECT_EQ(grid->GetCellValue(2, 0), "");
  // The copy holds every change this program saved.
  const std::string kept = KeptCopy();
  ASSERT_FALSE(kept.empty());
  for (const char* title : {"Alpha", "Beta", "Charlie"}) {
    EXPECT_EQ(doctest::ReadField(kept, key_, title, 1), std::string(title) + " user") << title;
  }
}

// Another program cuts the data file short before this program saved
// anything since it opened it: the next command is told what happened and
// what is lost, is offered no reload of a file that cannot open, and the
// database stays open read-only with the records it shows; nothing is
// written to the file, also at Lock.
TEST_F(ChangedFilesWindowTest, AFileCutBeforeTheFirstSaveStaysOpenReadOnlyWithNoReloadOffered) {
  CryptDBDocument* document = OpenInTheWindow();
  ASSERT_NE(document, nullptr);
  const std::string whole = ReadText(path_);
  ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(whole.size() * 7 / 10)), 0);
  const std::string cut = ReadText(path_);

  answers_.Reset();
  EXPECT_EQ(CheckOpenDatabase(0, 1), 0);
  ASSERT_EQ(Boxes().size(), 1u) << answers_.Describe();
  const std::string told = Boxes()[0];
  EXPECT_NE(told.find("was shortened by another program"), std::string::npos) << told;
  EXPECT_NE(told.find("holds no copy of what was cut off"), std::string::npos) << told;
  EXPECT_NE(told.find("stays open here read-only"), std::string::npos) << told;
  EXPECT_EQ(told.find("reload"), std::string::npos) << told;
  ASSERT_TRUE(IsOpenDocument(document));
  EXPECT_EQ(document->grid_frame->definition.writable, 0);
  EXPECT_EQ(document->grid_frame->grid->GetCellValue(0, 0), "Alpha");
  // A change is refused as for any database open read-only; what happened
  // is not asked again.
  answers_.Reset();
  EXPECT_EQ(CheckOpenDatabase(0, 1), 0);
  ASSERT_EQ(Boxes().size(), 1u) << answers_.Describe();
  EXPECT_NE(Boxes()[0].find("is open read-only"), std::string::npos) << Boxes()[0];

  answers_.Reset();
  Command(kCmdLock);
  uitest::WaitUntil([] { return TheOpenDocumentList().empty(); });
  EXPECT_EQ(ReadText(path_), cut);
  EXPECT_FALSE(fs::exists(path_ + ".jnl"));
}

TEST_F(ChangedFilesWindowTest, LockSaysSoWhenTheFilesWereReplaced) {
  CryptDBDocument* document = OpenInTheWindow();
  ASSERT_NE(document, nullptr);
  fs::copy_file(path_, Path("copy.ehd"));
  fs::copy_file(Index(path_), Path("copy.ehx"));
  InAddDialog([&](AddPanel* add) {
    Type(add, "Beta");
    PressSave(add);
  });
  ASSERT_EQ(std::rename(Path("copy.ehd").c_str(), path_.c_str()), 0);
  ASSERT_EQ(std::rename(Path("copy.ehx").c_str(), Index(path_).c_str()), 0);
  const std::string data_before = ReadText(path_);
  const std::string index_before = ReadText(Index(path_));

  answers_.Reset();
  Command(kCmdLock);
  uitest::WaitUntil([this] { return TheOpenDocumentList().empty() && !Boxes().empty(); });
  ASSERT_EQ(Boxes().size(), 1u) << answers_.Describe();
  const std::string told = Boxes()[0];
  EXPECT_NE(told.find("was replaced by another program"), std::string::npos) << told;
  EXPECT_NE(told.find("closed without writing anything more to it"), std::string::npos) << told;
  // Nothing went to the files at the path; Beta is in the kept copy.
  EXPECT_EQ(ReadText(path_), data_before);
  EXPECT_EQ(ReadText(Index(path_)), index_before);
  EXPECT_FALSE(fs::exists(path_ + ".jnl"));
  const std::string kept = KeptCopy();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(doctest::ReadField(kept, key_, "Beta", 1), "Beta user");
}

TEST_F(ChangedFilesWindowTest, AReloadWhoseKeyDoesNotOpenTheNewFileClosesSayingSo) {
  CryptDBDocument* document = OpenInTheWindow();
  ASSERT_NE(document, nullptr);
  // Another database, of another key, renamed over both files.
  const std::string other = Path("other.ehd");
  doctest::CreateDatabase(other, doctest::MakeKey(0x55), {doctest::SampleRecord("Zulu")});
  ASSERT_EQ(std::rename(other.c_str(), path_.c_str()), 0);
  ASSERT_EQ(std::rename(Index(other).c_str(), Index(path_).c_str()), 0);

  answers_.Queue([](wxDialog*) { return static_cast<int>(wxID_YES); });
  EXPECT_EQ(CheckOpenDatabase(0, 1), 0);
  uitest::WaitUntil([] { return TheOpenDocumentList().empty(); });
  ASSERT_GE(Boxes().size(), 2u) << answers_.Describe();
  const std::string told = Boxes()[1];
  EXPECT_NE(told.find("does not open the file now at"), std::string::npos) << told;
  EXPECT_NE(told.find("The database is closed."), std::string::npos) << told;
  EXPECT_EQ(doctest::ReadField(path_, doctest::MakeKey(0x55), "Zulu", 1), "Zulu user");
}

TEST_F(ChangedFilesWindowTest, AReplacedDataFileWhoseIndexNoLongerMatchesReloadsWithItsRecords) {
  CryptDBDocument* document = OpenInTheWindow();
  ASSERT_NE(document, nullptr);
  fs::copy_file(path_, Path("copy.ehd"));
  InAddDialog([&](AddPanel* add) {
    Type(add, "Beta");
    PressSave(add);
  });
  // Only the data file is replaced: the index still lists Beta.
  ASSERT_EQ(std::rename(Path("copy.ehd").c_str(), path_.c_str()), 0);

  answers_.Reset();
  answers_.Queue([](wxDialog*) { return static_cast<int>(wxID_YES); });
  EXPECT_EQ(CheckOpenDatabase(0, 1), 1);  // reloaded: the command may go on
  ASSERT_TRUE(IsOpenDocument(document));
  const std::vector<std::string> boxes = Boxes();
  ASSERT_GE(boxes.size(), 2u) << answers_.Describe();
  EXPECT_NE(boxes[0].find("was replaced by another program"), std::string::npos) << boxes[0];
  // No tampering question: the records are intact, the index is rebuilt.
  for (const std::string& box : boxes) {
    EXPECT_EQ(box.find("tampered"), std::string::npos) << box;
  }
  EXPECT_NE(boxes[1].find("the index was rebuilt from them"), std::string::npos) << boxes[1];
  wxGrid* grid = document->grid_frame->grid;
  EXPECT_EQ(grid->GetCellValue(0, 0), "Alpha");
  EXPECT_EQ(grid->GetCellValue(1, 0), "");

  Command(kCmdLock);
  uitest::WaitUntil([] { return TheOpenDocumentList().empty(); });
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 1), "Alpha user");
  const std::string kept = KeptCopy();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(doctest::ReadField(kept, key_, "Beta", 1), "Beta user");
}

TEST_F(ChangedFilesWindowTest, EditAfterThePairWasReplacedKeepsItsTextAndSavesToTheReloadedRecord) {
  CryptDBDocument* document = OpenInTheWindow();
  ASSERT_NE(document, nullptr);
  // The replacement holds Alpha too, at another place of its file.
  const std::string other = Path("other.ehd");
  doctest::CreateDatabase(other, key_,
                          {doctest::SampleRecord("Aardvark"), doctest::SampleRecord("Alpha")});
  document->grid_frame->grid->SetGridCursor(0, 0);
  ChangePanel* change = TheChangePanel();
  ASSERT_NE(change, nullptr);
  bool done = false;
  frame_->CallAfter([&] {
    uitest::WaitUntil([&] { return change->IsShown() && change->IsModal(); });
    EXPECT_EQ(change->Form().Value(0), "Alpha");
    change->Form().Control(1)->SetValue("edited user");
    ASSERT_EQ(std::rename(other.c_str(), path_.c_str()), 0);
    ASSERT_EQ(std::rename(Index(other).c_str(), Index(path_).c_str()), 0);
    answers_.Clear();
    answers_.Queue([](wxDialog*) { return static_cast<int>(wxID_YES); });
    wxCommandEvent save(wxEVT_BUTTON, kChangeSaveButtonId);
    change->GetEventHandler()->ProcessEvent(save);
    ASSERT_FALSE(Boxes().empty()) << answers_.Describe();
    EXPECT_NE(Boxes()[0].find("was replaced by another program"), std::string::npos);
    // Still open with what was typed.
    EXPECT_TRUE(change->IsShown());
    EXPECT_EQ(change->Form().Value(1), "edited user");
    answers_.Clear();
    change->GetEventHandler()->ProcessEvent(save);
    EXPECT_FALSE(change->IsShown());
    EXPECT_TRUE(Boxes().empty()) << answers_.Describe();
    done = true;
    if (change->IsModal()) change->EndModal(wxID_CANCEL);
  });
  Command(kCmdEditRecord);
  EXPECT_TRUE(done);
  ASSERT_TRUE(IsOpenDocument(document));
  document->Close();
  uitest::WaitUntil([] { return TheOpenDocumentList().empty(); });
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 1), "edited user");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Aardvark", 1), "Aardvark user");
}

}  // namespace

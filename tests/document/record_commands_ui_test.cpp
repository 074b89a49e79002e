// The record commands (Cut Cell, Paste Cell, Delete Record, Undo, Redo) on
// real v2 databases under a real X server: a three-row delete is one undo
// step that one Undo takes back, every change writes exactly one access-log
// line with its action, rows the filter hides are never deleted, Paste Cell
// makes a record only from the title column (with eight full cells), a
// change whose save does not commit is not shown as done, and a lock asked
// for during a question waits for the command.
#include <gtest/gtest.h>
#include <errno.h>

#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/choice.h>
#include <wx/srchctrl.h>

#include "appservices/open_documents.h"
#include "document/commands/record_commands.h"
#include "document/log/access_event.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/logs/access_log.h"
#include "securedb/saving/commit/crash_points.h"
#include "securedb/format/v2_header.h"
#include "storage/file_handle.h"
#include "storage/program_message.h"
#include "tests/document/record_window_fixture.h"
#include "tests/support/modal_answer.h"

namespace {

using doctest::Fields;
using recordtest::CountLinesWith;
using recordtest::Pump;

void PutOnClipboard(const wxString& text) {
  wxTheClipboard->UsePrimarySelection(false);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject(text));
  wxTheClipboard->Close();
}

wxString ClipboardText() {
  wxTheClipboard->UsePrimarySelection(false);
  if (!wxTheClipboard->Open()) return "<closed>";
  wxTextDataObject data;
  wxTheClipboard->GetData(data);
  wxTheClipboard->Close();
  return data.GetText();
}

// The text of a ProgramMessage box given one text.
wxString Boxed(const char* text) { return ProgramMessageText(text, " ", " "); }

// Every flush fails while it is installed (a disk that stops taking data):
// the commit of a crash-safe save then fails.
int FailFlushes(gxFileFaultOperation operation, int, std::uint64_t, std::size_t) {
  return operation == gxFileFaultFlush ? EIO : 0;
}

// Makes every flush fail from the commit of the save on.
void FailFlushesFromTheCommit(const char* step) {
  if (std::string(step) == kStepSaveBeforeCommit) gxFileSetFaultHook(&FailFlushes);
}

class RecordCommandsTest : public recordtest::RecordWindowTest {
 protected:
  std::vector<std::string> FiveTitles() { return {"Apple", "Banana", "Cherry", "Damson", "Elder"}; }

  // Reopens the database and returns its titles in order; no question
  // (MAC warning) may be asked on the way.
  std::vector<std::string> ReopenedTitles(const std::string& path, const SecureBuffer& key) {
    ModalAnswerHook hook(wxID_NO);
    CryptDBDocument* again = Open(path, key);
    EXPECT_NE(again, nullptr);
    if (again == nullptr) return {};
    EXPECT_TRUE(hook.Seen().empty()) << std::string(hook.Seen()[0].message.utf8_str());
    std::vector<std::string> titles = Titles(again);
    CloseDocument(again);
    return titles;
  }
};

TEST_F(RecordCommandsTest, AThreeRowDeleteIsOneUndoStepAndOneUndoRestoresAll) {
  const SecureBuffer key = doctest::MakeKey(0x31);
  const std::string path = MakeDatabase("three", key, FiveTitles());
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  wxGrid* grid = GridOf(document);
  grid->SelectBlock(1, 0, 3, 2);

  ModalAnswerHook hook(wxID_NO);
  hook.Queue(wxID_YES);
  DeleteRecordCommand(window_);
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].message, "Delete the selected items?\n");
  EXPECT_EQ(hook.Seen()[0].title, "Program Message");
  EXPECT_EQ(Titles(document), std::vector<std::string>({"Apple", "Elder"}));
  EXPECT_EQ(grid->GetNumberRows(), 2 + 25);
  EXPECT_EQ(document->undo_history.UndoList().Count(), 1u);
  EXPECT_EQ(document->undo_history.UndoDescription(), UString("Delete the selected items"));
  std::string log = AccessLog();
  EXPECT_EQ(CountLinesWith(log, "delete-record"), 3) << log;
  for (const char* t : {"Banana", "Cherry", "Damson"}) EXPECT_EQ(CountLinesWith(log, t), 1) << t;
  EXPECT_NE(StatusText().find("Deleted item: Cherry\n"), std::string::npos);
  const UndoMenuState menu = UndoMenuFor(document, 0);
  EXPECT_TRUE(menu.enabled);
  EXPECT_EQ(menu.label, "Undo Delete the selected items\tCtrl-Z");

  UndoOrRedo(document, 0);
  EXPECT_EQ(Titles(document), FiveTitles());
  EXPECT_EQ(document->undo_history.UndoList().Count(), 0u);
  EXPECT_EQ(document->undo_history.RedoDescription(), UString("Delete the selected items"));
  log = AccessLog();
  EXPECT_EQ(CountLinesWith(log, "action=undo\t"), 1) << log;
  EXPECT_NE(StatusText().find("Undo: Delete the selected items\n"), std::string::npos);
  EXPECT_EQ(hook.Seen().size(), 1u);
  CloseDocument(document);

  // The restored records are whole, and the database seals without a
  // warning on reopening.
  EXPECT_EQ(ReopenedTitles(path, key), FiveTitles());
  EXPECT_EQ(doctest::ReadField(path, key, "Cherry", 7), "First line\nsecond line");
  EXPECT_EQ(doctest::ReadField(path, key, "Damson", 2), "pw-Damson");
}

TEST_F(RecordCommandsTest, RedoDeletesAgainAndTheMenusNameTheSteps) {
  const SecureBuffer key = doctest::MakeKey(0x32);
  CryptDBDocument* document = Open(MakeDatabase("redo", key, FiveTitles()), key);
  ASSERT_NE(document, nullptr);
  UndoMenuState empty = UndoMenuFor(document, 0);
  EXPECT_FALSE(empty.enabled);
  EXPECT_EQ(empty.label, "Undo\tCtrl-Z");
  EXPECT_EQ(UndoMenuFor(document, 1).label, "Redo\tCtrl-Y");

  GridOf(document)->SetGridCursor(2, 1);
  ModalAnswerHook hook(wxID_YES);
  DeleteRecordCommand(window_);
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].message, "Delete item: Cherry\n");
  EXPECT_EQ(Titles(document), std::vector<std::string>({"Apple", "Banana", "Damson", "Elder"}));
  EXPECT_EQ(UndoMenuFor(document, 0).label, "Undo Delete Cherry\tCtrl-Z");
  UndoOrRedo(document, 0);
  EXPECT_EQ(Titles(document), FiveTitles());
  EXPECT_EQ(UndoMenuFor(document, 1).label, "Redo Delete Cherry\tCtrl-Y");
  UndoOrRedo(document, 1);
  EXPECT_EQ(Titles(document), std::vector<std::string>({"Apple", "Banana", "Damson", "Elder"}));
  const std::string log = AccessLog();
  EXPECT_EQ(CountLinesWith(log, "delete-record"), 1);
  EXPECT_EQ(CountLinesWith(log, "action=undo\t"), 1);
  EXPECT_EQ(CountLinesWith(log, "action=redo\t"), 1);

  // No answered No: nothing is deleted, nothing is logged.
  hook.Queue(wxID_NO);
  GridOf(document)->SetGridCursor(0, 0);
  DeleteRecordCommand(window_);
  EXPECT_EQ(Titles(document).size(), 4u);
  EXPECT_EQ(CountLinesWith(AccessLog(), "delete-record"), 1);
}

// Rows the filter hides inside a selected block are left alone.
TEST_F(RecordCommandsTest, ADeleteNeverTakesRowsTheFilterHides) {
  const SecureBuffer key = doctest::MakeKey(0x33);
  CryptDBDocument* document = Open(MakeDatabase("hidden", key, FiveTitles()), key);
  ASSERT_NE(document, nullptr);
  document->field_choice->SetSelection(1);  // Title
  document->search_box->SetValue("e");       // Apple, Cherry, Elder
  Pump();
  GridOf(document)->SelectBlock(0, 0, 4, 0);
  ModalAnswerHook hook(wxID_YES);
  DeleteRecordCommand(window_);
  EXPECT_EQ(Titles(document), std::vector<std::string>({"Banana", "Damson"}));
  EXPECT_EQ(CountLinesWith(AccessLog(), "delete-record"), 3);
}

TEST_F(RecordCommandsTest, CutCellEmptiesTheFieldAndCopiesIt) {
  const SecureBuffer key = doctest::MakeKey(0x34);
  const std::string path = MakeDatabase("cut", key, FiveTitles());
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  wxGrid* grid = GridOf(document);
  ModalAnswerHook hook(wxID_OK);

  grid->SetGridCursor(1, 0);
  CutCellCommand();
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].message, Boxed("The key memeber cannot be blank\n"));

  grid->SetGridCursor(1, 1);
  CutCellCommand();
  EXPECT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(ClipboardText(), "Banana user");
  EXPECT_EQ(grid->GetCellValue(1, 1), "");
  EXPECT_EQ(document->undo_history.UndoDescription(), UString("Change Banana"));
  EXPECT_EQ(CountLinesWith(AccessLog(), "update-record"), 1);
  UndoOrRedo(document, 0);
  EXPECT_EQ(grid->GetCellValue(1, 1), "Banana user");
  UndoOrRedo(document, 1);
  CloseDocument(document);
  EXPECT_EQ(doctest::ReadField(path, key, "Banana", 1), "");
  EXPECT_EQ(doctest::ReadField(path, key, "Banana", 2), "pw-Banana");
}

TEST_F(RecordCommandsTest, PasteCellChangesAStoredRecordOrMakesOneFromTheTitleColumn) {
  const SecureBuffer key = doctest::MakeKey(0x35);
  const std::string path = MakeDatabase("paste", key, FiveTitles());
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  wxGrid* grid = GridOf(document);
  ModalAnswerHook hook(wxID_OK);

  // Into a stored record's password.
  PutOnClipboard("new-pass-1");
  grid->SetGridCursor(0, 2);
  PasteCellCommand();
  EXPECT_TRUE(hook.Seen().empty());
  EXPECT_EQ(grid->GetCellValue(0, 2), "new-pass-1");

  // Into the title column of an empty row: a new record of that title.
  PutOnClipboard("Fig");
  grid->SetGridCursor(7, 0);
  PasteCellCommand();
  EXPECT_TRUE(hook.Seen().empty());
  EXPECT_EQ(grid->GetCellValue(7, 0), "Fig");
  EXPECT_NE(StatusText().find("Added entry Fig to the database\n"), std::string::npos);

  // Into another column of an empty row: refused as a grid edit is; the
  // pasted text (here a password) never becomes a title.
  PutOnClipboard("hunter2-secret");
  grid->SetGridCursor(8, 3);
  PasteCellCommand();
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].message, Boxed("Please enter the object's Title field"));
  EXPECT_EQ(grid->GetCellValue(8, 3), "");

  // A title that exists already.
  PutOnClipboard("banana");
  grid->SetGridCursor(9, 0);
  PasteCellCommand();
  ASSERT_EQ(hook.Seen().size(), 2u);
  EXPECT_EQ(hook.Seen()[1].message, "Item: banana\nalready exists in the database");
  EXPECT_EQ(grid->GetCellValue(9, 0), "");

  // A stored record's title changed to another record's: refused, the cell
  // shows the old title again.
  PutOnClipboard("Cherry");
  grid->SetGridCursor(3, 0);
  PasteCellCommand();
  ASSERT_EQ(hook.Seen().size(), 3u);
  EXPECT_EQ(hook.Seen()[2].message, Boxed("Error changing key member to : Cherry"));
  EXPECT_EQ(grid->GetCellValue(3, 0), "Damson");

  // A stored record's title changed to a new one.
  PutOnClipboard("Date");
  PasteCellCommand();
  EXPECT_EQ(hook.Seen().size(), 3u);
  EXPECT_EQ(grid->GetCellValue(3, 0), "Date");

  const std::string log = AccessLog();
  EXPECT_EQ(CountLinesWith(log, "update-record"), 2) << log;
  EXPECT_EQ(CountLinesWith(log, "add-record"), 1) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  CloseDocument(document);

  EXPECT_EQ(doctest::ReadField(path, key, "Apple", 2), "new-pass-1");
  EXPECT_EQ(doctest::ReadField(path, key, "Date", 1), "Damson user");
  EXPECT_EQ(ReopenedTitles(path, key),
            std::vector<std::string>({"Apple", "Banana", "Cherry", "Date", "Elder", "Fig"}));

  // The pasted record has eight full cells, the seven after the title
  // empty.
  UString error;
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(
      path.c_str(), (path.substr(0, path.size() - 4) + ".ehx").c_str(), 0, error));
  ASSERT_TRUE(db);
  CurrentKeyGuard scope(key);
  InfoHog<DBString> record(db.get(), 8);
  ASSERT_TRUE(record.FindByTitle("Fig"));
  ASSERT_EQ(record.FieldCount(), 8u);
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_TRUE(record.IsCellField(i)) << i;
    SecureBuffer text;
    EXPECT_EQ(GetRecordFieldText(record, i, text), i == 0 ? kCellHasText : kCellIsEmpty) << i;
  }
}

// A change whose crash-safe save does not commit is not left shown as done:
// the grid is loaded again from the database and the undo step goes.
TEST_F(RecordCommandsTest, AChangeWhoseSaveFailsIsNotShownAsDone) {
  const SecureBuffer key = doctest::MakeKey(0x36);
  const std::string path = MakeDatabase("failing", key, FiveTitles());
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  wxGrid* grid = GridOf(document);
  ModalAnswerHook hook(wxID_YES);

  // A save that commits first, so that the journal exists.
  grid->SetGridCursor(4, 0);
  DeleteRecordCommand(window_);
  ASSERT_EQ(Titles(document).size(), 4u);
  ASSERT_EQ(document->undo_history.UndoList().Count(), 1u);

  gxFileSetFaultHook(&FailFlushes);
  grid->SetGridCursor(1, 0);
  DeleteRecordCommand(window_);
  grid->SelectBlock(2, 0, 3, 0);
  DeleteRecordCommand(window_);
  gxFileSetFaultHook(nullptr);

  std::vector<std::string> messages;
  for (const auto& seen : hook.Seen()) messages.push_back(std::string(seen.message.utf8_str()));
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[1], "Delete item: Banana\n");
  EXPECT_EQ(messages[2].rfind("The change could not be saved: ", 0), 0u) << messages[2];
  EXPECT_EQ(messages[3], "Delete the selected items?\n");
  EXPECT_EQ(messages[4].rfind("The change could not be saved: ", 0), 0u) << messages[4];
  EXPECT_EQ(Titles(document), std::vector<std::string>({"Apple", "Banana", "Cherry", "Damson"}));
  EXPECT_EQ(document->undo_history.UndoList().Count(), 1u);
  EXPECT_EQ(document->undo_history.UndoDescription(), UString("Delete Elder"));
  EXPECT_NE(StatusText().find("ERROR: The change could not be saved: "), std::string::npos);
  CloseDocument(document);
  EXPECT_EQ(ReopenedTitles(path, key),
            std::vector<std::string>({"Apple", "Banana", "Cherry", "Damson"}));
}

// An Undo or Redo whose commit fails leaves the database and the history
// as they were: the step stays on its list and the menus still offer it.
// Once the disk is well the same step goes through, in the same session.
TEST_F(RecordCommandsTest, AnUndoOrRedoWhoseSaveFailsStaysOnItsList) {
  const SecureBuffer key = doctest::MakeKey(0x3A);
  const std::string path = MakeDatabase("stays", key, FiveTitles());
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  ModalAnswerHook hook(wxID_YES);
  GridOf(document)->SetGridCursor(2, 0);
  DeleteRecordCommand(window_);
  const std::vector<std::string> without = {"Apple", "Banana", "Damson", "Elder"};
  ASSERT_EQ(Titles(document), without);
  const UndoHistory& history = document->undo_history;

  struct Step {
    int redo;
    std::vector<std::string> kept;   // the titles while the step fails
    std::vector<std::string> after;  // the titles once it went through
  };
  const Step steps[] = {{0, without, FiveTitles()}, {1, FiveTitles(), without}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.redo ? "redo" : "undo");
    const std::uint32_t undos = history.UndoList().Count();
    const std::uint32_t redos = history.RedoList().Count();
    const std::string label = UndoMenuFor(document, step.redo).label.ToStdString();
    const std::size_t seen = hook.Seen().size();
    SetSaveStepHook(&FailFlushesFromTheCommit);
    UndoOrRedo(document, step.redo);
    SetSaveStepHook(nullptr);
    gxFileSetFaultHook(nullptr);
    EXPECT_EQ(Titles(document), step.kept);
    EXPECT_EQ(history.UndoList().Count(), undos);
    EXPECT_EQ(history.RedoList().Count(), redos);
    EXPECT_EQ(UndoMenuFor(document, step.redo).label, label);
    EXPECT_EQ(label, std::string(step.redo ? "Redo" : "Undo") + " Delete Cherry\t" +
                         (step.redo ? "Ctrl-Y" : "Ctrl-Z"));
    ASSERT_EQ(hook.Seen().size(), seen + 1);
    EXPECT_EQ(std::string(hook.Seen()[seen].message.utf8_str()).rfind("The change could not be saved: ", 0),
              0u)
        << hook.Seen()[seen].message;

    UndoOrRedo(document, step.redo);
    EXPECT_EQ(hook.Seen().size(), seen + 1) << hook.Seen().back().message;
    EXPECT_EQ(Titles(document), step.after);
    EXPECT_EQ(history.UndoList().Count(), step.redo ? undos + 1 : undos - 1);
    EXPECT_EQ(history.RedoList().Count(), step.redo ? redos - 1 : redos + 1);
  }
  CloseDocument(document);
  EXPECT_EQ(ReopenedTitles(path, key), without);
}

// The value of field name in an access-log line ("" when it has none).
std::string LineField(const std::string& line, const std::string& name) {
  const std::string tag = "\t" + name + "=";
  const std::size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  const std::size_t from = at + tag.size();
  return line.substr(from, line.find('\t', from) - from);
}

// The access-log lines of one action, in file order.
std::vector<std::string> LinesOf(const std::string& log, const std::string& action) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (LineField(line, "action") == action) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Checks the chain of tags of one database's lines in the access log:
// every line of its id verifies. The number of its lines.
unsigned VerifiedLines(const std::string& log_path, const SecureBuffer& key) {
  const UString id = ToHexString(KeyBlobDatabaseId(key), kDatabaseIdSize);
  unsigned char log_key[kAccessLogKeySize];
  EXPECT_EQ(DeriveAccessLogKey(KeyBlobSubKey(key, KeyBlob::kMasterKey), KeyBlob::kKeySize,
                               KeyBlobDatabaseId(key), kDatabaseIdSize, log_key),
            1);
  AccessLogReadResult checked;
  UString error;
  EXPECT_EQ(ReadAccessLogFile(log_path.c_str(), id.c_str(), log_key, checked, error), 0)
      << checked.first_problem_text.c_str() << error.c_str();
  OPENSSL_cleanse(log_key, sizeof log_key);
  EXPECT_EQ(checked.tags_verified, checked.entries);
  return checked.entries;
}

// A change whose save does not commit is logged as failed, with the reason,
// never as done: a record change whose commit fails, each record of a
// several-record save that cannot be journaled, and an undo made in full
// whose commit fails. The lines keep their order and each database's chain
// of tags checks.
TEST_F(RecordCommandsTest, AChangeWhoseSaveFailsIsLoggedAsFailed) {
  const SecureBuffer key = doctest::MakeKey(0x38);
  const std::string path = MakeDatabase("logged", key, FiveTitles());
  const SecureBuffer other_key = doctest::MakeKey(0x39);
  const std::string other_path = MakeDatabase("undone", other_key, FiveTitles());
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  wxGrid* grid = GridOf(document);
  ModalAnswerHook hook(wxID_YES);

  grid->SetGridCursor(4, 0);
  DeleteRecordCommand(window_);
  gxFileSetFaultHook(&FailFlushes);
  grid->SetGridCursor(1, 0);
  DeleteRecordCommand(window_);
  grid->SelectBlock(2, 0, 3, 0);
  DeleteRecordCommand(window_);
  gxFileSetFaultHook(nullptr);
  EXPECT_EQ(Titles(document), std::vector<std::string>({"Apple", "Banana", "Cherry", "Damson"}));
  CloseDocument(document);

  CryptDBDocument* other = Open(other_path, other_key);
  ASSERT_NE(other, nullptr);
  GridOf(other)->SetGridCursor(0, 0);
  DeleteRecordCommand(window_);
  SetSaveStepHook(&FailFlushesFromTheCommit);
  UndoOrRedo(other, 0);
  SetSaveStepHook(nullptr);
  gxFileSetFaultHook(nullptr);
  EXPECT_EQ(Titles(other), std::vector<std::string>({"Banana", "Cherry", "Damson", "Elder"}));
  CloseDocument(other);

  const std::string log = AccessLog();
  const std::vector<std::string> deletes = LinesOf(log, "delete-record");
  ASSERT_EQ(deletes.size(), 5u) << log;
  const char* const titles[] = {"Elder", "Banana", "Cherry", "Damson", "Apple"};
  const char* const results[] = {"ok", "fail", "fail", "fail", "ok"};
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    EXPECT_EQ(LineField(deletes[i], "record"), titles[i]) << deletes[i];
    EXPECT_EQ(LineField(deletes[i], "result"), results[i]) << deletes[i];
    const std::string detail = LineField(deletes[i], "detail");
    if (results[i] == std::string("ok")) {
      EXPECT_EQ(detail, "-") << deletes[i];
    } else {
      EXPECT_EQ(detail.rfind("not saved: ", 0), 0u) << deletes[i];
    }
  }
  const std::vector<std::string> undos = LinesOf(log, "undo");
  ASSERT_EQ(undos.size(), 1u) << log;
  EXPECT_EQ(LineField(undos[0], "result"), "fail") << undos[0];
  EXPECT_EQ(LineField(undos[0], "detail").rfind("not saved: Cannot save to ", 0), 0u) << undos[0];
  EXPECT_LT(log.find(deletes[4]), log.find(undos[0]));

  EXPECT_EQ(VerifiedLines(Path("access.log"), key), 4u);
  EXPECT_EQ(VerifiedLines(Path("access.log"), other_key), 2u);
}

// A lock asked for while the delete question is open waits for the
// command; the delete is finished and logged, then the document closes.
TEST_F(RecordCommandsTest, ALockDuringTheQuestionWaitsForTheDelete) {
  const SecureBuffer key = doctest::MakeKey(0x37);
  const std::string path = MakeDatabase("locked", key, FiveTitles());
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  GridOf(document)->SelectBlock(0, 0, 1, 0);
  ModalAnswerHook hook(wxID_YES);
  bool ran_at_once = true;
  hook.OnShow([&](wxDialog*) {
    ran_at_once = RunWhenFree("lock", nullptr, [] { GetOpenDocuments().CloseAll(); });
  });
  DeleteRecordCommand(window_);
  EXPECT_FALSE(ran_at_once);
  EXPECT_EQ(CountLinesWith(AccessLog(), "delete-record"), 2);
  Pump();
  EXPECT_FALSE(IsOpenDocument(document));
  EXPECT_EQ(ReopenedTitles(path, key), std::vector<std::string>({"Cherry", "Damson", "Elder"}));
}

}  // namespace

namespace {

// With two databases open, each change's access event names how its own
// database was unlocked, not the last unlock of the process.
TEST_F(RecordCommandsTest, AChangeLogsHowItsOwnDatabaseWasUnlocked) {
  const SecureBuffer key_a = doctest::MakeKey(0x41);
  const SecureBuffer key_b = doctest::MakeKey(0x42);
  const std::string path_a = MakeDatabase("first", key_a, FiveTitles());
  const std::string path_b = MakeDatabase("second", key_b, FiveTitles());
  LastUnlockMethod() = "key-file";
  LastUnlockUser() = UString();
  CryptDBDocument* first = Open(path_a, key_a);
  ASSERT_NE(first, nullptr);
  LastUnlockMethod() = "rsa-key";
  LastUnlockUser() = "bob";
  CryptDBDocument* second = Open(path_b, key_b);
  ASSERT_NE(second, nullptr);

  window_->SetActiveChild(first);
  Pump();
  GridOf(first)->SelectBlock(0, 0, 0, 2);
  ModalAnswerHook hook(wxID_YES);
  DeleteRecordCommand(window_);
  UndoOrRedo(first, 0);
  std::string log = AccessLog();
  ASSERT_EQ(CountLinesWith(log, "delete-record"), 1) << log;
  for (const char* action : {"delete-record", "action=undo\t"}) {
    std::size_t at = log.find(action);
    ASSERT_NE(at, std::string::npos) << action;
    const std::size_t start = log.rfind('\n', at) + 1;
    const std::string line = log.substr(start, log.find('\n', at) - start);
    EXPECT_NE(line.find("\tauth=key-file"), std::string::npos) << line;
    EXPECT_EQ(line.find("bob"), std::string::npos) << line;
  }

  window_->SetActiveChild(second);
  Pump();
  GridOf(second)->SelectBlock(1, 0, 1, 2);
  DeleteRecordCommand(window_);
  log = AccessLog();
  const std::size_t at = log.rfind("delete-record");
  const std::size_t start = log.rfind('\n', at) + 1;
  const std::string line = log.substr(start, log.find('\n', at) - start);
  EXPECT_NE(line.find("\tauth=rsa-key"), std::string::npos) << line;
  EXPECT_NE(line.find("bob"), std::string::npos) << line;
  LastUnlockMethod() = UString();
  LastUnlockUser() = UString();
}

}  // namespace

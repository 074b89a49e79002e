// The CSV import on real encrypted databases: round trips through the
// export, the four answers to a title that exists, one undo step and one
// crash-safe save for the whole import, and the access event.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <map>
#include <string>
#include <vector>

#include "output/csv/csv_export.h"
#include "output/csv/csv_import.h"
#include "securedb/undo/record_snapshot.h"
#include "storage/gx_page_cache.h"
#include "tests/output/exchange_test_store.h"
#include "tests/securedb/v2_test_database.h"
#include "tests/support/temp_dir.h"

namespace {

using exchangetest::ExchangeStore;
using exchangetest::ExchangeTest;
using exchangetest::RecordingHost;
using exchangetest::Text;
using Texts = std::map<std::string, std::vector<std::string>>;

// Awkward record texts: separators, quotes, guards, line breaks, UTF-8 and
// fields of 255 bytes.
std::vector<std::vector<std::string>> AwkwardRecords() {
  std::string hex255;
  for (int i = 0; i < 255; ++i) hex255 += "0123456789abcdef"[(i * 7 + i / 3) % 16];
  std::string utf255;
  while (utf255.size() < 253) utf255 += "\xC3\xA9";
  utf255 += "!!";
  return {
      {"Bank, Inc", "alice,smith", "\"starts with a quote", "'starts with an apostrophe",
       "Q1: \"pet\"?\nA1: \"Rex\", of course", "acct,1", "https://bank.example/?a=1,b=2",
       "line 1\nline 2\n\nline 4"},
      {"=SUM(A1)", "+user", "-pass", "@home", "'=already guarded", "''=twice", "'''", "a'"},
      {"\"Quoted title\"", "", "p,a\"s's", "", "", "", "", "ends with quote\""},
      {"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x94\x91", "\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C",
       "\xE5\xAF\x86\xE7\xA0\x81", "", "", "", "", "\xE2\x80\x94 note \xE2\x80\x94"},
      {"long fields", hex255, utf255, hex255, "", "", "", utf255},
      {"title\nwith a line break", "u", "", "", "", "", "", ""},
      {"only title"},
      {"-", "=", "+", "@", "'", "''", ",", "\""},
  };
}

class CsvImportTest : public ExchangeTest {
 protected:
  void SetUp() override { store_.Create(dir_.path(), "vault"); }

  // Writes a CSV file and imports it into the store.
  CsvImportResult Import(const std::string& csv, RecordingHost& host,
                         const CsvLabels& labels = DefaultCsvLabels()) {
    WriteText(File("in.csv"), csv);
    return ImportCsvFile(File("in.csv").c_str(), store_.Target(labels), host);
  }

  static std::vector<std::string> Fields(std::vector<std::string> texts) {
    texts.resize(kRecordFieldCount);
    return texts;
  }

  ExchangeStore store_;
};

TEST_F(CsvImportTest, ExportThenImportGivesEqualRecords) {
  ExchangeStore source;
  source.Create(dir_.path(), "source");
  Texts expected;
  for (const auto& texts : AwkwardRecords()) {
    source.Add(texts);
    expected[texts[0]] = Fields(texts);
  }
  ASSERT_EQ(source.Texts(), expected);

  RecordingHost out;
  gxDList<LEInt64> list;
  const int total = PrepareCsvExportList(source.Source(), list, out);
  ASSERT_EQ(WriteCsvExport(File("export.csv").c_str(), source.Source(), list, total, {}, out),
            static_cast<int>(expected.size()));

  // Another document becomes active whenever the event loop runs.
  RecordingHost in;
  SecureBuffer other_key = v2test::MakeKey(7, 3, 9);
  in.on_yield = [&](int) {
    SetCurrentDatabaseKey(other_key);
    SetCellCompareIgnoreCase(false);
  };
  const CsvImportResult r =
      ImportCsvFile(File("export.csv").c_str(), store_.Target(), in);
  EXPECT_EQ(r.end, kCsvImportCompleted);
  EXPECT_EQ(r.added, static_cast<int>(expected.size()));
  EXPECT_EQ(r.expected, r.added);
  EXPECT_EQ(r.updated, 0);
  EXPECT_TRUE(in.messages.empty());
  EXPECT_EQ(store_.Texts(), expected);
  // Every imported record has the nine members of an import.
  for (const auto& [title, rec] : store_.Image()) EXPECT_EQ(rec.size(), 9u) << title;
  std::string why;
  EXPECT_EQ(store_.Integrity(&why), 0) << why;
  EXPECT_EQ(in.logged, (std::vector<std::string>{"8 added, 0 updated"}));
  EXPECT_EQ(in.batches, 0);
  EXPECT_EQ(in.rows_inserted, 8);
  EXPECT_TRUE(in.HasStatus("Imported 8 objects."));
  EXPECT_TRUE(in.HasStatus("Importing object: Bank, Inc"));

  // The same file into the same database again, updating every record,
  // changes nothing.
  RecordingHost again;
  again.answers = {kImportAnswerUpdateAll};
  const CsvImportResult r2 = ImportCsvFile(File("export.csv").c_str(), store_.Target(), again);
  EXPECT_EQ(r2.updated, 8);
  EXPECT_EQ(r2.added, 0);
  EXPECT_EQ(store_.Texts(), expected);
  EXPECT_EQ(again.rows_filled, 0);
  EXPECT_EQ(again.logged, (std::vector<std::string>{"0 added, 8 updated"}));
}

// White space at the ends of a field, TAB characters and CR come back as
// they were (the reader used to lose what the writer did not quote).
TEST_F(CsvImportTest, WhiteSpaceTabsAndCarriageReturnsComeBack) {
  ExchangeStore source;
  source.Create(dir_.path(), "source");
  source.Add({"tabs", "a\tb", " padded ", "cr\r\nlf", "lone\rcr"});
  RecordingHost host;
  gxDList<LEInt64> list;
  ASSERT_EQ(WriteCsvExport(File("e.csv").c_str(), source.Source(), list,
                           PrepareCsvExportList(source.Source(), list, host), {}, host),
            1);
  ImportCsvFile(File("e.csv").c_str(), store_.Target(), host);
  EXPECT_EQ(store_.Texts()["tabs"], Fields({"tabs", "a\tb", " padded ", "cr\r\nlf", "lone\rcr"}));
}

TEST_F(CsvImportTest, ExactTextsOfHandMadeRows) {
  RecordingHost host;
  const CsvImportResult r = Import(
      "Title,Username,Password,Previous Password,Security Questions,Account Information,"
      "Website Link,Notes\n"
      "\n"
      "single title\n"
      "twelve,1,2,3,4,5,6,7,,,,\n"
      ", no title\n"
      "'=1+1,''=x,\"'\",'plain\n"
      "\"multi\r\nline\",\"say \"\"hi\"\"\"\r\n"
      "after,x\n",
      host);
  EXPECT_EQ(r.end, kCsvImportCompleted);
  EXPECT_EQ(r.added, 5);
  EXPECT_EQ(r.rows, 8);
  Texts t = store_.Texts();
  EXPECT_EQ(t["single title"], Fields({"single title"}));
  EXPECT_EQ(t["twelve"], Fields({"twelve", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(t["=1+1"], Fields({"=1+1", "'=x", "'", "'plain"}));
  EXPECT_EQ(t["multi\nline"], Fields({"multi\nline", "say \"hi\""}));
  EXPECT_EQ(t["after"], Fields({"after", "x"}));
  // The row with text but no title is named at the end.
  EXPECT_TRUE(host.HasStatus("WARNING: Line 5: not imported: it has no Title"));
}

// Rows as a spreadsheet writes them, unquoted, with spaces and TABs at either
// end of every field: the passwords and the notes are stored exactly as the
// file holds them, the other fields without the white space at their ends,
// and a field of white space only stays empty. The program's export of
// what was stored quotes those values and imports again byte for byte.
TEST_F(CsvImportTest, UnquotedWhiteSpaceIsKeptInPasswordsAndNotes) {
  struct Case {
    std::string row;  // one line of the file, without its line end
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {"Trim-A,me,  two lead spaces,,,,,note a ",
       {"Trim-A", "me", "  two lead spaces", "", "", "", "", "note a "}},
      {"Trim-B,me,trail tab\t,,,,,\tlead tab note",
       {"Trim-B", "me", "trail tab\t", "", "", "", "", "\tlead tab note"}},
      {"Trim-C,me, both ,,,,, n ", {"Trim-C", "me", " both ", "", "", "", "", " n "}},
      {"  Every\t, \tuser\t ,  pw  ,\told\t, q? , acct\t,\thttps://x.example/ ,  note  ",
       {"Every", "user", "  pw  ", "\told\t", "q?", "acct", "https://x.example/", "  note  "}},
      {"\t Lead-Title,\t\tu,\t\tp,\t\to,\t\tq,\t\ta,\t\tw,\t\tn",
       {"Lead-Title", "u", "\t\tp", "\t\to", "q", "a", "w", "\t\tn"}},
      {"Trail-Title \t,u \t,p \t,o \t,q \t,a \t,w \t,n \t",
       {"Trail-Title", "u", "p \t", "o \t", "q", "a", "w", "n \t"}},
      // The row's last field gets the white space at its end.
      {"Short,u , p \t", {"Short", "u", " p \t", "", "", "", "", ""}},
      {"Old,u,p,\t old \t", {"Old", "u", "p", "\t old \t", "", "", "", ""}},
      // White space only is no text, in every field.
      {"Blank, ,\t,  , \t ,\t\t, ,  ", {"Blank", "", "", "", "", "", "", ""}},
  };
  std::string csv;
  Texts expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // LF and CR LF line ends alike.
    csv += cases[i].row + (i % 2 == 0 ? "\n" : "\r\n");
    expected[cases[i].stored[0]] = Fields(cases[i].stored);
  }
  RecordingHost host;
  const CsvImportResult r = Import(csv, host);
  EXPECT_EQ(r.end, kCsvImportCompleted);
  EXPECT_EQ(r.added, static_cast<int>(std::size(cases)));
  EXPECT_TRUE(host.messages.empty());
  const Texts stored = store_.Texts();
  for (const Case& c : cases) {
    const auto it = stored.find(c.stored[0]);
    ASSERT_NE(it, stored.end()) << c.row;
    for (unsigned i = 0; i < kRecordFieldCount; ++i) {
      EXPECT_EQ(it->second[i], Fields(c.stored)[i]) << c.row << ", field " << i;
    }
  }
  EXPECT_EQ(stored, expected);

  // Exported, each value with white space at an end is quoted, and the
  // export imports into the same texts.
  RecordingHost out;
  gxDList<LEInt64> list;
  ASSERT_EQ(WriteCsvExport(File("export.csv").c_str(), store_.Source(), list,
                           PrepareCsvExportList(store_.Source(), list, out), {}, out),
            static_cast<int>(std::size(cases)));
  std::ifstream in(File("export.csv"), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("\nTrim-A,me,\"  two lead spaces\", , , , ,\"note a \"\n"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("\nTrim-B,me,\"trail tab\t\", , , , ,\"\tlead tab note\"\n"),
            std::string::npos)
      << written;
  ExchangeStore again;
  again.Create(dir_.path(), "again");
  RecordingHost back;
  const CsvImportResult r2 = ImportCsvFile(File("export.csv").c_str(), again.Target(), back);
  EXPECT_EQ(r2.added, static_cast<int>(std::size(cases)));
  EXPECT_TRUE(back.messages.empty());
  EXPECT_EQ(again.Texts(), expected);
}

TEST_F(CsvImportTest, ProgressFollowsTheEventMonitorProtocol) {
  std::string csv;
  for (int i = 0; i < 25; ++i) csv += "row " + std::to_string(i) + ",u\n";
  RecordingHost host;
  Import(csv, host);
  EXPECT_EQ(host.all_monitor,
            (std::vector<std::string>{"Importing 25 objects...", "Imported 10 objects",
                                      "Imported 20 objects", "Import complete",
                                      "Closing event monitor..."}));
  EXPECT_EQ(host.range, 25);
  EXPECT_FALSE(host.shown);
  EXPECT_EQ(host.pauses, 1);
  EXPECT_EQ(host.status.front(), "Importing database from: " + File("in.csv"));
  EXPECT_EQ(host.status.back(), "Imported 25 objects.");

  RecordingHost one;
  Import("just one\n", one);
  EXPECT_EQ(one.all_monitor.front(), "Importing 1 object...");
}

TEST_F(CsvImportTest, FilesWithNothingToImportChangeNothing) {
  store_.Add({"kept"});
  const auto before = store_.Image();
  RecordingHost host;
  const CsvImportResult r = Import(
      "Title,Username,Password,Previous Password,Security Questions,Account Information,"
      "Website Link,Notes,\n\n",
      host);
  EXPECT_EQ(r.end, kCsvImportNotStarted);
  EXPECT_EQ(host.messages, (std::vector<std::string>{
                               "The import file does not contain any entries!\n Exiting the import "
                               "operation"}));
  EXPECT_FALSE(host.shown);
  EXPECT_TRUE(host.logged.empty());
  EXPECT_EQ(store_.history.UndoList().head(), nullptr);

  RecordingHost missing;
  ImportCsvFile(File("absent.csv").c_str(), store_.Target(), missing);
  EXPECT_EQ(missing.messages, (std::vector<std::string>{
                                  "Error opening the import text file!\n Exiting the import "
                                  "operation"}));
  // A device is no import file (it would never end), and is said.
  RecordingHost device;
  ImportCsvFile("/dev/zero", store_.Target(), device);
  EXPECT_EQ(device.messages, (std::vector<std::string>{
                                 "The import text file /dev/zero is a device, not a file: nothing "
                                 "was read.\n Exiting the import operation"}));
  EXPECT_EQ(store_.Image(), before);
}

// What the user picks may not be a file at all: a named pipe is refused
// before it is opened (an open would wait for a writer as long as another
// user likes), and so is whatever a link leads to that is no file, and a
// link another user made; each is said for what it is. A link of the
// user's own to a file is followed.
TEST_F(CsvImportTest, WhatIsNoFileIsNamedAndNeverWaitedOn) {
  store_.Add({"Bank"});
  const auto before = store_.Image();
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(File("pipe.csv").c_str(), 0666), 0);
  ASSERT_EQ(symlink(File("pipe.csv").c_str(), File("to-pipe.csv").c_str()), 0);
  ASSERT_EQ(symlink(File("none.csv").c_str(), File("dangling.csv").c_str()), 0);
  ASSERT_EQ(mkdir(File("folder.csv").c_str(), 0700), 0);
  WriteText(File("real.csv"), "Title,Username\nShop,carol\n");
  ASSERT_EQ(symlink(File("real.csv").c_str(), File("others-link.csv").c_str()), 0);
  ASSERT_EQ(lchown(File("others-link.csv").c_str(), 65534, 65534), 0);
  const struct {
    const char* name;
    const char* words;
  } cases[] = {
      {"pipe.csv", "is a named pipe"},
      {"to-pipe.csv", "is a symbolic link to a named pipe"},
      {"dangling.csv", "is a symbolic link that leads to nothing"},
      {"folder.csv", "is a folder"},
      {"others-link.csv", "is a symbolic link of another user's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File(c.name);
    // In a child: an open that waits for a writer ends it.
    const int status = RunInChild([&] {
      alarm(60);
      RecordingHost host;
      ImportCsvFile(path.c_str(), store_.Target(), host);
      const std::string expected = "The import text file " + path + " " + c.words +
                                   ", not a file: nothing was read.\n Exiting the import operation";
      return host.messages == std::vector<std::string>{expected} ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(store_.Image(), before);
  // The user's own link to a file is the file.
  ASSERT_EQ(symlink(File("real.csv").c_str(), File("own-link.csv").c_str()), 0);
  RecordingHost host;
  const CsvImportResult r = ImportCsvFile(File("own-link.csv").c_str(), store_.Target(), host);
  EXPECT_EQ(r.added, 1) << (host.messages.empty() ? "" : host.messages[0]);
}

class CsvDuplicateTest : public CsvImportTest {
 protected:
  void SetUp() override {
    CsvImportTest::SetUp();
    for (const char* t : {"dupA", "dupB", "dupC", "dupD", "dupE"}) {
      store_.Add({t, "old user", "old pass", "", "", "", "", "old notes"});
    }
    before_ = store_.Image();
  }
  const std::string csv_ =
      "new1,u1\n"
      "dupA,newA,passA\n"
      "dupB,newB\n"
      "DUPC,newC\n"
      "dupD,newD\n"
      "dupE\n"
      "new2,u2\n";
  exchangetest::StoreImage before_;
};

TEST_F(CsvDuplicateTest, FourAnswers) {
  RecordingHost host;
  // Update dupA, skip dupB, skip DUPC (asked again), update all from dupD.
  host.answers = {kImportAnswerUpdate, kImportAnswerSkip, kImportAnswerSkip,
                  kImportAnswerUpdateAll};
  const CsvImportResult r = Import(csv_, host);
  EXPECT_EQ(r.end, kCsvImportCompleted);
  EXPECT_EQ(host.asked, (std::vector<std::string>{"dupA", "dupB", "DUPC", "dupD"}));
  EXPECT_EQ(r.added, 2);
  EXPECT_EQ(r.updated, 3);
  Texts t = store_.Texts();
  EXPECT_EQ(t.size(), 7u);
  EXPECT_EQ(t["dupA"], Fields({"dupA", "newA", "passA"}));
  EXPECT_EQ(t["dupB"], Fields({"dupB", "old user", "old pass", "", "", "", "", "old notes"}));
  EXPECT_EQ(t["dupC"], Fields({"dupC", "old user", "old pass", "", "", "", "", "old notes"}));
  EXPECT_EQ(t["dupD"], Fields({"dupD", "newD"}));
  // A row with only a title empties the stored record's other fields.
  EXPECT_EQ(t["dupE"], Fields({"dupE"}));
  EXPECT_EQ(t["new2"], Fields({"new2", "u2"}));
  EXPECT_TRUE(host.HasStatus("Skipping update for object: dupB"));
  EXPECT_TRUE(host.HasStatus("Skipping update for object: DUPC"));
  EXPECT_TRUE(host.HasStatus("Updating object: dupE"));
  EXPECT_TRUE(host.HasStatus("Updated 3 objects."));
  EXPECT_EQ(host.logged, (std::vector<std::string>{"2 added, 3 updated"}));
  EXPECT_EQ(host.rows_filled, 3);
  EXPECT_EQ(host.gauge, 0);  // reset when hidden
  std::string why;
  EXPECT_EQ(store_.Integrity(&why), 0) << why;

  // One undo step reverts the whole import.
  ASSERT_NE(store_.history.UndoList().head(), nullptr);
  EXPECT_EQ(store_.history.UndoList().head()->next, nullptr);
  EXPECT_EQ(Text(store_.history.UndoDescription()), "Import");
  std::string error;
  ASSERT_EQ(store_.Undo(&error), 0) << error;
  EXPECT_EQ(store_.Image(), before_);
  EXPECT_EQ(store_.Integrity(&why), 0) << why;
}

// The import's undo step holds its records sealed: no snapshot carries a
// text, no byte of the step spells a row's text, and undo and redo go back
// and forth between the states before and after the import.
TEST_F(CsvDuplicateTest, UndoStepHoldsNoPlaintextAndRedoes) {
  RecordingHost host;
  host.answers = {kImportAnswerUpdateAll};
  const std::string csv = csv_ + "secret-title-9,user-9,Pa55-unique-9\n";
  const CsvImportResult r = Import(csv, host);
  ASSERT_EQ(r.end, kCsvImportCompleted);
  EXPECT_EQ(r.added, 3);
  EXPECT_EQ(r.updated, 5);
  const exchangetest::StoreImage after = store_.Image();

  const UndoAction* action = store_.history.UndoList().head();
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->next, nullptr);
  ASSERT_EQ(action->before.Count(), 1u);
  ASSERT_EQ(action->after.Count(), 1u);
  const UndoSnapshot* gone = action->before.head();
  const UndoSnapshot* back = action->after.head();
  ASSERT_TRUE(gone->batch);
  EXPECT_EQ(gone->batch, back->batch);
  EXPECT_EQ(gone->batch->Count(), 8u);
  for (const UndoSnapshot* s : {gone, back}) {
    EXPECT_TRUE(s->name.IsEmpty());
    for (unsigned i = 0; i < kRecordFieldCount; ++i) EXPECT_TRUE(s->fields.text[i].IsEmpty());
  }
  // Every kept byte: the sealed titles and the replaced records.
  std::string held;
  for (std::size_t i = 0; i < gone->batch->Count(); ++i) {
    unsigned char cell[kCellSize];
    gone->batch->TitleCell(i, cell);
    held.append(reinterpret_cast<const char*>(cell), kCellSize);
    InfoHog<DBString> replaced(store_.db.get(), 1);
    if (gone->batch->ReplacedRecord(i, store_.db.get(), replaced)) {
      for (unsigned f = 0; f < replaced.FieldCount(); ++f) {
        held.append(replaced.Field(f)->chars(), replaced.Field(f)->length());
      }
    }
  }
  for (const char* plain : {"secret-title-9", "Pa55-unique-9", "new1", "dupA", "old pass"}) {
    EXPECT_EQ(held.find(plain), std::string::npos) << plain;
  }

  for (int round = 0; round < 2; ++round) {
    std::string error;
    ASSERT_EQ(store_.Undo(&error), 0) << error;
    EXPECT_EQ(store_.Image(), before_);
    ASSERT_EQ(store_.Redo(&error), 0) << error;
    EXPECT_EQ(store_.Image(), after);
  }
  std::string why;
  EXPECT_EQ(store_.Integrity(&why), 0) << why;
}

// Undo of the import fails whole when one of its records has gone meanwhile:
// the database and the step stay as they were.
TEST_F(CsvDuplicateTest, UndoWithARecordGoneChangesNothing) {
  RecordingHost host;
  host.answers = {kImportAnswerUpdateAll};
  ASSERT_EQ(Import(csv_, host).end, kCsvImportCompleted);
  {
    // new1 is removed behind the history's back.
    CurrentKeyGuard guard(store_.key);
    ASSERT_EQ(BeginDatabaseSave(store_.db->DataFile()), 0);
    InfoHog<DBString> r(store_.db.get(), 1);
    ASSERT_EQ(LoadRecordByName(store_.db.get(), UString("new1"), r), 1);
    ASSERT_TRUE(r.Delete());
    ASSERT_EQ(EndDatabaseSave(store_.db->DataFile()), 0);
  }
  const exchangetest::StoreImage now = store_.Image();
  std::string error;
  EXPECT_EQ(store_.Undo(&error), kSnapshotRecordMissing);
  EXPECT_EQ(error, "Record new1 is not in the database");
  EXPECT_EQ(store_.Image(), now);
  EXPECT_EQ(Text(store_.history.UndoDescription()), "Import");
}

TEST_F(CsvDuplicateTest, CancelSkipsWithoutALine) {
  RecordingHost host;
  host.answers = {kImportAnswerCancel, kImportAnswerCancel, kImportAnswerCancel,
                  kImportAnswerCancel, kImportAnswerCancel};
  const CsvImportResult r = Import(csv_, host);
  EXPECT_EQ(r.added, 2);
  EXPECT_EQ(r.updated, 0);
  for (const auto& s : host.status) EXPECT_EQ(s.find("Skipping"), std::string::npos) << s;
  EXPECT_EQ(host.asked.size(), 5u);
}

TEST_F(CsvDuplicateTest, QuitKeepsWhatWasImportedAndLogsIt) {
  RecordingHost host;
  host.answers = {kImportAnswerUpdate, kImportAnswerQuit};
  const CsvImportResult r = Import(csv_, host);
  EXPECT_EQ(r.end, kCsvImportQuit);
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.updated, 1);
  Texts t = store_.Texts();
  EXPECT_EQ(t.size(), 6u);
  EXPECT_EQ(t.count("new1"), 1u);
  EXPECT_EQ(t.count("new2"), 0u);
  EXPECT_EQ(t["dupA"], Fields({"dupA", "newA", "passA"}));
  const std::vector<std::string> tail(host.status.end() - 3, host.status.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Import cancled.", "Imported 1 objects.",
                                            "Updated 1 objects."}));
  EXPECT_EQ(host.logged, (std::vector<std::string>{"1 added, 1 updated"}));
  EXPECT_EQ(host.batches, 0);
  std::string why;
  EXPECT_EQ(store_.Integrity(&why), 0) << why;
  // The kept rows are one undo step.
  ASSERT_EQ(store_.Undo(), 0);
  EXPECT_EQ(store_.Image(), before_);
}

// Stopped because the database goes away, the import is undone whole: the
// database is as before it, the history has no step of it, and nothing is
// logged; the result says how many rows had been imported.
TEST_F(CsvDuplicateTest, StopWhenTheDatabaseGoesAwayUndoesTheWholeImport) {
  RecordingHost host;
  host.answers = {kImportAnswerUpdate};
  // With the host's clock the event loop runs at every chance: once per row
  // in the pre-pass, then before each row: stop before the third row.
  host.stop_at_yield = 7 + 3;
  const CsvImportResult r = Import(csv_, host);
  EXPECT_EQ(r.end, kCsvImportStopped);
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(r.updated, 0);
  EXPECT_EQ(r.undone, 2);
  EXPECT_FALSE(r.undo_failed);
  EXPECT_TRUE(host.logged.empty());
  EXPECT_TRUE(host.HasStatus("Import stopped: the database is closing."));
  EXPECT_TRUE(host.HasStatus("The import was undone: 2 rows had been imported, and the database "
                             "is as it was before the import."));
  EXPECT_EQ(host.batches, 0);
  EXPECT_EQ(store_.Image(), before_);
  EXPECT_EQ(store_.history.UndoList().head(), nullptr);
  EXPECT_EQ(store_.history.OpenAction(), nullptr);
  std::string why;
  EXPECT_EQ(store_.Integrity(&why), 0) << why;
}

// A stop asked while the duplicate question is open (the lock ends it with
// its cancelling answer, or the user answers just as it comes) undoes the
// import whole, whatever the answer and wherever the question comes: at the
// last row too, where no row follows in which the stop would be heard. The
// answer is not taken: no "Skipping" line, no update.
TEST_F(CsvDuplicateTest, AStopInTheQuestionUndoesTheImportWhateverTheAnswer) {
  struct Case {
    const char* what;
    std::string csv;
    int answer;
    int undone;
  };
  const Case cases[] = {
      {"last row, closed", "new1,u1\nnew2,u2\ndupA,newA\n", kImportAnswerCancel, 2},
      {"last row, update", "new1,u1\nnew2,u2\ndupA,newA\n", kImportAnswerUpdate, 2},
      {"last row, update all", "new1,u1\nnew2,u2\ndupA,newA\n", kImportAnswerUpdateAll, 2},
      {"last row, quit", "new1,u1\nnew2,u2\ndupA,newA\n", kImportAnswerQuit, 2},
      {"middle row, skip", "new1,u1\ndupB,newB\nnew2,u2\n", kImportAnswerSkip, 1},
      {"first row, update", "dupC,newC\nnew1,u1\n", kImportAnswerUpdate, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    host.answers = {c.answer};
    host.stop_at_question = 1;
    const CsvImportResult r = Import(c.csv, host);
    EXPECT_EQ(r.end, kCsvImportStopped);
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(r.updated, 0);
    EXPECT_EQ(r.undone, c.undone);
    EXPECT_FALSE(r.undo_failed);
    EXPECT_EQ(host.asked.size(), 1u);
    EXPECT_TRUE(host.logged.empty());
    EXPECT_EQ(host.batches, 0);
    EXPECT_EQ(host.pauses, 0);
    EXPECT_TRUE(host.HasStatus("Import stopped: the database is closing."));
    for (const auto& s : host.status) {
      EXPECT_EQ(s.find("Skipping"), std::string::npos) << s;
      EXPECT_EQ(s.find("Updating"), std::string::npos) << s;
      EXPECT_NE(s.rfind("Imported ", 0), 0u) << s;
    }
    EXPECT_EQ(store_.Image(), before_);
    EXPECT_EQ(store_.history.UndoList().head(), nullptr);
    EXPECT_EQ(store_.history.OpenAction(), nullptr);
    std::string why;
    EXPECT_EQ(store_.Integrity(&why), 0) << why;
  }
}

// Stopped while the file is still being checked, nothing was written.
TEST_F(CsvDuplicateTest, StopDuringTheCheckChangesNothing) {
  RecordingHost host;
  host.stop_at_yield = 2;
  const CsvImportResult r = Import(csv_, host);
  EXPECT_EQ(r.end, kCsvImportStopped);
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(r.undone, 0);
  EXPECT_TRUE(host.HasStatus("Import stopped: the database is closing."));
  EXPECT_EQ(store_.Image(), before_);
  EXPECT_EQ(store_.history.UndoList().head(), nullptr);
}

// Killed in the wait before the completion line when asked to.
struct CrashingHost : RecordingHost {
  bool kill_in_pause = false;
  void PauseBeforeClosing() override {
    if (kill_in_pause) raise(SIGKILL);
    RecordingHost::PauseBeforeClosing();
  }
};

// A crash (the process killed) anywhere inside the import leaves the
// database as it was before it; once the import has returned, all of it is
// there. Each run is a child process that opens the database, imports and
// is killed; the test then opens the database as the program does.
TEST_F(CsvDuplicateTest, CrashLeavesNoneOrAllOfTheImport) {
  WriteText(File("in.csv"), csv_);
  store_.Close();
  // The pre-pass runs the event loop 7 times (with the host's clock, once
  // per row); the import once before each of its 7 rows (runs 8 to 14). -1:
  // killed in the one-second wait before the completion line; 0: killed
  // after the import returned.
  for (const int kill_at : {1, 8, 9, 10, 12, 14, -1, 0}) {
    SCOPED_TRACE("kill at " + std::to_string(kill_at));
    const int status = RunInChild([&] {
      store_.Reopen();
      CrashingHost host;
      host.answers = {kImportAnswerUpdate, kImportAnswerUpdateAll};
      host.on_yield = [kill_at](int run) {
        if (run == kill_at) raise(SIGKILL);
      };
      host.kill_in_pause = kill_at == -1;
      const CsvImportResult r = ImportCsvFile(File("in.csv").c_str(), store_.Target(), host);
      if (r.added != 2 || r.updated != 5) return 1;
      raise(SIGKILL);  // the program dies with the database still open
      return 2;
    });
    EXPECT_EQ(status, 98);
    store_.Reopen();
    std::string why;
    EXPECT_EQ(store_.Integrity(&why), 0) << why;
    if (kill_at != 0) {
      EXPECT_EQ(store_.Image(), before_);
    } else {
      Texts t = store_.Texts();
      EXPECT_EQ(t.size(), 7u);
      EXPECT_EQ(t["DUPC"], Fields({"DUPC", "newC"}));
      EXPECT_EQ(t["new2"], Fields({"new2", "u2"}));
    }
    store_.Close();
  }
}

}  // namespace

namespace {

// Imports csv into a fresh store of the fixture; the lines the host saw.
class CsvImportFaultTest : public CsvImportTest {};

TEST_F(CsvImportFaultTest, ByteOrderMarkIsNotPartOfTheHeader) {
  RecordingHost host;
  const CsvImportResult r = Import(
      "\xEF\xBB\xBFTitle,Username,Password,Previous Password,Security Questions,"
      "Account Information,Website Link,Notes\r\nmail,me\r\n",
      host);
  EXPECT_EQ(r.added, 1);
  Texts t = store_.Texts();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t["mail"], Fields({"mail", "me"}));
}

TEST_F(CsvImportFaultTest, CarriageReturnLineEndsGiveOneRecordPerLine) {
  RecordingHost host;
  const CsvImportResult r = Import("one,a\rtwo,b\r\"three\rlines\",c\r", host);
  EXPECT_EQ(r.added, 3);
  Texts t = store_.Texts();
  EXPECT_EQ(t["one"], Fields({"one", "a"}));
  EXPECT_EQ(t["two"], Fields({"two", "b"}));
  EXPECT_EQ(t["three\nlines"], Fields({"three\nlines", "c"}));
}

TEST_F(CsvImportFaultTest, UnbalancedQuoteKeepsTheFollowingRowsAndIsReported) {
  RecordingHost host;
  const CsvImportResult r = Import(
      "one,u1,\"pa\"ss,,,,,n1\n"
      "two,u2,p2,,,,,\"note, with comma\"\n"
      "three,u3,p3,,,,,\"two\nlines\"\n",
      host);
  EXPECT_EQ(r.added, 3);
  Texts t = store_.Texts();
  EXPECT_EQ(t["one"], Fields({"one", "u1", "\"pa\"ss", "", "", "", "", "n1"}));
  EXPECT_EQ(t["two"], Fields({"two", "u2", "p2", "", "", "", "", "note, with comma"}));
  EXPECT_EQ(t["three"], Fields({"three", "u3", "p3", "", "", "", "", "two\nlines"}));
  const std::string why =
      "Line 1: a quoted field holds a double quote that is not doubled, so it is not closed; "
      "the line was read on its own";
  EXPECT_TRUE(host.HasStatus("WARNING: " + why));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find(why), std::string::npos);
}

// A damaged line in the middle (too long, or holding a NUL) stops the import
// before it changes anything, and says where.
TEST_F(CsvImportFaultTest, DamagedLineInTheMiddleChangesNothing) {
  store_.Add({"kept", "old"});
  const auto before = store_.Image();
  const UString undo_before = store_.history.UndoDescription();
  for (const std::string& damaged :
       {std::string(65536, 'L'), std::string("nul\0here,x", 10)}) {
    RecordingHost host;
    std::string csv;
    for (int i = 0; i < 40; ++i) csv += "row " + std::to_string(i) + ",u\n";
    csv += damaged + "\n";
    for (int i = 40; i < 80; ++i) csv += "row " + std::to_string(i) + ",u\n";
    csv += "kept,new\n";
    const CsvImportResult r = Import(csv, host);
    EXPECT_EQ(r.end, kCsvImportDamaged);
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(store_.Image(), before);
    EXPECT_EQ(Text(store_.history.UndoDescription()), Text(undo_before));
    EXPECT_TRUE(host.HasStatus("Line 41: longer than 65535 characters or has a NUL character"));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0],
              "The import file is damaged at line 41: it is longer than 65535 characters or has a "
              "NUL character.\nNothing was imported.");
    EXPECT_TRUE(host.logged.empty());
    EXPECT_FALSE(host.shown);
    EXPECT_EQ(host.batches, 0);
  }
  std::string why;
  EXPECT_EQ(store_.Integrity(&why), 0) << why;
}

bool ValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A field longer than a cell holds is cut on a character boundary, stays
// UTF-8, and the cut is reported with its line and field name.
TEST_F(CsvImportFaultTest, LongFieldsAreCutOnACharacterBoundaryAndReported) {
  const std::string accents = Repeat("\xC3\xA9", 301);
  const std::string emoji = Repeat("\xF0\x9F\x94\x91", 120);
  RecordingHost host;
  const CsvImportResult r =
      Import("\naccents,u,,,,,," + accents + "\nemoji,u,,,,,https://x," + emoji +
                 "\nshort,u\n",
             host);
  EXPECT_EQ(r.added, 3);
  EXPECT_EQ(r.cut, 2);
  Texts t = store_.Texts();
  for (const auto& [title, original] : {std::pair<std::string, std::string>{"accents", accents},
                                        {"emoji", emoji}}) {
    SCOPED_TRACE(title);
    const std::string& stored = t[title][7];
    EXPECT_TRUE(ValidUtf8(stored));
    EXPECT_FALSE(stored.empty());
    EXPECT_LE(stored.size(), 354u);
    EXPECT_LT(stored.size(), original.size());
    EXPECT_EQ(original.compare(0, stored.size(), stored), 0) << "not a beginning of the text";
  }
  EXPECT_EQ(t["emoji"][6], "https://x");
  const std::size_t accents_kept = t["accents"][7].size() / 2;
  const std::size_t emoji_kept = t["emoji"][7].size() / 4;
  EXPECT_TRUE(host.HasStatus("WARNING: Line 2: the Notes field was cut to " +
                             std::to_string(accents_kept) + " of 301 characters"));
  EXPECT_TRUE(host.HasStatus("WARNING: Line 3: the Notes field was cut to " +
                             std::to_string(emoji_kept) + " of 120 characters"));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find("Line 2: the Notes field was cut"), std::string::npos);
}

// A password that does not fit is never cut: its row is not imported and is
// named; the other rows are.
TEST_F(CsvImportFaultTest, PasswordThatDoesNotFitRefusesItsRow) {
  const std::string long_password = Repeat("Aa1!", 100);  // 400 characters
  RecordingHost host;
  const CsvImportResult r = Import("first,u,ok\nsecret,u," + long_password +
                                       "\nprevious,u,p," + long_password + "\nlast,u,ok\n",
                                   host);
  EXPECT_EQ(r.added, 2);
  EXPECT_EQ(r.refused, 2);
  Texts t = store_.Texts();
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.count("secret"), 0u);
  EXPECT_EQ(t.count("previous"), 0u);
  EXPECT_TRUE(host.HasStatus(
      "WARNING: Line 2: not imported: its Password is longer than a field holds (400 characters)"));
  EXPECT_TRUE(host.HasStatus("WARNING: Line 3: not imported: its Previous Password is longer than "
                             "a field holds (400 characters)"));
}

// A CSV as another password manager exports it, with its columns put in
// this program's order: every field quoted, quotes doubled, CR LF line ends,
// a byte-order mark, commas, line breaks in notes, non-ASCII text, and the
// header line quoted too.
TEST_F(CsvImportFaultTest, OtherManagersExportInOurColumnOrderImportsExactly) {
  const std::vector<std::vector<std::string>> records = {
      {"Bank of \xC3\x85land, Savings", "anna.lindstr\xC3\xB6m@example.se",
       "p\"q,r's\\t$%", "old \"one\"", "Mother's maiden name: \"Berg\", yes",
       "IBAN SE45 5000 0000 0583 9825 7466", "https://bank.example/login?x=1,y=2",
       "first line\nsecond, with comma\n\n\"quoted\" fourth \xE2\x80\x94 end"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE3\x82\xB5\xE3\x82\xA4\xE3\x83\x88", "\xE5\xA4\xAA\xE9\x83\x8E",
       "\xF0\x9F\x94\x91key\xF0\x9F\x94\x91", "", "", "", "https://example.jp/", ""},
      {"Mail", "me@example.org", "=not a formula", "", "", "", "", "ends with a quote\""},
  };
  auto quote = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + "\"";
  };
  std::string csv = "\xEF\xBB\xBF";
  csv += "\"Title\",\"Username\",\"Password\",\"Previous Password\",\"Security Questions\","
         "\"Account Information\",\"Website Link\",\"Notes\"\r\n";
  for (const auto& rec : records) {
    for (std::size_t i = 0; i < rec.size(); ++i) {
      std::string field = rec[i];
      // Line breaks inside fields as the other program writes them.
      std::string crlf;
      for (char c : field) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      csv += (i ? "," : "") + quote(crlf);
    }
    csv += "\r\n";
  }
  RecordingHost host;
  const CsvImportResult r = Import(csv, host);
  EXPECT_EQ(r.added, 3);
  Texts t = store_.Texts();
  EXPECT_EQ(t.size(), 3u);
  for (const auto& rec : records) EXPECT_EQ(t[rec[0]], rec) << rec[0];
  EXPECT_TRUE(host.messages.empty());
}

}  // namespace

namespace {

std::string FileBytes(const std::string& path) { return ReadText(path); }

void PutFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// An import killed from outside at random moments (SIGKILL, a real child
// process, ten runs) leaves none or all of its records: the database opens
// afterwards as it was before the import or with the whole import in it.
TEST_F(CsvDuplicateTest, KilledAtRandomMomentsLeavesNoneOrAll) {
  std::string csv;
  for (int i = 0; i < 400; ++i) {
    const std::string s = std::to_string(i);
    csv += "killed " + s + ",user" + s + "@example.org,\"p,w" + s + "\",,\"Q?\nA " + s +
           "\",acct " + s + ",https://example.org/" + s + ",notes " + s + "\n";
  }
  for (const char* t : {"dupA", "dupB", "dupC", "dupD", "dupE"}) csv += std::string(t) + ",updated\n";
  WriteText(File("in.csv"), csv);
  store_.Close();
  const std::string data_before = FileBytes(store_.data);
  const std::string index_before = FileBytes(store_.index);
  auto restore = [&] {
    PutFileBytes(store_.data, data_before);
    PutFileBytes(store_.index, index_before);
    std::remove((store_.data + ".jnl").c_str());
  };
  // The child imports, answering "Update all" at the first stored title, and
  // dies with the database open once the import has returned. With spill,
  // the save spills its pages to the journal every 16 pages changed.
  auto start_child = [&](bool spill) -> pid_t {
    const pid_t pid = fork();
    if (pid == 0) {
      if (spill) gxPageCacheSetSpillDefault(16);
      store_.Reopen();
      RecordingHost host;
      host.answers = {kImportAnswerUpdateAll};
      const CsvImportResult r = ImportCsvFile(File("in.csv").c_str(), store_.Target(), host);
      _exit(r.added == 400 && r.updated == 5 ? 0 : 1);
    }
    return pid;
  };

  // One whole run: how long an import takes here, and what it leaves.
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = start_child(false);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  store_.Reopen();
  const auto after = store_.Image();
  ASSERT_EQ(after.size(), 405u);
  store_.Close();
  // The same import, spilling, leaves the same records.
  restore();
  pid = start_child(true);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  store_.Reopen();
  EXPECT_EQ(store_.Image(), after);
  store_.Close();

  std::mt19937 rng(0x1A7C0DE);
  // Half the kills fall anywhere in the import, half around its commit.
  std::uniform_int_distribution<long long> early_us(0, whole_us);
  std::uniform_int_distribution<long long> late_us(whole_us * 7 / 10, whole_us * 3 / 2);
  int none = 0, all = 0;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    restore();
    pid = start_child(run % 4 >= 2);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(run % 2 ? late_us(rng) : early_us(rng)));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    store_.Reopen();
    std::string why;
    EXPECT_EQ(store_.Integrity(&why), 0) << why;
    const auto image = store_.Image();
    if (image == before_) {
      ++none;
    } else {
      EXPECT_EQ(image, after) << "part of the import is in the database";
      ++all;
    }
    store_.Close();
  }
  RecordProperty("none", none);
  RecordProperty("all", all);
}

}  // namespace

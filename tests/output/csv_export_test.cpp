// The CSV export and template on real encrypted databases: the exact lines,
// the same bytes as each record read alone gives, the pace of the event
// loop, owner-only files, and refusal of an open database's files as the
// target.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "output/csv/csv_export.h"
#include "output/csv/csv_import.h"
#include "output/exchange/open_database_target.h"
#include "securedb/saving/files/lock_file.h"
#include "storage/file_utils.h"
#include "storage/path_helpers.h"
#include "tests/output/exchange_test_store.h"
#include "tests/support/temp_dir.h"

namespace {

using exchangetest::ExchangeStore;
using exchangetest::ExchangeTest;
using exchangetest::RecordingHost;
using exchangetest::Text;

const char kHeader[] =
    "Title,Username,Password,Previous Password,Security Questions,Account Information,"
    "Website Link,Notes,\n\n";

class CsvExportTest : public ExchangeTest {
 protected:
  void SetUp() override {
    store_.Create(dir_.path(), "vault");
  }
  // The whole export of the store (list empty: every record in index order).
  std::string Export(RecordingHost& host, int* result = nullptr,
                     const std::string& name = "out.csv") {
    gxDList<LEInt64> list;
    const int total = PrepareCsvExportList(store_.Source(), list, host);
    const int r = WriteCsvExport(File(name).c_str(), store_.Source(), list, total, {}, host);
    if (result != nullptr) *result = r;
    return ReadText(File(name));
  }
  ExchangeStore store_;
};

// The export and the template replace only the user's own file or link at
// the name they write (the link itself: what it leads to is never written).
// Anything else there (a named pipe, never opened; a folder; another
// user's file or link) is refused before anything is written, said, and
// left as it was.
TEST_F(CsvExportTest, WhatElseHasTheNameIsRefusedAndLeftAsItWas) {
  store_.Add({"Bank", "ann"});
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  WriteText(File("thesis.odt"), "the user's thesis");
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
    const char* words;
  } kinds[] = {
      {"named pipe", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); },
       "is a named pipe"},
      {"folder", [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0777), 0); },
       "is a folder"},
      {"another user's file", [](const std::string& at) {
         WriteText(at, "another user's", 0666);
         ASSERT_EQ(lchown(at.c_str(), 65534, 65534), 0);
       }, "belongs to another user"},
      {"another user's link", [this](const std::string& at) {
         ASSERT_EQ(symlink(File("thesis.odt").c_str(), at.c_str()), 0);
         ASSERT_EQ(lchown(at.c_str(), 65534, 65534), 0);
       }, "is a symbolic link"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string at = File("planted.csv");
    kind.plant(at);
    struct stat before {};
    ASSERT_EQ(lstat(at.c_str(), &before), 0);
    RecordingHost host;
    gxDList<LEInt64> list;
    const int total = PrepareCsvExportList(store_.Source(), list, host);
    EXPECT_EQ(WriteCsvExport(at.c_str(), store_.Source(), list, total, {}, host), -1);
    EXPECT_EQ(WriteCsvTemplate(at.c_str(), DefaultCsvLabels(), {}, host), -1);
    const std::string said =
        "Cannot write to " + at + ": it " + kind.words + ". It was left as it was; choose another name.\n";
    EXPECT_EQ(host.messages, (std::vector<std::string>{said, said}));
    EXPECT_TRUE(host.HasStatus("Could not write to: " + at));
    struct stat after {};
    ASSERT_EQ(lstat(at.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(ReadText(File("thesis.odt")), "the user's thesis");
    std::filesystem::remove_all(at);
  }
  // The user's own link is replaced by the file; what it led to stays.
  for (bool template_file : {false, true}) {
    ASSERT_EQ(symlink(File("thesis.odt").c_str(), File("mine.csv").c_str()), 0);
    RecordingHost host;
    if (template_file) {
      EXPECT_EQ(WriteCsvTemplate(File("mine.csv").c_str(), DefaultCsvLabels(), {}, host), 0);
    } else {
      int result = 0;
      Export(host, &result, "mine.csv");
      EXPECT_EQ(result, 1);
    }
    struct stat st {};
    ASSERT_EQ(lstat(File("mine.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadText(File("thesis.odt")), "the user's thesis");
    ASSERT_EQ(unlink(File("mine.csv").c_str()), 0);
  }
}

TEST_F(CsvExportTest, ExactLinesOfASmallDatabase) {
  store_.Add({"Bank, Inc", "alice", "=1+1", "", "Q: \"pet\"?", "", "https://bank.example", "line 1\r\nline 2"});
  store_.Add({"apples", "", "", "", "", "", "", ""});
  store_.Add({"Zurich \xE2\x82\xAC", "b\tob", "'=x", "'quoted", "@home", "-5", "+1", " spaced "});
  RecordingHost host;
  int count = 0;
  const std::string csv = Export(host, &count);
  EXPECT_EQ(count, 3);
  // Records in the title index's order, which ignores ASCII case.
  EXPECT_EQ(csv, std::string(kHeader) +
                     "apples, , , , , , , \n"
                     "\"Bank, Inc\",alice,'=1+1, ,\"Q: \"\"pet\"\"?\", ,https://bank.example,"
                     "\"line 1\r\nline 2\"\n"
                     "Zurich \xE2\x82\xAC,\"b\tob\",''=x,'quoted,'@home,'-5,'+1,\" spaced \"\n");
  EXPECT_EQ(ModeOf(File("out.csv")), 0600u);
  EXPECT_TRUE(host.HasStatus("Exporting database to: " + File("out.csv")));
  EXPECT_TRUE(host.HasStatus("Exported 3 objects."));
  EXPECT_EQ(host.all_monitor,
            (std::vector<std::string>{"Exporting database...", "Exported 1 out of a 3 objects",
                                      "Exported 2 out of a 3 objects",
                                      "Exported 3 out of a 3 objects", "Export complete",
                                      "Closing event monitor..."}));
  EXPECT_FALSE(host.shown);
  EXPECT_EQ(host.range, 3);
  EXPECT_EQ(host.pauses, 1);
  // After the first index entry, and once the monitor shows.
  EXPECT_GE(host.yields, 2);
  EXPECT_EQ(host.status_bar, (std::vector<std::string>{"Building the export list...", " "}));
}

TEST_F(CsvExportTest, EventsRunOnlyWhenDue) {
  store_.Add({"a", "1"});
  store_.Add({"b", "2"});
  store_.Add({"c", "3"});
  // A clock that stands still: the events run after the first index entry
  // and once the monitor shows, never per record or field.
  {
    RecordingHost host;
    host.clock_step = 0;
    int count = 0;
    Export(host, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(host.yields, 2);
  }
  // Every step takes longer than the period: they run after each index
  // entry and each record, the monitor's lines given before.
  {
    RecordingHost host;
    host.clock_step = kCsvExportYieldMs + 1;
    // Three runs while the list is built, one as the monitor shows, then
    // one after each record, which the monitor already shows.
    host.on_yield = [&host](int run) {
      if (run < 5) return;
      EXPECT_EQ(host.gauge, run - 4);
      EXPECT_EQ(host.monitor.back(), "Exported " + std::to_string(run - 4) + " out of a 3 objects");
    };
    int count = 0;
    const std::string csv = Export(host, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(host.yields, 3 + 1 + 3);
    EXPECT_EQ(csv, std::string(kHeader) + "a,1, , , , , , \nb,2, , , , , , \nc,3, , , , , , \n");
  }
}

TEST_F(CsvExportTest, TheMonitorIsGivenAtMost256LinesBetweenTwoRunsOfTheEvents) {
  // The toolkit lays out what the monitor was given once the events run:
  // even with a clock that stands still the events run after every 256
  // records' lines.
  for (int i = 0; i < 300; ++i) store_.Add({"title " + std::to_string(i)});
  RecordingHost host;
  host.clock_step = 0;
  std::vector<std::size_t> lines_at_run;
  host.on_yield = [&](int) { lines_at_run.push_back(host.monitor.size()); };
  int count = 0;
  Export(host, &count);
  EXPECT_EQ(count, 300);
  // After the first index entry, as the monitor shows, after record 256.
  EXPECT_EQ(host.yields, 3);
  ASSERT_EQ(lines_at_run.size(), 3u);
  EXPECT_EQ(lines_at_run[2] - lines_at_run[1], 256u);
  for (std::size_t i = 1; i < lines_at_run.size(); ++i) {
    EXPECT_LE(lines_at_run[i] - lines_at_run[i - 1], 256u) << i;
  }
}

TEST_F(CsvExportTest, AStopAskedWhileEventsRunWritesNothing) {
  for (const char* title : {"a", "b", "c", "d"}) store_.Add({title});
  RecordingHost host;
  host.clock_step = kCsvExportYieldMs + 1;
  // Four runs while the list is built, one as the monitor shows, then the
  // stop comes with the run after the second record.
  host.stop_at_yield = 4 + 1 + 2;
  int count = 0;
  Export(host, &count, "stopped.csv");
  EXPECT_EQ(count, -1);
  EXPECT_FALSE(FileExists(File("stopped.csv").c_str()));
  EXPECT_TRUE(host.HasStatus("Export canceled."));
  EXPECT_FALSE(host.HasStatus("Exported 2 objects."));
  EXPECT_EQ(host.hides, 1);
  EXPECT_FALSE(host.shown);
}

// A cell sealed with the store's key, then damaged (its seal no longer
// opens).
DBString DamagedCell(const std::string& text) {
  DBString cell;
  cell.SetString(text.c_str(), static_cast<std::uint32_t>(text.size()));
  unsigned char bytes[kCellSize];
  std::memcpy(bytes, cell.data(), kCellSize);
  bytes[40] ^= 0x5A;
  cell.SetBytes(bytes);
  return cell;
}

TEST_F(CsvExportTest, EveryLineIsTheOneTheRecordReadAloneGives) {
  // Records written straight into the data file, with fields of every kind:
  // empty, multi-line, non-ASCII, not UTF-8, a zero byte inside, damaged
  // cells, cells of another key, members that are not one cell, short and
  // long records; enough of them that their cells are opened by several
  // threads in more than one batch.
  SecureBuffer other_key;
  {
    ExchangeStore other;
    other.Create(dir_.path(), "other");
    other_key = other.key;
  }
  const std::vector<std::string> kinds = {
      "plain",
      "",
      "two\r\nlines\rand\nmore",
      "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x94\x91",
      "not \xFF\xFE UTF-8",
      std::string("zero\0inside", 11),
      "tab\there, \"quoted\"",
      "=1+1",
      "''@x",
      " spaced ",
      std::string(354, 'w'),
  };
  std::vector<std::int64_t> addresses;
  {
    CurrentKeyGuard guard(store_.key);
    ASSERT_EQ(BeginDatabaseSave(store_.db->DataFile()), 0);
    for (int i = 0; i < 2600; ++i) {
      const unsigned fields = i % 97 == 0 ? 3 : (i % 89 == 0 ? 10 : 8);
      InfoHog<DBString> r(store_.db.get(), fields);
      for (unsigned f = 0; f < fields; ++f) {
        const std::string& text = kinds[(i * 7 + f * 3) % kinds.size()];
        const int kind = f == 0 ? 0 : (i + static_cast<int>(f)) % 23;
        if (kind == 1 && f > 0) {
          r.SetField(f, nullptr, 0);  // an empty member
        } else if (kind == 2 && f > 0) {
          r.SetField(f, "short", 5);  // not one cell
        } else if (kind == 3) {
          r.SetCell(f, DamagedCell(text + std::to_string(i)));
        } else if (kind == 4) {
          CurrentKeyGuard foreign(other_key);
          DBString cell;
          cell.SetString(text.c_str(), static_cast<std::uint32_t>(text.size()));
          r.SetCell(f, cell);
        } else if (kind == 5 && f > 0) {
          DBString empty;
          r.SetCell(f, empty);
        } else {
          const std::string t = f == 0 ? std::to_string(i) + " " + text : text;
          SetRecordFieldText(r, f, t.data(), static_cast<std::uint32_t>(t.size()));
        }
      }
      ASSERT_EQ(r.Write(), 0) << i;
      addresses.push_back(r.ObjectAddress());
    }
    // One stored title damaged in place (the index would not take a title
    // that does not open).
    const std::int64_t at = addresses[3] + kInfoHogFieldsOffset + 4 + 40;
    unsigned char byte = 0;
    ASSERT_EQ(store_.db->DataFile()->Read(&byte, 1, at), 0);
    byte ^= 0x5A;
    ASSERT_EQ(store_.db->DataFile()->Write(&byte, 1, at), 0);
    InfoHog<DBString> damaged(store_.db.get(), 1);
    ASSERT_EQ(damaged.ReadAt(addresses[3]), 1);
    SecureBuffer title;
    ASSERT_EQ(GetRecordFieldText(damaged, 0, title), kCellOpenFailed);
    ASSERT_EQ(store_.db->Flush(), 0);
    ASSERT_EQ(EndDatabaseSave(store_.db->DataFile()), 0);
  }
  // Not in file order, one record twice, and addresses that read no record.
  gxDList<LEInt64> list;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    list.AddToTail(LEInt64(addresses[(i * 131) % addresses.size()]));
    if (i == 700) list.AddToTail(LEInt64(addresses[5]));
    if (i == 900) list.AddToTail(LEInt64(addresses[9] + 16));
    if (i == 1000) list.AddToTail(LEInt64(0));
  }

  UString expected;
  AppendCsvExportHeader(DefaultCsvLabels(), expected);
  int readable = 0;
  {
    CurrentKeyGuard guard(store_.key);
    for (auto* n = list.head; n != nullptr; n = n->next) {
      InfoHog<DBString> r(store_.db.get(), 1);
      if (r.ReadAt(n->data.Get()) != 1 || r.FieldCount() == 0 || !r.IsCellField(0)) continue;
      AppendCsvExportRecord(r, expected, nullptr);
      ++readable;
    }
  }
  ASSERT_EQ(readable, 2601);
  WipeCurrentDatabaseKey();

  RecordingHost host;
  const int total = PrepareCsvExportList(store_.Source(), list, host);
  EXPECT_EQ(total, 2603);
  EXPECT_EQ(WriteCsvExport(File("all.csv").c_str(), store_.Source(), list, total, {}, host),
            readable);
  EXPECT_EQ(ReadText(File("all.csv")), Text(expected));
  EXPECT_TRUE(host.HasStatus("Exported 2601 objects."));
  EXPECT_EQ(host.all_monitor[1], "Exported 1 out of a 2603 objects");
  EXPECT_EQ(host.all_monitor[readable], "Exported 2601 out of a 2603 objects");
  WipeString(expected);
}

TEST_F(CsvExportTest, EmptyDatabaseGivesTheHeaderOnly) {
  RecordingHost host;
  int count = -1;
  EXPECT_EQ(Export(host, &count), kHeader);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(host.HasStatus("Exported 0 objects."));
}

TEST_F(CsvExportTest, OwnLabelsAreEncodedInTheHeader) {
  CsvLabels labels = DefaultCsvLabels();
  labels.text[0] = "Name, full";
  labels.text[7] = "=Notes";
  RecordingHost host;
  gxDList<LEInt64> list;
  WriteCsvExport(File("l.csv").c_str(), store_.Source(labels), list, 0, {}, host);
  EXPECT_EQ(ReadText(File("l.csv")),
            "\"Name, full\",Username,Password,Previous Password,Security Questions,"
            "Account Information,Website Link,'=Notes,\n\n");
}

TEST_F(CsvExportTest, DisplayListExportsOnlyItsRecordsInItsOrder) {
  store_.Add({"a"});
  store_.Add({"b"});
  store_.Add({"c"});
  RecordingHost host;
  gxDList<LEInt64> all;
  ASSERT_EQ(BuildCsvAddressList(store_.Source(), all, host), 3);
  // A search found c and a, in that order.
  gxDList<LEInt64> found;
  found.AddToTail(all.tail->data);
  found.AddToTail(all.head->data);
  const int total = PrepareCsvExportList(store_.Source(), found, host);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(WriteCsvExport(File("f.csv").c_str(), store_.Source(), found, total, {}, host), 2);
  EXPECT_EQ(ReadText(File("f.csv")),
            std::string(kHeader) + "c, , , , , , , \na, , , , , , , \n");
  EXPECT_EQ(host.all_monitor[2], "Exported 2 out of a 2 objects");
}

TEST_F(CsvExportTest, UnreadableAddressIsLeftOutWithoutALine) {
  store_.Add({"a"});
  RecordingHost host;
  gxDList<LEInt64> list;
  ASSERT_EQ(BuildCsvAddressList(store_.Source(), list, host), 1);
  LEInt64 bogus;
  bogus = 12345;
  list.AddToHead(bogus);
  EXPECT_EQ(WriteCsvExport(File("u.csv").c_str(), store_.Source(), list, 2, {}, host), 1);
  EXPECT_EQ(ReadText(File("u.csv")), std::string(kHeader) + "a, , , , , , , \n");
  EXPECT_TRUE(host.HasStatus("Exported 1 objects."));
}

TEST_F(CsvExportTest, ReplacesAnExistingFileAsOwnerOnly) {
  WriteText(File("old.csv"), "old contents", 0644);
  store_.Add({"a"});
  RecordingHost host;
  Export(host, nullptr, "old.csv");
  EXPECT_EQ(ReadText(File("old.csv")), std::string(kHeader) + "a, , , , , , , \n");
  EXPECT_EQ(ModeOf(File("old.csv")), 0600u);
}

TEST_F(CsvExportTest, FailedWriteSaysWhyAndLeavesNothing) {
  store_.Add({"a"});
  RecordingHost host;
  gxDList<LEInt64> list;
  const std::string path = File("missing-folder/x.csv");
  EXPECT_EQ(WriteCsvExport(path.c_str(), store_.Source(), list,
                           PrepareCsvExportList(store_.Source(), list, host), {}, host),
            -1);
  EXPECT_TRUE(host.HasStatus("Could not write to: " + path));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "Error creating file " + path);
  EXPECT_FALSE(host.shown);
}

TEST_F(CsvExportTest, RefusesEveryFileOfAnOpenDatabase) {
  store_.Add({"a"});
  // A second database, opened read-only by a document: known only from the
  // paths the caller passes.
  ExchangeStore other;
  other.Create(dir_.path(), "other");
  other.Close();
  UString error;
  std::unique_ptr<gxObjectDatabase> readonly(
      OpenObjectDatabase(other.data.c_str(), other.index.c_str(), 0, error));
  ASSERT_NE(readonly, nullptr);
  ASSERT_EQ(symlink(store_.index.c_str(), File("link.csv").c_str()), 0);
  ASSERT_EQ(link(store_.data.c_str(), File("hard.csv").c_str()), 0);
  const std::vector<std::string> targets = {
      store_.data, store_.index, store_.data + ".lock", store_.data + ".jnl", File("link.csv"),
      File("hard.csv"), dir_.path() + "/../" + dir_.path().substr(dir_.path().rfind('/') + 1) +
                            "/vault.ehd",
      other.data, other.index};
  const std::vector<UString> documents = {UString(other.data.c_str())};
  for (const std::string& target : targets) {
    const std::string before = ReadText(target);
    RecordingHost host;
    gxDList<LEInt64> list;
    EXPECT_EQ(WriteCsvExport(target.c_str(), store_.Source(), list, 0, documents, host), -1)
        << target;
    EXPECT_EQ(WriteCsvTemplate(target.c_str(), DefaultCsvLabels(), documents, host), -1) << target;
    EXPECT_EQ(ReadText(target), before) << target;
    ASSERT_EQ(host.messages.size(), 2u) << target;
    EXPECT_NE(host.messages[0].find("belongs to the open database"), std::string::npos);
    EXPECT_TRUE(host.HasStatus("Could not write to: " + target));
  }
  EXPECT_EQ(store_.Integrity(), 0);
  // The same folder's other files are fine.
  RecordingHost host;
  gxDList<LEInt64> list;
  EXPECT_EQ(WriteCsvExport(File("fine.csv").c_str(), store_.Source(), list, 0, documents, host), 0);
  UString reason;
  EXPECT_EQ(IsOpenDatabaseFile(File("absent.csv").c_str(), documents, reason), 0);
}

// Another running copy of the program holds a database (a child process
// that took its lock, as an opener does): its files are refused as export
// and template targets although this process knows nothing of it, also
// through a symbolic link; once it lets go they may be written.
TEST_F(CsvExportTest, RefusesTheFilesOfADatabaseAnotherProgramHolds) {
  store_.Add({"a"});
  ExchangeStore held;
  held.Create(dir_.path(), "held");
  held.Close();
  WriteText(held.data + ".jnl", "");  // a journal beside it
  ASSERT_EQ(symlink(held.index.c_str(), File("link.csv").c_str()), 0);

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    UString error;
    char byte = LockDatabaseFile(held.data.c_str(), error) == kLockTaken ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    // Holds the lock until the test lets go (or ends).
    const ssize_t got = read(release[0], &byte, 1);
    _exit(got >= 0 ? 0 : 3);
  }
  close(ready[1]);
  close(release[0]);
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  ASSERT_EQ(taken, 'y');

  const std::vector<std::string> targets = {held.data, held.index, held.data + ".lock",
                                            held.data + ".jnl", File("link.csv")};
  for (const std::string& target : targets) {
    const std::string before = ReadText(target);
    RecordingHost host;
    gxDList<LEInt64> list;
    EXPECT_EQ(WriteCsvExport(target.c_str(), store_.Source(), list, 0, {}, host), -1) << target;
    EXPECT_EQ(WriteCsvTemplate(target.c_str(), DefaultCsvLabels(), {}, host), -1) << target;
    EXPECT_EQ(ReadText(target), before) << target;
    ASSERT_EQ(host.messages.size(), 2u) << target;
    EXPECT_NE(host.messages[0].find("belongs to the database "), std::string::npos)
        << host.messages[0];
    EXPECT_NE(host.messages[0].find(", which is open in another program, and is not overwritten"),
              std::string::npos)
        << host.messages[0];
    EXPECT_TRUE(host.HasStatus("Could not write to: " + target));
  }

  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  UString reason;
  for (const std::string& target : targets) {
    EXPECT_EQ(IsOpenDatabaseFile(target.c_str(), {}, reason), 0) << target << ": " << reason.c_str();
  }
  RecordingHost host;
  EXPECT_EQ(WriteCsvTemplate(File("link.csv").c_str(), DefaultCsvLabels(), {}, host), 0);
}

TEST_F(CsvExportTest, TemplateLine) {
  RecordingHost host;
  EXPECT_EQ(WriteCsvTemplate(File("t.csv").c_str(), DefaultCsvLabels(), {}, host), 0);
  EXPECT_EQ(ReadText(File("t.csv")),
            "Title,Username,Password,Previous Password,Security Questions,Account Information,"
            "Website Link,Notes\n");
  EXPECT_EQ(ModeOf(File("t.csv")), 0600u);
  EXPECT_EQ(host.status, (std::vector<std::string>{"Creating template file: " + File("t.csv"),
                                                   "Finished."}));
  // Labels are encoded as in the export's header, over an existing file.
  CsvLabels labels = DefaultCsvLabels();
  labels.text[1] = "=Login, \"name\"";
  labels.text[6] = "Site, URL";
  EXPECT_EQ(WriteCsvTemplate(File("t.csv").c_str(), labels, {}, host), 0);
  EXPECT_EQ(ReadText(File("t.csv")),
            "Title,\"'=Login, \"\"name\"\"\",Password,Previous Password,Security Questions,"
            "Account Information,\"Site, URL\",Notes\n");
}

// The template of labels holding a comma reads back as the labels, not as
// a record.
TEST_F(CsvExportTest, TemplateWithACommaInALabelReadsBackAsLabels) {
  CsvLabels labels = DefaultCsvLabels();
  labels.text[0] = "Site, name";
  labels.text[6] = "Link, web";
  RecordingHost host;
  ASSERT_EQ(WriteCsvTemplate(File("t.csv").c_str(), labels, {}, host), 0);
  const CsvImportResult r = ImportCsvFile(File("t.csv").c_str(), store_.Target(labels), host);
  EXPECT_EQ(r.added, 0);
  EXPECT_TRUE(store_.Texts().empty());
  EXPECT_EQ(host.messages, (std::vector<std::string>{
                               "The import file does not contain any entries!\n Exiting the import "
                               "operation"}));
}

TEST_F(CsvExportTest, PaddedField) {
  DiskFileB file;
  ASSERT_EQ(file.Create(File("p.txt").c_str()), 0);
  EXPECT_EQ(WritePaddedField("abc", file, 6, 2, '.'), 0);
  EXPECT_EQ(WritePaddedField("abcdef", file, 4, 0, '_'), 0);
  EXPECT_EQ(WritePaddedField("xy", file, 2, 0, ' '), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadText(File("p.txt")), "..abc...abc_xy");
}

}  // namespace

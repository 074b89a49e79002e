// The merge of another v1 database on real v1 databases made by the test
// writer: the key check before any record, the four answers to a title that
// exists, one undo action, and damaged block lengths that stop the walk.
#include "output/exchange/merge_database.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/output/exchange_test_store.h"
#include "tests/securedb/v1_database_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using exchangetest::ExchangeStore;
using exchangetest::ExchangeTest;
using exchangetest::RecordingHost;
using Texts = std::map<std::string, std::vector<std::string>>;

std::vector<std::string> Eight(std::vector<std::string> t) {
  t.resize(kRecordFieldCount);
  return t;
}

const char kWrongPassword[] =
    "The database password does not match the merge database!\n Exiting the merge operation";

class MergeDatabaseTest : public ExchangeTest {
 protected:
  void SetUp() override {
    key_ = v1db::KeyFromText("shared password");
    ASSERT_NO_FATAL_FAILURE(Write("other", key_,
                                  {{"Alpha", "a", "pa"},
                                   {"Bravo", "new user", "", "", "", "", "", "new notes"},
                                   {"Charlie", "c", "pc"}}));
    ASSERT_NO_FATAL_FAILURE(Write("target", key_,
                                  {{"Bravo", "old user", "old pw", "prev", "", "", "", "old"},
                                   {"Delta", "d"}}));
    target_.data = File("target.ehd");
    target_.index = File("target.ehx");
    target_.key = key_;
    ASSERT_NO_FATAL_FAILURE(target_.Reopen());
    before_ = target_.Texts();
  }

  void Write(const std::string& name, const SecureBuffer& key,
             const std::vector<std::vector<std::string>>& records) {
    v1db::DatabaseWriter writer;
    ASSERT_TRUE(writer.Create(File(name + ".ehd"), key));
    ASSERT_TRUE(writer.WriteSettings());
    for (const auto& r : records) ASSERT_TRUE(writer.AddRecord(v1db::TextRecord(Eight(r))));
    ASSERT_TRUE(writer.Close());
  }

  MergeResult Merge(RecordingHost& host, const std::string& name = "other") {
    MergeTarget t;
    t.db = target_.db.get();
    t.key = &target_.key;
    t.history = &target_.history;
    t.log_merge = [this] { ++logged_; };
    return MergeDatabaseFrom(File(name + ".ehd").c_str(), t, host);
  }

  // Overwrites the block length of the second block of a data file (the
  // walk reaches it through the first block's length).
  void SetSecondBlockLength(const std::string& name, std::uint32_t length) {
    gxDatabase f;
    ASSERT_EQ(f.Open(File(name + ".ehd").c_str(), 0), 0);
    const std::int64_t first = f.FindNextBlock(0);
    ASSERT_GT(first, 0);
    gxBlockHeader header;
    ASSERT_EQ(f.Read(&header, sizeof(header), first), 0);
    const std::int64_t second = first + header.block_length.Get();
    f.Close();
    std::fstream io(File(name + ".ehd"), std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(second + 4);
    const unsigned char le[4] = {static_cast<unsigned char>(length),
                                 static_cast<unsigned char>(length >> 8),
                                 static_cast<unsigned char>(length >> 16),
                                 static_cast<unsigned char>(length >> 24)};
    io.write(reinterpret_cast<const char*>(le), 4);
    ASSERT_TRUE(io.good());
  }

  // Flips a byte inside the cell of member `member` (0 the title; every
  // member before it must be a cell) of the record in the n-th block (from
  // 1) of a data file, so that the cell no longer opens.
  void DamageCell(const std::string& name, int n, int member) {
    gxDatabase f;
    ASSERT_EQ(f.Open(File(name + ".ehd").c_str(), 0), 0);
    std::int64_t block = f.FindNextBlock(0);
    for (int i = 1; i < n; ++i) {
      gxBlockHeader header;
      ASSERT_EQ(f.Read(&header, sizeof(header), block), 0);
      block += header.block_length.Get();
    }
    // Block header, object header, field count, field 0's length, then the
    // cell: its length word, then the sealed bytes.
    const std::int64_t cell = block + f.BlockHeaderSize() + 16 + 4 + 4 + member * (4 + 355);
    f.Close();
    std::fstream io(File(name + ".ehd"), std::ios::in | std::ios::out | std::ios::binary);
    io.seekg(cell + 60);
    char c = 0;
    io.read(&c, 1);
    io.seekp(cell + 60);
    c = static_cast<char>(c ^ 0x5A);
    io.write(&c, 1);
    ASSERT_TRUE(io.good());
  }

  SecureBuffer key_;
  ExchangeStore target_;
  Texts before_;
  int logged_ = 0;
};

TEST_F(MergeDatabaseTest, AnotherPasswordEndsBeforeAnyRecordIsRead) {
  ASSERT_NO_FATAL_FAILURE(
      Write("stranger", v1db::KeyFromText("another password"), {{"Alpha"}, {"Bravo"}}));
  RecordingHost host;
  const MergeResult r = Merge(host, "stranger");
  EXPECT_EQ(r.end, kMergeNotStarted);
  EXPECT_EQ(host.messages, std::vector<std::string>{kWrongPassword});
  EXPECT_TRUE(host.asked.empty());
  EXPECT_TRUE(host.status.empty());
  EXPECT_TRUE(host.all_monitor.empty());
  EXPECT_EQ(target_.Texts(), before_);
  EXPECT_EQ(target_.history.UndoList().Count(), 0u);
}

TEST_F(MergeDatabaseTest, SameKeyBringsEveryRecordInAndOneUndoTakesItOut) {
  RecordingHost host;
  host.answers = {kImportAnswerUpdate};
  const MergeResult r = Merge(host);
  ASSERT_EQ(r.end, kMergeCompleted) << ::testing::PrintToString(host.messages);
  EXPECT_EQ(r.merged, 2);
  EXPECT_EQ(r.updated, 1);
  EXPECT_EQ(host.asked, std::vector<std::string>{"Bravo"});
  EXPECT_TRUE(host.messages.empty());
  Texts expected = before_;
  expected["Alpha"] = Eight({"Alpha", "a", "pa"});
  expected["Charlie"] = Eight({"Charlie", "c", "pc"});
  // Every field replaced, the empty ones included.
  expected["Bravo"] = Eight({"Bravo", "new user", "", "", "", "", "", "new notes"});
  EXPECT_EQ(target_.Texts(), expected);
  EXPECT_TRUE(host.HasStatus("Merging object: Alpha"));
  EXPECT_TRUE(host.HasStatus("Updating object: Bravo"));
  EXPECT_TRUE(host.HasStatus("Merged 2 objects."));
  EXPECT_TRUE(host.HasStatus("Updated 1 objects."));
  EXPECT_EQ(host.all_monitor.front(), "Merging 3 objects...");
  EXPECT_EQ(host.all_monitor.back(), "Closing event monitor...");
  EXPECT_EQ(host.hides, 1);
  EXPECT_EQ(host.batches, 0);
  EXPECT_EQ(logged_, 1);

  // One undo action holds the whole merge.
  EXPECT_EQ(target_.history.UndoList().Count(), 1u);
  ASSERT_EQ(target_.Undo(), 0);
  EXPECT_EQ(target_.Texts(), before_);
  // The merge survives a reopen (its save committed).
  target_.Reopen();
  EXPECT_EQ(target_.Texts(), before_);
}

TEST_F(MergeDatabaseTest, AnswersToAnExistingTitle) {
  struct Case {
    int answer;
    MergeEnd end;
    int merged;
    int updated;
    const char* line;
    bool bravo_changed;
    bool charlie_merged;
  };
  const Case cases[] = {
      {kImportAnswerSkip, kMergeCompleted, 2, 0, "Skipping update for object: Bravo", false, true},
      {kImportAnswerCancel, kMergeCompleted, 2, 0, "Merged 2 objects.", false, true},
      {kImportAnswerUpdateAll, kMergeCompleted, 2, 1, "Updated 1 objects.", true, true},
      {kImportAnswerQuit, kMergeQuit, 1, 0, "Merge cancled.", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    RecordingHost host;
    host.answers = {c.answer};
    const MergeResult r = Merge(host);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.merged, c.merged);
    EXPECT_EQ(r.updated, c.updated);
    EXPECT_TRUE(host.HasStatus(c.line));
    const Texts now = target_.Texts();
    EXPECT_EQ(now.at("Bravo") != before_.at("Bravo"), c.bravo_changed);
    EXPECT_EQ(now.count("Charlie"), c.charlie_merged ? 1u : 0u);
    EXPECT_EQ(now.count("Alpha"), 1u);
    if (c.end == kMergeQuit) {
      EXPECT_EQ(logged_, 0);
      EXPECT_EQ(host.hides, 0);
    }
    // One Undo reverts whatever was kept.
    ASSERT_EQ(target_.Undo(), 0);
    EXPECT_EQ(target_.Texts(), before_);
    logged_ = 0;
  }
}

// A stop the host asks for (the lock, closing the database, the program's
// end) undoes the merge whole, whether it comes in the duplicate question
// (whatever its answer) or between records; the grid is filled anew, and
// nothing is logged.
TEST_F(MergeDatabaseTest, AStopOfTheHostUndoesTheWholeMerge) {
  struct Case {
    const char* what;
    int answer;
    int stop_at_question;
    bool between_records;
    int undone;
  };
  const Case cases[] = {
      {"in the question, closed", kImportAnswerCancel, 1, false, 1},
      {"in the question, update", kImportAnswerUpdate, 1, false, 1},
      {"in the question, quit", kImportAnswerQuit, 1, false, 1},
      {"between records", kImportAnswerUpdate, 0, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    host.answers = {c.answer};
    host.stop_at_question = c.stop_at_question;
    // The walk lets events run before every block: the stop comes at the
    // first run after Bravo's question, before Charlie (Alpha merged, Bravo
    // updated).
    if (c.between_records) {
      host.on_yield = [&host](int n) {
        if (!host.asked.empty() && host.stop_at_yield == 0) host.stop_at_yield = n;
      };
    }
    const MergeResult r = Merge(host);
    EXPECT_EQ(r.end, kMergeClosed);
    EXPECT_EQ(r.merged, 0);
    EXPECT_EQ(r.updated, 0);
    EXPECT_EQ(r.undone, c.undone);
    EXPECT_FALSE(r.undo_failed);
    EXPECT_EQ(logged_, 0);
    EXPECT_EQ(host.batches, 0);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_TRUE(host.HasStatus("Merge stopped: the database is closing."));
    EXPECT_EQ(target_.Texts(), before_);
    EXPECT_EQ(target_.history.UndoList().Count(), 0u);
    EXPECT_EQ(target_.history.OpenAction(), nullptr);
    // Nothing of it comes back after a reopen.
    target_.Reopen();
    EXPECT_EQ(target_.Texts(), before_);
  }
}

TEST_F(MergeDatabaseTest, IntoACopyOfItselfEveryRecordCountsAsUpdatedAndNoneChanges) {
  target_.Close();
  std::filesystem::copy_file(File("target.ehd"), File("twin.ehd"));
  std::filesystem::copy_file(File("target.ehx"), File("twin.ehx"));
  target_.Reopen();
  RecordingHost host;
  host.answers = {kImportAnswerUpdateAll};
  const MergeResult r = Merge(host, "twin");
  EXPECT_EQ(r.end, kMergeCompleted);
  EXPECT_EQ(r.merged, 0);
  EXPECT_EQ(r.updated, 2);
  EXPECT_EQ(host.asked.size(), 1u);
  EXPECT_EQ(target_.Texts(), before_);
  EXPECT_EQ(target_.history.UndoList().Count(), 0u);
}

TEST_F(MergeDatabaseTest, DamagedBlockLengthStopsWithAMessageAndChangesNothing) {
  for (const std::uint32_t length : {0u, 5u, 19u, 0x7FFFFFF0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    std::filesystem::copy_file(File("other.ehd"), File("bad.ehd"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(File("other.ehx"), File("bad.ehx"),
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_NO_FATAL_FAILURE(SetSecondBlockLength("bad", length));
    RecordingHost host;
    host.on_yield = [&host](int n) {
      if (n > 10000) host.stop_at_yield = n;  // a walk that would loop
    };
    const MergeResult r = Merge(host, "bad");
    EXPECT_EQ(r.end, kMergeNotStarted);
    EXPECT_EQ(host.yields, 0);
    EXPECT_TRUE(host.asked.empty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0],
              "The merge database is damaged: a block length is out of range\n\nNothing was merged.");
    EXPECT_TRUE(host.HasStatus("Exiting the merge operation"));
    EXPECT_EQ(logged_, 0);
    EXPECT_EQ(target_.Texts(), before_);
  }
}

// A record with a cell that does not open: before, it came in as a record
// that nobody could open and that the merge's undo step did not cover.
TEST_F(MergeDatabaseTest, RecordWithACellThatDoesNotOpenStopsTheMergeAndOneUndoTakesAllOut) {
  const struct {
    const char* what;
    int block;   // the record: 2 Bravo (its title exists here), 3 Charlie
    int member;  // 0 the title
  } cases[] = {{"title of a title that exists", 2, 0},
               {"title of a new title", 3, 0},
               {"username of a new title", 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::copy_file(File("other.ehd"), File("bad.ehd"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(File("other.ehx"), File("bad.ehx"),
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_NO_FATAL_FAILURE(DamageCell("bad", c.block, c.member));
    RecordingHost host;
    host.answers = {kImportAnswerUpdate};
    const MergeResult r = Merge(host, "bad");
    EXPECT_EQ(r.end, kMergeStopped);
    EXPECT_EQ(r.merged, 1);
    const std::string kept = c.block == 3 ? "1 record added and 1 record updated before it are kept"
                                          : "1 record added before it is kept";
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Error reading cast copy of database object\n\nThe merge stopped there. " +
                                    kept +
                                    " in the database; Edit > Undo takes the whole merge out again.");
    Texts expected = before_;
    expected["Alpha"] = Eight({"Alpha", "a", "pa"});
    if (c.block == 3) expected["Bravo"] = Eight({"Bravo", "new user", "", "", "", "", "", "new notes"});
    EXPECT_EQ(target_.Texts(), expected);
    EXPECT_EQ(logged_, 0);
    ASSERT_EQ(target_.Undo(), 0);
    EXPECT_EQ(target_.Texts(), before_);
  }
}

// A database whose records stop at one with an empty title (made by
// another program): the merge keeps what it added before it, its box says
// how many records that is and that Undo takes them out, no error line of
// a file that met no error is written, and the event monitor is closed.
TEST_F(MergeDatabaseTest, AStopAtAnEmptyTitleSaysWhatWasAddedAndClosesTheMonitor) {
  std::vector<std::vector<std::string>> records;
  for (int i = 0; i < 11; ++i) records.push_back({"Site " + std::to_string(i), "u"});
  records.push_back({"", "no title", "pw"});
  records.push_back({"After", "a"});
  ASSERT_NO_FATAL_FAILURE(Write("crafted", key_, records));
  RecordingHost host;
  const MergeResult r = Merge(host, "crafted");
  EXPECT_EQ(r.end, kMergeStopped);
  EXPECT_EQ(r.merged, 11);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0],
            "A record of the merge database has an empty title and cannot be merged\n\nThe merge "
            "stopped there. 11 records added before it are kept in the database; Edit > Undo takes "
            "the whole merge out again.");
  for (const std::string& line : host.status) {
    EXPECT_EQ(line.find("No exception reported"), std::string::npos) << line;
  }
  EXPECT_FALSE(host.shown) << "the event monitor stays open";
  EXPECT_EQ(target_.Texts().count("Site 10"), 1u);
  EXPECT_EQ(target_.Texts().count("After"), 0u);
  ASSERT_EQ(target_.Undo(), 0);
  EXPECT_EQ(target_.Texts(), before_);
}

// Killed in the wait before the completion line when asked to.
struct CrashingHost : RecordingHost {
  bool kill_in_pause = false;
  void PauseBeforeClosing() override {
    if (kill_in_pause) raise(SIGKILL);
    RecordingHost::PauseBeforeClosing();
  }
};

// A crash anywhere inside the merge leaves the database as it was; once
// the merge has returned, all of it is there. Each run is a child process
// that opens the database, merges and is killed.
TEST_F(MergeDatabaseTest, CrashLeavesNoneOrAllOfTheMerge) {
  target_.Close();
  // The walk runs the event loop once per step: 1 Alpha, 2 Bravo, 3 Charlie.
  for (const int kill_at : {2, 3, -1, 0}) {
    SCOPED_TRACE("kill at " + std::to_string(kill_at));
    const int status = RunInChild([&] {
      target_.Reopen();
      CrashingHost host;
      host.answers = {kImportAnswerUpdate};
      host.on_yield = [kill_at](int run) {
        if (run == kill_at) raise(SIGKILL);
      };
      host.kill_in_pause = kill_at == -1;
      const MergeResult r = Merge(host);
      if (r.merged != 2 || r.updated != 1) return 1;
      raise(SIGKILL);  // the program dies with the database still open
      return 2;
    });
    EXPECT_EQ(status, 98);
    target_.Reopen();
    if (kill_at != 0) {
      EXPECT_EQ(target_.Texts(), before_);
    } else {
      EXPECT_EQ(target_.Texts().size(), 4u);
    }
    target_.Close();
  }
}

TEST_F(MergeDatabaseTest, V2OnEitherSideIsRefused) {
  ExchangeStore v2;
  v2.Create(dir_.path(), "modern");
  v2.Close();
  RecordingHost host;
  EXPECT_EQ(Merge(host, "modern").end, kMergeNotStarted);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0],
            "Merge does not support database format v2 yet.\n Export the other database to CSV "
            "and import it instead.");
  EXPECT_EQ(target_.Texts(), before_);
}

}  // namespace

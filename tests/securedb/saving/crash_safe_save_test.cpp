// Crash-safe saves of registered databases: nesting, the journal transaction
// of the outermost save, the change callback before the commit, the lock
// reference of a registration, and the failures: a journal that cannot be
// opened, a commit that fails, a registration ended while a save is open;
// and the listener told of each outermost end with its outcome.
#include "securedb/saving/commit/crash_safe_save.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/files/lock_file.h"
#include "storage/file_handle.h"
#include "storage/io_cause.h"
#include "tests/securedb/save_test_db.h"
#include "tests/support/file_bytes.h"
#include "tests/support/planted_entry.h"
#include "tests/support/temp_dir.h"

namespace {

using savetest::AddRecord;
using savetest::OpenPair;
using savetest::ReadContents;

// Events seen by the test hooks, in order.
std::vector<std::string> g_events;
void RecordStep(const char* step) { g_events.emplace_back(step); }

struct CallbackProbe {
  gxObjectDatabase* db = nullptr;
  int calls = 0;
  bool in_transaction = false;  // the journal's transaction was open
  bool unregister = false;      // end the registration from the callback
};

int ProbeCallback(void* document) {
  auto* probe = static_cast<CallbackProbe*>(document);
  ++probe->calls;
  g_events.emplace_back("callback");
  OpenDatabaseEntry* e = FindOpenDatabaseEntry(probe->db->DataFile());
  probe->in_transaction = e != nullptr && e->journal && e->journal->InTransaction();
  // Like the MAC: a write to the data file inside the still-open save.
  savetest::WriteSlot(probe->db->DataFile(), 0xC0FFEE);
  if (probe->unregister) UnregisterOpenDatabase(probe->db);
  return 0;
}

class CrashSafeSaveTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("db.ehd");
    journal_ = data_ + ".jnl";
    g_events.clear();
    SetSaveStepHook(RecordStep);
    db_ = OpenPair(data_);
    ASSERT_TRUE(db_);
    probe_.db = db_.get();
  }
  void TearDown() override {
    SetSaveStepHook(nullptr);
    if (db_) UnregisterOpenDatabase(db_.get());
    db_.reset();
    while (LockReferenceCount(data_.c_str()) > 0) UnlockDatabaseFile(data_.c_str());
    TempDirTest::TearDown();
  }

  int Register(DatabaseSaveCallback cb = ProbeCallback) {
    return RegisterOpenDatabase(db_.get(), data_.c_str(), cb, &probe_);
  }
  gxDatabase* Data() { return db_->DataFile(); }

  // The records of the pair as another reader finds them on disk.
  std::set<long> RecordsOnDisk() {
    auto other = OpenPair(data_, 0);
    if (!other) return {-1};
    savetest::Contents c = ReadContents(other.get());
    if (!c.ok) return {-2};
    return c.records;
  }
  int Count(const std::string& event) {
    int n = 0;
    for (const std::string& e : g_events) n += e == event;
    return n;
  }

  std::string data_, journal_;
  std::unique_ptr<gxObjectDatabase> db_;
  CallbackProbe probe_;
};

TEST_F(CrashSafeSaveTest, NestedSavesMakeOneTransactionAndOneCommit) {
  ASSERT_EQ(Register(), 0);
  OpenDatabaseEntry* e = FindOpenDatabaseEntry(Data());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->lock_held, 1);
  EXPECT_EQ(std::string(e->name.c_str()), data_);
  EXPECT_EQ(std::string(e->journal_path.c_str()), journal_);

  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_TRUE(AddRecord(db_.get(), 1));
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  EXPECT_EQ(e->nesting, 2);
  ASSERT_TRUE(AddRecord(db_.get(), 2));
  EXPECT_EQ(EndDatabaseSave(Data()), 0);
  // The inner end commits nothing: the files still hold no record.
  EXPECT_TRUE(e->journal->InTransaction());
  EXPECT_EQ(RecordsOnDisk(), std::set<long>{});
  EXPECT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(e->nesting, 0);
  EXPECT_FALSE(e->journal->InTransaction());
  // The journal stays attached for the next save.
  EXPECT_EQ(e->journal->AttachedCount(), 2u);
  EXPECT_NE(Data()->PageCache(), nullptr);

  EXPECT_EQ(RecordsOnDisk(), (std::set<long>{1, 2}));
  EXPECT_EQ(g_events, (std::vector<std::string>{kStepSaveBegun, "callback", kStepSaveBeforeCommit,
                                                kStepSaveCommitted}));
  EXPECT_TRUE(probe_.in_transaction);
  // The callback's write is part of the commit.
  auto other = OpenPair(data_, 0);
  EXPECT_EQ(savetest::ReadSlot(other->DataFile()), 0xC0FFEEu);
  // Between saves the journal keeps the committed save until a checkpoint;
  // closing the registration checkpoints it and deletes the journal.
  EXPECT_TRUE(IsJournalFile(journal_.c_str()));
  UnregisterOpenDatabase(db_.get());
  EXPECT_FALSE(Exists(journal_));
  EXPECT_EQ(RecordsOnDisk(), (std::set<long>{1, 2}));
}

TEST_F(CrashSafeSaveTest, TheCallbackRunsOnlyWhenTheDataFileWasWritten) {
  ASSERT_EQ(Register(), 0);
  // Nothing written.
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  EXPECT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(probe_.calls, 0);

  // Only the index written, through a save begun on the index file.
  gxDatabase* index = db_->Index(0)->IndexFile();
  EXPECT_EQ(FindOpenDatabaseEntry(index), FindOpenDatabaseEntry(Data()));
  ASSERT_EQ(BeginDatabaseSave(index), 0);
  TestKey key("only-a-key", 12345);
  TestKey compare;
  ASSERT_EQ(db_->Index(0)->Insert(key, compare), 1);
  EXPECT_EQ(EndDatabaseSave(index), 0);
  EXPECT_EQ(probe_.calls, 0);
  auto other = OpenPair(data_, 0);
  EXPECT_EQ(other->Index(0)->NumKeys(), 1);
  other.reset();

  // Data written: one call, at the outermost end only.
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_TRUE(savetest::WriteSlot(Data(), 7, 0x200));
  EXPECT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(probe_.calls, 0);
  EXPECT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(probe_.calls, 1);
}

TEST_F(CrashSafeSaveTest, AnUnregisteredDatabaseIsWrittenDirectly) {
  EXPECT_EQ(FindOpenDatabaseEntry(Data()), nullptr);
  EXPECT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_TRUE(AddRecord(db_.get(), 5));
  ASSERT_EQ(db_->Flush(), 0);
  EXPECT_EQ(RecordsOnDisk(), std::set<long>{5});
  EXPECT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_FALSE(Exists(journal_));
  EXPECT_EQ(BeginDatabaseSave(nullptr), 0);
  EXPECT_EQ(EndDatabaseSave(nullptr), 0);
}

TEST_F(CrashSafeSaveTest, UnregisteringDeletesTheJournalAndDropsTheLock) {
  ASSERT_EQ(Register(), 0);
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 1);
  EXPECT_EQ(FindOpenDatabase(data_.c_str()), Data());
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_TRUE(AddRecord(db_.get(), 1));
  ASSERT_EQ(EndDatabaseSave(Data()), 0);
  ASSERT_TRUE(Exists(journal_));

  UnregisterOpenDatabase(db_.get());
  EXPECT_EQ(FindOpenDatabaseEntry(Data()), nullptr);
  EXPECT_EQ(FindOpenDatabase(data_.c_str()), nullptr);
  EXPECT_FALSE(Exists(journal_));
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 0);
  EXPECT_TRUE(Exists(data_ + ".lock"));
  EXPECT_EQ(RecordsOnDisk(), std::set<long>{1});
}

TEST_F(CrashSafeSaveTest, RegisteringAgainReplacesTheEntry) {
  ASSERT_EQ(Register(), 0);
  ASSERT_EQ(Register(nullptr), 0);
  EXPECT_EQ(OpenDatabaseCount(), 1u);
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 1);
  EXPECT_EQ(FindOpenDatabaseEntry(Data())->callback, nullptr);
  EXPECT_EQ(RegisterOpenDatabase(nullptr, data_.c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(RegisterOpenDatabaseEntry(Data(), nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(OpenDatabaseCount(), 1u);
}

// What a journal leaves once emptied (zeros) is the program's own: it is
// removed when the database is registered, and only under its lock. A
// file of the user's that holds anything else is never removed.
TEST_F(CrashSafeSaveTest, AnEmptiedJournalIsRemovedOnlyUnderTheLockAnythingElseStays) {
  const std::string emptied(4096, '\0');
  WriteText(journal_, emptied);
  // Another program holds the lock: registration says so and removes nothing.
  savetest::LockHolderChild other;
  char c = 0;
  ASSERT_NO_FATAL_FAILURE(other.Start(data_, &c));
  UString lock_error;
  EXPECT_EQ(RegisterOpenDatabase(db_.get(), data_.c_str(), nullptr, nullptr, &lock_error),
            kLockHeldElsewhere);
  EXPECT_EQ(std::string(lock_error.c_str()),
            "The database " + data_ + " is open in another program");
  EXPECT_EQ(FindOpenDatabaseEntry(Data())->lock_held, 0);
  EXPECT_EQ(ReadText(journal_), emptied);
  UnregisterOpenDatabase(db_.get());
  other.Release();

  ASSERT_EQ(Register(), 0);
  EXPECT_FALSE(Exists(journal_));
  UnregisterOpenDatabase(db_.get());

  WriteText(journal_, "not a journal");
  ASSERT_EQ(Register(), 0);
  EXPECT_EQ(ReadText(journal_), "not a journal");
}

// What is planted at the journal path before the unprivileged user opens
// the database under its lock, in a folder everyone may write: only what
// is proved the program's own and disposable (an emptied journal of the
// user's) goes.
struct PlantedJournalRow {
  const char* name;
  void (*plant)(const std::string& journal, const std::string& target);
  bool removed;
};

void PlantStrayOwnFile(const std::string& journal, const std::string&) {
  WriteText(journal, "not a journal", 0600);
  ASSERT_EQ(lchown(journal.c_str(), kPlantedUser, kPlantedUser), 0);
}
void PlantEmptiedJournal(const std::string& journal, const std::string&) {
  WriteText(journal, std::string(512, '\0'), 0600);
  ASSERT_EQ(lchown(journal.c_str(), kPlantedUser, kPlantedUser), 0);
}

const PlantedJournalRow kPlantedJournalRows[] = {
    {"EmptiedJournal", PlantEmptiedJournal, true},
    {"OwnFile", PlantStrayOwnFile, false},
    {"Link", PlantLink, false},
    {"DanglingLink", PlantDanglingLink, false},
    {"NamedPipe", PlantFifo, false},
    {"AnotherUsersFile", PlantOthersFile, false},
};


class PlantedJournalPathTest : public CrashSafeSaveTest,
                               public ::testing::WithParamInterface<PlantedJournalRow> {};

TEST_P(PlantedJournalPathTest, OnlyAnEmptiedJournalOfTheUsersIsCleared) {
  const PlantedJournalRow& row = GetParam();
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const std::string index = Path("db.ehx");
  for (const std::string& file : {data_, index}) {
    ASSERT_EQ(lchown(file.c_str(), kPlantedUser, kPlantedUser), 0) << file;
  }
  const std::string target = Path("elsewhere");
  row.plant(journal_, target);
  const std::string before = EntryAt(journal_);
  const std::string target_before = EntryAt(target);
  const std::string data = data_;
  EXPECT_EQ(RunAsNobody([data] {
              auto db = savetest::OpenPair(data);
              if (!db) return 1;
              UString lock_error;
              const int rc =
                  RegisterOpenDatabase(db.get(), data.c_str(), nullptr, nullptr, &lock_error);
              UnregisterOpenDatabase(db.get());
              return rc == kLockTaken ? 0 : 2;
            }),
            0);
  EXPECT_EQ(EntryAt(journal_), row.removed ? "none" : before);
  EXPECT_EQ(EntryAt(target), target_before);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedJournalPathTest, ::testing::ValuesIn(kPlantedJournalRows),
                         [](const ::testing::TestParamInfo<PlantedJournalRow>& info) {
                           return std::string(info.param.name);
                         });

// What is planted at the journal's name while the unprivileged user has
// the database open, in a folder everyone may write: at the journal's
// creation (the save's first step) and at its removal (the end of the
// registration, the journal moved away first). Nothing planted is
// followed, waited on, written or removed; a save that cannot make its
// journal says what stands at its name and writes nothing.
struct PlantedJournalNameRow {
  const char* name;
  void (*plant)(const std::string& journal, const std::string& target);
  const char* what;  // what the save says stands at the name
};

const PlantedJournalNameRow kPlantedJournalNameRows[] = {
    {"LinkToAFileOfTheUsers", PlantLink, "is a symbolic link"},
    {"NamedPipe", PlantFifo, "is a named pipe"},
    {"Folder", PlantFolder, "is a folder"},
    {"AnotherUsersFile", PlantOthersFile, "belongs to another user"},
};

class PlantedJournalNameTest : public CrashSafeSaveTest,
                               public ::testing::WithParamInterface<PlantedJournalNameRow> {
 protected:
  void SetUp() override {
    CrashSafeSaveTest::SetUp();
    db_.reset();
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    for (const std::string& file : {data_, Path("db.ehx")}) {
      ASSERT_EQ(lchown(file.c_str(), kPlantedUser, kPlantedUser), 0) << file;
    }
    home_ = Path("home");
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    ASSERT_EQ(lchown(home_.c_str(), kPlantedUser, kPlantedUser), 0);
    out_ = Path("out");
    ASSERT_EQ(mkdir(out_.c_str(), 0700), 0);
    ASSERT_EQ(lchown(out_.c_str(), kPlantedUser, kPlantedUser), 0);
  }
  std::string home_, out_;
};

TEST_P(PlantedJournalNameTest, AtTheJournalsCreationTheSaveIsRefusedAndSaysWhatIsThere) {
  const PlantedJournalNameRow& row = GetParam();
  const std::string target = home_ + "/notes.txt";
  const std::vector<unsigned char> data_before = ReadAll(data_);
  const std::vector<unsigned char> index_before = ReadAll(Path("db.ehx"));
  std::string before, target_before, target_identity;
  std::unique_ptr<gxObjectDatabase> db;
  const std::string data = data_;
  const std::string text_file = out_ + "/text";
  const int status = RunAsPlantedUserAround(
      [&] {
        alarm(60);  // a save waiting on a named pipe ends the child
        db = savetest::OpenPair(data);
        CHILD_EXPECT(db != nullptr);
        CHILD_EXPECT(RegisterOpenDatabase(db.get(), data.c_str(), nullptr, nullptr) == kLockTaken);
        return 0;
      },
      [&] {
        row.plant(journal_, target);
        before = EntryAt(journal_);
        target_before = EntryAt(target);
        target_identity = IdentityAt(target);
      },
      [&] {
        CHILD_EXPECT(BeginDatabaseSave(db->DataFile()) == -1);
        WriteText(text_file, GetSaveErrorText().c_str());
        // The save's writes are held, and its end reports the failure.
        CHILD_EXPECT(AddRecord(db.get(), 1));
        CHILD_EXPECT(EndDatabaseSave(db->DataFile()) == -1);
        UnregisterOpenDatabase(db.get());
        db.reset();
        return 0;
      });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadText(text_file), "Cannot open the journal " + journal_ +
                                     ": Database exception: Error opening file: it " + row.what +
                                     ", the save is not crash-safe");
  // The planted entry is as it was, and so is what a link leads to.
  EXPECT_EQ(EntryAt(journal_), before);
  EXPECT_EQ(EntryAt(target), target_before);
  EXPECT_EQ(IdentityAt(target), target_identity);
  // Nothing of the save reached the database's files.
  EXPECT_EQ(ReadAll(data_), data_before);
  EXPECT_EQ(ReadAll(Path("db.ehx")), index_before);
}

TEST_P(PlantedJournalNameTest, AtTheJournalsRemovalOnlyItsOwnFileGoes) {
  const PlantedJournalNameRow& row = GetParam();
  const std::string target = home_ + "/notes.txt";
  const std::string moved = Path("moved.jnl");
  std::string before, target_before, target_identity, moved_identity;
  std::unique_ptr<gxObjectDatabase> db;
  const std::string data = data_;
  const int status = RunAsPlantedUserAround(
      [&] {
        alarm(60);
        db = savetest::OpenPair(data);
        CHILD_EXPECT(db != nullptr);
        CHILD_EXPECT(RegisterOpenDatabase(db.get(), data.c_str(), nullptr, nullptr) == kLockTaken);
        CHILD_EXPECT(BeginDatabaseSave(db->DataFile()) == 0);
        CHILD_EXPECT(AddRecord(db.get(), 1));
        CHILD_EXPECT(EndDatabaseSave(db->DataFile()) == 0);
        return 0;
      },
      [&] {
        // The journal the saves keep is moved away, and the entry put at
        // its name.
        ASSERT_EQ(rename(journal_.c_str(), moved.c_str()), 0);
        moved_identity = IdentityAt(moved);
        row.plant(journal_, target);
        before = EntryAt(journal_);
        target_before = EntryAt(target);
        target_identity = IdentityAt(target);
      },
      [&] {
        UnregisterOpenDatabase(db.get());
        db.reset();
        // The save itself is in the files.
        std::unique_ptr<gxObjectDatabase> other = savetest::OpenPair(data, 0);
        CHILD_EXPECT(other != nullptr);
        CHILD_EXPECT(ReadContents(other.get()).records == std::set<long>{1});
        return 0;
      });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(EntryAt(journal_), before);
  EXPECT_EQ(EntryAt(target), target_before);
  EXPECT_EQ(IdentityAt(target), target_identity);
  // The journal's own file, out of its name, was not removed by a name
  // that no longer holds it.
  EXPECT_EQ(IdentityAt(moved), moved_identity);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedJournalNameTest, ::testing::ValuesIn(kPlantedJournalNameRows),
                         [](const ::testing::TestParamInfo<PlantedJournalNameRow>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CrashSafeSaveTest, AJournalThatCannotBeOpenedFailsTheSaveAndWritesNothing) {
  ASSERT_EQ(Register(), 0);
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_TRUE(AddRecord(db_.get(), 1));
  ASSERT_EQ(EndDatabaseSave(Data()), 0);
  UnregisterOpenDatabase(db_.get());

  // A folder stands where the journal must be made.
  ASSERT_EQ(mkdir(journal_.c_str(), 0700), 0);
  ASSERT_EQ(Register(), 0);
  probe_.calls = 0;
  const std::uint32_t writes_before = Data()->WriteCount();
  EXPECT_EQ(BeginDatabaseSave(Data()), -1);
  const std::string expected =
      "Cannot open the journal " + journal_ +
      ": Database exception: Error opening file: it is a folder, the save is not crash-safe";
  EXPECT_EQ(std::string(GetSaveErrorText().c_str()), expected);
  ASSERT_TRUE(AddRecord(db_.get(), 2));
  ASSERT_TRUE(AddRecord(db_.get(), 3));
  ASSERT_EQ(db_->Flush(), 0);
  EXPECT_EQ(BeginDatabaseSave(Data()), -1);  // joins the failed save
  EXPECT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(RecordsOnDisk(), std::set<long>{1});
  // The failure is reported, not hidden: nothing reached the files and the
  // open database forgets the writes too.
  EXPECT_EQ(EndDatabaseSave(Data()), -1);
  EXPECT_EQ(std::string(GetSaveErrorText().c_str()), expected);
  EXPECT_EQ(probe_.calls, 0);
  EXPECT_EQ(RecordsOnDisk(), std::set<long>{1});
  EXPECT_NE(Data()->WriteCount(), writes_before);
  savetest::Contents c = ReadContents(db_.get());
  EXPECT_TRUE(c.ok) << c.problem;
  EXPECT_EQ(c.records, std::set<long>{1});
  EXPECT_EQ(Data()->PageCache(), nullptr);

  // Once the journal can be made, saves work again.
  ASSERT_EQ(rmdir(journal_.c_str()), 0);
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  EXPECT_TRUE(GetSaveErrorText().IsEmpty());
  ASSERT_TRUE(AddRecord(db_.get(), 4));
  ASSERT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(RecordsOnDisk(), (std::set<long>{1, 4}));
}

TEST_F(CrashSafeSaveTest, AJournalThatCannotTakeTheFilesFailsTheSaveAndWritesNothing) {
  // Below a folder whose path is too long to be made absolute, the journal
  // cannot record the files' names.
  std::string deep = dir_;
  while (deep.size() < 600) {
    deep += "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  {
    auto db = OpenPair("db.ehd");
    ASSERT_TRUE(db);
    ASSERT_EQ(RegisterOpenDatabase(db.get(), "db.ehd", ProbeCallback, &probe_), 0);
    probe_.db = db.get();
    EXPECT_EQ(BeginDatabaseSave(db->DataFile()), -1);
    EXPECT_EQ(std::string(GetSaveErrorText().c_str()),
              "Cannot use the journal db.ehd.jnl: Database exception: Invalid path, the save is "
              "not crash-safe");
    ASSERT_TRUE(AddRecord(db.get(), 1));
    EXPECT_EQ(EndDatabaseSave(db->DataFile()), -1);
    EXPECT_EQ(probe_.calls, 0);
    savetest::Contents c = ReadContents(db.get());
    EXPECT_TRUE(c.ok) << c.problem;
    EXPECT_TRUE(c.records.empty());
    auto other = OpenPair("db.ehd", 0);
    ASSERT_TRUE(other);
    EXPECT_TRUE(ReadContents(other.get()).records.empty());
    UnregisterOpenDatabase(db.get());
    probe_.db = db_.get();
  }
  ASSERT_EQ(chdir(old_cwd), 0);
}

TEST_F(CrashSafeSaveTest, EndingTheRegistrationDuringASaveRollsItBack) {
  ASSERT_EQ(Register(), 0);
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_TRUE(AddRecord(db_.get(), 1));
  ASSERT_EQ(EndDatabaseSave(Data()), 0);

  probe_.calls = 0;
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_TRUE(AddRecord(db_.get(), 2));
  UnregisterOpenDatabase(db_.get());
  EXPECT_EQ(probe_.calls, 0);
  EXPECT_FALSE(Exists(journal_));
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 0);
  // Half a change never reaches the files.
  EXPECT_EQ(RecordsOnDisk(), std::set<long>{1});
  savetest::Contents c = ReadContents(db_.get());
  EXPECT_TRUE(c.ok) << c.problem;
  EXPECT_EQ(c.records, std::set<long>{1});

  // The ends still owed report the loss.
  const std::string expected =
      "The save of " + data_ + " was ended before it was finished, its changes were not saved";
  EXPECT_EQ(std::string(GetSaveErrorText().c_str()), expected);
  EXPECT_EQ(EndDatabaseSave(Data()), -1);
  EXPECT_EQ(EndDatabaseSave(Data()), -1);
  // After that the database is plainly unregistered.
  EXPECT_EQ(BeginDatabaseSave(Data()), 0);
  EXPECT_EQ(EndDatabaseSave(Data()), 0);
}

TEST_F(CrashSafeSaveTest, ACallbackThatEndsTheRegistrationFailsTheSave) {
  ASSERT_EQ(Register(), 0);
  probe_.unregister = true;
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_TRUE(AddRecord(db_.get(), 1));
  EXPECT_EQ(EndDatabaseSave(Data()), -1);
  EXPECT_EQ(probe_.calls, 1);
  EXPECT_EQ(RecordsOnDisk(), std::set<long>{});
  EXPECT_EQ(EndDatabaseSave(Data()), 0);  // nothing more is owed
}

TEST_F(CrashSafeSaveTest, AFailedCommitRollsBackAndTellsWhy) {
  // In a child whose files may not grow past 1 MiB, the journal cannot grow
  // to its first 4 MiB step.
  const std::string data = data_;
  int status = RunInChild([this, data] {
    signal(SIGXFSZ, SIG_IGN);
    if (Register() != 0) return 10;
    struct rlimit limit = {1 << 20, 1 << 20};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 11;
    if (BeginDatabaseSave(Data()) != 0) return 12;
    if (!AddRecord(db_.get(), 1)) return 13;
    if (EndDatabaseSave(Data()) != -1) return 14;
    // The engine's text, then why: the journal passed the size the child
    // may write.
    const std::string expected =
        "Cannot save to " + data + ": Database exception: Error writing to file: " +
        gxIoCauseText(EFBIG);
    if (!(GetSaveErrorText() == expected.c_str())) return 15;
    savetest::Contents c = ReadContents(db_.get());
    if (!c.ok || !c.records.empty()) return 16;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RecordsOnDisk(), std::set<long>{});
}

// The outermost ends the end listener heard: data path and result.
std::vector<std::pair<std::string, int>> g_ends;
void HearEnd(const UString& data_path, int result) {
  g_ends.emplace_back(data_path.c_str(), result);
}

int FailFlushes(gxFileFaultOperation operation, int, std::uint64_t, std::size_t) {
  return operation == gxFileFaultFlush ? EIO : 0;
}

TEST_F(CrashSafeSaveTest, TheEndListenerHearsEachOutermostEndWithItsOutcome) {
  ASSERT_EQ(Register(), 0);
  g_ends.clear();
  SetDatabaseSaveEndListener(HearEnd);
  using Ends = std::vector<std::pair<std::string, int>>;

  EXPECT_FALSE(DatabaseSaveIsOpen(data_.c_str()));
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  EXPECT_TRUE(DatabaseSaveIsOpen(data_.c_str()));
  EXPECT_FALSE(DatabaseSaveIsOpen(Path("other.ehd").c_str()));
  ASSERT_TRUE(AddRecord(db_.get(), 1));
  EXPECT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_TRUE(g_ends.empty());
  EXPECT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(g_ends, (Ends{{data_, 0}}));
  EXPECT_FALSE(DatabaseSaveIsOpen(data_.c_str()));

  // A commit that fails.
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_TRUE(AddRecord(db_.get(), 2));
  gxFileSetFaultHook(FailFlushes);
  EXPECT_EQ(EndDatabaseSave(Data()), -1);
  gxFileSetFaultHook(nullptr);
  EXPECT_EQ(g_ends, (Ends{{data_, 0}, {data_, -1}}));

  // A save whose registration ends while it is open: open until the last
  // end owed to it, which is heard as a failure.
  // (After the failed commit the journal may refuse the save: it is still
  // open and owes its ends.)
  g_ends.clear();
  BeginDatabaseSave(Data());
  BeginDatabaseSave(Data());
  UnregisterOpenDatabase(db_.get());
  EXPECT_TRUE(DatabaseSaveIsOpen(data_.c_str()));
  EXPECT_EQ(EndDatabaseSave(Data()), -1);
  EXPECT_TRUE(g_ends.empty());
  EXPECT_EQ(EndDatabaseSave(Data()), -1);
  EXPECT_EQ(g_ends, (Ends{{data_, -1}}));
  EXPECT_FALSE(DatabaseSaveIsOpen(data_.c_str()));
  SetDatabaseSaveEndListener(nullptr);
}

// A save rolled back leaves the files and the open database as they were,
// runs no callback, is heard as not committed, and the next save works.
TEST_F(CrashSafeSaveTest, RollingBackASaveKeepsNothingOfIt) {
  ASSERT_EQ(Register(), 0);
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_TRUE(AddRecord(db_.get(), 1));
  ASSERT_EQ(EndDatabaseSave(Data()), 0);
  g_ends.clear();
  SetDatabaseSaveEndListener(HearEnd);

  probe_.calls = 0;
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  for (long n = 2; n < 200; ++n) ASSERT_TRUE(AddRecord(db_.get(), n));
  // Not while an inner save is open: nothing changes then.
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  EXPECT_EQ(RollBackDatabaseSave(Data()), -1);
  ASSERT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(RollBackDatabaseSave(Data()), 0);
  EXPECT_EQ(probe_.calls, 0);
  EXPECT_FALSE(DatabaseSaveIsOpen(data_.c_str()));
  EXPECT_EQ(g_ends, (std::vector<std::pair<std::string, int>>{{data_, -1}}));
  EXPECT_EQ(RecordsOnDisk(), std::set<long>{1});
  savetest::Contents c = ReadContents(db_.get());
  EXPECT_TRUE(c.ok) << c.problem;
  EXPECT_EQ(c.records, std::set<long>{1});
  // No save open any more.
  EXPECT_EQ(RollBackDatabaseSave(Data()), -1);
  SetDatabaseSaveEndListener(nullptr);

  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  ASSERT_TRUE(AddRecord(db_.get(), 7));
  ASSERT_EQ(EndDatabaseSave(Data()), 0);
  EXPECT_EQ(RecordsOnDisk(), (std::set<long>{1, 7}));
}

TEST_F(CrashSafeSaveTest, ASaveScopeEndsTheSaveOnce) {
  ASSERT_EQ(Register(), 0);
  {
    ASSERT_EQ(BeginDatabaseSave(Data()), 0);
    SaveScope outer(Data());
    ASSERT_TRUE(AddRecord(db_.get(), 1));
    {
      ASSERT_EQ(BeginDatabaseSave(Data()), 0);
      SaveScope inner(Data());
      EXPECT_EQ(inner.End(), 0);
      EXPECT_EQ(inner.End(), 0);
      EXPECT_EQ(FindOpenDatabaseEntry(Data())->nesting, 1);
    }
    EXPECT_EQ(FindOpenDatabaseEntry(Data())->nesting, 1);
  }
  EXPECT_EQ(FindOpenDatabaseEntry(Data())->nesting, 0);
  EXPECT_EQ(RecordsOnDisk(), std::set<long>{1});
}

TEST_F(CrashSafeSaveTest, FindOpenDatabaseByPath) {
  EXPECT_EQ(FindOpenDatabase(data_.c_str()), nullptr);
  ASSERT_EQ(Register(), 0);
  EXPECT_EQ(FindOpenDatabase(data_.c_str()), Data());
  EXPECT_EQ(FindOpenDatabase(Path("other.ehd").c_str()), nullptr);
  EXPECT_EQ(FindOpenDatabase(nullptr), nullptr);
  EXPECT_EQ(std::string(JournalPath("x/db.ehd").c_str()), "x/db.ehd.jnl");
  // Closing the files before the registration ends (the wrong order) must
  // not make the registry touch the freed data file.
  ASSERT_EQ(db_->Close(), 0);
  EXPECT_EQ(FindOpenDatabase(data_.c_str()), nullptr);
  UnregisterOpenDatabase(db_.get());
  EXPECT_EQ(OpenDatabaseCount(), 0u);
}

}  // namespace

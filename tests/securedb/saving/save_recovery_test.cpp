// Recovery of an interrupted save when a database is opened: replaying a
// waiting journal under the lock, leaving another program's save alone,
// refusing a journal that names other files, the read-only answers, and the
// open road's first step that recovers under the lock before any credential.
#include "securedb/saving/recovery/save_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/recovery/journal_set_aside.h"
#include "securedb/saving/recovery/pending_save_message.h"
#include "storage/file_handle.h"
#include "tests/securedb/save_test_child.h"
#include "tests/storage/journal_test_format.h"
#include "storage/io_cause.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mount.h"
#include "tests/support/temp_dir.h"

namespace {

using savetest::AfterCrash;
using savetest::OpenAfterCrash;

// Stops the writer for good right after the named step of save 1, keeping
// its lock, after telling the parent through g_paused_fd.
int g_paused_fd = -1;
void PauseAfterCommit(const char* step) {
  if (savetest::g_current_save == 1 && std::string(step) == kStepSaveCommitted) {
    char c = 'p';
    if (write(g_paused_fd, &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
}

class SaveRecoveryTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("db.ehd");
    index_ = Path("db.ehx");
    journal_ = data_ + ".jnl";
    auto db = savetest::OpenPair(data_);
    ASSERT_TRUE(db);
  }
  void TearDown() override {
    while (LockReferenceCount(data_.c_str()) > 0) UnlockDatabaseFile(data_.c_str());
    TempDirTest::TearDown();
  }

  // Runs a writer that saves from first_save on and crashes right after
  // committing save `save` (its journal then waits to be removed).
  void CrashAfterCommit(const std::string& data, long first_save, long save) {
    int ack[2];
    ASSERT_EQ(pipe(ack), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(ack[0]);
      savetest::g_crash_step = kStepSaveCommitted;
      savetest::g_crash_in_save = save;
      _exit(savetest::RunWriter(data, first_save, ack[1], save + 1));  // never past the crash
    }
    close(ack[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ack[0]);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), kCrashBeforeRenameExitCode);
    ASSERT_TRUE(IsJournalFile((data + ".jnl").c_str()));
  }

  std::string data_, index_, journal_;
};

TEST_F(SaveRecoveryTest, NothingToRecover) {
  UString text("old");
  EXPECT_FALSE(HasInterruptedSave(data_.c_str()));
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 0);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(RecoverInterruptedSave(nullptr, text), -1);
  // A zeroed journal (the state between saves) is not waiting.
  WriteText(journal_, std::string(64, '\0'));
  EXPECT_FALSE(HasInterruptedSave(data_.c_str()));
}

TEST_F(SaveRecoveryTest, AJournalLeftByACrashIsReplayedAndRemoved) {
  CrashAfterCommit(data_, 0, 1);
  ASSERT_EQ(OpenAfterCrash(data_).saves, 2);
  // A crash after the commit of save 2 reached the journal but before its
  // pages reached the files: the files as they were before it, and its
  // journal.
  const std::vector<unsigned char> data_before = ReadAll(data_);
  const std::vector<unsigned char> index_before = ReadAll(index_);
  CrashAfterCommit(data_, 2, 2);
  WriteText(data_, std::string(data_before.begin(), data_before.end()));
  WriteText(index_, std::string(index_before.begin(), index_before.end()));
  ASSERT_TRUE(HasInterruptedSave(data_.c_str()));

  UString text;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 0);
  EXPECT_EQ(std::string(text.c_str()), "finished a save of " + data_ + " that was interrupted");
  EXPECT_FALSE(Exists(journal_));
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 0);
  AfterCrash a = OpenAfterCrash(data_);
  EXPECT_TRUE(a.ok) << a.problem;
  EXPECT_EQ(a.saves, 3);
}

// A disk that fails while a waiting save is written in: the open stops,
// the journal stays for the next attempt, and the text names the file, the
// step and the system's cause.
struct ReplayFault {
  gxFileFaultOperation operation;
  const char* step;  // the words of the failed step before the file
};

struct { dev_t device; ino_t inode; gxFileFaultOperation operation; } g_replay_fault;

int FailReplayOfFile(gxFileFaultOperation operation, int fd, std::uint64_t, std::size_t) {
  struct stat st;
  if (operation != g_replay_fault.operation || fstat(fd, &st) != 0 ||
      st.st_dev != g_replay_fault.device || st.st_ino != g_replay_fault.inode) {
    return 0;
  }
  return EIO;
}

TEST_F(SaveRecoveryTest, AReplayThatTheDiskFailsNamesTheCause) {
  CrashAfterCommit(data_, 0, 1);
  const std::vector<unsigned char> data_before = ReadAll(data_);
  const std::vector<unsigned char> index_before = ReadAll(index_);
  CrashAfterCommit(data_, 2, 2);
  const std::vector<unsigned char> journal_bytes = ReadAll(journal_);
  for (const ReplayFault fault : {ReplayFault{gxFileFaultWrite, "Cannot write "},
                                  ReplayFault{gxFileFaultFlush, "Cannot size or flush "}}) {
    SCOPED_TRACE(fault.step);
    // The files before the save whose commit reached the journal.
    WriteText(data_, std::string(data_before.begin(), data_before.end()));
    WriteText(index_, std::string(index_before.begin(), index_before.end()));
    WriteText(journal_, std::string(journal_bytes.begin(), journal_bytes.end()));
    ASSERT_EQ(chmod(journal_.c_str(), 0600), 0);
    struct stat st;
    ASSERT_EQ(stat(data_.c_str(), &st), 0);
    g_replay_fault.device = st.st_dev;
    g_replay_fault.inode = st.st_ino;
    g_replay_fault.operation = fault.operation;
    gxFileSetFaultHook(FailReplayOfFile);
    UString text;
    const int rc = RecoverInterruptedSave(data_.c_str(), text);
    gxFileSetFaultHook(nullptr);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(std::string(text.c_str()),
              "Cannot finish the interrupted save in " + journal_ + ": " + fault.step + data_ +
                  " while replaying " + journal_ + ": the disk could not be read or written");
    EXPECT_TRUE(IsJournalFile(journal_.c_str())) << "kept for the next attempt";
  }
  // The disk mended, the next open writes the save in.
  WriteText(data_, std::string(data_before.begin(), data_before.end()));
  WriteText(index_, std::string(index_before.begin(), index_before.end()));
  UString text;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 0);
  EXPECT_EQ(std::string(text.c_str()), "finished a save of " + data_ + " that was interrupted");
  AfterCrash a = OpenAfterCrash(data_);
  EXPECT_TRUE(a.ok) << a.problem;
  EXPECT_EQ(a.saves, 3);
}

TEST_F(SaveRecoveryTest, AnotherProgramsSaveIsLeftToIt) {
  int paused[2];
  ASSERT_EQ(pipe(paused), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(paused[0]);
    g_paused_fd = paused[1];
    SetSaveStepHook(PauseAfterCommit);
    DatabaseOpenLock open_lock;
    if (open_lock.Prepare(data_.c_str()) != 0) _exit(2);
    auto db = savetest::OpenPair(data_);
    if (!db ||
        RegisterOpenDatabase(db.get(), data_.c_str(), savetest::SealCallback, db.get()) != 0) {
      _exit(3);
    }
    open_lock.Release();
    for (long k = 0; k < 10; ++k) {
      savetest::g_current_save = k;
      BeginDatabaseSave(db->DataFile());
      savetest::WriteSave(db.get(), k);
      EndDatabaseSave(db->DataFile());
    }
    _exit(4);  // never paused
  }
  close(paused[1]);
  char c = 0;
  ASSERT_EQ(read(paused[0], &c, 1), 1);
  close(paused[0]);

  ASSERT_TRUE(HasInterruptedSave(data_.c_str()));
  // The journal's records lie in its first MiB.
  const std::vector<unsigned char> journal_before = ReadBytes(journal_, 0, 1 << 20);
  UString text;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 0);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(ReadBytes(journal_, 0, 1 << 20), journal_before);

  DatabaseOpenLock open_lock;
  EXPECT_EQ(open_lock.Prepare(data_.c_str()), 0);
  EXPECT_EQ(open_lock.LockResult(), kLockHeldElsewhere);
  EXPECT_EQ(std::string(open_lock.LockText().c_str()),
            "The database " + data_ + " is open in another program");
  EXPECT_FALSE(open_lock.MayOpenWritable());
  EXPECT_EQ(ReadBytes(journal_, 0, 1 << 20), journal_before);

  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  AfterCrash a = OpenAfterCrash(data_);
  EXPECT_TRUE(a.ok) << a.problem;
  // The other program had written its committed save back before it was
  // killed: the journal is made durable, with nothing left to finish.
  EXPECT_EQ(a.text, "");
  EXPECT_EQ(a.saves, 2);
}

TEST_F(SaveRecoveryTest, ALockThatCannotBeTakenMeansReadOnly) {
  ASSERT_EQ(mkdir((data_ + ".lock").c_str(), 0700), 0);
  // Nothing waiting: recovery has nothing to do, but the open must not be
  // writable without the lock.
  DatabaseOpenLock open_lock;
  EXPECT_EQ(open_lock.Prepare(data_.c_str()), 0);
  EXPECT_EQ(open_lock.LockResult(), kLockFailed);
  EXPECT_EQ(std::string(open_lock.LockText().c_str()),
            "Cannot open " + data_ + ".lock to lock " + data_ + ": it is a folder");
  EXPECT_FALSE(open_lock.Held());
  EXPECT_FALSE(open_lock.MayOpenWritable());

  // A save waiting: it cannot be finished without the lock.
  ASSERT_EQ(rmdir((data_ + ".lock").c_str()), 0);
  CrashAfterCommit(data_, 0, 0);
  ASSERT_EQ(unlink((data_ + ".lock").c_str()), 0);
  ASSERT_EQ(mkdir((data_ + ".lock").c_str(), 0700), 0);
  UString text;
  const std::string waiting =
      data_ +
      ": an interrupted save is waiting to be finished, open the database with write access";
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 1);
  EXPECT_EQ(std::string(text.c_str()), waiting);
  EXPECT_EQ(open_lock.Prepare(data_.c_str()), 1);
  EXPECT_EQ(std::string(open_lock.RecoveryText().c_str()), waiting);
  EXPECT_FALSE(open_lock.MayOpenWritable());
  EXPECT_FALSE(open_lock.ForeignJournalStays()) << "the journal waiting is this database's";
  EXPECT_TRUE(IsJournalFile(journal_.c_str()));
}

TEST_F(SaveRecoveryTest, AJournalOfAnotherDatabaseIsSetAsideAndSaid) {
  const std::string other = Path("other.ehd");
  {
    auto db = savetest::OpenPair(other);
    ASSERT_TRUE(db);
    ASSERT_TRUE(savetest::AddRecord(db.get(), 99));
  }
  CrashAfterCommit(other, 0, 0);
  std::filesystem::copy_file(other + ".jnl", journal_);
  const std::vector<unsigned char> journal_bytes = ReadAll(journal_);
  const std::vector<unsigned char> data_before = ReadAll(data_);
  const std::vector<unsigned char> index_before = ReadAll(index_);

  UString text;
  UString set_aside;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text, &set_aside), 0);
  ASSERT_FALSE(set_aside.IsEmpty());
  EXPECT_EQ(std::string(set_aside.c_str()).rfind(journal_ + ".set-aside-", 0), 0u)
      << set_aside.c_str();
  // Its header names the database it was written for; the test databases
  // record no identity to say more.
  EXPECT_EQ(std::string(text.c_str()),
            "The journal " + journal_ + " was not written for the database " + data_ +
                " as its files are now: its files were replaced or changed since it was written, "
                "or it belongs to another database (it was written for the database at " + other +
                "). It holds 1 complete save that this database does not have: the changes made "
                "wherever it was written. Nothing of it was written into the database. It was "
                "set aside as " + set_aside.c_str() +
                " (kept, not deleted); the database opens as its files are. If the copy of the "
                "database it was written for (one this program kept, whose name holds "
                "\"-kept-\", or one on another computer) lacks those "
                "changes, put this file beside that copy, named as its data file with \".jnl\" "
                "added, and open it there; they cannot be written into this version. Otherwise it "
                "can be deleted.");
  // Kept, not replayed: the files as they were, the journal whole under its
  // new name, nothing left waiting.
  EXPECT_EQ(ReadAll(data_), data_before);
  EXPECT_EQ(ReadAll(index_), index_before);
  EXPECT_EQ(ReadAll(set_aside.c_str()), journal_bytes);
  EXPECT_FALSE(Exists(journal_));
  EXPECT_FALSE(HasInterruptedSave(data_.c_str()));
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 0);
}

// Another database's journal that cannot be set aside (its medium refuses
// the rename and the link): nothing of it is written, the database opens
// read-only, and that is said to be the cause, not a save of this
// database's waiting. Once it can be moved the next open sets it aside.
TEST_F(SaveRecoveryTest, AJournalOfAnotherDatabaseThatCannotBeSetAsideIsTheReadOnlyCause) {
  const std::string other = Path("other.ehd");
  {
    auto db = savetest::OpenPair(other);
    ASSERT_TRUE(db);
    ASSERT_TRUE(savetest::AddRecord(db.get(), 99));
  }
  CrashAfterCommit(other, 0, 0);
  std::filesystem::copy_file(other + ".jnl", journal_);
  const std::vector<unsigned char> journal_bytes = ReadAll(journal_);
  const std::vector<unsigned char> data_before = ReadAll(data_);
  const std::vector<unsigned char> index_before = ReadAll(index_);
  {
    FileInPlace pinned(journal_);
    if (!pinned.mounted()) GTEST_SKIP() << "this user may not mount (" << pinned.why() << ")";
    DatabaseOpenLock open_lock;
    EXPECT_EQ(open_lock.Prepare(data_.c_str()), 1);
    EXPECT_TRUE(open_lock.ForeignJournalStays());
    EXPECT_FALSE(open_lock.MayOpenWritable());
    EXPECT_TRUE(open_lock.SetAsideJournalPath().IsEmpty());
    EXPECT_EQ(std::string(open_lock.RecoveryText().c_str()),
              data_ + ": the journal " + journal_ +
                  " was not written for this database as its files are now, and it could not be "
                  "set aside (Cannot set the journal " + journal_ + " aside: " +
                  gxIoCauseText(EBUSY) +
                  "); nothing of it was written. The database opens read-only");
    EXPECT_EQ(ReadAll(data_), data_before);
    EXPECT_EQ(ReadAll(index_), index_before);
    EXPECT_EQ(ReadAll(journal_), journal_bytes);
  }
  DatabaseOpenLock open_lock;
  EXPECT_EQ(open_lock.Prepare(data_.c_str()), 0);
  EXPECT_FALSE(open_lock.ForeignJournalStays());
  EXPECT_TRUE(open_lock.MayOpenWritable());
  EXPECT_FALSE(open_lock.SetAsideJournalPath().IsEmpty());
  EXPECT_FALSE(Exists(journal_));
}

// What an earlier build of this program reads of a journal before it
// replays one (its journal reader, kept here as it was): the file count at
// offset 16, which must be 1 or 2, and then each name. A journal that fails
// it is refused as one written for files of other names: the database
// opens read-only and the journal is left as it is. Its replay also needed
// version 1 at offset 8. A journal of this build fails both, so an earlier
// build never writes a byte of it into the files, nor removes it.
bool EarlierBuildReadsNames(const std::string& journal) {
  const std::vector<unsigned char> j = ReadBytes(journal, 0, 8192);
  if (j.size() < 24) return false;
  const std::uint32_t count = journal_test::U32(j, 16);
  if (count != 1 && count != 2) return false;
  std::size_t offset = 24;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (offset + 4 > j.size()) return false;
    const std::uint32_t len = journal_test::U32(j, offset);
    if (len < 1 || len > 4096 || offset + 4 + len > j.size()) return false;
    offset += 4 + len;
  }
  return true;
}

TEST_F(SaveRecoveryTest, AnEarlierBuildLeavesThisBuildsJournalAlone) {
  CrashAfterCommit(data_, 0, 0);
  EXPECT_FALSE(EarlierBuildReadsNames(journal_));
  const std::vector<unsigned char> j = ReadBytes(journal_, 0, 16);
  EXPECT_NE(journal_test::U32(j, 8), 1u);
  // The same transactions in an earlier build's own form pass its reader.
  const std::vector<unsigned char> all = ReadAll(journal_);
  const journal_test::Bytes earlier = journal_test::AsEarlierBuild(all);
  WriteText(journal_, std::string(earlier.begin(), earlier.end()));
  EXPECT_TRUE(EarlierBuildReadsNames(journal_));
}

// A file that begins as a journal but whose header cannot be read proves
// nothing and holds nothing that could be replayed: it is set aside, kept.
TEST_F(SaveRecoveryTest, AJournalWhoseHeaderCannotBeReadIsSetAside) {
  CrashAfterCommit(data_, 0, 0);
  WriteBytes(journal_, 30, {0xFF});  // inside the header: its checksum fails
  const std::vector<unsigned char> journal_bytes = ReadAll(journal_);
  const std::vector<unsigned char> data_before = ReadAll(data_);
  UString text;
  UString set_aside;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text, &set_aside), 0);
  ASSERT_FALSE(set_aside.IsEmpty());
  EXPECT_EQ(std::string(text.c_str()),
            "The journal " + journal_ + " of the database " + data_ +
                " cannot be read whole: its header cannot be read (it is damaged or cut short). "
                "It may hold saves that this database does not have. Nothing of it was written "
                "into the database. It was set aside as " + set_aside.c_str() +
                " (kept, not deleted); the database opens as its files are. This program cannot "
                "read it; keep it only to look into it, or delete it.");
  EXPECT_EQ(ReadAll(set_aside.c_str()), journal_bytes);
  EXPECT_EQ(ReadAll(data_), data_before);
  EXPECT_FALSE(Exists(journal_));
}

// A journal of the database that cannot be read whole (its first bytes
// damaged, or a record of a save before that save's commit) is never
// removed nor replayed: it is set aside whole and said, and the open goes
// on with the files as they are.
TEST_F(SaveRecoveryTest, AJournalThatCannotBeReadWholeIsSetAsideNotRemoved) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<unsigned char>& journal);
    const char* why;
  };
  const Case cases[] = {
      {"its first bytes damaged", [](std::vector<unsigned char>& j) { j.at(1) ^= 0x04; },
       "its header cannot be read (it is damaged or cut short)"},
      {"a sector of its save's first frame damaged",
       [](std::vector<unsigned char>& j) {
         const std::size_t frame = journal_test::HeaderLength(j);
         std::fill_n(j.begin() + static_cast<long>(frame + 1024), 512, 0xA5);
       },
       "a record in it is damaged, before a save that follows it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& file : {data_, index_, journal_}) ::unlink(file.c_str());
    ASSERT_TRUE(savetest::OpenPair(data_));
    CrashAfterCommit(data_, 0, 0);
    std::vector<unsigned char> journal = ReadAll(journal_);
    c.damage(journal);
    WriteBytes(journal_, 0, journal);
    const std::vector<unsigned char> data_before = ReadAll(data_);
    DatabaseOpenLock open;
    EXPECT_EQ(open.Prepare(data_.c_str()), 0);
    const UString& set_aside = open.SetAsideJournalPath();
    ASSERT_FALSE(set_aside.IsEmpty()) << open.RecoveryText().c_str();
    EXPECT_EQ(std::string(open.RecoveryText().c_str())
                  .rfind("The journal " + journal_ + " of the database " + data_ +
                             " cannot be read whole: " + c.why + ". It may hold saves that this "
                             "database does not have. Nothing of it was written into the "
                             "database. It was set aside as " + set_aside.c_str(),
                         0),
              0u)
        << open.RecoveryText().c_str();
    EXPECT_TRUE(open.MayOpenWritable());
    EXPECT_EQ(ReadAll(set_aside.c_str()), journal);
    EXPECT_EQ(ReadAll(data_), data_before);
    EXPECT_FALSE(Exists(journal_));
    ::unlink(set_aside.c_str());
  }
}

// What a checkpoint or a replay leaves at the journal's name (its magic
// zeroed) holds nothing: no save waits, nothing is said, and the
// registration removes it. A file of the user's that holds anything else
// there is left as it is and keeps the database read-only, said.
TEST_F(SaveRecoveryTest, AnEmptiedJournalIsNoSaveAFileThatIsNoJournalIsLeftAndSaid) {
  CrashAfterCommit(data_, 0, 0);
  std::vector<unsigned char> emptied = ReadAll(journal_);
  std::fill_n(emptied.begin(), 8, 0);
  WriteBytes(journal_, 0, emptied);
  {
    DatabaseOpenLock open;
    EXPECT_EQ(open.Prepare(data_.c_str()), 0);
    EXPECT_TRUE(open.RecoveryText().IsEmpty()) << open.RecoveryText().c_str();
    EXPECT_TRUE(open.MayOpenWritable());
    EXPECT_EQ(ReadAll(journal_), emptied);
    auto db = savetest::OpenPair(data_);
    ASSERT_TRUE(db);
    ASSERT_EQ(RegisterOpenDatabase(db.get(), data_.c_str(), nullptr, nullptr), kLockTaken);
    EXPECT_FALSE(Exists(journal_));
    UnregisterOpenDatabase(db.get());
  }
  WriteText(journal_, "the user's own notes", 0600);
  DatabaseOpenLock open;
  EXPECT_EQ(open.Prepare(data_.c_str()), 1);
  EXPECT_TRUE(open.ForeignJournalStays());
  EXPECT_FALSE(open.MayOpenWritable());
  EXPECT_EQ(std::string(open.RecoveryText().c_str()),
            journal_ + " is a regular file of yours that is not a journal of this program, at "
                       "the name where this program keeps the journal of " + data_ +
                ". It was left as it is, and the database " + data_ +
                " opens read-only: without its journal there no change of it could be saved "
                "safely. If you do not need it, remove it (or move it elsewhere) and open the "
                "database again.");
  EXPECT_EQ(ReadText(journal_), "the user's own notes");
}

// Another user's database, readable (a pair at 0644 in a shared folder, a
// copy someone sent): it opens read-only as it is, saying whose it is and
// what to do; no lock of the user's is left in that folder, and its index
// is read, not refused.
TEST_F(SaveRecoveryTest, AnotherUsersDatabaseOpensReadOnlyWithoutALock) {
  {
    auto db = savetest::OpenPair(data_);
    ASSERT_TRUE(db);
    ASSERT_TRUE(savetest::AddRecord(db.get(), 7));
  }
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  for (const std::string& file : {data_, index_}) ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  const std::string data = data_;
  const std::string index = index_;
  EXPECT_EQ(RunAsNobody([&] {
              DatabaseOpenLock open;
              if (open.Prepare(data.c_str()) != 0) return 1;
              if (open.MayOpenWritable() || open.LockResult() == kLockTaken) return 2;
              if (std::string(open.ReadOnlyReason().c_str()) !=
                  "its files belong to another user, root; to change it, copy its files to a "
                  "folder of your own and open them there") {
                return 3;
              }
              UString error;
              std::unique_ptr<gxObjectDatabase> writable(
                  OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
              if (writable != nullptr) return 4;
              std::unique_ptr<gxObjectDatabase> db(
                  OpenObjectDatabase(data.c_str(), index.c_str(), 0, error));
              if (db == nullptr) return 5;
              const savetest::Contents c = savetest::ReadContents(db.get());
              return c.ok && c.records == std::set<long>{7} ? 0 : 6;
            }),
            0);
  EXPECT_FALSE(Exists(data_ + ".lock"));
}

TEST_F(SaveRecoveryTest, JournalFileNamesAreChecked) {
  CrashAfterCommit(data_, 0, 0);
  UString reason("old");
  EXPECT_TRUE(CheckJournalFileNames(data_.c_str(), journal_.c_str(), reason));
  EXPECT_TRUE(reason.IsEmpty());
  // The same files named another way.
  const std::string roundabout = dir_ + "/./sub/../db.ehd";
  EXPECT_TRUE(CheckJournalFileNames(roundabout.c_str(), journal_.c_str(), reason));

  const std::string bad_names = "names files that are not this database";
  // The header and the first records; the rest of the file is zeros.
  const std::vector<unsigned char> good = ReadBytes(journal_, 0, 8192);
  struct Damage {
    std::int64_t offset;
    std::vector<unsigned char> bytes;
  };
  const Damage damages[] = {
      {24, {0, 0, 0, 0}},        // no file
      {24, {3, 0, 0, 0}},        // three files
      {44, {0, 0, 0, 0}},        // an empty name
      {44, {0x01, 0x10, 0, 0}},  // a name longer than 4,096 bytes
  };
  for (const Damage& d : damages) {
    WriteText(journal_, std::string(good.begin(), good.end()));
    WriteBytes(journal_, d.offset, d.bytes);
    EXPECT_FALSE(CheckJournalFileNames(data_.c_str(), journal_.c_str(), reason)) << d.offset;
    EXPECT_EQ(std::string(reason.c_str()), journal_ + " " + bad_names);
  }
  // Another file's name, in a header that is whole.
  std::vector<unsigned char> other_name = good;
  other_name[48] = 'X';
  journal_test::ResealHeader(other_name);
  WriteText(journal_, std::string(other_name.begin(), other_name.end()));
  EXPECT_FALSE(CheckJournalFileNames(data_.c_str(), journal_.c_str(), reason));
  EXPECT_EQ(std::string(reason.c_str()), journal_ + " " + bad_names);
  // The same database in another folder: not the names it gives.
  WriteText(journal_, std::string(good.begin(), good.end()));
  const std::string elsewhere = Path("elsewhere/db.ehd");
  EXPECT_FALSE(CheckJournalFileNames(elsewhere.c_str(), journal_.c_str(), reason));

  const std::string missing = Path("missing.jnl");
  EXPECT_FALSE(CheckJournalFileNames(data_.c_str(), missing.c_str(), reason));
  EXPECT_EQ(std::string(reason.c_str()), "cannot read " + missing);
}

TEST_F(SaveRecoveryTest, FilesThatCannotBeWrittenLeaveTheSaveWaiting) {
  CrashAfterCommit(data_, 0, 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  ASSERT_EQ(chmod(data_.c_str(), 0644), 0);
  ASSERT_EQ(chmod(journal_.c_str(), 0644), 0);
  // The lock file is the unprivileged user's own: only the files of the
  // pair and the journal are out of reach.
  ASSERT_EQ(lchown((data_ + ".lock").c_str(), 65534, 65534), 0);
  const std::string data = data_;
  EXPECT_EQ(RunAsNobody([data] {
              UString text;
              int rc = RecoverInterruptedSave(data.c_str(), text);
              UString expected =
                  PendingSaveMessage(data.c_str(), PendingSaveCause::kCannotWrite, UString());
              return rc == 1 && text == expected ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(IsJournalFile(journal_.c_str()));
}

TEST_F(SaveRecoveryTest, ALinkedFileNamesTheFileAndTheCauseAndNothingIsWritten) {
  CrashAfterCommit(data_, 0, 0);
  const std::vector<unsigned char> journal_bytes = ReadAll(journal_);
  // The replay never writes through a symbolic link.
  ASSERT_EQ(std::rename(index_.c_str(), Path("real.ehx").c_str()), 0);
  ASSERT_EQ(symlink(Path("real.ehx").c_str(), index_.c_str()), 0);
  const std::vector<unsigned char> index_before = ReadAll(Path("real.ehx"));
  UString text;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 1);
  const std::string said(text.c_str());
  EXPECT_EQ(said, std::string(PendingSaveMessage(data_.c_str(), PendingSaveCause::kLinkedFile,
                                                 UString(index_.c_str()))
                                  .c_str()));
  EXPECT_NE(said.find(index_ + " is a symbolic link"), std::string::npos) << said;
  EXPECT_NE(said.find("nothing was written"), std::string::npos) << said;
  EXPECT_EQ(ReadAll(journal_), journal_bytes);
  EXPECT_EQ(ReadAll(Path("real.ehx")), index_before);

  DatabaseOpenLock open_lock;
  EXPECT_EQ(open_lock.Prepare(data_.c_str()), 1);
  EXPECT_FALSE(open_lock.MayOpenWritable());
  open_lock.Release();
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 0);
}

// The database files' inodes, whose writes FailDatabaseWrites fails.
struct stat g_failing_data;
struct stat g_failing_index;

int FailDatabaseWrites(gxFileFaultOperation operation, int fd, std::uint64_t, std::size_t) {
  struct stat st;
  if (operation != gxFileFaultWrite || fstat(fd, &st) != 0) return 0;
  for (const struct stat* f : {&g_failing_data, &g_failing_index}) {
    if (st.st_dev == f->st_dev && st.st_ino == f->st_ino) return ENOSPC;
  }
  return 0;
}

// A journal that is the database's own but cannot be written in (the disk
// is full) stops the open with the cause; the journal is kept whole for the
// next open and the lock is not kept.
TEST_F(SaveRecoveryTest, AReplayThatFailsKeepsTheJournalAndAbandonsTheOpen) {
  // The save's commit reached the journal, its pages not the files.
  const std::vector<unsigned char> data_before = ReadAll(data_);
  const std::vector<unsigned char> index_before = ReadAll(index_);
  CrashAfterCommit(data_, 0, 0);
  WriteText(data_, std::string(data_before.begin(), data_before.end()));
  WriteText(index_, std::string(index_before.begin(), index_before.end()));
  const std::vector<unsigned char> journal_bytes = ReadAll(journal_);
  ASSERT_EQ(stat(data_.c_str(), &g_failing_data), 0);
  ASSERT_EQ(stat(index_.c_str(), &g_failing_index), 0);
  gxFileSetFaultHook(FailDatabaseWrites);
  UString text;
  const int recovery = RecoverInterruptedSave(data_.c_str(), text);
  DatabaseOpenLock open_lock;
  const int prepared = open_lock.Prepare(data_.c_str());
  const bool held = open_lock.Held();
  gxFileSetFaultHook(nullptr);

  EXPECT_EQ(recovery, -1);
  const std::string said(text.c_str());
  EXPECT_EQ(said.rfind("Cannot finish the interrupted save in " + journal_ + ": ", 0), 0u) << said;
  EXPECT_NE(said.find("Cannot write " + data_), std::string::npos) << said;
  EXPECT_EQ(ReadAll(journal_), journal_bytes);
  EXPECT_EQ(prepared, -1);
  EXPECT_FALSE(held);  // dropped at once
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 0);
  EXPECT_EQ(ReadAll(data_), data_before);

  // With room again the next open finishes the save.
  UString again;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), again), 0) << again.c_str();
  EXPECT_EQ(std::string(again.c_str()), "finished a save of " + data_ + " that was interrupted");
  EXPECT_FALSE(HasInterruptedSave(data_.c_str()));
}

TEST_F(SaveRecoveryTest, TheOpenRoadRecoversUnderTheLockBeforeAnyCredential) {
  // An interrupted replacement of the pair: the index is already the new
  // one, the data file (whose header an unlock would read) still the old.
  const std::string new_data = Path("db.v2-upgrade.ehd");
  {
    auto db = savetest::OpenPair(new_data);
    ASSERT_TRUE(db);
    for (long n = 0; n < 8; ++n) ASSERT_TRUE(savetest::AddRecord(db.get(), n));
    ASSERT_TRUE(savetest::WriteSlot(db->DataFile(), savetest::ReadContents(db.get()).checksum));
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Not inside a save: the current save number is -1 (whatever a test of
    // another suite run before it in this process left there).
    savetest::g_current_save = -1;
    savetest::g_crash_step = kStepSwapIndexReplaced;
    savetest::g_crash_in_save = -1;
    SetSaveStepHook(savetest::CrashAtStep);
    UString e;
    SwapInDatabaseFiles(data_.c_str(), index_.c_str(), new_data.c_str(),
                        Path("db.v2-upgrade.ehx").c_str(), e);
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), kCrashBeforeRenameExitCode);

  const std::string data = data_;
  savetest::PipedChild other_program([data] {
    DatabaseOpenLock other;
    other.Prepare(data.c_str());
    return other.LockResult() == kLockHeldElsewhere && !other.MayOpenWritable() ? 0 : 1;
  });
  DatabaseOpenLock open_lock;
  EXPECT_EQ(open_lock.Prepare(data_.c_str()), 0);
  EXPECT_EQ(std::string(open_lock.RecoveryText().c_str()),
            "finished an interrupted change (v2-upgrade) of " + data_);
  EXPECT_EQ(open_lock.LockResult(), kLockTaken);
  EXPECT_TRUE(open_lock.MayOpenWritable());
  // The data file is already the one that stays, and nobody else can start
  // a change before this program has opened it.
  AfterCrash a = OpenAfterCrash(data_);
  EXPECT_TRUE(a.ok) << a.problem;
  EXPECT_EQ(a.saves, 2);
  EXPECT_EQ(other_program.Run(), 0);

  // The open road registers (its own reference) and then lets go of this one.
  auto db = savetest::OpenPair(data_);
  ASSERT_TRUE(db);
  EXPECT_EQ(RegisterOpenDatabase(db.get(), data_.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 2);
  open_lock.Release();
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 1);
  UnregisterOpenDatabase(db.get());
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 0);
}

}  // namespace

class MovedJournalTest : public SaveRecoveryTest {
 protected:
  // The pair with a pending journal whose save 2 is only in the journal.
  void LeavePendingSave() {
    CrashAfterCommit(data_, 0, 1);
    const std::vector<unsigned char> data_before = ReadAll(data_);
    const std::vector<unsigned char> index_before = ReadAll(index_);
    CrashAfterCommit(data_, 2, 2);
    WriteText(data_, std::string(data_before.begin(), data_before.end()));
    WriteText(index_, std::string(index_before.begin(), index_before.end()));
    ASSERT_TRUE(HasInterruptedSave(data_.c_str()));
    while (LockReferenceCount(data_.c_str()) > 0) UnlockDatabaseFile(data_.c_str());
  }
  // Moves the pair, its journal and its lock file to to_dir under base.
  void MoveAll(const std::string& to_dir, const std::string& base) {
    std::filesystem::create_directories(to_dir);
    for (const char* ext : {".ehd", ".ehx", ".ehd.jnl", ".ehd.lock"}) {
      const std::string from = dir_ + "/db" + ext;
      if (!Exists(from)) continue;
      ASSERT_EQ(std::rename(from.c_str(), (to_dir + "/" + base + ext).c_str()), 0) << ext;
    }
  }
};

TEST_F(MovedJournalTest, AJournalMovedWithItsDatabaseIsReplayedWhereItIsNow) {
  LeavePendingSave();
  // Another folder, as a disk mounted under another name sees it: the
  // journal still names the old absolute paths.
  const std::string moved_dir = dir_ + "/mounted-elsewhere";
  MoveAll(moved_dir, "db");
  const std::string moved = moved_dir + "/db.ehd";

  UString text;
  EXPECT_EQ(RecoverInterruptedSave(moved.c_str(), text), 0) << text.c_str();
  EXPECT_EQ(std::string(text.c_str()), "finished a save of " + moved + " that was interrupted");
  EXPECT_FALSE(Exists(moved + ".jnl"));
  AfterCrash a = OpenAfterCrash(moved);
  EXPECT_TRUE(a.ok) << a.problem;
  EXPECT_EQ(a.saves, 3);  // save 2 was only in the journal
  // Nothing was written at the old place.
  EXPECT_FALSE(Exists(data_));
  EXPECT_FALSE(Exists(index_));
}

TEST_F(MovedJournalTest, AJournalRenamedWithItsFilesIsStillTheirs) {
  LeavePendingSave();
  // The files and the journal renamed together: the journal's names are no
  // longer theirs, but the files are the ones it was made for.
  const std::string moved_dir = dir_ + "/renamed";
  MoveAll(moved_dir, "renamed");
  const std::string moved = moved_dir + "/renamed.ehd";
  UString text;
  EXPECT_EQ(RecoverInterruptedSave(moved.c_str(), text), 0) << text.c_str();
  EXPECT_EQ(std::string(text.c_str()), "finished a save of " + moved + " that was interrupted");
  EXPECT_FALSE(Exists(moved + ".jnl"));
  AfterCrash a = OpenAfterCrash(moved);
  EXPECT_TRUE(a.ok) << a.problem;
  EXPECT_EQ(a.saves, 3);
}

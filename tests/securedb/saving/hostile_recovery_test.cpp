// Opening a database beside files that someone else put there: a journal or
// a swap marker planted by another user in a shared (sticky, world-writable)
// folder, a FIFO at the journal's name, and the same database reached under
// a second name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "storage/gx_journal.h"
#include "tests/securedb/save_test_db.h"
#include "tests/storage/journal_test_format.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

void WriteAllBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class HostileRecoveryTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("vault.ehd");
    index_ = Path("vault.ehx");
    journal_ = data_ + ".jnl";
    auto db = savetest::OpenPair(data_);
    ASSERT_TRUE(db);
    for (long n = 1; n <= 12; ++n) ASSERT_TRUE(savetest::AddRecord(db.get(), n));
    ASSERT_EQ(db->Close(), 0);
  }

  // A journal in the documented format whose committed transaction would
  // empty the data file: what another user can write from the format alone.
  Bytes EmptyingJournal() {
    const std::string scratch = Path("scratch.ehd");
    const Bytes data_before = ReadAll(data_);
    Bytes recipe;
    {
      gxDatabase db;
      EXPECT_EQ(db.Open(data_.c_str(), 1), 0);
      gxJournal j;
      EXPECT_EQ(j.Open((scratch + ".jnl").c_str(), data_.c_str()), 0);
      EXPECT_EQ(j.AttachFile(&db, 1 << 20), 0);
      EXPECT_EQ(j.Begin(), 0);
      const Bytes zeros(4096, 0);
      EXPECT_EQ(db.Write(zeros.data(), zeros.size(), 0), 0);  // the file header
      EXPECT_EQ(j.Commit(1), 0);
      recipe = ReadAll(scratch + ".jnl");
    }
    WriteAllBytes(data_, data_before);
    unlink((scratch + ".jnl").c_str());
    return recipe;
  }

  // Lets every user create files in the folder, as in /tmp.
  void ShareFolder() { ASSERT_EQ(chmod(dir_.c_str(), 01777), 0); }

  std::string data_, index_, journal_;
};

// Another user writes a journal beside the database before its owner opens
// it. Nothing of it is used and nothing is written: the database opens
// read-only, and the user is told what stands there and whose it is.
TEST_F(HostileRecoveryTest, AJournalPlantedByAnotherUserIsNotReplayed) {
  const Bytes recipe = EmptyingJournal();
  ASSERT_FALSE(recipe.empty());
  ShareFolder();
  const std::string journal = journal_;
  ASSERT_EQ(RunAsNobody([&journal, &recipe] {
              WriteAllBytes(journal, recipe);
              return chmod(journal.c_str(), 0644) == 0 ? 0 : 1;
            }),
            0);
  ASSERT_TRUE(IsJournalFile(journal_.c_str()));
  const Bytes data_before = ReadAll(data_);
  const Bytes index_before = ReadAll(index_);

  DatabaseOpenLock open;
  EXPECT_EQ(open.Prepare(data_.c_str()), 1);
  EXPECT_EQ(std::string(open.RecoveryText().c_str()),
            journal_ + " is a regular file that belongs to another user, nobody, at the name "
                       "where this program keeps the journal of " + data_ +
                ". It was left as it is, and the database " + data_ +
                " opens read-only: without its journal there no change of it could be saved "
                "safely. Ask nobody (its owner) or an administrator to remove it, or copy the "
                "database's files to a folder of your own and open them there.");
  EXPECT_EQ(std::string(open.ReadOnlyReason().c_str()),
            journal_ + " (a regular file that belongs to another user, nobody) holds the name "
                       "where this program keeps the journal of " + data_);
  EXPECT_TRUE(open.ForeignJournalStays());
  EXPECT_FALSE(open.MayOpenWritable());
  EXPECT_EQ(ReadAll(data_), data_before);
  EXPECT_EQ(ReadAll(index_), index_before);
  EXPECT_EQ(ReadAll(journal_), recipe);
  open.Release();
  EXPECT_NE(savetest::OpenPair(data_, 0), nullptr) << "it can be read";

  UString text;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 1);
  EXPECT_EQ(ReadAll(data_), data_before);
}

// A swap marker and a replacement pair planted by another user would move
// their files over the database.
TEST_F(HostileRecoveryTest, AReplacementPlantedByAnotherUserIsNotMovedIn) {
  ShareFolder();
  const std::string new_data = ReplacementDataPath(data_.c_str(), ".change").c_str();
  const std::string new_index = ReplacementIndexPath(data_.c_str(), ".change").c_str();
  const std::string marker = SwapMarkerPath(new_data.c_str()).c_str();
  ASSERT_EQ(RunAsNobody([&] {
              WriteText(new_data, "not a database", 0644);
              WriteText(new_index, "not an index", 0644);
              WriteText(marker, kSwapMarkerText, 0644);
              return 0;
            }),
            0);
  const Bytes data_before = ReadAll(data_);
  const Bytes index_before = ReadAll(index_);
  DatabaseOpenLock open;
  EXPECT_EQ(open.Prepare(data_.c_str()), 1);
  EXPECT_NE(std::string(open.RecoveryText().c_str()).find(marker + " is a regular file that "
                                                          "belongs to another user, nobody"),
            std::string::npos)
      << open.RecoveryText().c_str();
  EXPECT_FALSE(open.MayOpenWritable());
  EXPECT_EQ(ReadAll(data_), data_before);
  EXPECT_EQ(ReadAll(index_), index_before);
  EXPECT_TRUE(Exists(marker));
}

// A FIFO at the journal's name: every open used to wait for a writer
// forever. It is no journal, and never waited on: the database opens
// read-only, as no save could keep its journal there.
TEST_F(HostileRecoveryTest, AFifoAtTheJournalNameDoesNotBlockTheOpen) {
  ASSERT_EQ(mkfifo(journal_.c_str(), 0600), 0);
  const std::string data = data_;
  const int status = RunInChild([&data] {
    alarm(60);  // a blocked open ends the child, and the test fails
    DatabaseOpenLock open;
    if (open.Prepare(data.c_str()) != 1) return 1;
    if (open.MayOpenWritable()) return 2;
    if (std::string(open.RecoveryText().c_str()).find(" is a named pipe of yours, ") ==
        std::string::npos) {
      return 3;
    }
    auto db = savetest::OpenPair(data, 0);
    if (!db) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
  struct stat st;
  ASSERT_EQ(lstat(journal_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The lock of a database is met under every name of its data file: a
// hard link to it cannot take a second lock while another program holds
// it. (A symbolic link at a database's name is never opened nor locked
// through: the link the user chose is resolved before the lock is taken.)
TEST_F(HostileRecoveryTest, TwoNamesOfOneDatabaseCannotBothTakeTheLock) {
  const std::string hard = Path("hard.ehd");
  ASSERT_EQ(link(data_.c_str(), hard.c_str()), 0);
  const std::string* names[] = {&data_, &hard};
  for (const std::string* held_as : names) {
    SCOPED_TRACE(*held_as);
    savetest::LockHolderChild holder;
    char reply = 0;
    holder.Start(*held_as, &reply);
    ASSERT_EQ(reply, 'y');
    for (const std::string* other : names) {
      SCOPED_TRACE(*other);
      UString error;
      EXPECT_EQ(LockDatabaseFile(other->c_str(), error), kLockHeldElsewhere);
      EXPECT_EQ(std::string(error.c_str()),
                "The database " + *other + " is open in another program");
    }
    holder.Release();
  }
  // Once free, any name takes it, and the lock is dropped again in full.
  UString error;
  ASSERT_EQ(LockDatabaseFile(data_.c_str(), error), kLockTaken);
  UnlockDatabaseFile(data_.c_str());
  ASSERT_EQ(LockDatabaseFile(hard.c_str(), error), kLockTaken);
  UnlockDatabaseFile(hard.c_str());
}

}  // namespace

// A journal in the database's own name, made from the format alone, whose
// records claim more than they hold: a transaction without frames that
// would make the data file 1 TiB long, and a start-state record of
// 0xFFFFFFF0 entries behind a sparse tail. The open's recovery takes
// seconds, allocates nothing from the claims, grows no file, and the
// database then opens.
TEST_F(HostileRecoveryTest, AJournalClaimingHugeSizesOrCountsNeitherGrowsTheFileNorStopsTheOpen) {
  const Bytes recipe = EmptyingJournal();
  ASSERT_GT(recipe.size(), 44u);
  const Bytes header(recipe.begin(),
                     recipe.begin() + static_cast<long>(journal_test::HeaderLength(recipe)));
  const std::uint32_t id = journal_test::U32(recipe, 12);
  auto record = [&](const char* magic, std::uint32_t count) {
    Bytes r(magic, magic + 4);
    journal_test::Append32(r, id);
    journal_test::Append32(r, 1);
    journal_test::Append32(r, count);
    return r;
  };
  struct Claim {
    const char* what;
    Bytes journal;
    std::uint64_t sparse_size;
  };
  std::vector<Claim> claims;
  {
    Bytes j = header;
    Bytes commit = record("WCMT", 1);
    for (int i = 0; i < 8; ++i) commit.push_back(i == 5 ? 1 : 0);  // 2^40
    commit.insert(commit.end(), 4, 0);
    const std::size_t at = j.size();
    j.insert(j.end(), commit.begin(), commit.end());
    journal_test::ResealCommit(j, at, 1);
    claims.push_back({"a commit without frames giving the data file 2^40 bytes", j, 0});
  }
  {
    Bytes j = header;
    const Bytes start = record("WSTA", 0xFFFFFFF0u);
    j.insert(j.end(), start.begin(), start.end());
    claims.push_back({"a start-state record of 0xFFFFFFF0 entries behind a sparse tail", j,
                      20 + 28 * std::uint64_t{0xFFFFFFF0u} + 4096});
  }
  const Bytes data_before = ReadAll(data_);
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.what);
    WriteAllBytes(journal_, c.journal);
    ASSERT_EQ(chmod(journal_.c_str(), 0600), 0);
    if (c.sparse_size != 0) {
      ASSERT_EQ(truncate(journal_.c_str(), static_cast<off_t>(c.sparse_size)), 0);
    }
    const std::string data = data_;
    const auto started = std::chrono::steady_clock::now();
    const int child = RunInChild([&data] {
      DatabaseOpenLock open;
      open.Prepare(data.c_str());
      CHILD_EXPECT(open.MayOpenWritable());
      auto db = savetest::OpenPair(data);
      CHILD_EXPECT(db != nullptr);
      return 0;
    });
    EXPECT_EQ(child, 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 20.0);
    EXPECT_EQ(ReadAll(data_), data_before);
    unlink(journal_.c_str());
  }
}

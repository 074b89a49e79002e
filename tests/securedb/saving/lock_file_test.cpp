// The database lock file: counted within the process, exclusive between
// processes (and between separate opens of the lock file), released when
// the holder ends, and telling "held by another program" apart from "could
// not lock".
#include "securedb/saving/files/lock_file.h"
#include "storage/io_cause.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "storage/file_handle.h"
#include "tests/securedb/save_test_child.h"
#include "tests/support/planted_entry.h"
#include "tests/support/temp_dir.h"

namespace {

class LockFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("db.ehd");
    lock_ = data_ + ".lock";
  }
  void TearDown() override {
    // Leave no reference behind for the next test.
    while (LockReferenceCount(data_.c_str()) > 0) UnlockDatabaseFile(data_.c_str());
    TempDirTest::TearDown();
  }
  std::string data_;
  std::string lock_;
};

using savetest::PipedChild;

TEST_F(LockFileTest, TakingTheLockCreatesAnEmptyOwnerOnlyFileAndCountsReferences) {
  UString error("stale text");
  EXPECT_EQ(LockDatabaseFile(data_.c_str(), error), kLockTaken);
  EXPECT_TRUE(error.IsEmpty());
  EXPECT_EQ(ModeOf(lock_), 0600u);
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 1);
  EXPECT_EQ(LockDatabaseFile(data_.c_str(), error), kLockTaken);
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 2);
  EXPECT_GE(FindLockEntry(data_.c_str()), 0);

  UnlockDatabaseFile(data_.c_str());
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 1);
  UnlockDatabaseFile(data_.c_str());
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 0);
  EXPECT_EQ(FindLockEntry(data_.c_str()), -1);
  // Never deleted, never written.
  EXPECT_TRUE(Exists(lock_));
  EXPECT_EQ(ReadText(lock_), "");
}

TEST_F(LockFileTest, AnotherProcessSeesTheDatabaseLockedWithAnOfdLockAtTheLockByte) {
  const std::string data = data_;
  const std::string lock = lock_;
  // The child is forked before the parent locks, so its registry is empty.
  PipedChild child([data, lock] {
    // The raw lock: a write lock on the one byte at 2^62, held by an open
    // file description (OFD locks report pid -1).
    int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return 10;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(gxLockByteOffset);
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return 11;
    if (fl.l_type != F_WRLCK || fl.l_pid != -1) return 12;
    struct flock before = {};
    before.l_type = F_WRLCK;
    before.l_whence = SEEK_SET;
    before.l_start = 0;
    before.l_len = static_cast<off_t>(gxLockByteOffset);
    if (fcntl(fd, F_OFD_GETLK, &before) != 0 || before.l_type != F_UNLCK) return 13;
    close(fd);

    UString error;
    if (LockDatabaseFile(data.c_str(), error) != kLockHeldElsewhere) return 14;
    if (!(error == ("The database " + data + " is open in another program").c_str())) return 15;
    if (LockReferenceCount(data.c_str()) != 0) return 16;
    return 0;
  });
  UString error;
  ASSERT_EQ(LockDatabaseFile(data_.c_str(), error), kLockTaken);
  EXPECT_EQ(child.Run(), 0);

  // Once released, another process gets it.
  UnlockDatabaseFile(data_.c_str());
  EXPECT_EQ(RunInChild([data] {
              UString e;
              return LockDatabaseFile(data.c_str(), e) == kLockTaken ? 0 : 1;
            }),
            0);
}

TEST_F(LockFileTest, ASecondOpenOfTheLockFileInThisProcessIsRefused) {
  // Classic POSIX locks would let the same process lock again; the OFD lock
  // refuses every other open file description.
  UString error;
  ASSERT_EQ(LockDatabaseFile(data_.c_str(), error), kLockTaken);
  gxFileHandle* other = gxFileOpen(lock_.c_str(), 1);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(gxFileLockByte(other, gxLockByteOffset), 1);
  // Closing that other handle must not end the registry's lock.
  gxFileClose(other);
  EXPECT_EQ(RunInChild([this] {
              gxFileHandle* h = gxFileOpen(lock_.c_str(), 1);
              int rc = gxFileLockByte(h, gxLockByteOffset);
              gxFileClose(h);
              return rc == 1 ? 0 : 1;
            }),
            0);
}

TEST_F(LockFileTest, TheLockEndsWithTheHoldingProcess) {
  savetest::LockHolderChild other;
  char c = 0;
  ASSERT_NO_FATAL_FAILURE(other.Start(data_, &c));
  ASSERT_EQ(c, 'y');
  UString error;
  EXPECT_EQ(LockDatabaseFile(data_.c_str(), error), kLockHeldElsewhere);
  other.Release();
  EXPECT_EQ(LockDatabaseFile(data_.c_str(), error), kLockTaken);
  EXPECT_TRUE(error.IsEmpty());
}

TEST_F(LockFileTest, ALockFileThatCannotBeOpenedIsAFailureNotAnotherHolder) {
  ASSERT_EQ(mkdir(lock_.c_str(), 0700), 0);
  UString error("old");
  EXPECT_EQ(LockDatabaseFile(data_.c_str(), error), kLockFailed);
  EXPECT_EQ(std::string(error.c_str()),
            "Cannot open " + lock_ + " to lock " + data_ + ": it is a folder");
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 0);
}

TEST_F(LockFileTest, AnUnwritableFolderIsAFailureForAnUnprivilegedUser) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string data = data_;
  EXPECT_EQ(RunAsNobody([data] {
              UString e;
              int rc = LockDatabaseFile(data.c_str(), e);
              return rc == kLockFailed &&
                             e == ("Cannot open " + data + ".lock to lock " + data +
                                   ": no permission (the file or its folder is read-only or "
                                   "belongs to another user)")
                                      .c_str()
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_FALSE(Exists(lock_));
}

// What is planted at the lock file's name in a folder everyone may write,
// and what the unprivileged user taking the lock is told. Only the user's
// own regular file is used; anything else stays as it was.
struct PlantedLockRow {
  const char* name;
  // Plants the entry at lock (target: a file a link may lead to).
  void (*plant)(const std::string& lock, const std::string& target);
  const char* told;  // after "Cannot open <lock> to lock <data>: "; empty: taken
};

void PlantOwnFile(const std::string& lock, const std::string&) {
  WriteText(lock, "", 0600);
  ASSERT_EQ(lchown(lock.c_str(), kPlantedUser, kPlantedUser), 0);
}
void PlantNothing(const std::string&, const std::string&) {}

const PlantedLockRow kPlantedLockRows[] = {
    {"Link", PlantLink, "it is a symbolic link"},
    {"DanglingLink", PlantDanglingLink, "it is a symbolic link"},
    {"NamedPipe", PlantFifo, "it is a named pipe"},
    {"Folder", PlantFolder, "it is a folder"},
    {"AnotherUsersFile", PlantOthersFile, "it belongs to another user"},
    {"OwnFile", PlantOwnFile, ""},
    {"Nothing", PlantNothing, ""},
};


class PlantedLockFileTest : public LockFileTest,
                            public ::testing::WithParamInterface<PlantedLockRow> {};

TEST_P(PlantedLockFileTest, OnlyTheUsersOwnRegularFileIsUsed) {
  const PlantedLockRow& row = GetParam();
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const std::string target = Path("elsewhere");
  row.plant(lock_, target);
  const std::string lock_before = EntryAt(lock_);
  const std::string target_before = EntryAt(target);
  const std::string data = data_;
  const std::string told = row.told[0] != '\0'
                               ? "Cannot open " + lock_ + " to lock " + data_ + ": " + row.told
                               : std::string();
  // The child says which check failed.
  EXPECT_EQ(RunAsNobody([data, told] {
              UString e("stale");
              const int rc = LockDatabaseFile(data.c_str(), e);
              // Asking never waits on a named pipe, and a refused entry holds no lock.
              const bool held = DatabaseLockIsHeld(data.c_str());
              if (told.empty()) return rc == kLockTaken && e.IsEmpty() && held ? 0 : 1;
              if (rc != kLockFailed) return 2;
              if (std::string(e.c_str()) != told) {
                std::fprintf(stderr, "told: %s\n", e.c_str());
                return 3;
              }
              return held ? 4 : 0;
            }),
            0);
  if (row.told[0] != '\0') {
    EXPECT_EQ(EntryAt(lock_), lock_before);
  } else {
    // The user's own lock file, made owner-only when it was missing.
    struct stat st;
    ASSERT_EQ(lstat(lock_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kPlantedUser);
  }
  EXPECT_EQ(EntryAt(target), target_before);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedLockFileTest, ::testing::ValuesIn(kPlantedLockRows),
                         [](const ::testing::TestParamInfo<PlantedLockRow>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(LockFileTest, ADatabaseInAFolderReachedByALinkIsLocked) {
  // The folder the user keeps the database in may be a link to a folder:
  // the user named it, so it is taken as given.
  ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(Path("real").c_str(), Path("linked").c_str()), 0);
  const std::string data = Path("linked") + "/db.ehd";
  UString error;
  EXPECT_EQ(LockDatabaseFile(data.c_str(), error), kLockTaken) << error.c_str();
  EXPECT_TRUE(DatabaseLockIsHeld(data.c_str()));
  EXPECT_EQ(ModeOf(Path("real") + "/db.ehd.lock"), 0600u);
  UnlockDatabaseFile(data.c_str());
  EXPECT_EQ(LockReferenceCount(data.c_str()), 0);
}

TEST_F(LockFileTest, ASymbolicLinkAtTheLockPathIsNotFollowed) {
  const std::string target = Path("elsewhere");
  ASSERT_EQ(symlink(target.c_str(), lock_.c_str()), 0);
  UString error;
  EXPECT_EQ(LockDatabaseFile(data_.c_str(), error), kLockFailed);
  EXPECT_FALSE(Exists(target));
}

// The lock byte is taken on the data file itself only when the regular
// file is at its name: through a symbolic link planted there, the file it
// leads to (another of the user's databases) is never opened nor locked,
// and a link that leads to nothing makes nothing.
TEST_F(LockFileTest, TheLockByteIsNeverTakenThroughALinkAtTheDataFilesName) {
  // Whether the lock byte of the file at path is held (by this process's
  // lock, through another open of the file).
  auto byte_held = [](const std::string& path) {
    gxFileHandle* h = gxFileOpen(path.c_str(), 0);
    const int held = h != nullptr ? gxFileByteIsLocked(h, gxLockByteOffset) : -1;
    gxFileClose(h);
    return held;
  };
  const std::string target = Path("other.ehd");
  WriteText(target, "another database of the user's", 0600);
  for (const std::string& leads_to : {target, Path("nowhere.ehd")}) {
    SCOPED_TRACE(leads_to);
    std::remove(data_.c_str());
    ASSERT_EQ(symlink(leads_to.c_str(), data_.c_str()), 0);
    UString error;
    ASSERT_EQ(LockDatabaseFile(data_.c_str(), error), kLockTaken) << error.c_str();
    EXPECT_EQ(byte_held(target), 0);
    EXPECT_FALSE(Exists(Path("nowhere.ehd")));
    UnlockDatabaseFile(data_.c_str());
  }
  // The regular file at the name carries the lock byte itself.
  std::remove(data_.c_str());
  WriteText(data_, "the database", 0600);
  UString error;
  ASSERT_EQ(LockDatabaseFile(data_.c_str(), error), kLockTaken) << error.c_str();
  EXPECT_EQ(byte_held(data_), 1);
  UnlockDatabaseFile(data_.c_str());
}

TEST_F(LockFileTest, NullPathsAndUnknownPaths) {
  UString error("old");
  EXPECT_EQ(LockDatabaseFile(nullptr, error), kLockFailed);
  EXPECT_TRUE(error.IsEmpty());
  EXPECT_EQ(LockDatabaseFile("", error), kLockFailed);
  UnlockDatabaseFile(nullptr);
  UnlockDatabaseFile(data_.c_str());  // not in the registry: ignored
  EXPECT_EQ(FindLockEntry(nullptr), -1);
}

TEST_F(LockFileTest, RelativeAndAbsolutePathsShareOneEntry) {
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  UString error;
  EXPECT_EQ(LockDatabaseFile("db.ehd", error), kLockTaken);
  EXPECT_EQ(LockDatabaseFile(data_.c_str(), error), kLockTaken);
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 2);
  UnlockDatabaseFile("db.ehd");
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 1);
  ASSERT_EQ(chdir(old_cwd), 0);
}

TEST_F(LockFileTest, TheHolderDropsOnlyItsOwnReference) {
  UString error;
  ASSERT_EQ(LockDatabaseFile(data_.c_str(), error), kLockTaken);
  {
    DatabaseLockHolder holder(data_.c_str());
    EXPECT_EQ(holder.Result(), kLockTaken);
    EXPECT_TRUE(holder.Held());
    EXPECT_EQ(LockReferenceCount(data_.c_str()), 2);
  }
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 1);
  UnlockDatabaseFile(data_.c_str());

  // Held by another process: the holder reports it and releases nothing.
  savetest::LockHolderChild other;
  char c = 0;
  ASSERT_NO_FATAL_FAILURE(other.Start(data_, &c));
  {
    DatabaseLockHolder holder(data_.c_str());
    EXPECT_EQ(holder.Result(), kLockHeldElsewhere);
    EXPECT_EQ(std::string(holder.ErrorText().c_str()),
              "The database " + data_ + " is open in another program");
  }
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 0);
  other.Release();
}

}  // namespace

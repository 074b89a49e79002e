// Replacing a database's file pair: the durable rename, the swap with its
// marker, real crashes before each rename (the VOSKET_TEST_CRASH_BEFORE_RENAME
// crash point) and after each step, and the recovery that finishes an
// interrupted swap.
#include "securedb/saving/commit/file_pair_swap.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "storage/io_cause.h"
#include "tests/securedb/save_test_db.h"
#include "tests/support/file_bytes.h"
#include "tests/support/folder_write_fault.h"
#include "tests/support/planted_entry.h"
#include "tests/support/temp_dir.h"

namespace {

using savetest::AddRecord;
using savetest::OpenPair;
using savetest::ReadContents;

// Runs fn in a child and returns its exit status, or 98 when it did not exit.
template <typename Fn>
int ExitStatusOf(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) {
    fn();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// Sets the crash-before-rename variable when the named step is reached.
const char* g_arm_at_step = nullptr;
void ArmCrashAtStep(const char* step) {
  if (g_arm_at_step != nullptr && std::string(step) == g_arm_at_step) {
    setenv(kCrashBeforeRenameVariable, "1", 1);
  }
}
// Ends the process as a crash right after the named step.
const char* g_crash_after_step = nullptr;
void CrashAfterStep(const char* step) {
  if (g_crash_after_step != nullptr && std::string(step) == g_crash_after_step) _exit(137);
}

class FilePairSwapTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    unsetenv(kCrashBeforeRenameVariable);
    data_ = Path("db.ehd");
    index_ = Path("db.ehx");
    new_data_ = Path("db.v2-upgrade.ehd");
    new_index_ = Path("db.v2-upgrade.ehx");
    marker_ = new_data_ + ".swap";
    MakePair(data_, 0);
    MakePair(new_data_, 100);
  }
  void TearDown() override {
    unsetenv(kCrashBeforeRenameVariable);
    TempDirTest::TearDown();
  }

  // A pair holding records first .. first + 9.
  static void MakePair(const std::string& data, long first) {
    auto db = OpenPair(data);
    ASSERT_TRUE(db);
    for (long n = first; n < first + 10; ++n) ASSERT_TRUE(AddRecord(db.get(), n));
    ASSERT_EQ(db->Flush(), 0);
  }

  // The first record number of the pair at data, or -1 when the pair is not
  // a consistent pair of ten records.
  static long PairHolds(const std::string& data) {
    auto db = OpenPair(data, 0);
    if (!db) return -1;
    savetest::Contents c = ReadContents(db.get());
    if (!c.ok || c.records.size() != 10) return -1;
    long first = *c.records.begin();
    return *c.records.rbegin() == first + 9 ? first : -1;
  }

  std::string data_, index_, new_data_, new_index_, marker_;
};

TEST_F(FilePairSwapTest, PathsOfAReplacementPair) {
  EXPECT_EQ(std::string(ReplacementDataPath("/a/b.c/db.ehd", ".rekey").c_str()),
            "/a/b.c/db.rekey.ehd");
  EXPECT_EQ(std::string(ReplacementIndexPath("/a/db.ehd", ".change").c_str()), "/a/db.change.ehx");
  EXPECT_EQ(std::string(SwapMarkerPath("/a/db.rekey.ehd").c_str()), "/a/db.rekey.ehd.swap");
  EXPECT_EQ(std::string(TemporarySwapMarkerPath("/a/db.rekey.ehd").c_str()),
            "/a/db.rekey.ehd.swap.tmp");
}

TEST_F(FilePairSwapTest, ASwapMovesTheNewPairOverTheOldAndLeavesNothingBehind) {
  UString error("old");
  ASSERT_EQ(SwapInDatabaseFiles(data_.c_str(), index_.c_str(), new_data_.c_str(),
                                new_index_.c_str(), error),
            0);
  EXPECT_TRUE(error.IsEmpty());
  EXPECT_EQ(PairHolds(data_), 100);
  EXPECT_FALSE(Exists(new_data_));
  EXPECT_FALSE(Exists(new_index_));
  EXPECT_FALSE(Exists(marker_));
  EXPECT_FALSE(Exists(marker_ + ".tmp"));
  EXPECT_FALSE(HasInterruptedSave(data_.c_str()));
}

TEST_F(FilePairSwapTest, DurableRenameReplacesTheTargetOrTellsWhy) {
  const std::string from = Path("from");
  const std::string to = Path("to");
  WriteText(from, "new");
  WriteText(to, "old");
  UString error("old text");
  EXPECT_EQ(DurableRename(from.c_str(), to.c_str(), error), 0);
  EXPECT_TRUE(error.IsEmpty());
  EXPECT_EQ(ReadText(to), "new");
  EXPECT_FALSE(Exists(from));

  EXPECT_EQ(DurableRename(from.c_str(), to.c_str(), error), -1);
  EXPECT_EQ(std::string(error.c_str()), "Cannot flush " + from + " to disk: " + gxIoCauseText(ENOENT));

  WriteText(from, "x");
  const std::string nowhere = Path("missing/to");
  EXPECT_EQ(DurableRename(from.c_str(), nowhere.c_str(), error), -1);
  EXPECT_EQ(std::string(error.c_str()),
            "Cannot rename " + from + " to " + nowhere + ": " + gxIoCauseText(ENOENT));
  EXPECT_EQ(ReadText(from), "x");

  // A disk that fails the flush: the cause is said, nothing is moved.
  {
    FolderWriteFault fault(Path(""), EIO);
    EXPECT_EQ(DurableRename(from.c_str(), to.c_str(), error), -1);
    EXPECT_GT(fault.injected(), 0);
  }
  EXPECT_EQ(std::string(error.c_str()), "Cannot flush " + from + " to disk: " + gxIoCauseText(EIO));
  EXPECT_EQ(ReadText(from), "x");
  EXPECT_EQ(ReadText(to), "new");
}

TEST_F(FilePairSwapTest, TheCrashVariableEndsTheProcessBeforeTheRename) {
  const std::string from = Path("from");
  const std::string to = Path("to");
  WriteText(from, "new");
  WriteText(to, "old");
  int status = ExitStatusOf([&] {
    setenv(kCrashBeforeRenameVariable, "1", 1);
    UString e;
    DurableRename(from.c_str(), to.c_str(), e);
  });
  EXPECT_EQ(status, 137);
  EXPECT_EQ(ReadText(to), "old");
  EXPECT_EQ(ReadText(from), "new");

  // Only exactly "1" counts.
  status = ExitStatusOf([&] {
    setenv(kCrashBeforeRenameVariable, "yes", 1);
    UString e;
    _exit(DurableRename(from.c_str(), to.c_str(), e) == 0 ? 0 : 1);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadText(to), "new");
}

// A crash before each durable rename of the swap (the variable is set as the
// step before it completes), and the open that follows.
struct RenameCrash {
  const char* arm_at;  // null: set before the swap starts (the first rename)
  bool marker_exists;  // after the crash
  bool index_moved;    // the new index had replaced the old one
  bool recovered_new;  // after recovery the database is the new pair
};

class SwapCrashTest : public FilePairSwapTest, public ::testing::WithParamInterface<RenameCrash> {};

TEST_P(SwapCrashTest, RecoveryFinishesOrLeavesTheOldPair) {
  const RenameCrash& p = GetParam();
  int status = ExitStatusOf([&] {
    g_arm_at_step = p.arm_at;
    SetSaveStepHook(ArmCrashAtStep);
    if (p.arm_at == nullptr) setenv(kCrashBeforeRenameVariable, "1", 1);
    UString e;
    SwapInDatabaseFiles(data_.c_str(), index_.c_str(), new_data_.c_str(), new_index_.c_str(), e);
    _exit(1);  // the crash point was not reached
  });
  ASSERT_EQ(status, 137);
  EXPECT_EQ(Exists(marker_), p.marker_exists);
  EXPECT_EQ(HasInterruptedSave(data_.c_str()), p.marker_exists);
  EXPECT_EQ(Exists(new_index_), !p.index_moved);
  EXPECT_TRUE(Exists(new_data_));  // the data file always moves last

  UString text;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 0);
  if (p.recovered_new) {
    EXPECT_EQ(std::string(text.c_str()), "finished an interrupted change (v2-upgrade) of " + data_);
    EXPECT_EQ(PairHolds(data_), 100);
    EXPECT_FALSE(Exists(marker_));
    EXPECT_FALSE(Exists(new_data_));
    EXPECT_FALSE(Exists(new_index_));
  } else {
    // Before the marker exists nothing is finished and the leftovers stay.
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(PairHolds(data_), 0);
    EXPECT_EQ(PairHolds(new_data_), 100);
    EXPECT_TRUE(Exists(marker_ + ".tmp"));
  }
  EXPECT_FALSE(HasInterruptedSave(data_.c_str()));
}

INSTANTIATE_TEST_SUITE_P(EachRename, SwapCrashTest,
                         ::testing::Values(RenameCrash{nullptr, false, false, false},
                                           RenameCrash{kStepSwapMarkerWritten, true, false, true},
                                           RenameCrash{kStepSwapIndexReplaced, true, true, true}));

TEST_F(FilePairSwapTest, ACrashAfterBothRenamesLeavesOnlyTheMarker) {
  int status = ExitStatusOf([&] {
    g_crash_after_step = kStepSwapDataReplaced;
    SetSaveStepHook(CrashAfterStep);
    UString e;
    SwapInDatabaseFiles(data_.c_str(), index_.c_str(), new_data_.c_str(), new_index_.c_str(), e);
  });
  ASSERT_EQ(status, 137);
  EXPECT_TRUE(Exists(marker_));
  UString text;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 0);
  EXPECT_EQ(std::string(text.c_str()), "finished an interrupted change (v2-upgrade) of " + data_);
  EXPECT_FALSE(Exists(marker_));
  EXPECT_EQ(PairHolds(data_), 100);
}

TEST_F(FilePairSwapTest, AFailedIndexRenameKeepsTheOldPairAndRemovesTheMarker) {
  // A folder cannot be replaced by a file.
  ASSERT_EQ(std::rename(index_.c_str(), Path("saved.ehx").c_str()), 0);
  ASSERT_EQ(mkdir(index_.c_str(), 0700), 0);
  WriteText(index_ + "/keep", "x");
  UString error;
  EXPECT_EQ(SwapInDatabaseFiles(data_.c_str(), index_.c_str(), new_data_.c_str(),
                                new_index_.c_str(), error),
            -1);
  EXPECT_EQ(std::string(error.c_str()),
            "Cannot rename " + new_index_ + " to " + index_ + ": " + index_ + " is a folder");
  EXPECT_FALSE(Exists(marker_));
  EXPECT_FALSE(HasInterruptedSave(data_.c_str()));
  EXPECT_EQ(PairHolds(new_data_), 100);
}

TEST_F(FilePairSwapTest, AFailedDataRenameIsFinishedByALaterOpen) {
  ASSERT_EQ(std::rename(data_.c_str(), Path("saved.ehd").c_str()), 0);
  ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
  WriteText(data_ + "/keep", "x");
  UString error;
  EXPECT_EQ(SwapInDatabaseFiles(data_.c_str(), index_.c_str(), new_data_.c_str(),
                                new_index_.c_str(), error),
            -1);
  EXPECT_EQ(std::string(error.c_str()),
            "Cannot rename " + new_data_ + " to " + data_ + ": " + data_ + " is a folder");
  EXPECT_TRUE(Exists(marker_));

  // While the data file cannot be written the change waits: read-only.
  UString text;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 1);
  EXPECT_EQ(std::string(text.c_str()),
            data_ +
                ": an interrupted change (v2-upgrade) is waiting to be finished, "
                "open the database with write access");
  EXPECT_TRUE(Exists(marker_));

  std::filesystem::remove_all(data_);
  ASSERT_EQ(std::rename(Path("saved.ehd").c_str(), data_.c_str()), 0);
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 0);
  EXPECT_EQ(PairHolds(data_), 100);
  EXPECT_FALSE(Exists(marker_));
}

TEST_F(FilePairSwapTest, SwapFailuresBeforeTheMarker) {
  UString error;
  const std::string missing = Path("none.v2-upgrade.ehd");
  EXPECT_EQ(SwapInDatabaseFiles(data_.c_str(), index_.c_str(), missing.c_str(), new_index_.c_str(),
                                error),
            -1);
  EXPECT_EQ(std::string(error.c_str()),
            "Cannot flush " + missing + " to disk: " + gxIoCauseText(ENOENT));

  ASSERT_EQ(mkdir((marker_ + ".tmp").c_str(), 0700), 0);
  EXPECT_EQ(SwapInDatabaseFiles(data_.c_str(), index_.c_str(), new_data_.c_str(),
                                new_index_.c_str(), error),
            -1);
  EXPECT_EQ(std::string(error.c_str()),
            "Cannot create " + marker_ + ".tmp: it is a folder");
  EXPECT_EQ(PairHolds(data_), 0);
  EXPECT_FALSE(Exists(marker_));
}

// What is planted at the temporary marker's name in a folder everyone may
// write; the unprivileged user's swap never writes to it, follows it or
// waits on it: it stops with the cause, and the old pair stays.
struct PlantedMarkerRow {
  const char* name;
  void (*plant)(const std::string& temporary, const std::string& target);
  const char* said;  // told after "Cannot create <temporary>: it "; null: the swap goes on
};

// A leftover of the user's own swap that ended before its rename.
void PlantMarkerOwnLeftover(const std::string& temporary, const std::string&) {
  WriteText(temporary, "half a line", 0600);
  ASSERT_EQ(lchown(temporary.c_str(), kPlantedUser, kPlantedUser), 0);
}

const PlantedMarkerRow kPlantedMarkerRows[] = {
    {"Link", PlantLink, "is a symbolic link"},
    {"NamedPipe", PlantFifo, "is a named pipe"},
    {"Folder", PlantFolder, "is a folder"},
    {"AnotherUsersFile", PlantOthersFile, "belongs to another user"},
    {"OwnLeftover", PlantMarkerOwnLeftover, nullptr},
};


class PlantedMarkerTest : public FilePairSwapTest,
                          public ::testing::WithParamInterface<PlantedMarkerRow> {};

TEST_P(PlantedMarkerTest, OnlyTheUsersOwnLeftoverIsReplaced) {
  const PlantedMarkerRow& row = GetParam();
  // The pairs are the unprivileged user's, in a folder everyone may write.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  for (const std::string& file : {data_, index_, new_data_, new_index_}) {
    ASSERT_EQ(lchown(file.c_str(), kPlantedUser, kPlantedUser), 0) << file;
  }
  const std::string temporary = marker_ + ".tmp";
  const std::string target = Path("elsewhere");
  row.plant(temporary, target);
  const std::string before = EntryAt(temporary);
  const std::string target_before = EntryAt(target);
  const std::string told =
      row.said != nullptr ? "Cannot create " + temporary + ": it " + row.said : "";
  const std::string data = data_, index = index_, new_data = new_data_, new_index = new_index_;
  EXPECT_EQ(RunAsNobody([&] {
              UString e;
              const int rc = SwapInDatabaseFiles(data.c_str(), index.c_str(), new_data.c_str(),
                                                 new_index.c_str(), e);
              if (std::string(e.c_str()) != told) {
                std::fprintf(stderr, "told: %s\n", e.c_str());
                return 1;
              }
              return rc == (told.empty() ? 0 : -1) ? 0 : 2;
            }),
            0);
  EXPECT_EQ(EntryAt(target), target_before);
  EXPECT_FALSE(Exists(marker_));
  // The pair is read back here as its owner.
  for (const std::string& file : {data_, index_}) {
    ASSERT_EQ(lchown(file.c_str(), 0, 0), 0) << file;
  }
  if (row.said != nullptr) {
    EXPECT_EQ(EntryAt(temporary), before);
    EXPECT_EQ(PairHolds(data_), 0);
  } else {
    EXPECT_FALSE(Exists(temporary));
    EXPECT_EQ(PairHolds(data_), 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedMarkerTest, ::testing::ValuesIn(kPlantedMarkerRows),
                         [](const ::testing::TestParamInfo<PlantedMarkerRow>& info) {
                           return std::string(info.param.name);
                         });

// Entries planted at every name a swap and its recovery use, in a folder
// everyone may write, each met by the unprivileged user's swap or open:
// nothing outside the database's own files changes (the planted entry's
// target keeps its bytes and inode), the planted entry is left alone, and
// what stopped the program is said for what it is.
struct Plant {
  const char* name;
  void (*plant)(const std::string& name, const std::string& target);
  const char* words;  // what it is, in the program's words
  bool users_own;     // the user's own regular file (a second name of one)
  // What it is and whose, as an open that meets it says, and whether it is
  // the user's (whose to remove) or another's (root, who runs the test).
  const char* entry_words;
  bool yours;
};

const Plant kPlants[] = {
    {"LinkToAFileOfTheUsers", PlantLink, "is a symbolic link", false, "a symbolic link of yours",
     true},
    {"LinkToAFolderOfTheUsers", PlantLinkToFolder, "is a symbolic link", false,
     "a symbolic link of yours", true},
    {"NamedPipe", PlantFifo, "is a named pipe", false, "a named pipe of yours", true},
    {"Folder", PlantFolder, "is a folder", false, "a folder of yours", true},
    {"AnotherUsersFile", PlantOthersFile, "belongs to another user", false,
     "a regular file that belongs to another user, root", false},
    {"SecondNameOfAFileOfTheUsers", PlantHardLink, "is a second name of a file kept elsewhere",
     true, "a regular file of yours that is a second name of a file kept elsewhere", true},
};

// The names: the swap's two markers, and, at the next open, a replacement
// file or the marker of each change.
enum class At { kTemporaryMarker, kMarker, kReplacementData, kReplacementIndex, kMarkerAtOpen };

struct Name {
  const char* name;
  At at;
  const char* change;  // the recovery rows' change
};

const Name kNames[] = {
    {"SwapsTemporaryMarker", At::kTemporaryMarker, ".v2-upgrade"},
    {"SwapsMarker", At::kMarker, ".v2-upgrade"},
    {"ChangeData", At::kReplacementData, ".change"},
    {"ChangeIndex", At::kReplacementIndex, ".change"},
    {"ChangeMarker", At::kMarkerAtOpen, ".change"},
    {"UpgradeData", At::kReplacementData, ".v2-upgrade"},
    {"UpgradeIndex", At::kReplacementIndex, ".v2-upgrade"},
    {"UpgradeMarker", At::kMarkerAtOpen, ".v2-upgrade"},
    {"RemoveUserData", At::kReplacementData, ".remove-user"},
    {"RemoveUserIndex", At::kReplacementIndex, ".remove-user"},
    {"RemoveUserMarker", At::kMarkerAtOpen, ".remove-user"},
    {"RekeyData", At::kReplacementData, ".rekey"},
    {"RekeyIndex", At::kReplacementIndex, ".rekey"},
    {"RekeyMarker", At::kMarkerAtOpen, ".rekey"},
};

class PlantedSwapNameTest : public FilePairSwapTest,
                            public ::testing::WithParamInterface<std::tuple<Name, Plant>> {};

TEST_P(PlantedSwapNameTest, ThePlantedEntryIsLeftAloneAndSaid) {
  const Name& at = std::get<0>(GetParam());
  const Plant& plant = std::get<1>(GetParam());
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const std::string home = Path("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(lchown(home.c_str(), kPlantedUser, kPlantedUser), 0);
  const std::string target = home + "/thesis";

  const bool swap = at.at == At::kTemporaryMarker || at.at == At::kMarker;
  const std::string change_data = ReplacementDataPath(data_.c_str(), at.change).c_str();
  const std::string change_index = ReplacementIndexPath(data_.c_str(), at.change).c_str();
  const std::string change_marker = SwapMarkerPath(change_data.c_str()).c_str();
  std::string planted;
  switch (at.at) {
    case At::kTemporaryMarker:
      planted = marker_ + ".tmp";
      break;
    case At::kMarker:
    case At::kMarkerAtOpen:
      planted = change_marker;
      break;
    case At::kReplacementData:
      planted = change_data;
      break;
    case At::kReplacementIndex:
      planted = change_index;
      break;
  }
  // A change interrupted after its marker was written: the marker is the
  // user's own, and one of its replacement files is planted.
  if (at.at == At::kReplacementData || at.at == At::kReplacementIndex) {
    WriteText(change_marker, kSwapMarkerText, 0600);
  }
  std::remove(planted.c_str());
  plant.plant(planted, target);
  for (const std::string& file : {data_, index_, new_data_, new_index_, change_marker}) {
    if (Exists(file) && file != planted) {
      ASSERT_EQ(lchown(file.c_str(), kPlantedUser, kPlantedUser), 0) << file;
    }
  }
  const std::string planted_before = EntryAt(planted);
  const std::string target_before = TargetAt(target);
  const std::vector<unsigned char> data_before = ReadAll(data_);
  const std::vector<unsigned char> index_before = ReadAll(index_);

  // The swap goes on past a second name of the user's own file (its name
  // only is replaced); anything else stops it.
  const bool goes_on = swap && plant.users_own;
  std::string told;
  if (at.at == At::kTemporaryMarker && !goes_on) {
    told = "Cannot create " + planted + ": it " + plant.words;
  } else if (at.at == At::kMarker && !goes_on) {
    told = "Cannot rename " + marker_ + ".tmp to " + planted + ": " + planted + " " + plant.words;
  } else if (!swap) {
    // The open leaves it as it is and opens the database read-only.
    const std::string bare = at.change + 1;
    const bool mark = at.at == At::kMarkerAtOpen;
    told = planted + " is " + plant.entry_words + ", at the name where this program keeps " +
           (mark ? "the mark of an interrupted change (" : "a file of an interrupted change (") +
           bare + ") of " + data_ + ". It was left as it is, and the database " + data_ +
           " opens read-only: " +
           (mark ? "it cannot be told whether a change of its files was interrupted, so they are "
                   "not changed"
                 : "the change cannot be finished with it, so its files are not changed") +
           ". " +
           (plant.yours ? "If you do not need it, remove it (or move it elsewhere) and open the "
                          "database again."
                        : "Ask root (its owner) or an administrator to remove it, or copy the "
                          "database's files to a folder of your own and open them there.");
  }
  const std::string data = data_, index = index_, new_data = new_data_, new_index = new_index_;
  EXPECT_EQ(RunAsNobody([&] {
              UString e;
              const int rc =
                  swap ? SwapInDatabaseFiles(data.c_str(), index.c_str(), new_data.c_str(),
                                             new_index.c_str(), e)
                       : RecoverInterruptedSave(data.c_str(), e);
              if (std::string(e.c_str()) != told) {
                std::fprintf(stderr, "told: %s\n", e.c_str());
                return 1;
              }
              return rc == (told.empty() ? 0 : swap ? -1 : 1) ? 0 : 2;
            }),
            0);

  // Nothing outside the database's own files changed.
  EXPECT_EQ(TargetAt(target), target_before);
  if (at.at != At::kTemporaryMarker) {
    EXPECT_FALSE(Exists(marker_ + ".tmp"));
  }
  for (const std::string& file : {data_, index_}) {
    ASSERT_EQ(lchown(file.c_str(), 0, 0), 0) << file;
  }
  if (goes_on) {
    EXPECT_FALSE(Exists(planted));
    EXPECT_EQ(PairHolds(data_), 100);
  } else {
    EXPECT_EQ(EntryAt(planted), planted_before);
    EXPECT_EQ(ReadAll(data_), data_before);
    EXPECT_EQ(ReadAll(index_), index_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedSwapNameTest,
                         ::testing::Combine(::testing::ValuesIn(kNames),
                                            ::testing::ValuesIn(kPlants)),
                         [](const ::testing::TestParamInfo<std::tuple<Name, Plant>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

TEST_F(FilePairSwapTest, TheMarkerHoldsItsLine) {
  int status = ExitStatusOf([&] {
    g_crash_after_step = kStepSwapMarkerWritten;
    SetSaveStepHook(CrashAfterStep);
    UString e;
    SwapInDatabaseFiles(data_.c_str(), index_.c_str(), new_data_.c_str(), new_index_.c_str(), e);
  });
  ASSERT_EQ(status, 137);
  EXPECT_EQ(ReadText(marker_), "TLMR file replacement in progress\n");
  EXPECT_EQ(ModeOf(marker_), 0600u);
}

TEST_F(FilePairSwapTest, EveryChangeNameIsFinishedInOrder) {
  // A ".change" swap stopped before the data rename and a ".rekey" swap
  // stopped after both renames.
  const std::string change_data = Path("db.change.ehd");
  MakePair(change_data, 200);
  ASSERT_EQ(std::rename(Path("db.change.ehx").c_str(), index_.c_str()), 0);
  WriteText(change_data + ".swap", kSwapMarkerText);
  WriteText(Path("db.rekey.ehd.swap"), kSwapMarkerText);
  ASSERT_TRUE(HasInterruptedChange(data_.c_str()));

  UString text;
  EXPECT_EQ(FinishInterruptedChange(data_.c_str(), text), 0);
  EXPECT_EQ(std::string(text.c_str()), "finished an interrupted change (change) of " + data_ +
                                           "; finished an interrupted change (rekey) of " + data_);
  EXPECT_EQ(PairHolds(data_), 200);
  EXPECT_FALSE(HasInterruptedChange(data_.c_str()));
  // The v2-upgrade pair without a marker is a leftover and stays.
  EXPECT_EQ(PairHolds(new_data_), 100);
}

TEST_F(FilePairSwapTest, FlushAndOpenChecksForAnUnprivilegedUser) {
  EXPECT_EQ(FlushFileByName(data_.c_str()), 0);
  EXPECT_TRUE(CanOpenFile(data_.c_str()));
  EXPECT_NE(FlushFileByName(Path("missing").c_str()), 0);
  EXPECT_FALSE(CanOpenFile(Path("missing").c_str()));
  const std::string readable = Path("readable");
  WriteText(readable, "x", 0644);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(RunAsNobody([readable] {
              return !CanOpenFile(readable.c_str()) && FlushFileByName(readable.c_str()) != 0 ? 0
                                                                                              : 1;
            }),
            0);
}

}  // namespace

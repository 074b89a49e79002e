// Entries planted in a database's folder, by the user or by another user
// with write access to it (a shared or synced folder), at the names the
// program settles there: an interrupted kept copy's unfinished folder, and
// a journal beside another name of the database file. Each row runs its
// subject as an unprivileged user (so that "another user's" means what it
// means outside a test run as root) and asserts that nothing outside the
// database's own files changed, what is left in its folder, and what the
// user is told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/recovery/other_name_journal.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "storage/folder_entry.h"
#include "tests/securedb/save_test_child.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uid_t kNobody = 65534;

// What a tree holds, entry by entry, without following anything: the
// kind, the owner and the contents (a link's target, a file's bytes).
using Snapshot = std::map<std::string, std::string>;

void Walk(const std::string& root, const std::string& rel, Snapshot& out) {
  const std::string path = rel.empty() ? root : root + "/" + rel;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  std::string what = std::to_string(st.st_uid) + ":";
  if (S_ISLNK(st.st_mode)) {
    what += "link:" + std::filesystem::read_symlink(path).string();
  } else if (S_ISREG(st.st_mode)) {
    const std::vector<unsigned char> bytes = ReadAll(path);
    what += "file:" + std::string(bytes.begin(), bytes.end());
  } else if (S_ISFIFO(st.st_mode)) {
    what += "fifo";
  } else if (S_ISDIR(st.st_mode)) {
    what += "folder";
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      const std::string name = entry.path().filename().string();
      Walk(root, rel.empty() ? name : rel + "/" + name, out);
    }
  }
  out[rel] = what;
}

Snapshot Take(const std::string& root) {
  Snapshot s;
  Walk(root, std::string(), s);
  return s;
}

// A process id that no process has (one that has just ended).
long EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return static_cast<long>(pid);
}

// Gives the tree to the unprivileged user, links included.
void GiveToNobody(const std::string& path) {
  ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      GiveToNobody(entry.path().string());
    }
  }
}

class PlantedEntriesTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    folder_ = Path("share");
    home_ = Path("home");
    data_ = folder_ + "/db.ehd";
    ASSERT_EQ(mkdir(folder_.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home_ + "/Documents").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home_ + "/Documents/sub").c_str(), 0700), 0);
    WriteText(home_ + "/Documents/thesis.odt", "thesis", 0600);
    WriteText(home_ + "/Documents/sub/kept.txt", "kept", 0600);
    ASSERT_TRUE(savetest::OpenPair(data_));
    data_bytes_ = ReadAll(data_);
    index_bytes_ = ReadAll(folder_ + "/db.ehx");
  }
  void TearDown() override {
    while (LockReferenceCount(data_.c_str()) > 0) UnlockDatabaseFile(data_.c_str());
    TempDirTest::TearDown();
  }

  // Writes a file of the given bytes as the user (nobody) or as another
  // user (root).
  static void Plant(const std::string& path, const std::vector<unsigned char>& bytes, bool other) {
    WriteText(path, std::string(bytes.begin(), bytes.end()), 0600);
    if (!other) {
      ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
    }
  }

  std::string folder_, home_, data_;
  std::vector<unsigned char> data_bytes_, index_bytes_;
};

// The unfinished folder of a kept copy ---------------------------------

enum class KeptPlant {
  kLinkToUserFolder,
  kLinkToOwnFolder,
  kFifo,
  kOtherUsersFolder,
  kFolderHoldingALink,
  kWholeCopy,
  kPartialCopy,
  kOtherMachineInProgress,
  kOtherNamespaceInProgress,
  kEarlierBuildName,
  kEarlierBuildNameWholeCopy,
};

struct KeptRow {
  const char* name;
  KeptPlant plant;
  // What becomes of the planted name: left as it is, removed, finished
  // under the copy's final name, or (a copy nothing proves whole) kept
  // under that name with "-unproven" added.
  enum { kLeft, kRemoved, kFinished, kUnproven } outcome;
};

const KeptRow kKeptRows[] = {
    {"LinkToAFolderOfTheUsers", KeptPlant::kLinkToUserFolder, KeptRow::kLeft},
    {"LinkToTheDatabasesOwnFolder", KeptPlant::kLinkToOwnFolder, KeptRow::kLeft},
    {"NamedPipe", KeptPlant::kFifo, KeptRow::kLeft},
    {"AnotherUsersFolder", KeptPlant::kOtherUsersFolder, KeptRow::kLeft},
    {"FolderHoldingALink", KeptPlant::kFolderHoldingALink, KeptRow::kLeft},
    {"WholeCopyWithoutItsMark", KeptPlant::kWholeCopy, KeptRow::kUnproven},
    {"PartialCopy", KeptPlant::kPartialCopy, KeptRow::kUnproven},
    {"AnotherMachinesCopyInProgress", KeptPlant::kOtherMachineInProgress, KeptRow::kLeft},
    // A container on this computer and boot: its process id names nothing
    // here, so that process's end cannot be told.
    {"AnotherProcessNamespacesCopyInProgress", KeptPlant::kOtherNamespaceInProgress,
     KeptRow::kLeft},
    {"EarlierBuildsName", KeptPlant::kEarlierBuildName, KeptRow::kLeft},
    {"EarlierBuildsNameWholeCopy", KeptPlant::kEarlierBuildNameWholeCopy, KeptRow::kUnproven},
};

class PlantedKeptCopyTest : public PlantedEntriesTest,
                            public ::testing::WithParamInterface<KeptRow> {};

TEST_P(PlantedKeptCopyTest, SettlesOnlyTheUsersOwnCopies) {
  const KeptRow row = GetParam();
  const std::string base = "db-kept-20260101-000000";
  const std::string pid = std::to_string(EndedPid());
  std::string mark = KeptCopyMachineMark();
  if (row.plant == KeptPlant::kOtherMachineInProgress) {
    // Another machine, writing into a synced folder.
    mark = (mark[0] == 'f' ? "0" : "f") + mark.substr(1);
  }
  if (row.plant == KeptPlant::kOtherNamespaceInProgress) {
    ASSERT_EQ(mark.size(), 24u);
    mark = mark.substr(0, 16) + (mark[16] == 'f' ? "0" : "f") + mark.substr(17);
  }
  std::string name = "." + base + "-" + pid + "-" + mark + ".unfinished";
  if (row.plant == KeptPlant::kEarlierBuildName || row.plant == KeptPlant::kEarlierBuildNameWholeCopy) {
    name = "." + base + "-" + pid + ".unfinished";
  }
  const std::string planted = folder_ + "/" + name;
  std::vector<unsigned char> part(data_bytes_.begin(), data_bytes_.begin() + 100);

  const bool other_user = row.plant == KeptPlant::kOtherUsersFolder;
  switch (row.plant) {
    case KeptPlant::kLinkToUserFolder:
      ASSERT_EQ(symlink((home_ + "/Documents").c_str(), planted.c_str()), 0);
      break;
    case KeptPlant::kLinkToOwnFolder:
      ASSERT_EQ(symlink(folder_.c_str(), planted.c_str()), 0);
      break;
    case KeptPlant::kFifo:
      ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
      break;
    case KeptPlant::kFolderHoldingALink:
      ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
      ASSERT_EQ(symlink((home_ + "/Documents/thesis.odt").c_str(), (planted + "/db.ehd").c_str()),
                0);
      break;
    case KeptPlant::kWholeCopy:
    case KeptPlant::kEarlierBuildNameWholeCopy:
      ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
      Plant(planted + "/db.ehd", data_bytes_, false);
      Plant(planted + "/db.ehx", index_bytes_, false);
      break;
    case KeptPlant::kOtherUsersFolder:
    case KeptPlant::kPartialCopy:
    case KeptPlant::kOtherMachineInProgress:
    case KeptPlant::kOtherNamespaceInProgress:
    case KeptPlant::kEarlierBuildName:
      ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
      Plant(planted + "/db.ehd", part, other_user);
      break;
  }
  GiveToNobody(folder_);
  GiveToNobody(home_);
  if (other_user) {
    ASSERT_EQ(lchown(planted.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(planted.c_str(), 0777), 0);  // even open to the user
  }
  const Snapshot home_before = Take(home_);
  const Snapshot share_before = Take(folder_);

  const bool unproven = row.outcome == KeptRow::kUnproven;
  const std::string final_base = unproven ? base + "-unproven" : base;
  const std::string final_data = folder_ + "/" + final_base + ".ehd";
  const int expect_removed = row.outcome == KeptRow::kRemoved ? 1 : 0;
  const bool expect_finished = row.outcome == KeptRow::kFinished || unproven;
  EXPECT_EQ(RunAsNobody([&] {
              std::vector<std::string> finished;
              const int removed = RemoveUnfinishedKeptCopies(std::string(), data_, &finished);
              CHILD_EXPECT(removed == expect_removed);
              CHILD_EXPECT(finished.size() == (expect_finished ? 1u : 0u));
              if (expect_finished) {
                CHILD_EXPECT(finished[0] == final_data);
                CHILD_EXPECT(FinishedKeptCopyText(finished[0]) ==
                             (unproven
                                  ? "A copy of a database that this program was keeping when it "
                                    "ended could not be proved whole: the program or the "
                                    "computer stopped before the copy was finished. It was kept "
                                    "under the name " +
                                        final_data +
                                        ", which says so. Parts of it may be missing or empty; "
                                        "open it only to look for records that the database "
                                        "lacks."
                                  : "A copy of a database that this program was keeping when it "
                                    "ended was whole; it was finished under the name " +
                                        final_data +
                                        ". It holds the database as the program had it then; "
                                        "open it to see what it holds."));
              }
              return 0;
            }),
            0);

  // Nothing outside the database's folder changed.
  EXPECT_EQ(Take(home_), home_before);
  Snapshot expected = share_before;
  switch (row.outcome) {
    case KeptRow::kLeft:
      break;
    case KeptRow::kRemoved:
      for (auto it = expected.begin(); it != expected.end();) {
        it = it->first.rfind(name, 0) == 0 ? expected.erase(it) : std::next(it);
      }
      break;
    case KeptRow::kFinished:
    case KeptRow::kUnproven: {
      for (auto it = expected.begin(); it != expected.end();) {
        it = it->first.rfind(name, 0) == 0 ? expected.erase(it) : std::next(it);
      }
      const std::string owner = std::to_string(kNobody) + ":file:";
      if (row.plant == KeptPlant::kPartialCopy) {
        expected[final_base + ".ehd"] = owner + std::string(part.begin(), part.end());
        break;
      }
      expected[final_base + ".ehd"] = owner + std::string(data_bytes_.begin(), data_bytes_.end());
      expected[final_base + ".ehx"] = owner + std::string(index_bytes_.begin(), index_bytes_.end());
      break;
    }
  }
  Snapshot after = Take(folder_);
  after.erase("");
  expected.erase("");
  EXPECT_EQ(after, expected);
  // The database's own files are as they were.
  EXPECT_EQ(ReadAll(data_), data_bytes_);
  EXPECT_EQ(ReadAll(folder_ + "/db.ehx"), index_bytes_);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedKeptCopyTest, ::testing::ValuesIn(kKeptRows),
                         [](const ::testing::TestParamInfo<KeptRow>& info) {
                           return std::string(info.param.name);
                         });

// The unfinished folder swapped for a link while the copy is written -----

std::string g_swap_folder;   // the database's folder
std::string g_swap_target;   // where the link put at the folder's name leads
bool g_swapped = false;

// After the copy's first piece: its unfinished folder is moved away and a
// link to a folder of the user's put at its name.
void SwapUnfinishedForALink(const char* step) {
  if (g_swapped || std::strcmp(step, kStepKeptCopyPiece) != 0) return;
  for (const auto& entry : std::filesystem::directory_iterator(g_swap_folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".unfinished") continue;
    const std::string at = g_swap_folder + "/" + name;
    if (rename(at.c_str(), (g_swap_folder + "/moved-away").c_str()) == 0 &&
        symlink(g_swap_target.c_str(), at.c_str()) == 0) {
      g_swapped = true;
    }
    return;
  }
}

TEST_F(PlantedEntriesTest, AnUnfinishedFolderSwappedForALinkMidCopyIsNeverFollowed) {
  GiveToNobody(folder_);
  GiveToNobody(home_);
  const Snapshot home_before = Take(home_);
  const Snapshot share_before = Take(folder_);
  const std::string out = Path("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(chown(out.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(RunAsNobody([&] {
              g_swap_folder = folder_;
              g_swap_target = home_ + "/Documents";
              SetSaveStepHook(SwapUnfinishedForALink);
              std::unique_ptr<gxObjectDatabase> db = savetest::OpenPair(data_, 0);
              CHILD_EXPECT(db != nullptr);
              UString kept, reason;
              const int rc = KeepOpenDatabaseCopy(db.get(), KeptCopyRequest(), kept, reason);
              SetSaveStepHook(nullptr);
              CHILD_EXPECT(g_swapped);
              CHILD_EXPECT(rc == 0);
              WriteText(out + "/kept", kept.c_str());
              return 0;
            }),
            0);
  // Nothing outside the database's folder changed: no part of the copy
  // went where the link leads, nothing there was removed.
  EXPECT_EQ(Take(home_), home_before);
  // The copy was finished from the folder it was written in; the link put
  // at that folder's name is left as it is, and the folder moved away is
  // left empty.
  const std::string kept = ReadText(out + "/kept");
  ASSERT_EQ(kept.rfind(folder_ + "/db-kept-", 0), 0u) << kept;
  ASSERT_EQ(kept.substr(kept.size() - 4), ".ehd");
  EXPECT_EQ(ReadAll(kept), data_bytes_);
  EXPECT_EQ(ReadAll(kept.substr(0, kept.size() - 4) + ".ehx"), index_bytes_);
  std::string link_name;
  Snapshot after = Take(folder_);
  for (const auto& entry : after) {
    if (entry.first.size() > 11 &&
        entry.first.compare(entry.first.size() - 11, 11, ".unfinished") == 0) {
      link_name = entry.first;
    }
  }
  ASSERT_FALSE(link_name.empty());
  const std::string owner = std::to_string(kNobody) + ":";
  Snapshot expected = share_before;
  const std::string kept_name = kept.substr(folder_.size() + 1);
  expected[kept_name] = owner + "file:" + std::string(data_bytes_.begin(), data_bytes_.end());
  expected[kept_name.substr(0, kept_name.size() - 4) + ".ehx"] =
      owner + "file:" + std::string(index_bytes_.begin(), index_bytes_.end());
  expected[link_name] = owner + "link:" + home_ + "/Documents";
  expected["moved-away"] = owner + "folder";
  after.erase("");
  expected.erase("");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(ReadAll(data_), data_bytes_);
  EXPECT_EQ(ReadAll(folder_ + "/db.ehx"), index_bytes_);
}

// A journal beside another name of the database file -------------------

enum class OtherNamePlant {
  kLinkWithMagicOnly,
  kLinkWithValidJournal,
  kHardLinkWithMagicOnly,
  kHardLinkWithAnotherUsersJournal,
  kHardLinkWithANamedPipe,
  kHardLinkWithAFolder,
  kHardLinkWithTheUsersJournal,
  kTwoJournalsThisNameNewer,
  kTwoJournalsOtherNameNewer,
};

struct OtherNameRow {
  const char* name;
  OtherNamePlant plant;
  int result;  // the open's first step: 0 goes on, -1 refused
};

const OtherNameRow kOtherNameRows[] = {
    {"LinkWithOnlyAJournalsMagic", OtherNamePlant::kLinkWithMagicOnly, 0},
    {"LinkWithAValidJournal", OtherNamePlant::kLinkWithValidJournal, 0},
    {"HardLinkWithOnlyAJournalsMagic", OtherNamePlant::kHardLinkWithMagicOnly, 0},
    {"HardLinkWithAnotherUsersJournal", OtherNamePlant::kHardLinkWithAnotherUsersJournal, 0},
    {"HardLinkWithANamedPipe", OtherNamePlant::kHardLinkWithANamedPipe, 0},
    {"HardLinkWithAFolder", OtherNamePlant::kHardLinkWithAFolder, 0},
    {"HardLinkWithTheUsersJournal", OtherNamePlant::kHardLinkWithTheUsersJournal, -1},
    {"TwoJournalsThisNamesNewer", OtherNamePlant::kTwoJournalsThisNameNewer, 0},
    {"TwoJournalsTheOtherNamesNewer", OtherNamePlant::kTwoJournalsOtherNameNewer, -1},
};

class PlantedOtherNameTest : public PlantedEntriesTest,
                             public ::testing::WithParamInterface<OtherNameRow> {
 protected:
  // A writer that crashes right after committing save `save` under the
  // name data: its journal waits beside that name.
  static void CrashAfterCommit(const std::string& data, long save) {
    int ack[2];
    ASSERT_EQ(pipe(ack), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ack[0]);
      savetest::g_crash_step = kStepSaveCommitted;
      savetest::g_crash_in_save = save;
      _exit(savetest::RunWriter(data, save, ack[1], save + 1));
    }
    close(ack[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ack[0]);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), kCrashBeforeRenameExitCode);
  }
  static void SetModified(const std::string& path, time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};

TEST_P(PlantedOtherNameTest, OnlyTheUsersOwnJournalOfARealOtherNameCounts) {
  const OtherNameRow row = GetParam();
  const std::string notes = folder_ + "/notes.ehd";
  const std::string notes_journal = notes + ".jnl";
  const std::string own_journal = data_ + ".jnl";
  const std::vector<unsigned char> magic{'G', 'X', 'D', 'W', 'A', 'L', '0', '1'};
  const bool link_row = row.plant == OtherNamePlant::kLinkWithMagicOnly ||
                        row.plant == OtherNamePlant::kLinkWithValidJournal;
  const bool two = row.plant == OtherNamePlant::kTwoJournalsThisNameNewer ||
                   row.plant == OtherNamePlant::kTwoJournalsOtherNameNewer;
  ASSERT_EQ(link(data_.c_str(), notes.c_str()), 0);
  ASSERT_EQ(link((folder_ + "/db.ehx").c_str(), (folder_ + "/notes.ehx").c_str()), 0);
  const bool this_newer = row.plant == OtherNamePlant::kTwoJournalsThisNameNewer;
  // Of two saves waiting, the older was made first: a save waiting under
  // one name, then one under the other.
  const std::string first = this_newer ? notes : data_;
  const std::string second = this_newer ? data_ : notes;
  if (two) {
    CrashAfterCommit(first, 0);
    ASSERT_EQ(rename((first + ".jnl").c_str(), Path("stash.jnl").c_str()), 0);
  }
  switch (row.plant) {
    case OtherNamePlant::kLinkWithMagicOnly:
    case OtherNamePlant::kHardLinkWithMagicOnly:
      Plant(notes_journal, magic, false);
      break;
    case OtherNamePlant::kHardLinkWithANamedPipe:
      ASSERT_EQ(mkfifo(notes_journal.c_str(), 0600), 0);
      break;
    case OtherNamePlant::kHardLinkWithAFolder:
      ASSERT_EQ(mkdir(notes_journal.c_str(), 0700), 0);
      break;
    default:
      CrashAfterCommit(two ? second : notes, two ? 1 : 0);
      break;
  }
  if (two) {
    ASSERT_EQ(rename(Path("stash.jnl").c_str(), (first + ".jnl").c_str()), 0);
  }
  if (link_row) {
    // The other name is a symbolic link to the database file.
    ASSERT_EQ(unlink(notes.c_str()), 0);
    ASSERT_EQ(symlink(data_.c_str(), notes.c_str()), 0);
  }
  GiveToNobody(folder_);
  GiveToNobody(home_);
  if (row.plant == OtherNamePlant::kHardLinkWithAnotherUsersJournal) {
    ASSERT_EQ(lchown(notes_journal.c_str(), 0, 0), 0);
  }
  const time_t now = time(nullptr);
  if (two) {
    SetModified(own_journal, this_newer ? now : now - 100);
    SetModified(notes_journal, this_newer ? now - 100 : now);
  }
  const std::string out = Path("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(chown(out.c_str(), kNobody, kNobody), 0);
  const Snapshot home_before = Take(home_);
  const Snapshot share_before = Take(folder_);
  const std::vector<unsigned char> notes_journal_bytes =
      gxLookAtPath(notes_journal, false).kind == gxEntryKind::kFile ? ReadAll(notes_journal)
                                                                     : std::vector<unsigned char>();

  EXPECT_EQ(RunAsNobody([&] {
              DatabaseOpenLock lock;
              const int rc = lock.Prepare(data_.c_str());
              WriteText(out + "/text", lock.RecoveryText().c_str());
              return rc == 0 ? 0 : rc == -1 ? 2 : 3;
            }),
            row.result == 0 ? 0 : 2);
  const std::string text = ReadText(out + "/text");

  EXPECT_EQ(Take(home_), home_before);
  Snapshot after = Take(folder_);
  Snapshot expected = share_before;
  // The lock file the open takes is the database's own.
  after.erase("db.ehd.lock");
  expected.erase("db.ehd.lock");
  after.erase("");
  expected.erase("");
  if (row.plant == OtherNamePlant::kTwoJournalsThisNameNewer) {
    // The older journal is set aside (kept whole), the newer one finished
    // into the files this name shares with the other.
    std::string moved;
    for (const auto& entry : after) {
      if (entry.first.rfind("notes.ehd.jnl.set-aside-", 0) == 0) moved = entry.first;
    }
    ASSERT_FALSE(moved.empty()) << text;
    EXPECT_EQ(ReadAll(folder_ + "/" + moved), notes_journal_bytes);
    EXPECT_EQ(after.count("notes.ehd.jnl"), 0u);
    EXPECT_EQ(after.count("db.ehd.jnl"), 0u);
    EXPECT_EQ(text, std::string(OtherNameJournalSetAsideText(
                              data_.c_str(), UString(own_journal.c_str()), UString(notes.c_str()),
                              UString(notes_journal.c_str()),
                              UString((folder_ + "/" + moved).c_str()))
                              .c_str()));
    // The newer save is in the files (made over the older one's).
    EXPECT_EQ(RunAsNobody([this] { return static_cast<int>(savetest::OpenAfterCrash(data_).saves); }),
              2);
    return;
  }
  EXPECT_EQ(after, expected);
  if (row.result == 0) {
    EXPECT_EQ(text, "");
  } else {
    EXPECT_EQ(text, std::string(OtherNameJournalText(data_.c_str(), UString(notes.c_str()),
                                                     UString(notes_journal.c_str()))
                                    .c_str()));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedOtherNameTest, ::testing::ValuesIn(kOtherNameRows),
                         [](const ::testing::TestParamInfo<OtherNameRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

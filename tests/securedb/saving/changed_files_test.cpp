// A database whose files another program changes while it is open: a
// file-sync program renaming copies over both files or over the data file
// only, a program cutting the data file short or appending to it, programs
// writing an earlier state, another writer's bytes or another database
// into the files in place, and the files moved elsewhere with a journal
// that still waits to be written in.
// Real files and real renames; each case answers the same four questions:
// what the user is told, whether every acknowledged save is present after
// reopening, that nothing is reported saved that is not, and that nothing
// is reported unsaved that is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/database_files_check.h"
#include "securedb/saving/files/held_databases.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "storage/file_utils.h"
#include "tests/securedb/save_test_child.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mount.h"
#include "tests/support/temp_dir.h"

namespace {

using savetest::AfterCrash;
using savetest::OpenAfterCrash;

enum class Change {
  kPairReplaced,
  kDataReplaced,
  kTruncated,
  kAppended,
  kMovedWithJournal,
  // An older copy of the pair written into the open files in place, as a
  // program that updates files in place does: the files keep their inode
  // and, the first time, their size (the older copy is shorter, the rest
  // of the newer file stays behind it); the second time they are cut to
  // the older copy's size.
  kRewrittenSameSize,
  kRewrittenOtherSize,
  // The data file cut short in place (same inode) to the size it had
  // after the first save, and to nothing.
  kTruncatedToCopy,
  // Another writer's bytes written over both files in place; another
  // database written into them in place.
  kRewrittenForeignBytes,
  kRewrittenOtherDatabase,
};

struct Case {
  const char* name;
  Change change;
  // What the user is told (a part of the text).
  const char* told;
  // Whether the save after the change may go on.
  bool saves_after;
  // Whole saves found after reopening at the path (-1: the path's data
  // file no longer opens; -2: whatever the other program left), and in the
  // kept copy (-1: none kept).
  long saves_at_path;
  long saves_in_copy;
  // The copy cannot be rebuilt: this program's journal is kept instead,
  // and laid over the files as they were when its first save began it
  // gives saves_in_copy saves.
  bool kept_journal = false;
};

const Case kCases[] = {
    {"pair replaced", Change::kPairReplaced, "was replaced by another program", false, 1, 2},
    {"data file replaced", Change::kDataReplaced, "was replaced by another program", false, -1, 2},
    {"truncated", Change::kTruncated, "was shortened by another program", false, -1, 2},
    {"truncated to the size of an earlier save", Change::kTruncatedToCopy,
     "was shortened by another program", false, -1, 2},
    {"appended to", Change::kAppended, "bytes outside this program", true, 3, -1},
    {"moved with a pending journal", Change::kMovedWithJournal, "that was interrupted", true, 3,
     -1},
    {"rewritten in place, same size", Change::kRewrittenSameSize, "was rewritten in place", false,
     -2, 2},
    {"rewritten in place, other size", Change::kRewrittenOtherSize, "was rewritten in place",
     false, 1, 2},
    {"rewritten in place with another writer's bytes", Change::kRewrittenForeignBytes,
     "was rewritten in place", false, -1, 2, true},
    {"rewritten in place with another database", Change::kRewrittenOtherDatabase,
     "was rewritten in place", false, 1, 2},
};

class ChangedFilesTest : public TempDirTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("db.ehd");
    index_ = Path("db.ehx");
  }
  void TearDown() override {
    for (const std::string& p : {data_, moved_data_}) {
      while (!p.empty() && LockReferenceCount(p.c_str()) > 0) UnlockDatabaseFile(p.c_str());
    }
    TempDirTest::TearDown();
  }

  // One save of the test database: 0 acknowledged, -1 reported unsaved.
  int Save(gxObjectDatabase* db, long k) {
    savetest::g_current_save = k;
    const int begun = BeginDatabaseSave(db->DataFile());
    const bool written = savetest::WriteSave(db, k);
    const int ended = EndDatabaseSave(db->DataFile());
    EXPECT_EQ(begun, ended) << "save " << k;
    EXPECT_TRUE(written || ended != 0) << "save " << k;
    return ended;
  }

  std::string data_, index_, moved_data_;
};

TEST_P(ChangedFilesTest, IsToldAndLosesNothing) {
  const Case& c = GetParam();
  std::unique_ptr<gxObjectDatabase> db = savetest::OpenPair(data_);
  ASSERT_TRUE(db);
  ASSERT_EQ(RegisterOpenDatabase(db.get(), data_.c_str(), savetest::SealCallback, db.get()), 0);
  // The files before the first save: where a kept journal starts from.
  const std::vector<unsigned char> start_data = ReadAll(data_);
  const std::vector<unsigned char> start_index = ReadAll(index_);

  // Saves 0 and 1 are acknowledged; a copy is taken between them.
  ASSERT_EQ(Save(db.get(), 0), 0);
  const std::string copy_data = Path("copy.ehd");
  const std::string copy_index = Path("copy.ehx");
  std::filesystem::copy_file(data_, copy_data);
  std::filesystem::copy_file(index_, copy_index);
  ASSERT_EQ(Save(db.get(), 1), 0);
  long acknowledged = 2;

  std::string told;
  switch (c.change) {
    case Change::kPairReplaced:
      ASSERT_EQ(std::rename(copy_data.c_str(), data_.c_str()), 0);
      ASSERT_EQ(std::rename(copy_index.c_str(), index_.c_str()), 0);
      break;
    case Change::kDataReplaced:
      ASSERT_EQ(std::rename(copy_data.c_str(), data_.c_str()), 0);
      break;
    case Change::kTruncated:
      ASSERT_EQ(truncate(data_.c_str(), 0), 0);
      break;
    case Change::kAppended: {
      std::vector<unsigned char> tail(1000, 0x5A);
      WriteBytes(data_, static_cast<std::int64_t>(ReadAll(data_).size()), tail);
      const DatabaseFilesChange change = CheckRegisteredDatabaseFiles(db->DataFile());
      EXPECT_EQ(change.change, gxFileAtName::kGrown);
      EXPECT_FALSE(change.Stops());
      told = DatabaseFilesChangeText(change).c_str();
      EXPECT_NE(told.find("grew by 1000 bytes"), std::string::npos) << told;
      break;
    }
    case Change::kMovedWithJournal:
      break;
    case Change::kTruncatedToCopy:
      ASSERT_EQ(truncate(data_.c_str(), static_cast<off_t>(ReadAll(copy_data).size())), 0);
      break;
    case Change::kRewrittenForeignBytes: {
      std::vector<unsigned char> data_bytes(ReadAll(data_).size());
      std::vector<unsigned char> index_bytes(ReadAll(index_).size());
      for (std::size_t i = 0; i < data_bytes.size(); ++i) data_bytes[i] = static_cast<unsigned char>(i * 7 + 3);
      for (std::size_t i = 0; i < index_bytes.size(); ++i) index_bytes[i] = static_cast<unsigned char>(i * 5 + 1);
      WriteBytes(data_, 0, data_bytes);
      WriteBytes(index_, 0, index_bytes);
      break;
    }
    case Change::kRewrittenOtherDatabase: {
      // Another database of the same kind, with one save of its own.
      const std::string other = Path("other/db.ehd");
      std::filesystem::create_directories(Path("other"));
      {
        std::unique_ptr<gxObjectDatabase> o = savetest::OpenPair(other);
        ASSERT_TRUE(o);
        ASSERT_EQ(RegisterOpenDatabase(o.get(), other.c_str(), savetest::SealCallback, o.get()), 0);
        ASSERT_EQ(Save(o.get(), 0), 0);
        UnregisterOpenDatabase(o.get());
        o->Close();
      }
      while (LockReferenceCount(other.c_str()) > 0) UnlockDatabaseFile(other.c_str());
      const std::vector<unsigned char> other_data = ReadAll(other);
      const std::vector<unsigned char> other_index = ReadAll(Path("other/db.ehx"));
      WriteBytes(data_, 0, other_data);
      WriteBytes(index_, 0, other_index);
      ASSERT_EQ(truncate(data_.c_str(), static_cast<off_t>(other_data.size())), 0);
      ASSERT_EQ(truncate(index_.c_str(), static_cast<off_t>(other_index.size())), 0);
      break;
    }
    case Change::kRewrittenSameSize:
    case Change::kRewrittenOtherSize: {
      const std::vector<unsigned char> older_data = ReadAll(copy_data);
      const std::vector<unsigned char> older_index = ReadAll(copy_index);
      const std::size_t size_before = ReadAll(data_).size();
      WriteBytes(data_, 0, older_data);
      WriteBytes(index_, 0, older_index);
      if (c.change == Change::kRewrittenOtherSize) {
        ASSERT_EQ(truncate(data_.c_str(), static_cast<off_t>(older_data.size())), 0);
        ASSERT_EQ(truncate(index_.c_str(), static_cast<off_t>(older_index.size())), 0);
      } else {
        ASSERT_EQ(ReadAll(data_).size(), size_before);
      }
      break;
    }
  }
  const std::vector<unsigned char> data_after_change = ReadAll(data_);
  const std::vector<unsigned char> index_after_change = ReadAll(index_);

  // Save 2, after the change.
  const int third = Save(db.get(), 2);
  if (c.saves_after) {
    EXPECT_EQ(third, 0);  // nothing reported unsaved that is saved
    ++acknowledged;
  } else {
    // Told what happened; nothing reported saved, and nothing written.
    EXPECT_EQ(third, -1);
    told = GetSaveErrorText().c_str();
    EXPECT_NE(told.find("Nothing was written to it."), std::string::npos) << told;
    EXPECT_EQ(ReadAll(data_), data_after_change);
    EXPECT_EQ(ReadAll(index_), index_after_change);
    EXPECT_TRUE(CheckRegisteredDatabaseFiles(db->DataFile()).Stops());
  }

  UString kept;
  if (c.saves_in_copy >= 0) {
    UString reason;
    // Files written over in place: the journal's records of this program's
    // saves, read when that was found, are laid over the copy.
    // Files changed in place (cut short or written over): the journal's
    // records of this program's saves, read when that was found, are laid
    // over the copy.
    KeptCopyRequest request;
    request.journal = KeptJournalImage(db->DataFile());
    const bool in_place = c.change != Change::kPairReplaced && c.change != Change::kDataReplaced;
    EXPECT_EQ(request.journal != nullptr, in_place);
    UString not_rebuilt;
    ASSERT_EQ(KeepOpenDatabaseCopy(db.get(), request, kept, reason, &not_rebuilt), 0)
        << reason.c_str();
    EXPECT_EQ(ModeOf(kept.c_str()), 0600u);
    if (c.kept_journal) {
      // Said as it is, and kept as the journal beside the database.
      EXPECT_NE(std::string(not_rebuilt.c_str()).find("another program's bytes now cover parts of " + data_),
                std::string::npos)
          << not_rebuilt.c_str();
      EXPECT_EQ(std::string(kept.c_str()).rfind(dir_ + "/db-kept-", 0), 0u) << kept.c_str();
      EXPECT_EQ(std::string(kept.c_str()).substr(kept.Length() - 8), ".ehd.jnl");
    } else {
      EXPECT_TRUE(not_rebuilt.IsEmpty()) << not_rebuilt.c_str();
      // Whole under its final names, nothing unfinished beside it.
      EXPECT_TRUE(Exists(ReplaceExtension(kept, ".ehx").c_str()));
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      EXPECT_NE(entry.path().extension(), ".unfinished") << entry.path();
    }
  }
  if (c.change == Change::kMovedWithJournal) {
    // A stop with the journal not yet emptied, and the pair as it was
    // before save 2 reached it, moved to a folder of another name.
    const std::string journal = data_ + ".jnl";
    const std::string moved_dir = Path("elsewhere");
    std::filesystem::create_directories(moved_dir);
    moved_data_ = moved_dir + "/db.ehd";
    std::filesystem::copy_file(journal, moved_data_ + ".jnl");
    WriteText(moved_data_, std::string(data_after_change.begin(), data_after_change.end()));
    WriteText(moved_dir + "/db.ehx",
              std::string(index_after_change.begin(), index_after_change.end()));
    chmod(moved_data_.c_str(), 0600);
    chmod((moved_dir + "/db.ehx").c_str(), 0600);
    chmod((moved_data_ + ".jnl").c_str(), 0600);
  }
  if (CheckRegisteredDatabaseFiles(db->DataFile()).Stops()) {
    AbandonOpenDatabase(db.get());
    // The journal, made for the files that were there, is gone: it is
    // never replayed into the files at the paths now.
    EXPECT_FALSE(IsJournalFile((data_ + ".jnl").c_str()));
  } else {
    UnregisterOpenDatabase(db.get());
    db->Close();
  }
  db.reset();
  if (!c.saves_after) {
    // Closing wrote nothing either.
    EXPECT_EQ(ReadAll(data_), data_after_change);
    EXPECT_EQ(ReadAll(index_), index_after_change);
  }

  const std::string reopened = c.change == Change::kMovedWithJournal ? moved_data_ : data_;
  AfterCrash at_path = OpenAfterCrash(reopened);
  if (c.change == Change::kMovedWithJournal) told = at_path.text;
  EXPECT_NE(told.find(c.told), std::string::npos) << told;
  if (c.saves_at_path >= 0) {
    EXPECT_TRUE(at_path.ok) << at_path.problem;
    EXPECT_EQ(at_path.saves, c.saves_at_path);
  } else if (c.saves_at_path == -1) {
    EXPECT_FALSE(at_path.ok && at_path.saves >= 0 && at_path.saves > c.saves_at_path);
  }
  // Every acknowledged save is present after reopening: at the path, or in
  // the copy kept of the files another program replaced (and nothing
  // reported unsaved is in either).
  long present = at_path.ok ? at_path.saves : 0;
  if (c.kept_journal) {
    // The kept journal laid over the files as they were before its first
    // save (a replay proves they are its own) gives every acknowledged save.
    const std::string start = Path("start");
    std::filesystem::create_directories(start);
    WriteText(start + "/db.ehd", std::string(start_data.begin(), start_data.end()));
    WriteText(start + "/db.ehx", std::string(start_index.begin(), start_index.end()));
    chmod((start + "/db.ehd").c_str(), 0600);
    chmod((start + "/db.ehx").c_str(), 0600);
    std::filesystem::copy_file(kept.c_str(), start + "/db.ehd.jnl");
    AfterCrash replayed = OpenAfterCrash(start + "/db.ehd");
    EXPECT_TRUE(replayed.ok) << replayed.problem;
    EXPECT_EQ(replayed.saves, c.saves_in_copy);
    present = std::max(present, replayed.saves);
    while (LockReferenceCount((start + "/db.ehd").c_str()) > 0) {
      UnlockDatabaseFile((start + "/db.ehd").c_str());
    }
  } else if (c.saves_in_copy >= 0) {
    AfterCrash copy = OpenAfterCrash(kept.c_str());
    EXPECT_TRUE(copy.ok) << copy.problem;
    EXPECT_EQ(copy.saves, c.saves_in_copy);
    present = std::max(present, copy.saves);
  }
  EXPECT_EQ(present, acknowledged);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedFilesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// --- where the copy goes ---------------------------------------------------

// A database on a small file system of its own whose pair another program
// replaced with an older copy after two acknowledged saves: the open files
// hold both saves; the files at the path the first only.
class KeptCopyTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    folder_ = Path("small");
    fallback_ = Path("home/.tulmora/kept");
  }
  void TearDown() override {
    if (db_) {
      AbandonOpenDatabase(db_.get());
      db_.reset();
    }
    TempDirTest::TearDown();
  }

  // Makes the database in folder_ (on the mounted file system), saves 0
  // and 1, and renames the copy taken between them over the pair; the next
  // save finds that. False when a step failed.
  bool ReplacedAfterTwoSaves() {
    data_ = folder_ + "/db.ehd";
    db_ = savetest::OpenPair(data_);
    if (!db_ || RegisterOpenDatabase(db_.get(), data_.c_str(), savetest::SealCallback,
                                     db_.get()) != 0) {
      return false;
    }
    if (!SaveOnce(0)) return false;
    std::filesystem::copy_file(data_, Path("older.ehd"));
    std::filesystem::copy_file(folder_ + "/db.ehx", Path("older.ehx"));
    if (!SaveOnce(1)) return false;
    std::filesystem::copy_file(Path("older.ehd"), folder_ + "/older.ehd");
    std::filesystem::copy_file(Path("older.ehx"), folder_ + "/older.ehx");
    if (std::rename((folder_ + "/older.ehd").c_str(), data_.c_str()) != 0 ||
        std::rename((folder_ + "/older.ehx").c_str(), (folder_ + "/db.ehx").c_str()) != 0) {
      return false;
    }
    return !SaveOnce(2) && CheckRegisteredDatabaseFiles(db_->DataFile()).FilesGone();
  }
  bool SaveOnce(long k) {
    savetest::g_current_save = k;
    BeginDatabaseSave(db_->DataFile());
    savetest::WriteSave(db_.get(), k);
    return EndDatabaseSave(db_->DataFile()) == 0;
  }
  // Nothing of a copy under a final name nor unfinished in folder.
  static std::vector<std::string> CopiesIn(const std::string& folder) {
    std::vector<std::string> found;
    if (!std::filesystem::exists(folder)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find("-kept-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  std::string folder_, fallback_, data_;
  std::unique_ptr<gxObjectDatabase> db_;
};

// Beside the database the disk is full: the copy goes to the program's own
// folder, whole.
TEST_F(KeptCopyTest, BesideAFullDiskTheCopyGoesToTheProgramsFolder) {
  Mount small = Mount::Tmpfs(folder_, "16m");
  if (!small.mounted()) GTEST_SKIP() << "this user may not mount a tmpfs (" << small.why() << ")";
  ASSERT_TRUE(ReplacedAfterTwoSaves());
  FillDisk(folder_);
  KeptCopyRequest request;
  request.folders = {std::string(), fallback_};
  UString kept, reason;
  ASSERT_EQ(KeepOpenDatabaseCopy(db_.get(), request, kept, reason), 0) << reason.c_str();
  EXPECT_EQ(std::string(kept.c_str()).rfind(fallback_ + "/db-kept-", 0), 0u) << kept.c_str();
  EXPECT_EQ(ModeOf(fallback_), 0700u);
  EXPECT_EQ(savetest::OpenAfterCrash(kept.c_str()).saves, 2);
  EXPECT_TRUE(CopiesIn(folder_).empty());
}

// The program's kept folder is reached from the folder above it, never
// followed: missing, it is made with the folders above it, owner-only; a
// symbolic link at its name (to another folder of the user's) takes no
// copy, and the folder it leads to stays empty.
TEST_F(KeptCopyTest, TheKeptFolderIsMadeWhenMissingAndALinkThereTakesNoCopy) {
  struct Case {
    const char* name;
    bool plant_link;
  };
  for (const Case& c : {Case{"missing", false}, Case{"link", true}}) {
    SCOPED_TRACE(c.name);
    folder_ = Path(std::string("beside-") + c.name);
    fallback_ = Path(std::string("home-") + c.name + "/.tulmora/kept");
    std::filesystem::create_directories(folder_);
    const std::string elsewhere = Path(std::string("elsewhere-") + c.name);
    if (c.plant_link) {
      std::filesystem::create_directories(elsewhere);
      std::filesystem::create_directories(Path(std::string("home-") + c.name + "/.tulmora"));
      ASSERT_EQ(symlink(elsewhere.c_str(), fallback_.c_str()), 0);
    }
    ASSERT_TRUE(ReplacedAfterTwoSaves());
    KeptCopyRequest request;
    request.folders = {fallback_};
    UString kept, reason;
    const int rc = KeepOpenDatabaseCopy(db_.get(), request, kept, reason);
    if (c.plant_link) {
      EXPECT_EQ(rc, -1);
      EXPECT_NE(std::string(reason.c_str()).find(fallback_), std::string::npos) << reason.c_str();
      EXPECT_TRUE(std::filesystem::is_symlink(fallback_));
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    } else {
      ASSERT_EQ(rc, 0) << reason.c_str();
      EXPECT_EQ(std::string(kept.c_str()).rfind(fallback_ + "/db-kept-", 0), 0u) << kept.c_str();
      EXPECT_EQ(ModeOf(fallback_), 0700u);
      EXPECT_EQ(ModeOf(Path(std::string("home-") + c.name + "/.tulmora")), 0700u);
      EXPECT_EQ(savetest::OpenAfterCrash(kept.c_str()).saves, 2);
    }
    EXPECT_TRUE(CopiesIn(folder_).empty());
    AbandonOpenDatabase(db_.get());
    db_.reset();
    std::filesystem::remove(Path("older.ehd"));
    std::filesystem::remove(Path("older.ehx"));
  }
}

// Beside the database the folder became read-only (a read-only bind mount
// over it, made while the files were open), which the database's files
// were not: the copy goes through the folder held since the open, which is
// still the folder its path leads to, and opens there.
TEST_F(KeptCopyTest, AReadOnlyMountOverTheFolderLeavesTheCopyBesideTheDatabase) {
  std::filesystem::create_directories(folder_);
  ASSERT_TRUE(ReplacedAfterTwoSaves());
  Mount medium(folder_, folder_, nullptr, MS_BIND, nullptr);
  if (!medium.mounted()) GTEST_SKIP() << "this user may not mount (" << medium.why() << ")";
  ASSERT_TRUE(medium.RemountReadOnly()) << medium.why();
  KeptCopyRequest request;
  request.folders = {std::string(), fallback_};
  UString kept, reason;
  ASSERT_EQ(KeepOpenDatabaseCopy(db_.get(), request, kept, reason), 0) << reason.c_str();
  EXPECT_EQ(std::string(kept.c_str()).rfind(folder_ + "/db-kept-", 0), 0u) << kept.c_str();
  EXPECT_EQ(savetest::OpenAfterCrash(kept.c_str()).saves, 2);
  EXPECT_FALSE(std::filesystem::exists(fallback_));
}

// The database's folder renamed away and a link to another folder of the
// user's put at its name while the files were open: nothing more goes
// through the name (the change is said as such), and the copy goes to the
// program's own folder, never into the folder the link leads to.
TEST_F(KeptCopyTest, AFolderRenamedAwayAndALinkPutAtItsNameTakesNoCopy) {
  std::filesystem::create_directories(folder_);
  data_ = folder_ + "/db.ehd";
  db_ = savetest::OpenPair(data_);
  ASSERT_TRUE(db_);
  ASSERT_EQ(RegisterOpenDatabase(db_.get(), data_.c_str(), savetest::SealCallback, db_.get()), 0);
  ASSERT_TRUE(SaveOnce(0));
  ASSERT_TRUE(SaveOnce(1));
  const std::string vault = Path("vault");
  std::filesystem::create_directories(vault);
  ASSERT_EQ(std::rename(folder_.c_str(), Path("moved").c_str()), 0);
  ASSERT_EQ(symlink(vault.c_str(), folder_.c_str()), 0);
  EXPECT_FALSE(SaveOnce(2));
  const DatabaseFilesChange change = CheckRegisteredDatabaseFiles(db_->DataFile());
  EXPECT_EQ(change.change, gxFileAtName::kFolderMoved);
  EXPECT_TRUE(change.FilesGone());
  const std::string told = DatabaseFilesChangeText(change).c_str();
  EXPECT_EQ(told, "The database file " + data_ + " can no longer be reached by its name: its "
                  "folder " + folder_ + " was renamed, or another was put in its place, since "
                  "this program opened it.");
  KeptCopyRequest request;
  request.folders = {std::string(), fallback_};
  UString kept, reason;
  ASSERT_EQ(KeepOpenDatabaseCopy(db_.get(), request, kept, reason), 0) << reason.c_str();
  EXPECT_EQ(std::string(kept.c_str()).rfind(fallback_ + "/db-kept-", 0), 0u) << kept.c_str();
  EXPECT_EQ(savetest::OpenAfterCrash(kept.c_str()).saves, 2);
  EXPECT_TRUE(std::filesystem::is_empty(vault));
  // The files in the folder moved away were written no more.
  AbandonOpenDatabase(db_.get());
  db_.reset();
  while (LockReferenceCount(data_.c_str()) > 0) UnlockDatabaseFile(data_.c_str());
  EXPECT_TRUE(std::filesystem::is_empty(vault));
  EXPECT_EQ(savetest::OpenAfterCrash(Path("moved/db.ehd")).saves, 2);
}

// Nowhere can a copy be written: the failure names each place and its
// cause, nothing half made stays; the open files are held, and once there
// is room again the copy written from them holds both saves.
TEST_F(KeptCopyTest, WhenNoCopyCanBeWrittenTheFilesAreHeldUntilOneCan) {
  Mount small = Mount::Tmpfs(folder_, "16m");
  if (!small.mounted()) GTEST_SKIP() << "this user may not mount a tmpfs (" << small.why() << ")";
  fallback_ = folder_ + "/home/.tulmora/kept";
  ASSERT_TRUE(ReplacedAfterTwoSaves());
  FillDisk(folder_);
  KeptCopyRequest request;
  request.folders = {std::string(), fallback_};
  UString kept, reason;
  ASSERT_EQ(KeepOpenDatabaseCopy(db_.get(), request, kept, reason), -1);
  const std::string told = reason.c_str();
  EXPECT_EQ(told.rfind("Cannot write the copy " + folder_ + "/db-kept-", 0), 0u) << told;
  EXPECT_NE(told.find("the disk is full; Cannot write the copy " + fallback_), std::string::npos)
      << told;
  EXPECT_TRUE(CopiesIn(folder_).empty());
  EXPECT_TRUE(CopiesIn(fallback_).empty());

  // Held: no longer registered, the files still open.
  const DatabaseFilesChange change = CheckRegisteredDatabaseFiles(db_->DataFile());
  std::vector<unsigned char> journal;
  ReleaseChangedDatabase(db_.get(), &journal);
  EXPECT_EQ(FindOpenDatabaseEntry(db_->DataFile()), nullptr);
  ASSERT_TRUE(db_->DataFile()->IsOpen());
  const std::uint64_t id = HoldDatabase(std::move(db_), change,
                                        std::move(journal), UString(data_.c_str()), reason);
  EXPECT_EQ(HeldDatabaseCount(), 1u);
  EXPECT_EQ(CopyHeldDatabase(id, request.folders, kept, reason), -1);
  EXPECT_EQ(std::string(FindHeldDatabase(id)->failure.c_str()), std::string(reason.c_str()));

  std::filesystem::remove(folder_ + "/filler");
  ASSERT_EQ(CopyHeldDatabase(id, request.folders, kept, reason), 0) << reason.c_str();
  EXPECT_EQ(HeldDatabaseCount(), 0u);
  EXPECT_EQ(savetest::OpenAfterCrash(kept.c_str()).saves, 2);
  // The files at the path were never written.
  EXPECT_EQ(savetest::OpenAfterCrash(data_).saves, 1);
}

// A kill at each step of writing the copy, and a power cut after it on a
// file system that keeps a file's size without its data: no half copy
// under a final name; afterwards a copy proved whole (by the mark written
// after its files were flushed) is finished under its final name with its
// index, and one that is not is kept under a name that says so and said,
// never removed.
enum class Settled { kUnproven, kFinishedWithIndex };

struct KillCase {
  const char* name;
  const char* step;
  // Which time the step is reached: 1 the first; 0 the data file's last
  // piece (the index not yet begun).
  int occurrence;
  bool data_named;  // the data file reached its final name before the kill
  // A power cut after the kill kept the unfinished data file's size but
  // not its data: every sector but its first reads as zeros.
  bool torn;
  Settled settled;
};

const KillCase kKillCases[] = {
    {"WhileWritingAPiece", kStepKeptCopyPiece, 1, false, false, Settled::kUnproven},
    {"WithTheDataFileWritten", kStepKeptCopyPiece, 0, false, false, Settled::kUnproven},
    {"WithTheDataFileWrittenAndTorn", kStepKeptCopyPiece, 0, false, true, Settled::kUnproven},
    {"WithBothFilesWritten", kStepKeptCopyWritten, 1, false, false, Settled::kFinishedWithIndex},
    {"WithBothFilesWrittenAndTorn", kStepKeptCopyWritten, 1, false, true, Settled::kUnproven},
    {"WithTheDataFileNamed", kStepKeptCopyDataNamed, 1, true, false, Settled::kFinishedWithIndex},
};

const char* g_kill_step = nullptr;
int g_kill_at = 1;
void KillAtStep(const char* step) {
  if (g_kill_step != nullptr && std::strcmp(step, g_kill_step) == 0 && --g_kill_at == 0) _exit(137);
}

class KeptCopyKillTest : public TempDirTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KeptCopyKillTest, FinishesAWholeCopyAndRemovesOnlyAnIncompleteOne) {
  const std::string data = Path("db.ehd");
  {
    std::unique_ptr<gxObjectDatabase> db = savetest::OpenPair(data);
    ASSERT_TRUE(db);
    ASSERT_EQ(RegisterOpenDatabase(db.get(), data.c_str(), savetest::SealCallback, db.get()), 0);
    for (long k = 0; k < 2; ++k) {
      BeginDatabaseSave(db->DataFile());
      savetest::WriteSave(db.get(), k);
      ASSERT_EQ(EndDatabaseSave(db->DataFile()), 0);
    }
    UnregisterOpenDatabase(db.get());
  }
  const std::vector<unsigned char> data_bytes = ReadAll(data);
  const std::vector<unsigned char> index_bytes = ReadAll(Path("db.ehx"));
  ASSERT_GT(data_bytes.size(), 1u << 20);  // more than one piece
  g_kill_step = GetParam().step;
  g_kill_at = GetParam().occurrence != 0
                  ? GetParam().occurrence
                  : static_cast<int>((data_bytes.size() + (1u << 20) - 1) / (1u << 20));
  const int status = RunInChild([&data] {
    SetSaveStepHook(KillAtStep);
    std::unique_ptr<gxObjectDatabase> db = savetest::OpenPair(data, 0);
    UString kept, reason;
    return db && KeepOpenDatabaseCopy(db.get(), KeptCopyRequest(), kept, reason) == 0 ? 0 : 1;
  });
  ASSERT_EQ(status, 137);

  int unfinished = 0;
  // The database's own files (the pair and its lock) stay as they are.
  std::vector<std::string> expected;
  std::vector<unsigned char> left_data;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (name.find("-kept-") == std::string::npos) {
      expected.push_back(name);
      continue;
    }
    if (entry.path().extension() == ".unfinished") {
      ++unfinished;
      // The folder names the machine that made it.
      EXPECT_NE(name.find(KeptCopyMachineMark()), std::string::npos) << name;
      const std::string part = entry.path().string() + "/db.ehd";
      if (GetParam().torn) {
        // Its size kept, its data not: zeros after the first sector.
        std::vector<unsigned char> bytes = ReadAll(part);
        ASSERT_EQ(bytes.size(), data_bytes.size());
        std::fill(bytes.begin() + 512, bytes.end(), 0);
        WriteBytes(part, 0, bytes);
      }
      if (!GetParam().data_named) left_data = ReadAll(part);
    } else {
      // Under a final name only a whole data file.
      EXPECT_TRUE(GetParam().data_named) << name;
      EXPECT_EQ(entry.path().extension(), ".ehd") << name;
      EXPECT_EQ(ReadAll(entry.path().string()), data_bytes) << name;
    }
  }
  EXPECT_EQ(unfinished, 1);
  std::vector<std::string> finished;
  const int removed = RemoveUnfinishedKeptCopies(std::string(), data, &finished);
  EXPECT_EQ(removed, 0);
  ASSERT_EQ(finished.size(), 1u);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  const std::string kept = finished[0];
  const std::string stem = kept.substr(0, kept.size() - 4);
  expected.push_back(std::filesystem::path(kept).filename().string());
  const std::string told = FinishedKeptCopyText(kept);
  EXPECT_NE(told.find(kept), std::string::npos);
  if (GetParam().settled == Settled::kFinishedWithIndex) {
    // Proved whole: under the copy's own name, with its index, said whole.
    EXPECT_EQ(kept.find("-unproven"), std::string::npos) << kept;
    EXPECT_EQ(ReadAll(kept), data_bytes);
    EXPECT_EQ(ReadAll(stem + ".ehx"), index_bytes);
    expected.push_back(std::filesystem::path(stem + ".ehx").filename().string());
    EXPECT_EQ(savetest::OpenAfterCrash(kept).saves, 2);
    EXPECT_NE(told.find("was whole"), std::string::npos) << told;
  } else {
    // Kept as it was left, under a name that says it is not proved whole,
    // and said so; never called whole.
    EXPECT_NE(kept.find("-kept-"), std::string::npos) << kept;
    EXPECT_EQ(kept.substr(kept.size() - 13), "-unproven.ehd") << kept;
    EXPECT_EQ(ReadAll(kept), left_data);
    if (Exists(stem + ".ehx")) {
      expected.push_back(std::filesystem::path(stem + ".ehx").filename().string());
    }
    EXPECT_NE(told.find("could not be proved whole"), std::string::npos) << told;
    EXPECT_EQ(told.find("was whole"), std::string::npos) << told;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, KeptCopyKillTest, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                           return std::string(info.param.name);
                         });

// The comparison itself, on the engine's files.
TEST(DatabaseFileIdentity, ComparesWithTheName) {
  char tmpl[] = "/tmp/tulmora_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string name = dir + "/f.gxd";
  {
    gxDatabase f;
    ASSERT_EQ(f.Create(name.c_str(), 64), 0);
    EXPECT_EQ(f.CompareWithName(), gxFileAtName::kSame);
    ASSERT_NE(f.Alloc(100), 0);
    std::int64_t expected = 0;
    std::int64_t actual = 0;
    EXPECT_EQ(f.CompareWithName(&expected, &actual), gxFileAtName::kSame);
    EXPECT_EQ(expected, actual);
    // Its own writes, anywhere, leave it the same file.
    const unsigned char mine[4] = {1, 2, 3, 4};
    ASSERT_EQ(f.Write(mine, sizeof mine, 0), 0);
    ASSERT_EQ(f.Write(mine, sizeof mine, actual - 4), 0);
    EXPECT_EQ(f.CompareWithName(), gxFileAtName::kSame);
    // Another program's bytes in place of the header: rewritten, size and
    // inode as they were.
    const std::vector<unsigned char> header = ReadBytes(name, 0, 16);
    WriteBytes(name, 8, {9, 9, 9, 9});
    EXPECT_EQ(f.CompareWithName(), gxFileAtName::kRewritten);
    WriteBytes(name, 0, header);
    EXPECT_EQ(f.CompareWithName(), gxFileAtName::kSame);
    ASSERT_EQ(truncate(name.c_str(), actual - 1), 0);
    EXPECT_EQ(f.CompareWithName(), gxFileAtName::kShortened);
    ASSERT_EQ(truncate(name.c_str(), actual + 10), 0);
    EXPECT_EQ(f.CompareWithName(&expected, &actual), gxFileAtName::kGrown);
    EXPECT_EQ(actual - expected, 10);
    ASSERT_EQ(std::rename(name.c_str(), (name + ".away").c_str()), 0);
    EXPECT_EQ(f.CompareWithName(), gxFileAtName::kMissing);
    WriteText(name, "another file");
    EXPECT_EQ(f.CompareWithName(), gxFileAtName::kReplaced);
    // Given up, nothing is written to the file it had open.
    const std::vector<unsigned char> before = ReadAll(name + ".away");
    f.Abandon();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(ReadAll(name + ".away"), before);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

namespace {

// A name that cannot be looked at (its folder closed to this user): not
// taken for the same file, and not for a missing one.
TEST(DatabaseFileIdentity, ANameThatCannotBeLookedAtIsUnknown) {
  char tmpl[] = "/tmp/tulmora_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const std::string folder = dir + "/closed";
  const int status = RunAsNobody([&folder] {
    if (mkdir(folder.c_str(), 0700) != 0) return 2;
    gxDatabase f;
    const std::string name = folder + "/f.gxd";
    if (f.Create(name.c_str(), 64) != 0) return 3;
    if (chmod(folder.c_str(), 0) != 0) return 4;
    int error = 0;
    const gxFileAtName at = f.CompareWithName(nullptr, nullptr, &error);
    chmod(folder.c_str(), 0700);
    DatabaseFilesChange change;
    change.change = at;
    change.error_number = error;
    change.path = UString(name.c_str());
    CHILD_EXPECT(at == gxFileAtName::kUnknown);
    CHILD_EXPECT(error == EACCES);
    CHILD_EXPECT(change.Unchecked() && !change.Stops());
    CHILD_EXPECT(std::string(DatabaseFilesChangeText(change).c_str()) ==
                 "The database file " + name + " cannot be checked now: no permission (the file "
                 "or its folder is read-only or belongs to another user).");
    return 0;
  });
  EXPECT_EQ(status, 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

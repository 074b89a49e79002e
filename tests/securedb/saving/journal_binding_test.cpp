// Which files a waiting journal may write into, met as the program's open
// road meets it (DatabaseOpenLock::Prepare under the database's lock).
// Two real v2 databases of the same file name in two folders; each row
// puts one journal beside the files (of this database, of the other one
// with the same key or another key, of this database while another version
// of it took the files' place, of this database whose save was written
// back before a sync program replaced its files) and opens in one place
// (the same folder, the folder moved, a hard-linked name, the journal in
// an earlier build's form). Each row checks the bytes of the files, where
// the journal is afterwards and what the user is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "securedb/repair/index_rebuild.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/recovery/journal_set_aside.h"
#include "securedb/saving/recovery/other_name_journal.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/saving/journal_binding_fixture.h"
#include "storage/io_cause.h"
#include "tests/storage/journal_test_format.h"
#include "tests/support/mount.h"

namespace {

using bindtest::Bytes;
using bindtest::PutBytes;
using bindtest::Titles;

enum class Journal { kThis, kOtherSameKey, kOtherKey, kOtherVersion, kAfterReplacement };
enum class Place { kSameFolder, kMovedFolder, kHardLink, kEarlierBuild };

struct Row {
  Journal journal;
  Place place;
};

std::string Name(const Row& row) {
  static const char* const journals[] = {"ThisDatabase", "OtherDatabaseSameKey",
                                         "OtherDatabaseOtherKey", "AnotherVersion",
                                         "AfterReplacement"};
  static const char* const places[] = {"SameFolder", "MovedFolder", "HardLink", "EarlierBuild"};
  return std::string(journals[static_cast<int>(row.journal)]) + "_" +
         places[static_cast<int>(row.place)];
}

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (Journal j : {Journal::kThis, Journal::kOtherSameKey, Journal::kOtherKey,
                    Journal::kOtherVersion, Journal::kAfterReplacement}) {
    for (Place p : {Place::kSameFolder, Place::kMovedFolder, Place::kHardLink, Place::kEarlierBuild}) {
      rows.push_back({j, p});
    }
  }
  return rows;
}

// Folders a, b, v and moved, and the secrets of two databases.
class JournalFolders : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    for (const char* sub : {"a", "b", "v", "moved"}) {
      ASSERT_EQ(mkdir(dir_.File(sub).c_str(), 0700), 0);
    }
    a_ = dir_.File("a/vault.ehd");
    b_ = dir_.File("b/vault.ehd");
    for (int i = 0; i < 32; ++i) {
      master_a_[i] = static_cast<unsigned char>(i + 1);
      master_other_[i] = static_cast<unsigned char>(200 - i);
    }
  }
  void TearDown() override {
    for (const std::string& p : {a_, b_, dir_.File("moved/vault.ehd"), dir_.File("a/alias.ehd")}) {
      while (LockReferenceCount(p.c_str()) > 0) UnlockDatabaseFile(p.c_str());
    }
  }

  static void Move(const std::string& from, const std::string& to) {
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from;
  }

  crypto_test::TempDir dir_;
  std::string a_, b_;
  unsigned char master_a_[32];
  unsigned char master_other_[32];
};

class JournalBindingTest : public JournalFolders, public ::testing::WithParamInterface<Row> {};

TEST_P(JournalBindingTest, WritesOnlyIntoItsOwnFilesAndSaysWhatItDid) {
  const Row row = GetParam();
  SecureBuffer key_a;
  ASSERT_TRUE(bindtest::MakeDatabase(a_, master_a_, {"a0", "a1"}, key_a));
  const std::string a_data = Bytes(a_);
  const std::string a_index = Bytes(bindtest::IndexOf(a_));
  const std::string journal_a = a_ + ".jnl";

  // The files (and key) the database opens with when its journal does not
  // write into them.
  SecureBuffer key_files = key_a;
  std::string want_titles = "a0,a1";
  bool own = false;  // the journal was made for these files
  JournalMisfit misfit = JournalMisfit::kOtherState;

  switch (row.journal) {
    case Journal::kThis:
      // A crash after the save's commit, before its pages reached the files;
      // for an earlier build's journal, which proves nothing of the files
      // and is taken only by files its last save left, after them.
      ASSERT_TRUE(bindtest::CrashAfterSave(a_, key_a, {"a-new"}));
      if (row.place != Place::kEarlierBuild) {
        PutBytes(a_, a_data);
        PutBytes(bindtest::IndexOf(a_), a_index);
      }
      own = true;
      break;
    case Journal::kOtherSameKey:
    case Journal::kOtherKey: {
      SecureBuffer key_b;
      ASSERT_TRUE(bindtest::MakeDatabase(
          b_, row.journal == Journal::kOtherSameKey ? master_a_ : master_other_, {"b0"}, key_b));
      const std::string b_data = Bytes(b_);
      const std::string b_index = Bytes(bindtest::IndexOf(b_));
      ASSERT_TRUE(bindtest::CrashAfterSave(b_, key_b, {"b-new"}));
      PutBytes(b_, b_data);
      PutBytes(bindtest::IndexOf(b_), b_index);
      // Carried beside the other database of that name.
      std::filesystem::copy_file(b_ + ".jnl", journal_a);
      misfit = JournalMisfit::kOtherDatabase;
      break;
    }
    case Journal::kOtherVersion:
    case Journal::kAfterReplacement: {
      // Another version of this database: a copy that went its own way.
      const std::string v = dir_.File("v/vault.ehd");
      PutBytes(v, a_data);
      PutBytes(bindtest::IndexOf(v), a_index);
      {
        bindtest::OpenDatabase open(v, key_a);
        ASSERT_TRUE(open.ok());
        ASSERT_EQ(open.Save({"v-new"}), 0);
      }
      ASSERT_TRUE(bindtest::CrashAfterSave(a_, key_a, {"a-new"}));
      if (row.journal == Journal::kOtherVersion) {
        PutBytes(a_, a_data);
        PutBytes(bindtest::IndexOf(a_), a_index);
      }
      // A file-sync program renames the other version over the pair.
      Move(bindtest::IndexOf(v), bindtest::IndexOf(a_));
      Move(v, a_);
      want_titles = "a0,a1,v-new";
      misfit = JournalMisfit::kOtherVersion;
      break;
    }
  }
  ASSERT_TRUE(IsJournalFile(journal_a.c_str()));

  std::string path = a_;
  if (row.place == Place::kMovedFolder) {
    path = dir_.File("moved/vault.ehd");
    Move(a_, path);
    Move(bindtest::IndexOf(a_), bindtest::IndexOf(path));
    Move(journal_a, path + ".jnl");
  }
  if (row.place == Place::kEarlierBuild) {
    const std::string bytes = Bytes(journal_a);
    const journal_test::Bytes earlier =
        journal_test::AsEarlierBuild(journal_test::Bytes(bytes.begin(), bytes.end()));
    PutBytes(journal_a, std::string(earlier.begin(), earlier.end()));
    if (!own) {
      // An earlier build's journal proves nothing: it is judged by the
      // paths it names, which are not these files' for another database,
      // and by the size and headers its last save left the files with,
      // which another version of them does not have; it records no
      // identity to tell more.
      misfit = row.journal == Journal::kOtherVersion || row.journal == Journal::kAfterReplacement
                   ? JournalMisfit::kOtherState
                   : JournalMisfit::kOtherFiles;
    }
  }
  const std::string journal = path + ".jnl";
  const std::string journal_bytes = Bytes(journal);
  const std::string data_before = Bytes(path);
  const std::string index_before = Bytes(bindtest::IndexOf(path));

  if (row.place == Place::kHardLink) {
    // The same files under another name: the save waiting under the first
    // name is not finished, nor passed over, under this one. A journal
    // there that names another database's file is no save of this file
    // under that name: it neither stops the open nor is said.
    const bool names_a = row.journal != Journal::kOtherSameKey && row.journal != Journal::kOtherKey;
    const std::string alias = dir_.File("a/alias.ehd");
    ASSERT_EQ(link(a_.c_str(), alias.c_str()), 0);
    ASSERT_EQ(link(bindtest::IndexOf(a_).c_str(), bindtest::IndexOf(alias).c_str()), 0);
    EXPECT_EQ(HasInterruptedSave(alias.c_str()), names_a);
    DatabaseOpenLock lock;
    EXPECT_EQ(lock.Prepare(alias.c_str()), names_a ? -1 : 0);
    EXPECT_EQ(lock.Held(), !names_a);
    EXPECT_EQ(std::string(lock.RecoveryText().c_str()),
              names_a ? std::string(OtherNameJournalText(alias.c_str(), UString(a_.c_str()),
                                                         UString(journal.c_str()))
                                        .c_str())
                      : std::string());
    lock.Release();
    EXPECT_EQ(Bytes(a_), data_before);
    EXPECT_EQ(Bytes(bindtest::IndexOf(a_)), index_before);
    EXPECT_EQ(Bytes(journal), journal_bytes);
  }

  // The database opened by its own name.
  DatabaseOpenLock lock;
  const int recovery = lock.Prepare(path.c_str());
  const std::string told(lock.RecoveryText().c_str());
  if (own) {
    EXPECT_EQ(recovery, 0) << told;
    EXPECT_TRUE(lock.MayOpenWritable());
    EXPECT_TRUE(lock.SetAsideJournalPath().IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(journal));
    // An earlier build's journal beside the files its save left: nothing
    // was missing.
    EXPECT_EQ(told, row.place == Place::kEarlierBuild
                        ? std::string()
                        : "finished a save of " + path + " that was interrupted");
    lock.Release();
    std::string problem;
    EXPECT_EQ(Titles(path, key_a, &problem), "a-new,a0,a1") << problem;
    return;
  }

  // Not replayed, not deleted: set aside, the files as they were, and said.
  EXPECT_EQ(recovery, 0) << told;
  EXPECT_TRUE(lock.MayOpenWritable()) << told;
  const std::string moved_to(lock.SetAsideJournalPath().c_str());
  ASSERT_FALSE(moved_to.empty()) << told;
  EXPECT_EQ(moved_to.rfind(journal + ".set-aside-", 0), 0u) << moved_to;
  EXPECT_EQ(Bytes(moved_to), journal_bytes);
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_EQ(Bytes(path), data_before);
  EXPECT_EQ(Bytes(bindtest::IndexOf(path)), index_before);
  UString names;
  if (misfit == JournalMisfit::kOtherFiles) {
    names << b_.c_str() << " and " << bindtest::IndexOf(b_).c_str();
  }
  gxJournalFacts facts;
  ASSERT_EQ(gxJournal::Examine(moved_to.c_str(), path.c_str(), bindtest::IndexOf(path).c_str(),
                               facts),
            0);
  EXPECT_EQ(told, std::string(JournalSetAsideText(path.c_str(), misfit, facts, names,
                                                  UString(moved_to.c_str()))
                                  .c_str()));
  // The box names the database the journal was written for, the saves it
  // holds that this database lacks, and what can be done with it.
  if (misfit == JournalMisfit::kOtherDatabase) {
    EXPECT_NE(told.find("it belongs to another database, the one at " + b_ + "."),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("It holds 1 complete save that this database does not have: the changes "
                        "made in the database it was written for."),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("put this file beside that database, named as its data file with "
                        "\".jnl\" added, and open it there"),
              std::string::npos)
        << told;
  }
  if (misfit == JournalMisfit::kOtherVersion && row.place == Place::kMovedFolder) {
    EXPECT_NE(told.find(", written at " + a_ + "."), std::string::npos) << told;
  }
  // Only an earlier build's journal, which records no identity, leaves
  // whose it is open.
  EXPECT_EQ(told.find("or it belongs to another database") == std::string::npos,
            misfit != JournalMisfit::kOtherState)
      << told;
  EXPECT_NE(told.find("Nothing of it was written"), std::string::npos);
  EXPECT_EQ(told.find("tamper"), std::string::npos);
  lock.Release();
  // The files open as they are, their MAC intact: no integrity question.
  std::string problem;
  EXPECT_EQ(Titles(path, key_files, &problem), want_titles) << problem;
  EXPECT_FALSE(HasInterruptedSave(path.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Rows, JournalBindingTest, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return Name(info.param);
                         });

// A journal that a file-sync program renames to this database's journal
// path while the database is open: before its first save (no journal of
// this program's there), and after it (the saves keep their journal open
// between them, under that name). It is another database's, or one that
// another copy of this database wrote from the state these files hold
// (it fits them).
struct Carried {
  bool after_first_save;
  bool fits;
};

class CarriedInWhileOpenTest : public JournalFolders,
                               public ::testing::WithParamInterface<Carried> {
 protected:
  // Drops the notes earlier saves of the process left.
  static void DrainNotes() {
    UString note;
    while (TakeSetAsideJournalNote(&note) || TakeSaveFinishedNote(&note)) {
    }
  }
  // Whether the journal's name holds the journal file the open database's
  // saves use now.
  static bool NameHoldsJournalInUse(gxObjectDatabase* db, const std::string& journal) {
    const OpenDatabaseEntry* e = FindOpenDatabaseEntry(db->DataFile());
    if (e == nullptr || !e->journal || e->journal->File() == nullptr) return false;
    struct stat open_file;
    struct stat at_name;
    return fstat(e->journal->File()->fd, &open_file) == 0 &&
           lstat(journal.c_str(), &at_name) == 0 && open_file.st_dev == at_name.st_dev &&
           open_file.st_ino == at_name.st_ino;
  }
  // Renames bytes in at path, as a file-sync program does.
  static void SyncIn(const std::string& path, const std::string& bytes) {
    PutBytes(path + ".sync", bytes);
    ASSERT_EQ(chmod((path + ".sync").c_str(), 0600), 0);
    ASSERT_EQ(std::rename((path + ".sync").c_str(), path.c_str()), 0);
  }
};

TEST_P(CarriedInWhileOpenTest, IsSetAsideOrReplayedAndSaidAndTheSavesKeepTheirJournalsName) {
  const Carried c = GetParam();
  SecureBuffer key_a;
  ASSERT_TRUE(bindtest::MakeDatabase(a_, master_a_, {"a0"}, key_a));
  const std::string journal = a_ + ".jnl";
  DrainNotes();

  std::string b_data;
  std::string want = "a0,a2";
  {
    bindtest::OpenDatabase open(a_, key_a);
    ASSERT_TRUE(open.ok());
    if (c.after_first_save) {
      ASSERT_EQ(open.Save({"a1"}), 0) << GetSaveErrorText().c_str();
      ASSERT_TRUE(NameHoldsJournalInUse(open.db(), journal));
      want = "a0,a1,a2";
    }
    std::string carried;
    const std::string v = dir_.File("v/vault.ehd");
    if (c.fits) {
      // Another copy of the files as they are now, which saved a record and
      // stopped before its journal was emptied.
      PutBytes(v, Bytes(a_));
      PutBytes(bindtest::IndexOf(v), Bytes(bindtest::IndexOf(a_)));
      ASSERT_TRUE(bindtest::CrashAfterSave(v, key_a, {"v-new"}));
      carried = Bytes(v + ".jnl");
    } else {
      SecureBuffer key_b;
      ASSERT_TRUE(bindtest::MakeDatabase(b_, master_other_, {"b0"}, key_b));
      b_data = Bytes(b_);
      ASSERT_TRUE(bindtest::CrashAfterSave(b_, key_b, {"b-new"}));
      PutBytes(b_, b_data);
      carried = Bytes(b_ + ".jnl");
    }
    ASSERT_FALSE(carried.empty());
    SyncIn(journal, carried);

    ASSERT_EQ(open.Save({"a2"}), 0) << GetSaveErrorText().c_str();
    UString note;
    if (c.fits && !c.after_first_save) {
      // Nothing of this program's was at the name: a journal made for the
      // files as they are is replayed, and said as any finished save.
      want = "a0,a2,v-new";
      ASSERT_TRUE(TakeSaveFinishedNote(&note));
      EXPECT_EQ(std::string(note.c_str()), "finished a save of " + a_ + " that was interrupted");
      EXPECT_FALSE(TakeSetAsideJournalNote(&note)) << note.c_str();
    } else {
      ASSERT_TRUE(TakeSetAsideJournalNote(&note));
      const std::string said(note.c_str());
      const std::string prefix = journal + ".set-aside-";
      const std::size_t at = said.find(prefix);
      ASSERT_NE(at, std::string::npos) << said;
      const std::string moved_to = said.substr(at, said.find(' ', at) - at);
      EXPECT_EQ(Bytes(moved_to), carried);
      const std::string lead =
          "The journal " + journal + " was not written for the database " + a_ +
          " as its files are now: ";
      const std::string kept = " Nothing of it was written into the database. It was set aside as " +
                               moved_to + " (kept, not deleted); the database goes on as its files "
                               "are. ";
      if (c.fits) {
        EXPECT_EQ(said,
                  lead + "it was put there while the database was open here and saving through "
                         "a journal of its own (it was written for the database at " + v +
                      "). It holds 1 complete save that this database does not have: the changes "
                      "made wherever it was written." + kept +
                      "If the copy of the database it was written for (one this program kept, "
                      "whose name holds \"-kept-\", or one on another computer) lacks those "
                      "changes, put this file beside that copy, named as "
                      "its data file with \".jnl\" added, and open it there; they cannot be "
                      "written into this version. Otherwise it can be deleted.");
      } else {
        EXPECT_EQ(said,
                  lead + "it belongs to another database, the one at " + b_ +
                      ". It holds 1 complete save that this database does not have: the changes "
                      "made in the database it was written for." + kept +
                      "If the database it was written for lacks those changes, put this file "
                      "beside that database, named as its data file with \".jnl\" added, and "
                      "open it there: they are written in when its files are still the ones the "
                      "journal was written for. Otherwise it can be deleted.");
      }
      EXPECT_FALSE(TakeSaveFinishedNote(&note)) << note.c_str();
    }
    EXPECT_FALSE(TakeSetAsideJournalNote(&note)) << note.c_str();
    // This program's journal has its name on disk again.
    EXPECT_TRUE(NameHoldsJournalInUse(open.db(), journal));
    EXPECT_NE(Bytes(journal), carried);

    // Carried in once more: the next save finds it the same way.
    if (!c.fits) {
      SyncIn(journal, carried);
      ASSERT_EQ(open.Save({"a3"}), 0) << GetSaveErrorText().c_str();
      EXPECT_TRUE(TakeSetAsideJournalNote(&note));
      EXPECT_TRUE(NameHoldsJournalInUse(open.db(), journal));
      want += ",a3";
    }
  }
  // Closing removed this program's journal, and nothing else was there.
  EXPECT_FALSE(std::filesystem::exists(journal));
  std::string problem;
  EXPECT_EQ(Titles(a_, key_a, &problem), want) << problem;
  if (!c.fits) {
    EXPECT_EQ(Bytes(b_), b_data) << "nothing of this database reached the other";
  }
  DatabaseOpenLock lock;
  EXPECT_EQ(lock.Prepare(a_.c_str()), 0);
  EXPECT_TRUE(lock.SetAsideJournalPath().IsEmpty());
  EXPECT_TRUE(lock.RecoveryText().IsEmpty()) << lock.RecoveryText().c_str();
}

INSTANTIATE_TEST_SUITE_P(Moments, CarriedInWhileOpenTest,
                         ::testing::Values(Carried{false, false}, Carried{false, true},
                                           Carried{true, false}, Carried{true, true}),
                         [](const ::testing::TestParamInfo<Carried>& info) {
                           return std::string(info.param.after_first_save ? "AfterTheFirstSave"
                                                                          : "BeforeTheFirstSave") +
                                  (info.param.fits ? "_ACopyThatFits" : "_AnotherDatabase");
                         });

// A journal carried in after the first save that cannot be set aside (its
// medium refuses the rename and the link): the save fails, writing
// nothing, and says why; the journal of the saves stays in use. Once it
// can be moved, the next save sets it aside and takes the name back.
class CarriedInUnmovableTest : public JournalFolders {};

TEST_F(CarriedInUnmovableTest, FailsTheSaveSayingWhyUntilItCanBeSetAside) {
  SecureBuffer key_a;
  SecureBuffer key_b;
  ASSERT_TRUE(bindtest::MakeDatabase(a_, master_a_, {"a0"}, key_a));
  ASSERT_TRUE(bindtest::MakeDatabase(b_, master_other_, {"b0"}, key_b));
  ASSERT_TRUE(bindtest::CrashAfterSave(b_, key_b, {"b-new"}));
  const std::string carried = Bytes(b_ + ".jnl");
  const std::string journal = a_ + ".jnl";
  UString note;
  while (TakeSetAsideJournalNote(&note) || TakeSaveFinishedNote(&note)) {
  }
  {
    bindtest::OpenDatabase open(a_, key_a);
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open.Save({"a1"}), 0) << GetSaveErrorText().c_str();
    PutBytes(journal + ".sync", carried);
    ASSERT_EQ(chmod((journal + ".sync").c_str(), 0600), 0);
    ASSERT_EQ(std::rename((journal + ".sync").c_str(), journal.c_str()), 0);
    {
      FileInPlace pinned(journal);
      if (!pinned.mounted()) GTEST_SKIP() << "this user may not mount (" << pinned.why() << ")";
      const std::string data_before = Bytes(a_);
      EXPECT_EQ(open.Save({"a2"}), -1);
      EXPECT_EQ(std::string(GetSaveErrorText().c_str()),
                "The journal " + journal + " was put there while the database " + a_ +
                    " was open and is not its own, and it could not be set aside (Cannot set the "
                    "journal " + journal + " aside: " + gxIoCauseText(EBUSY) +
                    "); a save needs that name for its own journal. Nothing was written to it.");
      EXPECT_FALSE(TakeSetAsideJournalNote(&note)) << note.c_str();
      EXPECT_EQ(Bytes(journal), carried);
      EXPECT_EQ(Bytes(a_), data_before);
    }
    ASSERT_EQ(open.Save({"a3"}), 0) << GetSaveErrorText().c_str();
    ASSERT_TRUE(TakeSetAsideJournalNote(&note));
    EXPECT_NE(std::string(note.c_str()).find("it belongs to another database, the one at " + b_),
              std::string::npos)
        << note.c_str();
    EXPECT_NE(Bytes(journal), carried);
    EXPECT_TRUE(IsJournalFile(journal.c_str()));
  }
  EXPECT_FALSE(std::filesystem::exists(journal));
  std::string problem;
  EXPECT_EQ(Titles(a_, key_a, &problem), "a0,a1,a3") << problem;
}

}  // namespace

// A save waiting in the journal beside a whole data file whose index is
// missing (a common repair step) or damaged: the data file's save is
// finished, the index is left as it is, and the index made again from the
// records holds the saved record.
TEST_F(JournalBindingTest, ASaveBesideAMissingOrDamagedIndexIsFinishedIntoTheDataFile) {
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "index missing" : "index damaged");
    const std::string path = dir_.File(missing ? "a/missing.ehd" : "a/damaged.ehd");
    const std::string index = bindtest::IndexOf(path);
    SecureBuffer key;
    ASSERT_TRUE(bindtest::MakeDatabase(path, master_a_, {"a0", "a1"}, key));
    const std::string data_before = Bytes(path);
    const std::string index_before = Bytes(index);
    ASSERT_TRUE(bindtest::CrashAfterSave(path, key, {"a-new"}));
    PutBytes(path, data_before);
    std::string damaged = index_before;
    if (missing) {
      ASSERT_EQ(unlink(index.c_str()), 0);
    } else {
      damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5A);
      PutBytes(index, damaged);
    }
    const std::string journal = path + ".jnl";
    ASSERT_TRUE(IsJournalFile(journal.c_str()));

    DatabaseOpenLock lock;
    const int recovery = lock.Prepare(path.c_str());
    const std::string told(lock.RecoveryText().c_str());
    EXPECT_EQ(recovery, 0) << told;
    EXPECT_TRUE(lock.MayOpenWritable()) << told;
    EXPECT_TRUE(lock.SetAsideJournalPath().IsEmpty()) << told;
    EXPECT_EQ(told, "finished a save of " + path + " that was interrupted; its index " +
                        (missing ? "was missing" : "did not match the database") +
                        " and is made again from the records");
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_NE(Bytes(path), data_before) << "the save reached the data file";
    EXPECT_EQ(std::filesystem::exists(index), !missing);
    if (!missing) {
      EXPECT_EQ(Bytes(index), damaged) << "the index is left as it is";
    }
    lock.Release();

    // The index made again from the records, as the open does (a missing
    // one is created empty first).
    {
      UString error;
      std::unique_ptr<gxObjectDatabase> store(
          OpenObjectDatabase(path.c_str(), index.c_str(), 2, error));
      ASSERT_TRUE(store) << error.c_str();
      EXPECT_EQ(store->IndexCreated(0) != 0, missing);
      UString backup;
      UString message;
      ASSERT_EQ(RebuildIndex(path.c_str(), key, store.get(), backup, message), 0)
          << message.c_str();
    }
    std::string problem;
    EXPECT_EQ(Titles(path, key, &problem), "a-new,a0,a1") << problem;
  }
}

// An earlier build's journal (version 1, which proves nothing) that a sync
// program brings back beside a later state of its database: the files show
// it stale, so it is set aside and said, and the later record stays.
TEST_F(JournalBindingTest, AnEarlierBuildsJournalBesideALaterStateIsSetAside) {
  SecureBuffer key;
  ASSERT_TRUE(bindtest::MakeDatabase(a_, master_a_, {"a0", "a1"}, key));
  ASSERT_TRUE(bindtest::CrashAfterSave(a_, key, {"a-new"}));
  const std::string journal = a_ + ".jnl";
  const std::string bytes = Bytes(journal);
  const journal_test::Bytes v1 =
      journal_test::AsEarlierBuild(journal_test::Bytes(bytes.begin(), bytes.end()));
  const std::string v1_bytes(v1.begin(), v1.end());
  PutBytes(journal, v1_bytes);
  // Written an hour ago, when the earlier build crashed.
  const struct timespec then[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, journal.c_str(), then, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, a_.c_str(), then, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, bindtest::IndexOf(a_).c_str(), then, 0), 0);
  {
    // Its own crash, its save written back: taken, and removed.
    DatabaseOpenLock lock;
    EXPECT_EQ(lock.Prepare(a_.c_str()), 0);
    EXPECT_EQ(std::string(lock.RecoveryText().c_str()), "");
    EXPECT_FALSE(std::filesystem::exists(journal));
    lock.Release();
  }
  {
    bindtest::OpenDatabase open(a_, key);
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open.Save({"later"}), 0);
  }
  const std::string data_later = Bytes(a_);
  const std::string index_later = Bytes(bindtest::IndexOf(a_));
  // The same journal comes back, with the time it was written.
  PutBytes(journal, v1_bytes);
  ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, journal.c_str(), then, 0), 0);
  DatabaseOpenLock lock;
  EXPECT_EQ(lock.Prepare(a_.c_str()), 0);
  const std::string told(lock.RecoveryText().c_str());
  const std::string moved_to(lock.SetAsideJournalPath().c_str());
  ASSERT_FALSE(moved_to.empty()) << told;
  EXPECT_EQ(Bytes(moved_to), v1_bytes);
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_NE(told.find("Nothing of it was written"), std::string::npos) << told;
  EXPECT_EQ(Bytes(a_), data_later);
  EXPECT_EQ(Bytes(bindtest::IndexOf(a_)), index_later);
  lock.Release();
  std::string problem;
  EXPECT_EQ(Titles(a_, key, &problem), "a-new,a0,a1,later") << problem;
}

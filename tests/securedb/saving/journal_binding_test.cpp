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
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/recovery/journal_set_aside.h"
#include "securedb/saving/recovery/other_name_journal.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/saving/journal_binding_fixture.h"
#include "tests/storage/journal_test_format.h"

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

class JournalBindingTest : public crypto_test::CryptoTest,
                           public ::testing::WithParamInterface<Row> {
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
      // A crash after the save's commit, before its pages reached the files.
      ASSERT_TRUE(bindtest::CrashAfterSave(a_, key_a, {"a-new"}));
      PutBytes(a_, a_data);
      PutBytes(bindtest::IndexOf(a_), a_index);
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
      // paths it names, which are not these files' for another database.
      misfit = row.journal == Journal::kOtherVersion || row.journal == Journal::kAfterReplacement
                   ? misfit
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
  const bool unproved_replay = row.place == Place::kEarlierBuild &&
                               (row.journal == Journal::kOtherVersion ||
                                row.journal == Journal::kAfterReplacement);
  if (own || unproved_replay) {
    EXPECT_EQ(recovery, 0) << told;
    EXPECT_TRUE(lock.MayOpenWritable());
    EXPECT_TRUE(lock.SetAsideJournalPath().IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(journal));
    if (unproved_replay) {
      // As an earlier build's journal always was: replayed where its
      // absolute paths are, with nothing to prove the files are its own.
      // Journals written from now on carry that proof (the rows above).
      lock.Release();
      return;
    }
    EXPECT_EQ(told, "finished a save of " + path + " that was interrupted");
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
  EXPECT_EQ(told, std::string(JournalSetAsideText(path.c_str(), misfit, names,
                                                  UString(moved_to.c_str()))
                                  .c_str()));
  EXPECT_NE(told.find("Nothing of it was written"), std::string::npos);
  EXPECT_EQ(told.find("tamper"), std::string::npos);
  lock.Release();
  // The files open as they are, their MAC intact: no integrity question.
  std::string problem;
  EXPECT_EQ(Titles(path, key_files, &problem), want_titles) << problem;
  EXPECT_FALSE(HasInterruptedSave(path.c_str()));
}

// Another database's waiting journal carried to this database's journal
// path while this database is open: before its first save, and after it
// (its journal kept open between saves).
TEST_F(JournalBindingTest, AJournalCarriedInWhileOpenIsNeitherReplayedNorRemoved) {
  SecureBuffer key_a;
  SecureBuffer key_b;
  ASSERT_TRUE(bindtest::MakeDatabase(a_, master_a_, {"a0"}, key_a));
  ASSERT_TRUE(bindtest::MakeDatabase(b_, master_other_, {"b0"}, key_b));
  const std::string b_data = Bytes(b_);
  ASSERT_TRUE(bindtest::CrashAfterSave(b_, key_b, {"b-new"}));
  PutBytes(b_, b_data);
  const std::string carried = Bytes(b_ + ".jnl");
  const std::string journal = a_ + ".jnl";
  UString note;
  while (TakeSetAsideJournalNote(&note)) {
  }

  {
    bindtest::OpenDatabase open(a_, key_a);
    ASSERT_TRUE(open.ok());
    PutBytes(journal, carried);
    ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
    // The first save finds it: set aside, said, and the save goes on.
    ASSERT_EQ(open.Save({"a1"}), 0) << GetSaveErrorText().c_str();
    ASSERT_TRUE(TakeSetAsideJournalNote(&note));
    const std::string said(note.c_str());
    const std::string prefix = journal + ".set-aside-";
    const std::size_t at = said.find(prefix);
    ASSERT_NE(at, std::string::npos) << said;
    const std::string moved_to = said.substr(at, said.find(' ', at) - at);
    EXPECT_EQ(said, std::string(JournalSetAsideText(a_.c_str(), JournalMisfit::kOtherDatabase,
                                                    UString(), UString(moved_to.c_str()))
                                    .c_str()));
    EXPECT_EQ(Bytes(moved_to), carried);
    EXPECT_FALSE(TakeSetAsideJournalNote(&note));

    // Carried in again over the journal the saves now keep open.
    PutBytes(journal + ".tmp", carried);
    ASSERT_EQ(chmod((journal + ".tmp").c_str(), 0600), 0);
    ASSERT_EQ(std::rename((journal + ".tmp").c_str(), journal.c_str()), 0);
    ASSERT_EQ(open.Save({"a2"}), 0) << GetSaveErrorText().c_str();
  }
  // Closing removed its own journal only: the one at the name is another's.
  EXPECT_EQ(Bytes(journal), carried);
  std::string problem;
  EXPECT_EQ(Titles(a_, key_a, &problem), "a0,a1,a2") << problem;
  EXPECT_EQ(Bytes(b_), b_data) << "nothing of this database reached the other";

  // The next open sets it aside.
  DatabaseOpenLock lock;
  EXPECT_EQ(lock.Prepare(a_.c_str()), 0);
  EXPECT_FALSE(lock.SetAsideJournalPath().IsEmpty());
  lock.Release();
  EXPECT_EQ(Titles(a_, key_a, &problem), "a0,a1,a2") << problem;
}

INSTANTIATE_TEST_SUITE_P(Rows, JournalBindingTest, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return Name(info.param);
                         });

}  // namespace

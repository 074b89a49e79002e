// A database whose files another program changes while it is open: a
// file-sync program renaming copies over both files or over the data file
// only, a program cutting the data file short or appending to it, and the
// files moved elsewhere with a journal that still waits to be written in.
// Real files and real renames; each case answers the same four questions:
// what the user is told, whether every acknowledged save is present after
// reopening, that nothing is reported saved that is not, and that nothing
// is reported unsaved that is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/database_files_check.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "tests/securedb/save_test_child.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using savetest::AfterCrash;
using savetest::OpenAfterCrash;

enum class Change { kPairReplaced, kDataReplaced, kTruncated, kAppended, kMovedWithJournal };

struct Case {
  const char* name;
  Change change;
  // What the user is told (a part of the text).
  const char* told;
  // Whether the save after the change may go on.
  bool saves_after;
  // Whole saves found after reopening at the path (-1: the path's data
  // file no longer opens), and in the kept copy (-1: none kept).
  long saves_at_path;
  long saves_in_copy;
};

const Case kCases[] = {
    {"pair replaced", Change::kPairReplaced, "was replaced by another program", false, 1, 2},
    {"data file replaced", Change::kDataReplaced, "was replaced by another program", false, -1, 2},
    {"truncated", Change::kTruncated, "was shortened by another program", false, -1, -1},
    {"appended to", Change::kAppended, "bytes outside this program", true, 3, -1},
    {"moved with a pending journal", Change::kMovedWithJournal, "that was interrupted", true, 3,
     -1},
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
    ASSERT_EQ(KeepOpenDatabaseCopy(db.get(), KeptCopyRequest(), kept, reason), 0) << reason.c_str();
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
  } else {
    EXPECT_FALSE(at_path.ok && at_path.saves >= 0 && at_path.saves > c.saves_at_path);
  }
  // Every acknowledged save is present after reopening: at the path, or in
  // the copy kept of the files another program replaced (and nothing
  // reported unsaved is in either).
  long present = at_path.ok ? at_path.saves : 0;
  if (c.saves_in_copy >= 0) {
    AfterCrash copy = OpenAfterCrash(kept.c_str());
    EXPECT_TRUE(copy.ok) << copy.problem;
    EXPECT_EQ(copy.saves, c.saves_in_copy);
    present = std::max(present, copy.saves);
  }
  if (c.change != Change::kTruncated) {
    EXPECT_EQ(present, acknowledged);
  } else {
    // The other program destroyed what the file held; this program added
    // nothing to what was left.
    EXPECT_TRUE(data_after_change.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedFilesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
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

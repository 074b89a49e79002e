// Files known by what they hold, on every file system: one table of what
// another program does to an open database (renames another version of the
// pair over it, of the same size or another; cuts the data file in place;
// writes an older copy into it in place; carries another database's
// journal in at the journal's name) on a local disk and on a FUSE mount
// that keeps a path's inode number when another file is renamed over it
// (as network and sync mounts do), before the first save since the open
// and after it. Each row asserts that the change is seen and said, that
// nothing more is written into what the other program left, and that every
// acknowledged save survives: at the path, in a kept copy that opens, or in
// a journal kept and said.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/database_files_check.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/files/lock_file.h"
#include "storage/file_utils.h"
#include "tests/securedb/save_test_child.h"
#include "tests/support/file_bytes.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/temp_dir.h"

namespace {

enum class Change {
  kRenamedOverSameSize,
  kRenamedOverOtherSize,
  kCutInPlace,
  kRewrittenInPlace,
  kJournalCarriedIn,
};
enum class Medium { kLocalDisk, kSameInodeMount };
enum class Moment { kBeforeFirstSave, kAfterFirstSave };

using Row = std::tuple<Change, Medium, Moment>;

const char* ChangeName(Change c) {
  switch (c) {
    case Change::kRenamedOverSameSize:
      return "RenamedOverSameSize";
    case Change::kRenamedOverOtherSize:
      return "RenamedOverOtherSize";
    case Change::kCutInPlace:
      return "CutInPlace";
    case Change::kRewrittenInPlace:
      return "RewrittenInPlace";
    case Change::kJournalCarriedIn:
      return "JournalCarriedIn";
  }
  return "";
}

// What the user is told of each change (a part of the text).
const char* Told(Change c) {
  switch (c) {
    case Change::kRenamedOverSameSize:
    case Change::kRenamedOverOtherSize:
      return "was replaced by another program";
    case Change::kCutInPlace:
      return "was shortened by another program";
    case Change::kRewrittenInPlace:
      return "was rewritten in place by another program";
    case Change::kJournalCarriedIn:
      return "was not written for the database";
  }
  return "";
}

class FileIdentityTableTest : public TempDirTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (std::get<1>(GetParam()) == Medium::kSameInodeMount) {
      mount_ = std::make_unique<SameInodeMount>(Path("backing"), Path("mounted"));
      if (!mount_->mounted()) GTEST_SKIP() << mount_->why();
      folder_ = Path("mounted");
    } else {
      folder_ = Path("local");
      std::filesystem::create_directories(folder_);
    }
    data_ = folder_ + "/db.ehd";
    index_ = folder_ + "/db.ehx";
  }
  void TearDown() override {
    if (db_) {
      AbandonOpenDatabase(db_.get());
      db_.reset();
    }
    for (const std::string& p : {data_, Path("other/db.ehd"), Path("carried/db.ehd")}) {
      while (!p.empty() && LockReferenceCount(p.c_str()) > 0) UnlockDatabaseFile(p.c_str());
    }
    mount_.reset();
    TempDirTest::TearDown();
  }

  // Opens the pair at path for saves. The seal of the test database stands
  // in for the database MAC, which the program guards in every file it
  // saves: it is guarded here as the MAC is.
  static std::unique_ptr<gxObjectDatabase> OpenForSaves(const std::string& path) {
    std::unique_ptr<gxObjectDatabase> db = savetest::OpenPair(path);
    if (!db || RegisterOpenDatabase(db.get(), path.c_str(), savetest::SealCallback, db.get()) != 0) {
      return nullptr;
    }
    gxDatabase* data = db->DataFile();
    data->GuardBytes(data->StaticAreaStart() + savetest::kSealOffset, 8);
    return db;
  }

  // One save: 0 acknowledged, -1 reported unsaved.
  static int Save(gxObjectDatabase* db, long k) {
    savetest::g_current_save = k;
    const int begun = BeginDatabaseSave(db->DataFile());
    const bool written = savetest::WriteSave(db, k);
    const int ended = EndDatabaseSave(db->DataFile());
    EXPECT_EQ(begun, ended) << "save " << k;
    EXPECT_TRUE(written || ended != 0) << "save " << k;
    return ended;
  }

  static void Close(std::unique_ptr<gxObjectDatabase>& db) {
    UnregisterOpenDatabase(db.get());
    db->Close();
    db.reset();
  }

  // A copy of the pair in folder, as files of the user's own.
  void CopyPair(const std::string& from_data, const std::string& to_data) {
    std::filesystem::create_directories(std::filesystem::path(to_data).parent_path());
    for (const char* ext : {".ehd", ".ehx"}) {
      const std::string from = from_data.substr(0, from_data.size() - 4) + ext;
      const std::string to = to_data.substr(0, to_data.size() - 4) + ext;
      std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
      chmod(to.c_str(), 0600);
    }
  }

  // Renames the pair at from_data over the database's pair, as a
  // file-sync program puts another version in place.
  void RenameOver(const std::string& from_data) {
    CopyPair(from_data, folder_ + "/incoming.ehd");
    ASSERT_EQ(std::rename((folder_ + "/incoming.ehd").c_str(), data_.c_str()), 0);
    ASSERT_EQ(std::rename((folder_ + "/incoming.ehx").c_str(), index_.c_str()), 0);
  }

  // Saves, as one, records first .. first + kRecordsPerSave - 1 of the
  // test database's sizes (the last one large).
  static bool SaveOtherRecords(gxObjectDatabase* db, long first) {
    if (BeginDatabaseSave(db->DataFile()) != 0) return false;
    bool written = true;
    for (long r = 0; r < savetest::kRecordsPerSave; ++r) {
      const bool big = r == savetest::kRecordsPerSave - 1;
      written = written &&
                savetest::AddRecord(db, first + r, big ? savetest::kBigRecordBytes : 64 + r * 40);
    }
    return EndDatabaseSave(db->DataFile()) == 0 && written;
  }

  // Another database's journal holding two committed saves of other
  // records, taken while its database was open (as a sync program copies
  // it from another machine).
  std::vector<unsigned char> AnotherDatabasesJournal() {
    const std::string other = Path("carried/db.ehd");
    std::filesystem::create_directories(Path("carried"));
    std::unique_ptr<gxObjectDatabase> o = OpenForSaves(other);
    EXPECT_TRUE(o);
    if (!o) return {};
    EXPECT_TRUE(SaveOtherRecords(o.get(), 200));
    EXPECT_TRUE(SaveOtherRecords(o.get(), 300));
    std::vector<unsigned char> journal = ReadAll(other + ".jnl");
    Close(o);
    return journal;
  }

  std::unique_ptr<SameInodeMount> mount_;
  std::unique_ptr<gxObjectDatabase> db_;
  std::string folder_, data_, index_;
};

TEST_P(FileIdentityTableTest, EveryAcknowledgedSaveSurvivesAndTheChangeIsSaid) {
  const Change change = std::get<0>(GetParam());
  const bool before_first_save = std::get<2>(GetParam()) == Moment::kBeforeFirstSave;

  // Saves 0 and 1 are acknowledged. Another version of the pair: the one
  // after save 0 (shorter), and one of the same size as after save 1 whose
  // save 1 holds other records.
  db_ = OpenForSaves(data_);
  ASSERT_TRUE(db_);
  // The pair before the first save: where a kept journal starts from.
  CopyPair(data_, Path("start/db.ehd"));
  ASSERT_EQ(Save(db_.get(), 0), 0);
  const std::string older = Path("older/db.ehd");
  CopyPair(data_, older);
  CopyPair(data_, Path("other/db.ehd"));
  ASSERT_EQ(Save(db_.get(), 1), 0);
  long acknowledged = 2;
  {
    std::unique_ptr<gxObjectDatabase> other = OpenForSaves(Path("other/db.ehd"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(SaveOtherRecords(other.get(), 100));
    Close(other);
  }
  const std::vector<unsigned char> carried = change == Change::kJournalCarriedIn
                                                 ? AnotherDatabasesJournal()
                                                 : std::vector<unsigned char>();
  if (before_first_save) {
    // The program is started again: nothing saved since this open.
    Close(db_);
    db_ = OpenForSaves(data_);
    ASSERT_TRUE(db_);
  }

  switch (change) {
    case Change::kRenamedOverSameSize:
      ASSERT_EQ(ReadAll(Path("other/db.ehd")).size(), ReadAll(data_).size());
      RenameOver(Path("other/db.ehd"));
      break;
    case Change::kRenamedOverOtherSize:
      RenameOver(older);
      break;
    case Change::kCutInPlace:
      ASSERT_EQ(truncate(data_.c_str(), static_cast<off_t>(ReadAll(data_).size() / 2)), 0);
      break;
    case Change::kRewrittenInPlace:
      WriteBytes(data_, 0, ReadAll(older));
      WriteBytes(index_, 0, ReadAll(older.substr(0, older.size() - 4) + ".ehx"));
      break;
    case Change::kJournalCarriedIn: {
      ASSERT_FALSE(carried.empty());
      const std::string incoming = folder_ + "/incoming.jnl";
      WriteText(incoming, std::string(carried.begin(), carried.end()), 0600);
      ASSERT_EQ(std::rename(incoming.c_str(), (data_ + ".jnl").c_str()), 0);
      break;
    }
  }
  const std::vector<unsigned char> data_after_change = ReadAll(data_);
  const std::vector<unsigned char> index_after_change = ReadAll(index_);

  // Save 2, after the change.
  const int third = Save(db_.get(), 2);
  std::string told;
  UString kept;
  bool kept_journal = false;
  if (change == Change::kJournalCarriedIn) {
    // Its journal set aside and said; the saves go on.
    EXPECT_EQ(third, 0) << GetSaveErrorText().c_str();
    ++acknowledged;
    UString note;
    ASSERT_TRUE(TakeSetAsideJournalNote(&note));
    told = note.c_str();
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("db.ehd.jnl.set-aside-", 0) == 0) {
        found = true;
        EXPECT_EQ(ReadAll(entry.path().string()), carried) << name;
        EXPECT_NE(told.find(entry.path().string()), std::string::npos) << told;
      }
    }
    EXPECT_TRUE(found) << "the carried-in journal was not kept";
  } else {
    // Nothing reported saved, and nothing written into what the other
    // program left.
    EXPECT_EQ(third, -1);
    told = GetSaveErrorText().c_str();
    EXPECT_NE(told.find("Nothing was written to it."), std::string::npos) << told;
    EXPECT_EQ(ReadAll(data_), data_after_change);
    EXPECT_EQ(ReadAll(index_), index_after_change);
    const DatabaseFilesChange found = CheckRegisteredDatabaseFiles(db_->DataFile());
    ASSERT_TRUE(found.Stops());
    // What this program holds beyond the files at the paths is kept: the
    // open files (another file took the name), or its own journal's
    // records (the file was changed in place after it saved). A file
    // changed in place before it wrote anything holds all it has of it.
    const std::vector<unsigned char>* journal = KeptJournalImage(db_->DataFile());
    const bool holds_more = found.FilesGone() || journal != nullptr;
    EXPECT_EQ(found.FilesGone(), change == Change::kRenamedOverSameSize ||
                                     change == Change::kRenamedOverOtherSize);
    if (holds_more) {
      KeptCopyRequest request;
      if (!found.FilesGone()) request.journal = journal;
      request.cut_short = found.change == gxFileAtName::kShortened;
      UString reason, not_rebuilt;
      ASSERT_EQ(KeepOpenDatabaseCopy(db_.get(), request, kept, reason, &not_rebuilt), 0)
          << reason.c_str();
      kept_journal = !not_rebuilt.IsEmpty();
      if (kept_journal && change == Change::kCutInPlace) {
        EXPECT_NE(std::string(not_rebuilt.c_str()).find("cut " + data_ + " short"),
                  std::string::npos)
            << not_rebuilt.c_str();
      }
    } else {
      EXPECT_TRUE(before_first_save);
    }
  }
  EXPECT_NE(told.find(Told(change)), std::string::npos) << told;

  if (CheckRegisteredDatabaseFiles(db_->DataFile()).Stops()) {
    AbandonOpenDatabase(db_.get());
    db_.reset();
    EXPECT_EQ(ReadAll(data_), data_after_change);
    EXPECT_EQ(ReadAll(index_), index_after_change);
  } else {
    Close(db_);
  }
  for (const std::string& p : {data_}) {
    while (LockReferenceCount(p.c_str()) > 0) UnlockDatabaseFile(p.c_str());
  }

  // Every acknowledged save is somewhere the user can open it.
  long present = 0;
  const savetest::AfterCrash at_path = savetest::OpenAfterCrash(data_);
  if (at_path.ok) present = at_path.saves;
  if (!kept.IsEmpty() && !kept_journal) {
    const savetest::AfterCrash copy = savetest::OpenAfterCrash(kept.c_str());
    EXPECT_TRUE(copy.ok) << copy.problem;
    present = std::max(present, copy.saves);
    while (LockReferenceCount(kept.c_str()) > 0) UnlockDatabaseFile(kept.c_str());
  }
  if (kept_journal) {
    // The journal kept, laid over the pair as it was before the first save
    // of the open (a replay proves they are its own), gives every save.
    EXPECT_FALSE(before_first_save);
    std::filesystem::copy_file(kept.c_str(), Path("start/db.ehd.jnl"));
    chmod(Path("start/db.ehd.jnl").c_str(), 0600);
    const savetest::AfterCrash replayed = savetest::OpenAfterCrash(Path("start/db.ehd"));
    EXPECT_TRUE(replayed.ok) << replayed.problem;
    present = std::max(present, replayed.saves);
    while (LockReferenceCount(Path("start/db.ehd").c_str()) > 0) {
      UnlockDatabaseFile(Path("start/db.ehd").c_str());
    }
  }
  const bool lost_by_the_other_program =
      before_first_save && (change == Change::kCutInPlace || change == Change::kRewrittenInPlace);
  if (!lost_by_the_other_program) {
    EXPECT_EQ(present, acknowledged);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FileIdentityTableTest,
    ::testing::Combine(::testing::Values(Change::kRenamedOverSameSize, Change::kRenamedOverOtherSize,
                                         Change::kCutInPlace, Change::kRewrittenInPlace,
                                         Change::kJournalCarriedIn),
                       ::testing::Values(Medium::kLocalDisk, Medium::kSameInodeMount),
                       ::testing::Values(Moment::kBeforeFirstSave, Moment::kAfterFirstSave)),
    [](const ::testing::TestParamInfo<Row>& info) {
      return std::string(ChangeName(std::get<0>(info.param))) +
             (std::get<1>(info.param) == Medium::kLocalDisk ? "_LocalDisk" : "_SameInodeMount") +
             (std::get<2>(info.param) == Moment::kBeforeFirstSave ? "_BeforeFirstSave"
                                                                   : "_AfterFirstSave");
    });

}  // namespace

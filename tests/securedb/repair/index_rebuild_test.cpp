// Rebuilding the index of real databases: pairs made with the storage
// classes, records of sealed cells under a v2 key blob, and the files the
// rebuild leaves beside the database.
#include "securedb/repair/index_rebuild.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/format/record.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/v2_test_database.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Record = InfoHog<DBString>;
using RecordKey = InfoHogKey<DBString>;

std::string Text(const SecureBuffer& b) {
  return std::string(b.chars() != nullptr ? b.chars() : "", b.length());
}

std::string FieldText(const Record& r, unsigned i) {
  SecureBuffer text;
  if (GetRecordFieldText(r, i, text) == kCellOpenFailed) return "<does not open>";
  return Text(text);
}

// What a store holds, read through its index: title -> field 1, with every
// key checked against the record it leads to.
struct IndexedContents {
  std::map<std::string, std::string> records;
  std::string problem;  // empty when every key led to its record
  int key_count = -1;   // the tree header's count
};

IndexedContents ReadThroughIndex(gxObjectDatabase* store, const SecureBuffer& key) {
  IndexedContents out;
  CurrentKeyGuard scope(key, true);
  gxBtree* tree = store->Index(0);
  if (tree == nullptr) {
    out.problem = "no index";
    return out;
  }
  out.key_count = tree->NumKeys();
  RecordKey k, c;
  for (int more = tree->FindFirst(k, 1); more; more = tree->FindNext(k, c)) {
    char title[kCellSize];
    k.Cell().GetString(title);
    Record r(store, 1);
    if (r.Read(k.ObjectAddress()) != 0) {
      out.problem = std::string("cannot read the record of ") + title;
      return out;
    }
    if (FieldText(r, 0) != title) {
      out.problem = std::string("the key ") + title + " leads to " + FieldText(r, 0);
      return out;
    }
    out.records[title] = FieldText(r, 1);
  }
  return out;
}

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The backup name a rebuild at time t would use.
std::string BackupNameAt(const std::string& index, std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &local);
  return index + ".backup-" + text;
}

// A clock that stands still, for rebuilds "within one second".
constexpr std::time_t kFixedInstant = 1767225600;  // 2026-01-01 00:00:00 UTC
std::time_t FixedClock() { return kFixedInstant; }

// Hands the rebuild a clock for one scope.
class RebuildClockScope {
 public:
  explicit RebuildClockScope(RebuildClock clock) : previous_(SetRebuildClock(clock)) {}
  ~RebuildClockScope() { SetRebuildClock(previous_); }
  RebuildClockScope(const RebuildClockScope&) = delete;
  RebuildClockScope& operator=(const RebuildClockScope&) = delete;

 private:
  RebuildClock previous_;
};

class IndexRebuildTest : public v2test::CryptoTempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("vault.ehd");
    index_ = Path("vault.ehx");
    temp_ = index_ + ".rebuild";
    key_ = MakeKey(0x21);
  }
  void TearDown() override {
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
    TempDirTest::TearDown();
  }

  static SecureBuffer MakeKey(unsigned char seed) {
    return v2test::MakeKey(seed, 7, 0x40);
  }

  static std::string Title(int n) { return "Account " + std::to_string(n); }
  static std::string Field1(const std::string& title) { return title + " / user"; }

  // A v2 database with a record of eight cells per title. With
  // case_sensitive the titles are compared as the program compares them
  // before a database is opened, so titles differing only in case both get
  // in.
  void CreateDatabase(const std::string& data, const std::vector<std::string>& titles,
                      bool case_sensitive = false) {
    CurrentKeyGuard scope(key_, !case_sensitive);
    UString error;
    const std::string index = data.substr(0, data.size() - 4) + ".ehx";
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(data.c_str(), index.c_str(), gxDBASE_READWRITE, error));
    ASSERT_TRUE(db) << error.c_str();
    V2Header header;
    header.InitNew();
    std::memcpy(header.database_id, KeyBlobDatabaseId(key_), sizeof(header.database_id));
    ASSERT_EQ(WriteV2Header(db->DataFile(), header), 0);
    for (const std::string& title : titles) {
      Record r(db.get(), 8);
      for (unsigned i = 0; i < 8; ++i) {
        const std::string t = i == 0 ? title : i == 1 ? Field1(title) : title + " #" + std::to_string(i);
        ASSERT_EQ(SetRecordFieldText(r, i, t.c_str()), 1);
      }
      ASSERT_EQ(r.Write(), 0) << title;
    }
    ASSERT_EQ(db->Close(), 0);
  }

  std::vector<std::string> Titles(int n) const {
    std::vector<std::string> t;
    for (int i = 1; i <= n; ++i) t.push_back(Title(i));
    return t;
  }

  // The records of the pair on disk, read through its index.
  IndexedContents ReadPair() {
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(data_.c_str(), index_.c_str(), gxDBASE_READONLY, error));
    IndexedContents out;
    if (!db) {
      out.problem = std::string("cannot open the pair: ") + error.c_str();
      return out;
    }
    return ReadThroughIndex(db.get(), key_);
  }

  void ExpectAllRecords(const IndexedContents& c, int n) {
    EXPECT_EQ(c.problem, "");
    EXPECT_EQ(c.key_count, n);
    ASSERT_EQ(c.records.size(), static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      auto it = c.records.find(Title(i));
      ASSERT_NE(it, c.records.end()) << Title(i);
      EXPECT_EQ(it->second, Field1(Title(i)));
    }
  }

  // The backup files in the folder.
  std::vector<std::string> Backups() const {
    std::vector<std::string> out;
    for (const std::string& n : Listing(dir_)) {
      if (n.find(".backup-") != std::string::npos) out.push_back(Path(n));
    }
    return out;
  }

  int Rebuild(gxObjectDatabase* store, UString& backup, UString& message,
              const std::string& data = std::string()) {
    backup = "stale";
    message = "stale";
    return RebuildIndex((data.empty() ? data_ : data).c_str(), key_, store, backup, message);
  }

  std::string data_, index_, temp_;
  SecureBuffer key_;
};

TEST_F(IndexRebuildTest, RebuildAfterDeletingTheIndexBringsEveryRecordBack) {
  CreateDatabase(data_, Titles(40));
  ASSERT_EQ(unlink(index_.c_str()), 0);

  // The caller's key and case mode must come back afterwards.
  const SecureBuffer callers_key = MakeKey(0x77);
  ASSERT_EQ(SetCurrentDatabaseKey(callers_key), 1);
  SetCellCompareIgnoreCase(false);

  UString backup, message;
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(Rebuild(nullptr, backup, message), 0) << message.c_str();
  const std::time_t after = std::time(nullptr);

  EXPECT_STREQ(message.c_str(), "stale");  // a success leaves the message alone
  EXPECT_EQ(CurrentDatabaseKey().Compare(callers_key), 0);
  EXPECT_FALSE(CellCompareIgnoresCase());

  ExpectAllRecords(ReadPair(), 40);
  EXPECT_FALSE(Exists(temp_));
  // The backup is named after the local time of the rebuild and holds what
  // stood at the index name before: here the empty index made on opening.
  bool named_in_time = false;
  for (std::time_t t = before; t <= after; ++t) {
    named_in_time = named_in_time || backup == BackupNameAt(index_, t).c_str();
  }
  EXPECT_TRUE(named_in_time) << backup.c_str();
  EXPECT_EQ(Backups(), std::vector<std::string>{backup.c_str()});
  EXPECT_EQ(ModeOf(index_), 0600u);
}

TEST_F(IndexRebuildTest, RebuildAfterDamagingTheIndexKeepsTheDamagedOneAsBackup) {
  CreateDatabase(data_, Titles(25));
  // The whole index overwritten: no header, no tree.
  std::vector<unsigned char> junk(ReadAll(index_).size(), 0xA5);
  WriteBytes(index_, 0, junk);
  EXPECT_NE(ReadPair().problem, "");

  UString backup, message;
  ASSERT_EQ(Rebuild(nullptr, backup, message), 0) << message.c_str();
  ExpectAllRecords(ReadPair(), 25);
  EXPECT_EQ(ReadAll(backup.c_str()), junk);
  EXPECT_FALSE(Exists(temp_));
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"vault.ehd", "vault.ehd.lock", "vault.ehx",
                                                      backup.c_str() + dir_.size() + 1}));
}

// The document's case: its open store, registered for crash-safe saves, whose
// index has lost keys. The store's index 0 is opened again on the new file
// and later saves go to it.
TEST_F(IndexRebuildTest, RebuildOfAnOpenRegisteredStore) {
  CreateDatabase(data_, Titles(30));
  UString error;
  std::unique_ptr<gxObjectDatabase> db(
      OpenObjectDatabase(data_.c_str(), index_.c_str(), gxDBASE_READWRITE, error));
  ASSERT_TRUE(db) << error.c_str();
  ASSERT_EQ(RegisterOpenDatabase(db.get(), data_.c_str(), nullptr, nullptr), 0);
  {
    CurrentKeyGuard scope(key_, true);
    ASSERT_EQ(BeginDatabaseSave(db->DataFile()), 0);
    for (int i = 1; i <= 30; i += 3) {
      RecordKey k, c;
      k.Cell().SetString(Title(i).c_str());
      ASSERT_EQ(db->Index(0)->Delete(k, c), 1) << Title(i);
    }
    ASSERT_EQ(EndDatabaseSave(db->DataFile()), 0);
  }
  EXPECT_EQ(ReadThroughIndex(db.get(), key_).records.size(), 20u);

  UString backup, message;
  ASSERT_EQ(Rebuild(db.get(), backup, message), 0) << message.c_str();
  EXPECT_TRUE(message == "stale");
  ASSERT_NE(db->Index(0), nullptr);
  ExpectAllRecords(ReadThroughIndex(db.get(), key_), 30);
  // The lock reference of the rebuild is gone; the registration's stays.
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 1);

  // The backup is the old index with its 20 keys.
  {
    gxBtree old(RecordKey(), kRebuildNodeOrder);
    ASSERT_EQ(old.Open(backup.c_str(), gxDBASE_READONLY), 0);
    EXPECT_EQ(old.NumKeys(), 20);
  }
  // A save after the rebuild adds to the new index.
  {
    CurrentKeyGuard scope(key_, true);
    ASSERT_EQ(BeginDatabaseSave(db->DataFile()), 0);
    Record r(db.get(), 8);
    for (unsigned i = 0; i < 8; ++i) {
      ASSERT_EQ(SetRecordFieldText(r, i, i == 1 ? Field1(Title(31)).c_str() : Title(31).c_str()), 1);
    }
    EXPECT_EQ(r.Write(), 0);
    ASSERT_EQ(EndDatabaseSave(db->DataFile()), 0);
  }
  // Not while a save is open: closing the index would drop its changes.
  {
    CurrentKeyGuard scope(key_, true);
    ASSERT_EQ(BeginDatabaseSave(db->DataFile()), 0);
    Record r(db.get(), 8);
    for (unsigned i = 0; i < 8; ++i) {
      ASSERT_EQ(SetRecordFieldText(r, i, i == 1 ? Field1(Title(32)).c_str() : Title(32).c_str()), 1);
    }
    EXPECT_EQ(r.Write(), 0);
    UString during;
    EXPECT_EQ(Rebuild(db.get(), during, message), -1);
    EXPECT_STREQ(message.c_str(),
                 ("The index of " + data_ + " could not be rebuilt, the old index is unchanged").c_str());
    ASSERT_EQ(EndDatabaseSave(db->DataFile()), 0);
  }
  EXPECT_EQ(Backups(), std::vector<std::string>{backup.c_str()});
  UnregisterOpenDatabase(db.get());
  ASSERT_EQ(db->Close(), 0);
  ExpectAllRecords(ReadPair(), 32);
}

// A store whose index file was missing when it was opened holds an empty
// index marked as created; the rebuild fills it and clears the mark.
TEST_F(IndexRebuildTest, RebuildOfAStoreOpenedWithoutIndexFile) {
  CreateDatabase(data_, Titles(8));
  ASSERT_EQ(unlink(index_.c_str()), 0);
  UString error;
  std::unique_ptr<gxObjectDatabase> db(
      OpenObjectDatabase(data_.c_str(), index_.c_str(), gxDBASE_READWRITE, error));
  ASSERT_TRUE(db) << error.c_str();
  ASSERT_EQ(db->IndexCreated(0), 1);
  EXPECT_EQ(ReadThroughIndex(db.get(), key_).key_count, 0);

  UString backup, message;
  ASSERT_EQ(Rebuild(db.get(), backup, message), 0) << message.c_str();
  EXPECT_EQ(db->IndexCreated(0), 0);
  ExpectAllRecords(ReadThroughIndex(db.get(), key_), 8);
  ASSERT_EQ(db->Close(), 0);
  ExpectAllRecords(ReadPair(), 8);
}

TEST_F(IndexRebuildTest, NewIndexHasTheDatabaseLayout) {
  CreateDatabase(data_, Titles(3));
  UString backup, message;
  ASSERT_EQ(Rebuild(nullptr, backup, message), 0) << message.c_str();
  gxBtree tree(RecordKey(), kRebuildNodeOrder);
  ASSERT_EQ(tree.Open(index_.c_str(), gxDBASE_READONLY), 0);
  EXPECT_EQ(tree.NumTrees(), 255);
  EXPECT_EQ(tree.NodeOrder(), 11);
  EXPECT_EQ(tree.KeySize(), 379);
  EXPECT_EQ(tree.NumKeys(), 3);
  EXPECT_EQ(tree.IndexFile()->RevisionLetter(), 'E');
}

// Two rebuilds within one second (and a third): each keeps its old index,
// under the stamp of that second and then the stamp + "-2", "-3"; no backup
// is written over.
TEST_F(IndexRebuildTest, RebuildsWithinTheSameSecondEachKeepTheirOldIndex) {
  CreateDatabase(data_, Titles(12));
  RebuildClockScope clock(FixedClock);
  UString first, second, third, message;
  ASSERT_EQ(Rebuild(nullptr, first, message), 0) << message.c_str();
  EXPECT_EQ(std::string(first.c_str()), BackupNameAt(index_, kFixedInstant));
  const std::vector<unsigned char> index_after_first = ReadAll(index_);
  const std::vector<unsigned char> backup_after_first = ReadAll(first.c_str());

  ASSERT_EQ(Rebuild(nullptr, second, message), 0) << message.c_str();
  EXPECT_EQ(std::string(second.c_str()), std::string(first.c_str()) + "-2");
  EXPECT_EQ(ReadAll(second.c_str()), index_after_first);
  EXPECT_EQ(ReadAll(first.c_str()), backup_after_first);
  ASSERT_EQ(Rebuild(nullptr, third, message), 0) << message.c_str();
  EXPECT_EQ(std::string(third.c_str()), std::string(first.c_str()) + "-3");
  EXPECT_EQ(Backups(), (std::vector<std::string>{first.c_str(), second.c_str(), third.c_str()}));
  EXPECT_FALSE(Exists(temp_));
  ExpectAllRecords(ReadPair(), 12);
}

// A program stopped right after a save was committed and written back leaves
// a journal whose committed pages are not yet checkpointed. A rebuild
// without an open store finishes that save first: otherwise the next open
// would replay the old index pages over the new index.
TEST_F(IndexRebuildTest, RebuildAfterACrashBetweenCommitAndCheckpointKeepsEveryRecord) {
  CreateDatabase(data_, Titles(30));
  const std::string data = data_;
  const std::string index = index_;
  const SecureBuffer key = key_;
  const int status = RunInChild([&] {
    CurrentKeyGuard scope(key, true);
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(data.c_str(), index.c_str(), gxDBASE_READWRITE, error));
    if (!db) return 10;
    if (RegisterOpenDatabase(db.get(), data.c_str(), nullptr, nullptr) != 0) return 11;
    SetSaveStepHook([](const char* step) {
      if (std::strcmp(step, kStepSaveCommitted) == 0) _exit(0);
    });
    if (BeginDatabaseSave(db->DataFile()) != 0) return 12;
    for (int n = 31; n <= 39; ++n) {
      Record r(db.get(), 8);
      const std::string title = Title(n);
      for (unsigned i = 0; i < 8; ++i) {
        const std::string t =
            i == 0 ? title : i == 1 ? Field1(title) : title + " #" + std::to_string(i);
        if (SetRecordFieldText(r, i, t.c_str()) != 1) return 13;
      }
      if (r.Write() != 0) return 14;
    }
    EndDatabaseSave(db->DataFile());
    return 15;  // the hook ends the process before this
  });
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(IsJournalFile((data_ + ".jnl").c_str()));

  UString backup, message;
  ASSERT_EQ(Rebuild(nullptr, backup, message), 0) << message.c_str();
  EXPECT_FALSE(Exists(data_ + ".jnl"));

  // The next open recovers whatever is left, then reads every record.
  {
    DatabaseOpenLock open;
    EXPECT_EQ(open.Prepare(data_.c_str()), 0) << open.RecoveryText().c_str();
  }
  ExpectAllRecords(ReadPair(), 39);
}

// A link left at the rebuild's file name, dangling or naming another file of
// the user, is never written through nor removed: the rebuild goes on
// under the next name.
TEST_F(IndexRebuildTest, ALinkAtTheRebuildFileIsNotFollowed) {
  CreateDatabase(data_, Titles(8));
  const std::string victim = Path("victim.txt");
  struct Case {
    const char* name;
    bool victim_exists;
  } cases[] = {{"dangling link", false}, {"link to a file of the user", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    unlink(victim.c_str());
    if (k.victim_exists) WriteText(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), temp_.c_str()), 0);
    RebuildClockScope clock(nullptr);
    UString backup, message;
    EXPECT_EQ(Rebuild(nullptr, backup, message), 0) << message.c_str();
    EXPECT_EQ(Exists(victim), k.victim_exists);
    if (k.victim_exists) {
      EXPECT_EQ(ReadText(victim), "precious");
    }
    struct stat st;
    ASSERT_EQ(lstat(index_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(lstat(temp_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays as it was";
    EXPECT_FALSE(Exists(temp_ + "-2"));
    ExpectAllRecords(ReadPair(), 8);
    for (const std::string& b : Backups()) unlink(b.c_str());
    unlink(temp_.c_str());
  }

  // The build itself refuses a link at its file name.
  unlink(victim.c_str());
  ASSERT_EQ(symlink(victim.c_str(), temp_.c_str()), 0);
  {
    CurrentKeyGuard scope(key_, true);
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(data_.c_str(), index_.c_str(), gxDBASE_READONLY, error));
    ASSERT_TRUE(db) << error.c_str();
    Record record(db.get(), 1);
    EXPECT_EQ(BuildIndexFromData(record, temp_.c_str()), 0);
  }
  EXPECT_FALSE(Exists(victim));
}

TEST_F(IndexRebuildTest, DataFileNameMustEndInEhd) {
  CreateDatabase(Path("UPPER.EHD"), Titles(4));
  ASSERT_EQ(unlink(Path("UPPER.ehx").c_str()), 0);
  UString backup, message;
  EXPECT_EQ(Rebuild(nullptr, backup, message, Path("UPPER.EHD")), 0) << message.c_str();
  EXPECT_TRUE(Exists(Path("UPPER.ehx")));

  const std::vector<std::string> before = Listing(dir_);
  const std::string refused[] = {Path("vault.ehd.bak"), Path("vault.ehx"), Path("vault"),
                                 ".ehd", "a.eh", ""};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    backup = "stale";
    EXPECT_EQ(RebuildIndex(name.c_str(), key_, nullptr, backup, message), -1);
    EXPECT_STREQ(message.c_str(), "The database file name must end in .ehd");
    EXPECT_TRUE(backup.IsEmpty());
  }
  EXPECT_EQ(RebuildIndex(nullptr, key_, nullptr, backup, message), -1);
  EXPECT_STREQ(message.c_str(), "The database file name must end in .ehd");
  EXPECT_EQ(Listing(dir_), before);
}

// Titles that differ only in case got in while comparisons were
// case-sensitive; the rebuild compares them ignoring case, stops at the
// second one and leaves the old index as it was.
TEST_F(IndexRebuildTest, EqualTitlesStopTheBuildAndKeepTheOldIndex) {
  CreateDatabase(data_, {"Mail", "Bank", "MAIL", "Shop"}, /*case_sensitive=*/true);
  const std::vector<unsigned char> old_index = ReadAll(index_);
  const SecureBuffer callers_key = MakeKey(0x55);
  ASSERT_EQ(SetCurrentDatabaseKey(callers_key), 1);

  UString backup, message;
  EXPECT_EQ(Rebuild(nullptr, backup, message), -1);
  EXPECT_STREQ(message.c_str(),
               ("The index of " + data_ + " could not be rebuilt, the old index is unchanged").c_str());
  EXPECT_TRUE(backup.IsEmpty());
  EXPECT_EQ(ReadAll(index_), old_index);
  EXPECT_FALSE(Exists(temp_));
  EXPECT_TRUE(Backups().empty());
  EXPECT_EQ(CurrentDatabaseKey().Compare(callers_key), 0);
  EXPECT_FALSE(CellCompareIgnoresCase());
}

// With a key of another database every title fails to open: the rebuild
// refuses instead of writing an index of empty titles over the good one.
TEST_F(IndexRebuildTest, WrongKeyIsRefused) {
  CreateDatabase(data_, Titles(1));
  const std::vector<unsigned char> old_index = ReadAll(index_);
  UString backup, message;
  EXPECT_EQ(RebuildIndex(data_.c_str(), MakeKey(0x99), nullptr, backup, message), -1);
  EXPECT_STREQ(message.c_str(),
               ("The index of " + data_ + " could not be rebuilt, the old index is unchanged").c_str());
  EXPECT_EQ(ReadAll(index_), old_index);
  EXPECT_FALSE(Exists(temp_));
  EXPECT_TRUE(Backups().empty());
}

// Another program has the database open: the rebuild fails with the lock's
// text and touches nothing, not even a leftover rebuild file (which may be
// that program's own).
TEST_F(IndexRebuildTest, DatabaseOpenInAnotherProgramIsNotTouched) {
  CreateDatabase(data_, Titles(5));
  WriteText(temp_, "");  // made by that program's rebuild, not yet built
  const std::vector<unsigned char> old_index = ReadAll(index_);

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    UString error;
    char c = LockDatabaseFile(data_.c_str(), error) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const std::vector<std::string> before = Listing(dir_);

  UString backup, message;
  EXPECT_EQ(Rebuild(nullptr, backup, message), -1);
  EXPECT_STREQ(message.c_str(), ("The database " + data_ + " is open in another program").c_str());
  EXPECT_TRUE(backup.IsEmpty());
  EXPECT_TRUE(Exists(temp_));
  EXPECT_EQ(ReadAll(index_), old_index);

  (void)!write(release[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  EXPECT_EQ(Listing(dir_), before);

  // Once the other program is gone, the leftover is cleared by a rebuild.
  ASSERT_EQ(Rebuild(nullptr, backup, message), 0) << message.c_str();
  EXPECT_FALSE(Exists(temp_));
  ExpectAllRecords(ReadPair(), 5);
}

// Another user's file at the rebuild's name (a folder others can write) is
// not the program's to remove: it stays as it is, and the rebuild goes on
// under the next name. The rebuild runs as an unprivileged user.
TEST_F(IndexRebuildTest, AnotherUsersFileAtTheRebuildNameIsLeftAlone) {
  CreateDatabase(data_, Titles(5));
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  for (const std::string& p : {dir_, data_, index_}) {
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
  }
  WriteText(temp_, "another user's file", 0666);
  EXPECT_EQ(RunAsNobody([this] {
              UString backup, message;
              return Rebuild(nullptr, backup, message) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(ReadText(temp_), "another user's file");
  struct stat st;
  ASSERT_EQ(lstat(temp_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_FALSE(Exists(temp_ + "-2"));
  EXPECT_EQ(Backups().size(), 1u);
  ExpectAllRecords(ReadPair(), 5);
}

// Without an open store, a data file that does not exist is refused instead
// of being created as an empty database.
TEST_F(IndexRebuildTest, MissingDataFileIsNotCreated) {
  UString backup, message;
  EXPECT_EQ(Rebuild(nullptr, backup, message), -1);
  EXPECT_STREQ(message.c_str(), "Database exception: No such file exists");
  EXPECT_TRUE(backup.IsEmpty());
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{});
}

// A symbolic link at the data file's name, to a database of the user's
// own elsewhere, with no index beside it: the rebuild is refused as for a
// missing file; nothing is made beside the link and the database it leads
// to is untouched.
TEST_F(IndexRebuildTest, ALinkAtTheDataFilesNameIsNotRebuiltThrough) {
  const std::string real = Path("real.ehd");
  CreateDatabase(real, Titles(5));
  ASSERT_EQ(symlink(real.c_str(), data_.c_str()), 0);
  const std::vector<std::string> before = Listing(dir_);
  const std::string real_bytes = ReadText(real);
  const std::string real_index = ReadText(Path("real.ehx"));

  UString backup, message;
  EXPECT_EQ(Rebuild(nullptr, backup, message), -1);
  EXPECT_EQ(std::string(message.c_str()), "The database " + data_ + " is a symbolic link");
  EXPECT_EQ(Listing(dir_), before);
  EXPECT_EQ(ReadText(real), real_bytes);
  EXPECT_EQ(ReadText(Path("real.ehx")), real_index);
}

// The walk over the data file: deleted records stay out, a damaged block
// header is stepped over and the records behind it are still found.
TEST_F(IndexRebuildTest, WalkSkipsDeletedAndDamagedBlocks) {
  CreateDatabase(data_, Titles(10));
  std::int64_t damaged_block = 0;
  {
    CurrentKeyGuard scope(key_, true);
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(data_.c_str(), index_.c_str(), gxDBASE_READWRITE, error));
    ASSERT_TRUE(db);
    Record r(db.get(), 1);
    ASSERT_EQ(SetRecordFieldText(r, 0, Title(3).c_str()), 1);
    ASSERT_EQ(r.Delete(), 1);
    RecordKey k, c;
    k.Cell().SetString(Title(6).c_str());
    ASSERT_EQ(db->Index(0)->Find(k, c), 1);
    damaged_block = k.ObjectAddress() - db->DataFile()->BlockHeaderSize();
    ASSERT_EQ(db->Close(), 0);
  }
  WriteBytes(data_, damaged_block, {0x00, 0x00});  // the check word of record 6

  UString backup, message;
  ASSERT_EQ(Rebuild(nullptr, backup, message), 0) << message.c_str();
  const IndexedContents c = ReadPair();
  EXPECT_EQ(c.problem, "");
  std::vector<std::string> expected;
  for (int i = 1; i <= 10; ++i) {
    if (i != 3 && i != 6) expected.push_back(Title(i));
  }
  std::vector<std::string> found;
  for (const auto& kv : c.records) found.push_back(kv.first);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST_F(IndexRebuildTest, BuildIndexFromDataNeedsAStoreWithIndex) {
  CreateDatabase(data_, Titles(6));
  CurrentKeyGuard scope(key_, true);
  const std::string out = Path("direct.ehx");

  gxObjectDatabase data_only;
  ASSERT_EQ(data_only.OpenDataFile(data_.c_str(), gxDBASE_READONLY), 0);
  Record unindexed(&data_only, 1);
  EXPECT_EQ(BuildIndexFromData(unindexed, out.c_str()), 0);
  EXPECT_FALSE(Exists(out));

  UString error;
  std::unique_ptr<gxObjectDatabase> db(
      OpenObjectDatabase(data_.c_str(), index_.c_str(), gxDBASE_READONLY, error));
  ASSERT_TRUE(db);
  Record r(db.get(), 1);
  ASSERT_EQ(BuildIndexFromData(r, out.c_str(), 4, 5), 1);
  EXPECT_EQ(ModeOf(out), 0600u);
  gxBtree tree(RecordKey(), 5);
  ASSERT_EQ(tree.Open(out.c_str(), gxDBASE_READONLY), 0);
  EXPECT_EQ(tree.NumTrees(), 4);
  EXPECT_EQ(tree.NodeOrder(), 5);
  EXPECT_EQ(tree.NumKeys(), 6);
  // Records of another class id are not this index's.
  Record other_class(db.get(), 1);
  other_class.SetClassId(7);
  ASSERT_EQ(BuildIndexFromData(other_class, Path("none.ehx").c_str()), 1);
  gxBtree empty(RecordKey(), kRebuildNodeOrder);
  ASSERT_EQ(empty.Open(Path("none.ehx").c_str(), gxDBASE_READONLY), 0);
  EXPECT_EQ(empty.NumKeys(), 0);
}

}  // namespace

// The backup copy on real encrypted databases: a v2 database opened with a
// password and a v1 database made by the test writer are copied, the copies
// opened with the same credential and read back.
#include "output/exchange/backup_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "securedb/format/db_config_header.h"
#include "securedb/users/credential_check.h"
#include "securedb/users/key_creation.h"
#include "storage/path_helpers.h"
#include "tests/output/exchange_test_store.h"
#include "tests/securedb/v1_database_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using exchangetest::ExchangeStore;
using exchangetest::ExchangeTest;
using exchangetest::RecordingHost;
using exchangetest::Text;

// The string's bytes are copied into the buffer, with the length narrowed to 32 bits.
SecureBuffer Secret(const std::string& s) {
  SecureBuffer b;
  b.Load(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

bool Exists(const std::string& path) { return FileExists(path.c_str()) != 0; }

// Files of the folder whose names start with prefix.
int CountStartingWith(const std::string& folder, const std::string& prefix) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    // rfind(prefix, 0) == 0 tests for a prefix; every kind of entry counts (file, folder, link,
    // pipe), only in the folder itself, and "copy" also matches temporary names such as
    // "copy.ehd.tmp-...".
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

class BackupCopyTest : public ExchangeTest {
 protected:
  // A v2 database opened with a password, as the program creates one: the
  // v2 header from the password, the settings record with its check text
  // "Family vault" and a label of its own, then registered for saving.
  void CreateWithPassword(ExchangeStore& store, const std::string& name) {
    // The data file gets .ehd and the index .ehx, the pair of names the backup tests expect.
    store.data = File(name + ".ehd");
    store.index = File(name + ".ehx");
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(store.data.c_str(), store.index.c_str(), 2, error));
    ASSERT_NE(db, nullptr) << error.c_str();
    // The v2 header is made from the password and fills store.key, which the settings write and
    // the MAC below depend on.
    ASSERT_EQ(CreateV2Header(db->DataFile(), Secret(password_), store.key, error), 0)
        << error.c_str();
    {
      // The settings record is written inside the scope of the guard for store.key, and the
      // guard's scope ends before the database is closed.
      CurrentKeyGuard guard(store.key);
      DBConfigHeader settings;
      ASSERT_EQ(settings.SetCheckText("Family vault"), 1);
      ASSERT_EQ(settings.SetFieldName(1, "Login"), 1);
      ASSERT_TRUE(settings.WriteAndFlush(db->DataFile(), 1));
    }
    // The database is closed and reopened through the store before the MAC is written as the last
    // step; since the ASSERTs here only leave this helper, callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(db->Close(), 0);
    db.reset();
    store.Reopen();
    ASSERT_EQ(WriteDatabaseMAC(store.db->DataFile(), store.key, error), 0) << error.c_str();
  }

  BackupResult Backup(ExchangeStore& source, const std::string& chosen, RecordingHost& host) {
    BackupSource s;
    s.db = source.db.get();
    s.key = &source.key;
    // Only the source's data path is listed as open; the refusal tests rely on it to recognise the
    // open database's files by any other name.
    s.open_data_paths = {UString(source.data.c_str())};
    return BackupDatabaseTo(s, chosen.c_str(), host);
  }

  std::string password_ = "correct horse battery";
};

TEST_F(BackupCopyTest, CopyOpensWithTheSamePasswordAndHoldsEveryRecord) {
  ExchangeStore source;
  ASSERT_NO_FATAL_FAILURE(CreateWithPassword(source, "vault"));
  source.Add({"Bank", "ann", "pw1", "", "", "", "https://bank.example", "line1\nline2"});
  source.Add({"Mail", "ann@example.org", "pw2"});
  // Two records plus 23 make the 25 that the result and the status line must report; the first
  // record's notes hold a line break.
  for (int i = 0; i < 23; ++i) source.Add({"Site " + std::to_string(i), "u", std::to_string(i)});
  ASSERT_EQ(source.Integrity(), 0);

  RecordingHost host;
  const BackupResult r = Backup(source, File("copy"), host);
  ASSERT_EQ(r.end, kBackupCompleted) << ::testing::PrintToString(host.messages);
  EXPECT_EQ(r.records, 25);
  EXPECT_TRUE(r.sealed);
  EXPECT_EQ(Text(r.data_path), File("copy.ehd"));
  EXPECT_EQ(Text(r.index_path), File("copy.ehx"));
  // Exactly two names starting with "copy.eh" means no temporary file was left beside the pair.
  EXPECT_EQ(CountStartingWith(dir_.path(), "copy.eh"), 2);
  // The data line has two spaces after "=", so these status texts are matched exactly.
  EXPECT_TRUE(host.HasStatus("Backup Datafile =  " + File("copy.ehd")));
  EXPECT_TRUE(host.HasStatus("Backup Indexfile = " + File("copy.ehx")));
  EXPECT_TRUE(host.HasStatus("Backed up 25 objects to " + File("copy.ehd")));
  EXPECT_EQ(host.messages, std::vector<std::string>{"Backup operation complete"});
  EXPECT_EQ(host.all_monitor.front(), "Backing up the database...");
  EXPECT_EQ(host.hides, 1);
  EXPECT_FALSE(host.shown);
  struct stat st;
  ASSERT_EQ(stat(File("copy.ehd").c_str(), &st), 0);
  // The copy must be readable only by its owner: mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The copy opens with the password alone and gives the source's key.
  ExchangeStore copy;
  copy.data = File("copy.ehd");
  copy.index = File("copy.ehx");
  ASSERT_NO_FATAL_FAILURE(copy.Reopen());
  UString message;
  int failure = 0;
  // Deriving the key from the password alone must give the source's key, so the copy's header
  // carries the same credential.
  ASSERT_EQ(DeriveV2KeysFromCredential(copy.db->DataFile(), Secret(password_), copy.key, message,
                                       failure),
            0)
      << message.c_str();
  EXPECT_TRUE(copy.key == source.key);
  std::string why;
  EXPECT_EQ(copy.Integrity(&why), 0) << why;  // MAC and index
  EXPECT_EQ(copy.Texts(), source.Texts());

  // The copy's settings: the check text marked, the labels kept.
  {
    CurrentKeyGuard guard(source.key);
    DBConfigHeader settings;
    ASSERT_TRUE(settings.Read(copy.db->DataFile()));
    // One more char than DBString::size() leaves room for the terminator.
    char text[DBString::size() + 1];
    // The backup marks the check text by adding "-Backup Copy" and keeps the field labels.
    EXPECT_STREQ(settings.check_cell.GetString(text), "Family vault-Backup Copy");
    EXPECT_STREQ(settings.GetFieldName(1, text), "Login");
  }

  // A wrong password does not open it.
  SecureBuffer other;
  EXPECT_NE(DeriveV2KeysFromCredential(copy.db->DataFile(), Secret("wrong password!"), other,
                                       message, failure),
            0);
}

TEST_F(BackupCopyTest, EmptyDatabaseAndExistingTargetReplaced) {
  ExchangeStore source;
  source.Create(dir_.path(), "vault");
  // An older pair stands at the target.
  ExchangeStore old;
  old.Create(dir_.path(), "copy");
  old.Add({"Old record"});
  old.Close();

  RecordingHost host;
  // The target is named with its .ehd extension, and the index name follows it as copy.ehx.
  const BackupResult r = Backup(source, File("copy.ehd"), host);
  ASSERT_EQ(r.end, kBackupCompleted);
  EXPECT_EQ(r.records, 0);
  // Both files of the older pair are replaced, and the status says so.
  EXPECT_EQ(host.status, (std::vector<std::string>{
                             "Replacing existing file " + File("copy.ehd"),
                             "Replacing existing file " + File("copy.ehx"),
                             "Opening " + File("copy.ehd"),
                             "Backup Datafile =  " + File("copy.ehd"),
                             "Backup Indexfile = " + File("copy.ehx"),
                             "Backed up 0 objects to " + File("copy.ehd"),
                         }));
  ExchangeStore copy;
  copy.data = File("copy.ehd");
  copy.index = File("copy.ehx");
  ASSERT_NO_FATAL_FAILURE(copy.Reopen());
  // The store was made by Create, not from a password, so the copy is given the source's key
  // directly for the check.
  copy.key = source.key;
  EXPECT_EQ(copy.Integrity(), 0);
  EXPECT_TRUE(copy.Texts().empty());
}

TEST_F(BackupCopyTest, AChosenFileThatIsNotOfThePairIsKeptAndTheStatusSaysSo) {
  ExchangeStore source;
  source.Create(dir_.path(), "vault");
  source.Add({"Bank", "ann"});
  // The user picks a file of their own, without the data extension.
  WriteText(File("notes"), "my notes");
  RecordingHost host;
  // The chosen name has no extension and names an existing file, so the pair is written beside it
  // as notes.ehd and notes.ehx while "Opening" still names the chosen path.
  const BackupResult r = Backup(source, File("notes"), host);
  ASSERT_EQ(r.end, kBackupCompleted);
  EXPECT_EQ(host.status, (std::vector<std::string>{
                             "Existing file " + File("notes") +
                                 " is kept: the backup is written to " + File("notes.ehd"),
                             "Opening " + File("notes"),
                             "Backup Datafile =  " + File("notes.ehd"),
                             "Backup Indexfile = " + File("notes.ehx"),
                             "Backed up 1 objects to " + File("notes.ehd"),
                         }));
  EXPECT_EQ(ReadText(File("notes")), "my notes");
  ExchangeStore copy;
  copy.data = File("notes.ehd");
  copy.index = File("notes.ehx");
  ASSERT_NO_FATAL_FAILURE(copy.Reopen());
  copy.key = source.key;
  EXPECT_EQ(copy.Integrity(), 0);
  EXPECT_EQ(copy.Texts().size(), 1u);
}

TEST_F(BackupCopyTest, RefusesTheFilesOfAnOpenDatabase) {
  ExchangeStore source;
  source.Create(dir_.path(), "vault");
  source.Add({"Bank", "ann"});
  const auto before = source.Texts();
  // A symbolic link to the data file and a hard link to the index, both under other names.
  ASSERT_EQ(symlink(source.data.c_str(), File("link.ehd").c_str()), 0);
  ASSERT_EQ(link(source.index.c_str(), File("hard.ehx").c_str()), 0);
  // Four names that all lead to the open database: its data path, its name without extension, the
  // symbolic link, and "hard", whose index name hard.ehx is the hard link to the index.
  for (const std::string& chosen : {source.data, File("vault"), File("link.ehd"), File("hard")}) {
    SCOPED_TRACE(chosen);
    RecordingHost host;
    const BackupResult r = Backup(source, chosen, host);
    EXPECT_EQ(r.end, kBackupRefused);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("belongs to the open database"), std::string::npos);
    // A refused backup shows no progress monitor at all.
    EXPECT_EQ(host.monitor.size(), 0u);
  }
  std::string why;
  EXPECT_EQ(source.Integrity(&why), 0) << why;
  EXPECT_EQ(source.Texts(), before);
}

// Something else than a file of the user's at a name of the pair (a link,
// never followed; a named pipe, never opened; a folder; another user's
// file) is refused before anything is written, said, and left as it was;
// no temporary file stays.
TEST_F(BackupCopyTest, WhatElseHasANameOfThePairIsRefusedBeforeAnythingIsWritten) {
  ExchangeStore source;
  source.Create(dir_.path(), "vault");
  source.Add({"Bank", "ann"});
  WriteText(File("thesis.odt"), "the user's thesis");
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
    const char* words;
  } kinds[] = {
      {"link", [this](const std::string& at) {
         // An ASSERT inside a lambda leaves only the lambda; the failure still marks the test as
         // failed.
         ASSERT_EQ(symlink(File("thesis.odt").c_str(), at.c_str()), 0);
       }, "is a symbolic link"},
      {"dangling link", [this](const std::string& at) {
         // The link's target does not exist; the test later checks that it still does not, so the
         // link was not written through.
         ASSERT_EQ(symlink(File("new.odt").c_str(), at.c_str()), 0);
       }, "is a symbolic link"},
      {"named pipe", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); },
       "is a named pipe"},
      {"folder", [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0777), 0); },
       "is a folder"},
      {"another user's file", [](const std::string& at) {
         WriteText(at, "another user's", 0666);
         // The file is given owner and group 65534, so its owner differs from the test's user.
         ASSERT_EQ(lchown(at.c_str(), 65534, 65534), 0);
       }, "belongs to another user"},
  };
  // Two extensions times five kinds gives ten cases, each at copy.ehd or copy.ehx while the other
  // name of the pair is free.
  for (const char* extension : {".ehd", ".ehx"}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(kind.name) + " at " + extension);
      const std::string at = File(std::string("copy") + extension);
      kind.plant(at);
      // The count and the lstat taken before the backup show that nothing was added, replaced or
      // followed.
      const int names_before = CountStartingWith(dir_.path(), "copy");
      struct stat before {};
      ASSERT_EQ(lstat(at.c_str(), &before), 0);
      RecordingHost host;
      const BackupResult r = Backup(source, File("copy"), host);
      EXPECT_EQ(r.end, kBackupRefused);
      const std::string said = "The backup copy cannot be written to " + at + ": it " +
                               kind.words + ". Nothing was written; choose another name.";
      EXPECT_EQ(host.messages, std::vector<std::string>{said});
      EXPECT_TRUE(host.HasStatus(said));
      struct stat after {};
      ASSERT_EQ(lstat(at.c_str(), &after), 0);
      // Same inode and same mode: the planted entry was neither replaced nor changed.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(CountStartingWith(dir_.path(), "copy"), names_before);
      EXPECT_EQ(ReadText(File("thesis.odt")), "the user's thesis");
      EXPECT_FALSE(Exists(File("new.odt")));
      // The planted entry is removed so the next kind can be planted at the same name.
      std::filesystem::remove_all(at);
    }
  }
}

// A name of the temporary pair that something has already (a file of the
// user's, a link, a named pipe) is passed over for the next free one, and
// stays as it was.
TEST_F(BackupCopyTest, ATakenTemporaryNameIsPassedOver) {
  ExchangeStore source;
  source.Create(dir_.path(), "vault");
  source.Add({"Bank", "ann"});
  // The planted names assume the temporary pattern "<final name>.tmp-<process id>-<counter>".
  const std::string pid = std::to_string(getpid());
  const std::string first = File("copy.ehd.tmp-" + pid + "-0");
  const std::string second = File("copy.ehx.tmp-" + pid + "-1");
  ASSERT_EQ(mkfifo(first.c_str(), 0666), 0);
  // The link points at the source's data file, so the final integrity check shows nothing was
  // written through it.
  ASSERT_EQ(symlink(File("vault.ehd").c_str(), second.c_str()), 0);
  RecordingHost host;
  const BackupResult r = Backup(source, File("copy"), host);
  ASSERT_EQ(r.end, kBackupCompleted);
  struct stat st {};
  ASSERT_EQ(lstat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(second.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Only the two planted names and the pair.
  EXPECT_EQ(CountStartingWith(dir_.path(), "copy"), 4);
  std::string why;
  EXPECT_EQ(source.Integrity(&why), 0) << why;
}

TEST_F(BackupCopyTest, StoppedBackupLeavesNoPairAndKeepsTheOldOne) {
  ExchangeStore source;
  source.Create(dir_.path(), "vault");
  for (int i = 0; i < 5; ++i) source.Add({"R" + std::to_string(i)});
  // A file of the user's named like a temporary file stays.
  WriteText(File("fresh.ehd.tmp"), "keep me");
  // Nothing at the target: a stop leaves nothing there.
  {
    RecordingHost host;
    // The stop is taken at the host's third yield, partway through the five records.
    host.stop_at_yield = 3;
    const BackupResult r = Backup(source, File("fresh"), host);
    EXPECT_EQ(r.end, kBackupStopped);
    EXPECT_FALSE(Exists(File("fresh.ehd")));
    EXPECT_FALSE(Exists(File("fresh.ehx")));
    // Only the planted "fresh.ehd.tmp" may remain; no half-written pair or temporary file stays.
    EXPECT_EQ(CountStartingWith(dir_.path(), "fresh"), 1);
    EXPECT_EQ(ReadText(File("fresh.ehd.tmp")), "keep me");
    // The monitor is hidden once even when the backup stops, and a stop raises no message.
    EXPECT_EQ(host.hides, 1);
    EXPECT_TRUE(host.messages.empty());
  }
  // A good copy stays as it was when a later backup over it stops.
  RecordingHost first;
  ASSERT_EQ(Backup(source, File("copy"), first).end, kBackupCompleted);
  source.Add({"Added later"});
  RecordingHost host;
  // The second backup over the good copy stops early, after a sixth record was added to the
  // source.
  host.stop_at_yield = 2;
  EXPECT_EQ(Backup(source, File("copy"), host).end, kBackupStopped);
  ExchangeStore copy;
  copy.data = File("copy.ehd");
  copy.index = File("copy.ehx");
  ASSERT_NO_FATAL_FAILURE(copy.Reopen());
  copy.key = source.key;
  EXPECT_EQ(copy.Integrity(), 0);
  // Five records, not six: the stopped backup left the earlier copy as it was.
  EXPECT_EQ(copy.Texts().size(), 5u);
}

TEST_F(BackupCopyTest, V1CopyOpensWithTheSourceKey) {
  const SecureBuffer key = v1db::KeyFromText("old password");
  v1db::DatabaseWriter writer;
  ASSERT_TRUE(writer.Create(File("old.ehd"), key));
  ASSERT_TRUE(writer.WriteSettings());
  ASSERT_TRUE(writer.AddRecord(v1db::TextRecord({"Bank", "ann", "pw", "", "", "", "", ""})));
  ASSERT_TRUE(writer.AddRecord(v1db::TextRecord({"Mail", "bob", "", "", "", "", "", "notes"})));
  std::vector<v1db::Record> before;
  // The records and settings cells are read before closing, to compare with the copy afterwards.
  ASSERT_TRUE(v1db::ReadRecords(writer.store()->DataFile(), key, before));
  const std::vector<std::string> cells = v1db::ReadConfigCells(writer.store()->DataFile(), key);
  ASSERT_TRUE(writer.Close());

  UString error;
  std::unique_ptr<gxObjectDatabase> db(
      OpenObjectDatabase(File("old.ehd").c_str(), File("old.ehx").c_str(), 0, error));
  ASSERT_NE(db, nullptr) << error.c_str();
  RecordingHost host;
  BackupSource s;
  s.db = db.get();
  s.key = &key;
  s.open_data_paths = {UString(File("old.ehd").c_str())};
  const BackupResult r = BackupDatabaseTo(s, File("old-copy").c_str(), host);
  ASSERT_EQ(r.end, kBackupCompleted) << ::testing::PrintToString(host.messages);
  // A v1 backup completes with sealed false, unlike the v2 copy above.
  EXPECT_FALSE(r.sealed);
  EXPECT_EQ(r.records, 2);

  std::unique_ptr<gxObjectDatabase> copy(
      OpenObjectDatabase(File("old-copy.ehd").c_str(), File("old-copy.ehx").c_str(), 0, error));
  ASSERT_NE(copy, nullptr) << error.c_str();
  UString message;
  int failure = 0;
  // The copy must accept the same v1 key as the source.
  EXPECT_EQ(VerifyV1Key(copy->DataFile(), key, message, failure), 0) << message.c_str();
  std::vector<v1db::Record> after;
  ASSERT_TRUE(v1db::ReadRecords(copy->DataFile(), key, after));
  // Both sides are sorted by the first cell's bytes, so only contents are compared, not record
  // order.
  std::sort(before.begin(), before.end(),
            [](const v1db::Record& a, const v1db::Record& b) { return a[0].bytes < b[0].bytes; });
  std::sort(after.begin(), after.end(),
            [](const v1db::Record& a, const v1db::Record& b) { return a[0].bytes < b[0].bytes; });
  EXPECT_EQ(after, before);
  const std::vector<std::string> copy_cells = v1db::ReadConfigCells(copy->DataFile(), key);
  ASSERT_EQ(copy_cells.size(), cells.size());
  // As in v2, the check cell gains "-Backup Copy", and cells 1 to 8 must be unchanged.
  EXPECT_EQ(copy_cells[0], cells[0] + "-Backup Copy");
  for (std::size_t i = 1; i < 9; ++i) EXPECT_EQ(copy_cells[i], cells[i]) << i;
}

}  // namespace

// Opening and creating databases: a second copy of the program holding the
// database makes the open read-only with the warning, and so does a lock
// that cannot be taken; a deleted index is rebuilt while opening; a changed
// cell gives the integrity warning; a MAC that cannot be rewritten stays
// marked out of date until a retry works; creation refuses an empty key
// file and a failed random generator; the File menu's Test, Rebuild,
// Rebuild Config and Upgrade commands; and a save that waits in the journal
// at the open, beside an index present, removed, damaged or an earlier
// version's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "document/document_settings.h"
#include "document/open/database_file_commands.h"
#include "document/open/open_database_file.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "document/window/open_documents.h"
#include "storage/gx_database.h"
#include "storage/io_cause.h"
#include "tests/document/open_unlock_support.h"
#include "tests/securedb/v1_database_writer.h"
#include "tests/support/modal_answer.h"
#include "tests/support/mount.h"

namespace {

using opentest::Bytes;
using opentest::OpenUnlockTest;
using opentest::Pump;

constexpr char kPassword[] = "correct horse battery";

// A second running copy of the program that has the database open: a child
// process that opens the pair writable and registers it for crash-safe
// saves, as the program's open does, and keeps it until the test lets go.
class SecondCopy {
 public:
  explicit SecondCopy(const std::string& data_path) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      UString error;
      const std::string index = data_path.substr(0, data_path.size() - 4) + ".ehx";
      gxObjectDatabase* db = OpenObjectDatabase(data_path.c_str(), index.c_str(), 2, error);
      const char answer =
          db != nullptr && RegisterOpenDatabase(db, data_path.c_str(), nullptr, nullptr) == 0 ? 'R'
                                                                                              : 'F';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char answer = 'F';
    if (read(ready[0], &answer, 1) != 1) answer = 'F';
    close(ready[0]);
    holding_ = answer == 'R';
  }
  ~SecondCopy() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

class OpenDatabaseTest : public OpenUnlockTest {
 protected:
  // Unlocks with the password and opens, as the Open command does.
  CryptDBDocument* UnlockAndOpen(const std::string& path) {
    UnlockRequest r = PasswordRequest(path, kPassword);
    const UnlockOutcome outcome = TryUnlockDatabase(r);
    EXPECT_TRUE(outcome.accepted) << outcome.status;
    if (!outcome.accepted) return nullptr;
    return OpenUnlocked(outcome);
  }
  // UnlockAndOpen of a database holding Alpha and Bravo that is to open
  // read-only: null unless it did, with both records.
  CryptDBDocument* OpenedReadOnly(const std::string& path) {
    CryptDBDocument* document = UnlockAndOpen(path);
    EXPECT_NE(document, nullptr);
    if (document == nullptr) return nullptr;
    EXPECT_EQ(document->Definition()->writable, 0);
    EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
    return document;
  }
};

TEST_F(OpenDatabaseTest, SecondCopyHoldingTheDatabaseMakesTheOpenReadOnlyWithTheWarning) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("shared", kPassword, {"Alpha", "Bravo"});
  SecondCopy other(path);
  ASSERT_TRUE(other.holding());

  CryptDBDocument* document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->Definition()->writable, 0);
  EXPECT_NE(StatusText().Find("WARNING: The database " + wxString::FromUTF8(path.c_str()) +
                              " is open in another program, it is opened read-only\n"),
            wxNOT_FOUND)
      << StatusText();
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
  // Said at the open too, with why.
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].message.utf8_string(),
            "The database " + path +
                " is opened read-only, because another program has it open. Its records can be "
                "read, copied, printed and exported, but not changed.");
}

// Only a large data file lets the new window paint (empty) before its
// opening; a missing file or a smaller one does not.
TEST_F(OpenDatabaseTest, OnlyALargeDataFileShowsTheWindowBeforeOpening) {
  const std::string small = Path("small.ehd");
  const std::string large = Path("large.ehd");
  WriteText(small, "x", 0600);
  WriteText(large, "", 0600);
  // Sparse: its size is all that is asked.
  ASSERT_EQ(truncate(large.c_str(), kShowBeforeOpeningBytes - 1), 0);
  EXPECT_FALSE(ShowWindowBeforeOpening(large.c_str()));
  ASSERT_EQ(truncate(large.c_str(), kShowBeforeOpeningBytes), 0);
  EXPECT_TRUE(ShowWindowBeforeOpening(large.c_str()));
  EXPECT_FALSE(ShowWindowBeforeOpening(small.c_str()));
  EXPECT_FALSE(ShowWindowBeforeOpening(Path("missing.ehd").c_str()));
  EXPECT_FALSE(ShowWindowBeforeOpening(nullptr));
}

// Without the lock the database is never opened writable, also when the
// lock file cannot even be made.
TEST_F(OpenDatabaseTest, LockThatCannotBeTakenOpensReadOnly) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("locked", kPassword, {"Alpha"});
  unlink((path + ".lock").c_str());
  ASSERT_EQ(mkdir((path + ".lock").c_str(), 0700), 0);
  CryptDBDocument* document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->Definition()->writable, 0);
  EXPECT_EQ(Titles(document), std::vector<std::string>{"Alpha"});
}

TEST_F(OpenDatabaseTest, DeletedIndexIsRebuiltWhileOpeningAndEveryRecordShows) {
  ModalAnswerHook hook(wxID_OK);
  const std::vector<std::string> titles = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};
  const std::string path = Create("indexed", kPassword, titles);
  ASSERT_EQ(unlink(Path("indexed.ehx").c_str()), 0);

  CryptDBDocument* document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), titles);
  EXPECT_NE(StatusText().Find("Rebuilding the index file...\nThe index file was rebuilt and loaded.\n"),
            wxNOT_FOUND)
      << StatusText();
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Program Message");
  EXPECT_EQ(hook.Seen()[0].message, "The index file was rebuilt and loaded.\n");
  EXPECT_FALSE(Exists(Path("indexed.ehx.rebuild")));
  EXPECT_EQ(document->Definition()->writable, 1);

  // The rebuilt index is a proper one: the next open needs no rebuild.
  Close(document);
  document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), titles);
  EXPECT_EQ(hook.Seen().size(), 1u);
}

// Entries planted at the names a rebuild and a new database's create use
// in the database's folder. The program runs as the test's user here, and
// "another user's" is a file of the unprivileged user; the planted entry's
// target is a file or folder of the user's kept elsewhere.
struct FolderPlant {
  const char* name;
  void (*plant)(const std::string& name, const std::string& target);
  const char* words;   // what it is, in the program's words
  bool users_file;     // the user's own regular file (a second name of one)
};

void PlantOwnLink(const std::string& name, const std::string& target) {
  WriteText(target, "the user's own", 0600);
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
}
void PlantOwnFolderLink(const std::string& name, const std::string& target) {
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  WriteText(target + "/kept.txt", "the user's own", 0600);
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
}
void PlantOwnFifo(const std::string& name, const std::string&) {
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
}
void PlantOwnFolder(const std::string& name, const std::string&) {
  ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
}
void PlantNobodysFile(const std::string& name, const std::string&) {
  WriteText(name, "another user's", 0666);
  ASSERT_EQ(chmod(name.c_str(), 0666), 0);
  ASSERT_EQ(lchown(name.c_str(), 65534, 65534), 0);
}
void PlantOwnHardLink(const std::string& name, const std::string& target) {
  WriteText(target, "the user's own", 0600);
  ASSERT_EQ(link(target.c_str(), name.c_str()), 0);
}

const FolderPlant kFolderPlants[] = {
    {"LinkToAFileOfTheUsers", PlantOwnLink, "is a symbolic link", false},
    {"LinkToAFolderOfTheUsers", PlantOwnFolderLink, "is a symbolic link", false},
    {"NamedPipe", PlantOwnFifo, "is a named pipe", false},
    {"Folder", PlantOwnFolder, "is a folder", false},
    {"AnotherUsersFile", PlantNobodysFile, "belongs to another user", false},
    {"SecondNameOfAFileOfTheUsers", PlantOwnHardLink, "", true},
};

// What a planted entry leads to: its kind, bytes and inode (a folder's
// file too).
std::string TargetNow(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "none";
  std::string what = std::to_string(st.st_mode) + ":" + std::to_string(st.st_ino);
  if (S_ISREG(st.st_mode)) what += ":" + ReadText(path);
  if (S_ISDIR(st.st_mode)) what += ":" + ReadText(path + "/kept.txt");
  return what;
}
std::string EntryNow(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "none";
  std::string what = std::to_string(st.st_uid) + ":" + std::to_string(st.st_mode);
  if (S_ISREG(st.st_mode)) what += ":" + ReadText(path);
  if (S_ISLNK(st.st_mode)) what += ":" + std::filesystem::read_symlink(path).string();
  return what;
}

class PlantedRebuildFileTest : public OpenDatabaseTest,
                               public ::testing::WithParamInterface<FolderPlant> {};

// The rebuild of a missing index meets the entry at its rebuild file's
// name: whatever it is (a second name of the user's own file too: no
// rebuild made it), it is left as it was and the index is built under the
// next name; the database opens with every record, and nothing of the
// rebuild is left behind.
TEST_P(PlantedRebuildFileTest, TheRebuildLeavesItAloneAndBuildsUnderTheNextName) {
  const FolderPlant& row = GetParam();
  ModalAnswerHook hook(wxID_OK);
  const std::vector<std::string> titles = {"Alpha", "Bravo"};
  const std::string path = Create("indexed", kPassword, titles);
  ASSERT_EQ(unlink(Path("indexed.ehx").c_str()), 0);
  ASSERT_EQ(mkdir(Path("home").c_str(), 0700), 0);
  const std::string target = Path("home/thesis");
  const std::string planted = Path("indexed.ehx.rebuild");
  row.plant(planted, target);
  const std::string planted_before = EntryNow(planted);
  const std::string target_before = TargetNow(target);

  CryptDBDocument* document = UnlockAndOpen(path);
  EXPECT_EQ(TargetNow(target), target_before);
  EXPECT_EQ(EntryNow(planted), planted_before);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), titles);
  EXPECT_FALSE(Exists(Path("indexed.ehx.rebuild-2")));
  Close(document);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedRebuildFileTest, ::testing::ValuesIn(kFolderPlants),
                         [](const ::testing::TestParamInfo<FolderPlant>& info) {
                           return std::string(info.param.name);
                         });

class PlantedNewIndexTest : public OpenDatabaseTest,
                            public ::testing::WithParamInterface<FolderPlant> {};

// A new database whose index name holds a planted entry: the create fails
// and removes only the data file it made itself; the entry, and whatever it
// leads to, stay as they were.
TEST_P(PlantedNewIndexTest, AFailedCreateRemovesOnlyWhatItMade) {
  const FolderPlant& row = GetParam();
  ModalAnswerHook hook(wxID_OK);
  ASSERT_EQ(mkdir(Path("home").c_str(), 0700), 0);
  const std::string target = Path("home/thesis");
  const std::string planted = Path("fresh.ehx");
  row.plant(planted, target);
  const std::string planted_before = EntryNow(planted);
  const std::string target_before = TargetNow(target);

  ApplicationDefinition().key = Bytes(kPassword);
  CryptDBDocument* document =
      CreateDatabaseDocument(window_, Path("fresh").c_str(), "fresh", ApplicationDefinition().key);
  EXPECT_EQ(document, nullptr);
  EXPECT_EQ(TargetNow(target), target_before);
  EXPECT_EQ(EntryNow(planted), planted_before);
  EXPECT_FALSE(Exists(Path("fresh.ehd")));
  ASSERT_GE(hook.Seen().size(), 1u);
  // The engine's text, then what is in the way.
  const std::string said = hook.Seen()[0].message.ToStdString();
  const std::string words = row.users_file ? "is a second name of a file kept elsewhere" : row.words;
  const std::string told = "\n" + planted + " " + words + ", it was left as it was";
  EXPECT_EQ(said.rfind("Database exception: Error creating file: ", 0), 0u) << said;
  ASSERT_GE(said.size(), told.size()) << said;
  EXPECT_EQ(said.substr(said.size() - told.size()), told) << said;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedNewIndexTest, ::testing::ValuesIn(kFolderPlants),
                         [](const ::testing::TestParamInfo<FolderPlant>& info) {
                           return std::string(info.param.name);
                         });

int FirstObject(void* context, std::int64_t, std::int64_t object_address, const unsigned char*,
                std::uint32_t) {
  *static_cast<std::int64_t*>(context) = object_address;
  return 1;
}

TEST_F(OpenDatabaseTest, ChangedCellGivesTheIntegrityWarningAndNoLeavesItClosed) {
  ModalAnswerHook hook(wxID_NO);
  const std::string path = Create("tampered", kPassword, {"Alpha", "Bravo"});
  std::int64_t object = 0;
  {
    gxDatabase data;
    ASSERT_EQ(data.Open(path.c_str(), 0), 0);
    UString message;
    ASSERT_EQ(ForEachDatabaseObject(&data, &FirstObject, &object, message), 1);
    data.Close();
  }
  ASSERT_GT(object, 0);
  std::string bytes = ReadText(path);
  const std::size_t at = static_cast<std::size_t>(object) + 16 + 8 + 100;
  ASSERT_LT(at, bytes.size());
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  WriteText(path, bytes);

  UnlockRequest r = PasswordRequest(path, kPassword);
  const UnlockOutcome outcome = TryUnlockDatabase(r);
  ASSERT_TRUE(outcome.accepted) << outcome.status;
  EXPECT_EQ(OpenUnlocked(outcome), nullptr);
  ASSERT_EQ(hook.Seen().size(), 2u);
  EXPECT_EQ(hook.Seen()[0].title, "Database Integrity Warning");
  EXPECT_EQ(hook.Seen()[0].message,
            "The database integrity check failed: the database MAC does not match. The file may "
            "have been changed or tampered with outside this program.\n\nThe database may have "
            "been tampered with. Do not accept it unless you know why it changed, for example "
            "this program stopped while saving a change.\n\nAccept the current contents and "
            "re-seal the database?");
  EXPECT_TRUE(hook.Seen()[0].style & wxNO_DEFAULT);
  EXPECT_TRUE(hook.Seen()[0].style & wxICON_WARNING);
  EXPECT_EQ(hook.Seen()[1].message, "Error opening the database.");
  EXPECT_NE(StatusText().Find("WARNING: Integrity check failed for " + wxString::FromUTF8(path.c_str())),
            wxNOT_FOUND);
  EXPECT_NE(StatusText().Find("The database was not opened\n"), wxNOT_FOUND);
  Pump();
  EXPECT_TRUE(TheOpenDocumentList().empty());
  EXPECT_EQ(ReadText(path), bytes) << "answering No changes nothing";
}

// A named pipe at the journal's name (anyone may put one in a shared
// folder): the open neither waits on it nor removes it; the database opens
// read-only, and the one box says what stands there and whose it is, and
// what to do; a change asked for is refused with that reason.
TEST_F(OpenDatabaseTest, AnEntryAtTheJournalsNameOpensReadOnlySayingWhatItIs) {
  const std::string path = Create("vault", kPassword, {"Alpha", "Bravo"});
  const std::string journal = path + ".jnl";
  ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
  const std::string data_before = ReadText(path);

  ModalAnswerHook hook(wxID_OK);
  CryptDBDocument* document = OpenedReadOnly(path);
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].message.utf8_string(),
            journal + " is a named pipe of yours, at the name where this program keeps the "
                      "journal of " + path + ". It was left as it is, and the database " + path +
                " opens read-only: without its journal there no change of it could be saved "
                "safely. If you do not need it, remove it (or move it elsewhere) and open the "
                "database again.");
  EXPECT_EQ(std::string(document->read_only_reason.c_str()),
            journal + " (a named pipe of yours) holds the name where this program keeps the "
                      "journal of " + path);
  EXPECT_EQ(CheckOpenDatabase(0, 1), 0);
  Close(document);
  struct stat st;
  ASSERT_EQ(lstat(journal.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(ReadText(path), data_before);
}

// A database whose files belong to another user (a pair at 0644 in a
// shared folder) opens read-only: the box names the database, the one
// reason and the next step; no lock file of this user's is left beside it.
TEST_F(OpenDatabaseTest, AnotherUsersDatabaseOpensReadOnlyNamingItsOwner) {
  const std::string path = Create("theirs", kPassword, {"Alpha", "Bravo"});
  const std::string index = Path("theirs.ehx");
  ::unlink((path + ".lock").c_str());
  for (const std::string& file : {path, index}) {
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(lchown(file.c_str(), 65534, 65534), 0);
  }
  const std::string data_before = ReadText(path);

  ModalAnswerHook hook(wxID_OK);
  CryptDBDocument* document = OpenedReadOnly(path);
  ASSERT_NE(document, nullptr);
  const std::string reason =
      "its files belong to another user, nobody; to change it, copy its files to a folder of "
      "your own and open them there";
  EXPECT_EQ(std::string(document->read_only_reason.c_str()), reason);
  ASSERT_GE(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen().back().message.utf8_string(),
            "The database " + path + " is opened read-only, because " + reason +
                ". Its records can be read, copied, printed and exported, but not changed.");
  Close(document);
  EXPECT_FALSE(Exists(path + ".lock"));
  EXPECT_EQ(ReadText(path), data_before);
}

// Another database's journal at this database's journal path, on a medium
// that refuses to rename it or link it elsewhere: it cannot be set aside.
// Nothing of it is written and the database opens read-only; the cause told
// is that journal, never saved changes of this database waiting.
class ForeignJournalStaysTest : public OpenDatabaseTest {
 protected:
  // Puts a journal of another database, holding a save of it, at the
  // journal path of data. False when that could not be made.
  bool PlantForeignJournal(const std::string& data) {
    const std::string other = Create("other", kPassword, {"Xray"});
    CryptDBDocument* document = UnlockAndOpen(other);
    if (document == nullptr) return false;
    // The save stays in its journal, which the open database keeps.
    opentest::AddRecords(document, {"Yankee"});
    const std::string journal = ReadText(other + ".jnl");
    Close(document);
    WipeCurrentDatabaseKey();
    ApplicationDefinition().key.Clear();
    if (journal.size() < 8 || journal.compare(0, 8, "GXDWAL01") != 0) return false;
    WriteText(data + ".jnl", journal, 0600);
    return true;
  }
  static std::string StaysText(const std::string& data) {
    const std::string journal = data + ".jnl";
    return data + ": the journal " + journal +
           " was not written for this database as its files are now, and it could not be set "
           "aside (Cannot set the journal " + journal + " aside: " + gxIoCauseText(EBUSY) +
           "); nothing of it was written. The database opens read-only";
  }
};

TEST_F(ForeignJournalStaysTest, IsTheReadOnlyCauseAtTheOpenAndInEveryRefusal) {
  const std::string path = Create("vault", kPassword, {"Alpha", "Bravo"});
  ASSERT_TRUE(PlantForeignJournal(path));
  const std::string journal = path + ".jnl";
  const std::string journal_bytes = ReadText(journal);
  const std::string data_before = ReadText(path);
  FileInPlace pinned(journal);
  if (!pinned.mounted()) GTEST_SKIP() << "this user may not mount (" << pinned.why() << ")";

  ModalAnswerHook hook(wxID_OK);
  CryptDBDocument* document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->Definition()->writable, 0);
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].message.utf8_string(), StaysText(path));

  const std::string reason =
      "its journal's name " + journal +
      " holds a journal that was not written for it and could not be set aside, so no change "
      "can be saved safely (move that file elsewhere and open the database again)";
  EXPECT_EQ(std::string(document->read_only_reason.c_str()), reason);
  const std::string refusal =
      "The database " + path + " is open read-only, because " + reason +
      ". This change cannot be saved.";
  EXPECT_EQ(std::string(ReadOnlyRefusal(document).c_str()), refusal);
  // A change asked for (Add, Edit, Delete go through this guard).
  EXPECT_EQ(CheckOpenDatabase(0, 1), 0);
  ASSERT_EQ(hook.Seen().size(), 2u);
  EXPECT_EQ(hook.Seen()[1].message.utf8_string(), refusal);
  EXPECT_EQ(refusal.find("wait in its journal"), std::string::npos);

  Close(document);
  EXPECT_EQ(ReadText(journal), journal_bytes);
  EXPECT_EQ(ReadText(path), data_before);
}

TEST_F(ForeignJournalStaysTest, LeavesAChangedCellToTheIntegrityQuestion) {
  const std::string path = Create("vault", kPassword, {"Alpha", "Bravo"});
  ASSERT_TRUE(PlantForeignJournal(path));
  std::int64_t object = 0;
  {
    gxDatabase data;
    ASSERT_EQ(data.Open(path.c_str(), 0), 0);
    UString message;
    ASSERT_EQ(ForEachDatabaseObject(&data, &FirstObject, &object, message), 1);
    data.Close();
  }
  ASSERT_GT(object, 0);
  std::string bytes = ReadText(path);
  const std::size_t at = static_cast<std::size_t>(object) + 16 + 8 + 100;
  ASSERT_LT(at, bytes.size());
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  WriteText(path, bytes);
  FileInPlace pinned(path + ".jnl");
  if (!pinned.mounted()) GTEST_SKIP() << "this user may not mount (" << pinned.why() << ")";

  ModalAnswerHook hook(wxID_NO);
  EXPECT_EQ(UnlockAndOpen(path), nullptr);
  ASSERT_FALSE(hook.Seen().empty());
  EXPECT_EQ(hook.Seen()[0].title, "Database Integrity Warning");
  EXPECT_NE(hook.Seen()[0].message.Find("The database may have been tampered with."), wxNOT_FOUND);
  for (const auto& shown : hook.Seen()) {
    EXPECT_EQ(shown.message.Find("saved changes that are not yet written"), wxNOT_FOUND)
        << shown.message;
  }
  EXPECT_EQ(ReadText(path), bytes) << "answering No changes nothing";
}

// A MAC rewrite that fails keeps the out-of-date mark, so the timer tries
// again; the failure is reported once; once a rewrite works the next open
// shows no integrity warning.
TEST_F(OpenDatabaseTest, FailedMacRewriteKeepsTheMarkUntilARetryWorks) {
  ModalAnswerHook hook(wxID_NO);
  const std::string path = Create("sealed", kPassword, {"Alpha"});
  CryptDBDocument* document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  opentest::AddRecords(document, {"Bravo"});
  DBDefinition* d = document->Definition();
  const SecureBuffer key = d->key;
  d->MarkMacOutOfDate();
  // A key of another database: the MAC cannot be written with it.
  d->key = doctest::MakeKey(0x5A);
  EXPECT_NE(UpdateDatabaseMac(document), 0);
  EXPECT_TRUE(d->MacOutOfDate());
  EXPECT_NE(UpdateDatabaseMac(document), 0);
  EXPECT_TRUE(d->MacOutOfDate());
  const wxString line = "ERROR: Cannot update the database MAC: The key is for a different database\n";
  const int first = StatusText().Find(line);
  ASSERT_NE(first, wxNOT_FOUND) << StatusText();
  EXPECT_EQ(StatusText().Mid(first + line.length()).Find(line), wxNOT_FOUND) << "reported once";

  d->key = key;
  EXPECT_EQ(UpdateDatabaseMac(document), 0);
  EXPECT_FALSE(d->MacOutOfDate());
  Close(document);
  document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
  EXPECT_TRUE(hook.Seen().empty()) << hook.Seen()[0].title;
}

// An empty key file (or any credential under 8 bytes) makes no database.
TEST_F(OpenDatabaseTest, EmptyKeyFileIsRefusedWhenCreating) {
  ModalAnswerHook hook(wxID_OK);
  CryptDBDocument* document = CreateDatabaseDocument(window_, Path("empty").c_str(), "empty", SecureBuffer());
  EXPECT_EQ(document, nullptr);
  ASSERT_EQ(hook.Seen().size(), 2u);
  EXPECT_EQ(hook.Seen()[0].message, "Error creating the database\nThe password or key is too short");
  EXPECT_EQ(hook.Seen()[1].message, "Error creating the database.");
  EXPECT_FALSE(Exists(Path("empty.ehd")));
  EXPECT_FALSE(Exists(Path("empty.ehx")));
  EXPECT_FALSE(Exists(Path("empty.ehd.lock"))) << "refused before anything was made";
  Pump();
  EXPECT_TRUE(TheOpenDocumentList().empty());
}

TEST_F(OpenDatabaseTest, NewDatabaseRefusesAnExistingName) {
  ModalAnswerHook hook(wxID_OK);
  WriteText(Path("taken.ehd"), "someone else's file");
  // The new-database dialog leaves the password in the settings key buffer.
  ApplicationDefinition().key = Bytes(kPassword);
  EXPECT_EQ(CreateDatabaseDocument(window_, Path("taken").c_str(), "taken", ApplicationDefinition().key),
            nullptr);
  EXPECT_EQ(ApplicationDefinition().key.length(), 0u) << "the password is wiped";
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].message,
            "A database with this name already exists \nCannot use an existing datbase name");
  EXPECT_EQ(ReadText(Path("taken.ehd")), "someone else's file");
  EXPECT_TRUE(TheOpenDocumentList().empty());
}

// A new database: v2, sealed, titled and labelled from its name, owner-only
// files, the credential replaced by the key blob everywhere.
TEST_F(OpenDatabaseTest, NewDatabaseIsSealedAndOpensWithItsPassword) {
  ModalAnswerHook hook(wxID_OK);
  CryptDBDocument* document =
      CreateDatabaseDocument(window_, Path("fresh").c_str(), "fresh", Bytes(kPassword));
  ASSERT_NE(document, nullptr);
  DBDefinition* d = document->Definition();
  EXPECT_TRUE(IsV2KeyBlob(d->key));
  EXPECT_TRUE(CurrentDatabaseKey() == d->key);
  EXPECT_TRUE(ApplicationDefinition().key == d->key);
  EXPECT_EQ(document->open_note, "New database");
  EXPECT_EQ(document->GetTitle(), "fresh");
  EXPECT_EQ(ModeOf(Path("fresh.ehd")), 0600u);
  UString message;
  EXPECT_EQ(CheckDatabaseIntegrity(d->Database(), d->key, message), 0) << message.c_str();
  Close(document);
  EXPECT_TRUE(hook.Seen().empty());
  document = [&] {
    UnlockRequest r = PasswordRequest(Path("fresh.ehd"), kPassword);
    return OpenUnlocked(TryUnlockDatabase(r));
  }();
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->GetTitle(), "fresh");
  EXPECT_TRUE(Titles(document).empty());
}

// A random generator that fails stops creation with the message; no file
// stays behind.
TEST_F(OpenDatabaseTest, FailedRandomBytesStopCreation) {
  ModalAnswerHook hook(wxID_OK);
  // A fresh library context whose generator cannot be made.
  ShutdownCrypto();
  UString reason;
  ASSERT_EQ(InitCrypto(kCryptoModeNoFips, reason), 1) << reason.c_str();
  ASSERT_EQ(RAND_set_DRBG_type(CryptoLibraryContext(), "NO-SUCH-DRBG", nullptr, nullptr, nullptr), 1);
  ApplicationDefinition().key = Bytes(kPassword);
  CryptDBDocument* document = CreateDatabaseDocument(window_, Path("unlucky").c_str(), "unlucky",
                                                     ApplicationDefinition().key);
  EXPECT_EQ(document, nullptr);
  EXPECT_EQ(ApplicationDefinition().key.length(), 0u) << "the password is wiped";
  EXPECT_EQ(CurrentDatabaseKey().length(), 0u) << "the password is no current key";
  ASSERT_GE(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].message, "Error initializing static data area\nCannot generate random data");
  EXPECT_FALSE(Exists(Path("unlucky.ehd")));
  EXPECT_FALSE(Exists(Path("unlucky.ehx")));
}

// The File menu's database commands on the active document.
TEST_F(OpenDatabaseTest, TestRebuildAndRebuildConfigCommands) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("commands", kPassword, {"Alpha", "Bravo", "Charlie"});
  CryptDBDocument* document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  window_->SetActiveChild(document);
  Pump();

  CheckIndexFile();
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].message, "The index file checks good.\n");
  EXPECT_TRUE(hook.Seen()[0].style & wxICON_INFORMATION);
  EXPECT_NE(StatusText().Find("Comparing the index file to the data file...\nThe index file checks good.\n"),
            wxNOT_FOUND);

  // Rebuild Config keeps the labels and the check text, resets widths.
  DBDefinition* d = document->Definition();
  {
    CurrentKeyGuard scope(d->key);
    d->config.SetFieldName(1, "Login");
    d->config.column_widths[3].Set(321);
    BeginDatabaseSave(d->DataFile());
    ASSERT_TRUE(d->config.WriteAndFlush(d->DataFile(), 1));
    ASSERT_EQ(EndDatabaseSave(d->DataFile()), 0);
  }
  RebuildDatabaseConfig();
  ASSERT_EQ(hook.Seen().size(), 2u);
  EXPECT_EQ(hook.Seen()[1].message, "The database configuration header was rebuilt and saved.\n");
  {
    CurrentKeyGuard scope(d->key);
    DBConfigHeader stored;
    ASSERT_TRUE(stored.Read(d->DataFile()));
    SecureBuffer label;
    ASSERT_EQ(stored.label_cells[1].GetText(label), kCellHasText);
    EXPECT_EQ(std::string(label.chars(), label.length()), "Login");
    SecureBuffer check;
    ASSERT_EQ(stored.check_cell.GetText(check), kCellHasText);
    EXPECT_EQ(std::string(check.chars(), check.length()), "commands");
    DBConfigHeader defaults;
    EXPECT_EQ(stored.column_widths[3].Get(), defaults.column_widths[3].Get());
  }

  RebuildDatabaseIndex(window_);
  ASSERT_EQ(hook.Seen().size(), 3u);
  EXPECT_EQ(hook.Seen()[2].title, "Rebuild Database");
  EXPECT_TRUE(hook.Seen()[2].message.StartsWith("The index was rebuilt. The old index is kept as\n" +
                                                wxString::FromUTF8(Path("commands.ehx.backup-").c_str())))
      << hook.Seen()[2].message;
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));

  UpgradeDatabaseFormat(window_);
  ASSERT_EQ(hook.Seen().size(), 4u);
  EXPECT_EQ(hook.Seen()[3].message, "This database already uses database format v2");
}

// A v1 database: the unlock warns once about its format, the upgrade
// closes it, keeps the v1 pair as a backup, and the password opens the
// upgraded v2 database with every record.
TEST_F(OpenDatabaseTest, V1DatabaseIsUpgradedAndOpensAsV2) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Path("old.ehd");
  {
    v1db::DatabaseWriter writer;
    std::string why;
    ASSERT_TRUE(writer.Create(path, Bytes(kPassword), &why)) << why;
    ASSERT_TRUE(writer.WriteSettings());
    ASSERT_TRUE(writer.AddRecord(v1db::TextRecord({"Alpha", "a", "p", "", "", "", "", ""})));
    ASSERT_TRUE(writer.AddRecord(v1db::TextRecord({"Bravo", "b", "q", "", "", "", "", ""})));
    ASSERT_TRUE(writer.Close());
  }
  UnlockRequest r = PasswordRequest(path, kPassword);
  const UnlockOutcome outcome = TryUnlockDatabase(r);
  ASSERT_TRUE(outcome.accepted) << outcome.status;
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Old Database Format");
  EXPECT_NE(StatusText().Find("WARNING: " + wxString::FromUTF8(path.c_str()) +
                              " is a v1 database, upgrade it with File > Upgrade Database Format\n"),
            wxNOT_FOUND);
  CryptDBDocument* document = OpenUnlocked(outcome);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
  window_->SetActiveChild(document);
  Pump();

  hook.Queue(wxID_YES);  // the question
  UpgradeDatabaseFormat(window_);
  Pump();
  EXPECT_TRUE(TheOpenDocumentList().empty());
  ASSERT_EQ(hook.Seen().size(), 3u);
  EXPECT_EQ(hook.Seen()[1].title, "Upgrade Database Format");
  EXPECT_TRUE(hook.Seen()[2].message.StartsWith("The database was upgraded to format v2.\n\n"))
      << hook.Seen()[2].message;
  EXPECT_NE(StatusText().Find("Upgraded " + wxString::FromUTF8(path.c_str()) +
                              " to database format v2\n"),
            wxNOT_FOUND);

  UnlockRequest again = PasswordRequest(path, kPassword);
  const UnlockOutcome reopened = TryUnlockDatabase(again);
  ASSERT_TRUE(reopened.accepted) << reopened.status;
  EXPECT_TRUE(IsV2KeyBlob(ApplicationDefinition().key));
  document = OpenUnlocked(reopened);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
  EXPECT_EQ(hook.Seen().size(), 3u) << hook.Seen().back().message;
}

}  // namespace

// A save committed to the journal whose write-back a crash cut short (the
// database files hold the state before it), beside each state of the
// index: present as the save found it, removed, damaged, or replaced by
// the index of an earlier version of the database. The open finishes the
// save, the database opens writable with every saved record, the index is
// whole afterwards (the MAC and the index check pass, and an index that
// was there is kept as the rebuild's backup), and the note names what
// became of the save and of the index.
enum class IndexState { kPresent, kRemoved, kDamaged, kHeaderDamaged, kEarlierVersion };

struct PendingSaveCase {
  const char* name;
  IndexState index;
};

class PendingSaveAtOpenTest : public OpenDatabaseTest,
                              public ::testing::WithParamInterface<PendingSaveCase> {};

const PendingSaveCase kPendingSaveCases[] = {
    {"IndexPresent", IndexState::kPresent},
    {"IndexRemoved", IndexState::kRemoved},
    {"IndexDamaged", IndexState::kDamaged},
    {"IndexHeaderDamaged", IndexState::kHeaderDamaged},
    {"IndexOfAnEarlierVersion", IndexState::kEarlierVersion},
};

TEST_P(PendingSaveAtOpenTest, TheSaveIsFinishedAndTheIndexIsWholeAndSaid) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("pending", kPassword, {"Alpha"});
  const std::string index = Path("pending.ehx");
  const std::string earlier_index = ReadText(index);
  // A second save, so that the earlier version's index differs from the
  // one the pending save found.
  CryptDBDocument* document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  opentest::AddRecords(document, {"Bravo"});
  Close(document);
  WipeCurrentDatabaseKey();
  const std::string data_before = ReadText(path);
  const std::string index_before = ReadText(index);
  ASSERT_NE(index_before, earlier_index);

  // The save whose write-back the crash cut short: its journal (which the
  // open database keeps until it is closed) beside the files as they were
  // before it.
  document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  opentest::AddRecords(document, {"Charlie"});
  const std::string journal = ReadText(path + ".jnl");
  Close(document);
  WipeCurrentDatabaseKey();
  ASSERT_EQ(journal.compare(0, 8, "GXDWAL01"), 0);
  WriteText(path, data_before, 0600);
  std::string index_left;
  switch (GetParam().index) {
    case IndexState::kPresent:
      index_left = index_before;
      break;
    case IndexState::kRemoved:
      break;
    case IndexState::kDamaged:
      index_left = index_before;
      index_left[index_left.size() / 2] =
          static_cast<char>(index_left[index_left.size() / 2] ^ 0x5A);
      break;
    case IndexState::kHeaderDamaged:
      index_left = index_before;
      for (std::size_t i = 0; i < 16 && i < index_left.size(); ++i) {
        index_left[i] = static_cast<char>(index_left[i] ^ 0x5A);
      }
      break;
    case IndexState::kEarlierVersion:
      index_left = earlier_index;
      break;
  }
  if (GetParam().index == IndexState::kRemoved) {
    ASSERT_EQ(unlink(index.c_str()), 0);
  } else {
    WriteText(index, index_left, 0600);
  }
  WriteText(path + ".jnl", journal, 0600);
  const std::size_t before = hook.Seen().size();

  document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr) << StatusText();
  EXPECT_EQ(document->Definition()->writable, 1) << document->read_only_reason.c_str();
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
  EXPECT_FALSE(Exists(path + ".jnl"));

  // What the user was told.
  std::string told = "NOTE: finished a save of " + path + " that was interrupted";
  switch (GetParam().index) {
    case IndexState::kPresent:
      break;
    case IndexState::kRemoved:
      told += "; its index was missing and is made again from the records";
      break;
    case IndexState::kDamaged:
    case IndexState::kHeaderDamaged:
    case IndexState::kEarlierVersion:
      told += "; its index did not match the database and is made again from the records";
      break;
  }
  EXPECT_NE(StatusText().Find(wxString::FromUTF8((told + "\n").c_str())), wxNOT_FOUND)
      << StatusText();
  std::vector<std::string> backups;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.c_str())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("pending.ehx.backup-", 0) == 0) backups.push_back(entry.path().string());
  }
  switch (GetParam().index) {
    case IndexState::kPresent:
      EXPECT_TRUE(hook.Seen().size() == before);
      EXPECT_TRUE(backups.empty());
      break;
    case IndexState::kRemoved:
      ASSERT_EQ(hook.Seen().size(), before + 1);
      EXPECT_EQ(hook.Seen()[before].message, "The index file was rebuilt and loaded.\n");
      EXPECT_TRUE(backups.empty());
      break;
    case IndexState::kDamaged:
    case IndexState::kHeaderDamaged:
    case IndexState::kEarlierVersion:
      ASSERT_EQ(hook.Seen().size(), before + 1);
      EXPECT_EQ(hook.Seen()[before].title, "Database index");
      EXPECT_NE(hook.Seen()[before].message.Find("the index was rebuilt from them. The old index is "
                                            "kept as"),
                wxNOT_FOUND)
          << hook.Seen()[before].message;
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(ReadText(backups[0]), index_left) << "the old index is kept as it was";
      break;
  }

  // The index is whole: the MAC and the index check pass, in the open
  // database and in the files it leaves.
  {
    DBDefinition* d = document->Definition();
    CurrentKeyGuard key_scope(d->key);
    UString message;
    EXPECT_EQ(CheckDatabaseIntegrity(d->Database(), d->key, message), 0) << message.c_str();
    long checked = 0;
    long mismatches = 0;
    EXPECT_EQ(CheckIndexConsistency(d->Database(), d->key, checked, mismatches), 1);
    EXPECT_EQ(checked, 3);
    EXPECT_EQ(mismatches, 0);
  }
  Close(document);
  const std::size_t boxes = hook.Seen().size();
  document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->Definition()->writable, 1);
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
  EXPECT_EQ(hook.Seen().size(), boxes) << "the next open finds nothing to mend";
}

INSTANTIATE_TEST_SUITE_P(Indexes, PendingSaveAtOpenTest, ::testing::ValuesIn(kPendingSaveCases),
                         [](const ::testing::TestParamInfo<PendingSaveCase>& info) {
                           return std::string(info.param.name);
                         });

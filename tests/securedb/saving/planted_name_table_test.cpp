// One table over what someone else can plant in a database's folder (a
// symbolic link to a folder of the user's and to the database's own
// folder, a named pipe, a folder, another user's file, and at a kept
// copy's unfinished folder a whole and a partial copy and another
// machine's copy in progress) and the names the program creates, renames
// or removes there: the lock file, the journal, a set-aside journal's
// name, a kept copy and its unfinished folder (while the copy is written,
// and as an open settles what an interrupted copy left), the index
// rebuild's temporary file and backup, the format upgrade's backups and
// new pair, the swap marker being written, and an interrupted change's
// swap marker and replacement pair found at open.
//
// Each row drives the program's own operation on its name, run as the
// unprivileged user (the folder and the database are that user's; "another
// user" is the account the test runs as), and asserts that nothing outside
// the database's own files changed (the folder and everything a planted
// link leads to, entry by entry: owner, mode, inode, contents), what is
// left at the name, and what the program says. An open that meets an entry
// that is not the program's own at the journal's name or at a name of an
// interrupted change opens the database read-only, saying what the entry
// is and whose; the rows of the open also assert that the database can
// then be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

#include "securedb/format/current_key.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/v2_header.h"
#include "securedb/repair/format_upgrade.h"
#include "securedb/repair/index_rebuild.h"
#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "storage/gx_object_database.h"
#include "storage/local_time_stamp.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/securedb/save_test_child.h"
#include "tests/securedb/v1_database_writer.h"
#include "tests/securedb/v2_test_database.h"
#include "tests/storage/journal_test_format.h"
#include "tests/support/file_bytes.h"
#include "tests/support/planted_entry.h"
#include "tests/support/temp_dir.h"

namespace {

// What is planted.
enum class Plant {
  kLinkToUsersFolder,
  kLinkToOwnFolder,
  kNamedPipe,
  kFolder,
  kOthersFile,
  kLinkToUsersFile,   // a link of the user's to a file of the user's
  kDanglingLink,      // another user's link that leads to nothing
  kUsersOwnFile,      // a regular file of the user's that no program made
  kDamagedJournal,    // the user's own journal, a record of it damaged
  // At a kept copy's unfinished folder only: this machine's copy whose
  // process ended, with its data file whole or cut short; and a copy that
  // another machine is writing into a synced folder.
  kWholeCopy,
  kPartialCopy,
  kOtherMachinesCopy,
};

// The name the entry is planted at, and with it the operation that
// creates, renames or removes something there.
enum class At {
  kLockFile,                // an open for writing takes the lock
  kJournal,                 // an open for writing, then a save
  kSetAsideJournal,         // an open finding a journal of another database
  kKeptCopy,                // a copy kept of the open database
  kKeptCopyBeingWritten,    // the same, its unfinished folder
  kUnfinishedCopy,          // an open settling what interrupted copies left
  kRebuildTemporary,        // the index rebuilt
  kRebuildBackup,           // the index rebuilt; its old index kept
  kUpgradeDataBackup,       // the format upgrade of a first-format database
  kUpgradeIndexBackup,      //
  kUpgradeNewData,          //
  kUpgradeNewIndex,         //
  kSwapMarkerBeingWritten,  // the upgrade's swap of the new pair
  kSwapMarker,              // an open finding an interrupted change's marker
  kReplacementData,         // an open finishing an interrupted change
  kReplacementIndex,        //
};

// What becomes of the planted entry: left as it was, removed (the name may
// then hold a file the program made), or, for a whole kept copy, finished
// under the copy's final name.
enum class Left { kAsPlanted, kRemoved, kFinished, kSetAside, kKeptUnproven };

struct Row {
  const char* name;
  At at;
  Plant plant;
  Left left;
  // What the program says, with {data} the data file's path, {folder} the
  // database's folder, {entry} the (first) planted path, {stamp} any local
  // time stamp, {template} the folder another database was made in.
  const char* text;
  // A fault of the program that keeps the row from passing yet: the row
  // stops before its text is compared.
  const char* fault = nullptr;
};

constexpr uid_t kUser = kPlantedUser;
constexpr char kCopyBase[] = "db-kept-20260101-000000";
constexpr std::time_t kRebuildInstant = 1767225600;  // the rebuild's clock
std::time_t RebuildInstant() { return kRebuildInstant; }

// The texts of the rows.
#define TEXT_LOCK(what) "Cannot open {data}.lock to lock {data}: it " what
constexpr char kUpgradeLeftover[] =
    "A backup or temporary file from another upgrade exists: {folder}/db.v2-upgrade.ehd";
// An entry at one of the program's names that is not its own, said at the
// open that makes the database read-only for it.
#define TEXT_IN_THE_WAY(entry, words, role, consequence, todo)                                \
  entry " is " words ", at the name where this program keeps " role ". It was left as it is, " \
  "and the database {data} opens read-only: " consequence ". " todo
#define YOURS_TODO "If you do not need it, remove it (or move it elsewhere) and open the database again."
#define ROOTS_TODO                                                                       \
  "Ask root (its owner) or an administrator to remove it, or copy the database's files to a " \
  "folder of your own and open them there."
#define TEXT_JOURNAL(words, todo)                                                        \
  TEXT_IN_THE_WAY("{data}.jnl", words, "the journal of {data}",                           \
                  "without its journal there no change of it could be saved safely", todo)
constexpr char kDamagedJournalSetAside[] =
    "The journal {data}.jnl of the database {data} cannot be read whole: a record in it is "
    "damaged, before a save that follows it. It may hold saves that this database does not have. "
    "Nothing of it was written into the database. It was set aside as "
    "{data}.jnl.set-aside-{stamp} (kept, not deleted); the database opens as its files are. This "
    "program cannot read it; keep it only to look into it, or delete it.";
constexpr char kSetAside[] =
    "The journal {data}.jnl was not written for the database {data} as its files are now: its "
    "files were replaced or changed since it was written, or it belongs to another database (it "
    "was written for the database at {template}/other.ehd). It holds 1 complete save that this "
    "database does not have: the changes made wherever it was written. Nothing of it was written "
    "into the database. It was set aside as {data}.jnl.set-aside-{stamp}-2 (kept, not deleted); "
    "the database opens as its files are. If the copy of the database it was written for (one "
    "this program kept, whose name holds \"-kept-\", or one on another computer) lacks those "
    "changes, put this file beside that copy, named as its data file with \".jnl\" added, and "
    "open it there; they cannot be written into this version. Otherwise it can be deleted.";
constexpr char kKeptUnderTheNextName[] = "{folder}/db-kept-{stamp}-2.ehd";
#define TEXT_SWAP(cause)                                                                  \
  "Cannot create {entry}: " cause ". The original database is in the backup files "       \
  "{folder}/db.v1-backup-{stamp}.ehd and {folder}/db.v1-backup-{stamp}.ehx"
#define TEXT_NEW_PAIR(what) "Cannot create {entry}: it " what
#define TEXT_MARK(words, todo)                                                              \
  TEXT_IN_THE_WAY("{entry}", words, "the mark of an interrupted change (change) of {data}",    \
                  "it cannot be told whether a change of its files was interrupted, so they are " \
                  "not changed",                                                              \
                  todo)
#define TEXT_CHANGE(words, todo)                                                        \
  TEXT_IN_THE_WAY("{entry}", words, "a file of an interrupted change (change) of {data}", \
                  "the change cannot be finished with it, so its files are not changed", todo)
constexpr char kUnprovenCopy[] =
    "A copy of a database that this program was keeping when it ended could not be proved "
    "whole: the program or the computer stopped before the copy was finished. It was kept under "
    "the name {folder}/db-kept-20260101-000000-unproven.ehd, which says so. Parts of it may be "
    "missing or empty; open it only to look for records that the database lacks.";

const Row kRows[] = {
    {"LockFile_LinkToAFolderOfTheUsers", At::kLockFile, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, TEXT_LOCK("is a symbolic link")},
    {"LockFile_LinkToTheDatabasesFolder", At::kLockFile, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, TEXT_LOCK("is a symbolic link")},
    {"LockFile_NamedPipe", At::kLockFile, Plant::kNamedPipe,
     Left::kAsPlanted, TEXT_LOCK("is a named pipe")},
    {"LockFile_Folder", At::kLockFile, Plant::kFolder,
     Left::kAsPlanted, TEXT_LOCK("is a folder")},
    {"LockFile_AnotherUsersFile", At::kLockFile, Plant::kOthersFile,
     Left::kAsPlanted, TEXT_LOCK("belongs to another user")},

    {"Journal_LinkToAFolderOfTheUsers", At::kJournal, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, TEXT_JOURNAL("a symbolic link of yours", YOURS_TODO)},
    {"Journal_LinkToTheDatabasesFolder", At::kJournal, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, TEXT_JOURNAL("a symbolic link of yours", YOURS_TODO)},
    {"Journal_LinkToAFileOfTheUsers", At::kJournal, Plant::kLinkToUsersFile,
     Left::kAsPlanted, TEXT_JOURNAL("a symbolic link of yours", YOURS_TODO)},
    {"Journal_AnotherUsersDanglingLink", At::kJournal, Plant::kDanglingLink,
     Left::kAsPlanted, TEXT_JOURNAL("a symbolic link that belongs to another user, root", ROOTS_TODO)},
    {"Journal_NamedPipe", At::kJournal, Plant::kNamedPipe,
     Left::kAsPlanted, TEXT_JOURNAL("a named pipe of yours", YOURS_TODO)},
    {"Journal_Folder", At::kJournal, Plant::kFolder,
     Left::kAsPlanted, TEXT_JOURNAL("a folder of yours", YOURS_TODO)},
    {"Journal_AnotherUsersFile", At::kJournal, Plant::kOthersFile,
     Left::kAsPlanted, TEXT_JOURNAL("a regular file that belongs to another user, root", ROOTS_TODO)},
    {"Journal_AFileOfTheUsersThatIsNoJournal", At::kJournal, Plant::kUsersOwnFile,
     Left::kAsPlanted,
     TEXT_JOURNAL("a regular file of yours that is not a journal of this program", YOURS_TODO)},
    {"Journal_ADamagedJournalOfTheUsers", At::kJournal, Plant::kDamagedJournal,
     Left::kSetAside, kDamagedJournalSetAside},

    {"SetAsideJournal_LinkToAFolderOfTheUsers", At::kSetAsideJournal, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, kSetAside},
    {"SetAsideJournal_LinkToTheDatabasesFolder", At::kSetAsideJournal, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, kSetAside},
    {"SetAsideJournal_NamedPipe", At::kSetAsideJournal, Plant::kNamedPipe,
     Left::kAsPlanted, kSetAside},
    {"SetAsideJournal_Folder", At::kSetAsideJournal, Plant::kFolder,
     Left::kAsPlanted, kSetAside},
    {"SetAsideJournal_AnotherUsersFile", At::kSetAsideJournal, Plant::kOthersFile,
     Left::kAsPlanted, kSetAside},

    {"KeptCopy_LinkToAFolderOfTheUsers", At::kKeptCopy, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, kKeptUnderTheNextName},
    {"KeptCopy_LinkToTheDatabasesFolder", At::kKeptCopy, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, kKeptUnderTheNextName},
    {"KeptCopy_NamedPipe", At::kKeptCopy, Plant::kNamedPipe,
     Left::kAsPlanted, kKeptUnderTheNextName},
    {"KeptCopy_Folder", At::kKeptCopy, Plant::kFolder,
     Left::kAsPlanted, kKeptUnderTheNextName},
    {"KeptCopy_AnotherUsersFile", At::kKeptCopy, Plant::kOthersFile,
     Left::kAsPlanted, kKeptUnderTheNextName},

    {"KeptCopyBeingWritten_LinkToAFolderOfTheUsers", At::kKeptCopyBeingWritten,
     Plant::kLinkToUsersFolder, Left::kAsPlanted, kKeptUnderTheNextName},
    {"KeptCopyBeingWritten_LinkToTheDatabasesFolder", At::kKeptCopyBeingWritten,
     Plant::kLinkToOwnFolder, Left::kAsPlanted, kKeptUnderTheNextName},
    {"KeptCopyBeingWritten_NamedPipe", At::kKeptCopyBeingWritten, Plant::kNamedPipe,
     Left::kAsPlanted, kKeptUnderTheNextName},
    {"KeptCopyBeingWritten_Folder", At::kKeptCopyBeingWritten, Plant::kFolder,
     Left::kAsPlanted, kKeptUnderTheNextName},
    {"KeptCopyBeingWritten_AnotherUsersFile", At::kKeptCopyBeingWritten, Plant::kOthersFile,
     Left::kAsPlanted, kKeptUnderTheNextName},

    {"UnfinishedCopy_LinkToAFolderOfTheUsers", At::kUnfinishedCopy, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, ""},
    {"UnfinishedCopy_LinkToTheDatabasesFolder", At::kUnfinishedCopy, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, ""},
    {"UnfinishedCopy_NamedPipe", At::kUnfinishedCopy, Plant::kNamedPipe,
     Left::kAsPlanted, ""},
    {"UnfinishedCopy_Folder", At::kUnfinishedCopy, Plant::kFolder,
     Left::kAsPlanted, ""},
    {"UnfinishedCopy_AnotherUsersFile", At::kUnfinishedCopy, Plant::kOthersFile,
     Left::kAsPlanted, ""},
    {"UnfinishedCopy_WholeCopy", At::kUnfinishedCopy, Plant::kWholeCopy,
     Left::kKeptUnproven, kUnprovenCopy},
    {"UnfinishedCopy_PartialCopy", At::kUnfinishedCopy, Plant::kPartialCopy,
     Left::kKeptUnproven, kUnprovenCopy},
    {"UnfinishedCopy_AnotherMachinesCopyInProgress", At::kUnfinishedCopy, Plant::kOtherMachinesCopy,
     Left::kAsPlanted, ""},

    {"RebuildTemporary_LinkToAFolderOfTheUsers", At::kRebuildTemporary, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, ""},
    {"RebuildTemporary_LinkToTheDatabasesFolder", At::kRebuildTemporary, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, ""},
    {"RebuildTemporary_LinkToAFileOfTheUsers", At::kRebuildTemporary, Plant::kLinkToUsersFile,
     Left::kAsPlanted, ""},
    {"RebuildTemporary_AnotherUsersDanglingLink", At::kRebuildTemporary, Plant::kDanglingLink,
     Left::kAsPlanted, ""},
    {"RebuildTemporary_NamedPipe", At::kRebuildTemporary, Plant::kNamedPipe,
     Left::kAsPlanted, ""},
    {"RebuildTemporary_Folder", At::kRebuildTemporary, Plant::kFolder,
     Left::kAsPlanted, ""},
    {"RebuildTemporary_AnotherUsersFile", At::kRebuildTemporary, Plant::kOthersFile,
     Left::kAsPlanted, ""},

    {"RebuildBackup_LinkToAFolderOfTheUsers", At::kRebuildBackup, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, ""},
    {"RebuildBackup_LinkToTheDatabasesFolder", At::kRebuildBackup, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, ""},
    {"RebuildBackup_NamedPipe", At::kRebuildBackup, Plant::kNamedPipe,
     Left::kAsPlanted, ""},
    {"RebuildBackup_Folder", At::kRebuildBackup, Plant::kFolder,
     Left::kAsPlanted, ""},
    {"RebuildBackup_AnotherUsersFile", At::kRebuildBackup, Plant::kOthersFile,
     Left::kAsPlanted, ""},

    {"UpgradeDataBackup_LinkToAFolderOfTheUsers", At::kUpgradeDataBackup, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, kUpgradeLeftover},
    {"UpgradeDataBackup_LinkToTheDatabasesFolder", At::kUpgradeDataBackup, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, kUpgradeLeftover},
    {"UpgradeDataBackup_NamedPipe", At::kUpgradeDataBackup, Plant::kNamedPipe,
     Left::kAsPlanted, kUpgradeLeftover},
    {"UpgradeDataBackup_Folder", At::kUpgradeDataBackup, Plant::kFolder,
     Left::kAsPlanted, kUpgradeLeftover},
    {"UpgradeDataBackup_AnotherUsersFile", At::kUpgradeDataBackup, Plant::kOthersFile,
     Left::kAsPlanted, kUpgradeLeftover},

    {"UpgradeIndexBackup_LinkToAFolderOfTheUsers", At::kUpgradeIndexBackup,
     Plant::kLinkToUsersFolder, Left::kAsPlanted, kUpgradeLeftover},
    {"UpgradeIndexBackup_LinkToTheDatabasesFolder", At::kUpgradeIndexBackup,
     Plant::kLinkToOwnFolder, Left::kAsPlanted, kUpgradeLeftover},
    {"UpgradeIndexBackup_NamedPipe", At::kUpgradeIndexBackup, Plant::kNamedPipe,
     Left::kAsPlanted, kUpgradeLeftover},
    {"UpgradeIndexBackup_Folder", At::kUpgradeIndexBackup, Plant::kFolder,
     Left::kAsPlanted, kUpgradeLeftover},
    {"UpgradeIndexBackup_AnotherUsersFile", At::kUpgradeIndexBackup, Plant::kOthersFile,
     Left::kAsPlanted, kUpgradeLeftover},

    {"UpgradeNewData_LinkToAFolderOfTheUsers", At::kUpgradeNewData, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, TEXT_NEW_PAIR("is a symbolic link")},
    {"UpgradeNewData_LinkToTheDatabasesFolder", At::kUpgradeNewData, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, TEXT_NEW_PAIR("is a symbolic link")},
    {"UpgradeNewData_NamedPipe", At::kUpgradeNewData, Plant::kNamedPipe,
     Left::kAsPlanted, TEXT_NEW_PAIR("is a named pipe")},
    {"UpgradeNewData_Folder", At::kUpgradeNewData, Plant::kFolder,
     Left::kAsPlanted, TEXT_NEW_PAIR("is a folder")},
    {"UpgradeNewData_AnotherUsersFile", At::kUpgradeNewData, Plant::kOthersFile,
     Left::kAsPlanted, TEXT_NEW_PAIR("belongs to another user")},

    {"UpgradeNewIndex_LinkToAFolderOfTheUsers", At::kUpgradeNewIndex, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, TEXT_NEW_PAIR("is a symbolic link")},
    {"UpgradeNewIndex_LinkToTheDatabasesFolder", At::kUpgradeNewIndex, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, TEXT_NEW_PAIR("is a symbolic link")},
    {"UpgradeNewIndex_NamedPipe", At::kUpgradeNewIndex, Plant::kNamedPipe,
     Left::kAsPlanted, TEXT_NEW_PAIR("is a named pipe")},
    {"UpgradeNewIndex_Folder", At::kUpgradeNewIndex, Plant::kFolder,
     Left::kAsPlanted, TEXT_NEW_PAIR("is a folder")},
    {"UpgradeNewIndex_AnotherUsersFile", At::kUpgradeNewIndex, Plant::kOthersFile,
     Left::kAsPlanted, TEXT_NEW_PAIR("belongs to another user")},

    {"SwapMarkerBeingWritten_LinkToAFolderOfTheUsers", At::kSwapMarkerBeingWritten,
     Plant::kLinkToUsersFolder, Left::kAsPlanted, TEXT_SWAP("it is a symbolic link")},
    {"SwapMarkerBeingWritten_LinkToTheDatabasesFolder", At::kSwapMarkerBeingWritten,
     Plant::kLinkToOwnFolder, Left::kAsPlanted, TEXT_SWAP("it is a symbolic link")},
    {"SwapMarkerBeingWritten_NamedPipe", At::kSwapMarkerBeingWritten, Plant::kNamedPipe,
     Left::kAsPlanted, TEXT_SWAP("it is a named pipe")},
    {"SwapMarkerBeingWritten_Folder", At::kSwapMarkerBeingWritten, Plant::kFolder,
     Left::kAsPlanted, TEXT_SWAP("it is a folder")},
    {"SwapMarkerBeingWritten_AnotherUsersFile", At::kSwapMarkerBeingWritten, Plant::kOthersFile,
     Left::kAsPlanted, TEXT_SWAP("it belongs to another user")},

    {"SwapMarker_LinkToAFolderOfTheUsers", At::kSwapMarker, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, TEXT_MARK("a symbolic link of yours", YOURS_TODO)},
    {"SwapMarker_LinkToTheDatabasesFolder", At::kSwapMarker, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, TEXT_MARK("a symbolic link of yours", YOURS_TODO)},
    {"SwapMarker_LinkToAFileOfTheUsers", At::kSwapMarker, Plant::kLinkToUsersFile,
     Left::kAsPlanted, TEXT_MARK("a symbolic link of yours", YOURS_TODO)},
    {"SwapMarker_AnotherUsersDanglingLink", At::kSwapMarker, Plant::kDanglingLink,
     Left::kAsPlanted, TEXT_MARK("a symbolic link that belongs to another user, root", ROOTS_TODO)},
    {"SwapMarker_NamedPipe", At::kSwapMarker, Plant::kNamedPipe,
     Left::kAsPlanted, TEXT_MARK("a named pipe of yours", YOURS_TODO)},
    {"SwapMarker_Folder", At::kSwapMarker, Plant::kFolder,
     Left::kAsPlanted, TEXT_MARK("a folder of yours", YOURS_TODO)},
    {"SwapMarker_AnotherUsersFile", At::kSwapMarker, Plant::kOthersFile,
     Left::kAsPlanted, TEXT_MARK("a regular file that belongs to another user, root", ROOTS_TODO)},
    {"SwapMarker_AFileOfTheUsersThatIsNoMark", At::kSwapMarker, Plant::kUsersOwnFile,
     Left::kAsPlanted, TEXT_MARK("a regular file of yours that is not a mark of this program",
                                 YOURS_TODO)},

    {"ReplacementData_LinkToAFolderOfTheUsers", At::kReplacementData, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, TEXT_CHANGE("a symbolic link of yours", YOURS_TODO)},
    {"ReplacementData_LinkToTheDatabasesFolder", At::kReplacementData, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, TEXT_CHANGE("a symbolic link of yours", YOURS_TODO)},
    {"ReplacementData_NamedPipe", At::kReplacementData, Plant::kNamedPipe,
     Left::kAsPlanted, TEXT_CHANGE("a named pipe of yours", YOURS_TODO)},
    {"ReplacementData_Folder", At::kReplacementData, Plant::kFolder,
     Left::kAsPlanted, TEXT_CHANGE("a folder of yours", YOURS_TODO)},
    {"ReplacementData_AnotherUsersFile", At::kReplacementData, Plant::kOthersFile,
     Left::kAsPlanted, TEXT_CHANGE("a regular file that belongs to another user, root", ROOTS_TODO)},

    {"ReplacementIndex_LinkToAFolderOfTheUsers", At::kReplacementIndex, Plant::kLinkToUsersFolder,
     Left::kAsPlanted, TEXT_CHANGE("a symbolic link of yours", YOURS_TODO)},
    {"ReplacementIndex_LinkToTheDatabasesFolder", At::kReplacementIndex, Plant::kLinkToOwnFolder,
     Left::kAsPlanted, TEXT_CHANGE("a symbolic link of yours", YOURS_TODO)},
    {"ReplacementIndex_NamedPipe", At::kReplacementIndex, Plant::kNamedPipe,
     Left::kAsPlanted, TEXT_CHANGE("a named pipe of yours", YOURS_TODO)},
    {"ReplacementIndex_Folder", At::kReplacementIndex, Plant::kFolder,
     Left::kAsPlanted, TEXT_CHANGE("a folder of yours", YOURS_TODO)},
    {"ReplacementIndex_AnotherUsersFile", At::kReplacementIndex, Plant::kOthersFile,
     Left::kAsPlanted, TEXT_CHANGE("a regular file that belongs to another user, root", ROOTS_TODO)},
};

// The database's pair and journal, which the operations write.
bool IsTheDatabasesFile(const std::string& rel) {
  return rel == "db.ehd" || rel == "db.ehx" || rel == "db.ehd.jnl";
}

Snapshot Take(const std::string& root) { return TakeSnapshot(root, IsTheDatabasesFile); }

// Whether text holds a local time stamp ("%Y%m%d-%H%M%S") at at.
bool HasStampAt(const std::string& text, std::size_t at) {
  if (text.size() < at + 15) return false;
  for (std::size_t i = 0; i < 15; ++i) {
    const char c = text[at + i];
    if (i == 8 ? c != '-' : (c < '0' || c > '9')) return false;
  }
  return true;
}

// Whether rest is empty or "-" and a number, then one of the endings.
bool NumberedEnding(const std::string& rest, const std::vector<std::string>& endings) {
  std::size_t at = 0;
  if (rest.size() > 1 && rest[0] == '-' && rest[1] >= '0' && rest[1] <= '9') {
    at = 1;
    while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9') ++at;
  }
  for (const std::string& ending : endings) {
    if (rest.compare(at, std::string::npos, ending) == 0) return true;
  }
  return false;
}

// The names the program gives the database's own files in its folder: the
// pair, its lock file and journal, a set-aside journal, the index
// rebuild's backup, the upgrade's backups and a kept copy.
bool IsDatabasesOwnName(const std::string& name) {
  for (const char* own : {"db.ehd", "db.ehx", "db.ehd.lock", "db.ehd.jnl"}) {
    if (name == own) return true;
  }
  struct Stamped {
    std::string before;
    std::vector<std::string> after;
    bool numbered;
  };
  const Stamped stamped[] = {
      {"db.ehd.jnl.set-aside-", {""}, true},
      {"db.ehx.backup-", {""}, true},
      {"db.v1-backup-", {".ehd", ".ehx"}, false},
      {"db-kept-", {".ehd", ".ehx", "-unproven.ehd", "-unproven.ehx"}, true},
  };
  for (const Stamped& s : stamped) {
    if (name.rfind(s.before, 0) != 0 || !HasStampAt(name, s.before.size())) continue;
    const std::string rest = name.substr(s.before.size() + 15);
    if (s.numbered ? NumberedEnding(rest, s.after)
                   : std::find(s.after.begin(), s.after.end(), rest) != s.after.end()) {
      return true;
    }
  }
  return false;
}

// A process id that no process has (one that has just ended).
long EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return static_cast<long>(pid);
}

// Whether text is the row's text, where {name} stands for the value given
// and {stamp} for any local time stamp.
bool TextMatches(const std::string& text, const std::string& expected,
                 const std::map<std::string, std::string>& values) {
  std::size_t at = 0;
  std::size_t i = 0;
  while (i < expected.size()) {
    if (expected[i] == '{') {
      const std::size_t end = expected.find('}', i);
      const std::string key = expected.substr(i + 1, end - i - 1);
      i = end + 1;
      if (key == "stamp") {
        if (!HasStampAt(text, at)) return false;
        at += 15;
        continue;
      }
      const std::string& value = values.at(key);
      if (text.compare(at, value.size(), value) != 0) return false;
      at += value.size();
      continue;
    }
    if (at >= text.size() || text[at] != expected[i]) return false;
    ++at;
    ++i;
  }
  return at == text.size();
}

void Join(std::string& text, const std::string& more) {
  if (more.empty()) return;
  if (!text.empty()) text += "\n";
  text += more;
}

// The databases the rows start from, made once: a pair of the save tests'
// records; a journal of another such database, committed and left by a
// writer that ended; a database of the current format under a known key;
// and one of the first format.
struct Templates {
  std::string dir;
  std::string plain, foreign_journal, damaged_journal, current, first_format;
  SecureBuffer key;
  SecureBuffer v1_key;
};

Templates& Made() {
  static Templates t;
  return t;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(lchown(to.c_str(), kUser, kUser), 0) << to;
  ASSERT_EQ(chmod(to.c_str(), 0600), 0) << to;
}

// The process that runs a row's operation as the user (planted_entry.h).
using OperationChild = PlantedUserChild;

class PlantedNameTableTest : public WithCrypto<TempDirTest>,
                             public ::testing::WithParamInterface<Row> {
 protected:
  static void SetUpTestSuite() {
    WithCrypto<TempDirTest>::SetUpTestSuite();
    Templates& t = Made();
    char tmpl[] = "/tmp/tulmora_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    t.dir = tmpl;
    ASSERT_EQ(chmod(t.dir.c_str(), 0755), 0);

    t.plain = t.dir + "/plain.ehd";
    {
      auto db = savetest::OpenPair(t.plain);
      ASSERT_TRUE(db);
      for (long n = 1; n <= 3; ++n) ASSERT_TRUE(savetest::AddRecord(db.get(), n));
      ASSERT_EQ(db->Close(), 0);
    }
    const std::string other = t.dir + "/other.ehd";
    {
      auto db = savetest::OpenPair(other);
      ASSERT_TRUE(db);
      ASSERT_EQ(db->Close(), 0);
    }
    const int status = RunInChild([&other] {
      savetest::g_crash_step = kStepSaveCommitted;
      savetest::g_crash_in_save = 0;
      return savetest::RunWriter(other, 0, -1, 0);
    });
    ASSERT_EQ(status, kCrashBeforeRenameExitCode);
    t.foreign_journal = other + ".jnl";
    ASSERT_TRUE(IsJournalFile(t.foreign_journal.c_str()));
    // Without the zeros of its last growth step, which every row would
    // copy and the set-aside flush.
    const std::vector<unsigned char> journal = ReadAll(t.foreign_journal);
    std::size_t used = journal.size();
    while (used > 0 && journal[used - 1] == 0) --used;
    ASSERT_EQ(truncate(t.foreign_journal.c_str(), static_cast<off_t>(used + 4096)), 0);
    // The same journal with a byte of its first frame's page changed, as
    // a bad sector of the disk leaves it: its save's commit follows.
    t.damaged_journal = t.dir + "/damaged.jnl";
    {
      journal_test::Bytes damaged = ReadAll(t.foreign_journal);
      const std::size_t first_frame = journal_test::HeaderLength(damaged);
      ASSERT_EQ(std::memcmp(&damaged.at(first_frame), "WFRM", 4), 0);
      damaged.at(first_frame + 28 + 1000) ^= 0x10;
      WriteText(t.damaged_journal, std::string(damaged.begin(), damaged.end()), 0600);
    }

    t.key = v2test::MakeKey(0x21, 7, 0x40);
    t.current = t.dir + "/current.ehd";
    {
      CurrentKeyGuard scope(t.key, true);
      UString error;
      std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(
          t.current.c_str(), (t.dir + "/current.ehx").c_str(), gxDBASE_READWRITE, error));
      ASSERT_TRUE(db) << error.c_str();
      V2Header header;
      header.InitNew();
      std::memcpy(header.database_id, KeyBlobDatabaseId(t.key), sizeof(header.database_id));
      ASSERT_EQ(WriteV2Header(db->DataFile(), header), 0);
      for (const char* title : {"Bank", "Mail", "Shop"}) {
        InfoHog<DBString> r(db.get(), 2);
        ASSERT_EQ(SetRecordFieldText(r, 0, title), 1);
        ASSERT_EQ(SetRecordFieldText(r, 1, "user"), 1);
        ASSERT_EQ(r.Write(), 0) << title;
      }
      ASSERT_EQ(db->Close(), 0);
    }
    WipeCurrentDatabaseKey();

    t.v1_key = v1db::KeyFromText("first format password");
    t.first_format = t.dir + "/first.ehd";
    {
      v1db::DatabaseWriter w;
      std::string why;
      ASSERT_TRUE(w.Create(t.first_format, t.v1_key, &why)) << why;
      ASSERT_TRUE(w.WriteSettings());
      ASSERT_TRUE(w.AddRecord(v1db::TextRecord({"Bank", "alice", "s3cret"})));
      ASSERT_TRUE(w.AddRecord(v1db::TextRecord({"Mail", "bob"})));
      ASSERT_TRUE(w.Close());
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(Made().dir, ec);
    WithCrypto<TempDirTest>::TearDownTestSuite();
  }

  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    folder_ = Path("share");
    home_ = Path("home");
    out_ = Path("out");
    data_ = folder_ + "/db.ehd";
    index_ = folder_ + "/db.ehx";
    // The user's folder, and another folder the user keeps files in.
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home_ + "/Documents").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home_ + "/Documents/sub").c_str(), 0700), 0);
    WriteText(home_ + "/Documents/thesis.odt", "thesis", 0600);
    WriteText(home_ + "/Documents/sub/kept.txt", "kept", 0600);
    for (const char* p : {"", "/Documents", "/Documents/sub", "/Documents/thesis.odt",
                          "/Documents/sub/kept.txt"}) {
      ASSERT_EQ(lchown((home_ + p).c_str(), kUser, kUser), 0);
    }
    // The database's folder: the user's, others may write into it; a file
    // of the user's and one of another user's beside the database.
    ASSERT_EQ(mkdir(folder_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
    ASSERT_EQ(lchown(folder_.c_str(), kUser, kUser), 0);
    WriteText(folder_ + "/notes.txt", "the user's notes", 0600);
    ASSERT_EQ(lchown((folder_ + "/notes.txt").c_str(), kUser, kUser), 0);
    WriteText(folder_ + "/others.txt", "another user's notes", 0644);
    ASSERT_EQ(mkdir(out_.c_str(), 0700), 0);
    ASSERT_EQ(lchown(out_.c_str(), kUser, kUser), 0);
  }
  void TearDown() override {
    SetRebuildClock(nullptr);
    TempDirTest::TearDown();
  }

  // The database the row's operation works on.
  void MakeDatabase(At at) {
    const Templates& t = Made();
    std::string from = t.plain;
    if (at == At::kRebuildTemporary || at == At::kRebuildBackup) from = t.current;
    if (at >= At::kUpgradeDataBackup && at <= At::kSwapMarkerBeingWritten) from = t.first_format;
    CopyFile(from, data_);
    CopyFile(from.substr(0, from.size() - 4) + ".ehx", index_);
    if (at == At::kSetAsideJournal) CopyFile(t.foreign_journal, data_ + ".jnl");
    if (at == At::kReplacementData || at == At::kReplacementIndex) {
      // The user's own swap that ended with its marker written.
      const std::string marker = folder_ + "/db.change.ehd.swap";
      WriteText(marker, kSwapMarkerText, 0600);
      ASSERT_EQ(lchown(marker.c_str(), kUser, kUser), 0);
    }
  }

  // Where the row plants: the name, or, for a name that carries the local
  // time, that name at every second from now on for half a minute (the
  // operation comes to the name within it).
  std::vector<std::string> PlantedNames(At at, pid_t operation) const {
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    auto each_second = [&](const std::string& before, const std::string& after) {
      for (std::time_t s = now - 1; s <= now + 30; ++s) {
        names.push_back(before + LocalTimeStamp(s) + after);
      }
    };
    switch (at) {
      case At::kLockFile:
        names.push_back(data_ + ".lock");
        break;
      case At::kJournal:
        names.push_back(data_ + ".jnl");
        break;
      case At::kSetAsideJournal:
        each_second(data_ + ".jnl.set-aside-", "");
        break;
      case At::kKeptCopy:
        each_second(folder_ + "/db-kept-", ".ehd");
        break;
      case At::kKeptCopyBeingWritten:
        each_second(folder_ + "/.db-kept-",
                    "-" + std::to_string(operation) + "-" + KeptCopyMachineMark() + ".unfinished");
        break;
      case At::kUnfinishedCopy:
        break;  // PlantCopy
      case At::kRebuildTemporary:
        names.push_back(index_ + ".rebuild");
        break;
      case At::kRebuildBackup:
        names.push_back(index_ + ".backup-" + LocalTimeStamp(kRebuildInstant));
        break;
      case At::kUpgradeDataBackup:
        each_second(folder_ + "/db.v1-backup-", ".ehd");
        break;
      case At::kUpgradeIndexBackup:
        each_second(folder_ + "/db.v1-backup-", ".ehx");
        break;
      case At::kUpgradeNewData:
        names.push_back(folder_ + "/db.v2-upgrade.ehd");
        break;
      case At::kUpgradeNewIndex:
        names.push_back(folder_ + "/db.v2-upgrade.ehx");
        break;
      case At::kSwapMarkerBeingWritten:
        names.push_back(folder_ + "/db.v2-upgrade.ehd.swap.tmp");
        break;
      case At::kSwapMarker:
        names.push_back(folder_ + "/db.change.ehd.swap");
        break;
      case At::kReplacementData:
        names.push_back(folder_ + "/db.change.ehd");
        break;
      case At::kReplacementIndex:
        names.push_back(folder_ + "/db.change.ehx");
        break;
    }
    return names;
  }

  void PlantAt(const std::string& path, Plant plant) {
    switch (plant) {
      case Plant::kLinkToUsersFolder:
        ASSERT_EQ(symlink((home_ + "/Documents").c_str(), path.c_str()), 0) << path;
        ASSERT_EQ(lchown(path.c_str(), kUser, kUser), 0);
        break;
      case Plant::kLinkToOwnFolder:
        ASSERT_EQ(symlink(folder_.c_str(), path.c_str()), 0) << path;
        ASSERT_EQ(lchown(path.c_str(), kUser, kUser), 0);
        break;
      case Plant::kNamedPipe:
        PlantFifo(path, std::string());
        break;
      case Plant::kFolder:
        // The user's own folder, with a file of the user's in it.
        PlantFolder(path, std::string());
        WriteText(path + "/notes.txt", "kept in a folder", 0600);
        ASSERT_EQ(lchown((path + "/notes.txt").c_str(), kUser, kUser), 0);
        break;
      case Plant::kOthersFile:
        PlantOthersFile(path, std::string());
        break;
      case Plant::kLinkToUsersFile:
        ASSERT_EQ(symlink((home_ + "/Documents/thesis.odt").c_str(), path.c_str()), 0) << path;
        ASSERT_EQ(lchown(path.c_str(), kUser, kUser), 0);
        break;
      case Plant::kDanglingLink:
        ASSERT_EQ(symlink((folder_ + "/nowhere").c_str(), path.c_str()), 0) << path;
        break;
      case Plant::kUsersOwnFile:
        WriteText(path, "the user's own notes", 0600);
        ASSERT_EQ(lchown(path.c_str(), kUser, kUser), 0);
        break;
      case Plant::kDamagedJournal:
        CopyFile(Made().damaged_journal, path);
        break;
      default:
        FAIL() << "not a plant for this name";
    }
  }

  // The unfinished folder of an interrupted copy: of this machine (or
  // another's) and of a process that ended.
  std::string PlantCopy(Plant plant) {
    std::string mark = KeptCopyMachineMark();
    if (plant == Plant::kOtherMachinesCopy) mark = (mark[0] == 'f' ? "0" : "f") + mark.substr(1);
    const std::string path = folder_ + "/." + kCopyBase + "-" + std::to_string(EndedPid()) + "-" +
                             mark + ".unfinished";
    if (plant < Plant::kWholeCopy) {
      PlantAt(path, plant);
      return path;
    }
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(lchown(path.c_str(), kUser, kUser), 0);
    const std::vector<unsigned char> data = ReadAll(data_);
    const std::vector<unsigned char> index = ReadAll(index_);
    auto put = [&](const std::string& file, const std::vector<unsigned char>& bytes) {
      WriteText(file, std::string(bytes.begin(), bytes.end()), 0600);
      EXPECT_EQ(lchown(file.c_str(), kUser, kUser), 0);
    };
    if (plant == Plant::kPartialCopy) {
      put(path + "/db.ehd", std::vector<unsigned char>(data.begin(), data.begin() + 100));
    } else {
      put(path + "/db.ehd", data);
      put(path + "/db.ehx", index);
    }
    return path;
  }

  // The row's operation, in the child that runs it as the user: writes
  // what the program said to the output folder. 0, or 1 when it could not
  // go on.
  int Operate(At at) {
    const std::string& data = data_;
    const Templates& t = Made();
    std::string text;
    switch (at) {
      case At::kLockFile:
      case At::kJournal:
      case At::kSetAsideJournal:
      case At::kSwapMarker:
      case At::kReplacementData:
      case At::kReplacementIndex: {
        // The open for writing, then a save. Whatever the open decided,
        // the database can be read afterwards.
        struct ReadAfter {
          std::string data, out;
          ~ReadAfter() {
            auto reader = savetest::OpenPair(data, 0);
            const bool read = reader && savetest::ReadContents(reader.get()).ok;
            WriteText(out + "/readable", read ? "yes" : "no");
          }
        } read_after{data, out_};
        DatabaseOpenLock open;
        open.Prepare(data.c_str());
        Join(text, open.LockText().c_str());
        Join(text, open.RecoveryText().c_str());
        if (!open.MayOpenWritable()) break;
        auto db = savetest::OpenPair(data);
        CHILD_EXPECT(db);
        UString lock_error;
        if (RegisterOpenDatabase(db.get(), data.c_str(), nullptr, nullptr, &lock_error) != 0) {
          Join(text, lock_error.c_str());
          break;
        }
        open.Release();
        const int begun = BeginDatabaseSave(db->DataFile());
        const bool added = savetest::AddRecord(db.get(), 100);
        const int ended = EndDatabaseSave(db->DataFile());
        if (begun != 0 || ended != 0 || !added) Join(text, GetSaveErrorText().c_str());
        UnregisterOpenDatabase(db.get());
        break;
      }
      case At::kKeptCopy:
      case At::kKeptCopyBeingWritten: {
        auto db = savetest::OpenPair(data, 0);
        CHILD_EXPECT(db);
        UString kept, reason;
        if (KeepOpenDatabaseCopy(db.get(), KeptCopyRequest(), kept, reason) == 0) {
          text = kept.c_str();
        } else {
          text = reason.c_str();
        }
        break;
      }
      case At::kUnfinishedCopy: {
        std::vector<std::string> finished;
        RemoveUnfinishedKeptCopies(std::string(), data, &finished);
        for (const std::string& f : finished) Join(text, FinishedKeptCopyText(f));
        break;
      }
      case At::kRebuildTemporary:
      case At::kRebuildBackup: {
        SetRebuildClock(RebuildInstant);
        UString backup, message;
        if (RebuildIndex(data.c_str(), t.key, nullptr, backup, message) != 0) {
          text = message.c_str();
        }
        break;
      }
      case At::kUpgradeDataBackup:
      case At::kUpgradeIndexBackup:
      case At::kUpgradeNewData:
      case At::kUpgradeNewIndex:
      case At::kSwapMarkerBeingWritten: {
        UString backup, error;
        UpgradeToV2(data.c_str(), t.v1_key, backup, error);
        text = error.c_str();
        break;
      }
    }
    WriteText(out_ + "/text", text);
    return 0;
  }

  std::string folder_, home_, out_, data_, index_;
};

TEST_P(PlantedNameTableTest, NothingButTheDatabasesOwnFilesChanges) {
  const Row& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeDatabase(row.at));
  OperationChild operation([this, &row] { return Operate(row.at); });
  ASSERT_GT(operation.Pid(), 0);
  std::vector<std::string> planted;
  if (row.at == At::kUnfinishedCopy) {
    planted.push_back(PlantCopy(row.plant));
  } else {
    planted = PlantedNames(row.at, operation.Pid());
    for (const std::string& path : planted) ASSERT_NO_FATAL_FAILURE(PlantAt(path, row.plant));
  }
  ASSERT_FALSE(HasFailure());
  auto relative = [this](const std::string& path) { return path.substr(folder_.size() + 1); };
  const Snapshot home_before = Take(home_);
  const Snapshot before = Take(folder_);

  EXPECT_EQ(operation.Run(), 0);
  const std::string text = ReadText(out_ + "/text");

  // Nothing the user keeps elsewhere changed.
  EXPECT_EQ(Take(home_), home_before);
  const Snapshot after = Take(folder_);
  auto is_planted = [&](const std::string& rel) {
    for (const std::string& p : planted) {
      const std::string name = relative(p);
      if (rel == name || rel.rfind(name + "/", 0) == 0) return true;
    }
    return false;
  };
  const std::string ours = std::to_string(kUser) + ":" + std::to_string(S_IFREG | 0600) + ":";
  for (const auto& [rel, was] : before) {
    const auto now = after.find(rel);
    if (is_planted(rel)) {
      if (row.left == Left::kAsPlanted) {
        EXPECT_TRUE(now != after.end() && now->second == was) << rel << " changed";
      } else if (now != after.end()) {
        // Gone; what is at the name now is a file the program made.
        EXPECT_EQ(now->second.rfind(ours, 0), 0u) << rel << " is " << now->second.substr(0, 40);
      }
      continue;
    }
    if (IsDatabasesOwnName(rel)) continue;
    EXPECT_TRUE(now != after.end() && now->second == was) << rel << " changed";
  }
  // What is new is the database's own: the user's regular files under its
  // names (or a whole copy finished under its final name).
  for (const auto& [rel, is] : after) {
    if (before.count(rel) != 0) continue;
    EXPECT_TRUE(IsDatabasesOwnName(rel)) << rel << " was made";
    EXPECT_EQ(is.rfind(ours, 0), 0u) << rel << " is " << is.substr(0, 40);
  }
  if (row.left == Left::kFinished) {
    EXPECT_EQ(ReadAll(folder_ + "/" + kCopyBase + ".ehd"), ReadAll(data_));
    EXPECT_EQ(ReadAll(folder_ + "/" + kCopyBase + ".ehx"), ReadAll(index_));
  }
  // The rest is what the program does at the name, and says.
  if (row.fault != nullptr) GTEST_SKIP() << row.fault;
  // An interrupted change that cannot be finished leaves the pair alone.
  if (row.at == At::kReplacementData || row.at == At::kReplacementIndex) {
    EXPECT_EQ(ReadAll(data_), ReadAll(Made().plain));
  }
  // A journal set aside, a copy kept, and an index rebuild's old index,
  // went whole to the next free name.
  const std::string next =
      row.at == At::kSetAsideJournal || row.left == Left::kSetAside ? "db.ehd.jnl.set-aside-"
      : row.at == At::kKeptCopy || row.at == At::kKeptCopyBeingWritten ? "db-kept-"
      : row.at == At::kRebuildBackup                                   ? "db.ehx.backup-"
                                                                       : "";
  const std::string moved_from = row.left == Left::kSetAside ? Made().damaged_journal
                                 : next == "db-kept-"         ? data_
                                                              : Made().foreign_journal;
  if (!next.empty()) {
    int moved = 0;
    for (const auto& [rel, is] : after) {
      if (before.count(rel) != 0 || rel.rfind(next, 0) != 0) continue;
      if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".ehx") == 0) continue;
      ++moved;
      if (row.at == At::kRebuildBackup) continue;  // the index as it was before the rebuild
      EXPECT_EQ(ReadAll(folder_ + "/" + rel), ReadAll(moved_from)) << rel;
    }
    EXPECT_EQ(moved, 1);
  }

  // An open leaves the database readable, whatever stands at its names.
  if (std::filesystem::exists(out_ + "/readable")) {
    EXPECT_EQ(ReadText(out_ + "/readable"), "yes");
  }

  const std::map<std::string, std::string> values = {
      {"data", data_}, {"folder", folder_}, {"entry", planted.front()},
      {"template", Made().dir}};
  EXPECT_TRUE(TextMatches(text, row.text, values))
      << "said: " << text << "\nexpected: " << row.text;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedNameTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

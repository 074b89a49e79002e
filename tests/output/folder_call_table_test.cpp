// One table over the system calls the program makes on the names of a
// database's folder, recorded by the file-system call recorder
// (tests/support/fs_interposer) preloaded into this test program, run again
// as the row's subject.
//
// A row plants an entry (a symbolic link to a file of the user's, another
// user's file, a named pipe, a folder, a symbolic link that leads to
// nothing; or nothing) at one of the names the program uses in the folder,
// then runs one command that touches that name, as the unprivileged user,
// under the recorder. It fails on any call naming an entry of the folder
// by a path or following a link there, any lock that waits for another
// process, any change outside the database's own files (the user's files
// elsewhere, the planted entry, anything else in the folder), and on a
// subject that does not end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "output/csv/csv_export.h"
#include "output/csv/csv_import.h"
#include "output/exchange/backup_copy.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/logs/control_block.h"
#include "securedb/logs/self_destruct.h"
#include "securedb/repair/format_upgrade.h"
#include "securedb/repair/index_rebuild.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "storage/local_time_stamp.h"
#include "tests/output/exchange_test_store.h"
#include "tests/securedb/v1_database_writer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/fs_interposer/fs_interposer.h"
#include "tests/support/planted_entry.h"
#include "tests/support/temp_dir.h"

namespace {

using exchangetest::ExchangeStore;
using exchangetest::RecordingHost;

// The command a row runs.
enum class Command {
  kOpen,         // the open for writing: lock, recovery, the pair, registration
  kSave,         // the same, then a save of one record
  kRebuild,      // the index made again from the records
  kUpgrade,      // a first-format database upgraded
  kBackup,       // Backup Database into the folder ("copy")
  kExport,       // CSV export into the folder ("export.csv")
  kImport,       // CSV import from the folder ("import.csv")
  kKeptCopy,     // a copy kept of the open database
  kNewDatabase,  // New Database in the folder ("fresh")
  kWipe,         // the self-destruct wipe
  kUnlockCheck,  // the self-destruct check every unlock makes first
};
constexpr int kCommandCount = 11;

const char* CommandName(Command c) {
  switch (c) {
    case Command::kOpen: return "open";
    case Command::kSave: return "save";
    case Command::kRebuild: return "rebuild";
    case Command::kUpgrade: return "upgrade";
    case Command::kBackup: return "backup";
    case Command::kExport: return "export";
    case Command::kImport: return "import";
    case Command::kKeptCopy: return "kept";
    case Command::kNewDatabase: return "new";
    case Command::kWipe: return "wipe";
    case Command::kUnlockCheck: return "unlock";
  }
  return "";
}

// What is planted.
enum class Plant { kNothing, kLinkToUsersFile, kOthersFile, kNamedPipe, kFolder, kDanglingLink };

struct PlantName {
  Plant plant;
  const char* name;
};
constexpr PlantName kPlants[] = {
    {Plant::kLinkToUsersFile, "LinkToAFileOfTheUsers"},
    {Plant::kOthersFile, "AnotherUsersFile"},
    {Plant::kNamedPipe, "NamedPipe"},
    {Plant::kFolder, "Folder"},
    {Plant::kDanglingLink, "DanglingLink"},
};

// A name the program uses in the folder, and the command that touches it.
// In a name, {stamp} stands for the local time (the entry is then planted
// at every second of the next half minute), {pid} for the subject's
// process id and {mark} for this machine's mark of a kept copy.
struct Use {
  const char* label;
  Command command;
  const char* name;
};

const Use kUses[] = {
    {"OpenDataFile", Command::kOpen, "db.ehd"},
    {"OpenIndex", Command::kOpen, "db.ehx"},
    {"OpenLock", Command::kOpen, "db.ehd.lock"},
    {"OpenJournal", Command::kOpen, "db.ehd.jnl"},
    {"OpenSwapMarker", Command::kOpen, "db.change.ehd.swap"},
    {"OpenReplacementData", Command::kOpen, "db.change.ehd"},
    {"SaveJournal", Command::kSave, "db.ehd.jnl"},
    {"RebuildTemporary", Command::kRebuild, "db.ehx.rebuild"},
    {"RebuildBackup", Command::kRebuild, "db.ehx.backup-{stamp}"},
    {"UpgradeDataBackup", Command::kUpgrade, "db.v1-backup-{stamp}.ehd"},
    {"UpgradeNewData", Command::kUpgrade, "db.v2-upgrade.ehd"},
    {"UpgradeNewIndex", Command::kUpgrade, "db.v2-upgrade.ehx"},
    {"UpgradeSwapMarkerBeingWritten", Command::kUpgrade, "db.v2-upgrade.ehd.swap.tmp"},
    {"BackupData", Command::kBackup, "copy.ehd"},
    {"BackupIndex", Command::kBackup, "copy.ehx"},
    {"BackupTemporary", Command::kBackup, "copy.ehd.tmp-{pid}-0"},
    {"ExportTarget", Command::kExport, "export.csv"},
    {"ImportSource", Command::kImport, "import.csv"},
    {"KeptCopy", Command::kKeptCopy, "db-kept-{stamp}.ehd"},
    {"KeptCopyBeingWritten", Command::kKeptCopy, ".db-kept-{stamp}-{pid}-{mark}.unfinished"},
    {"NewData", Command::kNewDatabase, "fresh.ehd"},
    {"NewIndex", Command::kNewDatabase, "fresh.ehx"},
    {"NewLock", Command::kNewDatabase, "fresh.ehd.lock"},
    {"WipeData", Command::kWipe, "db.ehd"},
    {"WipeJournal", Command::kWipe, "db.ehd.jnl"},
    {"WipeIndex", Command::kWipe, "db.ehx"},
    {"UnlockData", Command::kUnlockCheck, "db.ehd"},
};

struct Row {
  std::string name;
  Use use;
  Plant plant;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::vector<Row> Rows() {
  std::vector<Row> rows;
  // Each command once with nothing planted.
  std::vector<bool> seen(kCommandCount, false);
  for (const Use& use : kUses) {
    if (seen[static_cast<int>(use.command)]) continue;
    seen[static_cast<int>(use.command)] = true;
    rows.push_back({std::string(CommandName(use.command)) + "_NothingPlanted", use, Plant::kNothing});
  }
  for (const Use& use : kUses) {
    for (const PlantName& p : kPlants) rows.push_back({std::string(use.label) + "_" + p.name, use, p.plant});
  }
  return rows;
}

constexpr uid_t kUser = kPlantedUser;
constexpr char kV1Password[] = "first format password";

// ------------------------------------------------------------ the subject

// Runs in the subject process: the command, with what the program said
// written to out/text. 0, or 1 when it could not go on.
int RunSubject(Command command, const std::string& folder, const std::string& out) {
  UString reason;
  if (InitCrypto(kCryptoModeNoFips, reason) != 1) return 1;
  const std::string data = folder + "/db.ehd";
  const std::string index = folder + "/db.ehx";
  SecureBuffer key;
  {
    const std::vector<unsigned char> bytes = ReadAll(out + "/key");
    key.Load(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }
  std::string text;
  auto say = [&text](const UString& more) {
    if (more.IsEmpty()) return;
    if (!text.empty()) text += "\n";
    text += more.c_str();
  };
  RecordingHost host;
  auto open_pair = [&](int mode) {
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(data.c_str(), index.c_str(), mode, error));
    say(error);
    return db;
  };
  switch (command) {
    case Command::kOpen:
    case Command::kSave:
    case Command::kImport: {
      DatabaseOpenLock lock;
      lock.Prepare(data.c_str());
      say(lock.LockText());
      say(lock.RecoveryText());
      auto db = open_pair(lock.MayOpenWritable() ? 2 : 0);
      if (!db) break;
      DatabaseMacHook mac;
      mac.key = &key;
      if (lock.MayOpenWritable()) {
        if (RegisterDatabaseWithMac(db.get(), data.c_str(), &mac) != 0) say(GetSaveErrorText());
        lock.Release();
      }
      if (command == Command::kSave) {
        CurrentKeyGuard guard(key);
        if (BeginDatabaseSave(db->DataFile()) == 0) {
          InfoHog<DBString> r(db.get(), kRecordFieldCount);
          SetRecordFieldText(r, 0, "Added");
          r.Save(1);
          db->Flush();
        }
        if (EndDatabaseSave(db->DataFile()) != 0) say(GetSaveErrorText());
      }
      if (command == Command::kImport) {
        CsvImportTarget target;
        target.db = db.get();
        target.key = &key;
        target.labels = DefaultCsvLabels();
        UndoHistory history;
        target.history = &history;
        ImportCsvFile((folder + "/import.csv").c_str(), target, host);
      }
      UnregisterOpenDatabase(db.get());
      break;
    }
    case Command::kRebuild: {
      UString backup, message;
      if (RebuildIndex(data.c_str(), key, nullptr, backup, message) != 0) say(message);
      break;
    }
    case Command::kUpgrade: {
      UString backup, error;
      UpgradeToV2(data.c_str(), v1db::KeyFromText(kV1Password), backup, error);
      say(error);
      break;
    }
    case Command::kBackup:
    case Command::kExport:
    case Command::kKeptCopy: {
      auto db = open_pair(0);
      if (!db) break;
      if (command == Command::kBackup) {
        BackupSource source;
        source.db = db.get();
        source.key = &key;
        source.open_data_paths = {UString(data.c_str())};
        BackupDatabaseTo(source, (folder + "/copy").c_str(), host);
      } else if (command == Command::kExport) {
        CsvExportSource source;
        source.db = db.get();
        source.key = &key;
        source.labels = DefaultCsvLabels();
        gxDList<LEInt64> list;
        const int total = PrepareCsvExportList(source, list, host);
        WriteCsvExport((folder + "/export.csv").c_str(), source, list, total,
                       {UString(data.c_str())}, host);
      } else {
        UString kept, why;
        if (KeepOpenDatabaseCopy(db.get(), KeptCopyRequest(), kept, why) != 0) say(why);
      }
      break;
    }
    case Command::kNewDatabase: {
      const std::string fresh = folder + "/fresh.ehd";
      DatabaseOpenLock lock;
      lock.Prepare(fresh.c_str());
      say(lock.LockText());
      say(lock.RecoveryText());
      if (!lock.MayOpenWritable()) break;
      UString error;
      std::unique_ptr<gxObjectDatabase> db(
          OpenObjectDatabase(fresh.c_str(), (folder + "/fresh.ehx").c_str(), 2, error));
      say(error);
      break;
    }
    case Command::kWipe: {
      UString error;
      SelfDestructWipe(data.c_str(), error);
      say(error);
      break;
    }
    case Command::kUnlockCheck: {
      UString check;
      CheckSelfDestructBeforeOpen(data.c_str(), check);
      say(check);
      break;
    }
  }
  for (const std::string& m : host.messages) say(UString(m.c_str()));
  WriteText(out + "/text", text);
  ShutdownCrypto();
  return 0;
}

// The subject: this program run again by a row, under the recorder. It
// does nothing in an ordinary run.
TEST(FolderCallSubject, RunsTheRowsCommand) {
  const char* command = std::getenv("TLMR_FS_SUBJECT");
  if (command == nullptr) GTEST_SKIP() << "runs only as a subject of FolderCallTableTest";
  const char* folder = std::getenv("TLMR_FS_WATCH");
  const char* out = std::getenv("TLMR_FS_OUT");
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(out, nullptr);
  for (int c = 0; c < kCommandCount; ++c) {
    if (std::strcmp(command, CommandName(static_cast<Command>(c))) == 0) {
      ASSERT_EQ(RunSubject(static_cast<Command>(c), folder, out), 0);
      return;
    }
  }
  FAIL() << "no command " << command;
}

// ------------------------------------------------------------ the table

// The databases the rows start from, made once: a database of the current
// format with records, under a key; and one of the first format.
struct Templates {
  std::string dir;
  std::string current, first_format;
  std::string armed;  // the current one with self-destruct on
  std::vector<unsigned char> key;
};

Templates& Made() {
  static Templates t;
  return t;
}

void CopyAsUsers(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(lchown(to.c_str(), kUser, kUser), 0) << to;
  ASSERT_EQ(chmod(to.c_str(), 0600), 0) << to;
}

class FolderCallTableTest : public exchangetest::ExchangeTest,
                            public ::testing::WithParamInterface<Row> {
 protected:
  static void SetUpTestSuite() {
    exchangetest::ExchangeTest::SetUpTestSuite();
    Templates& t = Made();
    char made[] = "/tmp/tlmr-folder-calls-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    t.dir = made;
    {
      ExchangeStore store;
      ASSERT_NO_FATAL_FAILURE(store.Create(t.dir, "current"));
      store.Add({"Bank", "ann", "s3cret"});
      store.Add({"Mail", "bob"});
      t.current = store.data;
      t.key.assign(store.key.data(), store.key.data() + store.key.length());
    }
    // Self-destruct armed: the check before an unlock counts the attempt
    // under its lock.
    t.armed = t.dir + "/armed.ehd";
    std::filesystem::copy_file(t.current, t.armed);
    std::filesystem::copy_file(t.dir + "/current.ehx", t.dir + "/armed.ehx");
    ControlBlock block;
    block.flags = ControlBlock::kFlagSelfDestruct;
    UString error;
    ASSERT_EQ(WriteControlBlockByPath(t.armed.c_str(), block, error), 0) << error.c_str();
    t.first_format = t.dir + "/first.ehd";
    v1db::DatabaseWriter w;
    std::string why;
    ASSERT_TRUE(w.Create(t.first_format, v1db::KeyFromText(kV1Password), &why)) << why;
    ASSERT_TRUE(w.WriteSettings());
    ASSERT_TRUE(w.AddRecord(v1db::TextRecord({"Bank", "alice", "s3cret"})));
    ASSERT_TRUE(w.Close());
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(Made().dir, ec);
    exchangetest::ExchangeTest::TearDownTestSuite();
  }

  void SetUp() override {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    folder_ = File("share");
    home_ = File("home");
    out_ = File("out");
    // The user's own files elsewhere.
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home_ + "/Documents").c_str(), 0700), 0);
    WriteText(home_ + "/Documents/thesis.odt", "thesis", 0600);
    for (const char* p : {"", "/Documents", "/Documents/thesis.odt"}) {
      ASSERT_EQ(lchown((home_ + p).c_str(), kUser, kUser), 0);
    }
    // The database's folder: the user's, others may write into it.
    ASSERT_EQ(mkdir(folder_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
    ASSERT_EQ(lchown(folder_.c_str(), kUser, kUser), 0);
    WriteText(folder_ + "/notes.txt", "the user's notes", 0600);
    ASSERT_EQ(lchown((folder_ + "/notes.txt").c_str(), kUser, kUser), 0);
    ASSERT_EQ(mkdir(out_.c_str(), 0700), 0);
    ASSERT_EQ(lchown(out_.c_str(), kUser, kUser), 0);
    WriteText(out_ + "/key", std::string(Made().key.begin(), Made().key.end()), 0600);
    ASSERT_EQ(lchown((out_ + "/key").c_str(), kUser, kUser), 0);
  }

  // The database, and what the command reads, in the folder.
  void MakeFolder(Command command) {
    const Templates& t = Made();
    const std::string from = command == Command::kUpgrade       ? t.first_format
                             : command == Command::kUnlockCheck ? t.armed
                                                                : t.current;
    CopyAsUsers(from, folder_ + "/db.ehd");
    CopyAsUsers(from.substr(0, from.size() - 4) + ".ehx", folder_ + "/db.ehx");
    if (command == Command::kImport) {
      WriteText(folder_ + "/import.csv", "Title,Username\nShop,carol\n", 0600);
      ASSERT_EQ(lchown((folder_ + "/import.csv").c_str(), kUser, kUser), 0);
    }
  }

  // The names a row plants at.
  std::vector<std::string> PlantedNames(const char* pattern, pid_t subject) const {
    std::string name = pattern;
    auto put = [&name](const std::string& key, const std::string& value) {
      const std::size_t at = name.find(key);
      if (at != std::string::npos) name.replace(at, key.size(), value);
    };
    put("{pid}", std::to_string(subject));
    put("{mark}", KeptCopyMachineMark());
    std::vector<std::string> names;
    if (name.find("{stamp}") == std::string::npos) {
      names.push_back(name);
      return names;
    }
    const std::time_t now = std::time(nullptr);
    for (std::time_t s = now - 1; s <= now + 30; ++s) {
      std::string stamped = name;
      stamped.replace(stamped.find("{stamp}"), 7, LocalTimeStamp(s));
      names.push_back(stamped);
    }
    return names;
  }

  // Another user's entries (the test runs as another user than the
  // subject's): a link to a file of the user's, a file, a named pipe, a
  // folder with a file in it, a link that leads to nothing.
  void PlantAt(const std::string& path, Plant plant) {
    switch (plant) {
      case Plant::kNothing:
        break;
      case Plant::kLinkToUsersFile:
        ASSERT_EQ(symlink((home_ + "/Documents/thesis.odt").c_str(), path.c_str()), 0) << path;
        break;
      case Plant::kOthersFile:
        WriteText(path, "another user's", 0666);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        break;
      case Plant::kNamedPipe:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        break;
      case Plant::kFolder:
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), 0777), 0);
        WriteText(path + "/inside.txt", "another user's", 0644);
        break;
      case Plant::kDanglingLink:
        ASSERT_EQ(symlink((home_ + "/Documents/new.odt").c_str(), path.c_str()), 0) << path;
        break;
    }
  }

  std::string folder_, home_, out_;
};

// This test program's path: the recorder is built beside it.
std::string TestProgram() {
  const char* binary = std::getenv("TULMORA_TEST_BINARY");
  if (binary != nullptr) return binary;
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Runs this program again as the row's subject, under the recorder (in
// the child that runs as the user). Returns only when it cannot.
int ExecSubject(Command command, const std::string& folder, const std::string& out,
                const std::string& home) {
  const std::string self = TestProgram();
  const std::string recorder =
      self.substr(0, self.rfind('/') + 1) + "libtulmora_fs_interposer.so";
  std::vector<std::string> env = {
      "LD_PRELOAD=" + recorder,
      // The recorder comes before the sanitizers' own interceptors.
      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
      "TLMR_FS_WATCH=" + folder,
      "TLMR_FS_LOG=" + out + "/calls",
      "TLMR_FS_OUT=" + out,
      std::string("TLMR_FS_SUBJECT=") + CommandName(command),
      "HOME=" + home,
      "PATH=/usr/bin:/bin",
  };
  if (std::getenv("TLMR_FS_TRACE") != nullptr) env.push_back("TLMR_FS_TRACE=1");
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string filter = "--gtest_filter=FolderCallSubject.RunsTheRowsCommand";
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  const int devnull = open("/dev/null", O_WRONLY);
  if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
  execve(self.c_str(), argv, envp.data());
  return 96;
}

// Whether a name the command made or changed is the database's own: its
// pair, lock and journal, and the command's own products.
bool IsCommandsOwnName(Command command, const std::string& rel) {
  static const char* kOwn[] = {"db.ehd", "db.ehx", "db.ehd.lock", "db.ehd.jnl"};
  for (const char* own : kOwn) {
    if (rel == own) return true;
  }
  auto starts = [&rel](const char* prefix) { return rel.rfind(prefix, 0) == 0; };
  switch (command) {
    case Command::kRebuild:
      return starts("db.ehx.backup-");
    case Command::kUpgrade:
      return starts("db.v1-backup-");
    case Command::kBackup:
      return rel == "copy.ehd" || rel == "copy.ehx";
    case Command::kExport:
      return rel == "export.csv";
    case Command::kKeptCopy:
      return starts("db-kept-");
    case Command::kNewDatabase:
      return starts("fresh.");
    default:
      return false;
  }
}

TEST_P(FolderCallTableTest, NothingButTheFolderModuleNamesItsEntries) {
  const Row& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeFolder(row.use.command));
  // A subject waiting on a named pipe or a lock ends (the alarm outlives
  // the exec).
  PlantedUserChild subject(
      [&] { return ExecSubject(row.use.command, folder_, out_, home_); }, 120);
  ASSERT_GT(subject.Pid(), 0);
  std::vector<std::string> planted;
  if (row.plant != Plant::kNothing) {
    planted = PlantedNames(row.use.name, subject.Pid());
    for (const std::string& path : planted) {
      // What the entry takes the place of (the database's own file, the
      // file to import) was moved away by the one who planted it.
      std::filesystem::remove(folder_ + "/" + path);
      ASSERT_NO_FATAL_FAILURE(PlantAt(folder_ + "/" + path, row.plant));
    }
  }
  auto is_planted = [&planted](const std::string& rel) {
    for (const std::string& p : planted) {
      if (rel == p || rel.rfind(p + "/", 0) == 0) return true;
    }
    return false;
  };
  // The database's own files are the command's to change, but for an
  // entry planted at one of their names.
  auto commands_own = [&](const std::string& rel) {
    return IsCommandsOwnName(row.use.command, rel) && !is_planted(rel);
  };
  const Snapshot home_before = TakeSnapshot(home_);
  const Snapshot before = TakeSnapshot(folder_, commands_own);

  const int status = subject.Run();
  const std::vector<fsrec::Call> calls = fsrec::ReadCalls(out_ + "/calls");
  if (std::getenv("TLMR_FS_TRACE") != nullptr) std::printf("%s", ReadText(out_ + "/calls").c_str());
  std::vector<std::string> faults;
  if (status != 0) faults.push_back("the subject ended with " + std::to_string(status));
  for (const fsrec::Call& call : calls) {
    if (call.verdict != "ok") faults.push_back(call.line);
  }
  // Nothing the user keeps elsewhere changed, nothing was made there.
  if (TakeSnapshot(home_) != home_before) faults.push_back("the user's files elsewhere changed");
  // The planted entry, and everything in the folder but the database's own
  // files, stayed as it was; what is new is the database's own.
  const Snapshot after = TakeSnapshot(folder_, commands_own);
  const std::string ours = std::to_string(kUser) + ":" + std::to_string(S_IFREG | 0600) + ":";
  for (const auto& [rel, was] : before) {
    if (commands_own(rel)) continue;
    const auto now = after.find(rel);
    if (now == after.end() || now->second != was) faults.push_back(rel + " changed");
  }
  for (const auto& [rel, is] : after) {
    if (before.count(rel) != 0) continue;
    if (!commands_own(rel)) {
      faults.push_back(rel + " was made");
    } else if (is.rfind(ours, 0) != 0) {
      faults.push_back(rel + " was made as " + is.substr(0, 30));
    }
  }
  std::string said = ReadText(out_ + "/text");
  std::string all;
  for (const std::string& f : faults) all += "\n  " + f;
  EXPECT_TRUE(faults.empty()) << "the program said: " << said << all;
  // A link at the name of the data file that is opened or made is refused,
  // and said for what it is.
  const bool link = row.plant == Plant::kLinkToUsersFile || row.plant == Plant::kDanglingLink;
  const std::string opened = row.use.command == Command::kNewDatabase ? "fresh.ehd" : "db.ehd";
  if (link && row.use.name == opened &&
      (row.use.command == Command::kOpen || row.use.command == Command::kNewDatabase)) {
    EXPECT_NE(said.find(folder_ + "/" + opened + " is a symbolic link"), std::string::npos)
        << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FolderCallTableTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace

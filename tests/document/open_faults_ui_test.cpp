// What goes wrong while a database is opened or saved is named for what it
// is. One table of faults, each met by the real unlock and open (and some by
// a save): a disk that fails to read (EIO, ENODEV) at the first read of the
// opening or inside its MAC walk, a data file cut to 50, 75 or 97 % or cut
// while the walk runs, an empty data file, an index that is empty, cut or
// whose headers were never written, and kills at each write of an index
// being made. For each row: the words name the cause; no integrity question
// is asked over bytes that could not be read; where the opening stopped,
// the files hold the same bytes and modification times and nothing was
// added beside them; and the database opens afterwards (the disk back, or
// the file whole again).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "appservices/long_operation.h"
#include "document/edit/record_change_scope.h"
#include "document/open/open_outcome.h"
#include "securedb/repair/index_rebuild.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/file_handle.h"
#include "storage/gx_btree.h"
#include "tests/document/open_unlock_support.h"
#include "tests/support/descriptor_path.h"
#include "tests/support/file_bytes.h"
#include "tests/support/modal_answer.h"

namespace fs = std::filesystem;

namespace {

using opentest::OpenUnlockTest;
using opentest::Pump;

constexpr char kPassword[] = "correct horse battery";
constexpr char kIntegrityCaption[] = "Database Integrity Warning";

// --- a disk that fails under the data file ------------------------------------

// The reads of one file (by path) fail with error_number from the nth read
// on, or every read that reaches past an offset; or the file is cut to
// cut_to at the first such read (a file cut while it is read).
struct ReadFault {
  std::string path;
  int error_number = 0;
  int from_read = 0;          // 1 = the first read after arming; 0 = by offset
  std::int64_t from_offset = -1;
  std::int64_t to_offset = INT64_MAX;  // by offset: the failing part ends here
  std::int64_t cut_to = -1;   // cut instead of failing
  int reads = 0;
  int injected = 0;
};
ReadFault g_read;

int ReadFaultHook(gxFileFaultOperation operation, int fd, std::uint64_t offset, std::size_t count) {
  if (operation != gxFileFaultRead || PathOfDescriptor(fd) != g_read.path) return 0;
  ++g_read.reads;
  // By offset: a read that reaches the failing part of the disk.
  const bool due = g_read.from_read > 0
                       ? g_read.reads >= g_read.from_read
                       : static_cast<std::int64_t>(offset + count) > g_read.from_offset &&
                             static_cast<std::int64_t>(offset) < g_read.to_offset;
  if (!due) return 0;
  if (g_read.cut_to >= 0) {
    if (g_read.injected++ == 0 && truncate(g_read.path.c_str(), g_read.cut_to) != 0) return EIO;
    return 0;
  }
  ++g_read.injected;
  return g_read.error_number;
}

class ReadFaultScope {
 public:
  explicit ReadFaultScope(const ReadFault& fault) {
    g_read = fault;
    g_read.path = fs::weakly_canonical(fault.path).string();
    gxFileSetReadFaultHook(ReadFaultHook);
  }
  ~ReadFaultScope() { gxFileSetReadFaultHook(nullptr); }
  ReadFaultScope(const ReadFaultScope&) = delete;
  ReadFaultScope& operator=(const ReadFaultScope&) = delete;
};

// --- what the folder holds --------------------------------------------------

// Every entry of the folder with its size, bytes and modification time:
// what an opening that stopped must leave as it found.
struct FileState {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::vector<unsigned char> bytes;
  bool operator==(const FileState& o) const {
    return size == o.size && mtime_ns == o.mtime_ns && bytes == o.bytes;
  }
};

std::map<std::string, FileState> FolderState(const std::string& folder) {
  std::map<std::string, FileState> state;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The program's own files (settings, the recent list) and the lock
    // file it keeps (never removed, one byte locked) are not the
    // database's.
    if (name.rfind("vault.", 0) != 0 || name == "vault.ehd.lock") continue;
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    FileState f;
    f.size = st.st_size;
    f.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) f.bytes = ReadAll(entry.path().string());
    state[name] = f;
  }
  return state;
}

std::string Names(const std::map<std::string, FileState>& state) {
  std::string names;
  for (const auto& [name, f] : state) names += name + "(" + std::to_string(f.size) + ") ";
  return names;
}

// --- the table ----------------------------------------------------------------

enum class Fault {
  kReadError,      // reads fail (error_number), see from_read / at_fraction
  kCut,            // the data file is cut to at_fraction of its size
  kCutDuringWalk,  // cut to at_fraction at the walk's first read there
  kEmptyDataFile,
  kEmptyIndex,
  kIndexCut,       // the index is cut to index_bytes
  kIndexHeadersNeverWritten,
};

struct FaultRow {
  const char* name;
  Fault fault;
  int error_number;
  int from_read;          // read faults: from the nth read of the opening (0: by fraction)
  double at_fraction;     // of the data file's size
  std::int64_t index_bytes;
  // What the user is told: a piece of a box (or, for an index, of the
  // status window).
  const char* said;
};

const FaultRow kRows[] = {
    {"EioAtTheOpeningsFirstRead", Fault::kReadError, EIO, 1, 0, 0,
     "the disk could not be read or written"},
    {"EioInsideTheMacWalk", Fault::kReadError, EIO, 0, 0.6, 0,
     ": the disk could not be read or written (Input/output error). It was not opened, and "
     "nothing was written to it."},
    {"EnodevInsideTheMacWalk", Fault::kReadError, ENODEV, 0, 0.6, 0,
     ": the file is gone (its disk may have been removed) (No such device). It was not opened"},
    {"EioAtTheWalksLastBlocks", Fault::kReadError, EIO, 0, 0.97, 0,
     "(Input/output error). It was not opened"},
    {"CutToHalf", Fault::kCut, 0, 0, 0.5, 0, " is shorter than its headers say: it holds "},
    {"CutToThreeQuarters", Fault::kCut, 0, 0, 0.75, 0, " is shorter than its headers say: it holds "},
    {"CutTo97Percent", Fault::kCut, 0, 0, 0.97, 0, " is shorter than its headers say: it holds "},
    {"CutWhileTheWalkRuns", Fault::kCutDuringWalk, 0, 0, 0.6, 0,
     " is shorter than its headers say: it holds "},
    {"EmptyDataFile", Fault::kEmptyDataFile, 0, 0, 0, 0,
     " is empty: it holds no byte, so it holds no database."},
    {"EmptyIndex", Fault::kEmptyIndex, 0, 0, 0, 0, " is empty; it is made again from the records"},
    {"IndexOfFiftyBytes", Fault::kIndexCut, 0, 0, 0, 50, " is not whole: it holds 50 "},
    {"IndexOfEightySixBytes", Fault::kIndexCut, 0, 0, 0, 86, " is not whole: it holds 86 "},
    // Past its tree headers: it opens, does not match the records, and is
    // made again from them with the cut one kept as a backup.
    {"IndexCutToTenThousandBytes", Fault::kIndexCut, 0, 0, 0, 10000,
     "so the index was rebuilt from them. The old index is kept as"},
    {"IndexHeadersNeverWritten", Fault::kIndexHeadersNeverWritten, 0, 0, 0, 0,
     "its headers were never written; it is made again from the records"},
};

bool IndexRow(Fault f) {
  return f == Fault::kEmptyIndex || f == Fault::kIndexCut || f == Fault::kIndexHeadersNeverWritten;
}

std::vector<std::string> ManyTitles(int n) {
  std::vector<std::string> titles;
  for (int i = 0; i < n; ++i) titles.push_back("Record " + std::to_string(1000 + i));
  return titles;
}

class OpenFaultTest : public OpenUnlockTest {
 protected:
  void TearDown() override {
    gxFileSetReadFaultHook(nullptr);
    OpenUnlockTest::TearDown();
  }
  std::string Data() const { return Path("vault.ehd"); }
  std::string Index() const { return Path("vault.ehx"); }
  std::int64_t Size(const std::string& path) const {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }

  // Unlocks with the password and, when accepted, opens.
  CryptDBDocument* UnlockAndOpen() {
    UnlockRequest r = PasswordRequest(Data(), kPassword);
    const UnlockOutcome outcome = TryUnlockDatabase(r);
    if (!outcome.accepted) {
      status_ = std::string(outcome.status.utf8_str());
      return nullptr;
    }
    return OpenUnlocked(outcome);
  }

  // Every box the hook saw, and the status window, in one text.
  std::string AllSaid(const ModalAnswerHook& hook) const {
    std::string said;
    for (const auto& shown : hook.Seen()) {
      said += "[" + shown.title.utf8_string() + ": " + shown.message.utf8_string() + "]";
    }
    return said + "{" + status_ + "}" + StatusText().utf8_string();
  }
  // The database opens with every record, asking and saying nothing.
  void ExpectOpensQuietly(const ModalAnswerHook& hook, const std::vector<std::string>& titles) {
    const std::size_t boxes = hook.Seen().size();
    CryptDBDocument* document = UnlockAndOpen();
    ASSERT_NE(document, nullptr) << AllSaid(hook);
    EXPECT_EQ(OpenUnlockTest::Titles(document), titles);
    EXPECT_EQ(hook.Seen().size(), boxes) << AllSaid(hook);
  }
  // The entries of the folder that are the database's, but for the
  // backups of old indexes a rebuild keeps.
  std::size_t EntriesButBackups() const {
    std::size_t n = 0;
    for (const auto& [name, f] : FolderState(dir_)) n += name.find(kBackupSuffix) == std::string::npos;
    return n;
  }
  static bool Asked(const ModalAnswerHook& hook, const char* caption) {
    return std::any_of(hook.Seen().begin(), hook.Seen().end(),
                       [caption](const ModalAnswerHook::Shown& s) { return s.title == caption; });
  }

  std::string status_;
};

class OpenFaultTableTest : public OpenFaultTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(OpenFaultTableTest, TheCauseIsNamedNothingIsAskedAndTheFilesStayAsTheyWere) {
  const FaultRow& row = GetParam();
  // A yes would re-seal: the question must not come at all.
  ModalAnswerHook hook(wxID_YES);
  const std::vector<std::string> titles = ManyTitles(400);
  ASSERT_EQ(Create("vault", kPassword, titles), Data());
  const std::map<std::string, FileState> whole = FolderState(dir_);
  const std::int64_t size = Size(Data());
  const std::int64_t at = static_cast<std::int64_t>(static_cast<double>(size) * row.at_fraction);

  switch (row.fault) {
    case Fault::kCut:
      ASSERT_EQ(truncate(Data().c_str(), at), 0);
      break;
    case Fault::kEmptyDataFile:
      ASSERT_EQ(truncate(Data().c_str(), 0), 0);
      break;
    case Fault::kEmptyIndex:
      ASSERT_EQ(truncate(Index().c_str(), 0), 0);
      break;
    case Fault::kIndexCut:
      ASSERT_EQ(truncate(Index().c_str(), row.index_bytes), 0);
      break;
    case Fault::kIndexHeadersNeverWritten:
      // As a kill left it after the file's headers and its size were
      // written, before the first tree's header.
      WriteBytes(Index(), gxCountHeaderOffset + 24, std::vector<unsigned char>(gxBtreeHeaderSize, 0));
      break;
    default:
      break;
  }
  const std::map<std::string, FileState> before = FolderState(dir_);

  CryptDBDocument* document = nullptr;
  {
    UnlockRequest r = PasswordRequest(Data(), kPassword);
    const UnlockOutcome outcome = TryUnlockDatabase(r);
    if (!outcome.accepted) status_ = std::string(outcome.status.utf8_str());
    // The disk fails under the opening (the unlock read the file whole).
    ReadFault fault;
    fault.path = Data();
    fault.error_number = row.error_number;
    fault.from_read = row.from_read;
    fault.from_offset = at;
    if (row.fault == Fault::kCutDuringWalk) fault.cut_to = at;
    const bool arm = row.fault == Fault::kReadError || row.fault == Fault::kCutDuringWalk;
    if (outcome.accepted) {
      if (arm) {
        ReadFaultScope scope(fault);
        document = OpenUnlocked(outcome);
        EXPECT_GT(g_read.injected, 0) << "the fault never came";
      } else {
        document = OpenUnlocked(outcome);
      }
    }
  }
  const std::string said = AllSaid(hook);
  EXPECT_NE(said.find(row.said), std::string::npos) << said;
  EXPECT_FALSE(Asked(hook, kIntegrityCaption)) << said;
  EXPECT_EQ(said.find("tampered"), std::string::npos) << said;
  EXPECT_EQ(said.find("Error decrypting"), std::string::npos) << said;
  if (IndexRow(row.fault)) {
    // The index is made again from the records, and the database opens.
    ASSERT_NE(document, nullptr) << said;
    EXPECT_EQ(OpenUnlockTest::Titles(document), titles);
    EXPECT_FALSE(Exists(Index() + ".rebuild"));
    Close(document);
    EXPECT_EQ(EntriesButBackups(), whole.size()) << Names(FolderState(dir_));
    // Whole now: the next opening makes nothing again.
    ExpectOpensQuietly(hook, titles);
    return;
  }
  EXPECT_EQ(document, nullptr) << said;
  Pump();
  EXPECT_TRUE(TheOpenDocumentList().empty());
  // The opening stopped: what it found is what stays, to the byte and the
  // modification time, and nothing was made beside it.
  const std::map<std::string, FileState> after = FolderState(dir_);
  std::map<std::string, FileState> found = before;
  if (row.fault == Fault::kCutDuringWalk) {
    // Another program cut the data file meanwhile: what it left stays.
    ASSERT_EQ(after.count("vault.ehd"), 1u);
    EXPECT_EQ(after.at("vault.ehd").size, at);
    const std::vector<unsigned char>& was = before.at("vault.ehd").bytes;
    EXPECT_TRUE(std::equal(was.begin(), was.begin() + at, after.at("vault.ehd").bytes.begin()));
    found["vault.ehd"] = after.at("vault.ehd");
  }
  EXPECT_EQ(Names(after), Names(found));
  for (const auto& [name, f] : found) {
    EXPECT_TRUE(after.count(name) && after.at(name) == f) << name << " changed";
  }

  // The disk back, or the file whole again: the database opens, asking
  // nothing.
  if (row.fault != Fault::kReadError) {
    for (const char* name : {"vault.ehd", "vault.ehx"}) {
      const std::vector<unsigned char>& bytes = whole.at(name).bytes;
      std::ofstream(Path(name), std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  ExpectOpensQuietly(hook, titles);
}

INSTANTIATE_TEST_SUITE_P(Faults, OpenFaultTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                           return std::string(info.param.name);
                         });

// --- kills while an index is made -------------------------------------------

// The writes to one file end the process at the nth write or flush.
std::string g_kill_path;
int g_kill_at = 0;
int g_kill_seen = 0;
int KillAtWrite(gxFileFaultOperation operation, int fd, std::uint64_t, std::size_t) {
  if (operation == gxFileFaultRead || PathOfDescriptor(fd) != g_kill_path) return 0;
  if (++g_kill_seen >= g_kill_at) _exit(0);
  return 0;
}

enum class KillWhile {
  kMakingTheIndexAtItsName,  // an earlier build's opening: the empty index made at its own name
  kBuildingTheRebuildFile,   // the rebuild file being built from the records
};

struct KillRow {
  const char* name;
  KillWhile during;
  int at_write;
};

const KillRow kKills[] = {
    {"FirstWriteOfTheIndex", KillWhile::kMakingTheIndexAtItsName, 1},
    {"SecondWriteOfTheIndex", KillWhile::kMakingTheIndexAtItsName, 2},
    {"ThirdWriteOfTheIndex", KillWhile::kMakingTheIndexAtItsName, 3},
    {"FourthWriteOfTheIndex", KillWhile::kMakingTheIndexAtItsName, 4},
    {"HundredthWriteOfTheIndex", KillWhile::kMakingTheIndexAtItsName, 100},
    {"FirstWriteOfTheRebuildFile", KillWhile::kBuildingTheRebuildFile, 1},
    {"FiftiethWriteOfTheRebuildFile", KillWhile::kBuildingTheRebuildFile, 50},
};

class IndexKillTest : public OpenFaultTest, public ::testing::WithParamInterface<KillRow> {};

// Whatever a kill left of an index being made, the next opening makes it
// again from the records and opens every record; nothing is left beside
// the pair but, where the kill left an index that opens, that index kept as
// the rebuild's backup.
TEST_P(IndexKillTest, WhatAKillLeftIsMadeAgainAndTheDatabaseOpens) {
  const KillRow& row = GetParam();
  ModalAnswerHook hook(wxID_OK);
  const std::vector<std::string> titles = ManyTitles(60);
  ASSERT_EQ(Create("vault", kPassword, titles), Data());
  const std::size_t entries = FolderState(dir_).size();
  // The key, for the child's build.
  SecureBuffer key;
  {
    UnlockRequest r = PasswordRequest(Data(), kPassword);
    ASSERT_TRUE(TryUnlockDatabase(r).accepted);
    key = ApplicationDefinition().key;
  }
  ASSERT_EQ(unlink(Index().c_str()), 0);
  const std::string target =
      row.during == KillWhile::kMakingTheIndexAtItsName ? Index() : Index() + kRebuildSuffix;
  const pid_t child = fork();
  if (child == 0) {
    g_kill_path = target;
    g_kill_at = row.at_write;
    gxFileSetFaultHook(KillAtWrite);
    UString error;
    const bool at_name = row.during == KillWhile::kMakingTheIndexAtItsName;
    gxObjectDatabase* db = OpenObjectDatabase(
        Data().c_str(), at_name ? Index().c_str() : (Index() + ".made").c_str(), 2, error);
    if (db != nullptr && !at_name) {
      CurrentKeyGuard scope(key, true);
      InfoHog<DBString> record(db, 8);
      BuildIndexFromData(record, target.c_str());
    }
    _exit(3);  // the kill never came
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no kill at write " << row.at_write;
  unlink((Index() + ".made").c_str());
  ASSERT_TRUE(Exists(target));

  CryptDBDocument* document = UnlockAndOpen();
  ASSERT_NE(document, nullptr) << AllSaid(hook);
  EXPECT_EQ(OpenUnlockTest::Titles(document), titles);
  EXPECT_FALSE(Asked(hook, kIntegrityCaption)) << AllSaid(hook);
  EXPECT_FALSE(Exists(Index() + kRebuildSuffix));
  Close(document);
  EXPECT_EQ(EntriesButBackups(), entries) << Names(FolderState(dir_));
}

INSTANTIATE_TEST_SUITE_P(Kills, IndexKillTest, ::testing::ValuesIn(kKills),
                         [](const ::testing::TestParamInfo<KillRow>& info) {
                           return std::string(info.param.name);
                         });

// --- a save whose MAC cannot be made ------------------------------------------

// Adds a record in one save, as Add Record does, and ends the save as its
// scope does (a failure is said in a box).
int AddInOneSave(CryptDBDocument* document, const std::string& title) {
  DBDefinition* d = document->Definition();
  gxObjectDatabase* db = d->Database();
  CurrentKeyGuard key_scope(d->key);
  BeginDatabaseSave(db->DataFile());
  const doctest::Fields f = doctest::SampleRecord(title);
  InfoHog<DBString> record(db, 8);
  for (unsigned i = 0; i < 8; ++i) SetRecordFieldText(record, i, f[i].c_str());
  record.Write();
  return EndSaveAndReport(db->DataFile());
}

struct SaveRow {
  const char* name;
  // Reads of 40 to 60 % of the data file fail (where only the MAC's walk
  // reads: the new record goes to the end); 0: its second half is
  // rewritten.
  int error_number;
  const char* said;
};

const SaveRow kSaves[] = {
    {"EioInTheSavesMacWalk", EIO,
     "The change could not be saved: Cannot update the database MAC: Error reading a database "},
    {"EnodevInTheSavesMacWalk", ENODEV,
     ": the file is gone (its disk may have been removed)"},
    {"SecondHalfRewrittenInPlace", 0,
     "The change could not be saved: Cannot update the database MAC: A database "},
};

class SaveFaultTest : public OpenFaultTest, public ::testing::WithParamInterface<SaveRow> {};

// A save whose MAC cannot be made is not saved: the box says what was not
// saved and why, nothing of it reaches the files, and the next opening names
// the disk or the damage, never tampering.
TEST_P(SaveFaultTest, ASaveWithoutItsMacIsNotReportedSaved) {
  const SaveRow& row = GetParam();
  ModalAnswerHook hook(wxID_YES);
  const std::vector<std::string> titles = ManyTitles(400);
  ASSERT_EQ(Create("vault", kPassword, titles), Data());
  CryptDBDocument* document = UnlockAndOpen();
  ASSERT_NE(document, nullptr);
  const std::int64_t size = Size(Data());
  std::vector<unsigned char> rewritten;
  int ended = 0;
  if (row.error_number != 0) {
    ReadFault fault;
    fault.path = Data();
    fault.error_number = row.error_number;
    fault.from_offset = size * 4 / 10;
    fault.to_offset = size * 6 / 10;
    ReadFaultScope scope(fault);
    ended = AddInOneSave(document, "Delta");
  } else {
    // Another program writes the second half of the file over in place,
    // same size and inode.
    std::vector<unsigned char> noise(static_cast<std::size_t>(size - size / 2));
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 131 + 7);
    WriteBytes(Data(), size / 2, noise);
    ended = AddInOneSave(document, "Delta");
    rewritten = ReadAll(Data());
  }
  EXPECT_EQ(ended, -1);
  const std::string said = AllSaid(hook);
  EXPECT_NE(said.find(row.said), std::string::npos) << said;
  EXPECT_EQ(said.find("Added"), std::string::npos) << said;
  Close(document);
  if (row.error_number == 0) {
    // Nothing of the save reached the file.
    EXPECT_EQ(ReadAll(Data()), rewritten);
    hook.Queue(wxID_NO);
    EXPECT_EQ(UnlockAndOpen(), nullptr);
    const std::string next = AllSaid(hook);
    EXPECT_FALSE(Asked(hook, kIntegrityCaption)) << next;
    EXPECT_NE(next.find(" is damaged: A database "), std::string::npos) << next;
    return;
  }
  // The disk back: the database opens as it was before the save, asking
  // nothing.
  ExpectOpensQuietly(hook, titles);
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveFaultTest, ::testing::ValuesIn(kSaves),
                         [](const ::testing::TestParamInfo<SaveRow>& info) {
                           return std::string(info.param.name);
                         });

// A leftover of a rebuild that was killed (made, or built in part) goes at
// the next opening that may write, whatever the state of the index; a file
// at a rebuild's name that no rebuild made stays as it is.
TEST_F(OpenFaultTest, ALeftoverRebuildFileGoesAtTheNextOpening) {
  ModalAnswerHook hook(wxID_OK);
  ASSERT_EQ(Create("vault", kPassword, {"Alpha", "Bravo"}), Data());
  const std::vector<unsigned char> index = ReadAll(Index());
  ASSERT_GT(index.size(), 4096u);
  WriteText(Index() + kRebuildSuffix, std::string(index.begin(), index.begin() + 4096), 0600);
  WriteText(Index() + kRebuildSuffix + "-3", "", 0600);
  const std::string not_a_rebuild = Index() + kRebuildSuffix + "-2";
  WriteText(not_a_rebuild, std::string(4096, 'r'), 0600);
  CryptDBDocument* document = UnlockAndOpen();
  ASSERT_NE(document, nullptr) << AllSaid(hook);
  EXPECT_FALSE(Exists(Index() + kRebuildSuffix));
  EXPECT_FALSE(Exists(Index() + kRebuildSuffix + "-3"));
  EXPECT_EQ(ReadAll(not_a_rebuild), std::vector<unsigned char>(4096, 'r'));
  EXPECT_TRUE(hook.Seen().empty()) << AllSaid(hook);
}

// A missing index is made again under the next of the rebuild's names when
// an entry that no rebuild made holds the first: that entry stays as it
// was, and nothing of the rebuild is left beside the pair.
TEST_F(OpenFaultTest, AMissingIndexIsMadePastAnEntryAtTheRebuildName) {
  ModalAnswerHook hook(wxID_OK);
  ASSERT_EQ(Create("vault", kPassword, {"Alpha", "Bravo"}), Data());
  ASSERT_EQ(unlink(Index().c_str()), 0);
  const std::string planted = Index() + kRebuildSuffix;
  WriteText(planted, std::string(4096, 'r'), 0600);
  CryptDBDocument* document = UnlockAndOpen();
  ASSERT_NE(document, nullptr) << AllSaid(hook);
  EXPECT_EQ(OpenUnlockTest::Titles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
  EXPECT_FALSE(Asked(hook, kIntegrityCaption)) << AllSaid(hook);
  EXPECT_TRUE(Exists(Index()));
  EXPECT_EQ(ReadAll(planted), std::vector<unsigned char>(4096, 'r'));
  EXPECT_FALSE(Exists(Index() + kRebuildSuffix + "-2"));
  Close(document);
}

// A symbolic link at the index's name refuses the opening: the refusal
// writes nothing (the data file keeps its bytes and its modification
// time), and while it is said the new document takes no command (it is
// busy), and it is gone afterwards.
TEST_F(OpenFaultTest, ARefusedOpeningWritesNothingAndLeavesNoDocument) {
  ModalAnswerHook hook(wxID_OK);
  ASSERT_EQ(Create("vault", kPassword, {"Alpha", "Bravo"}), Data());
  const std::string elsewhere = Path("elsewhere.ehx");
  ASSERT_EQ(rename(Index().c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), Index().c_str()), 0);
  const std::map<std::string, FileState> before = FolderState(dir_);
  const std::vector<unsigned char> target = ReadAll(elsewhere);
  std::vector<bool> busy_while_said;
  hook.OnShow([&](wxDialog*) { busy_while_said.push_back(DocumentBusy(nullptr)); });
  EXPECT_EQ(UnlockAndOpen(), nullptr);
  ASSERT_FALSE(busy_while_said.empty());
  // The unlock's own boxes come before the document exists.
  EXPECT_TRUE(busy_while_said.back()) << AllSaid(hook);
  EXPECT_NE(AllSaid(hook).find("The index file " + Index()), std::string::npos) << AllSaid(hook);
  Pump();
  EXPECT_TRUE(TheOpenDocumentList().empty());
  EXPECT_FALSE(DocumentBusy(nullptr));
  const std::map<std::string, FileState> after = FolderState(dir_);
  EXPECT_EQ(Names(after), Names(before));
  for (const auto& [name, f] : before) {
    EXPECT_TRUE(after.count(name) && after.at(name) == f) << name << " changed";
  }
  EXPECT_EQ(ReadAll(elsewhere), target);
}

// Files another program replaced with another database's: the reload the
// user asks for fails and closes the document, said once; what the command
// does next with its grid (Undo and Rebuild Database reload it) says
// nothing more.
TEST_F(OpenFaultTest, AFailedReloadIsSaidOnce) {
  ModalAnswerHook hook(wxID_YES);
  ASSERT_EQ(Create("vault", kPassword, {"Alpha"}), Data());
  const std::string other = Create("other", "another good password", {"Xray"});
  CryptDBDocument* document = UnlockAndOpen();
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(rename(other.c_str(), Data().c_str()), 0);
  ASSERT_EQ(rename(Path("other.ehx").c_str(), Index().c_str()), 0);
  EXPECT_EQ(CheckOpenDatabase(0, 1), 0);
  document->grid_frame->Reload(1);
  const std::string said = AllSaid(hook);
  ASSERT_EQ(hook.Seen().size(), 2u) << said;
  EXPECT_NE(said.find("Do you wish to reload the database from the file now?"), std::string::npos);
  EXPECT_NE(said.find("The database could not be reloaded: "), std::string::npos) << said;
  EXPECT_EQ(said.find("No database frame"), std::string::npos) << said;
  Pump();
  EXPECT_TRUE(TheOpenDocumentList().empty());
}

// The words chosen for each cause, without a display.
TEST(OpenOutcomeWordsTest, EachCauseIsSaidForWhatItIs) {
  const UString path("/db/alpha.ehd");
  OpenOutcome cut = OpenOutcome::Of(OpenCause::kCutFile, path);
  cut.held = 500;
  cut.expected = 1000;
  EXPECT_STREQ(OpenOutcomeWords(cut, path).box.c_str(),
               "The database file /db/alpha.ehd is shorter than its headers say: it holds 500 of "
               "1000 bytes. Another program, a full disk or a copy that did not finish cut it "
               "short. It was not opened, and nothing was written to it. Open a backup copy of it "
               "instead.");
  const OpenWords disk = OpenOutcomeWords(OpenOutcome::Of(OpenCause::kDiskError, path, UString(), EIO), path);
  EXPECT_STREQ(disk.box.c_str(),
               "The database could not be read from /db/alpha.ehd: the disk could not be read or "
               "written (Input/output error). It was not opened, and nothing was written to it.");
  EXPECT_STREQ(disk.status.c_str(), (std::string("ERROR: ") + disk.box.c_str() + "\n").c_str());
  OpenOutcome stopped = OpenOutcome::Of(OpenCause::kStopped, path);
  stopped.stopped_by = "lock";
  const OpenWords stop = OpenOutcomeWords(stopped, path);
  EXPECT_TRUE(stop.box.IsEmpty());
  EXPECT_STREQ(stop.stop_note.c_str(),
               "The opening of /db/alpha.ehd was stopped by the lock. The database was not opened "
               "and its files were not changed.");
  EXPECT_STREQ(OpenOutcomeWords(OpenOutcome::Of(OpenCause::kNotAccepted), path).status.c_str(),
               "The database was not opened\n");
  EXPECT_TRUE(OpenOutcomeWords(OpenOutcome::Of(OpenCause::kNotAccepted), path).box.IsEmpty());
  EXPECT_STREQ(IndexRemadeNote(IndexFault::kCut, UString("/db/alpha.ehx"), 50, 8246).c_str(),
               "NOTE: The index file /db/alpha.ehx is not whole: it holds 50 of the 8246 bytes its "
               "headers say; it is made again from the records\n");
  EXPECT_TRUE(IndexRemadeNote(IndexFault::kMissing, UString("/db/alpha.ehx"), 0, -1).IsEmpty());
}

}  // namespace

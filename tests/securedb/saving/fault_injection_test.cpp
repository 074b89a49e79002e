// Faults of the disk during crash-safe saves: a size-limited file (the
// writes of a child process fail with EFBIG once they pass RLIMIT_FSIZE, as
// on a full disk) and writes or flushes that fail through the file layer's
// fault hook. After every failure the save is reported as failed with a
// reason, and the database reopens (recovery under its lock, as the program
// opens it) at its last committed state, sealed by a database MAC that
// checks, with every record readable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/format/record.h"
#include "securedb/format/record_fields.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "securedb/format/v2_header.h"
#include "storage/absolute_path.h"
#include "storage/file_handle.h"
#include "storage/gx_object_database.h"
#include "storage/info_hog.h"
#include "storage/ustring.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using Records = std::map<std::string, std::vector<std::string>>;

// The text of field i of the record titled title.
std::string FieldText(const std::string& title, unsigned i) {
  if (i == 0) return title;
  return title + " field " + std::to_string(i) + std::string(i * 7, static_cast<char>('a' + i));
}

std::vector<std::string> FieldTexts(const std::string& title) {
  std::vector<std::string> texts;
  for (unsigned i = 0; i < kRecordFieldCount; ++i) texts.push_back(FieldText(title, i));
  return texts;
}

std::string Title(int n) { return "record " + std::to_string(1000 + n); }

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A v2 database on disk, registered for crash-safe saves with the database
// MAC as its change callback, holding records whose fields are derived from
// their titles.
class FaultInjectionTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    data_ = dir_.File("vault.ehd");
    index_ = dir_.File("vault.ehx");
    ASSERT_EQ(Open(), "");
    V2Header header;
    header.InitNew();
    unsigned char master[32];
    ASSERT_EQ(RandomBytes(master, 32), 32);
    ASSERT_EQ(RandomBytes(header.salt, sizeof header.salt), static_cast<int>(sizeof header.salt));
    ASSERT_EQ(RandomBytes(header.database_id, sizeof header.database_id),
              static_cast<int>(sizeof header.database_id));
    ASSERT_EQ(BuildKeyBlob(master, header.database_id, key_), 1);
    ASSERT_EQ(ComputeKeyCheckValue(key_, header.key_check), 0);
    ASSERT_EQ(BeginDatabaseSave(Data()), 0);
    EXPECT_EQ(WriteV2Header(Data(), header), 0);
    for (int n = 0; n < 4; ++n) EXPECT_TRUE(AddRecord(Title(n)));
    ASSERT_EQ(EndDatabaseSave(Data()), 0) << GetSaveErrorText().c_str();
    for (int n = 0; n < 4; ++n) committed_[Title(n)] = FieldTexts(Title(n));
  }

  void TearDown() override {
    SetSaveStepHook(nullptr);
    gxFileSetFaultHook(nullptr);
    Close();
    WipeCurrentDatabaseKey();
  }

  gxDatabase* Data() { return db_->DataFile(); }

  // Opens and registers the pair; "" or what went wrong.
  std::string Open() {
    UString error;
    db_.reset(OpenObjectDatabase(data_.c_str(), index_.c_str(), 2, error));
    if (!db_) return std::string("open: ") + error.c_str();
    hook_ = std::make_unique<DatabaseMacHook>();
    hook_->key = &key_;
    if (RegisterDatabaseWithMac(db_.get(), data_.c_str(), hook_.get()) != 0) return "register";
    return "";
  }

  void Close() {
    if (db_) UnregisterOpenDatabase(db_.get());
    db_.reset();
    hook_.reset();
  }

  // Closes, then opens as the program does: an interrupted save is finished
  // or rolled back under the lock, the pair is opened and registered, and
  // the integrity check (database MAC, index against records) must pass.
  void Reopen() {
    Close();
    {
      DatabaseOpenLock lock;
      ASSERT_EQ(lock.Prepare(data_.c_str()), 0) << lock.RecoveryText().c_str();
      ASSERT_TRUE(lock.MayOpenWritable()) << lock.RecoveryText().c_str();
      ASSERT_EQ(Open(), "");
    }
    UString message;
    ASSERT_EQ(CheckDatabaseIntegrity(db_.get(), key_, message), 0) << message.c_str();
  }

  // Writes a record as the record dialogs do (inside the caller's save).
  bool AddRecord(const std::string& title) {
    CurrentKeyGuard guard(key_);
    InfoHog<DBString> r(db_.get(), kRecordFieldCount);
    for (unsigned i = 0; i < kRecordFieldCount; ++i) {
      const std::string t = FieldText(title, i);
      if (SetRecordFieldText(r, i, t.data(), static_cast<std::uint32_t>(t.size())) != 1) return false;
    }
    return r.Save(1) == 1;
  }

  // One save adding one record, as the record commands make it (write, then
  // flush, inside the save). before_end runs just before the save ends,
  // which commits it. The result is EndDatabaseSave's.
  int SaveRecord(const std::string& title, bool* written = nullptr,
                 void (*before_end)() = nullptr) {
    BeginDatabaseSave(Data());
    const bool ok = AddRecord(title) && db_->Flush() == 0;
    if (written != nullptr) *written = ok;
    if (before_end != nullptr) before_end();
    return EndDatabaseSave(Data());
  }

  // Every record the title index leads to, with its opened fields; a record
  // that cannot be read or a field that does not open shows as "<bad>".
  Records ReadRecords() {
    CurrentKeyGuard guard(key_);
    Records records;
    InfoHogKey<DBString> k, c;
    gxBtree* tree = db_->Index(0);
    if (tree == nullptr) return {{"<no index>", {}}};
    for (int more = tree->FindFirst(k, 1); more == 1; more = tree->FindNext(k, c)) {
      InfoHog<DBString> r(db_.get(), 1);
      std::vector<std::string> fields;
      if (r.ReadAt(k.ObjectAddress()) != 1) {
        fields.push_back("<bad>");
      } else {
        for (unsigned i = 0; i < r.FieldCount(); ++i) {
          SecureBuffer text;
          if (GetRecordFieldText(r, i, text) != kCellHasText) {
            fields.push_back("<bad>");
          } else {
            fields.emplace_back(text.chars(), text.length());
          }
        }
      }
      const std::string title = fields.empty() ? "" : fields[0];
      records[title] = fields;
    }
    return records;
  }

  crypto_test::TempDir dir_;
  std::string data_, index_;
  std::unique_ptr<gxObjectDatabase> db_;
  std::unique_ptr<DatabaseMacHook> hook_;
  SecureBuffer key_;
  Records committed_;  // what the database holds after its last commit
};

// --- a size-limited file ----------------------------------------------------

// What the child of one run tells the parent.
struct LimitedRun {
  int acknowledged = -1;  // saves that ended with 0 under the limit
  int failed = 0;         // the number of the save that failed (0: none did)
  bool reason = false;    // the failed save left a reason text
  // Saves that ended with 0 whose writing into the database files failed
  // (told as such, with a reason).
  int written_later = 0;
  std::string problem;    // anything else that went wrong in the child
};

LimitedRun ParseRun(const std::string& text) {
  LimitedRun run;
  int reason = 0;
  if (std::sscanf(text.c_str(), "acked=%d failed=%d reason=%d later=%d", &run.acknowledged,
                  &run.failed, &reason, &run.written_later) != 4) {
    run.problem = text;
  }
  run.reason = reason != 0;
  return run;
}

TEST_F(FaultInjectionTest, SavesOnASizeLimitedFileFailCleanlyAndKeepTheLastCommit) {
  Close();
  const std::string data_bytes = ReadBytes(data_);
  const std::string index_bytes = ReadBytes(index_);
  const long long data_size = static_cast<long long>(data_bytes.size());
  const long long index_size = static_cast<long long>(index_bytes.size());
  ASSERT_GT(data_size, 0);
  ASSERT_GT(index_size, 0);

  // Small limits that the journal's page frames pass before the commit
  // record is durable (the save must be rolled back); limits just below, at
  // and past the ends of the two files; then steps of about a third of a
  // record, so that the failing write falls on every kind of page: appended
  // record blocks, index nodes, headers, after the commit is durable (the
  // save is acknowledged, its writing into the files told as owed, and
  // recovery must bring it in).
  std::vector<long long> limits = {2048,           8192,          16384,     32768,
                                   data_size - 4096, data_size - 1, data_size, index_size - 1,
                                   index_size,     index_size + 4096};
  for (long long step = 1; step <= 24; ++step) limits.push_back(data_size + step * 1000);
  constexpr int kSaves = 30;

  int failures = 0, rolled_back = 0, written_later = 0;
  for (long long limit : limits) {
    SCOPED_TRACE("limit " + std::to_string(limit) + " (data file " + std::to_string(data_size) +
                 ", index file " + std::to_string(index_size) + ")");
    WriteBytes(data_, data_bytes);
    WriteBytes(index_, index_bytes);
    std::remove(JournalPath(data_.c_str()).c_str());

    const std::string text = crypto_test::RunInChild([&]() -> std::string {
      // Writes past the limit fail with EFBIG instead of ending the process.
      signal(SIGXFSZ, SIG_IGN);
      std::string opened = Open();
      if (!opened.empty()) return opened;
      // The first save makes the journal (and its first 4 MiB) before the
      // limit is set: a journal that cannot be made at all is another test.
      if (SaveRecord("warm up") != 0) return "warm-up save failed";
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(limit);
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return "setrlimit failed";
      int later = 0;
      for (int n = 1; n <= kSaves; ++n) {
        if (SaveRecord(Title(100 + n)) != 0) {
          const int reason = GetSaveErrorText().IsEmpty() ? 0 : 1;
          // Ends like a crash after the failure: nothing is closed.
          return "acked=" + std::to_string(n - 1) + " failed=" + std::to_string(n) +
                 " reason=" + std::to_string(reason) + " later=" + std::to_string(later);
        }
        UString path, why;
        if (TakeSaveWriteBackFailure(&path, &why)) {
          if (why.IsEmpty()) return "a write-back failure without a reason";
          ++later;
        }
      }
      return "acked=" + std::to_string(kSaves) + " failed=0 reason=0 later=" +
             std::to_string(later);
    });
    const LimitedRun run = ParseRun(text);
    ASSERT_EQ(run.problem, "");
    if (run.failed != 0) {
      ++failures;
      EXPECT_TRUE(run.reason) << "a failed save left no reason";
    }

    ASSERT_NO_FATAL_FAILURE(Reopen());
    Records expected = committed_;
    expected["warm up"] = FieldTexts("warm up");
    for (int n = 1; n <= run.acknowledged; ++n) expected[Title(100 + n)] = FieldTexts(Title(100 + n));
    const Records found = ReadRecords();
    // A save whose commit became durable before a write into the database
    // files failed was acknowledged (its writing told as owed), and
    // recovery brought it in; a save reported as failed is not there.
    if (run.failed != 0) ++rolled_back;
    written_later += run.written_later;
    EXPECT_EQ(found, expected);
    Close();
  }
  // Nearly every limit must have made a save fail, on both sides of the
  // commit, or the test tested nothing.
  EXPECT_GE(failures, static_cast<int>(limits.size()) - 2);
  EXPECT_GT(rolled_back, 0);
  EXPECT_GT(written_later, 0);
  RecordProperty("failures", failures);
  RecordProperty("rolled_back", rolled_back);
  RecordProperty("written_later", written_later);
}

// --- failing writes and flushes through the file layer ----------------------

// The file the hook makes fail, told by its inode, and what fails.
struct Fault {
  dev_t device = 0;
  ino_t inode = 0;
  gxFileFaultOperation operation = gxFileFaultWrite;
  int remaining = 0;  // faults still to inject; -1 for every call
  int injected = 0;
};
Fault g_fault;

int FaultHook(gxFileFaultOperation operation, int fd, std::uint64_t, std::size_t) {
  if (operation != g_fault.operation || g_fault.remaining == 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != g_fault.device || st.st_ino != g_fault.inode) return 0;
  if (g_fault.remaining > 0) --g_fault.remaining;
  ++g_fault.injected;
  return operation == gxFileFaultWrite ? ENOSPC : EIO;
}

enum class Target { kJournal, kData, kIndex };

struct FaultCase {
  const char* name;
  Target target;
  gxFileFaultOperation operation;
  bool lasting;         // the fault stays until the database is closed
  bool committed;       // the save's commit is durable before the fault
  bool met_by_save;     // the save itself meets the fault (else the close)
};

// Journal faults come before the commit record is durable: the save must be
// rolled back. Faults of the database files come when the commit is durable
// in the journal: the save is done (its writing into the files is owed, and
// said to be), and recovery must bring it in. The database files are
// flushed only when the journal is checkpointed (here, when the database is
// closed), so their flush faults leave the save done and meet the close.
const FaultCase kFaultCases[] = {
    {"journal write, once", Target::kJournal, gxFileFaultWrite, false, false, true},
    {"journal write, lasting", Target::kJournal, gxFileFaultWrite, true, false, true},
    {"journal flush, once", Target::kJournal, gxFileFaultFlush, false, false, true},
    {"journal flush, lasting", Target::kJournal, gxFileFaultFlush, true, false, true},
    {"data write, once", Target::kData, gxFileFaultWrite, false, true, true},
    {"data write, lasting", Target::kData, gxFileFaultWrite, true, true, true},
    {"data flush, once", Target::kData, gxFileFaultFlush, false, true, false},
    {"data flush, lasting", Target::kData, gxFileFaultFlush, true, true, false},
    {"index write, once", Target::kIndex, gxFileFaultWrite, false, true, true},
    {"index write, lasting", Target::kIndex, gxFileFaultWrite, true, true, true},
    {"index flush, once", Target::kIndex, gxFileFaultFlush, false, true, false},
    {"index flush, lasting", Target::kIndex, gxFileFaultFlush, true, true, false},
};

class FileFaultTest : public FaultInjectionTest,
                      public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FileFaultTest, AFailedCommitIsReportedAndLosesNothingCommitted) {
  const FaultCase& fc = GetParam();
  const std::string journal = JournalPath(data_.c_str()).c_str();
  const std::string path = fc.target == Target::kJournal ? journal
                           : fc.target == Target::kData  ? data_
                                                         : index_;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path << " must exist after the first save";
  g_fault = Fault();
  g_fault.device = st.st_dev;
  g_fault.inode = st.st_ino;
  g_fault.operation = fc.operation;
  g_fault.remaining = fc.lasting ? -1 : 1;

  // The fault is armed when the save is about to commit (its change
  // callback, the MAC rewrite, has run), so that it meets the commit.
  bool written = false;
  const int ended = SaveRecord("the failing save", &written, [] {
    SetSaveStepHook([](const char* step) {
      if (std::strcmp(step, kStepSaveBeforeCommit) == 0) gxFileSetFaultHook(FaultHook);
    });
  });
  SetSaveStepHook(nullptr);
  const int injected = g_fault.injected;
  if (!fc.lasting && fc.met_by_save) gxFileSetFaultHook(nullptr);
  EXPECT_TRUE(written);
  UString write_back_path, write_back_reason;
  const bool write_back_failed = TakeSaveWriteBackFailure(&write_back_path, &write_back_reason);
  if (fc.met_by_save && !fc.committed) {
    EXPECT_GT(injected, 0) << "the fault was never met";
    EXPECT_EQ(ended, -1) << "a save whose write or flush failed was reported as done";
    EXPECT_FALSE(GetSaveErrorText().IsEmpty());
    EXPECT_FALSE(write_back_failed);
  } else if (fc.met_by_save) {
    // The commit record was durable before the database file's write
    // failed: the change is saved, and said to be; only its writing into
    // the file is owed, with the file and the cause.
    EXPECT_GT(injected, 0) << "the fault was never met";
    EXPECT_EQ(ended, 0) << "a save whose commit was durable was reported as not saved: "
                        << GetSaveErrorText().c_str();
    EXPECT_TRUE(write_back_failed);
    EXPECT_EQ(std::string(write_back_path.c_str()),
              std::string(AbsolutePath(data_.c_str()).c_str()));
    EXPECT_NE(std::string(write_back_reason.c_str()).find("Error writing to file: the disk is full"),
              std::string::npos)
        << write_back_reason.c_str();
    // The open database reads the change meanwhile.
    Records expected = committed_;
    expected["the failing save"] = FieldTexts("the failing save");
    EXPECT_EQ(ReadRecords(), expected);
  } else {
    EXPECT_EQ(injected, 0) << "a save flushed a database file";
    EXPECT_EQ(ended, 0) << GetSaveErrorText().c_str();
    EXPECT_FALSE(write_back_failed);
  }

  // Closing the database meets a lasting fault once more (a flush fault of
  // a database file for the first time, at the checkpoint); then the disk
  // is well again and the database is opened anew.
  Close();
  if (!fc.met_by_save) {
    EXPECT_GT(g_fault.injected, 0) << "the checkpoint never met the fault";
  }
  gxFileSetFaultHook(nullptr);
  ASSERT_NO_FATAL_FAILURE(Reopen());
  Records expected = committed_;
  if (fc.committed) expected["the failing save"] = FieldTexts("the failing save");
  EXPECT_EQ(ReadRecords(), expected);

  // The database goes on working.
  ASSERT_EQ(SaveRecord("after the fault"), 0) << GetSaveErrorText().c_str();
  ASSERT_NO_FATAL_FAILURE(Reopen());
  expected["after the fault"] = FieldTexts("after the fault");
  EXPECT_EQ(ReadRecords(), expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, FileFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) name += *p;
                           }
                           return name;
                         });

// --- the saves after a failed commit ------------------------------------------

// A journal fault that makes a save's commit fail: met once, or lasting
// until the failed save has ended (its rollback and the checkpoint that
// follows meet it too).
struct JournalFaultCase {
  const char* name;
  gxFileFaultOperation operation;
  bool through_the_save;
};

const JournalFaultCase kJournalFaultCases[] = {
    {"write, once", gxFileFaultWrite, false},
    {"flush, once", gxFileFaultFlush, false},
    {"write, through the save", gxFileFaultWrite, true},
    {"flush, through the save", gxFileFaultFlush, true},
};

class SaveAfterFaultTest : public FaultInjectionTest,
                           public ::testing::WithParamInterface<JournalFaultCase> {
 protected:
  // One save whose commit meets the fault on the journal; the disk is well
  // again when it has ended. "" or what went wrong.
  std::string FailOneSave() {
    struct stat st;
    if (stat(JournalPath(data_.c_str()).c_str(), &st) != 0) return "no journal after a save";
    g_fault = Fault();
    g_fault.device = st.st_dev;
    g_fault.inode = st.st_ino;
    g_fault.operation = GetParam().operation;
    g_fault.remaining = GetParam().through_the_save ? -1 : 1;
    const int ended = SaveRecord("the failing save", nullptr, [] {
      SetSaveStepHook([](const char* step) {
        if (std::strcmp(step, kStepSaveBeforeCommit) == 0) gxFileSetFaultHook(FaultHook);
      });
    });
    SetSaveStepHook(nullptr);
    gxFileSetFaultHook(nullptr);
    if (g_fault.injected == 0) return "the fault was never met";
    if (ended != -1) return "a save whose commit failed was reported as done";
    if (GetSaveErrorText().IsEmpty()) return "a failed save left no reason";
    return "";
  }
};

// Once the disk is well again, the next save in the same session works:
// the failed commit does not leave the kept journal unusable. The session
// shows the committed records, and so does the database opened anew.
TEST_P(SaveAfterFaultTest, TheNextSaveWorksWithoutReopening) {
  ASSERT_EQ(FailOneSave(), "");
  ASSERT_EQ(SaveRecord("after the fault"), 0) << GetSaveErrorText().c_str();
  ASSERT_EQ(SaveRecord("and one more"), 0) << GetSaveErrorText().c_str();
  Records expected = committed_;
  expected["after the fault"] = FieldTexts("after the fault");
  expected["and one more"] = FieldTexts("and one more");
  EXPECT_EQ(ReadRecords(), expected);
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_EQ(ReadRecords(), expected);
}

// Runs body in a forked child that is killed (SIGKILL) as soon as body has
// returned "": a crash in which nothing is closed or checkpointed. "" when
// the child died so, else what went wrong.
std::string RunThenKill(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    const std::string problem = body();
    if (problem.empty()) raise(SIGKILL);
    if (write(fds[1], problem.data(), problem.size()) < 0) _exit(2);
    _exit(1);
  }
  close(fds[1]);
  std::string text;
  char buf[1024];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "";
  return text.empty() ? "child ended with status " + std::to_string(status) : text;
}

// A crash right after the save that follows the failed one: opening the
// database recovers every committed save, the one after the fault among
// them, and nothing of the failed one.
TEST_P(SaveAfterFaultTest, ACrashAfterTheNextSaveRecoversEveryCommit) {
  Close();
  const std::string problem = RunThenKill([&]() -> std::string {
    const std::string opened = Open();
    if (!opened.empty()) return opened;
    if (SaveRecord("warm up") != 0) return "warm-up save failed";
    const std::string failed = FailOneSave();
    if (!failed.empty()) return failed;
    if (SaveRecord("after the fault") != 0) {
      return std::string("the save after the fault failed: ") + GetSaveErrorText().c_str();
    }
    return "";
  });
  ASSERT_EQ(problem, "");
  ASSERT_NO_FATAL_FAILURE(Reopen());
  Records expected = committed_;
  expected["warm up"] = FieldTexts("warm up");
  expected["after the fault"] = FieldTexts("after the fault");
  EXPECT_EQ(ReadRecords(), expected);
}

INSTANTIATE_TEST_SUITE_P(JournalFaults, SaveAfterFaultTest, ::testing::ValuesIn(kJournalFaultCases),
                         [](const ::testing::TestParamInfo<JournalFaultCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) name += *p;
                           }
                           return name;
                         });

// A hook that is set and then removed leaves the file layer as it was.
TEST(FileFaultHookTest, TheHookFailsOnlyWhatItIsAskedToAndCanBeRemoved) {
  crypto_test::TempDir dir;
  const std::string path = dir.File("plain.bin");
  gxFileHandle* h = gxFileCreate(path.c_str());
  ASSERT_NE(h, nullptr);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  g_fault = Fault();
  g_fault.device = st.st_dev;
  g_fault.inode = st.st_ino;
  g_fault.operation = gxFileFaultWrite;
  g_fault.remaining = 1;
  gxFileSetFaultHook(FaultHook);
  EXPECT_EQ(gxFileWriteAt(h, "abcd", 4, 0), 0u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(gxFileWriteAt(h, "abcd", 4, 0), 4u);
  EXPECT_EQ(gxFileFlush(h), 0);
  g_fault.operation = gxFileFaultFlush;
  g_fault.remaining = -1;
  EXPECT_EQ(gxFileFlush(h), 1);
  EXPECT_EQ(errno, EIO);
  gxFileSetFaultHook(nullptr);
  EXPECT_EQ(gxFileFlush(h), 0);
  EXPECT_EQ(gxFileClose(h), 0);
  EXPECT_EQ(ReadBytes(path), "abcd");
}

}  // namespace

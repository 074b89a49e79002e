// The access logger: file lines of real databases, the in-file ring written
// through an open database or under the database's lock, the notes left
// when the ring cannot be written, the warning once per run, and that no key
// material reaches the log.
#include "securedb/logs/access_log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/logs/in_file_log_ring.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/absolute_path.h"
#include "storage/gx_database.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/support/file_bytes.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

namespace {

// The value of a field of a line ("" when absent).
std::string Field(const std::string& line, const std::string& name) {
  // The leading tab anchors the match at a field boundary, so a name ending in the wanted one
  // (such as "xid=") is not taken. Only the first occurrence counts.
  std::string key = "\t" + name + "=";
  size_t p = line.find(key);
  if (p == std::string::npos) return "";
  p += key.size();
  size_t end = line.find('\t', p);
  // The last field has no tab after it and runs to the end of the line.
  return line.substr(p, end == std::string::npos ? std::string::npos : end - p);
}

// The fixture uses a fixed master key and database id to build the key blob passed to most logged
// events. The file log starts disabled, so each test turns it on where it wants file lines.
class AccessLoggerTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    // Gives the master key bytes 0x80 to 0x9f and the id bytes 0x21, 0x26, 0x2b and so on, in
    // steps of 5.
    for (int i = 0; i < 32; ++i) master_[i] = static_cast<unsigned char>(0x80 + i);
    for (int i = 0; i < 16; ++i) id_[i] = static_cast<unsigned char>(0x21 + 5 * i);
    id_hex_ = crypto_test::ToHex(id_, 16);
    ASSERT_EQ(BuildKeyBlob(master_, id_, blob_), 1);
    db_path_ = dir_.File("vault.ehd");
    log_path_ = dir_.File("access.log");
    // With the file log off, any line that still appears comes from the ring-failure notes.
    logger_.enabled = 0;
    // The logger keeps only the pointer, so the string it points into must outlive every LogEvent
    // call that uses it.
    logger_.log_file_path = log_path_.c_str();
    logger_.tool = "tulmora";
    // Printed as the auth field of file lines and stored as unlock method 3 in ring entries.
    logger_.auth_kind = "rsa-key";
  }

  // A v2 data file with the in-file log switched on (and set up) or off.
  void MakeDatabase(bool ring_on, bool set_up = true) {
    // Builds the header by hand with the fixture's id. The option flag alone marks the ring as on;
    // SetUpInFileLog prepares it. With set_up false the flag is set but the ring is left
    // unprepared.
    gxDatabase db;
    ASSERT_EQ(db.Create(db_path_.c_str(), kStaticAreaSize, kDataFileRevision), 0);
    V2Header header;
    header.InitNew();
    std::memcpy(header.database_id, id_, 16);
    if (ring_on) {
      V2Options options;
      options.flags = kV2OptionInFileLog;
      StoreV2Options(header, options);
    }
    ASSERT_EQ(WriteV2Header(&db, header), 0);
    if (ring_on && set_up) {
      UString message;
      ASSERT_EQ(SetUpInFileLog(&db, blob_, message), 0) << message.c_str();
    }
    ASSERT_EQ(db.Close(), 0);
  }

  // The ring's entries and last sequence number; the read's result.
  int ReadRing(gxDList<InFileLogEntry>& entries, std::uint64_t& last, UString& message) {
    gxDatabase db;
    EXPECT_EQ(db.Open(db_path_.c_str(), 0), 0);
    // The caller gets the ring's entries, the last sequence number and any error message from the
    // read.
    return ReadInFileLog(&db, blob_, entries, last, message);
  }

  // Returns the last sequence number rather than the entry count. On a fresh ring, whose first
  // entry has sequence 1, the two are equal.
  std::uint64_t RingCount() {
    gxDList<InFileLogEntry> entries;
    std::uint64_t last = 0;
    UString message;
    EXPECT_EQ(ReadRing(entries, last, message), 0) << message.c_str();
    return last;
  }

  std::vector<std::string> LogLines() { return Lines(ReadText(log_path_)); }

  // Derives the access-log key from the master key and id, which has to match the logger's key for
  // tags to verify, then checks the log file's lines and chain.
  int CheckLog(AccessLogReadResult& r) {
    unsigned char key[32];
    EXPECT_EQ(DeriveAccessLogKey(master_, 32, id_, 16, key), 1);
    UString error;
    return ReadAccessLogFile(log_path_.c_str(), id_hex_.c_str(), key, r, error);
  }

  std::string RingBytes() {
    // Snapshots the ring's region as raw bytes, so an equal snapshot afterwards shows nothing was
    // written to the ring.
    std::vector<unsigned char> b = ReadBytes(db_path_, 86 + kLogRingOffset, kLogRingSize);
    return std::string(b.begin(), b.end());
  }

  crypto_test::TempDir dir_;
  AccessLogger logger_;
  unsigned char master_[32];
  unsigned char id_[16];
  std::string id_hex_;
  SecureBuffer blob_;
  std::string db_path_;
  std::string log_path_;
};

// Event names are indexed 0 to 13, with 0 as "-". Out-of-range indices give "unknown", and an
// unknown, differently cased or null name gives 0. Auth kinds work the same way over 0 to 4.
TEST(AccessLogNamesTest, NameTablesAndLookups) {
  const char* events[] = {"-",         "open",          "add-record",     "update-record",
                          "delete-record", "add-user",  "remove-user",    "rekey",
                          "upgrade",   "access-log-on", "access-log-off", "undo",
                          "redo",      "settings"};
  for (int i = 0; i < 14; ++i) {
    EXPECT_STREQ(AccessEventName(i), events[i]);
    EXPECT_EQ(AccessEventId(events[i]), i);
  }
  EXPECT_STREQ(AccessEventName(14), "unknown");
  EXPECT_STREQ(AccessEventName(-1), "unknown");
  EXPECT_EQ(AccessEventId("self-destruct"), 0);
  EXPECT_EQ(AccessEventId("Open"), 0);
  EXPECT_EQ(AccessEventId(nullptr), 0);

  const char* kinds[] = {"none", "password", "key-file", "rsa-key", "smartcard"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(AuthKindName(i), kinds[i]);
    EXPECT_EQ(AuthKindId(kinds[i]), i);
  }
  EXPECT_STREQ(AuthKindName(5), "unknown");
  EXPECT_EQ(AuthKindId("smart-card"), 0);
  EXPECT_EQ(AuthKindId(nullptr), 0);
  // TheAccessLogger returns one shared object on every call.
  EXPECT_EQ(&TheAccessLogger(), &TheAccessLogger());
}

// The database has no ring, so only file lines are written.
TEST_F(AccessLoggerTest, FileLinesOfAV2DatabaseAreSignedAndChained) {
  MakeDatabase(false);
  // The first line has no key, so it carries the id read from the v2 header but mac "-". Lines
  // logged with the blob carry a 32-byte tag as 64 hex digits.
  logger_.enabled = 1;
  // A failed open without a key: id read from the file, unsigned.
  logger_.LogEvent(db_path_.c_str(), "open", UString(), UString(), 0, "wrong password", nullptr);
  // A successful one with the key blob: signed, and covering the line before.
  logger_.LogEvent(db_path_.c_str(), "open", UString("ann"), UString(), 1, nullptr, &blob_);
  logger_.LogEvent(db_path_.c_str(), "add-record", UString("ann"), UString("My\tBank"), 1, nullptr,
                   &blob_);

  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Field(lines[0], "id"), id_hex_);
  EXPECT_EQ(Field(lines[0], "mac"), "-");
  EXPECT_EQ(Field(lines[0], "result"), "fail");
  EXPECT_EQ(Field(lines[0], "detail"), "wrong password");
  EXPECT_EQ(Field(lines[0], "file"), db_path_);
  EXPECT_EQ(Field(lines[0], "tool"), "tulmora");
  EXPECT_EQ(Field(lines[0], "auth"), "rsa-key");
  EXPECT_EQ(Field(lines[1], "slot"), "ann");
  EXPECT_EQ(Field(lines[1], "mac").size(), 64u);
  // The tab inside the record name is escaped.
  EXPECT_EQ(Field(lines[2], "record"), "My\\tBank");
  EXPECT_EQ(Field(lines[2], "action"), "add-record");
  EXPECT_EQ(Field(lines[2], "detail"), "-");

  AccessLogReadResult r;
  EXPECT_EQ(CheckLog(r), 0);
  EXPECT_EQ(r.entries, 3u);
  EXPECT_EQ(r.tags_verified, 2u);
  // Two tags verify, and the unsigned first line counts as covered by the tag of the line after
  // it.
  EXPECT_EQ(r.covered, 1);
  EXPECT_EQ(logger_.warned, 0);
}

// A file without a v2 header has no database id, so the line gets id "-" and stays unsigned even
// though a key is passed.
TEST_F(AccessLoggerTest, AV1DatabaseGetsAnUnsignedLineWithoutId) {
  gxDatabase db;
  ASSERT_EQ(db.Create(db_path_.c_str(), kStaticAreaSize, kDataFileRevision), 0);
  db.Close();
  logger_.enabled = 1;
  SecureBuffer v1_key;
  ASSERT_EQ(v1_key.Load("v1 secret", 9), 1);
  // A relative path is written absolute.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // Changing into the temp directory makes "vault.ehd" a relative path that the logger must
  // resolve to db_path_.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  logger_.LogEvent("vault.ehd", "update-record", UString(), UString("x"), 1, nullptr, &v1_key);
  ASSERT_EQ(chdir(cwd), 0);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Field(lines[0], "id"), "-");
  EXPECT_EQ(Field(lines[0], "mac"), "-");
  EXPECT_EQ(Field(lines[0], "file"), db_path_);
}

// The log's directory does not exist, so opening the log file fails.
TEST_F(AccessLoggerTest, AFailedAppendWarnsOncePerRun) {
  MakeDatabase(false);
  logger_.enabled = 1;
  std::string missing = dir_.File("gone/access.log");
  logger_.log_file_path = missing.c_str();
  logger_.LogEvent(db_path_.c_str(), "open", UString(), UString(), 1, nullptr, &blob_);
  // warned is set on the first failure, together with error_text.
  EXPECT_EQ(logger_.warned, 1);
  EXPECT_EQ(std::string(logger_.error_text.c_str()),
            "Cannot open the access log " + missing + ", continuing without the access log");
  logger_.error_text.Clear();  // the application showed it
  // After error_text is cleared, a second failure leaves it empty and warned stays 1, so the user
  // is told only once per run.
  logger_.LogEvent(db_path_.c_str(), "open", UString(), UString(), 1, nullptr, &blob_);
  EXPECT_EQ(logger_.warned, 1);
  EXPECT_TRUE(logger_.error_text.IsEmpty());
}

// A log file another program keeps locked: the logger keeps the event's
// line, says so once (not as a failure of the run), and writes it with the
// next event once the file is free; the chain checks.
TEST_F(AccessLoggerTest, ALogHeldByAnotherProgramIsSaidOnceAndItsLinesWrittenLater) {
  MakeDatabase(false);
  logger_.enabled = 1;
  {
    // LockHolder takes the log file's lock the way another program would.
    LockHolder holder(log_path_);
    ASSERT_TRUE(holder.Holding());
    logger_.LogEvent(db_path_.c_str(), "open", UString(), UString(), 1, nullptr, &blob_);
    EXPECT_EQ(std::string(logger_.held_text.c_str()),
              "Another program holds the access log " + log_path_ +
                  "; the line is kept and written with the next one");
    logger_.held_text.Clear();  // the application said it
    logger_.LogEvent(db_path_.c_str(), "update-record", UString(), UString("t"), 1, nullptr,
                     &blob_);
    EXPECT_TRUE(logger_.held_text.IsEmpty());
    EXPECT_EQ(logger_.warned, 0);
    // Both events' lines are kept in memory while nothing reaches the file, and warned stays 0
    // because a held log is not a failure.
    EXPECT_EQ(logger_.held_lines.lines.size(), 2u);
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(holder.LetGo(), 0);
  }
  // With the lock released, the next event writes the two kept lines first and then its own, in
  // event order.
  logger_.LogEvent(db_path_.c_str(), "delete-record", UString(), UString("t"), 1, nullptr, &blob_);
  EXPECT_TRUE(logger_.held_lines.lines.empty());
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Field(lines[0], "action"), "open");
  EXPECT_EQ(Field(lines[1], "action"), "update-record");
  EXPECT_EQ(Field(lines[2], "action"), "delete-record");
  AccessLogReadResult r;
  EXPECT_EQ(CheckLog(r), 0);
  EXPECT_EQ(r.tags_verified, 1u);
  // A single tag, on the last line, verifies and covers the two kept lines before it.
  EXPECT_EQ(r.covered, 2);
  EXPECT_EQ(logger_.warned, 0);
}

// The file log is off and the database is not open in this process, so the logger must take the
// database's lock itself to append to the ring.
TEST_F(AccessLoggerTest, RingEntryOfADatabaseNotOpenHereIsWrittenUnderItsLock) {
  MakeDatabase(true);
  logger_.LogEvent(db_path_.c_str(), "delete-record", UString("ann"), UString("t"), 1, "d", &blob_);
  logger_.auth_kind = "smartcard";
  logger_.LogEvent(db_path_.c_str(), "open", UString(), UString(), 0, nullptr, &blob_);

  gxDList<InFileLogEntry> entries;
  std::uint64_t last = 0;
  UString message;
  ASSERT_EQ(ReadRing(entries, last, message), 0) << message.c_str();
  ASSERT_EQ(entries.Count(), 2u);
  const InFileLogEntry& a = entries.head->data;
  EXPECT_EQ(a.sequence, 1u);
  // 4 is the index of "delete-record" in the event table and 1 that of "open". Unlock method 3 is
  // "rsa-key" and 4 is "smartcard".
  EXPECT_EQ(a.event_code, 4u);
  EXPECT_EQ(a.unlock_method, 3u);
  EXPECT_EQ(a.result, 1u);
  InFileLogKeys keys;
  ASSERT_EQ(keys.Derive(master_, id_), 1);
  unsigned char tag[32];
  ASSERT_EQ(InFileLogRing::SlotTag(keys, id_, UString("ann"), tag), 1);
  // The ring stores only the first 8 bytes of the slot name's keyed tag, never the name itself.
  EXPECT_EQ(std::memcmp(a.user_tag, tag, 8), 0);
  const InFileLogEntry& b = entries.tail->data;
  EXPECT_EQ(b.event_code, 1u);
  EXPECT_EQ(b.unlock_method, 4u);
  EXPECT_EQ(b.result, 0u);

  // The file log is off and the ring was written: no line, no journal left,
  // and the lock was given back.
  EXPECT_TRUE(ReadText(log_path_).empty());
  // No journal may be left, the lock count must return to 0 and no database may stay registered as
  // open.
  EXPECT_FALSE(IsJournalFile(JournalPath(db_path_.c_str()).c_str()));
  EXPECT_EQ(LockReferenceCount(db_path_.c_str()), 0);
  EXPECT_EQ(OpenDatabaseCount(), 0u);
}

// The database is open and registered in this process with a save begun, so the events are written
// as part of that save rather than under a fresh lock.
TEST_F(AccessLoggerTest, RingEntryOfADatabaseOpenHereJoinsItsSave) {
  MakeDatabase(true);
  gxDatabase db;
  ASSERT_EQ(db.Open(db_path_.c_str(), 1), 0);
  ASSERT_EQ(RegisterOpenDatabaseEntry(&db, nullptr, db_path_.c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(FindOpenDatabase(db_path_.c_str()), &db);
  ASSERT_EQ(BeginDatabaseSave(&db), 0);
  logger_.LogEvent(db_path_.c_str(), "update-record", UString(), UString("r"), 1, nullptr, &blob_);
  logger_.LogEvent(db_path_.c_str(), "undo", UString(), UString(), 1, nullptr, &blob_);
  EXPECT_EQ(EndDatabaseSave(&db), 0);

  gxDList<InFileLogEntry> entries;
  std::uint64_t last = 0;
  UString message;
  // Read through the open handle after EndDatabaseSave; 11 is the index of "undo".
  ASSERT_EQ(ReadInFileLog(&db, blob_, entries, last, message), 0) << message.c_str();
  EXPECT_EQ(last, 2u);
  EXPECT_EQ(entries.tail->data.event_code, 11u);
  UnregisterOpenDatabaseEntry(&db);
  db.Close();
  // Reopening after close shows both entries reached the file.
  EXPECT_EQ(RingCount(), 2u);
  EXPECT_TRUE(ReadText(log_path_).empty());
}

// A forked child takes the database's lock and holds it, playing another program.
TEST_F(AccessLoggerTest, RingOfADatabaseHeldByAnotherProgramIsSkippedAndNoted) {
  MakeDatabase(true);
  const std::string ring_before = RingBytes();
  int ready[2], done[2];
  // The ready pipe carries the child's lock result as 'y' or 'n'. The child then blocks reading
  // done until the parent closes its write end.
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  // Flushes stdio first so buffered output is not written twice by the child.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    close(done[1]);
    UString error;
    char c = LockDatabaseFile(db_path_.c_str(), error) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(done[0], &c, 1) < 0) _exit(3);
    // _exit skips exit handlers and the test framework's teardown in the child.
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  // Lets the holder go on every path, so a failed assertion cannot leave it
  // waiting on the pipe.
  struct ReleaseHolder {
    int& fd;
    pid_t pid;
    // fd refers to done[1], so setting it to -1 after the explicit close below keeps the
    // destructor from closing and waiting a second time.
    ~ReleaseHolder() {
      if (fd >= 0) {
        close(fd);
        waitpid(pid, nullptr, 0);
      }
    }
  } release{done[1], pid};
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  // The file log is off, yet the failed ring write still produces a signed file line whose detail
  // starts with the note, followed by the event's own detail.
  logger_.LogEvent(db_path_.c_str(), "add-record", UString(), UString("t"), 1, "3 fields", &blob_);
  EXPECT_EQ(RingBytes(), ring_before);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Field(lines[0], "detail"), "in-file log unavailable (The database " +
                                           std::string(AbsolutePath(db_path_.c_str()).c_str()) +
                                           " is open in another program); 3 fields");
  EXPECT_EQ(Field(lines[0], "action"), "add-record");
  EXPECT_EQ(Field(lines[0], "mac").size(), 64u);
  EXPECT_EQ(logger_.warned, 0);  // a ring that cannot be written is no file failure

  // With the file log on the event's own line is written, without a note.
  logger_.enabled = 1;
  logger_.LogEvent(db_path_.c_str(), "add-record", UString(), UString("t"), 1, "3 fields", &blob_);
  lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Field(lines[1], "detail"), "3 fields");

  // Closing the write end makes the child's read return, so it exits and its lock goes with it.
  close(done[1]);
  done[1] = -1;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(ready[0]);
  EXPECT_EQ(RingBytes(), ring_before);
  AccessLogReadResult r;
  EXPECT_EQ(CheckLog(r), 0);
  // Both lines carry tags that verify.
  EXPECT_EQ(r.tags_verified, 2u);

  // Once the other program is gone the ring is written again.
  logger_.LogEvent(db_path_.c_str(), "add-record", UString(), UString("t"), 1, nullptr, &blob_);
  EXPECT_EQ(RingCount(), 1u);
}

// Each case rebuilds the database and empties the log file. With the file log off, the only line
// written is the note line.
TEST_F(AccessLoggerTest, NotesWhenTheRingCannotBeWritten) {
  struct Case {
    const char* name;
    bool set_up;
    bool key;
    bool journal;
    std::string note;
  };
  const Case cases[] = {
      {"no key", true, false, false, "in-file log unavailable (no key)"},
      {"ring not set up", false, true, false,
       "in-file log unavailable (The in-file access log is not set up)"},
      {"interrupted save waiting", true, true, true,
       "in-file log unavailable (an interrupted save is waiting to be finished)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(log_path_, "");
    MakeDatabase(true, c.set_up);
    // A file at the journal path beginning with "GXDWAL01" makes the logger treat a save as
    // interrupted and waiting.
    if (c.journal) {
      WriteText(JournalPath(db_path_.c_str()).c_str(),
                std::string("GXDWAL01") + std::string(64, '\0'));
    }
    const std::string ring_before = RingBytes();
    logger_.LogEvent(db_path_.c_str(), "rekey", UString(), UString(), 1, nullptr,
                     c.key ? &blob_ : nullptr);
    EXPECT_EQ(RingBytes(), ring_before);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Field(lines[0], "detail"), c.note);
    // Without a key the mac is "-", one character long; with the blob it is 64 hex digits.
    EXPECT_EQ(Field(lines[0], "mac").size(), c.key ? 64u : 1u);
    // Removes the journal so the next case starts without one.
    unlink(JournalPath(db_path_.c_str()).c_str());
  }
}

TEST_F(AccessLoggerTest, ReadOnlyDatabaseLeavesAReadOnlyNote) {
  MakeDatabase(true);
  // Lets others read the directory and database but not write them, while the log file stays
  // writable for everyone.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(db_path_.c_str(), 0644), 0);
  WriteText(log_path_, "", 0666);
  ASSERT_EQ(chmod(log_path_.c_str(), 0666), 0);
  const std::string ring_before = RingBytes();
  // RunAsNobody runs the lambda as the nobody user and reports 99 when it cannot switch. The
  // lambda returns 0 only when no warning was raised.
  int code = RunAsNobody([&] {
    logger_.LogEvent(db_path_.c_str(), "update-record", UString(), UString("r"), 1, "why",
                     &blob_);
    return logger_.warned == 0 ? 0 : 1;
  });
  ASSERT_NE(code, 99) << "cannot switch to nobody";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(RingBytes(), ring_before);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  // The read-only note is followed by "; " and the event's own detail.
  EXPECT_EQ(Field(lines[0], "detail"), "in-file log unavailable (read-only); why");
}

// "self-destruct" is not in the event table and maps to 0, the same as "-", so neither may produce
// a ring entry.
TEST_F(AccessLoggerTest, EventsOutsideTheTableNeverReachTheRing) {
  MakeDatabase(true);
  logger_.enabled = 1;
  const std::string ring_before = RingBytes();
  // WriteFileEntry writes a file line only, with the given action and detail.
  logger_.WriteFileEntry(db_path_.c_str(), "self-destruct", UString(), UString(), 1,
                         "destroyed after too many failed opens", nullptr);
  logger_.LogEvent(db_path_.c_str(), "self-destruct", UString(), UString(), 1, nullptr, &blob_);
  logger_.LogEvent(db_path_.c_str(), "-", UString(), UString(), 1, nullptr, &blob_);
  EXPECT_EQ(RingBytes(), ring_before);
  std::vector<std::string> lines = LogLines();
  // Each of the three calls still writes a file line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Field(lines[0], "action"), "self-destruct");
  EXPECT_EQ(Field(lines[0], "detail"), "destroyed after too many failed opens");
}

// Uses a ring database with the file log on, one key that is not a key blob, and the real blob.
TEST_F(AccessLoggerTest, NoKeyMaterialReachesTheLog) {
  MakeDatabase(true);
  logger_.enabled = 1;
  const char kPassword[] = "correct horse battery staple";
  SecureBuffer v1_key;
  ASSERT_EQ(v1_key.Load(kPassword, sizeof(kPassword) - 1), 1);
  logger_.LogEvent(db_path_.c_str(), "open", UString(), UString(), 1, nullptr, &v1_key);
  logger_.LogEvent(db_path_.c_str(), "open", UString("ann"), UString(), 1, nullptr, &blob_);
  logger_.LogEvent(db_path_.c_str(), "add-record", UString("ann"), UString("t"), 1, nullptr,
                   &blob_);
  // With the file log switched off, the fourth event still adds a line, as the count of four below
  // shows.
  logger_.enabled = 0;
  logger_.LogEvent(db_path_.c_str(), "open", UString(), UString(), 1, nullptr, &v1_key);
  ASSERT_EQ(LogLines().size(), 4u);

  std::vector<std::string> secrets;
  secrets.push_back(kPassword);
  // Collects each subkey of the blob, the derived access-log key and both ring keys, alongside the
  // password.
  for (int k = 0; k < KeyBlob::kKeyCount; ++k) {
    const unsigned char* key = KeyBlobSubKey(blob_, k);
    secrets.push_back(std::string(reinterpret_cast<const char*>(key), 32));
  }
  unsigned char log_key[32];
  ASSERT_EQ(DeriveAccessLogKey(master_, 32, id_, 16, log_key), 1);
  secrets.push_back(std::string(reinterpret_cast<const char*>(log_key), 32));
  InFileLogKeys ring;
  ASSERT_EQ(ring.Derive(master_, id_), 1);
  secrets.push_back(std::string(reinterpret_cast<const char*>(ring.encryption), 32));
  secrets.push_back(std::string(reinterpret_cast<const char*>(ring.mac), 32));

  // The log is searched for both raw and hex forms. The database is binary, so it is searched only
  // for raw bytes.
  const std::string log = ReadText(log_path_);
  const std::string database = ReadText(db_path_);
  for (const std::string& s : secrets) {
    const std::string hex =
        crypto_test::ToHex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    // Any 8 consecutive bytes of a secret, raw or as hex, would be a leak.
    for (size_t i = 0; i + 8 <= s.size(); i += 4) {
      // Windows of 8 bytes start every 4 bytes and therefore overlap. The matching hex window is
      // 16 digits starting at 2*i.
      EXPECT_EQ(log.find(s.substr(i, 8)), std::string::npos);
      EXPECT_EQ(log.find(hex.substr(2 * i, 16)), std::string::npos);
      EXPECT_EQ(database.find(s.substr(i, 8)), std::string::npos);
    }
  }
}

}  // namespace

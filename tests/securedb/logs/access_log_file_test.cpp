// The access log file: locked appends from several processes, the chain of
// tags and the check that finds changed, removed and inserted lines.
#include "securedb/logs/access_log_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_labels.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/support/file_bytes.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

namespace {

const char kIdA[] = "0123456789abcdef0123456789abcdef";
const char kIdB[] = "fedcba9876543210fedcba9876543210";

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class AccessLogFileTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    path_ = dir_.File("access.log");
    for (int i = 0; i < 32; ++i) {
      key_a_[i] = static_cast<unsigned char>(i + 1);
      key_b_[i] = static_cast<unsigned char>(0xF0 - i);
    }
  }

  static AccessLogEntry Entry(const char* id, const char* action, const char* detail = "") {
    AccessLogEntry e;
    e.tool = "tulmora";
    e.file = "/data/vault.ehd";
    e.id = id;
    e.auth = "password";
    e.action = action;
    e.result = 1;
    e.detail = detail;
    return e;
  }

  // Appends and expects success.
  void Add(const char* id, const unsigned char* key, const char* detail = "") {
    UString error;
    ASSERT_EQ(AppendAccessLogLine(path_.c_str(), Entry(id, "open", detail), key, error), 0)
        << error.c_str();
  }

  int Check(const char* id, const unsigned char* key, AccessLogReadResult& r) {
    UString error;
    int result = ReadAccessLogFile(path_.c_str(), id, key, r, error);
    EXPECT_TRUE(result >= 0) << error.c_str();
    return result;
  }

  crypto_test::TempDir dir_;
  std::string path_;
  unsigned char key_a_[32];
  unsigned char key_b_[32];
};

TEST_F(AccessLogFileTest, SignedLinesChainAndVerify) {
  Add(kIdA, key_a_, "first");
  Add(kIdA, nullptr, "unsigned, no key");
  Add(kIdA, key_a_, "second");
  Add("", key_a_, "no id: unsigned");

  std::vector<std::string> lines = Lines(ReadText(path_));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("\tid=" + std::string(kIdA) + "\t"), std::string::npos);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 6), "\tmac=-");
  EXPECT_NE(lines[3].find("\tid=-\t"), std::string::npos);
  EXPECT_EQ(lines[3].substr(lines[3].size() - 6), "\tmac=-");

  // The first tag is HMAC(log key, 32 zero bytes | signed part), written as
  // 64 lowercase hex digits.
  size_t mac = lines[0].rfind("\tmac=");
  std::string signed_part = lines[0].substr(0, mac);
  std::string input(32, '\0');
  input += signed_part;
  unsigned char expected[32];
  ASSERT_EQ(HmacSha256(key_a_, 32, input.data(), input.size(), expected, 32), 0);
  EXPECT_EQ(lines[0].substr(mac + 5), crypto_test::ToHex(expected, 32));

  // The second signed tag covers the first tag and the unsigned line.
  size_t mac2 = lines[2].rfind("\tmac=");
  std::string input2(reinterpret_cast<const char*>(expected), 32);
  input2 += lines[1] + "\n" + lines[2].substr(0, mac2);
  unsigned char expected2[32];
  ASSERT_EQ(HmacSha256(key_a_, 32, input2.data(), input2.size(), expected2, 32), 0);
  EXPECT_EQ(lines[2].substr(mac2 + 5), crypto_test::ToHex(expected2, 32));

  AccessLogReadResult r;
  EXPECT_EQ(Check(kIdA, key_a_, r), 0);
  EXPECT_EQ(r.lines, 4);
  EXPECT_EQ(r.entries, 3u);
  EXPECT_EQ(r.tags_verified, 2u);
  EXPECT_EQ(r.covered, 1);
  EXPECT_EQ(r.trailing_unsigned, 0u);
  EXPECT_EQ(r.problems, 0);
  EXPECT_EQ(r.first_problem_line, 0u);

  // The wrong key makes every signed line a problem.
  EXPECT_EQ(Check(kIdA, key_b_, r), 1);
  EXPECT_EQ(r.problems, 2);
  EXPECT_EQ(r.first_problem_line, 1u);
}

TEST_F(AccessLogFileTest, EditingOneCharacterOfASignedLineReportsExactlyThatLine) {
  for (int i = 0; i < 6; ++i) {
    Add(kIdA, key_a_, ("event " + std::to_string(i)).c_str());
    Add(kIdB, key_b_, ("event " + std::to_string(i)).c_str());
  }
  const std::vector<std::string> good = Lines(ReadText(path_));
  ASSERT_EQ(good.size(), 12u);
  for (size_t victim = 0; victim < good.size(); ++victim) {
    SCOPED_TRACE(victim);
    std::vector<std::string> lines = good;
    size_t pos = lines[victim].find("\tdetail=event ") + 14;
    lines[victim][pos] = 'X';  // the event number of this line
    WriteText(path_, Join(lines));
    const bool of_a = victim % 2 == 0;
    AccessLogReadResult r;
    EXPECT_EQ(Check(of_a ? kIdA : kIdB, of_a ? key_a_ : key_b_, r), 1);
    EXPECT_EQ(r.problems, 1);
    EXPECT_EQ(r.first_problem_line, victim + 1);
    EXPECT_STREQ(r.first_problem_text.c_str(),
                 "tag does not match: this line or an earlier line of this file was changed, "
                 "removed or inserted");
    EXPECT_EQ(r.tags_verified, 5u);
    // The other database is not affected.
    EXPECT_EQ(Check(of_a ? kIdB : kIdA, of_a ? key_b_ : key_a_, r), 0);
    EXPECT_EQ(r.tags_verified, 6u);
  }
}

TEST_F(AccessLogFileTest, RemovedInsertedAndChangedUnsignedLinesBreakTheNextSignedLine) {
  Add(kIdA, key_a_, "a1");     // 1
  Add(kIdB, key_b_, "b1");     // 2
  Add(kIdA, nullptr, "a2 u");  // 3
  Add(kIdA, key_a_, "a3");     // 4
  Add(kIdB, key_b_, "b2");     // 5
  Add(kIdA, key_a_, "a4");     // 6
  const std::vector<std::string> good = Lines(ReadText(path_));
  ASSERT_EQ(good.size(), 6u);

  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int problems_a;
    unsigned first_a;
    const char* text_a;
  };
  std::vector<std::string> removed_a1 = good;
  removed_a1.erase(removed_a1.begin());
  std::vector<std::string> removed_last_a = good;
  removed_last_a.pop_back();
  std::vector<std::string> changed_unsigned = good;
  changed_unsigned[2].replace(changed_unsigned[2].find("a2 u"), 4, "a2 U");
  std::vector<std::string> inserted = good;
  inserted.insert(inserted.begin() + 3, good[2]);
  std::vector<std::string> foreign = good;
  foreign.insert(foreign.begin() + 1, "not a log line at all");
  std::vector<std::string> bad_tag = good;
  bad_tag[3] = bad_tag[3].substr(0, bad_tag[3].rfind("\tmac=")) + "\tmac=xyz";
  std::vector<std::string> blank = good;
  blank.insert(blank.begin() + 2, "");

  const char* kMismatch =
      "tag does not match: this line or an earlier line of this file was changed, removed or "
      "inserted";
  const Case cases[] = {
      {"A's first line removed", removed_a1, 1, 3, kMismatch},
      {"A's last line removed (unnoticed)", removed_last_a, 0, 0, ""},
      {"unsigned line changed", changed_unsigned, 1, 4, kMismatch},
      {"unsigned line inserted", inserted, 1, 5, kMismatch},
      {"line of no log", foreign, 1, 2, "line is not an VSLOG1 entry"},
      {"tag that is no hex", bad_tag, 2, 4, kMismatch},
      {"blank line", blank, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(path_, Join(c.lines));
    AccessLogReadResult r;
    EXPECT_EQ(Check(kIdA, key_a_, r), c.problems_a != 0 ? 1 : 0);
    EXPECT_EQ(r.problems, c.problems_a);
    EXPECT_EQ(r.first_problem_line, c.first_a);
    EXPECT_STREQ(r.first_problem_text.c_str(), c.text_a);
    EXPECT_EQ(r.lines, static_cast<int>(c.lines.size()));
    // B's lines verify unless a line of no database stands in the file.
    int b = Check(kIdB, key_b_, r);
    EXPECT_EQ(r.tags_verified, 2u);
    EXPECT_EQ(b, std::string(c.name) == "line of no log" ? 1 : 0);
  }
}

TEST_F(AccessLogFileTest, AppendSkipsAnUndecodableTagAndCountsTrailingUnsigned) {
  Add(kIdA, key_a_, "a1");
  std::vector<std::string> lines = Lines(ReadText(path_));
  lines.push_back(lines[0].substr(0, lines[0].rfind("\tmac=")) + "\tmac=12ab");
  WriteText(path_, Join(lines));
  Add(kIdA, key_a_, "a3");  // chained to a1's tag: the bad tag is passed over
  Add(kIdA, nullptr, "a4");
  Add(kIdA, nullptr, "a5");

  AccessLogReadResult r;
  EXPECT_EQ(Check(kIdA, key_a_, r), 1);
  EXPECT_EQ(r.problems, 1);
  EXPECT_EQ(r.first_problem_line, 2u);
  EXPECT_EQ(r.tags_verified, 2u);
  EXPECT_EQ(r.entries, 5u);
  EXPECT_EQ(r.trailing_unsigned, 2u);
  EXPECT_EQ(r.covered, 0);
}

TEST_F(AccessLogFileTest, FourProcessesAppendingAtOnceKeepEveryLineAndTheChain) {
  constexpr int kWriters = 4;
  constexpr int kLines = 50;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) != 0) _exit(3);  // wait until the parent closes the pipe
      for (int i = 0; i < kLines; ++i) {
        std::string detail = "writer " + std::to_string(w) + " line " + std::to_string(i);
        UString error;
        if (AppendAccessLogLine(path_.c_str(), Entry(kIdA, "update-record", detail.c_str()),
                                key_a_, error) != 0)
          _exit(1);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(start[0]);
  close(start[1]);  // all writers start together
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::vector<std::string> lines = Lines(ReadText(path_));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kLines; ++i) {
      std::string want = "\tdetail=writer " + std::to_string(w) + " line " + std::to_string(i) +
                         "\tmac=";
      int found = 0;
      for (const auto& l : lines) found += l.find(want) != std::string::npos;
      EXPECT_EQ(found, 1) << want;
    }
  }
  AccessLogReadResult r;
  EXPECT_EQ(Check(kIdA, key_a_, r), 0) << r.first_problem_line;
  EXPECT_EQ(r.entries, static_cast<unsigned>(kWriters * kLines));
  EXPECT_EQ(r.tags_verified, static_cast<unsigned>(kWriters * kLines));
  EXPECT_EQ(r.problems, 0);
}

// Another program that keeps the whole-file lock never freezes the append:
// it tries for its bound, keeps the line, and says so; later tries while
// lines are kept are short. Once the lock is let go the kept lines are
// written first, unsigned with their id, and the next signed line covers
// them: the chain checks.
TEST_F(AccessLogFileTest, AnAppendWhileAnotherProgramHoldsTheLogKeepsTheLineForTheNext) {
  using Clock = std::chrono::steady_clock;
  // Room for a loaded machine: the bound is what matters, not its last
  // millisecond.
  const auto slack = std::chrono::milliseconds(1500);
  Add(kIdA, key_a_, "before");
  LockHolder holder(path_);
  ASSERT_TRUE(holder.Holding());
  const std::string held_text = "Another program holds the access log " + path_;

  AccessLogHeldLines held;
  UString error;
  auto start = Clock::now();
  EXPECT_EQ(AppendAccessLogLine(path_.c_str(), Entry(kIdA, "open", "kept 1"), key_a_, error, &held),
            kAccessLogLineKept);
  auto took = Clock::now() - start;
  EXPECT_GE(took, kAccessLogLockWait);
  EXPECT_LT(took, kAccessLogLockWait + slack);
  EXPECT_EQ(std::string(error.c_str()), held_text + "; the line is kept and written with the next one");

  start = Clock::now();
  EXPECT_EQ(AppendAccessLogLine(path_.c_str(), Entry(kIdA, "update-record", "kept 2"), key_a_,
                                error, &held),
            kAccessLogLineKept);
  EXPECT_LT(Clock::now() - start, kAccessLogHeldLockWait + slack);
  ASSERT_EQ(held.lines.size(), 2u);

  // With nowhere to keep it, the line is said lost.
  start = Clock::now();
  EXPECT_EQ(AppendAccessLogLine(path_.c_str(), Entry(kIdA, "open", "lost"), key_a_, error), -1);
  EXPECT_LT(Clock::now() - start, kAccessLogLockWait + slack);
  EXPECT_EQ(std::string(error.c_str()), held_text + "; the line was not written");
  EXPECT_EQ(Lines(ReadText(path_)).size(), 1u);

  EXPECT_EQ(holder.LetGo(), 0);
  EXPECT_EQ(AppendAccessLogLine(path_.c_str(), Entry(kIdA, "open", "after"), key_a_, error, &held),
            0)
      << error.c_str();
  EXPECT_TRUE(held.lines.empty());
  const std::vector<std::string> lines = Lines(ReadText(path_));
  ASSERT_EQ(lines.size(), 4u);
  const char* details[] = {"before", "kept 1", "kept 2", "after"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(lines[i].find("\tdetail=" + std::string(details[i]) + "\t"), std::string::npos)
        << lines[i];
    EXPECT_NE(lines[i].find("\tid=" + std::string(kIdA) + "\t"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - 6) == "\tmac=-", i == 1 || i == 2) << lines[i];
  }
  AccessLogReadResult r;
  EXPECT_EQ(Check(kIdA, key_a_, r), 0) << r.first_problem_text.c_str();
  EXPECT_EQ(r.entries, 4u);
  EXPECT_EQ(r.tags_verified, 2u);
  EXPECT_EQ(r.covered, 2);
  EXPECT_EQ(r.trailing_unsigned, 0u);
}

TEST_F(AccessLogFileTest, NewLogFileAndFoldersAreOwnerOnly) {
  const char* saved = std::getenv("HOME");
  std::string saved_home = saved != nullptr ? saved : "";
  mode_t old_mask = umask(0);

  setenv("HOME", dir_.path().c_str(), 1);
  UString path = AccessLogFilePath(".tulmora");
  EXPECT_EQ(std::string(path.c_str()), dir_.path() + "/.tulmora/logs/access.log");
  EXPECT_EQ(ModeOf(dir_.path() + "/.tulmora"), 0700u);
  EXPECT_EQ(ModeOf(dir_.path() + "/.tulmora/logs"), 0700u);
  UString error;
  EXPECT_EQ(AppendAccessLogLine(path.c_str(), Entry(kIdA, "open"), nullptr, error), 0);
  EXPECT_EQ(ModeOf(path.c_str()), 0600u);

  for (int unset = 0; unset < 2; ++unset) {
    if (unset) {
      unsetenv("HOME");
    } else {
      setenv("HOME", "", 1);
    }
    EXPECT_TRUE(AccessLogFilePath(".tulmora").IsEmpty());
  }
  umask(old_mask);
  if (saved != nullptr) {
    setenv("HOME", saved_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

TEST_F(AccessLogFileTest, FailuresNameTheirCause) {
  UString error("stale");
  EXPECT_EQ(AppendAccessLogLine("", Entry(kIdA, "open"), key_a_, error), -1);
  EXPECT_STREQ(error.c_str(), "No access log file name");
  EXPECT_EQ(AppendAccessLogLine(nullptr, Entry(kIdA, "open"), key_a_, error), -1);
  EXPECT_STREQ(error.c_str(), "No access log file name");

  std::string missing = dir_.File("no/such/folder/access.log");
  EXPECT_EQ(AppendAccessLogLine(missing.c_str(), Entry(kIdA, "open"), key_a_, error), -1);
  EXPECT_EQ(std::string(error.c_str()), "Cannot open the access log " + missing);

  AccessLogReadResult r;
  EXPECT_EQ(ReadAccessLogFile(missing.c_str(), kIdA, key_a_, r, error), -1);
  EXPECT_EQ(std::string(error.c_str()), "Cannot open the access log " + missing);

  // A folder in place of the file cannot be read before a signed append.
  std::string folder = dir_.File("folder.log");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(ReadAccessLogFile(folder.c_str(), kIdA, key_a_, r, error), -1);
  EXPECT_STREQ(error.c_str(), "Cannot read the access log");
}

TEST_F(AccessLogFileTest, AWriteThatFailsHalfWayLeavesNoPartialLine) {
  Add(kIdA, key_a_, "kept");
  const std::string before = ReadText(path_);
  int code = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = before.size() + 40;  // room for part of a line only
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    UString error;
    if (AppendAccessLogLine(path_.c_str(), Entry(kIdA, "open", "too long"), key_a_, error) != -1)
      return 3;
    return std::string(error.c_str()) == "Cannot write to the access log " + path_ ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadText(path_), before);
  Add(kIdA, key_a_, "next");
  AccessLogReadResult r;
  EXPECT_EQ(Check(kIdA, key_a_, r), 0);
  EXPECT_EQ(r.tags_verified, 2u);
}

TEST_F(AccessLogFileTest, LogKeyIsTheKbkdfOfTheMasterKeyAndId) {
  unsigned char master[32];
  unsigned char id[16];
  for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(3 * i);
  for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(200 - i);
  unsigned char key[32];
  ASSERT_EQ(DeriveAccessLogKey(master, 32, id, 16, key), 1);
  // SP 800-108 counter mode, one block: HMAC(master, 00000001 | label | 00 |
  // id | 00000100).
  std::string input("\0\0\0\1", 4);
  input += crypto_labels::kAccessLogLabel;
  input += std::string(1, '\0');
  input.append(reinterpret_cast<const char*>(id), 16);
  input += std::string("\0\0\1\0", 4);
  unsigned char expected[32];
  ASSERT_EQ(HmacSha256(master, 32, input.data(), input.size(), expected, 32), 0);
  EXPECT_EQ(crypto_test::ToHex(key, 32), crypto_test::ToHex(expected, 32));

  std::memset(key, 0x77, sizeof(key));
  EXPECT_EQ(DeriveAccessLogKey(master, 31, id, 16, key), 0);
  EXPECT_EQ(crypto_test::ToHex(key, 32), std::string(64, '0'));
  EXPECT_EQ(DeriveAccessLogKey(nullptr, 32, id, 16, key), 0);
}

}  // namespace

namespace {

// A log whose last line lacks its line feed (a damaged file, or one written
// by something else) must not swallow the next line: the appended line
// stands on its own and verifies, for signed and unsigned lines
// (fuzz/regressions/access_log_fuzz).
TEST_F(AccessLogFileTest, AnAppendAfterALastLineWithoutALineFeedStartsANewLine) {
  for (const unsigned char* key : {static_cast<const unsigned char*>(key_a_),
                                   static_cast<const unsigned char*>(nullptr)}) {
    WriteText(path_, "VSLOG1\ttime=2026-01-01T00:00:00Z\tpartial line");
    Add(kIdA, key, "after the partial line");
    const std::vector<std::string> lines = Lines(ReadText(path_));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "VSLOG1\ttime=2026-01-01T00:00:00Z\tpartial line");
    EXPECT_EQ(lines[1].compare(0, 7, "VSLOG1\t"), 0) << lines[1];
    AccessLogReadResult r;
    EXPECT_EQ(Check(kIdA, key_a_, r), 1);
    EXPECT_EQ(r.lines, 2);
    EXPECT_EQ(r.problems, 1);  // the partial line only
    EXPECT_EQ(r.first_problem_line, 1u);
    EXPECT_EQ(r.entries, 1u);
    EXPECT_EQ(r.tags_verified, key != nullptr ? 1u : 0u);
    EXPECT_EQ(r.trailing_unsigned, key != nullptr ? 0u : 1u);
  }
  // A file that ends in a line feed gets no empty line.
  WriteText(path_, "");
  Add(kIdA, key_a_, "one");
  Add(kIdA, key_a_, "two");
  EXPECT_EQ(Lines(ReadText(path_)).size(), 2u);
  EXPECT_EQ(ReadText(path_).find("\n\n"), std::string::npos);
}

}  // namespace

namespace {

const char kIdC[] = "00112233445566778899aabbccddeeff";

// Appends raw text to the log, as another program or a damaged file would
// leave it.
void AppendRaw(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// A well-formed line of a database that is not checked here, about 200
// bytes.
std::string ForeignLine(int n) {
  return "VSLOG1\ttime=2026-01-01T00:00:00Z\tuser=u\thost=h\tpid=1\ttool=other\tfile=/x/" +
         std::to_string(n) + ".ehd\tid=99999999999999999999999999999999\tauth=password\tslot=-" +
         "\taction=update-record\trecord=r" + std::to_string(n) + "\tresult=ok\tdetail=-\tmac=-";
}

// Several databases write one large log, with much of another program's
// lines, lines longer than a read, a long line of zero bytes, unsigned
// lines and a line whose tag does not decode between them: each append
// finds its chain's end from the file's end, and every chain still verifies
// in file order.
TEST_F(AccessLogFileTest, ChainsOfSeveralDatabasesVerifyAfterAppendsToALargeLog) {
  unsigned char key_c[32];
  for (int i = 0; i < 32; ++i) key_c[i] = static_cast<unsigned char>(0x55 ^ i);
  const char* ids[] = {kIdA, kIdB, kIdC};
  const unsigned char* keys[] = {key_a_, key_b_, key_c};
  unsigned signed_lines[3] = {0, 0, 0};
  unsigned unsigned_lines[3] = {0, 0, 0};
  std::string filler;
  for (int n = 0; n < 5000; ++n) filler += ForeignLine(n) + "\n";  // about 1 MB
  for (int round = 0; round < 6; ++round) {
    for (int d = 0; d < 3; ++d) {
      // Database C has no line before the third round: its first signed
      // line reads the whole file.
      if (d == 2 && round < 3) continue;
      Add(ids[d], keys[d], ("round " + std::to_string(round)).c_str());
      ++signed_lines[d];
      if ((round + d) % 2 == 0) {
        Add(ids[d], nullptr, "unsigned");  // covered by the database's next signed line
        ++unsigned_lines[d];
      }
    }
    switch (round) {
      case 0:
        AppendRaw(path_, filler);
        break;
      case 1:
        // A line of 3 MiB that begins with the line tag but belongs to no
        // database, and 2 MiB of zero bytes ended by a line feed.
        AppendRaw(path_, "VSLOG1\tdetail=" + std::string(3 << 20, 'x') + "\n");
        AppendRaw(path_, std::string(2 << 20, '\0') + "\n");
        break;
      case 2: {
        // A's line with a tag that does not decode: the chain passes over it.
        std::vector<std::string> lines = Lines(ReadText(path_));
        std::string a_line;
        for (const std::string& l : lines) {
          if (l.find(std::string("\tid=") + kIdA) != std::string::npos) a_line = l;
        }
        ASSERT_FALSE(a_line.empty());
        AppendRaw(path_, a_line.substr(0, a_line.rfind("\tmac=")) + "\tmac=not-hex\n");
        break;
      }
      default:
        // Cut inside a line: a line that is not well formed, ended by the
        // line feed the next append writes first.
        AppendRaw(path_, filler.substr(0, 100000));
        break;
    }
  }
  // The lines that are not well formed count for every database: the long
  // line without a tag field, the zero bytes, the three cut lines.
  const int malformed = 5;
  for (int d = 0; d < 3; ++d) {
    AccessLogReadResult r;
    Check(ids[d], keys[d], r);
    EXPECT_EQ(r.tags_verified, signed_lines[d]) << ids[d];
    EXPECT_EQ(r.problems, malformed + (d == 0 ? 1 : 0)) << ids[d];  // and A's undecodable tag
    EXPECT_EQ(r.covered + static_cast<int>(r.trailing_unsigned),
              static_cast<int>(unsigned_lines[d]))
        << ids[d];
  }
  EXPECT_GT(ReadText(path_).size(), 6u << 20);  // with the long lines
}

// Whatever lies in the file, the line an append signs verifies when the
// file is walked in file order: the end of the chain found from the file's
// end is the one the walk from the start finds. The files mix signed and
// unsigned lines of two databases, lines whose tag does not decode,
// changed, empty and badly formed lines, lines that cross the reads' edges
// and a last line without its line feed.
TEST_F(AccessLogFileTest, TheChainsEndFoundFromTheEndIsTheOneTheWalkFromTheStartFinds) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    WriteText(path_, "");
    unsigned state = seed;
    auto next = [&state](unsigned n) {
      state = state * 1103515245u + 12345u;
      return (state >> 16) % n;
    };
    for (int step = 0; step < 40; ++step) {
      const unsigned what = next(9);
      const char* id = next(2) == 0 ? kIdA : kIdB;
      const unsigned char* key = id == kIdA ? key_a_ : key_b_;
      if (what <= 2) {
        Add(id, key, "signed");
      } else if (what == 3) {
        Add(id, nullptr, "unsigned");
      } else if (what == 4) {
        AppendRaw(path_, std::string("VSLOG1\tid=") + id + "\tdetail=x\tmac=" +
                             std::string(64, 'g') + "\n");
      } else if (what == 5) {
        AppendRaw(path_, "\n" + std::string(next(3) == 0 ? 70000 : 40, 'y') + "\n");
      } else if (what == 6) {
        std::string block;
        const unsigned lines = 1 + next(200);
        for (unsigned i = 0; i < lines; ++i) block += ForeignLine(static_cast<int>(i)) + "\n";
        AppendRaw(path_, block);
      } else if (what == 7) {
        // A signed line of the id changed in its text (its tag kept).
        std::vector<std::string> lines = Lines(ReadText(path_));
        for (std::string& l : lines) {
          if (l.find(std::string("\tid=") + id) != std::string::npos &&
              l.find("\tdetail=signed") != std::string::npos) {
            l.replace(l.find("\tdetail=signed"), 14, "\tdetail=SIGNED");
            break;
          }
        }
        WriteText(path_, Join(lines));
      } else {
        AppendRaw(path_, "VSLOG1\ttime=2026\tno line feed");
      }
    }
    for (const char* id : {kIdA, kIdB}) {
      const unsigned char* key = id == kIdA ? key_a_ : key_b_;
      AccessLogReadResult before;
      Check(id, key, before);
      Add(id, key, "the last");
      AccessLogReadResult after;
      Check(id, key, after);
      EXPECT_EQ(after.tags_verified, before.tags_verified + 1) << id;
      EXPECT_EQ(after.problems, before.problems) << id;
      EXPECT_EQ(after.trailing_unsigned, 0u) << id;
      EXPECT_EQ(after.covered, before.covered + static_cast<int>(before.trailing_unsigned)) << id;
    }
  }
}

// The file has no size limit for appends: past 4 GiB (here mostly a hole of
// zero bytes) appends go on and chain, since an append never holds the
// file. The check reads the file whole and cannot read one of 4 GiB: it
// says so, and the lines after the hole verify once read on their own.
TEST_F(AccessLogFileTest, AppendsGoOnPastFourGiBWhereTheCheckCannotReadTheFile) {
  {
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const off_t hole = (off_t{4} << 30) + 4096;
    if (ftruncate(fd, hole) != 0) {
      close(fd);
      GTEST_SKIP() << "no room for a sparse file of 4 GiB here";
    }
    close(fd);
  }
  Add(kIdA, key_a_, "a1");  // reads back to the start once: A has no line yet
  Add(kIdA, nullptr, "a2 unsigned");
  Add(kIdA, key_a_, "a3");
  Add(kIdA, key_a_, "a4");

  AccessLogReadResult r;
  UString error;
  EXPECT_EQ(ReadAccessLogFile(path_.c_str(), kIdA, key_a_, r, error), -1);
  EXPECT_STREQ(error.c_str(), "Cannot read the access log");

  // The lines after the hole, on their own.
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  const std::int64_t hole = (std::int64_t{4} << 30) + 4096;
  const std::vector<unsigned char> tail =
      ReadBytes(path_, hole, static_cast<std::size_t>(st.st_size - hole));
  const std::string text(tail.begin(), tail.end());
  ASSERT_EQ(text[0], '\n');  // the appended lines begin on a line of their own
  EXPECT_EQ(Lines(text.substr(1)).size(), 4u);
  const std::string tail_path = dir_.File("tail.log");
  WriteText(tail_path, text.substr(1));
  EXPECT_EQ(ReadAccessLogFile(tail_path.c_str(), kIdA, key_a_, r, error), 0);
  EXPECT_EQ(r.tags_verified, 3u);
  EXPECT_EQ(r.covered, 1);
}

}  // namespace

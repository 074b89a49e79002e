// A database whose pair a file-sync program replaces by another version
// while a program has it open and its journal still holds saves that were
// written back, and the program then ends by a signal (SIGKILL, or the
// SIGTERM of a logout), before or after it noticed the replacement. The
// next open leaves the replacing version byte for byte as it is; a journal
// the program left (it ended before it noticed) is set aside, said as the
// journal of the version it was written for with the saves the replacing
// one lacks; once noticed, the journal made for the replaced files is gone
// at once, and the copy kept then holds every acknowledged save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "securedb/saving/files/database_files_check.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/recovery/journal_set_aside.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/saving/journal_binding_fixture.h"

namespace {

using bindtest::Bytes;
using bindtest::PutBytes;
using bindtest::Titles;

struct Case {
  const char* name;
  int signal;
  bool noticed;
};

class ReplacedWhileOpenTest : public crypto_test::CryptoTest,
                              public ::testing::WithParamInterface<Case> {
 protected:
  void TearDown() override {
    while (LockReferenceCount(data_.c_str()) > 0) UnlockDatabaseFile(data_.c_str());
  }
  crypto_test::TempDir dir_;
  std::string data_ = dir_.File("vault.ehd");
};

// Reads exactly n bytes from fd (false at the end or on an error).
bool ReadAllOf(int fd, void* buffer, std::size_t n) {
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

TEST_P(ReplacedWhileOpenTest, TheReplacingVersionStaysAndNoAcknowledgedSaveIsLost) {
  const Case c = GetParam();
  unsigned char master[32];
  for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(7 * i + 3);
  SecureBuffer key;
  ASSERT_TRUE(bindtest::MakeDatabase(data_, master, {"r0"}, key));

  // The other version: a copy taken now that goes its own way elsewhere.
  const std::string other = dir_.File("other.ehd");
  PutBytes(other, Bytes(data_));
  PutBytes(bindtest::IndexOf(other), Bytes(bindtest::IndexOf(data_)));
  {
    bindtest::OpenDatabase open(other, key);
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open.Save({"other-1", "other-2"}), 0);
  }

  // The program: opens the database as the open road does, saves three
  // times, telling each acknowledged save; then, told to, looks at its
  // files as a command does before it acts and keeps a copy of the
  // database as the open files hold it, and tells where; then waits to be
  // ended.
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  const std::string data = data_;
  const pid_t pid = fork();
  if (pid == 0) {
    close(to_child[1]);
    close(from_child[0]);
    DatabaseOpenLock lock;
    if (lock.Prepare(data.c_str()) != 0 || !lock.MayOpenWritable()) _exit(2);
    bindtest::OpenDatabase open(data, key);
    if (!open.ok()) _exit(3);
    lock.Release();
    for (int k = 1; k <= 3; ++k) {
      if (open.Save({"s" + std::to_string(k)}) != 0) _exit(4);
      const char ack = static_cast<char>('0' + k);
      if (write(from_child[1], &ack, 1) != 1) _exit(5);
    }
    char go = 0;
    if (!ReadAllOf(to_child[0], &go, 1)) _exit(6);
    const DatabaseFilesChange change = CheckRegisteredDatabaseFiles(open.db()->DataFile());
    UString kept;
    UString reason;
    if (!change.FilesGone() || KeepOpenDatabaseCopy(open.db(), KeptCopyRequest(), kept, reason) != 0) _exit(7);
    const std::string told = kept.c_str();
    const std::uint32_t n = static_cast<std::uint32_t>(told.size());
    if (write(from_child[1], &n, sizeof n) != sizeof n ||
        write(from_child[1], told.data(), n) != static_cast<ssize_t>(n)) {
      _exit(8);
    }
    for (;;) pause();
  }
  close(to_child[0]);
  close(from_child[1]);
  char acks[3] = {};
  ASSERT_TRUE(ReadAllOf(from_child[0], acks, 3)) << "the program did not acknowledge its saves";
  EXPECT_TRUE(IsJournalFile((data_ + ".jnl").c_str()))
      << "the saves were written back and remain in the journal";

  // The sync program renames the other version over the pair.
  ASSERT_EQ(std::rename(bindtest::IndexOf(other).c_str(), bindtest::IndexOf(data_).c_str()), 0);
  ASSERT_EQ(std::rename(other.c_str(), data_.c_str()), 0);
  const std::string replacing_data = Bytes(data_);
  const std::string replacing_index = Bytes(bindtest::IndexOf(data_));

  std::string kept;
  if (c.noticed) {
    const char go = 'g';
    ASSERT_EQ(write(to_child[1], &go, 1), 1);
    std::uint32_t n = 0;
    ASSERT_TRUE(ReadAllOf(from_child[0], &n, sizeof n)) << "the program did not keep a copy";
    kept.resize(n);
    ASSERT_TRUE(ReadAllOf(from_child[0], &kept[0], n));
  }
  kill(pid, c.signal);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  close(to_child[1]);
  close(from_child[0]);

  // The next open.
  DatabaseOpenLock lock;
  EXPECT_EQ(lock.Prepare(data_.c_str()), 0) << lock.RecoveryText().c_str();
  EXPECT_TRUE(lock.MayOpenWritable());
  const std::string moved_to(lock.SetAsideJournalPath().c_str());
  if (c.noticed) {
    // Given up when the replacement was noticed: nothing is set aside, and
    // nothing calls the program's own saves another version's.
    EXPECT_TRUE(moved_to.empty()) << moved_to;
    EXPECT_FALSE(std::filesystem::exists(data_ + ".jnl"));
    EXPECT_EQ(std::string(lock.RecoveryText().c_str()).find("journal"), std::string::npos)
        << lock.RecoveryText().c_str();
    lock.Release();
    EXPECT_EQ(Bytes(data_), replacing_data);
    std::string problem;
    EXPECT_EQ(Titles(data_, key, &problem), "other-1,other-2,r0") << problem;
    EXPECT_EQ(Titles(kept, key, &problem), "r0,s1,s2,s3") << problem;
    return;
  }
  ASSERT_FALSE(moved_to.empty()) << "the journal made for the replaced files is set aside";
  gxJournalFacts facts;
  ASSERT_EQ(gxJournal::Examine(moved_to.c_str(), data_.c_str(), bindtest::IndexOf(data_).c_str(),
                               facts),
            0);
  EXPECT_EQ(std::string(lock.RecoveryText().c_str()),
            std::string(JournalSetAsideText(data_.c_str(), JournalMisfit::kOtherVersion, facts,
                                            UString(), UString(moved_to.c_str()))
                            .c_str()));
  // The saves it holds are this version's, which the replacing one lacks.
  EXPECT_NE(std::string(lock.RecoveryText().c_str())
                .find("3 complete saves that this database does not have: the changes made in "
                      "the version it was written for."),
            std::string::npos)
      << lock.RecoveryText().c_str();
  EXPECT_TRUE(std::filesystem::exists(moved_to));
  lock.Release();
  EXPECT_EQ(Bytes(data_), replacing_data);
  EXPECT_EQ(Bytes(bindtest::IndexOf(data_)), replacing_index);
  std::string problem;
  EXPECT_EQ(Titles(data_, key, &problem), "other-1,other-2,r0") << problem;
}

const Case kCases[] = {
    {"KilledBeforeItNoticed", SIGKILL, false},
    {"TerminatedBeforeItNoticed", SIGTERM, false},
    {"KilledAfterItNoticedAndKeptACopy", SIGKILL, true},
    {"TerminatedAfterItNoticedAndKeptACopy", SIGTERM, true},
};

INSTANTIATE_TEST_SUITE_P(Ends, ReplacedWhileOpenTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

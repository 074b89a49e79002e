#include "storage/file_handle.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "storage/gx_database.h"
#include "tests/support/temp_dir.h"

namespace {

using FileHandleTest = TempDirTest;

TEST_F(FileHandleTest, NullHandleResults) {
  char buf[4];
  EXPECT_EQ(gxFileClose(nullptr), 0);
  EXPECT_EQ(gxFileRead(nullptr, buf, 4), 0u);
  EXPECT_EQ(gxFileReadAt(nullptr, buf, 4, 0), 0u);
  EXPECT_EQ(gxFileWrite(nullptr, buf, 4), 0u);
  EXPECT_EQ(gxFileWriteAt(nullptr, buf, 4, 0), 0u);
  EXPECT_EQ(gxFileSeek(nullptr, 0, gxSeekStart), -1);
  EXPECT_EQ(gxFileTell(nullptr), -1);
  EXPECT_EQ(gxFileSetSize(nullptr, 0), 1);
  EXPECT_EQ(gxFileExtend(nullptr, 0), 1);
  EXPECT_EQ(gxFileFlush(nullptr), 0);
  EXPECT_EQ(gxFileLockByte(nullptr), -1);
  EXPECT_EQ(gxFileUnlockByte(nullptr), -1);
}

TEST_F(FileHandleTest, WriteAndReadAtPositionAndAtOffset) {
  std::string p = Path("data.bin");
  gxFileHandle* h = gxFileCreate(p.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gxFileTell(h), 0);
  EXPECT_EQ(gxFileWrite(h, "abcdef", 6), 6u);
  EXPECT_EQ(gxFileTell(h), 6);
  // A transfer at an explicit offset leaves the position alone.
  EXPECT_EQ(gxFileWriteAt(h, "XY", 2, 2), 2u);
  EXPECT_EQ(gxFileTell(h), 6);
  EXPECT_EQ(gxFileWrite(h, "gh", 2), 2u);
  EXPECT_EQ(gxFileTell(h), 8);

  char buf[16] = {};
  EXPECT_EQ(gxFileReadAt(h, buf, 3, 1), 3u);
  EXPECT_EQ(std::string(buf, 3), "bXY");
  EXPECT_EQ(gxFileTell(h), 8);
  EXPECT_EQ(gxFileSeek(h, 4, gxSeekStart), 4);
  EXPECT_EQ(gxFileRead(h, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "efgh");
  EXPECT_EQ(gxFileTell(h), 8);
  EXPECT_EQ(gxFileClose(h), 0);
  EXPECT_EQ(ReadText(p), "abXYefgh");
}

TEST_F(FileHandleTest, ReadPastEndReturnsWhatExistsAndKeepsRest) {
  std::string p = Path("short.bin");
  WriteText(p, "12345");
  gxFileHandle* h = gxFileOpen(p.c_str(), 0);
  ASSERT_NE(h, nullptr);
  char buf[10];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(gxFileReadAt(h, buf, sizeof buf, 3), 2u);
  EXPECT_EQ(std::string(buf, sizeof buf), "45########");
  EXPECT_EQ(gxFileReadAt(h, buf, sizeof buf, 5), 0u);
  EXPECT_EQ(gxFileReadAt(h, buf, sizeof buf, 1000), 0u);
  EXPECT_EQ(gxFileSeek(h, 4, gxSeekStart), 4);
  EXPECT_EQ(gxFileRead(h, buf, sizeof buf), 1u);
  EXPECT_EQ(gxFileTell(h), 5);
  EXPECT_EQ(gxFileClose(h), 0);
}

TEST_F(FileHandleTest, SeekOrigins) {
  std::string p = Path("seek.bin");
  WriteText(p, std::string(100, 'x'));
  gxFileHandle* h = gxFileOpen(p.c_str(), 1);
  ASSERT_NE(h, nullptr);
  struct Case {
    std::int64_t offset;
    int origin;
    std::int64_t expected;  // -1: refused, position stays
  };
  const Case cases[] = {
      {10, gxSeekStart, 10},  {5, gxSeekCurrent, 15},    {-15, gxSeekCurrent, 0},
      {-1, gxSeekCurrent, -1}, {-1, gxSeekStart, -1},     {0, gxSeekEnd, 100},
      {-30, gxSeekEnd, 70},   {-101, gxSeekEnd, -1},      {50, gxSeekEnd, 150},
      {0, 3, -1},             {INT64_MAX, gxSeekCurrent, -1}, {7, -1, -1},
  };
  std::int64_t position = 0;
  for (const Case& c : cases) {
    std::int64_t r = gxFileSeek(h, c.offset, c.origin);
    EXPECT_EQ(r, c.expected) << "offset " << c.offset << " origin " << c.origin;
    if (c.expected >= 0) position = c.expected;
    EXPECT_EQ(gxFileTell(h), position);
  }
  // A seek past the end does not grow the file.
  EXPECT_EQ(gxFileSizeByName(p.c_str()), 100);
  EXPECT_EQ(gxFileClose(h), 0);
}

TEST_F(FileHandleTest, SetSizeAndExtend) {
  std::string p = Path("size.bin");
  gxFileHandle* h = gxFileCreate(p.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(gxFileWrite(h, "0123456789", 10), 10u);
  EXPECT_EQ(gxFileSetSize(h, 4), 0);
  EXPECT_EQ(gxFileSizeByName(p.c_str()), 4);
  EXPECT_EQ(gxFileTell(h), 10);
  EXPECT_EQ(gxFileExtend(h, 2), 0);  // never shrinks
  EXPECT_EQ(gxFileSizeByName(p.c_str()), 4);
  EXPECT_EQ(gxFileExtend(h, 4096), 0);
  EXPECT_EQ(gxFileSizeByName(p.c_str()), 4096);
  EXPECT_EQ(gxFileSetSize(h, 8192), 0);
  EXPECT_EQ(gxFileSizeByName(p.c_str()), 8192);
  char buf[4];
  EXPECT_EQ(gxFileReadAt(h, buf, 4, 0), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(gxFileFlush(h), 0);
  EXPECT_EQ(gxFileClose(h), 0);
}

// Asking whether a name is there, and its size, never opens or follows
// what has the name: a link counts as something there (its open then says
// what it is) with no size, a named pipe is not woken, a folder is nothing.
TEST_F(FileHandleTest, ExistsAndSizeByNameLookWithoutFollowing) {
  WriteText(Path("file"), "12345");
  ASSERT_EQ(symlink(Path("file").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(symlink(Path("none").c_str(), Path("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  const struct {
    const char* name;
    int exists;
    std::int64_t size;
  } cases[] = {
      {"file", 1, 5}, {"link", 1, -1},   {"dangling", 1, -1},
      {"pipe", 1, -1}, {"folder", 0, -1}, {"none", 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gxFileExists(Path(c.name).c_str()), c.exists) << c.name;
    EXPECT_EQ(gxFileSizeByName(Path(c.name).c_str()), c.size) << c.name;
  }
  EXPECT_EQ(gxFileExists(""), 0);
  EXPECT_EQ(gxFileSizeByName(nullptr), -1);
}

TEST_F(FileHandleTest, OpenExistsAndSizeByName) {
  std::string p = Path("present.txt");
  WriteText(p, "hello");
  std::string missing = Path("missing.txt");
  EXPECT_EQ(gxFileOpen(missing.c_str(), 0), nullptr);
  EXPECT_EQ(gxFileOpen(missing.c_str(), 1), nullptr);
  EXPECT_EQ(gxFileOpen(nullptr, 0), nullptr);
  EXPECT_EQ(gxFileOpen(dir_.c_str(), 0), nullptr);  // a folder is not a file
  EXPECT_EQ(gxFileExists(p.c_str()), 1);
  EXPECT_EQ(gxFileExists(missing.c_str()), 0);
  EXPECT_EQ(gxFileExists(dir_.c_str()), 0);
  EXPECT_EQ(gxFileSizeByName(p.c_str()), 5);
  EXPECT_EQ(gxFileSizeByName(missing.c_str()), -1);

  // A read-only handle cannot write.
  gxFileHandle* ro = gxFileOpen(p.c_str(), 0);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(gxFileWriteAt(ro, "zz", 2, 0), 0u);
  EXPECT_EQ(gxFileSetSize(ro, 0), 1);
  EXPECT_EQ(gxFileClose(ro), 0);
  EXPECT_EQ(ReadText(p), "hello");

  // Create truncates an existing file.
  gxFileHandle* h = gxFileCreate(p.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gxFileSizeByName(p.c_str()), 0);
  EXPECT_EQ(gxFileClose(h), 0);
}

TEST_F(FileHandleTest, DescriptorsAreClosedOnExec) {
  std::string p = Path("cloexec.bin");
  gxFileHandle* h = gxFileCreate(p.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(fcntl(h->fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(gxFileClose(h), 0);
  h = gxFileOpen(p.c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(fcntl(h->fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(gxFileClose(h), 0);
}

TEST_F(FileHandleTest, CreatePrivateIsOwnerOnly) {
  mode_t old = umask(0);  // the mode must not depend on the umask
  std::string fresh = Path("fresh.db");
  gxFileHandle* h = gxFileCreatePrivate(fresh.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gxFileWrite(h, "secret", 6), 6u);
  EXPECT_EQ(gxFileClose(h), 0);
  EXPECT_EQ(ModeOf(fresh), 0600u);

  std::string existing = Path("existing.db");
  WriteText(existing, "old contents");
  ASSERT_EQ(chmod(existing.c_str(), 0644), 0);
  h = gxFileCreatePrivate(existing.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ModeOf(existing), 0600u);
  EXPECT_EQ(gxFileSizeByName(existing.c_str()), 0);  // truncated
  EXPECT_EQ(gxFileClose(h), 0);

  // gxFileCreate gives a new file the same owner-only mode.
  std::string plain = Path("plain.db");
  h = gxFileCreate(plain.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gxFileClose(h), 0);
  EXPECT_EQ(ModeOf(plain), 0600u);
  umask(old);
}

// Making a file over an existing name truncates only the user's own file
// of a single name: a second name of a file kept elsewhere, and another
// user's file that the user could write, stay as they were.
TEST_F(FileHandleTest, CreatePrivateTruncatesOnlyTheUsersOwnFileOfOneName) {
  const std::string kept = Path("kept.txt");
  const std::string second = Path("second.db");
  WriteText(kept, "the user's own", 0600);
  ASSERT_EQ(link(kept.c_str(), second.c_str()), 0);
  errno = 0;
  EXPECT_EQ(gxFileCreatePrivate(second.c_str()), nullptr);
  EXPECT_EQ(errno, EMLINK);
  EXPECT_EQ(ReadText(kept), "the user's own");
  gxDatabase db;
  EXPECT_NE(db.Create(second.c_str(), 64, 'E'), 0);
  EXPECT_EQ(ReadText(kept), "the user's own");

  if (geteuid() != 0) return;  // another user's file needs root to make
  const std::string others = Path("others.db");
  WriteText(others, "another user's", 0666);
  ASSERT_EQ(chmod(others.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  EXPECT_EQ(RunAsNobody([&] {
              errno = 0;
              gxFileHandle* h = gxFileCreatePrivate(others.c_str());
              if (h != nullptr) return 1;
              return errno == EPERM ? 0 : 2;
            }),
            0);
  EXPECT_EQ(ReadText(others), "another user's");
}

TEST_F(FileHandleTest, CreatePrivateShutsOutOtherAccounts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  std::string fresh = Path("fresh.db");
  gxFileHandle* h = gxFileCreatePrivate(fresh.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gxFileClose(h), 0);
  // Even in a folder that everyone may search, another account cannot open
  // the file.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  int r = RunAsNobody([&] {
    int fd = open(fresh.c_str(), O_RDONLY);
    if (fd >= 0) return 1;
    return errno == EACCES ? 0 : 2;
  });
  EXPECT_EQ(r, 0);
}

TEST_F(FileHandleTest, SetOwnerOnly) {
  std::string p = Path("shared.txt");
  WriteText(p, "data");
  ASSERT_EQ(chmod(p.c_str(), 0666), 0);
  EXPECT_EQ(gxFileSetOwnerOnly(p.c_str()), 0);
  EXPECT_EQ(ModeOf(p), 0600u);
  EXPECT_EQ(ReadText(p), "data");
  EXPECT_EQ(gxFileSetOwnerOnly(Path("none").c_str()), -1);
  EXPECT_EQ(gxFileSetOwnerOnly(nullptr), -1);
}

TEST_F(FileHandleTest, LockHeldByChildProcessIsRefusedUntilItExits) {
  std::string p = Path("db.lock");
  gxFileHandle* h = gxFileCreate(p.c_str());
  ASSERT_NE(h, nullptr);

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    close(release[1]);
    gxFileHandle* ch = gxFileOpen(p.c_str(), 1);
    char status = (ch != nullptr && gxFileLockByte(ch) == 0) ? 'L' : 'F';
    if (write(ready[1], &status, 1) != 1) _exit(3);
    char c;
    (void)read(release[0], &c, 1);  // wait until the parent closes its end
    _exit(status == 'L' ? 0 : 1);
  }
  close(ready[1]);
  close(release[0]);
  char status = 0;
  ASSERT_EQ(read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'L');

  EXPECT_EQ(gxFileLockByte(h), 1);  // refused at once, no waiting
  EXPECT_EQ(gxFileLockByte(h, gxLockByteOffset + 1), 0);  // a different byte is free

  close(release[1]);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  close(ready[0]);

  EXPECT_EQ(gxFileLockByte(h), 0);
  // The lock lies far beyond the data and does not grow the file.
  EXPECT_EQ(gxFileSizeByName(p.c_str()), 0);
  EXPECT_EQ(gxFileClose(h), 0);
}

TEST_F(FileHandleTest, LockBelongsToItsHandle) {
  std::string p = Path("db.lock");
  gxFileHandle* first = gxFileCreate(p.c_str());
  gxFileHandle* second = gxFileOpen(p.c_str(), 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  EXPECT_EQ(gxFileLockByte(first), 0);
  EXPECT_EQ(gxFileLockByte(first), 0);  // taking it again through the same handle is fine
  EXPECT_EQ(gxFileLockByte(second), 1);

  // Opening and closing a third descriptor of the file keeps the lock (a
  // classic process-wide lock would vanish here).
  gxFileHandle* third = gxFileOpen(p.c_str(), 0);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(gxFileClose(third), 0);
  EXPECT_EQ(gxFileLockByte(second), 1);

  EXPECT_EQ(gxFileUnlockByte(first), 0);
  EXPECT_EQ(gxFileLockByte(second), 0);
  EXPECT_EQ(gxFileLockByte(first), 1);

  // Closing the holder ends its lock.
  EXPECT_EQ(gxFileClose(second), 0);
  EXPECT_EQ(gxFileLockByte(first), 0);
  EXPECT_EQ(gxFileClose(first), 0);
}

TEST_F(FileHandleTest, LockFailureIsToldApartFromContention) {
  std::string p = Path("ro.lock");
  WriteText(p, "");
  // An exclusive lock needs a writable handle: a read-only one fails for a
  // reason other than another holder.
  gxFileHandle* ro = gxFileOpen(p.c_str(), 0);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(gxFileLockByte(ro), -1);
  EXPECT_EQ(gxFileLockByte(ro, UINT64_MAX), -1);
  EXPECT_EQ(gxFileClose(ro), 0);
}

TEST_F(FileHandleTest, DurableRenameReplacesOrRefuses) {
  std::string a = Path("a.tmp"), b = Path("b.db"), c = Path("c.db");
  WriteText(a, "new");
  WriteText(b, "old");
  // With noReplace an existing target is refused and both files stay.
  errno = 0;
  EXPECT_EQ(DurableRename(a.c_str(), b.c_str(), true), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadText(a), "new");
  EXPECT_EQ(ReadText(b), "old");
  // Without it the target is replaced.
  EXPECT_EQ(DurableRename(a.c_str(), b.c_str(), false), 0);
  EXPECT_EQ(ReadText(b), "new");
  EXPECT_FALSE(std::filesystem::exists(a));
  // noReplace to a free name works, also into another folder.
  std::filesystem::create_directory(Path("sub"));
  std::string d = Path("sub/d.db");
  EXPECT_EQ(DurableRename(b.c_str(), d.c_str(), true), 0);
  EXPECT_EQ(ReadText(d), "new");
  // A missing source fails with its errno.
  errno = 0;
  EXPECT_EQ(DurableRename(c.c_str(), b.c_str(), false), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(DurableRename(nullptr, b.c_str(), false), -1);
}

}  // namespace

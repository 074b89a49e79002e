// Entries planted at a name the program uses in a database's folder, for
// the tests that run their subject as the unprivileged user (kPlantedUser):
// a symbolic link, a named pipe, a folder, another user's file; and what is
// at a name afterwards, to show that the entry was left alone.
#ifndef TULMORA_TESTS_SUPPORT_PLANTED_ENTRY_H
#define TULMORA_TESTS_SUPPORT_PLANTED_ENTRY_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"

inline constexpr uid_t kPlantedUser = 65534;

// A link of the user's at name to target, a file of the user's own.
inline void PlantLink(const std::string& name, const std::string& target) {
  WriteText(target, "the user's own", 0600);
  ASSERT_EQ(lchown(target.c_str(), kPlantedUser, kPlantedUser), 0);
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  ASSERT_EQ(lchown(name.c_str(), kPlantedUser, kPlantedUser), 0);
}
// A link of the user's at name to target, a folder of the user's own.
inline void PlantLinkToFolder(const std::string& name, const std::string& target) {
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  WriteText(target + "/kept.txt", "the user's own", 0600);
  ASSERT_EQ(lchown((target + "/kept.txt").c_str(), kPlantedUser, kPlantedUser), 0);
  ASSERT_EQ(lchown(target.c_str(), kPlantedUser, kPlantedUser), 0);
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  ASSERT_EQ(lchown(name.c_str(), kPlantedUser, kPlantedUser), 0);
}
// A second name (a hard link) at name of target, a file of the user's own
// kept elsewhere.
inline void PlantHardLink(const std::string& name, const std::string& target) {
  WriteText(target, "the user's own", 0600);
  ASSERT_EQ(lchown(target.c_str(), kPlantedUser, kPlantedUser), 0);
  ASSERT_EQ(link(target.c_str(), name.c_str()), 0);
}
inline void PlantDanglingLink(const std::string& name, const std::string& target) {
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  ASSERT_EQ(lchown(name.c_str(), kPlantedUser, kPlantedUser), 0);
}
inline void PlantFifo(const std::string& name, const std::string&) {
  ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
  ASSERT_EQ(lchown(name.c_str(), kPlantedUser, kPlantedUser), 0);
}
inline void PlantFolder(const std::string& name, const std::string&) {
  ASSERT_EQ(mkdir(name.c_str(), 0777), 0);
  ASSERT_EQ(lchown(name.c_str(), kPlantedUser, kPlantedUser), 0);
}
// Another user's file that the user could still open for writing.
inline void PlantOthersFile(const std::string& name, const std::string&) {
  WriteText(name, "another user's", 0666);
  ASSERT_EQ(chmod(name.c_str(), 0666), 0);
}

// Every kind of entry planted at a name the program uses, named for a test
// row, with the words the program says of it ("it " + words).
struct PlantKind {
  const char* name;
  void (*plant)(const std::string& name, const std::string& target);
  const char* words;
};
inline const PlantKind kPlantKinds[] = {
    {"LinkToAFileOfTheUsers", PlantLink, "is a symbolic link"},
    {"LinkToAFolderOfTheUsers", PlantLinkToFolder, "is a symbolic link"},
    {"NamedPipe", PlantFifo, "is a named pipe"},
    {"Folder", PlantFolder, "is a folder"},
    {"AnotherUsersFile", PlantOthersFile, "belongs to another user"},
    {"SecondNameOfAFileOfTheUsers", PlantHardLink, "is a second name of a file kept elsewhere"},
};

// What is at a name, without following it: owner, mode, contents (a
// regular file) or target (a link); "none" when nothing is there.
inline std::string EntryAt(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "none";
  std::string what = std::to_string(st.st_uid) + ":" + std::to_string(st.st_mode);
  if (S_ISREG(st.st_mode)) what += ":" + ReadText(path);
  if (S_ISLNK(st.st_mode)) {
    char buf[512];
    const ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
    if (n > 0) what += ":" + std::string(buf, static_cast<std::size_t>(n));
  }
  return what;
}

// The identity (device and inode) of what is at a name, not following it;
// "none" when nothing is there.
inline std::string IdentityAt(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "none";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Runs before, then after, in one child as kPlantedUser, and meanwhile in
// this process between them (to plant an entry while the subject runs).
// The child's exit status: before's result when not 0, else after's; 97
// when the child was not let go on, 99 when it could not switch accounts.
template <typename Before, typename Meanwhile, typename After>
int RunAsPlantedUserAround(Before before, Meanwhile meanwhile, After after) {
  int ready[2];
  int go[2];
  if (pipe(ready) != 0) return 96;
  if (pipe(go) != 0) return 96;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(go[1]);
    if (setresgid(kPlantedUser, kPlantedUser, kPlantedUser) != 0 ||
        setresuid(kPlantedUser, kPlantedUser, kPlantedUser) != 0) {
      _exit(99);
    }
    const int first = before();
    char c = first == 0 ? 'r' : 'x';
    if (write(ready[1], &c, 1) != 1 || first != 0) _exit(first != 0 ? first : 97);
    if (read(go[0], &c, 1) != 1) _exit(97);
    _exit(after());
  }
  close(ready[1]);
  close(go[0]);
  char c = 0;
  if (read(ready[0], &c, 1) == 1 && c == 'r') {
    meanwhile();
    c = 'g';
    if (write(go[1], &c, 1) != 1) c = 0;
  }
  close(go[1]);
  close(ready[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// Another user's process (kPlantedUser) holding a read lock (an open file
// description lock) on the byte at offset of the file open on fd, as any
// program that can read the file may: it takes the lock through the open
// file it was handed, which needs only read access. The lock lasts until
// Release (or the holder's end), two minutes at most, so that a test that
// hangs does not keep it.
class PlantedReadLock {
 public:
  PlantedReadLock(int fd, off_t offset) {
    int ready[2];
    int go[2];
    if (pipe(ready) != 0) return;
    if (pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      if (setresgid(kPlantedUser, kPlantedUser, kPlantedUser) != 0 ||
          setresuid(kPlantedUser, kPlantedUser, kPlantedUser) != 0) {
        _exit(99);
      }
      struct flock lock = {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = offset;
      lock.l_len = 1;
      char c = fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'r' : 'x';
      if (write(ready[1], &c, 1) != 1) _exit(98);
      alarm(120);
      if (read(go[0], &c, 1) < 0) _exit(97);
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char c = 0;
    held_ = read(ready[0], &c, 1) == 1 && c == 'r';
    close(ready[0]);
  }
  ~PlantedReadLock() { Release(); }
  PlantedReadLock(const PlantedReadLock&) = delete;
  PlantedReadLock& operator=(const PlantedReadLock&) = delete;

  bool Held() const { return held_; }
  // Lets the lock go and waits for the holder; its exit status (0 when all
  // went well), -1 when there was none.
  int Release() {
    if (pid_ <= 0) return -1;
    close(go_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    held_ = false;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 96;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool held_ = false;
};

// What a planted entry's target is: EntryAt, its inode, and for a folder
// the entries in it; "none" when nothing is there.
inline std::string TargetAt(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "none";
  std::string what = EntryAt(path) + ":inode " + std::to_string(st.st_ino);
  if (S_ISDIR(st.st_mode)) what += "/" + EntryAt(path + "/kept.txt");
  return what;
}

// A process that runs fn as kPlantedUser: forked at once, so that a name
// that carries its process id can be planted, then let go by Run. fn's
// result is its exit status; an alarm after seconds ends a child that waits
// (on a named pipe, a lock) instead.
class PlantedUserChild : public PipedChild {
 public:
  template <typename Fn>
  explicit PlantedUserChild(Fn fn, unsigned seconds = 60)
      : PipedChild(
            [fn, seconds]() mutable {
              if (setresgid(kPlantedUser, kPlantedUser, kPlantedUser) != 0 ||
                  setresuid(kPlantedUser, kPlantedUser, kPlantedUser) != 0) {
                return 99;
              }
              alarm(seconds);
              return static_cast<int>(fn());
            },
            AtEnd::kEndUnrun) {}
};

// What a tree holds, entry by entry, without following anything: owner,
// kind, mode and inode, and the contents (a link's target, a file's bytes),
// by the path relative to the tree's root. A regular file for which
// without_contents is true is noted without its bytes (a file the
// operation under test may change).
using Snapshot = std::map<std::string, std::string>;

inline void SnapshotWalk(const std::string& root, const std::string& rel, Snapshot& out,
                         const std::function<bool(const std::string&)>& without_contents) {
  const std::string path = rel.empty() ? root : root + "/" + rel;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  std::string what = std::to_string(st.st_uid) + ":" + std::to_string(st.st_mode) + ":" +
                     std::to_string(st.st_ino) + ":";
  if (S_ISLNK(st.st_mode)) {
    what += "link:" + std::filesystem::read_symlink(path).string();
  } else if (S_ISREG(st.st_mode) && without_contents && without_contents(rel)) {
    what += "file";
  } else if (S_ISREG(st.st_mode)) {
    const std::vector<unsigned char> bytes = ReadAll(path);
    what += "file:" + std::string(bytes.begin(), bytes.end());
  } else if (S_ISDIR(st.st_mode)) {
    what += "folder";
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      const std::string name = entry.path().filename().string();
      SnapshotWalk(root, rel.empty() ? name : rel + "/" + name, out, without_contents);
    }
  }
  out[rel] = what;
}

inline Snapshot TakeSnapshot(const std::string& root,
                             const std::function<bool(const std::string&)>& without_contents = {}) {
  Snapshot s;
  SnapshotWalk(root, std::string(), s, without_contents);
  s.erase("");
  return s;
}

#endif  // TULMORA_TESTS_SUPPORT_PLANTED_ENTRY_H

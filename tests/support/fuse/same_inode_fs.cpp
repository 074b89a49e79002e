// A file system for tests, in the way network and sync mounts behave: it
// passes every call through to a backing folder, and gives each path an
// inode number of its own that the path keeps when another file is renamed
// over it. So a file renamed over an open one has, at its name, the same
// device and inode number as the open file had; only the bytes tell them
// apart.
//
//   same_inode_fs <backing folder> <mount point> [by-path]
//
// Runs in the foreground, one thread, until it is unmounted or sent
// SIGTERM. Files are opened on the backing folder and read and written
// through that descriptor: a file renamed over or removed stays readable
// through a descriptor opened before, as on a local disk. With "by-path"
// every read and write goes to whatever the path the file was opened under
// names now (as some network file systems do): a descriptor opened before
// a rename then reads and writes the new file.
//
// The kernel keeps no pages, attributes or names of it (direct I/O, no
// timeouts), so every call reaches it.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <limits.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

std::string g_backing;
bool g_by_path = false;

// The inode number each path has been given.
std::map<std::string, std::uint64_t>& Numbers() {
  static std::map<std::string, std::uint64_t> numbers;
  return numbers;
}
std::uint64_t g_next_number = 2;

std::uint64_t NumberOf(const std::string& path) {
  if (path == "/") return 1;
  auto it = Numbers().find(path);
  if (it != Numbers().end()) return it->second;
  const std::uint64_t n = g_next_number++;
  Numbers()[path] = n;
  return n;
}

std::string Backing(const char* path) { return g_backing + path; }

// An open file: its descriptor on the backing folder, the path it was
// opened under, and the number that path had then.
struct Handle {
  int fd = -1;
  int flags = 0;
  std::string path;
  std::uint64_t number = 0;
};

Handle* HandleOf(struct fuse_file_info* fi) {
  return fi != nullptr ? reinterpret_cast<Handle*>(static_cast<std::uintptr_t>(fi->fh)) : nullptr;
}

// The descriptor a read or write of h goes through: its own, or (by-path)
// one opened now on what its path names. -errno when that cannot be
// opened. close_after tells the caller to close it.
int IoFd(Handle* h, bool& close_after) {
  close_after = false;
  if (!g_by_path) return h->fd;
  const int fd = ::open(Backing(h->path.c_str()).c_str(), (h->flags & O_ACCMODE) | O_NOFOLLOW);
  if (fd < 0) return -errno;
  close_after = true;
  return fd;
}

int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  Handle* h = HandleOf(fi);
  if (h != nullptr && !g_by_path) {
    if (::fstat(h->fd, st) != 0) return -errno;
    st->st_ino = h->number;
    return 0;
  }
  const std::string name = h != nullptr ? h->path : std::string(path != nullptr ? path : "");
  if (name.empty()) return -ENOENT;
  if (::lstat(Backing(name.c_str()).c_str(), st) != 0) return -errno;
  st->st_ino = NumberOf(name);
  return 0;
}

int ReadLink(const char* path, char* buf, size_t size) {
  const ssize_t n = ::readlink(Backing(path).c_str(), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int MakeNode(const char* path, mode_t mode, dev_t rdev) {
  if (::mknod(Backing(path).c_str(), mode, rdev) != 0) return -errno;
  Numbers().erase(path);
  return 0;
}

int MakeDir(const char* path, mode_t mode) {
  if (::mkdir(Backing(path).c_str(), mode) != 0) return -errno;
  Numbers().erase(path);
  return 0;
}

int Unlink(const char* path) {
  if (::unlink(Backing(path).c_str()) != 0) return -errno;
  Numbers().erase(path);
  return 0;
}

int RemoveDir(const char* path) {
  if (::rmdir(Backing(path).c_str()) != 0) return -errno;
  Numbers().erase(path);
  return 0;
}

int SymLink(const char* target, const char* path) {
  if (::symlink(target, Backing(path).c_str()) != 0) return -errno;
  Numbers().erase(path);
  return 0;
}

// The hidden name under which the file system library keeps an open file
// that was removed or renamed over.
constexpr char kHidden[] = "/.fuse_hidden";

bool IsHidden(const std::string& path) { return path.rfind(kHidden, 0) == 0; }

// The renamed file takes the number the target path had, when it had one:
// a path keeps its number whatever is renamed over it. An open file put
// under a hidden name keeps its number there, and so does its path.
int Rename(const char* from, const char* to, unsigned int flags) {
  if (::renameat2(AT_FDCWD, Backing(from).c_str(), AT_FDCWD, Backing(to).c_str(), flags) != 0) {
    return -errno;
  }
  if (flags & RENAME_EXCHANGE) return 0;
  if (IsHidden(to)) {
    Numbers()[to] = NumberOf(from);
    return 0;
  }
  auto source = Numbers().find(from);
  if (Numbers().count(to) == 0 && source != Numbers().end()) Numbers()[to] = source->second;
  Numbers().erase(from);
  return 0;
}

int Link(const char* from, const char* to) {
  if (::link(Backing(from).c_str(), Backing(to).c_str()) != 0) return -errno;
  return 0;
}

int ChangeMode(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Handle* h = HandleOf(fi);
  const int rc = h != nullptr ? ::fchmod(h->fd, mode) : ::chmod(Backing(path).c_str(), mode);
  return rc == 0 ? 0 : -errno;
}

int ChangeOwner(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  Handle* h = HandleOf(fi);
  const int rc = h != nullptr ? ::fchown(h->fd, uid, gid)
                              : ::lchown(Backing(path).c_str(), uid, gid);
  return rc == 0 ? 0 : -errno;
}

int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  Handle* h = HandleOf(fi);
  bool close_after = false;
  const int fd = h != nullptr ? IoFd(h, close_after) : -1;
  if (h != nullptr && fd < 0) return fd;
  const int rc = h != nullptr ? ::ftruncate(fd, size) : ::truncate(Backing(path).c_str(), size);
  const int error = errno;
  if (close_after) ::close(fd);
  return rc == 0 ? 0 : -error;
}

int Open(const char* path, struct fuse_file_info* fi) {
  const int fd = ::open(Backing(path).c_str(), fi->flags | O_NOFOLLOW);
  if (fd < 0) return -errno;
  Handle* h = new Handle;
  h->fd = fd;
  h->flags = fi->flags;
  h->path = path;
  h->number = NumberOf(path);
  fi->fh = reinterpret_cast<std::uintptr_t>(h);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  const int fd = ::open(Backing(path).c_str(), fi->flags | O_CREAT | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  if (fi->flags & O_EXCL) Numbers().erase(path);
  Handle* h = new Handle;
  h->fd = fd;
  h->flags = fi->flags;
  h->path = path;
  h->number = NumberOf(path);
  fi->fh = reinterpret_cast<std::uintptr_t>(h);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

int Read(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  Handle* h = HandleOf(fi);
  bool close_after = false;
  const int fd = IoFd(h, close_after);
  if (fd < 0) return fd;
  const ssize_t n = ::pread(fd, buf, size, offset);
  const int error = errno;
  if (close_after) ::close(fd);
  return n < 0 ? -error : static_cast<int>(n);
}

int Write(const char*, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  Handle* h = HandleOf(fi);
  bool close_after = false;
  const int fd = IoFd(h, close_after);
  if (fd < 0) return fd;
  const ssize_t n = ::pwrite(fd, buf, size, offset);
  const int error = errno;
  if (close_after) ::close(fd);
  return n < 0 ? -error : static_cast<int>(n);
}

int StatFs(const char*, struct statvfs* st) {
  return ::statvfs(g_backing.c_str(), st) == 0 ? 0 : -errno;
}

int Flush(const char*, struct fuse_file_info*) { return 0; }

int Release(const char*, struct fuse_file_info* fi) {
  Handle* h = HandleOf(fi);
  if (h != nullptr) {
    ::close(h->fd);
    delete h;
  }
  return 0;
}

int Sync(const char*, int data_only, struct fuse_file_info* fi) {
  Handle* h = HandleOf(fi);
  bool close_after = false;
  const int fd = IoFd(h, close_after);
  if (fd < 0) return fd;
  const int rc = data_only ? ::fdatasync(fd) : ::fsync(fd);
  const int error = errno;
  if (close_after) ::close(fd);
  return rc == 0 ? 0 : -error;
}

int OpenDir(const char* path, struct fuse_file_info* fi) {
  DIR* dir = ::opendir(Backing(path).c_str());
  if (dir == nullptr) return -errno;
  fi->fh = reinterpret_cast<std::uintptr_t>(dir);
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info* fi,
            enum fuse_readdir_flags) {
  DIR* dir = reinterpret_cast<DIR*>(static_cast<std::uintptr_t>(fi->fh));
  ::rewinddir(dir);
  const std::string base = std::string(path != nullptr ? path : "/");
  while (struct dirent* entry = ::readdir(dir)) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    const std::string name = entry->d_name;
    if (base == "/" && IsHidden("/" + name)) continue;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (name != "." && name != "..") {
      st.st_ino = NumberOf(base == "/" ? "/" + name : base + "/" + name);
    }
    if (filler(buf, entry->d_name, &st, 0, static_cast<enum fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int ReleaseDir(const char*, struct fuse_file_info* fi) {
  ::closedir(reinterpret_cast<DIR*>(static_cast<std::uintptr_t>(fi->fh)));
  return 0;
}

int SyncDir(const char*, int, struct fuse_file_info* fi) {
  DIR* dir = reinterpret_cast<DIR*>(static_cast<std::uintptr_t>(fi->fh));
  return ::fsync(::dirfd(dir)) == 0 ? 0 : -errno;
}

int Access(const char* path, int mask) {
  return ::faccessat(AT_FDCWD, Backing(path).c_str(), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int Times(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  Handle* h = HandleOf(fi);
  const int rc = h != nullptr ? ::futimens(h->fd, tv)
                              : ::utimensat(AT_FDCWD, Backing(path).c_str(), tv,
                                            AT_SYMLINK_NOFOLLOW);
  return rc == 0 ? 0 : -errno;
}

int Allocate(const char*, int mode, off_t offset, off_t length, struct fuse_file_info* fi) {
  Handle* h = HandleOf(fi);
  bool close_after = false;
  const int fd = IoFd(h, close_after);
  if (fd < 0) return fd;
  const int rc = ::fallocate(fd, mode, offset, length);
  const int error = errno;
  if (close_after) ::close(fd);
  return rc == 0 ? 0 : -error;
}

off_t Seek(const char*, off_t offset, int whence, struct fuse_file_info* fi) {
  Handle* h = HandleOf(fi);
  bool close_after = false;
  const int fd = IoFd(h, close_after);
  if (fd < 0) return fd;
  const off_t at = ::lseek(fd, offset, whence);
  const int error = errno;
  if (close_after) ::close(fd);
  return at < 0 ? -error : at;
}

void* Init(struct fuse_conn_info*, struct fuse_config* cfg) {
  cfg->use_ino = 1;
  // An open file removed or renamed over is kept under a hidden name, so
  // that its path still finds it.
  cfg->hard_remove = 0;
  cfg->nullpath_ok = 0;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->attr_timeout = 0;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <backing folder> <mount point> [by-path]\n", argv[0]);
    return 2;
  }
  char real[PATH_MAX];
  if (::realpath(argv[1], real) == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  g_backing = real;
  g_by_path = argc > 3 && std::strcmp(argv[3], "by-path") == 0;
  // Every mode and owner as the backing folder has them.
  ::umask(0);

  static struct fuse_operations ops;
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.mknod = MakeNode;
  ops.mkdir = MakeDir;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDir;
  ops.symlink = SymLink;
  ops.rename = Rename;
  ops.link = Link;
  ops.chmod = ChangeMode;
  ops.chown = ChangeOwner;
  ops.truncate = Truncate;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.statfs = StatFs;
  ops.flush = Flush;
  ops.release = Release;
  ops.fsync = Sync;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.fsyncdir = SyncDir;
  ops.init = Init;
  ops.access = Access;
  ops.create = Create;
  ops.utimens = Times;
  ops.fallocate = Allocate;
  ops.lseek = Seek;

  std::vector<std::string> args = {argv[0], argv[2], "-f", "-s", "-o", "fsname=same_inode_fs"};
  // Other users (a test's unprivileged subject) reach it too; the backing
  // folder's modes and owners decide.
  if (::geteuid() == 0) {
    args.push_back("-o");
    args.push_back("allow_other,default_permissions");
  }
  std::vector<char*> fuse_argv;
  for (std::string& a : args) fuse_argv.push_back(a.data());
  return fuse_main(static_cast<int>(fuse_argv.size()), fuse_argv.data(), &ops, nullptr);
}

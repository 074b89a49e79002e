#include "storage/file_handle.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <string>

#include "storage/folder_entry.h"

namespace {

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);

gxFileFaultHook g_fault_hook = nullptr;
gxFileFaultHook g_read_fault_hook = nullptr;

// The hook's errno for the operation, or 0 to go ahead.
int InjectedFault(gxFileFaultOperation operation, int fd, std::uint64_t offset,
                  std::size_t count) {
  return g_fault_hook != nullptr ? g_fault_hook(operation, fd, offset, count) : 0;
}

// Rejects directories so that a handle always names a file's contents.
bool IsOpenDirectory(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

void CloseKeepErrno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

gxFileHandle* WrapDescriptor(int fd) {
  if (IsOpenDirectory(fd)) {
    close(fd);
    errno = EISDIR;
    return nullptr;
  }
  // Database files are read and written at scattered offsets.
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  gxFileHandle* h = new (std::nothrow) gxFileHandle;
  if (h == nullptr) {
    close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  h->fd = fd;
  h->position = 0;
  return h;
}

// Opens without waiting: a FIFO or device at the name must never block the
// caller. Once open, the descriptor is switched back to blocking transfers.
// The name is reached through its folder (folder_entry.h), opened as the
// caller named it, and its last step relative to that folder; whether that
// step may be a symbolic link that is followed is the flags' to say.
int OpenNoWait(const char* name, int flags, mode_t mode = 0) {
  gxFolder folder;
  std::string leaf;
  const int reached = folder.OpenFolderOf(name, leaf);
  if (reached != 0) {
    errno = reached;
    return -1;
  }
  int fd;
  do {
    fd = openat(folder.Fd(), leaf.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// What is at name, through its folder, its last step not followed.
gxEntry LookAtName(const char* name) {
  if (name == nullptr || *name == '\0') return gxEntry();
  return gxLookInFolderOf(name);
}

// Refuses anything but a regular file (a FIFO, a device, a folder).
bool IsOpenRegular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

gxFileHandle* WrapRegular(int fd) {
  if (!IsOpenRegular(fd)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  return WrapDescriptor(fd);
}

// The loops leave in error the errno of a pass that failed, or 0 (all
// done, or a pass that transferred nothing without an error).
std::size_t ReadLoop(int fd, unsigned char* buf, std::size_t count, std::uint64_t offset,
                     int& error) {
  std::size_t done = 0;
  error = 0;
  while (done < count) {
    std::uint64_t at = offset + done;
    if (at < offset || at > kMaxOffset) {
      error = EINVAL;
      break;
    }
    if (g_read_fault_hook != nullptr) {
      if (int fault = g_read_fault_hook(gxFileFaultRead, fd, at, count - done)) {
        errno = error = fault;
        break;
      }
    }
    ssize_t r = pread(fd, buf + done, count - done, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error = errno;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

std::size_t WriteLoop(int fd, const unsigned char* data, std::size_t count,
                      std::uint64_t offset, int& error) {
  std::size_t done = 0;
  error = 0;
  while (done < count) {
    std::uint64_t at = offset + done;
    if (at < offset || at > kMaxOffset) {
      error = EFBIG;
      break;
    }
    if (int fault = InjectedFault(gxFileFaultWrite, fd, at, count - done)) {
      errno = error = fault;
      break;
    }
    ssize_t r = pwrite(fd, data + done, count - done, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error = errno;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

int SetByteLock(gxFileHandle* h, std::uint64_t offset, short type) {
  if (h == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (offset > kMaxOffset) {
    errno = EINVAL;
    return -1;
  }
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  fl.l_pid = 0;  // required for open-file-description locks
  // Never waits: the holder may be another user's process.
  if (fcntl(h->fd, F_OFD_SETLK, &fl) == 0) return 0;
  if (type != F_UNLCK && (errno == EAGAIN || errno == EACCES)) return 1;
  return -1;
}

std::string FolderOf(const char* path) {
  std::string p(path);
  std::string::size_type slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// Flushes what is open on fd; a file system that cannot flush a folder
// counts as done. 0, or -1 (errno set).
int SyncDescriptor(int fd) {
  if (fsync(fd) == 0 || errno == EINVAL) return 0;
  return -1;
}

// Flushes the file name in folder (its last step not followed, a named
// pipe never waited on). 0, or -1 (errno set).
int SyncEntry(const gxFolder& folder, const std::string& name) {
  int fd;
  do {
    fd = openat(folder.Fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (SyncDescriptor(fd) != 0) {
    CloseKeepErrno(fd);
    return -1;
  }
  return close(fd) == 0 ? 0 : -1;
}

// rename that refuses an existing target. Falls back to link + unlink on file
// systems without RENAME_NOREPLACE; link refuses an existing name atomically.
int RenameNoReplace(const gxFolder& from_folder, const std::string& from,
                    const gxFolder& to_folder, const std::string& to) {
  if (renameat2(from_folder.Fd(), from.c_str(), to_folder.Fd(), to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (linkat(from_folder.Fd(), from.c_str(), to_folder.Fd(), to.c_str(), 0) != 0) return -1;
  if (unlinkat(from_folder.Fd(), from.c_str(), 0) != 0) {
    int saved = errno;
    unlinkat(to_folder.Fd(), to.c_str(), 0);
    errno = saved;
    return -1;
  }
  return 0;
}

}  // namespace

gxFileHandle* gxFileCreate(const char* name) {
  if (name == nullptr) return nullptr;
  int fd = OpenNoWait(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  return WrapRegular(fd);
}

gxFileHandle* gxFileCreatePrivate(const char* name) {
  if (name == nullptr) return nullptr;
  // A symbolic link at the name is never followed, and only a regular file
  // of this user's that has no other name is truncated: another user's file
  // put at the name, or a second name of a file kept elsewhere, is left as
  // it was. The mode is restricted before truncating, so an existing file
  // that cannot be made private is left as it was too.
  int fd = OpenNoWait(name, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    CloseKeepErrno(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    const int why = !S_ISREG(st.st_mode) ? EINVAL : st.st_uid != geteuid() ? EPERM : EMLINK;
    close(fd);
    errno = why;
    return nullptr;
  }
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ftruncate(fd, 0) != 0) {
    CloseKeepErrno(fd);
    return nullptr;
  }
  return WrapDescriptor(fd);
}

gxFileHandle* gxFileCreateNew(const char* name) {
  if (name == nullptr) return nullptr;
  int fd = OpenNoWait(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  return WrapRegular(fd);
}

gxFileHandle* gxFileOpen(const char* name, int writable) {
  if (name == nullptr) return nullptr;
  int fd = OpenNoWait(name, writable ? O_RDWR : O_RDONLY);
  if (fd < 0) return nullptr;
  return WrapDescriptor(fd);
}

gxFileHandle* gxFileOpenNoFollow(const char* name, int writable) {
  if (name == nullptr) return nullptr;
  int fd = OpenNoWait(name, (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  return WrapRegular(fd);
}

gxFileHandle* gxFileDuplicate(int fd) {
  if (fd < 0) {
    errno = EBADF;
    return nullptr;
  }
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  return WrapRegular(own);
}

int gxFileIsPrivate(gxFileHandle* h) {
  if (h == nullptr) return 0;
  struct stat st;
  if (fstat(h->fd, &st) != 0) return 0;
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0
             ? 1
             : 0;
}

int gxFileClose(gxFileHandle* h) {
  if (h == nullptr) return 0;
  if (h->fd >= 0) {
    int fd = h->fd;
    // The descriptor is released even when close reports an error, so it is
    // never closed twice; the record stays with the caller in that case and a
    // later gxFileClose frees it.
    h->fd = -1;
    if (close(fd) != 0 && errno != EINTR) return 1;
  }
  delete h;
  return 0;
}

int gxFileExists(const char* name) {
  // Looked at through its folder, never opened nor followed: a named pipe
  // or a device is not woken, and a symbolic link counts as what has the
  // name (its open then says what it is).
  const gxEntry there = LookAtName(name);
  return there.kind != gxEntryKind::kNone && there.kind != gxEntryKind::kFolder &&
                 there.kind != gxEntryKind::kOther
             ? 1
             : 0;
}

std::int64_t gxFileSizeByName(const char* name) {
  const gxEntry there = LookAtName(name);
  return there.kind == gxEntryKind::kFile ? there.size : -1;
}

int gxFileError(const gxFileHandle* h) { return h != nullptr ? h->error : 0; }

std::size_t gxFileRead(gxFileHandle* h, void* buf, std::size_t count) {
  if (h == nullptr) return 0;
  std::size_t n = ReadLoop(h->fd, static_cast<unsigned char*>(buf), count, h->position, h->error);
  h->position += n;
  return n;
}

std::size_t gxFileReadAt(gxFileHandle* h, void* buf, std::size_t count, std::uint64_t offset) {
  if (h == nullptr) return 0;
  return ReadLoop(h->fd, static_cast<unsigned char*>(buf), count, offset, h->error);
}

std::size_t gxFileWrite(gxFileHandle* h, const void* data, std::size_t count) {
  if (h == nullptr) return 0;
  const std::uint64_t at = h->position;
  std::size_t n = WriteLoop(h->fd, static_cast<const unsigned char*>(data), count, at, h->error);
  h->position += n;
  if (n > 0 && h->written != nullptr) h->written(h->written_arg, data, n, at);
  return n;
}

std::size_t gxFileWriteAt(gxFileHandle* h, const void* data, std::size_t count,
                          std::uint64_t offset) {
  if (h == nullptr) return 0;
  const std::size_t n =
      WriteLoop(h->fd, static_cast<const unsigned char*>(data), count, offset, h->error);
  if (n > 0 && h->written != nullptr) h->written(h->written_arg, data, n, offset);
  return n;
}

std::int64_t gxFileNextData(gxFileHandle* h, std::uint64_t offset) {
  if (h == nullptr || offset > kMaxOffset) return -1;
  // Transfers go by the handle's own position (pread, pwrite): moving the
  // descriptor's offset here changes nothing for them.
  const off_t data = lseek(h->fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return static_cast<std::int64_t>(data);
  return errno == ENXIO ? -1 : static_cast<std::int64_t>(offset);
}

std::int64_t gxFileSeek(gxFileHandle* h, std::int64_t offset, int origin) {
  if (h == nullptr) return -1;
  std::int64_t base;
  switch (origin) {
    case gxSeekStart:
      base = 0;
      break;
    case gxSeekCurrent:
      if (h->position > kMaxOffset) return -1;
      base = static_cast<std::int64_t>(h->position);
      break;
    case gxSeekEnd: {
      struct stat st;
      if (fstat(h->fd, &st) != 0) return -1;
      base = static_cast<std::int64_t>(st.st_size);
      break;
    }
    default:
      return -1;
  }
  std::int64_t result;
  if (__builtin_add_overflow(base, offset, &result) || result < 0) return -1;
  h->position = static_cast<std::uint64_t>(result);
  return result;
}

std::int64_t gxFileTell(gxFileHandle* h) {
  if (h == nullptr) return -1;
  return static_cast<std::int64_t>(h->position);
}

int gxFileSetSize(gxFileHandle* h, std::uint64_t size) {
  if (h == nullptr || size > kMaxOffset) return 1;
  int r;
  do {
    r = ftruncate(h->fd, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  h->error = r == 0 ? 0 : errno;
  return r == 0 ? 0 : 1;
}

int gxFileExtend(gxFileHandle* h, std::uint64_t size) {
  if (h == nullptr) return 1;
  struct stat st;
  if (fstat(h->fd, &st) != 0) {
    h->error = errno;
    return 1;
  }
  h->error = 0;
  if (static_cast<std::uint64_t>(st.st_size) >= size) return 0;
  return gxFileSetSize(h, size);
}

int gxFileFlush(gxFileHandle* h) {
  if (h == nullptr) return 0;
  if (int fault = InjectedFault(gxFileFaultFlush, h->fd, 0, 0)) {
    errno = h->error = fault;
    return 1;
  }
  const int r = fsync(h->fd);
  h->error = r == 0 ? 0 : errno;
  return r == 0 ? 0 : 1;
}

void gxFileSetFaultHook(gxFileFaultHook hook) { g_fault_hook = hook; }

void gxFileSetReadFaultHook(gxFileFaultHook hook) { g_read_fault_hook = hook; }

int gxFileSetOwnerOnly(const char* name) {
  if (name == nullptr) return -1;
  // Through the file itself: a symbolic link at the name is not followed.
  const int fd = OpenNoWait(name, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    CloseKeepErrno(fd);
    return -1;
  }
  return close(fd) == 0 ? 0 : -1;
}

int gxFileLockByte(gxFileHandle* h, std::uint64_t offset) {
  return SetByteLock(h, offset, F_WRLCK);
}

int gxFileUnlockByte(gxFileHandle* h, std::uint64_t offset) {
  return SetByteLock(h, offset, F_UNLCK) == 0 ? 0 : -1;
}

int gxFileByteIsLocked(gxFileHandle* h, std::uint64_t offset) {
  if (h == nullptr || offset > kMaxOffset) return -1;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  fl.l_pid = 0;  // required for open-file-description locks
  if (fcntl(h->fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

int gxSyncFolderOf(const char* path) {
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return -1;
  }
  std::string folder = FolderOf(path);
  int fd = open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return -1;
  if (gxSyncFolder(fd) != 0) {
    CloseKeepErrno(fd);
    return -1;
  }
  return close(fd) == 0 ? 0 : -1;
}

int gxSyncFolder(int folder_fd) {
  if (int fault = InjectedFault(gxFileFaultFlush, folder_fd, 0, 0)) {
    errno = fault;
    return -1;
  }
  return fsync(folder_fd) == 0 || errno == EINVAL ? 0 : -1;
}

int DurableRename(const char* from, const char* to, bool noReplace) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') {
    errno = EINVAL;
    return -1;
  }
  // Both names through their folders: the renames and flushes act on the
  // entries themselves, never on what a symbolic link there leads to.
  gxFolder from_folder;
  gxFolder to_folder;
  std::string from_name;
  std::string to_name;
  int reached = from_folder.OpenFolderOf(from, from_name);
  if (reached == 0) reached = to_folder.OpenFolderOf(to, to_name);
  if (reached != 0) {
    errno = reached;
    return -1;
  }
  if (SyncEntry(from_folder, from_name) != 0) return -1;
  if (noReplace) {
    if (RenameNoReplace(from_folder, from_name, to_folder, to_name) != 0) return -1;
  } else if (renameat(from_folder.Fd(), from_name.c_str(), to_folder.Fd(), to_name.c_str()) !=
             0) {
    return -1;
  }
  if (SyncDescriptor(to_folder.Fd()) != 0) return -1;
  struct stat a;
  struct stat b;
  const bool same_folder = fstat(from_folder.Fd(), &a) == 0 && fstat(to_folder.Fd(), &b) == 0 &&
                           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  if (!same_folder && SyncDescriptor(from_folder.Fd()) != 0) return -1;
  return 0;
}

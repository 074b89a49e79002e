#include "securedb/saving/files/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "storage/absolute_path.h"
#include "storage/file_handle.h"
#include "storage/io_cause.h"

namespace {

struct LockEntry {
  UString path;                    // absolute data path
  std::int32_t count = 0;          // references of this process
  gxFileHandle* handle = nullptr;  // the open lock file holding the byte
  gxFileHandle* data = nullptr;    // the data file holding the same byte
};

// Takes the lock byte on the data file itself, so that every name of the
// file (a symbolic or a hard link) meets the same lock. handle is null when
// the data file does not exist yet or cannot be opened for writing (then it
// cannot be saved either). The lock's result: 0 taken (or nothing to take),
// 1 held by another holder, -1 failed.
int LockDataFile(const char* data_path, gxFileHandle*& handle) {
  handle = gxFileOpen(data_path, 1);
  if (handle == nullptr) return 0;
  struct stat st;
  if (fstat(handle->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    gxFileClose(handle);
    handle = nullptr;
    return 0;
  }
  int rc = gxFileLockByte(handle, gxLockByteOffset);
  if (rc != 0) {
    gxFileClose(handle);
    handle = nullptr;
  }
  return rc;
}

std::vector<LockEntry>& Registry() {
  static std::vector<LockEntry> registry;
  return registry;
}

// Opens the lock file for reading and writing, creating it owner-only when
// missing. A symbolic link is not followed, so the lock never creates or
// holds a file elsewhere.
gxFileHandle* OpenLockFile(const char* name) {
  int fd;
  do {
    fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  gxFileHandle* h = new (std::nothrow) gxFileHandle;
  if (h == nullptr) {
    close(fd);
    return nullptr;
  }
  h->fd = fd;
  h->position = 0;
  return h;
}

}  // namespace

namespace {

// Whether the lock byte of the existing regular file name is held.
bool LockByteHeld(const char* name) {
  gxFileHandle* h = gxFileOpen(name, 0);
  if (h == nullptr) return false;
  struct stat st;
  const bool held =
      fstat(h->fd, &st) == 0 && S_ISREG(st.st_mode) && gxFileByteIsLocked(h, gxLockByteOffset) == 1;
  gxFileClose(h);
  return held;
}

}  // namespace

bool DatabaseLockIsHeld(const char* data_path) {
  if (data_path == nullptr || *data_path == '\0') return false;
  return LockByteHeld(LockFilePath(data_path).c_str()) || LockByteHeld(data_path);
}

UString LockFilePath(const char* data_path) {
  UString path(data_path != nullptr ? data_path : "");
  path << ".lock";
  return path;
}

int FindLockEntry(const char* absolute_path) {
  if (absolute_path == nullptr) return -1;
  std::vector<LockEntry>& registry = Registry();
  for (std::size_t i = 0; i < registry.size(); ++i) {
    if (registry[i].path == absolute_path) return static_cast<int>(i);
  }
  return -1;
}

std::int32_t LockReferenceCount(const char* data_path) {
  if (data_path == nullptr || *data_path == '\0') return 0;
  UString abs = AbsolutePath(data_path);
  int i = FindLockEntry(abs.c_str());
  return i < 0 ? 0 : Registry()[static_cast<std::size_t>(i)].count;
}

int LockDatabaseFile(const char* data_path, UString& error) {
  error.Clear();
  if (data_path == nullptr || *data_path == '\0') return kLockFailed;
  UString abs = AbsolutePath(data_path);
  int i = FindLockEntry(abs.c_str());
  if (i >= 0) {
    ++Registry()[static_cast<std::size_t>(i)].count;
    return kLockTaken;
  }

  UString lock_path = LockFilePath(data_path);
  gxFileHandle* h = OpenLockFile(lock_path.c_str());
  if (h == nullptr) {
    const int why = errno;
    error << "Cannot open " << lock_path << " to lock " << data_path;
    gxAppendIoCause(error, why);
    return kLockFailed;
  }
  gxFileHandle* data = nullptr;
  int rc = gxFileLockByte(h, gxLockByteOffset);
  int why = rc < 0 ? errno : 0;
  if (rc == 0) {
    rc = LockDataFile(data_path, data);
    if (rc < 0) why = errno;
    if (rc != 0) gxFileUnlockByte(h, gxLockByteOffset);
  }
  if (rc != 0) {
    gxFileClose(h);
    if (rc == 1) {
      error << "The database " << data_path << " is open in another program";
      return kLockHeldElsewhere;
    }
    error << "Cannot lock " << data_path;
    gxAppendIoCause(error, why);
    return kLockFailed;
  }
  LockEntry entry;
  entry.path = abs;
  entry.count = 1;
  entry.handle = h;
  entry.data = data;
  Registry().push_back(std::move(entry));
  return kLockTaken;
}

void UnlockDatabaseFile(const char* data_path) {
  if (data_path == nullptr || *data_path == '\0') return;
  UString abs = AbsolutePath(data_path);
  int i = FindLockEntry(abs.c_str());
  if (i < 0) return;
  std::vector<LockEntry>& registry = Registry();
  LockEntry& entry = registry[static_cast<std::size_t>(i)];
  if (--entry.count > 0) return;
  if (entry.data != nullptr) {
    gxFileUnlockByte(entry.data, gxLockByteOffset);
    gxFileClose(entry.data);
  }
  gxFileUnlockByte(entry.handle, gxLockByteOffset);
  // Closing the descriptor ends the lock even if the unlock above failed.
  gxFileClose(entry.handle);
  registry.erase(registry.begin() + i);
}

DatabaseLockHolder::DatabaseLockHolder(const char* data_path) {
  if (data_path != nullptr && *data_path != '\0') path_ = AbsolutePath(data_path);
  result_ = LockDatabaseFile(data_path, error_);
}

DatabaseLockHolder::~DatabaseLockHolder() {
  if (result_ == kLockTaken) UnlockDatabaseFile(path_.c_str());
}

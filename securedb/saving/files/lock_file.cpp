#include "securedb/saving/files/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "storage/absolute_path.h"
#include "storage/file_handle.h"
#include "storage/folder_entry.h"
#include "storage/io_cause.h"

namespace {

struct LockEntry {
  UString path;                    // absolute data path
  std::int32_t count = 0;          // references of this process
  gxFileHandle* handle = nullptr;  // the open lock file holding the byte
  gxFileHandle* data = nullptr;    // the data file holding the same byte
};

// Takes the lock byte on the data file itself, so that every name of the
// file (a second hard link) meets the same lock. The file is reached
// through its folder: only the regular file at the name is opened, never a
// symbolic link there nor what it leads to (storage/folder_entry.h).
// handle is null when the data file does not exist yet or cannot be opened
// for writing (then it cannot be saved either). The lock's result: 0 taken
// (or nothing to take), 1 held by another holder, -1 failed.
int LockDataFile(const char* data_path, gxFileHandle*& handle) {
  handle = nullptr;
  gxFolder folder;
  std::string name;
  gxFd fd;
  if (folder.OpenFolderOf(data_path, name) != 0 || folder.OpenRegularFile(name, true, fd) != 0) {
    return 0;
  }
  handle = gxFileDuplicate(fd.Get());
  if (handle == nullptr) return 0;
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
// missing. Only the user's own regular file is used: a symbolic link (never
// followed, so the lock never creates or holds a file elsewhere), a named
// pipe, a folder or another user's file at the name is left alone. Null
// with why (the error number) and, for an entry that is not the user's
// file, what it is (folder_entry.h).
gxFileHandle* OpenLockFile(const std::string& lock_path, int& why, std::string& what) {
  why = 0;
  what.clear();
  gxFolder folder;
  std::string name;
  why = folder.OpenFolderOf(lock_path, name);
  if (why != 0) return nullptr;
  gxFd fd;
  gxEntry found;
  why = folder.OpenFile(name, true, fd, &found);
  if (why == ENOENT) {
    why = folder.CreateFile(name, fd);
    // Made by another program meanwhile: open what is there now.
    if (why == EEXIST) why = folder.OpenFile(name, true, fd, &found);
  }
  if (why != 0) {
    if (found.kind != gxEntryKind::kNone && found.kind != gxEntryKind::kOther) {
      what = gxEntryNotOursText(found);
    }
    return nullptr;
  }
  gxFileHandle* h = new (std::nothrow) gxFileHandle;
  if (h == nullptr) {
    why = ENOMEM;
    return nullptr;
  }
  h->fd = fd.Release();
  h->position = 0;
  return h;
}

}  // namespace

namespace {

// Whether the lock byte of the existing regular file name is held. A
// symbolic link at the name is not followed (a caller that asks for a
// link's file names that file).
bool LockByteHeld(const char* name) {
  gxFileHandle* h = gxFileOpenNoFollow(name, 0);
  if (h == nullptr) return false;
  struct stat st;
  const bool held =
      fstat(h->fd, &st) == 0 && S_ISREG(st.st_mode) && gxFileByteIsLocked(h, gxLockByteOffset) == 1;
  gxFileClose(h);
  return held;
}

// Whether the lock byte of the lock file lock_path is held: only the user's
// own regular file counts (a named pipe there is never waited on).
bool LockFileByteHeld(const std::string& lock_path) {
  gxFolder folder;
  std::string name;
  gxFd fd;
  if (folder.OpenFolderOf(lock_path, name) != 0 || folder.OpenFile(name, false, fd) != 0) {
    return false;
  }
  gxFileHandle h;
  h.fd = fd.Get();
  return gxFileByteIsLocked(&h, gxLockByteOffset) == 1;
}

}  // namespace

bool DatabaseLockIsHeld(const char* data_path) {
  if (data_path == nullptr || *data_path == '\0') return false;
  return LockFileByteHeld(LockFilePath(data_path).c_str()) || LockByteHeld(data_path);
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
  int open_why = 0;
  std::string what;
  gxFileHandle* h = OpenLockFile(lock_path.c_str(), open_why, what);
  if (h == nullptr) {
    error << "Cannot open " << lock_path << " to lock " << data_path;
    if (!what.empty()) {
      error << ": it " << what.c_str();
    } else {
      gxAppendIoCause(error, open_why);
    }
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

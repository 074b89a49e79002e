/*
 * Guards each database data file with a byte lock on a sibling file named after the data path plus
 * ".lock". A process-wide registry keyed by absolute path counts this process's references, so
 * only the first lock of a database opens the lock file and takes the byte, and later locks just
 * raise the count. The last unlock releases the byte and closes the file. DatabaseLockHolder ties
 * one reference to a scope.
 */
#include "securedb/saving/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "storage/absolute_path.h"
#include "storage/file_handle.h"

namespace {

// One registry entry per locked database; the entry owns the handle until the last reference is
// dropped.
struct LockEntry {
  UString path;                    // absolute data path
  std::int32_t count = 0;          // references of this process
  gxFileHandle* handle = nullptr;  // the open lock file holding the byte
};

// A function-local static, built on first use, so the registry exists before any lock call,
// whatever the order of static initialisation.
std::vector<LockEntry>& Registry() {
  static std::vector<LockEntry> registry;
  return registry;
}

// Opens the lock file for reading and writing, creating it owner-only when
// missing. A symbolic link is not followed, so the lock never creates or
// holds a file elsewhere.
gxFileHandle* OpenLockFile(const char* name) {
  int fd;
  // Retried only when a signal interrupts the call; any other failure returns null with errno left
  // for the caller.
  do {
    fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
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

UString LockFilePath(const char* data_path) {
  UString path(data_path != nullptr ? data_path : "");
  path << ".lock";
  return path;
}

int FindLockEntry(const char* absolute_path) {
  if (absolute_path == nullptr) return -1;
  std::vector<LockEntry>& registry = Registry();
  for (std::size_t i = 0; i < registry.size(); ++i) {
    // Paths match exactly, so two spellings of a file share an entry only if AbsolutePath turns
    // them into the same text.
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
  // Already held by this process: no second open or lock, so the byte is never locked twice
  // through different descriptors.
  if (i >= 0) {
    ++Registry()[static_cast<std::size_t>(i)].count;
    return kLockTaken;
  }

  UString lock_path = LockFilePath(data_path);
  gxFileHandle* h = OpenLockFile(lock_path.c_str());
  if (h == nullptr) {
    error << "Cannot open " << lock_path << " to lock " << data_path;
    return kLockFailed;
  }
  int rc = gxFileLockByte(h, gxLockByteOffset);
  if (rc != 0) {
    gxFileClose(h);
    // A result of 1 is reported as the byte being held by another program; any other nonzero
    // result is a plain failure.
    if (rc == 1) {
      error << "The database " << data_path << " is open in another program";
      return kLockHeldElsewhere;
    }
    error << "Cannot lock " << data_path;
    return kLockFailed;
  }
  LockEntry entry;
  entry.path = abs;
  entry.count = 1;
  entry.handle = h;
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
  // With references left, the lock file stays open and locked.
  if (--entry.count > 0) return;
  gxFileUnlockByte(entry.handle, gxLockByteOffset);
  // Closing the descriptor ends the lock even if the unlock above failed.
  gxFileClose(entry.handle);
  // Erasing shifts later entries, so an index from FindLockEntry is valid only until the next
  // unlock.
  registry.erase(registry.begin() + i);
}

DatabaseLockHolder::DatabaseLockHolder(const char* data_path) {
  // The absolute path is stored so that the destructor unlocks the same registry entry the
  // constructor locked.
  if (data_path != nullptr && *data_path != '\0') path_ = AbsolutePath(data_path);
  result_ = LockDatabaseFile(data_path, error_);
}

DatabaseLockHolder::~DatabaseLockHolder() {
  // Only a lock actually taken is released; a failure, or a lock held elsewhere, added no
  // reference to drop.
  if (result_ == kLockTaken) UnlockDatabaseFile(path_.c_str());
}

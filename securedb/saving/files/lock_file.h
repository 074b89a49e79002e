// The lock file of a database: one program at a time writes a database.
//
// For a data file path P (extension included) the lock file is P + ".lock".
// It is created when missing (mode 0600), never written and never deleted.
// The program that holds the database keeps one byte of it, at offset
// gxLockByteOffset (2^62), locked exclusively with an open-file-description
// lock (storage/file_handle.h): another process, and another open of the
// file in this process, are refused; the lock ends when the holding handle is
// closed, also when the process ends in any way. The same byte of the data
// file itself is locked too (when the data file exists and can be written),
// so that two names of one database (a symbolic or a hard link, whose ".lock"
// files differ) still meet one lock.
//
// Within the process the lock is counted: a process-wide registry keeps, per
// absolute data path (compared exactly), a reference count and the open lock
// file. The opener, the save registry, the index rebuild and the upgrade may
// each hold a reference; the byte is unlocked when the last one is dropped.
// The registry is not locked: one thread uses it.
#ifndef TULMORA_SECUREDB_LOCK_FILE_H
#define TULMORA_SECUREDB_LOCK_FILE_H

#include <cstdint>

#include "storage/ustring.h"

// Results of LockDatabaseFile.
inline constexpr int kLockTaken = 0;          // this process holds the lock
inline constexpr int kLockHeldElsewhere = 1;  // another program holds it
inline constexpr int kLockFailed = -1;        // the lock could not be taken

// The name of the lock file of a data file: data_path + ".lock".
UString LockFilePath(const char* data_path);

// Takes the lock of the database whose data file is data_path.
//   0: this process holds the lock (a repeated call only adds a reference);
//   1: another program holds it; error = "The database " + path +
//      " is open in another program";
//  -1: error = "Cannot open " + lock path + " to lock " + path (the lock file
//      cannot be opened or created) or "Cannot lock " + path (any other
//      failure), each followed by ": " and the cause when the system told
//      one (io_cause.h); a null or empty path gives -1 with an empty
//      error. Only the user's own regular file is used as the lock file
//      (reached through its folder, storage/folder_entry.h); anything else
//      at its name (a symbolic link, a named pipe, a folder, another user's
//      file) is left alone and told as ": it " + what stops it ("is a
//      symbolic link", "belongs to another user", ...).
// The error text is replaced, not appended to; it is emptied on success.
int LockDatabaseFile(const char* data_path, UString& error);

// Drops one reference of this process; when none is left the byte is
// unlocked, the lock file closed and the registry entry removed. A path that
// is not in the registry is ignored.
void UnlockDatabaseFile(const char* data_path);

// Whether a program holds the database whose data file is data_path: the
// lock byte of its lock file, or of the data file itself, is held (by
// another program, or by this process). Asks without taking or creating
// anything; a missing file holds no lock. Neither name is followed: for a
// symbolic link, ask for the file it leads to.
bool DatabaseLockIsHeld(const char* data_path);

// The index of the registry entry of the absolute data path, or -1.
int FindLockEntry(const char* absolute_path);
// The reference count of the entry of the data path (made absolute), or 0.
std::int32_t LockReferenceCount(const char* data_path);

// Holds the lock for one scope: the constructor calls LockDatabaseFile and
// keeps its result and text; the destructor drops the reference when the
// result was 0.
class DatabaseLockHolder {
 public:
  explicit DatabaseLockHolder(const char* data_path);
  ~DatabaseLockHolder();
  DatabaseLockHolder(const DatabaseLockHolder&) = delete;
  DatabaseLockHolder& operator=(const DatabaseLockHolder&) = delete;

  // The result of LockDatabaseFile: 0, 1 or -1.
  int Result() const { return result_; }
  bool Held() const { return result_ == kLockTaken; }
  const UString& ErrorText() const { return error_; }
  // The absolute data path the lock was taken for.
  const UString& Path() const { return path_; }

 private:
  UString error_;
  UString path_;
  int result_ = kLockFailed;
};

#endif  // TULMORA_SECUREDB_LOCK_FILE_H

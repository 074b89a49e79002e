// A database's data file reached through its folder, for what is read and
// written before any key is known: the control block (control_block.h), the
// options record of the v2 header, the lock that lets one attempt at a time
// count, and the self-destruct wipe (self_destruct.h).
//
// The folder is opened as the user named it, and the data file's name in it
// is never followed (storage/folder_entry.h): a symbolic link at the
// database's name is no file of the database's own -- it may lead to any
// file of the user's -- and nothing is read, counted or written through it.
// Opened for writing, only the user's own regular file of one name is taken
// (written over, a file that has a second name would change under that name
// too); opened for reading, a regular file of anyone's. The file is opened
// once, without waiting, and checked on its descriptor: every later read,
// lock, write and flush goes through that descriptor, so that whatever is
// renamed to the name meanwhile is never touched.
#ifndef TULMORA_SECUREDB_DATA_FILE_AT_NAME_H
#define TULMORA_SECUREDB_DATA_FILE_AT_NAME_H

#include <cstdint>
#include <string>

#include "securedb/format/v2_header.h"
#include "storage/file_handle.h"
#include "storage/folder_entry.h"
#include "storage/gx_database.h"

struct ControlBlock;

// The byte of the data file whose write lock makes failed opens count one
// at a time, next to the byte the database lock uses. A lock is tried,
// never waited for: the holder may be any process that can read the file.
inline constexpr std::uint64_t kAttemptLockByte = gxLockByteOffset + 1;

class DataFileAtName {
 public:
  DataFileAtName() = default;
  ~DataFileAtName() { Close(); }
  DataFileAtName(const DataFileAtName&) = delete;
  DataFileAtName& operator=(const DataFileAtName&) = delete;

  // Opens the data file at data_path as described above. 0, or the error:
  // ENOENT (nothing has the name), ELOOP (a symbolic link), EPERM (another
  // user's file, for writing), EMLINK (a file of two names, for writing),
  // EISDIR or ENXIO (a folder, a named pipe, a device), or the system's
  // own (EACCES, EROFS, ...). Entry() tells what was met either way.
  int Open(const char* data_path, bool writable);
  // Closes the file; a lock taken through it ends.
  void Close();
  bool IsOpen() const { return fd_.IsOpen(); }
  bool Writable() const { return writable_; }

  // The path as given, and what was at its name (on the descriptor once
  // opened).
  const std::string& Path() const { return path_; }
  const gxEntry& Entry() const { return entry_; }
  // Why the entry was refused, in words: "is a symbolic link", "belongs to
  // another user", "is a second name of a file kept elsewhere", "is a
  // folder", ...; empty when it is none of those.
  std::string RefusalWords() const;
  const gxFolder& Folder() const { return folder_; }
  const std::string& Name() const { return name_; }

  // The descriptor as a handle of this layer (not to be closed).
  gxFileHandle* Handle() { return IsOpen() ? &handle_ : nullptr; }
  // The block file as the engine reads it, read-only, over the same
  // descriptor; null when the file is no block file.
  gxDatabase* Database() { return view_.IsOpen() ? &view_ : nullptr; }

  // The control block (ReadControlBlock). False without one.
  bool ReadBlock(ControlBlock& values);
  // The v2 header's options (ReadV2Options): 1 read, 0 a v2 header without
  // options (options all zero), -1 no v2 header.
  int ReadOptions(V2Options& options);
  // Writes the control block through the descriptor and flushes the file
  // to the device. 0; -1 when the file is not open for writing, holds no
  // room for the block (see ReadControlBlock) or the write fails; -2 when
  // the flush fails.
  int WriteBlock(const ControlBlock& values);

  // Tries the write lock on kAttemptLockByte (held until Close). 0 locked,
  // 1 another holder has it (another process, or another handle of this
  // one), -1 locking failed (also for a file not open for writing).
  int TryLockAttempts();

 private:
  gxFolder folder_;
  std::string name_;
  std::string path_;
  gxEntry entry_;
  int refusal_ = 0;
  bool writable_ = false;
  gxFd fd_;
  gxFileHandle handle_;
  gxDatabase view_;
};

#endif  // TULMORA_SECUREDB_DATA_FILE_AT_NAME_H

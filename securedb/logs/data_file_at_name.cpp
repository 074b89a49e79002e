/*
 * Opens a data file through its folder and keeps one descriptor for every later read, lock, write
 * and flush. A read-only engine view over that same descriptor finds the static area, the control
 * block and the v2 options. Open records why a name was refused, so RefusalWords can put it into
 * words. WriteBlock and TryLockAttempts act only on a file opened for writing.
 */
#include "securedb/logs/data_file_at_name.h"

#include <cerrno>

#include "securedb/logs/control_block.h"

int DataFileAtName::Open(const char* data_path, bool writable) {
  // A file from an earlier Open is closed and the recorded state reset, so a failed Open leaves
  // nothing open.
  Close();
  path_ = data_path != nullptr ? data_path : "";
  entry_ = gxEntry();
  refusal_ = 0;
  writable_ = false;
  // An empty path is refused as ENOENT without touching the filesystem.
  int why = path_.empty() ? ENOENT : folder_.OpenFolderOf(path_, name_);
  if (why == 0) {
    why = writable ? folder_.OpenFile(name_, true, fd_, &entry_)
                   : folder_.OpenToRead(name_, fd_, &entry_);
  }
  if (why == 0 && writable && entry_.links > 1) {
    // Written over, the file would change under its other name too.
    fd_.Reset();
    why = EMLINK;
  }
  if (why != 0) {
    refusal_ = why;
    return why;
  }
  // writable_ is set only after every check has passed, so WriteBlock and TryLockAttempts refuse a
  // file that failed to open.
  writable_ = writable;
  handle_ = gxFileHandle();
  handle_.fd = fd_.Get();
  // The engine's view, for where the static area lies and what the v2
  // header says; it writes nothing.
  view_.OpenOn(fd_.Get(), path_.c_str(), 0);
  return 0;
}

void DataFileAtName::Close() {
  if (view_.IsOpen()) view_.Close();
  handle_ = gxFileHandle();
  fd_.Reset();
  writable_ = false;
}

std::string DataFileAtName::RefusalWords() const {
  if (refusal_ == EMLINK) return "is a second name of a file kept elsewhere";
  // A link put at the name between the look and the open.
  if (refusal_ == ELOOP) return "is a symbolic link";
  // No words when the open succeeded, or when the entry was absent or of an unclassified kind.
  if (refusal_ == 0 || entry_.kind == gxEntryKind::kNone || entry_.kind == gxEntryKind::kOther) {
    return std::string();
  }
  return gxEntryNotOursText(entry_);
}

bool DataFileAtName::ReadBlock(ControlBlock& values) {
  return ReadControlBlock(Database(), values);
}

int DataFileAtName::ReadOptions(V2Options& options) {
  options = V2Options();
  gxDatabase* db = Database();
  if (!IsV2Database(db)) return -1;
  return ReadV2Options(db, options) == 1 ? 1 : 0;
}

int DataFileAtName::WriteBlock(const ControlBlock& values) {
  if (!writable_) return -1;
  const std::int64_t at = ControlBlockFileOffset(Database());
  if (at < 0) return -1;
  unsigned char bytes[kControlBlockSize];
  ControlBlock::Format(values, bytes);
  // A short write counts as a failure; only a full 64-byte write goes on to the flush.
  if (gxFileWriteAt(&handle_, bytes, sizeof(bytes), static_cast<std::uint64_t>(at)) !=
      sizeof(bytes)) {
    return -1;
  }
  return gxFileFlush(&handle_) == 0 ? 0 : -2;
}

int DataFileAtName::TryLockAttempts() {
  if (!writable_) return -1;
  return gxFileLockByte(&handle_, kAttemptLockByte);
}

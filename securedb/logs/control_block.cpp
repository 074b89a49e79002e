/*
 * Reads and writes the 64-byte self-destruct control block of a v2 data file. This goes either
 * through a database the engine has open or through a DataFileAtName reached by path.
 * ControlBlockFileOffset decides where the block sits and refuses files whose static area would
 * not hold it. Parse and Format convert between the little-endian bytes and the struct. The write
 * paths wrap the write in a crash-safe save or a direct flush, and turn each failure into one of a
 * few fixed error texts.
 */
#include "securedb/logs/control_block.h"

#include <cstring>

#include "securedb/format/v2_header.h"
#include "securedb/logs/data_file_at_name.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/le_int.h"

namespace {

constexpr char kCannotWrite[] = "Cannot write the database control block";

// Field offsets inside the 64 bytes.
constexpr std::size_t kFailedAt = 8;
constexpr std::size_t kLimitAt = 12;
constexpr std::size_t kFlagsAt = 16;
constexpr std::size_t kDestroyedAt = 20;
constexpr std::size_t kTimeAt = 24;
constexpr std::size_t kZeroAt = 32;
// The zero tail fills the block to its full size: 32 + 32 = 64 bytes.
static_assert(kZeroAt + 32 == kControlBlockSize, "control block layout");

// Goes through LEUInt32, so the value is read little-endian on any host and from any alignment.
std::uint32_t GetU32(const unsigned char* p) {
  LEUInt32 v;
  std::memcpy(v.Bytes(), p, 4);
  return v.Get();
}

void PutU32(unsigned char* p, std::uint32_t value) {
  const LEUInt32 v(value);
  std::memcpy(p, v.Bytes(), 4);
}

}  // namespace

std::int64_t ControlBlockFileOffset(gxDatabase* db) {
  // The block's bytes must be the static area's, not a record's.
  if (db == nullptr || !db->IsOpen() || !IsV2Database(db)) return -1;
  // The error code is saved and put back around StaticAreaSize, so looking up the offset leaves
  // the database's error as it found it.
  const int saved_error = db->GetDatabaseError();
  const bool fits =
      db->StaticAreaSize() >= static_cast<std::int64_t>(kControlBlockOffset + kControlBlockSize);
  db->SetDatabaseError(saved_error);
  // Example: only a static area of at least 0xC100 + 0x40 = 0xC140 bytes holds the whole block.
  return fits ? StaticFileOffset(*db, kControlBlockOffset) : -1;
}

std::uint32_t ControlBlock::NormalLimit(std::uint32_t limit) {
  // Example: a stored 0 or 150 reads as 5, while 1 and 99 are kept.
  return limit >= kMinLimit && limit <= kMaxLimit ? limit : kDefaultLimit;
}

bool ControlBlock::Parse(const unsigned char* bytes, ControlBlock& values) {
  // Defaults are set first, so a null pointer or a wrong magic yields failed 0 and limit 5.
  values = ControlBlock();
  if (bytes == nullptr || std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0) return false;
  values.failed = GetU32(bytes + kFailedAt);
  // Only reading normalises the limit; Format writes the limit exactly as given.
  values.limit = NormalLimit(GetU32(bytes + kLimitAt));
  values.flags = GetU32(bytes + kFlagsAt);
  values.destroyed = GetU32(bytes + kDestroyedAt);
  LEInt64 time;
  std::memcpy(time.Bytes(), bytes + kTimeAt, 8);
  values.destroyed_time = time.Get();
  return true;
}

void ControlBlock::Format(const ControlBlock& values, unsigned char* bytes) {
  if (bytes == nullptr) return;
  // Zeroed first, so the reserved tail is written as zeros whatever the file held before.
  std::memset(bytes, 0, kSize);
  std::memcpy(bytes, kMagic, sizeof(kMagic));
  PutU32(bytes + kFailedAt, values.failed);
  PutU32(bytes + kLimitAt, values.limit);
  PutU32(bytes + kFlagsAt, values.flags);
  PutU32(bytes + kDestroyedAt, values.destroyed);
  const LEInt64 time(values.destroyed_time);
  std::memcpy(bytes + kTimeAt, time.Bytes(), 8);
}

bool ReadControlBlock(gxDatabase* db, ControlBlock& values) {
  values = ControlBlock();
  const std::int64_t at = ControlBlockFileOffset(db);
  if (at < 0) return false;
  unsigned char bytes[kControlBlockSize];
  // A non-zero status from Read fails the call, with values still the defaults set above.
  if (db->Read(bytes, sizeof(bytes), at) != 0) return false;
  return ControlBlock::Parse(bytes, values);
}

bool ReadControlBlockByPath(const char* data_path, ControlBlock& values) {
  values = ControlBlock();
  DataFileAtName file;
  // Opened read-only; the file is closed when the local DataFileAtName is destroyed.
  if (file.Open(data_path, false) != 0) return false;
  return file.ReadBlock(values);
}

int WriteControlBlock(gxDatabase* db, const ControlBlock& values, UString& error) {
  error.Clear();
  const std::int64_t at = ControlBlockFileOffset(db);
  if (at < 0) {
    error = kCannotWrite;
    return -1;
  }
  unsigned char bytes[kControlBlockSize];
  ControlBlock::Format(values, bytes);

  const int begun = BeginDatabaseSave(db);
  SaveScope save(db);
  // A save that cannot be journaled discards its writes: a failure.
  bool ok = begun == 0;
  if (ok) ok = db->Write(bytes, sizeof(bytes), at) == 0 && db->Flush() == 0;
  // A failing End, the commit, also fails the call even when the write and flush succeeded.
  if (save.End() != 0) ok = false;
  if (!ok) {
    error = kCannotWrite;
    return -1;
  }
  return 0;
}

int WriteControlBlockByPath(const char* data_path, const ControlBlock& values, UString& error) {
  error.Clear();
  const char* path = data_path != nullptr ? data_path : "";
  // When this process has the database open, the write goes through it and its crash-safe save
  // rather than through a new descriptor.
  if (gxDatabase* open = FindOpenDatabase(path)) {
    return WriteControlBlock(open, values, error);
  }

  DataFileAtName file;
  // Opening for writing refuses a symbolic link, another user's file or a file with two names; the
  // error text then says which.
  if (file.Open(path, true) != 0) {
    error = CannotOpenForWritingText(file);
    return -1;
  }
  return WriteControlBlockTo(file, values, error);
}

int WriteControlBlockTo(DataFileAtName& file, const ControlBlock& values, UString& error) {
  error.Clear();
  const int rc = file.WriteBlock(values);
  // -2 means the 64 bytes were written but the flush failed; that case gets its own text naming
  // the path.
  if (rc == -2) {
    error = "Cannot flush ";
    error << file.Path().c_str() << " to disk";
  } else if (rc != 0) {
    error = kCannotWrite;
  }
  return rc == 0 ? 0 : -1;
}

UString CannotOpenForWritingText(const DataFileAtName& file) {
  UString text("Cannot open ");
  text << file.Path().c_str() << " for writing";
  const std::string words = file.RefusalWords();
  // Without refusal words, only the base text is returned.
  if (!words.empty()) text << ": it " << words.c_str();
  return text;
}

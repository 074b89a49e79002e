#include "securedb/logs/control_block.h"

#include <cstring>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/format/v2_header.h"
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
static_assert(kZeroAt + 32 == kControlBlockSize, "control block layout");

std::uint32_t GetU32(const unsigned char* p) {
  LEUInt32 v;
  std::memcpy(v.Bytes(), p, 4);
  return v.Get();
}

void PutU32(unsigned char* p, std::uint32_t value) {
  const LEUInt32 v(value);
  std::memcpy(p, v.Bytes(), 4);
}

// True when the open data file is v2 and its static area reaches past the
// control block, so that the block's bytes are the static area's and not a
// record's.
bool HoldsControlBlock(gxDatabase* db) {
  if (!IsV2Database(db)) return false;
  const int saved_error = db->GetDatabaseError();
  const bool fits =
      db->StaticAreaSize() >= static_cast<std::int64_t>(kControlBlockOffset + kControlBlockSize);
  db->SetDatabaseError(saved_error);
  return fits;
}

}  // namespace

std::uint32_t ControlBlock::NormalLimit(std::uint32_t limit) {
  return limit >= kMinLimit && limit <= kMaxLimit ? limit : kDefaultLimit;
}

bool ControlBlock::Parse(const unsigned char* bytes, ControlBlock& values) {
  values = ControlBlock();
  if (bytes == nullptr || std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0) return false;
  values.failed = GetU32(bytes + kFailedAt);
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
  if (db == nullptr || !db->IsOpen() || !HoldsControlBlock(db)) return false;
  unsigned char bytes[kControlBlockSize];
  if (db->Read(bytes, sizeof(bytes), StaticFileOffset(*db, kControlBlockOffset)) != 0) {
    return false;
  }
  return ControlBlock::Parse(bytes, values);
}

bool ReadControlBlockByPath(const char* data_path, ControlBlock& values) {
  values = ControlBlock();
  if (data_path == nullptr || *data_path == '\0') return false;
  gxDatabase db;
  if (db.Open(data_path, 0) != 0) return false;
  const bool read = ReadControlBlock(&db, values);
  db.Close();
  return read;
}

int WriteControlBlock(gxDatabase* db, const ControlBlock& values, UString& error) {
  error.Clear();
  if (db == nullptr || !db->IsOpen() || !HoldsControlBlock(db)) {
    error = kCannotWrite;
    return -1;
  }
  unsigned char bytes[kControlBlockSize];
  ControlBlock::Format(values, bytes);

  const int begun = BeginDatabaseSave(db);
  SaveScope save(db);
  // A save that cannot be journaled discards its writes: a failure.
  bool ok = begun == 0;
  if (ok) {
    ok = db->Write(bytes, sizeof(bytes), StaticFileOffset(*db, kControlBlockOffset)) == 0 &&
         db->Flush() == 0;
  }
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
  if (gxDatabase* open = FindOpenDatabase(path)) {
    return WriteControlBlock(open, values, error);
  }

  gxDatabase db;
  if (*path == '\0' || db.Open(path, 1) != 0) {
    error = "Cannot open ";
    error << path << " for writing";
    return -1;
  }
  int rc = WriteControlBlock(&db, values, error);
  if (db.Close() != 0 && rc == 0) {
    error = kCannotWrite;
    rc = -1;
  }
  if (rc != 0) return -1;
  if (FlushFileByName(path) != 0) {
    error = "Cannot flush ";
    error << path << " to disk";
    return -1;
  }
  return 0;
}

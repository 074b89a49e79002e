// The control block of a v2 database: the self-destruct state that must be
// written before any key is known.
//
// 64 bytes at static offset 0xC100 of the data file (static_area.h), that
// is at file offset StaticAreaStart() + 0xC100. Integers are little-endian.
//
//   offset  size  field
//   0       8     magic: "TLMRCTL1"
//   8       4     failed opens counted so far (unsigned)
//   12      4     limit: the failed open that destroys the database (1..99)
//   16      4     flags: bit 0 = self-destruct is on; other bits kept as read
//   20      4     destroyed: 1 = the records were destroyed
//   24      8     time of destruction, seconds since 1970 (signed 64-bit)
//   32      32    zero
//
// The block is not covered by the database MAC (database_mac.h): failed
// opens are counted before the credential is known. The authoritative
// settings (on/off and the limit) are the MAC-protected options record of
// the v2 header (v2_header.h); self_destruct.h brings the block back into
// line with them after every successful open.
//
// No block, or a wrong magic, reads as the defaults: failed 0, limit 5,
// flags 0, destroyed 0, time 0. A stored limit outside 1..99 reads as 5.
#ifndef TULMORA_SECUREDB_CONTROL_BLOCK_H
#define TULMORA_SECUREDB_CONTROL_BLOCK_H

#include <cstdint>

#include "securedb/format/static_area.h"
#include "storage/gx_database.h"
#include "storage/ustring.h"

class DataFileAtName;

struct ControlBlock {
  static constexpr unsigned char kMagic[8] = {'T', 'L', 'M', 'R', 'C', 'T', 'L', '1'};
  static constexpr std::uint32_t kSize = kControlBlockSize;
  static constexpr std::uint32_t kDefaultLimit = 5;
  static constexpr std::uint32_t kMinLimit = 1;
  static constexpr std::uint32_t kMaxLimit = 99;
  static constexpr std::uint32_t kFlagSelfDestruct = 1u << 0;

  // The five values, in their stored order.
  std::uint32_t failed = 0;
  std::uint32_t limit = kDefaultLimit;
  std::uint32_t flags = 0;
  std::uint32_t destroyed = 0;
  std::int64_t destroyed_time = 0;

  bool SelfDestructOn() const { return (flags & kFlagSelfDestruct) != 0; }
  // Any value but 0 counts: a database that may have lost its records is
  // never tried again.
  bool IsDestroyed() const { return destroyed != 0; }

  // A limit as the block reads it: values outside 1..99 are 5.
  static std::uint32_t NormalLimit(std::uint32_t limit);

  // Sets values to the defaults; when the magic matches, takes the stored
  // values (limit normalised) and returns true. False with the defaults
  // otherwise (also for null bytes).
  static bool Parse(const unsigned char* bytes, ControlBlock& values);
  // Zeroes the 64 bytes, then writes the magic and the five values.
  static void Format(const ControlBlock& values, unsigned char* bytes);
};

// The control block of an open data file. Values are the defaults first;
// then, for a v2 database (IsV2Database) whose static area holds the block,
// the 64 bytes are read and parsed. False when there is no database, it is
// not v2, the read fails or the magic is wrong.
bool ReadControlBlock(gxDatabase* db, ControlBlock& values);
// The file offset of the control block in an open data file: -1 when it
// holds none (no database, not v2, or a static area that ends before the
// block's end, where the 64 bytes would be a record's).
std::int64_t ControlBlockFileOffset(gxDatabase* db);
// Opens the data file read-only through its folder (data_file_at_name.h:
// a regular file of anyone's, never a symbolic link at its name), reads its
// control block as above, closes it. False also when the file does not
// open.
bool ReadControlBlockByPath(const char* data_path, ControlBlock& values);

// Writes the block into an open v2 data file inside a crash-safe save
// (crash_safe_save.h) and flushes the database. 0; or -1 with error
// replaced by "Cannot write the database control block" (no database, not
// a v2 database or a static area too small for the block, a save that
// cannot be journaled, a failed write, flush or commit).
int WriteControlBlock(gxDatabase* db, const ControlBlock& values, UString& error);
// Writes the block of the data file at data_path. When the database is open
// for saving in this process (FindOpenDatabase) the write goes through it;
// otherwise the file is opened for writing through its folder (only the
// user's own regular file of one name, never a symbolic link at its name:
// "Cannot open " + path + " for writing", followed by ": it " + what it is
// when something else has the name), the 64 bytes are written through that
// descriptor ("Cannot write the database control block") and the file is
// flushed to disk ("Cannot flush " + path + " to disk"). 0 or -1; error
// replaced.
int WriteControlBlockByPath(const char* data_path, const ControlBlock& values, UString& error);
// The same through a data file already open for writing (its path in the
// texts).
int WriteControlBlockTo(DataFileAtName& file, const ControlBlock& values, UString& error);
// "Cannot open " + the file's path + " for writing", and ": it " + what has
// the name when the file was refused for what it is.
UString CannotOpenForWritingText(const DataFileAtName& file);

#endif  // TULMORA_SECUREDB_CONTROL_BLOCK_H

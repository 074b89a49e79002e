// The static area of a database's data file: where the secure core keeps its
// own records.
//
// A data file (".ehd") is a gxDatabase of revision 'E' whose static area is
// kStaticAreaSize bytes long. Offsets below count from the start of the
// static area (gxDatabase::StaticAreaStart(), 86 for revision 'E'); the file
// offset of a record is StaticAreaStart() + its offset (StaticFileOffset).
//
//   offset    size                   record
//   0x0000    13235                  settings record (DBConfigHeader)
//   0xC000    256                    v2 header (V2Header, v2_header.h), its
//                                    options record (V2Options) at +144
//   0xC100    64                     control block (self-destruct)
//   0xC140    64 + 160 x 96 = 15424  in-file log ring
//   0x10000   0x10000                users area (user key blocks)
//
// The whole area is filled with random bytes when a database is created,
// before any record is written into it; the bytes between the records keep
// that fill.
#ifndef TULMORA_SECUREDB_STATIC_AREA_H
#define TULMORA_SECUREDB_STATIC_AREA_H

#include <cstdint>

#include "storage/gx_database.h"

// Revision letter and static area size of every data file the system creates.
constexpr char kDataFileRevision = 'E';
constexpr std::uint32_t kStaticAreaSize = 0x20000;

constexpr std::uint32_t kSettingsRecordOffset = 0x0000;
constexpr std::uint32_t kSettingsRecordSize = 13235;

constexpr std::uint32_t kV2HeaderOffset = 0xC000;
constexpr std::uint32_t kV2HeaderSize = 256;

constexpr std::uint32_t kControlBlockOffset = 0xC100;
constexpr std::uint32_t kControlBlockSize = 64;

constexpr std::uint32_t kLogRingOffset = 0xC140;
constexpr std::uint32_t kLogRingHeaderSize = 64;
constexpr std::uint32_t kLogRingSlotCount = 160;
constexpr std::uint32_t kLogRingSlotSize = 96;
constexpr std::uint32_t kLogRingSize = kLogRingHeaderSize + kLogRingSlotCount * kLogRingSlotSize;

constexpr std::uint32_t kUsersAreaOffset = 0x10000;
constexpr std::uint32_t kUsersAreaSize = 0x10000;

static_assert(kLogRingSize == 15424, "log ring size");
static_assert(kSettingsRecordOffset + kSettingsRecordSize <= kV2HeaderOffset,
              "settings record overlaps the v2 header");
static_assert(kV2HeaderOffset + kV2HeaderSize <= kControlBlockOffset,
              "v2 header overlaps the control block");
static_assert(kControlBlockOffset + kControlBlockSize <= kLogRingOffset,
              "control block overlaps the log ring");
static_assert(kLogRingOffset + kLogRingSize <= kUsersAreaOffset,
              "log ring overlaps the users area");
static_assert(kUsersAreaOffset + kUsersAreaSize == kStaticAreaSize,
              "users area ends the static area");

// File offset of a static-area offset in an open data file.
inline std::int64_t StaticFileOffset(const gxDatabase& db, std::uint32_t offset) {
  return db.StaticAreaStart() + static_cast<std::int64_t>(offset);
}

#endif  // TULMORA_SECUREDB_STATIC_AREA_H

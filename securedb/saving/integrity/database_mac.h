// The database MAC of a v2 database, and the walk over the live records of a
// data file that feeds it.
//
// The MAC is one HMAC-SHA256 keyed with the database MAC key (key number 4 of
// the key blob, key_blob.h). It is stored in the v2 header at header offset
// 112 (static offset 0xC070, v2_header.h) and covers, fed in this order:
//
//   1. the database MAC domain text (crypto_labels.h, 16 characters) and one
//      zero byte;
//   2. v2 header bytes 0..111 (magic .. key check value);
//   3. v2 header bytes 144..255 (the options record and the zero tail);
//   4. the 13235 bytes of the settings record (static offset 0);
//   5. the 65536 bytes of the users area (static offset 0x10000);
//   6. every live record, in file order:
//        block address        8 bytes, little-endian (the block header's
//                             address, not the data address)
//        field count          its 4 stored bytes
//        then for each field i = 0, 1, ...:
//          i                  4 bytes, little-endian
//          length             the field's 4 stored bytes
//          bytes              the field's bytes
//
// Not covered: the MAC itself (header bytes 112..143), the control block,
// the in-file log ring, the unused static bytes, every block header, the
// 16-byte object headers of the records (class id, own address), deleted and
// removed blocks, blocks of other classes, and any bytes of a block behind
// its last field.
//
// A live record is a block with check word 0xFEFE, status word "N" and class
// id -1 in its object header. The walk (ForEachDatabaseObject) goes from the
// first valid block by the block lengths; where a check word is damaged it
// searches forward for the next check word (a damaged block is passed over).
// A check word whose block length is below the block header size or passes
// the end of file, a body below 4 bytes or above 1 MiB, a field count outside
// 1..255 or a field that does not fit in its block stops the walk: the MAC of
// such a file cannot be computed. Every step moves forward and no read passes
// the end-of-file address, so a damaged file ends the walk.
//
// For a data file of 1 MiB or more the records' MAC input is hashed on a
// thread of its own while the walk reads on (the same bytes in the same
// order, so the same MAC).
//
// The MAC is valid only between saves: every save that writes the data file
// rewrites it (WriteDatabaseMAC) before the save's journal commits.
//
// WriteDatabaseMAC lets the events of a save's end run during its walk
// (SaveEventsScope, crash_safe_save.h). When they wrote the data file, the
// walk stops there and the MAC is computed again over the file as it then
// is, without events, so that the MAC stored is always that of the bytes
// the save commits.
#ifndef TULMORA_SECUREDB_DATABASE_MAC_H
#define TULMORA_SECUREDB_DATABASE_MAC_H

#include <cstdint>

#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "storage/pass_progress.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// Where the MAC lies in the v2 header, and its static offset (0xC070).
inline constexpr std::uint32_t kDatabaseMacHeaderOffset = 112;
inline constexpr std::uint32_t kDatabaseMacStaticOffset = kV2HeaderOffset + kDatabaseMacHeaderOffset;
// The part of the header behind the MAC that the MAC covers (144..255).
inline constexpr std::uint32_t kDatabaseMacTailOffset = kDatabaseMacHeaderOffset + 32;
// Largest record body the walk accepts, and the field counts it accepts.
inline constexpr std::uint32_t kMaxDatabaseObjectBody = 1048576;
inline constexpr std::uint32_t kMaxDatabaseObjectFields = 255;

// Called for every live record: the context, the block address, the object
// (data) address = block address + block header size, the body (the bytes
// behind the 16-byte object header: field count and fields) and the length
// of the body as far as its last field reaches. A nonzero result ends the
// walk with that result.
using DatabaseObjectCallback = int (*)(void* context, std::int64_t block_address,
                                       std::int64_t object_address, const unsigned char* body,
                                       std::uint32_t body_length);

// Walks the live records of a data file in file order. 0; -1 with message
// replaced by "Error reading a database block", "A database block length is
// damaged", "Error reading a database object header", "Error reading a
// database object" or "A database object is damaged"; or the callback's
// nonzero result (message untouched). A read the system failed is told with
// its cause after ": " (io_cause.h: "the disk could not be read or
// written"), and the data file keeps the system's error number
// (gxDatabase::SystemError). The body buffer is wiped after each
// record. Every block met is told to the data file's engine
// (gxDatabase::NoteWalkedBlock), which learns the heap's blocks from it.
// With a progress (pass_progress.h), the walk tells it the position reached
// of the end-of-file address before every block and every window a search
// for a check word reads; when it answers false the walk returns
// kPassStopped (message untouched).
int ForEachDatabaseObject(gxDatabase* data, DatabaseObjectCallback callback, void* context,
                          UString& message, const PassProgress* progress = nullptr);

// The first position at or after from where the bytes of a block check word
// (FE FE 00 00) stand and a block header would still start before the end of
// file (position + block header size < eof): where a walk that met a damaged
// check word goes on. 0 when there is none; -1 when the file cannot be read
// there; kPassStopped when progress (told the position of every window
// before it is read, of eof) answered false.
std::int64_t FindNextCheckWord(gxDatabase* data, std::int64_t from, std::int64_t eof,
                               const PassProgress* progress = nullptr);

// The first valid block header at or after from (the heap's start for 0),
// as gxDatabase::FindNextBlock finds it; 0 when there is none. With a
// progress the search goes from check word to check word
// (FindNextCheckWord, telling progress of every window it reads), so that
// a long run of damaged or empty bytes is searched in steps that can be
// stopped: kPassStopped then. Without one, FindNextBlock itself.
std::int64_t FindNextBlockTelling(gxDatabase* data, std::int64_t from,
                                  const PassProgress* progress);

// The MAC callback of the walk; context is an HmacSha256Ctx (crypto_hmac.h).
// Feeds the block address, the field count and every field as described
// above. 0, or -1 when an HMAC step fails, or when the field count is
// outside 1..255 or the fields do not end exactly at body_length (nothing is
// fed then).
int AddMacObject(void* hmac_context, std::int64_t block_address, std::int64_t object_address,
                 const unsigned char* body, std::uint32_t body_length);

// Computes the database MAC of a data file with a v2 key blob into mac (32
// bytes). 0, or -1 with message replaced by "The database is not a v2
// database" (no header or no v2 magic), "Error reading the database static
// areas" (the settings record or the users area cannot be read), the walk's
// message, or "Cannot compute the database MAC" (an HMAC failure, a key that
// is no v2 key blob, or a walk that ended without a message). mac is wiped
// on failure.
int ComputeDatabaseMAC(gxDatabase* data, const SecureBuffer& key_blob,
                       unsigned char mac[kDatabaseMacSize], UString& message);

// ComputeDatabaseMAC that also hands every live record the MAC walk feeds
// to visit (with visit_context), after feeding it: one read of the records
// for the MAC and for other work on them. A nonzero result of visit ends
// the walk as a failed walk (the message as for ComputeDatabaseMAC). With a
// progress, the walk tells it as ForEachDatabaseObject does; when it
// answers false the result is kPassStopped (mac wiped, message untouched).
int ComputeDatabaseMACVisiting(gxDatabase* data, const SecureBuffer& key_blob,
                               unsigned char mac[kDatabaseMacSize], DatabaseObjectCallback visit,
                               void* visit_context, UString& message,
                               const PassProgress* progress = nullptr);

// Computes the MAC and stores it at static offset 0xC070, then flushes the
// data file, all inside one crash-safe save (crash_safe_save.h). 0, or -1
// with message replaced by ComputeDatabaseMAC's message, "The key is for a
// different database" (the key blob's database id is not the header's: a
// MAC made with it would never check), or "Cannot write the database MAC"
// (the write, the flush or the save's commit failed).
int WriteDatabaseMAC(gxDatabase* data, const SecureBuffer& key_blob, UString& message);

// What the change callback of a crash-safe save needs to re-seal one
// database. The owner keeps it alive while the database is registered.
struct DatabaseMacHook {
  gxDatabase* data = nullptr;         // the data file (not owned)
  const SecureBuffer* key = nullptr;  // the database's key (not owned)
  int result = 0;                     // of the last rewrite (0 or -1)
  UString message;                    // why the last rewrite failed
  long rewrites = 0;                  // rewrites made so far
};

// The change callback (a DatabaseSaveCallback, crash_safe_save.h): rewrites
// the MAC of the hook's database with its key, at the end of an outermost
// save that wrote the data file, before the save commits, so that the new
// MAC is part of the same transaction. A database whose key is no v2 key
// blob (v1) has no MAC: nothing is done (0). The result is WriteDatabaseMAC's
// and is also kept in the hook with its message.
int RewriteDatabaseMacAfterSave(void* hook);

// Registers an object database for crash-safe saves (RegisterOpenDatabase)
// with RewriteDatabaseMacAfterSave as its change callback and the hook as
// its document; the hook's data file is set to the object's. The result is
// RegisterOpenDatabase's (-1 for a null object or hook).
int RegisterDatabaseWithMac(gxObjectDatabase* object, const char* data_path,
                            DatabaseMacHook* hook, UString* lock_error = nullptr);

#endif  // TULMORA_SECUREDB_DATABASE_MAC_H

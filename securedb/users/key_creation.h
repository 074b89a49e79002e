// Writing the v2 header of a database: once when the database is created,
// and its options record afterwards.
//
// The header's layout is v2_header.h's, the key blob and key check value
// key_blob.h's. A new header holds the magic, format version 2026103, size
// 256, key derivation function 1 (PBKDF2-HMAC-SHA256), 600000 iterations, a
// random 32-byte salt, a random 16-byte database id and the key check value
// at offset 80; the database MAC and the options record stay zero until the
// creator seals the database (database_mac.h) and sets options.
//
// Every write here is one crash-safe save of the data file
// (crash_safe_save.h), ended on every path; a save that fails to commit is a
// failed operation. Results are 0 or -1; the reason replaces the caller's
// message.
#ifndef TULMORA_SECUREDB_KEY_CREATION_H
#define TULMORA_SECUREDB_KEY_CREATION_H

#include <cstdint>

#include "securedb/format/v2_header.h"
#include "storage/gx_database.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// Shortest password or key file a database is created with, in bytes.
constexpr std::uint32_t kMinCredentialLength = 8;

// Creates the v2 header of a new database from a credential (password text
// or key-file bytes) and returns its key blob:
//   master key = PBKDF2-HMAC-SHA256(credential, salt, 600000, 32 bytes);
//   key blob = BuildKeyBlob(master key, database id); the master key is
//   wiped; the key check value is computed with the blob and stored.
// Messages: "The password or key is too short" (under 8 bytes), "Error
// database pointer is null", "The database is already a v2 database" (the
// file already carries a v2 header: creating another would lose the keys of
// everything stored under it), "Cannot generate random data", "Cannot
// derive the database key" (PBKDF2 failed), "Cannot derive the database
// keys", "Cannot write the database v2 header" (also for a static area too
// small to hold the header, a failed write, or a save that could not be
// journaled or did not commit; the save's own reason is in
// GetSaveErrorText).
// On failure key_blob is empty; key_blob may be the credential buffer.
int CreateV2Header(gxDatabase* db, const SecureBuffer& credential, SecureBuffer& key_blob,
                   UString& message);

// Rewrites the options record of the stored v2 header, then the database
// MAC with key_blob (WriteDatabaseMAC), in one crash-safe save. The flags
// and the self-destruct limit come from options; the two reserved values
// are carried over from the stored record (zero when it has none yet).
// Before anything is written, the file must carry the v2 magic ("The
// database is not a v2 database") and key_blob must pass the header's key
// check (VerifyKeyCheckValue's messages): sealing with any other key would
// leave a MAC the database can never be checked against. When the MAC
// cannot be written the old header is put back and the MAC's message is
// kept. A failed write, or a save that could not be journaled or did not
// commit: "Cannot write the database v2 header" (the save's own reason is
// in GetSaveErrorText).
int WriteV2Options(gxDatabase* db, const V2Options& options, const SecureBuffer& key_blob,
                   UString& message);

#endif  // TULMORA_SECUREDB_KEY_CREATION_H

// Turning a credential into the key of a database when it is unlocked, and
// the two proofs every unlock ends with.
//
// A credential is a password (its UTF-8 bytes), the bytes of a key file, a
// ready v2 key blob (key_blob.h), or the 32-byte master key that a user's
// key block gave up. For a v2 database (v2 header at static offset 0xC000,
// v2_header.h) the keys are derived from the header's salt, iteration count
// and database id; for a v1 database the credential itself is the key.
//
// The proofs:
//   1. the key check value of the v2 header (v2 only; key_blob.h);
//   2. the v1 credential check: the check cell of the settings record
//      (db_config_header.h, record offset 4) must open under the key. It
//      holds a fixed text sealed when the database was created; any text
//      that opens is accepted, since opening already proves the key (the v2
//      field tag, or the v1 cipher's MAC).
//
// Results are 0 on success and -1 on failure; the reason replaces the
// caller's message. A failure code tells a wrong credential apart from other
// failures: it is non-zero (the AES code of crypto_codes.h, 5 for a key that
// does not match) only when the credential itself did not open the database.
// The unlock counts only those failures against the self-destruct limit.
//
// Every key made here is held in a SecureBuffer; intermediate keys and
// opened texts are wiped. On failure the out buffer is left empty. The out
// buffer may be the credential buffer itself.
#ifndef TULMORA_SECUREDB_CREDENTIAL_CHECK_H
#define TULMORA_SECUREDB_CREDENTIAL_CHECK_H

#include <cstdint>

#include "storage/gx_database.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// Size of a master key unwrapped from a user's key block.
constexpr std::uint32_t kMasterKeySize = 32;

// Derives and verifies the key of a database for opening.
//   v2 database: the header is validated; a credential that is a v2 key blob
//     is taken as it is, any other is run through PBKDF2-HMAC-SHA256 with
//     the header's salt and iteration count and the key blob is built with
//     the header's database id; then the key check value and the v1
//     credential check. A key check mismatch (or a key blob of another
//     database) gives failure code 5.
//   no v2 header (also a static area too small to hold one): a v2 key blob
//     is refused ("The database is not a v2 database"); otherwise the
//     credential is a v1 key and VerifyV1Key decides; on success key_blob
//     holds a copy of the credential.
// Messages: "Error database pointer is null", "Error reading the database
// config area" (also for a data file whose heap start lies outside the
// file, gxDatabase::CheckHeapStart), the header messages of ValidateV2Header, "Cannot derive the
// database key", "Cannot derive the database keys", the key check messages
// of VerifyKeyCheckValue, "The database is not a v2 database" and those of
// VerifyV1Key.
int DeriveV2KeysFromCredential(gxDatabase* db, const SecureBuffer& credential,
                               SecureBuffer& key_blob, UString& message, int& failure_code);

// Builds and verifies the key blob of a v2 database from a master key
// (length must be 32). A null or unopened database, a failed read or a file
// without the v2 magic: "The database is not a v2 database". Then the header
// check, the key blob ("Cannot derive the database keys", also for a master
// key that is not 32 bytes), the key check value and the v1 credential
// check, with their messages.
int DeriveV2KeysFromMasterKey(gxDatabase* db, const unsigned char* master_key,
                              std::uint32_t length, SecureBuffer& key_blob, UString& message);

// The v1 credential check: 0 when the check cell of the database's settings
// record opens under key (a v2 key blob or a v1 key; a copy is used and
// wiped). Otherwise -1 with:
//   "Error database pointer is null" (no database);
//   "Error reading database config" (the record cannot be read);
//   "Error decrypting database hash " + the AES code's name, failure code :=
//     that code (the cell does not open under the key);
//   "Database hash is a null value" (the seal opened, the text inside did
//     not; failure code 0);
//   "Database hash is not set, the database file is damaged" (empty cell).
// The record's copy in memory and the opened text are wiped.
int VerifyV1Key(gxDatabase* db, const SecureBuffer& key, UString& message, int& failure_code);

#endif  // TULMORA_SECUREDB_CREDENTIAL_CHECK_H

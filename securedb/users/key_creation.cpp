#include "securedb/users/key_creation.h"

#include <cstring>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_kdf.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/static_area.h"

namespace {

constexpr char kCannotWriteHeader[] = "Cannot write the database v2 header";
constexpr char kNotV2[] = "The database is not a v2 database";

// True when the static area of db is long enough to hold the v2 header;
// writing it otherwise would land in the heap's blocks.
bool HeaderFits(gxDatabase* db) {
  return db->StaticAreaSize() >= static_cast<std::int64_t>(kV2HeaderOffset) + kV2HeaderBytes;
}

// The header, the key blob and the key check value; everything but ending
// the save, which the caller does.
int BuildAndWriteHeader(gxDatabase* db, const SecureBuffer& credential, SecureBuffer& result,
                        UString& message) {
  if (!HeaderFits(db)) {
    message = kCannotWriteHeader;
    return -1;
  }
  // A header already there belongs to a database whose records are sealed
  // under it: a new salt and id would lock them away for good.
  if (IsV2Database(db)) {
    message = "The database is already a v2 database";
    return -1;
  }

  V2Header header;
  header.InitNew(kV2DefaultIterations);
  if (RandomBytes(header.salt, static_cast<int>(kV2SaltSize)) != static_cast<int>(kV2SaltSize) ||
      RandomBytes(header.database_id, static_cast<int>(kDatabaseIdSize)) !=
          static_cast<int>(kDatabaseIdSize)) {
    message = "Cannot generate random data";
    return -1;
  }

  {
    SecureBuffer master;
    if (master.Alloc(KeyBlob::kKeySize) == nullptr ||
        Pbkdf2HmacSha256(credential.data(), credential.length(), header.salt, kV2SaltSize,
                         kV2DefaultIterations, master.data(), KeyBlob::kKeySize) != 1) {
      message = "Cannot derive the database key";
      return -1;
    }
    if (BuildKeyBlob(master.data(), header.database_id, result) != 1) {
      message = "Cannot derive the database keys";
      return -1;
    }
  }  // the master key is wiped here; the blob keeps its own copy

  if (ComputeKeyCheckValue(result, header.key_check) != AES_NO_ERROR) {
    message = "Cannot derive the database keys";
    return -1;
  }
  if (WriteV2Header(db, header) != 0) {
    message = kCannotWriteHeader;
    return -1;
  }
  return 0;
}

// Options into the stored header and the MAC after it; the caller ends the
// save.
int RewriteOptions(gxDatabase* db, const V2Options& options, const SecureBuffer& key_blob,
                   UString& message) {
  V2Header header;
  if (!HeaderFits(db) || ReadV2Header(db, header) != 0 || !header.HasMagic()) {
    message = kNotV2;
    return -1;
  }
  if (VerifyKeyCheckValue(header, key_blob, message) != 0) return -1;

  const V2Header old_header = header;
  V2Options stored;
  GetV2Options(header, stored);  // all zero when the header has no options yet
  V2Options updated = options;
  updated.reserved32 = stored.reserved32;
  updated.reserved64 = stored.reserved64;
  StoreV2Options(header, updated);
  if (WriteV2Header(db, header) != 0) {
    message = kCannotWriteHeader;
    return -1;
  }
  if (WriteDatabaseMAC(db, key_blob, message) != 0) {
    // Leave the file as it was: its old MAC still matches the old options.
    WriteV2Header(db, old_header);
    return -1;
  }
  return 0;
}

// Ends the save begun by the caller; a save that did not commit fails the
// operation (the save's own reason stays in GetSaveErrorText). message
// keeps an earlier failure's text.
int EndSave(SaveScope& save, int result, UString& message) {
  const int ended = save.End();
  if (result != 0) return -1;
  if (ended != 0) {
    message = kCannotWriteHeader;
    return -1;
  }
  return 0;
}

}  // namespace

int CreateV2Header(gxDatabase* db, const SecureBuffer& credential, SecureBuffer& key_blob,
                   UString& message) {
  if (credential.length() < kMinCredentialLength) {
    message = "The password or key is too short";
    key_blob.Clear(1);
    return -1;
  }
  if (db == nullptr || !db->IsOpen()) {
    message = "Error database pointer is null";
    key_blob.Clear(1);
    return -1;
  }

  SecureBuffer result;
  int rc;
  {
    const int begun = BeginDatabaseSave(db);
    SaveScope save(db);
    if (begun != 0) {
      // The save cannot be journaled: its writes would be discarded.
      message = kCannotWriteHeader;
      rc = -1;
    } else {
      rc = BuildAndWriteHeader(db, credential, result, message);
    }
    rc = EndSave(save, rc, message);
  }
  if (rc != 0) {
    result.Clear(1);
    key_blob.Clear(1);
    return -1;
  }
  key_blob = std::move(result);
  return 0;
}

int WriteV2Options(gxDatabase* db, const V2Options& options, const SecureBuffer& key_blob,
                   UString& message) {
  if (db == nullptr || !db->IsOpen()) {
    message = kNotV2;
    return -1;
  }
  const int begun = BeginDatabaseSave(db);
  SaveScope save(db);
  int rc;
  if (begun != 0) {
    message = kCannotWriteHeader;
    rc = -1;
  } else {
    rc = RewriteOptions(db, options, key_blob, message);
  }
  return EndSave(save, rc, message);
}

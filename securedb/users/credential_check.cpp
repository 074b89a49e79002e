#include "securedb/users/credential_check.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <new>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_kdf.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/io_cause.h"

namespace {

constexpr char kNullDatabase[] = "Error database pointer is null";
constexpr char kNotV2[] = "The database is not a v2 database";
constexpr char kCannotDeriveKeys[] = "Cannot derive the database keys";

// The outcome of reading the v2 header of a data file.
enum class HeaderRead { kV2, kNotV2, kFailed };

// Reads the v2 header. A static area too small to hold the header is a file
// without one: the bytes at that offset would belong to the heap.
HeaderRead ReadHeader(gxDatabase* db, V2Header& header) {
  if (db == nullptr || !db->IsOpen()) return HeaderRead::kFailed;
  // A heap start outside the file says nothing of where the static area
  // ends: the file is damaged, not one without a v2 header.
  if (db->CheckHeapStart() != 0) return HeaderRead::kFailed;
  if (db->StaticAreaSize() < static_cast<std::int64_t>(kV2HeaderOffset) + kV2HeaderBytes) {
    return HeaderRead::kNotV2;
  }
  if (ReadV2Header(db, header) != 0) return HeaderRead::kFailed;
  return header.HasMagic() ? HeaderRead::kV2 : HeaderRead::kNotV2;
}

// True when a failed key check was the key's fault (another database's
// blob, or a key check value that does not match); false when the value
// could not be computed at all, which says nothing about the credential.
bool KeyCheckRefusedKey(const V2Header& header, const SecureBuffer& blob) {
  const unsigned char* id = KeyBlobDatabaseId(blob);
  if (id == nullptr || CRYPTO_memcmp(id, header.database_id, kDatabaseIdSize) != 0) return true;
  unsigned char kcv[kKeyCheckValueSize];
  const bool computed = ComputeKeyCheckValue(blob, kcv) == AES_NO_ERROR;
  OPENSSL_cleanse(kcv, sizeof(kcv));
  return computed;
}

// The two proofs of a v2 unlock on a key blob built or given for the
// database of header.
int ProveV2Key(gxDatabase* db, const V2Header& header, const SecureBuffer& blob,
               UString& message, int& failure_code) {
  if (VerifyKeyCheckValue(header, blob, message) != 0) {
    if (KeyCheckRefusedKey(header, blob)) failure_code = AES_ERROR_AUTH_FAILED;
    return -1;
  }
  return VerifyV1Key(db, blob, message, failure_code);
}

// DeriveV2KeysFromCredential into result (a buffer of its own).
int DeriveFromCredential(gxDatabase* db, const SecureBuffer& credential, SecureBuffer& result,
                         UString& message, int& failure_code) {
  if (db == nullptr) {
    message = kNullDatabase;
    return -1;
  }
  V2Header header;
  const HeaderRead read = ReadHeader(db, header);
  if (read == HeaderRead::kFailed) {
    // A disk that failed says so: nothing of it tells of the credential.
    message = "Error reading the database config area";
    gxAppendIoCause(message, db->SystemError());
    return -1;
  }

  if (read == HeaderRead::kNotV2) {
    if (IsV2KeyBlob(credential)) {
      message = kNotV2;
      return -1;
    }
    // A v1 database: the credential is the key.
    if (VerifyV1Key(db, credential, message, failure_code) != 0) return -1;
    if (credential.length() != 0 && result.Load(credential.data(), credential.length()) != 1) {
      message = "Error decrypting database hash ";
      message << AesErrorName(AES_ERROR_OUT_OF_MEMORY);
      return -1;
    }
    return 0;
  }

  if (ValidateV2Header(header, message) != 0) return -1;
  if (IsV2KeyBlob(credential)) {
    if (result.Load(credential.data(), credential.length()) != 1) {
      message = kCannotDeriveKeys;
      return -1;
    }
  } else {
    SecureBuffer master;
    if (master.Alloc(kMasterKeySize) == nullptr ||
        Pbkdf2HmacSha256(credential.data(), credential.length(), header.salt, kV2SaltSize,
                         header.iterations.Get(), master.data(), kMasterKeySize) != 1) {
      message = "Cannot derive the database key";
      return -1;
    }
    if (BuildKeyBlob(master.data(), header.database_id, result) != 1) {
      message = kCannotDeriveKeys;
      return -1;
    }
  }  // master is wiped here
  return ProveV2Key(db, header, result, message, failure_code);
}

}  // namespace

int DeriveV2KeysFromCredential(gxDatabase* db, const SecureBuffer& credential,
                               SecureBuffer& key_blob, UString& message, int& failure_code) {
  failure_code = 0;
  SecureBuffer result;
  if (DeriveFromCredential(db, credential, result, message, failure_code) != 0) {
    key_blob.Clear(1);
    return -1;
  }
  key_blob = std::move(result);
  return 0;
}

int DeriveV2KeysFromMasterKey(gxDatabase* db, const unsigned char* master_key,
                              std::uint32_t length, SecureBuffer& key_blob, UString& message) {
  SecureBuffer result;
  int failure_code = 0;
  int rc = -1;
  V2Header header;
  if (ReadHeader(db, header) != HeaderRead::kV2) {
    message = kNotV2;
  } else if (ValidateV2Header(header, message) != 0) {
    // message set
  } else if (master_key == nullptr || length != kMasterKeySize ||
             BuildKeyBlob(master_key, header.database_id, result) != 1) {
    message = kCannotDeriveKeys;
  } else {
    rc = ProveV2Key(db, header, result, message, failure_code);
  }
  if (rc != 0) {
    key_blob.Clear(1);
    return -1;
  }
  key_blob = std::move(result);
  return 0;
}

int VerifyV1Key(gxDatabase* db, const SecureBuffer& key, UString& message, int& failure_code) {
  failure_code = 0;
  if (db == nullptr) {
    message = kNullDatabase;
    return -1;
  }
  // The record is 13 KiB of cells; its destructor zeroes it.
  std::unique_ptr<DBConfigHeader> config(new (std::nothrow) DBConfigHeader);
  if (!config || !config->Read(db)) {
    message = "Error reading database config";
    return -1;
  }
  // The key may be the process-wide current key or a caller's buffer that
  // changes under the cell code: open the cell with a copy of it.
  SecureBuffer key_copy(key);
  if (key_copy.length() != key.length()) {
    message = "Error decrypting database hash ";
    message << AesErrorName(AES_ERROR_OUT_OF_MEMORY);
    return -1;
  }
  int error = AES_NO_ERROR;
  SecureBuffer text;
  const int opened = config->check_cell.Decrypt(key_copy, error, text);
  text.Clear(1);
  key_copy.Clear(1);
  switch (opened) {
    case kCellHasText:
      return 0;
    case kCellIsEmpty:
      message = "Database hash is not set, the database file is damaged";
      return -1;
    default:
      if (error != AES_NO_ERROR) {
        failure_code = error;
        message = "Error decrypting database hash ";
        message << AesErrorName(error);
      } else {
        message = "Database hash is a null value";
      }
      return -1;
  }
}

// The key blob of a v2 database and its key check value.
//
// A key blob holds the derived keys of one open database in memory (in a
// SecureBuffer; it is never written to a file). 184 bytes:
//
//   offset  size  content
//   0       8     magic: "TLMRKEY2"
//   8       32    master key               (key number 0)
//   40      32    field encryption key     (key number 1, cells)
//   72      32    field MAC key            (key number 2, cells)
//   104     32    key check key            (key number 3)
//   136     32    database MAC key         (key number 4)
//   168     16    database id (copy of the v2 header's)
//
// Sub-key k (1..4) = KBKDF counter mode with HMAC-SHA256 (key = master key,
// label = derivation label k of crypto_labels.h, context = the database id),
// 32 bytes.
//
// A key buffer is a v2 key blob exactly when it is 184 bytes long and begins
// with the magic; any other key buffer is a v1 key (the secret itself, used
// with the v1 cipher). That test decides which cipher the cells use.
//
// Key check value (v2 header offset 80) = HMAC-SHA256 keyed with key number 3
// over the key check domain text with its terminating zero byte, then the
// 16-byte database id.
#ifndef TULMORA_SECUREDB_KEY_BLOB_H
#define TULMORA_SECUREDB_KEY_BLOB_H

#include <cstddef>
#include <cstdint>

#include "securedb/format/v2_header.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

struct KeyBlob {
  static constexpr std::uint32_t kSize = 184;
  static constexpr unsigned char kMagic[8] = {'T', 'L', 'M', 'R', 'K', 'E', 'Y', '2'};
  static constexpr std::uint32_t kMagicSize = 8;
  static constexpr std::uint32_t kKeySize = 32;
  static constexpr std::uint32_t kKeysOffset = 8;
  static constexpr std::uint32_t kDatabaseIdOffset = 168;

  enum KeyNumber : int {
    kMasterKey = 0,
    kFieldEncryptionKey = 1,
    kFieldMacKey = 2,
    kKeyCheckKey = 3,
    kDatabaseMacKey = 4,
  };
  static constexpr int kKeyCount = 5;

  static constexpr std::uint32_t KeyOffset(int number) {
    return kKeysOffset + kKeySize * static_cast<std::uint32_t>(number);
  }
};
static_assert(KeyBlob::KeyOffset(KeyBlob::kKeyCount) == KeyBlob::kDatabaseIdOffset,
              "key blob layout");
static_assert(KeyBlob::kDatabaseIdOffset + kDatabaseIdSize == KeyBlob::kSize, "key blob size");

// True when the buffer is 184 bytes long and starts with the key blob magic.
bool IsV2KeyBlob(const SecureBuffer& key);
bool IsV2KeyBlob(const unsigned char* key, std::uint32_t length);

// Derives the four sub-keys from a 32-byte master key and a 16-byte database
// id and assembles the blob into out. out is wiped and emptied first and
// stays empty on failure. 1 on success, 0 on failure.
int BuildKeyBlob(const unsigned char* master_key, const unsigned char* database_id,
                 SecureBuffer& out);

// The 32 bytes of key number 0..4; null when the buffer is no key blob or the
// number is out of range.
const unsigned char* KeyBlobSubKey(const SecureBuffer& blob, int number);
// The 16-byte database id of the blob; null when the buffer is no key blob.
const unsigned char* KeyBlobDatabaseId(const SecureBuffer& blob);

// The key check value of a database for a key blob (its key number 3 and
// its database id). An AES code (crypto_codes.h): 0, 8 when the buffer is no
// key blob, or HmacSha256's code; out is wiped on failure.
int ComputeKeyCheckValue(const SecureBuffer& blob, unsigned char out[kKeyCheckValueSize]);

// Proves that the blob belongs to the database of the header and that the
// credential was right. 0, or -1 with the reason in message: "The key is for
// a different database" (another database id, or no key blob), "The password
// or key is not correct for this database", "Cannot compute the key check
// value".
int VerifyKeyCheckValue(const V2Header& header, const SecureBuffer& blob, UString& message);

#endif  // TULMORA_SECUREDB_KEY_BLOB_H

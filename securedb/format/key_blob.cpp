/*
 * Builds, checks and reads the in-memory key blob of a v2 database, and proves a credential
 * against a header's key check value. BuildKeyBlob writes the magic and the master key, derives
 * sub-keys 1..4 with KbkdfHmacSha256 under SubKeyLabel's labels with the database id as context,
 * and then copies the id. The accessors and ComputeKeyCheckValue refuse any buffer that
 * IsV2KeyBlob rejects. VerifyKeyCheckValue compares the database id first, then recomputes the
 * value from sub-key 3 and compares it with the header's.
 */
#include "securedb/format/key_blob.h"

#include <openssl/crypto.h>

#include <cstring>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_kdf.h"
#include "securedb/crypto/crypto_labels.h"

namespace {

// Derivation label of sub-key 1..4.
const char* SubKeyLabel(int number) {
  // Only numbers 1..4 have labels; the master key (0) is copied in, not derived, and
  // BuildKeyBlob's loop asks for no other number.
  switch (number) {
    case KeyBlob::kFieldEncryptionKey:
      return crypto_labels::kFieldEncryptionLabel;
    case KeyBlob::kFieldMacKey:
      return crypto_labels::kFieldMacLabel;
    case KeyBlob::kKeyCheckKey:
      return crypto_labels::kKeyCheckLabel;
    case KeyBlob::kDatabaseMacKey:
      return crypto_labels::kDatabaseMacLabel;
    default:
      return nullptr;
  }
}

}  // namespace

bool IsV2KeyBlob(const unsigned char* key, std::uint32_t length) {
  // Length and magic must both match; a 184-byte buffer that starts with other bytes counts as a
  // v1 key.
  return key != nullptr && length == KeyBlob::kSize &&
         std::memcmp(key, KeyBlob::kMagic, KeyBlob::kMagicSize) == 0;
}

bool IsV2KeyBlob(const SecureBuffer& key) { return IsV2KeyBlob(key.data(), key.length()); }

int BuildKeyBlob(const unsigned char* master_key, const unsigned char* database_id,
                 SecureBuffer& out) {
  out.Clear(1);
  if (master_key == nullptr || database_id == nullptr) return 0;
  unsigned char blob[KeyBlob::kSize];
  std::memcpy(blob, KeyBlob::kMagic, KeyBlob::kMagicSize);
  std::memcpy(blob + KeyBlob::KeyOffset(KeyBlob::kMasterKey), master_key, KeyBlob::kKeySize);
  int ok = 1;
  // Runs k = 1..4 and stops at the first failed derivation; key k lands at 8 + 32k, so key 4 fills
  // 136..167, just before the id.
  for (int k = KeyBlob::kFieldEncryptionKey; k < KeyBlob::kKeyCount && ok; ++k) {
    ok = KbkdfHmacSha256(master_key, SubKeyLabel(k), database_id, kDatabaseIdSize,
                         blob + KeyBlob::KeyOffset(k));
  }
  std::memcpy(blob + KeyBlob::kDatabaseIdOffset, database_id, kDatabaseIdSize);
  if (ok && out.Load(blob, KeyBlob::kSize) != 1) ok = 0;
  // The stack copy holds every key, so it is cleansed on success and on failure alike.
  OPENSSL_cleanse(blob, sizeof(blob));
  if (!ok) out.Clear(1);
  return ok;
}

const unsigned char* KeyBlobSubKey(const SecureBuffer& blob, int number) {
  if (!IsV2KeyBlob(blob) || number < 0 || number >= KeyBlob::kKeyCount) return nullptr;
  return blob.data() + KeyBlob::KeyOffset(number);
}

const unsigned char* KeyBlobDatabaseId(const SecureBuffer& blob) {
  if (!IsV2KeyBlob(blob)) return nullptr;
  return blob.data() + KeyBlob::kDatabaseIdOffset;
}

int ComputeKeyCheckValue(const SecureBuffer& blob, unsigned char out[kKeyCheckValueSize]) {
  if (!IsV2KeyBlob(blob)) {
    OPENSSL_cleanse(out, kKeyCheckValueSize);
    return AES_ERROR_BAD_KEY;
  }
  constexpr std::size_t kDomainBytes = sizeof(crypto_labels::kKeyCheckDomain);  // with its NUL
  unsigned char data[kDomainBytes + kDatabaseIdSize];
  std::memcpy(data, crypto_labels::kKeyCheckDomain, kDomainBytes);
  std::memcpy(data + kDomainBytes, KeyBlobDatabaseId(blob), kDatabaseIdSize);
  return HmacSha256(KeyBlobSubKey(blob, KeyBlob::kKeyCheckKey), KeyBlob::kKeySize, data,
                    sizeof(data), out, kKeyCheckValueSize);
}

int VerifyKeyCheckValue(const V2Header& header, const SecureBuffer& blob, UString& message) {
  const unsigned char* id = KeyBlobDatabaseId(blob);
  // The id is checked before any HMAC work, so a blob for another database reports that rather
  // than a wrong password; a non-blob gives a null id and the same message.
  if (id == nullptr || CRYPTO_memcmp(id, header.database_id, kDatabaseIdSize) != 0) {
    message = "The key is for a different database";
    return -1;
  }
  unsigned char kcv[kKeyCheckValueSize];
  if (ComputeKeyCheckValue(blob, kcv) != AES_NO_ERROR) {
    message = "Cannot compute the key check value";
    return -1;
  }
  const bool match = CRYPTO_memcmp(kcv, header.key_check, kKeyCheckValueSize) == 0;
  OPENSSL_cleanse(kcv, sizeof(kcv));
  if (!match) {
    message = "The password or key is not correct for this database";
    return -1;
  }
  return 0;
}

/*
 * Keeps an encrypted, authenticated ring of fixed-size access-log entries inside the static area
 * of a data file. Two keys are derived from the master key and database id. A signed header holds
 * the entry size, entry count, next slot and last sequence; each slot holds an IV, AES-256-CBC
 * ciphertext and an HMAC bound to its slot number. Append checks the header, seals one entry into
 * the next slot, then advances and re-signs the header, restoring both on failure. Verify walks
 * the slots from oldest to newest.
 */
#include "securedb/logs/in_file_log_ring.h"

#include <cstring>
#include <ctime>

#include <openssl/crypto.h>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/crypto/crypto_aes.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_kdf.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/le_int.h"

namespace {

// Header field offsets.
constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kEntrySizeOffset = 8;
constexpr std::size_t kEntryCountOffset = 12;
constexpr std::size_t kNextSlotOffset = 16;
constexpr std::size_t kLastSequenceOffset = 24;
constexpr std::size_t kHeaderMacOffset = 32;
// The header MAC covers bytes 0..31, from the magic to the last sequence, and is stored right
// after them at offset 32.
constexpr std::size_t kSignedHeaderSize = 32;

// Entry field offsets.
constexpr std::size_t kIvOffset = 0;
constexpr std::size_t kCiphertextOffset = 16;
constexpr std::size_t kEntryMacOffset = 64;
// The entry MAC covers the IV and ciphertext, bytes 0..63, and is stored at offset 64.
constexpr std::size_t kSealedEntrySize = 64;

// Plaintext field offsets.
constexpr std::size_t kPlainSequence = 0;
constexpr std::size_t kPlainTime = 8;
constexpr std::size_t kPlainEvent = 16;
constexpr std::size_t kPlainMethod = 17;
constexpr std::size_t kPlainResult = 18;
constexpr std::size_t kPlainZero = 19;
constexpr std::size_t kPlainUserTag = 20;

constexpr char kNotSetUp[] = "The in-file access log is not set up";
constexpr char kHeaderDoesNotVerify[] =
    "The in-file access log header does not verify (changed outside this program or by another "
    "key)";
constexpr char kHeaderDamaged[] = "The in-file access log header is damaged";
constexpr char kCannotDerive[] = "Cannot derive the access log keys";
constexpr char kCannotWriteEntry[] = "Cannot write the in-file access log entry";
constexpr char kCannotSetUp[] = "Cannot set up the in-file access log";
constexpr char kCannotRead[] = "Cannot read the in-file access log";
constexpr char kCannotWrite[] = "Cannot write the in-file access log";

// A prefix text with its terminating zero byte.
template <std::size_t N>
int FeedPrefix(HmacSha256Ctx* ctx, const char (&prefix)[N]) {
  // N counts the literal's terminating zero, which ends the label, so a shorter label followed by
  // data cannot read as a longer label.
  return HmacSha256Update(ctx, prefix, N);
}

// HMAC with the ring MAC key over prefix (with its zero byte), database id
// and up to two further pieces.
template <std::size_t N>
int RingMac(const InFileLogKeys& keys, const char (&prefix)[N], const unsigned char* database_id,
            const void* a, std::size_t a_len, const void* b, std::size_t b_len,
            unsigned char* out) {
  HmacSha256Ptr ctx(HmacSha256New(keys.mac, InFileLogKeys::kKeySize));
  // Fed in order: the label with its zero byte, the 16-byte database id, then a and b.
  int ok = ctx != nullptr && FeedPrefix(ctx.get(), prefix) == 1 &&
           HmacSha256Update(ctx.get(), database_id, 16) == 1 &&
           HmacSha256Update(ctx.get(), a, a_len) == 1 &&
           HmacSha256Update(ctx.get(), b, b_len) == 1 &&
           HmacSha256Final(ctx.get(), out, kHmacSha256Size) == 1;
  // On any failure out is wiped, so a partial MAC is never stored or compared.
  if (!ok) OPENSSL_cleanse(out, kHmacSha256Size);
  return ok ? 1 : 0;
}

int EntryMac(const InFileLogKeys& keys, const unsigned char* database_id, std::uint32_t slot,
             const unsigned char* entry, unsigned char* out) {
  unsigned char slot_le[4];
  // The slot number is part of the MAC, so a valid entry copied into another slot fails its check.
  PutLE32(slot_le, slot);
  return RingMac(keys, crypto_labels::kLogRingEntryPrefix, database_id, slot_le, sizeof(slot_le),
                 entry, kSealedEntrySize, out);
}

unsigned char* EntryAt(unsigned char* region, std::uint32_t slot) {
  return region + InFileLogRing::kHeaderSize + static_cast<std::size_t>(slot) *
                                                   InFileLogRing::kEntrySize;
}
const unsigned char* EntryAt(const unsigned char* region, std::uint32_t slot) {
  return region + InFileLogRing::kHeaderSize + static_cast<std::size_t>(slot) *
                                                   InFileLogRing::kEntrySize;
}

// Checks and opens one sealed entry into plain (32 bytes). 1 or 0.
int OpenEntry(const unsigned char* region, const InFileLogKeys& keys,
              const unsigned char* database_id, std::uint32_t slot, unsigned char* plain) {
  const unsigned char* entry = EntryAt(region, slot);
  unsigned char mac[kHmacSha256Size];
  if (EntryMac(keys, database_id, slot, entry, mac) != 1) return 0;
  // The MAC is compared in constant time and checked before decryption, so unauthenticated
  // ciphertext is never decrypted.
  int same = CRYPTO_memcmp(mac, entry + kEntryMacOffset, kHmacSha256Size) == 0;
  OPENSSL_cleanse(mac, sizeof(mac));
  if (!same) return 0;
  unsigned char out[InFileLogRing::kCiphertextSize + kAesBlockSize];
  std::size_t out_len = 0;
  // Decryption must give exactly kPlaintextSize bytes; any other length fails even when decryption
  // itself succeeds.
  int ok = Aes256CbcCrypt(0, keys.encryption, entry + kIvOffset, entry + kCiphertextOffset,
                          InFileLogRing::kCiphertextSize, out, &out_len) == 1 &&
           out_len == InFileLogRing::kPlaintextSize;
  if (ok) std::memcpy(plain, out, InFileLogRing::kPlaintextSize);
  // The decrypted buffer is wiped whether or not it was copied out.
  OPENSSL_cleanse(out, sizeof(out));
  return ok ? 1 : 0;
}

// The ring's key blob parts: master key and database id, or null.
bool BlobParts(const SecureBuffer& key_blob, const unsigned char** master,
               const unsigned char** id) {
  *master = KeyBlobSubKey(key_blob, KeyBlob::kMasterKey);
  *id = KeyBlobDatabaseId(key_blob);
  return *master != nullptr && *id != nullptr;
}

// File offset of the ring in an open data file whose static area holds it;
// -1 when the file is not open or its static area is too small.
std::int64_t RingFileOffset(gxDatabase* db) {
  if (db == nullptr || !db->IsOpen() || !db->IsReady()) return -1;
  // A static area that ends before the ring's end holds no ring.
  if (db->StaticAreaSize() < static_cast<std::int64_t>(kLogRingOffset + kLogRingSize)) return -1;
  return StaticFileOffset(*db, kLogRingOffset);
}

// The region read into buf (kLogRingSize bytes). 1 or 0.
int ReadRegion(gxDatabase* db, SecureBuffer& buf) {
  std::int64_t offset = RingFileOffset(db);
  if (offset < 0 || buf.Alloc(kLogRingSize) == nullptr) return 0;
  return db->Read(buf.data(), kLogRingSize, offset) == gxDBASE_NO_ERROR ? 1 : 0;
}

// The region read into region and the key blob parts that guard it. On
// failure message says which step failed (the read is tried first).
bool ReadRegionAndKeys(gxDatabase* db, const SecureBuffer& key_blob, SecureBuffer& region,
                       const unsigned char** master, const unsigned char** id,
                       UString& message) {
  if (ReadRegion(db, region) != 1) {
    message = kCannotRead;
    return false;
  }
  if (!BlobParts(key_blob, master, id)) {
    message = kCannotDerive;
    return false;
  }
  return true;
}

// Writes the region back and flushes the file. 1 or 0.
int WriteRegion(gxDatabase* db, const SecureBuffer& buf) {
  std::int64_t offset = RingFileOffset(db);
  // A buffer of any other length is refused, so only a whole ring is written back.
  if (offset < 0 || buf.length() != kLogRingSize) return 0;
  if (db->Write(buf.data(), kLogRingSize, offset) != gxDBASE_NO_ERROR) return 0;
  // The write is flushed before success is reported.
  return db->Flush() == gxDBASE_NO_ERROR ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// InFileLogKeys

InFileLogKeys::InFileLogKeys() { Wipe(); }

InFileLogKeys::~InFileLogKeys() { Wipe(); }

void InFileLogKeys::Wipe() {
  OPENSSL_cleanse(encryption, sizeof(encryption));
  OPENSSL_cleanse(mac, sizeof(mac));
}

int InFileLogKeys::Derive(const unsigned char* master_key, const unsigned char* database_id) {
  // Missing inputs wipe both keys, so a failed Derive leaves no earlier keys usable.
  if (master_key == nullptr || database_id == nullptr) {
    Wipe();
    return 0;
  }
  // Two different labels give separate encryption and MAC keys from one master key and database
  // id.
  int ok = KbkdfHmacSha256(master_key, crypto_labels::kLogRingEncryptionLabel, database_id,
                           kDatabaseIdSize, encryption) == 1 &&
           KbkdfHmacSha256(master_key, crypto_labels::kLogRingMacLabel, database_id,
                           kDatabaseIdSize, mac) == 1;
  // A failure of either derivation wipes both keys, including one that was already derived.
  if (!ok) Wipe();
  return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------
// InFileLogRing

int InFileLogRing::SignHeader(unsigned char* region, std::size_t region_size,
                              const InFileLogKeys& keys, const unsigned char* database_id) {
  // Signs bytes 0..31 as they stand, so the caller must have filled the header fields first.
  if (region == nullptr || database_id == nullptr || region_size < kHeaderSize) return 0;
  unsigned char mac[kHmacSha256Size];
  if (RingMac(keys, crypto_labels::kLogRingHeaderPrefix, database_id, region, kSignedHeaderSize,
              nullptr, 0, mac) != 1)
    return 0;
  std::memcpy(region + kHeaderMacOffset, mac, sizeof(mac));
  return 1;
}

int InFileLogRing::SlotTag(const InFileLogKeys& keys, const unsigned char* database_id,
                           const UString& text, unsigned char* out) {
  if (out == nullptr) return 0;
  // Without a database id the output is wiped and 0 returned.
  if (database_id == nullptr) {
    OPENSSL_cleanse(out, kHmacSha256Size);
    return 0;
  }
  // The user text is stored only as this tag, never as the text itself; the same text and keys
  // always give the same tag.
  return RingMac(keys, crypto_labels::kLogRingSlotPrefix, database_id, text.c_str(),
                 text.length(), nullptr, 0, out);
}

int InFileLogRing::WriteEntry(unsigned char* region, std::size_t region_size,
                              const InFileLogKeys& keys, const unsigned char* database_id,
                              std::uint32_t slot, const unsigned char* plaintext) {
  if (region == nullptr || database_id == nullptr || plaintext == nullptr) return 0;
  // The slot must fit the region. Example: a region of kHeaderSize plus four entries accepts slots
  // 0..3.
  if (region_size < kHeaderSize || slot >= (region_size - kHeaderSize) / kEntrySize) return 0;
  unsigned char sealed[kEntrySize];
  // A fresh random IV for every write, so rewriting a slot with the same plaintext gives different
  // ciphertext.
  if (RandomBytes(sealed + kIvOffset, static_cast<int>(kIvSize)) != static_cast<int>(kIvSize))
    return 0;
  unsigned char out[kCiphertextSize + kAesBlockSize];
  std::size_t out_len = 0;
  int ok = Aes256CbcCrypt(1, keys.encryption, sealed + kIvOffset, plaintext, kPlaintextSize, out,
                          &out_len) == 1 &&
           out_len == kCiphertextSize;
  if (ok) {
    std::memcpy(sealed + kCiphertextOffset, out, kCiphertextSize);
    ok = EntryMac(keys, database_id, slot, sealed, sealed + kEntryMacOffset);
  }
  // Only a fully sealed entry is copied into the region; on failure the slot keeps its old bytes.
  if (ok) std::memcpy(EntryAt(region, slot), sealed, kEntrySize);
  OPENSSL_cleanse(out, sizeof(out));
  return ok ? 1 : 0;
}

int InFileLogRing::VerifyHeader(const unsigned char* region, std::size_t region_size,
                                const InFileLogKeys& keys, const unsigned char* database_id,
                                std::uint32_t& entry_count, UString& message) {
  entry_count = 0;
  // -1 means the ring was never set up (wrong magic); 0 means a header that fails its MAC or holds
  // impossible values. Verify handles the two differently.
  if (region == nullptr || region_size < kHeaderSize ||
      std::memcmp(region + kMagicOffset, kMagic, sizeof(kMagic)) != 0) {
    message = kNotSetUp;
    return -1;
  }
  unsigned char mac[kHmacSha256Size];
  if (database_id == nullptr ||
      RingMac(keys, crypto_labels::kLogRingHeaderPrefix, database_id, region, kSignedHeaderSize,
              nullptr, 0, mac) != 1 ||
      CRYPTO_memcmp(mac, region + kHeaderMacOffset, sizeof(mac)) != 0) {
    message = kHeaderDoesNotVerify;
    return 0;
  }
  std::uint32_t entry_size = GetLE32(region + kEntrySizeOffset);
  std::uint32_t count = GetLE32(region + kEntryCountOffset);
  std::uint32_t next = GetLE32(region + kNextSlotOffset);
  // Checked only after the MAC. count must be non-zero and fit the region, and next must name an
  // existing slot, so the modulo and slot indexing of Append and Verify stay in range.
  if (entry_size != kEntrySize || count == 0 || RegionSize(count) > region_size ||
      next >= count) {
    message = kHeaderDamaged;
    return 0;
  }
  entry_count = count;
  return 1;
}

int InFileLogRing::Initialise(unsigned char* region, std::size_t region_size,
                              const unsigned char* master_key, const unsigned char* database_id) {
  if (region == nullptr || region_size < kMinRegionSize) return 0;
  InFileLogKeys keys;
  if (keys.Derive(master_key, database_id) != 1) return 0;
  std::uint64_t count64 = (region_size - kHeaderSize) / kEntrySize;
  // Example: a region of kHeaderSize + 10 * kEntrySize + 5 bytes gives 10 slots and leaves the 5
  // extra bytes unused.
  std::uint32_t count = count64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count64);
  unsigned char header[kHeaderSize] = {};
  std::memcpy(header + kMagicOffset, kMagic, sizeof(kMagic));
  PutLE32(header + kEntrySizeOffset, kEntrySize);
  PutLE32(header + kEntryCountOffset, count);
  PutLE32(header + kNextSlotOffset, 0);
  PutLE64(header + kLastSequenceOffset, 0);
  // Signed in a separate buffer before the region is touched, so a failed signing leaves the
  // region unchanged.
  if (SignHeader(header, sizeof(header), keys, database_id) != 1) return 0;
  // Every slot starts zeroed; with last sequence 0, Verify opens none of them.
  std::memset(region, 0, region_size);
  std::memcpy(region, header, sizeof(header));
  return 1;
}

int InFileLogRing::Append(unsigned char* region, std::size_t region_size,
                          const unsigned char* master_key, const unsigned char* database_id,
                          const InFileLogEvent& event, const UString& text, UString& message) {
  InFileLogKeys keys;
  if (keys.Derive(master_key, database_id) != 1) {
    message = kCannotDerive;
    return 0;
  }
  std::uint32_t count = 0;
  if (VerifyHeader(region, region_size, keys, database_id, count, message) != 1) return 0;

  // Below count, because VerifyHeader checked it.
  std::uint32_t slot = GetLE32(region + kNextSlotOffset);
  std::uint64_t sequence = GetLE64(region + kLastSequenceOffset) + 1;
  // The sequence becomes 0 only after 2^64 - 1 entries; this is refused rather than reusing
  // numbers.
  if (sequence == 0) {  // the counter cannot go on without repeating itself
    message = kHeaderDamaged;
    return 0;
  }

  unsigned char plain[kPlaintextSize] = {};
  PutLE64(plain + kPlainSequence, sequence);
  // An event time of 0 means now.
  std::int64_t when = event.time != 0 ? event.time : static_cast<std::int64_t>(std::time(nullptr));
  PutLE64(plain + kPlainTime, static_cast<std::uint64_t>(when));
  plain[kPlainEvent] = static_cast<unsigned char>(event.event_code);
  plain[kPlainMethod] = static_cast<unsigned char>(event.unlock_method);
  plain[kPlainResult] = event.result != 0 ? 1 : 0;
  plain[kPlainZero] = 0;
  int ok = 1;
  // Empty text leaves the user tag bytes zero.
  if (!text.IsEmpty()) {
    unsigned char tag[kHmacSha256Size];
    ok = SlotTag(keys, database_id, text, tag);
    // Only the first kUserTagSize bytes of the 32-byte HMAC are kept.
    if (ok) std::memcpy(plain + kPlainUserTag, tag, kUserTagSize);
    OPENSSL_cleanse(tag, sizeof(tag));
  }

  // The header and the slot as they were, to put back on failure.
  unsigned char old_header[kHeaderSize];
  unsigned char old_entry[kEntrySize];
  // Saved so that a failure at the entry or header step puts the region back exactly, still valid
  // under its old header.
  std::memcpy(old_header, region, kHeaderSize);
  std::memcpy(old_entry, EntryAt(region, slot), kEntrySize);

  if (ok) ok = WriteEntry(region, region_size, keys, database_id, slot, plain);
  if (ok) {
    // Example: with count 8 and slot 7 the next slot becomes 0, so the oldest entry is the next
    // one overwritten.
    PutLE32(region + kNextSlotOffset, (slot + 1) % count);
    PutLE64(region + kLastSequenceOffset, sequence);
    ok = SignHeader(region, region_size, keys, database_id);
  }
  OPENSSL_cleanse(plain, sizeof(plain));
  if (!ok) {
    std::memcpy(region, old_header, kHeaderSize);
    std::memcpy(EntryAt(region, slot), old_entry, kEntrySize);
    message = kCannotWriteEntry;
    return 0;
  }
  return 1;
}

int InFileLogRing::Verify(const unsigned char* region, std::size_t region_size,
                          const unsigned char* master_key, const unsigned char* database_id,
                          gxDList<InFileLogEntry>& entries, std::uint64_t& last_sequence,
                          UString& message) {
  entries.ClearList();
  last_sequence = 0;
  InFileLogKeys keys;
  if (keys.Derive(master_key, database_id) != 1) {
    message = kCannotDerive;
    return -1;
  }
  std::uint32_t count = 0;
  int header = VerifyHeader(region, region_size, keys, database_id, count, message);
  if (header < 0) return -1;
  // A header that exists but fails returns 1 with the message and no entries, unlike a region
  // never set up, which returns -1.
  if (header == 0) return 1;

  const std::uint64_t s = GetLE64(region + kLastSequenceOffset);
  last_sequence = s;
  const std::uint64_t n = s < count ? s : count;
  // Example: with count 8 and last sequence 5, n is 5, read from slot 0 with sequences 1..5. With
  // last sequence 20, n is 8, reading starts at the next slot to be written, and expected starts
  // at 20 - 8 + 1 = 13.
  const std::uint32_t oldest = s < count ? 0 : GetLE32(region + kNextSlotOffset);
  std::uint64_t expected = s - n + 1;
  bool problem = false;
  for (std::uint64_t k = 0; k < n; ++k) {
    std::uint32_t slot = static_cast<std::uint32_t>((oldest + k) % count);
    unsigned char plain[kPlaintextSize];
    if (OpenEntry(region, keys, database_id, slot, plain) != 1) {
      // Only the first problem sets the message; the walk goes on, so every entry that opens is
      // still returned.
      if (!problem) {
        message.Clear();
        message << "In-file access log entry " << slot << " does not verify";
        problem = true;
      }
      // A failed entry still uses up one sequence number, so the entry after it is checked against
      // its own place.
      ++expected;
      continue;
    }
    InFileLogEntry entry;
    entry.sequence = GetLE64(plain + kPlainSequence);
    entry.time = static_cast<std::int64_t>(GetLE64(plain + kPlainTime));
    entry.event_code = plain[kPlainEvent];
    entry.unlock_method = plain[kPlainMethod];
    entry.result = plain[kPlainResult];
    entry.zero = plain[kPlainZero];
    std::memcpy(entry.user_tag, plain + kPlainUserTag, kUserTagSize);
    entry.slot = slot;
    OPENSSL_cleanse(plain, sizeof(plain));
    if (entry.sequence != expected && !problem) {
      message.Clear();
      message << "In-file access log entry " << slot
              << " is out of sequence (an entry was replaced or rolled back)";
      problem = true;
    }
    // The next expectation follows the entry actually read, so one gap is reported once instead of
    // at every later entry.
    expected = entry.sequence + 1;
    if (entries.AddToTail(entry) == nullptr) {
      entries.ClearList();
      message = kCannotRead;
      return -1;
    }
  }
  // 0 when every entry opened and followed in order; 1 when message describes a problem.
  return problem ? 1 : 0;
}

// ---------------------------------------------------------------------------
// File-level operations

int SetUpInFileLog(gxDatabase* db, const SecureBuffer& key_blob, UString& message) {
  const unsigned char* master = nullptr;
  const unsigned char* id = nullptr;
  // Checked before the save begins, so missing key parts or a file without room for the ring fail
  // without starting a save.
  if (!BlobParts(key_blob, &master, &id) || RingFileOffset(db) < 0) {
    message = kCannotSetUp;
    return -1;
  }
  int begun = BeginDatabaseSave(db);
  SaveScope save(db);
  SecureBuffer region;
  // The whole ring is rebuilt in memory and written in one piece, so earlier entries are erased.
  int ok = begun == 0 && region.Alloc(kLogRingSize) != nullptr &&
           InFileLogRing::Initialise(region.data(), region.length(), master, id) == 1 &&
           WriteRegion(db, region) == 1;
  // A failing End also fails the set-up.
  if (save.End() != 0) ok = 0;
  if (!ok) {
    message = kCannotSetUp;
    return -1;
  }
  return 0;
}

int AppendInFileLogEntry(gxDatabase* db, const SecureBuffer& key_blob, const InFileLogEvent& event,
                         const UString& text, UString& message) {
  if (RingFileOffset(db) < 0) {
    message = kCannotRead;
    return -1;
  }
  int begun = BeginDatabaseSave(db);
  SaveScope save(db);
  if (begun != 0) {  // a save that cannot be journaled is discarded at its end
    message = kCannotWrite;
    return -1;
  }
  SecureBuffer region;
  const unsigned char* master = nullptr;
  const unsigned char* id = nullptr;
  // The region is read after the save has begun, so reading it and writing it back fall within the
  // same save.
  if (!ReadRegionAndKeys(db, key_blob, region, &master, &id, message)) return -1;
  // Append works on the in-memory copy; on failure the function returns before WriteRegion, so the
  // file is not written.
  if (InFileLogRing::Append(region.data(), region.length(), master, id, event, text, message) !=
      1)
    return -1;
  int ok = WriteRegion(db, region);
  if (save.End() != 0) ok = 0;
  if (!ok) {
    message = kCannotWrite;
    return -1;
  }
  return 0;
}

int ReadInFileLog(gxDatabase* db, const SecureBuffer& key_blob, gxDList<InFileLogEntry>& entries,
                  std::uint64_t& last_sequence, UString& message) {
  entries.ClearList();
  last_sequence = 0;
  SecureBuffer region;
  const unsigned char* master = nullptr;
  const unsigned char* id = nullptr;
  // Reads without a save; nothing is written back.
  if (!ReadRegionAndKeys(db, key_blob, region, &master, &id, message)) return -1;
  return InFileLogRing::Verify(region.data(), region.length(), master, id, entries, last_sequence,
                               message);
}

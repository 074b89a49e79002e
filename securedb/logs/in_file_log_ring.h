// The in-file log ring: a tamper-evident log of a v2 database's own accesses,
// kept inside its data file.
//
// The ring lies in the static area at offset kLogRingOffset (0xC140,
// static_area.h). It is switched on by bit 0 of the v2 options flags
// (kV2OptionInFileLog, v2_header.h); the access logger appends one entry per
// logged event while the flag is on. Entries are encrypted, and each carries
// its slot number and a running sequence number under a MAC, so that a
// replaced, reordered or rolled-back entry is found when the ring is read.
// The ring is outside the database MAC; its own MACs protect it.
//
// Region: a 64-byte header followed by n entries of 96 bytes (RegionSize(n)
// = 64 + 96 x n; the data file holds n = 160, 15424 bytes). Integers are
// little-endian.
//
// Header (region offset 0):
//   offset  size  field
//   0       8     magic "VSRING01"
//   8       4     entry size: 96
//   12      4     entry count: (region size - 64) / 96
//   16      4     next slot: the slot the next entry goes to (0 .. count-1)
//   20      4     zero
//   24      8     last sequence number: that of the newest entry (0 = none)
//   32      32    header MAC
//
// Entry (region offset 64 + 96 x slot):
//   offset  size  field
//   0       16    IV, random per entry
//   16      48    AES-256-CBC ciphertext (PKCS#7 padding) of the 32-byte
//                 plaintext below, with the ring encryption key
//   64      32    entry MAC
//
// Entry plaintext (32 bytes):
//   offset  size  field
//   0       8     sequence number (1 for the first entry, then +1 per entry)
//   8       8     time of the event, seconds since 1970-01-01 UTC
//   16      1     event code (AccessEventId numbers, access_log.h)
//   17      1     unlock method code (AuthKindId numbers, access_log.h)
//   18      1     result: 1 success, 0 failure
//   19      1     zero
//   20      8     user tag: the first 8 bytes of the slot tag of the user
//                 name, or zero when the name is empty
//   28      4     zero
//
// Keys (32 bytes each, derived on every use and wiped afterwards): KBKDF
// counter mode with HMAC-SHA256, key = the master key (key number 0 of the
// key blob), label = kLogRingEncryptionLabel / kLogRingMacLabel
// (crypto_labels.h, fed without NUL), context = the 16-byte database id.
//
// MACs, HMAC-SHA256 with the ring MAC key (each prefix of crypto_labels.h is
// fed with its terminating zero byte):
//   header MAC = over kLogRingHeaderPrefix, the database id, header bytes
//                0..31;
//   entry MAC  = over kLogRingEntryPrefix, the database id, the slot index
//                (4 bytes, little-endian), entry bytes 0..63;
//   slot tag   = over kLogRingSlotPrefix, the database id, the user name's
//                bytes (no terminating zero).
//
// Reading the ring: with s = the last sequence number, the n = min(s, count)
// entries in use start at slot 0 while s < count, else at the next slot; the
// oldest carries s - n + 1 and each following one the next number. An entry
// copied from another slot fails its MAC (the slot index is under it); an
// older entry put back into its own slot is out of sequence. Restoring an
// older copy of the whole ring gives a valid ring with a lower last sequence
// number; comparing that with the access log file is the caller's business.
#ifndef TULMORA_SECUREDB_IN_FILE_LOG_RING_H
#define TULMORA_SECUREDB_IN_FILE_LOG_RING_H

#include <cstddef>
#include <cstdint>

#include "storage/gx_database.h"
#include "storage/gx_dlist.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// Input of an append.
struct InFileLogEvent {
  std::int64_t time = 0;             // seconds since 1970 UTC; 0 = now
  std::uint32_t event_code = 0;      // AccessEventId number
  std::uint32_t unlock_method = 0;   // AuthKindId number
  std::uint32_t result = 0;          // any nonzero value counts as success
};

// One entry that verified, as read back (oldest first in a read's list).
struct InFileLogEntry {
  std::uint64_t sequence = 0;
  std::int64_t time = 0;
  std::uint32_t event_code = 0;
  std::uint32_t unlock_method = 0;
  std::uint32_t result = 0;          // 1 success, 0 failure
  unsigned char zero = 0;            // plaintext byte 19
  unsigned char user_tag[8] = {};
  std::uint32_t slot = 0;
};

// The two ring keys of one database, wiped when the object goes.
class InFileLogKeys {
 public:
  static constexpr std::size_t kKeySize = 32;

  InFileLogKeys();
  ~InFileLogKeys();
  InFileLogKeys(const InFileLogKeys&) = delete;
  InFileLogKeys& operator=(const InFileLogKeys&) = delete;

  // Derives both keys from a 32-byte master key and a 16-byte database id.
  // 1 on success; 0 with both keys wiped otherwise.
  int Derive(const unsigned char* master_key, const unsigned char* database_id);
  void Wipe();

  unsigned char encryption[kKeySize];
  unsigned char mac[kKeySize];
};

class InFileLogRing {
 public:
  static constexpr std::uint32_t kHeaderSize = 64;
  static constexpr std::uint32_t kEntrySize = 96;
  static constexpr std::uint32_t kPlaintextSize = 32;
  static constexpr std::uint32_t kIvSize = 16;
  static constexpr std::uint32_t kCiphertextSize = 48;
  static constexpr std::uint32_t kMacSize = 32;
  static constexpr std::uint32_t kUserTagSize = 8;
  static constexpr unsigned char kMagic[8] = {'V', 'S', 'R', 'I', 'N', 'G', '0', '1'};
  // Smallest region accepted by Initialise: a header and one entry.
  static constexpr std::size_t kMinRegionSize = kHeaderSize + kEntrySize;

  static constexpr std::size_t RegionSize(std::uint32_t count) {
    return kHeaderSize + static_cast<std::size_t>(kEntrySize) * count;
  }

  // Zeroes the region and writes an empty ring with as many entries as fit.
  // 1, or 0 for a region under 160 bytes or when the keys or the header MAC
  // cannot be computed (the region is then left as it was).
  static int Initialise(unsigned char* region, std::size_t region_size,
                        const unsigned char* master_key, const unsigned char* database_id);

  // Seals the event as the next entry and updates the header. 1, or 0 with
  // the reason in message ("Cannot derive the access log keys", a header
  // check's message, "Cannot write the in-file access log entry"); the region
  // is unchanged on failure. text is the user name (empty: zero user tag).
  static int Append(unsigned char* region, std::size_t region_size,
                    const unsigned char* master_key, const unsigned char* database_id,
                    const InFileLogEvent& event, const UString& text, UString& message);

  // Reads every entry in use, oldest first. 0 every entry verified; 1 the
  // header or some entry did not verify (message names the first problem;
  // entries that verified are still listed); -1 not set up or keys not
  // derivable. entries is cleared and last_sequence set to 0 first.
  static int Verify(const unsigned char* region, std::size_t region_size,
                    const unsigned char* master_key, const unsigned char* database_id,
                    gxDList<InFileLogEntry>& entries, std::uint64_t& last_sequence,
                    UString& message);

  // 1 valid (entry_count set); 0 the MAC does not match or the header is
  // damaged; -1 not set up (region under 64 bytes or no magic).
  static int VerifyHeader(const unsigned char* region, std::size_t region_size,
                          const InFileLogKeys& keys, const unsigned char* database_id,
                          std::uint32_t& entry_count, UString& message);

  // Computes the header MAC into header bytes 32..63. 1 or 0.
  static int SignHeader(unsigned char* region, std::size_t region_size, const InFileLogKeys& keys,
                        const unsigned char* database_id);
  // Seals a 32-byte plaintext into a slot: new random IV, encryption, entry
  // MAC. 1, or 0 (slot outside the region, generator, cipher or MAC failure;
  // the slot is then unchanged).
  static int WriteEntry(unsigned char* region, std::size_t region_size, const InFileLogKeys& keys,
                        const unsigned char* database_id, std::uint32_t slot,
                        const unsigned char* plaintext);
  // The 32-byte slot tag of a text. 1, or 0 with out wiped.
  static int SlotTag(const InFileLogKeys& keys, const unsigned char* database_id,
                     const UString& text, unsigned char* out);
};

// The file-level operations work on the region at kLogRingOffset of an open
// v2 data file with the database's key blob. Set-up and append run inside
// one crash-safe save (BeginDatabaseSave ... EndDatabaseSave); reading takes
// no save. message is replaced.

// Writes an empty ring (erasing every earlier entry) and flushes the file.
// 0, or -1 with "Cannot set up the in-file access log".
int SetUpInFileLog(gxDatabase* db, const SecureBuffer& key_blob, UString& message);

// Appends one entry. 0, or -1 with the reason ("Cannot read the in-file
// access log", "Cannot derive the access log keys", a header check's
// message, "Cannot write the in-file access log entry", "Cannot write the
// in-file access log"). A failed append writes nothing back.
int AppendInFileLogEntry(gxDatabase* db, const SecureBuffer& key_blob, const InFileLogEvent& event,
                         const UString& text, UString& message);

// Reads and verifies the ring: as InFileLogRing::Verify, and -1 with "Cannot
// read the in-file access log" when the region cannot be read.
int ReadInFileLog(gxDatabase* db, const SecureBuffer& key_blob, gxDList<InFileLogEntry>& entries,
                  std::uint64_t& last_sequence, UString& message);

#endif  // TULMORA_SECUREDB_IN_FILE_LOG_RING_H

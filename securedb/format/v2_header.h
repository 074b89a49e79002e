// The v2 header of a database and its options record.
//
// The header is 256 bytes at static offset 0xC000 of the data file
// (static_area.h). Integers are little-endian.
//
//   offset  size  field
//   0       8     magic: "TLMRV2" followed by the bytes 0x1A 0x01
//   8       4     format version: 2026103
//   12      4     header size: 256
//   16      4     key derivation function: 1 = PBKDF2-HMAC-SHA256
//   20      4     PBKDF2 iteration count (600000 when created; accepted
//                 100000..10000000)
//   24      8     reserved, zero
//   32      32    PBKDF2 salt (random)
//   64      16    database id (random)
//   80      32    key check value (key_blob.h)
//   112     32    database MAC; zero until first written
//   144     24    options record, below; zero (no magic) until first written
//   168     88    zero
//
// Options record (V2Options), 24 bytes at header offset 144:
//
//   header offset  size  field
//   144            4     magic: "TLX1"
//   148            4     flags: bit 0 the in-file access log is on, bit 1
//                        self-destruct is on; other bits zero
//   152            4     reserved: zero in new headers, carried over unchanged
//   156            8     reserved: zero in new headers, carried over unchanged
//   164            4     self-destruct limit of failed unlock attempts
//
// The header is written once at creation (and by the format upgrade); later
// only the options record and the database MAC change. Salt, database id,
// iteration count and key check value stay fixed for the database's life.
#ifndef TULMORA_SECUREDB_V2_HEADER_H
#define TULMORA_SECUREDB_V2_HEADER_H

#include <cstddef>
#include <cstdint>

#include "storage/gx_database.h"
#include "storage/le_int.h"
#include "storage/ustring.h"

constexpr unsigned char kV2Magic[8] = {'T', 'L', 'M', 'R', 'V', '2', 0x1A, 0x01};
constexpr std::uint32_t kV2FormatVersion = 2026103;
constexpr std::uint32_t kV2HeaderBytes = 256;
constexpr std::uint32_t kV2KdfPbkdf2HmacSha256 = 1;
constexpr std::uint32_t kV2DefaultIterations = 600000;
constexpr std::uint32_t kV2MinIterations = 100000;
constexpr std::uint32_t kV2MaxIterations = 10000000;
constexpr std::size_t kV2SaltSize = 32;
constexpr std::size_t kDatabaseIdSize = 16;
constexpr std::size_t kKeyCheckValueSize = 32;
constexpr std::size_t kDatabaseMacSize = 32;

constexpr unsigned char kV2OptionsMagic[4] = {'T', 'L', 'X', '1'};
constexpr std::uint32_t kV2OptionInFileLog = 1u << 0;
constexpr std::uint32_t kV2OptionSelfDestruct = 1u << 1;

// The options record in memory. Callers change only the flags and the limit
// and write the reserved values back as read.
struct V2Options {
  std::uint32_t flags = 0;
  std::uint32_t reserved32 = 0;
  std::uint64_t reserved64 = 0;
  std::uint32_t self_destruct_limit = 0;
};

// The header image, byte for byte as stored (no padding).
struct V2Header {
  unsigned char magic[8];
  LEUInt32 version;
  LEUInt32 header_size;
  LEUInt32 kdf;
  LEUInt32 iterations;
  unsigned char reserved[8];
  unsigned char salt[kV2SaltSize];
  unsigned char database_id[kDatabaseIdSize];
  unsigned char key_check[kKeyCheckValueSize];
  unsigned char database_mac[kDatabaseMacSize];
  // Options record.
  unsigned char options_magic[4];
  LEUInt32 options_flags;
  LEUInt32 options_reserved32;
  LEInteger<std::uint64_t> options_reserved64;
  LEUInt32 self_destruct_limit;
  unsigned char tail[88];

  // All 256 bytes zero.
  void Zero();
  // A new header: magic, version, size, function and the iteration count;
  // every byte from offset 24 on zero.
  void InitNew(std::uint32_t iteration_count = kV2DefaultIterations);
  bool HasMagic() const;
  bool HasOptions() const;
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this); }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(this); }
};

static_assert(sizeof(V2Header) == kV2HeaderBytes, "V2Header must be 256 packed bytes");
static_assert(alignof(V2Header) == 1, "V2Header must be byte aligned");
static_assert(offsetof(V2Header, version) == 8 && offsetof(V2Header, header_size) == 12 &&
                  offsetof(V2Header, kdf) == 16 && offsetof(V2Header, iterations) == 20 &&
                  offsetof(V2Header, reserved) == 24 && offsetof(V2Header, salt) == 32 &&
                  offsetof(V2Header, database_id) == 64 && offsetof(V2Header, key_check) == 80 &&
                  offsetof(V2Header, database_mac) == 112 &&
                  offsetof(V2Header, options_magic) == 144 &&
                  offsetof(V2Header, options_flags) == 148 &&
                  offsetof(V2Header, options_reserved32) == 152 &&
                  offsetof(V2Header, options_reserved64) == 156 &&
                  offsetof(V2Header, self_destruct_limit) == 164 && offsetof(V2Header, tail) == 168,
              "V2Header field offsets");

// Reads the 256 header bytes of an open data file. 0, or the data file's
// error code (-1 for no file).
int ReadV2Header(gxDatabase* db, V2Header& header);
// Writes the 256 header bytes (no crash-safe save of its own: the caller
// runs it inside one). 0, or the data file's error code (-1 for no file).
int WriteV2Header(gxDatabase* db, const V2Header& header);

// True when the v2 magic stands at static offset 0xC000. False for no file,
// a static area too small to hold the header, or a failed read (the file's
// last error is then left as it was before the probe).
bool IsV2Database(gxDatabase* db);

// Checks version, size, function and iteration range. 0, or -1 with the
// reason in message ("Unsupported database format version N, this program
// needs a newer version" or "The database v2 header is damaged").
int ValidateV2Header(const V2Header& header, UString& message);

// The options of a data file's header. 1 when the header and options magics
// are present and the options were read; 0 otherwise (options all zero).
int ReadV2Options(gxDatabase* db, V2Options& options);
// The options of a header image, as ReadV2Options: 1 read, 0 all zero.
int GetV2Options(const V2Header& header, V2Options& options);
// Writes the options magic and the four fields into the image.
void StoreV2Options(V2Header& header, const V2Options& options);

// The database id of a data file as 32 lowercase hexadecimal digits; empty
// when the file cannot be opened read-only or carries no v2 magic.
UString DatabaseIdHex(const char* file_name);

#endif  // TULMORA_SECUREDB_V2_HEADER_H

/*
 * Reads, writes, probes and checks the 256-byte v2 header image at static offset kV2HeaderOffset
 * of a data file, and moves its options record between that image and V2Options. To change
 * options, a caller reads the image with ReadV2Header, checks it with ValidateV2Header, takes the
 * options with GetV2Options, puts changed ones back with StoreV2Options and writes the whole image
 * with WriteV2Header. IsV2Database is a probe that puts the file's error code back when it gives
 * false.
 */
#include "securedb/format/v2_header.h"

#include <cstring>

#include "securedb/format/static_area.h"

void V2Header::Zero() { std::memset(bytes(), 0, kV2HeaderBytes); }

void V2Header::InitNew(std::uint32_t iteration_count) {
  // Zeroing first means salt, id, key check, MAC, options and tail all start zero; the options
  // magic stays zero, so HasOptions is false until StoreV2Options runs.
  Zero();
  std::memcpy(magic, kV2Magic, sizeof(magic));
  version = kV2FormatVersion;
  header_size = kV2HeaderBytes;
  kdf = kV2KdfPbkdf2HmacSha256;
  iterations = iteration_count;
}

bool V2Header::HasMagic() const { return std::memcmp(magic, kV2Magic, sizeof(magic)) == 0; }

bool V2Header::HasOptions() const {
  return std::memcmp(options_magic, kV2OptionsMagic, sizeof(options_magic)) == 0;
}

int ReadV2Header(gxDatabase* db, V2Header& header) {
  if (db == nullptr) return -1;
  // The place is the static area start plus 0xC000: with a start of 86 that is file offset 49238.
  return db->Read(header.bytes(), kV2HeaderBytes, StaticFileOffset(*db, kV2HeaderOffset));
}

int WriteV2Header(gxDatabase* db, const V2Header& header) {
  if (db == nullptr) return -1;
  return db->Write(header.bytes(), kV2HeaderBytes, StaticFileOffset(*db, kV2HeaderOffset));
}

bool IsV2Database(gxDatabase* db) {
  if (db == nullptr || !db->IsOpen()) return false;
  // A probe: a file too short for a v2 header is simply not v2, and must not
  // be left with a read error.
  const int saved_error = db->GetDatabaseError();
  // An area shorter than 0xC000 + 256 = 49408 bytes cannot hold the header.
  if (db->StaticAreaSize() < static_cast<std::int64_t>(kV2HeaderOffset + kV2HeaderBytes)) {
    db->SetDatabaseError(saved_error);
    return false;
  }
  unsigned char magic[sizeof(kV2Magic)];
  // Only the 8 magic bytes are read; the rest of the header is not needed to answer.
  if (db->Read(magic, sizeof(magic), StaticFileOffset(*db, kV2HeaderOffset)) != 0) {
    db->SetDatabaseError(saved_error);
    return false;
  }
  return std::memcmp(magic, kV2Magic, sizeof(magic)) == 0;
}

int ValidateV2Header(const V2Header& header, UString& message) {
  const std::uint32_t version = header.version.Get();
  // The version is tested before the other fields, so a newer format gets the version message
  // rather than "damaged".
  if (version != kV2FormatVersion) {
    message = "Unsupported database format version ";
    message << static_cast<unsigned long>(version) << ", this program needs a newer version";
    return -1;
  }
  const std::uint32_t iterations = header.iterations.Get();
  // The iteration bounds are inclusive: 100000 and 10000000 pass, 99999 fails.
  if (header.header_size.Get() != kV2HeaderBytes || header.kdf.Get() != kV2KdfPbkdf2HmacSha256 ||
      iterations < kV2MinIterations || iterations > kV2MaxIterations) {
    message = "The database v2 header is damaged";
    return -1;
  }
  return 0;
}

int GetV2Options(const V2Header& header, V2Options& options) {
  // Reset first, so that every return of 0 leaves all four fields zero.
  options = V2Options();
  if (!header.HasMagic() || !header.HasOptions()) return 0;
  options.flags = header.options_flags.Get();
  options.reserved32 = header.options_reserved32.Get();
  options.reserved64 = header.options_reserved64.Get();
  options.self_destruct_limit = header.self_destruct_limit.Get();
  return 1;
}

int ReadV2Options(gxDatabase* db, V2Options& options) {
  options = V2Options();
  V2Header header;
  // A failed read also gives 0 with zero options, so the result alone cannot tell a read error
  // from options never written.
  if (ReadV2Header(db, header) != 0) return 0;
  return GetV2Options(header, options);
}

void StoreV2Options(V2Header& header, const V2Options& options) {
  // The magic is written each time, so GetV2Options on this image gives 1 afterwards; the reserved
  // fields are written as given and keep their values only when the caller passes back what it
  // read.
  std::memcpy(header.options_magic, kV2OptionsMagic, sizeof(header.options_magic));
  header.options_flags = options.flags;
  header.options_reserved32 = options.reserved32;
  header.options_reserved64 = options.reserved64;
  header.self_destruct_limit = options.self_destruct_limit;
}

UString DatabaseIdHex(const char* file_name) {
  UString hex;
  if (file_name == nullptr || *file_name == '\0') return hex;
  gxDatabase db;
  if (db.Open(file_name, 0) != 0) return hex;
  V2Header header;
  if (!IsV2Database(&db) || ReadV2Header(&db, header) != 0 || !header.HasMagic()) return hex;
  static const char kDigits[] = "0123456789abcdef";
  // Each byte gives two digits, high half first: 0x3A gives "3a", so the 16 bytes give 32 digits.
  for (unsigned char b : header.database_id) {
    hex << kDigits[b >> 4];
    hex << kDigits[b & 0x0F];
  }
  return hex;
}

// The v2 header and its options record (securedb/format/v2_header.h), read from a
// real data file: the input is the 256 header bytes (shorter inputs are
// padded with zeros), written at static offset 0xC000 of a data file of the
// program's size (made once by the engine, with a few record blocks). The
// header is read (ReadV2Header, IsV2Database, ValidateV2Header,
// GetV2Options, ReadV2Options, DatabaseIdHex) and its key check value tried
// with a fixed key blob. When that key opens it (seeds are made with it),
// the options are rewritten through WriteV2Options, which also seals the
// file with its database MAC.
//
// Promises checked: no crash, hang or over-read; options stored into a
// header read back unchanged; a database id is empty or 32 hex digits; after
// a successful WriteV2Options the file reads back the new options with the
// reserved values carried over and a MAC that matches the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/format/key_blob.h"
#include "securedb/users/key_creation.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_database.h"
#include "storage/ustring.h"

namespace {

struct Template {
  std::string path;
  std::string bytes;
  std::int64_t header_offset = 0;
};

const Template& TheTemplate() {
  static Template* t = nullptr;
  if (t == nullptr) {
    t = new Template;
    t->path = fuzz::TempPath("vault.ehd");
    gxDatabase db;
    if (db.Create(t->path.c_str(), kStaticAreaSize, kDataFileRevision) != 0) {
      fuzz::Fail("cannot create the data file");
    }
    // Two record-like blocks (object header, field count, one field) for the
    // MAC walk.
    for (int i = 0; i < 2; ++i) {
      unsigned char body[16 + 4 + 8 + 20] = {};
      for (int k = 0; k < 8; ++k) body[k] = 0xFF;  // class id -1
      body[16] = 1;                                // one field
      body[20] = 20;                               // of 20 bytes
      std::memset(body + 28, 'a' + i, 20);
      const std::int64_t a = db.Alloc(sizeof body);
      db.Write(body, sizeof body, a);
    }
    t->header_offset = StaticFileOffset(db, kV2HeaderOffset);
    db.Close();
    t->bytes = fuzz::ReadFile(t->path);
  }
  return *t;
}

bool SameOptions(const V2Options& a, const V2Options& b) {
  return a.flags == b.flags && a.reserved32 == b.reserved32 && a.reserved64 == b.reserved64 &&
         a.self_destruct_limit == b.self_destruct_limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Template& t = TheTemplate();
  const SecureBuffer& key = fuzz::FixedKeyBlob();
  unsigned char image[kV2HeaderBytes] = {};
  std::memcpy(image, data, size < sizeof image ? size : sizeof image);
  fuzz::WriteFile(t.path, t.bytes.data(), t.bytes.size());
  fuzz::WriteFileAt(t.path, image, sizeof image, static_cast<std::uint64_t>(t.header_offset));

  gxDatabase db;
  if (db.Open(t.path.c_str(), 1) != 0) fuzz::Fail("the data file does not open");
  const bool v2 = IsV2Database(&db);
  V2Header header;
  if (ReadV2Header(&db, header) != 0) fuzz::Fail("the header cannot be read");
  if (std::memcmp(header.bytes(), image, sizeof image) != 0) fuzz::Fail("the header read back differs");
  if (v2 != header.HasMagic()) fuzz::Fail("IsV2Database disagrees with the header's magic");
  UString message;
  ValidateV2Header(header, message);
  V2Options options, read_options;
  const int has = GetV2Options(header, options);
  if (ReadV2Options(&db, read_options) != has || !SameOptions(options, read_options)) {
    fuzz::Fail("ReadV2Options disagrees with GetV2Options");
  }
  {
    V2Header copy = header;
    V2Options stored = options;
    stored.flags ^= 3;
    stored.self_destruct_limit += 1;
    StoreV2Options(copy, stored);
    V2Options back;
    if (copy.HasMagic() && (GetV2Options(copy, back) != 1 || !SameOptions(back, stored))) {
      fuzz::Fail("stored options do not read back");
    }
  }
  const UString id = DatabaseIdHex(t.path.c_str());
  if (!id.IsEmpty() && id.length() != 32) fuzz::Fail("a database id is not 32 hex digits");

  if (VerifyKeyCheckValue(header, key, message) == 0) {
    V2Options wanted = options;
    wanted.flags = (options.flags & ~3u) | ((options.flags + 1) & 3u);
    wanted.self_destruct_limit = options.self_destruct_limit ^ 5u;
    if (WriteV2Options(&db, wanted, key, message) == 0) {
      V2Options after;
      if (ReadV2Options(&db, after) != 1) fuzz::Fail("written options are not there");
      if (after.flags != wanted.flags || after.self_destruct_limit != wanted.self_destruct_limit ||
          after.reserved32 != options.reserved32 || after.reserved64 != options.reserved64) {
        fuzz::Fail("written options read back wrong");
      }
      unsigned char mac[kDatabaseMacSize];
      V2Header now;
      if (ComputeDatabaseMAC(&db, key, mac, message) != 0 || ReadV2Header(&db, now) != 0 ||
          std::memcmp(mac, now.database_mac, sizeof mac) != 0) {
        fuzz::Fail("the database MAC written with the options does not match the file");
      }
    }
  }
  db.Close();
  return 0;
}

// Hybrid (RSA + ML-KEM-1024) user blocks (securedb/users/hybrid_block.h):
// the input is one user block as the users area stores it (header,
// ciphertext, tag, Base64 name; securedb/users/user_block.h), read with
// UserBlock::ReadFrom. Its payload's framing is parsed (ParseHybridPayload,
// IsHybridBlockFramed) and the block opened (OpenHybridBlockWithKey) on a
// v2 database made once per process by the program's writers, with the
// fixed ML-KEM-1024 key and the fixed hybrid secret (the seeds' blocks are
// built for them, so they open). The input is also parsed as a bare
// payload.
//
// Promises checked: no crash, hang, leak or over-read; a payload is framed
// exactly when it has at least 20 bytes, format 1, parameter set 1024, an
// RSA length of 1 to 2,048, an ML-KEM length of 1,568, a wrapped length of
// 40 and a total of the RSA length + 1,628 bytes, and then its parts lie
// where the layout puts them (a block's payload also needs the header's
// ciphertext length); a block that opens gives the database's own key
// blob; a block that opened no longer opens when one byte of its payload,
// a byte of its user name or its auth kind is changed; a failure empties
// the key blob and says why.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/users/hybrid_block.h"
#include "securedb/users/user_block.h"
#include "storage/gx_database.h"

namespace {

std::uint32_t Be32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

bool Framed(const unsigned char* p, std::size_t n) {
  if (n < 20) return false;
  const std::uint32_t rsa = Be32(p + 8);
  return Be32(p) == 1 && Be32(p + 4) == 1024 && rsa >= 1 && rsa <= 2048 && Be32(p + 12) == 1568 &&
         Be32(p + 16) == 40 && n == static_cast<std::size_t>(rsa) + 1628;
}

void CheckParse(const unsigned char* p, std::uint32_t n) {
  HybridPayload parts;
  const bool framed = ParseHybridPayload(p, n, parts);
  if (framed != Framed(p, n)) fuzz::Fail("ParseHybridPayload judged the framing wrongly");
  if (framed) {
    if (parts.rsa_ciphertext != p + 20 || parts.rsa_length != Be32(p + 8) ||
        parts.mlkem_ciphertext != p + 20 + parts.rsa_length ||
        parts.wrapped_key != p + 20 + parts.rsa_length + 1568) {
      fuzz::Fail("the payload's parts are not where the layout puts them");
    }
  } else if (parts.rsa_ciphertext != nullptr || parts.rsa_length != 0 ||
             parts.mlkem_ciphertext != nullptr || parts.wrapped_key != nullptr) {
    fuzz::Fail("a payload that is not framed left parts filled");
  }
}

gxDatabase* TheDatabase() {
  static gxDatabase* db = nullptr;
  if (db != nullptr) return db;
  const std::string data = fuzz::TempPath("vault.ehd");
  const std::string index = fuzz::TempPath("vault.ehx");
  fuzz::MakeRecordDatabase(data, index);
  WipeCurrentDatabaseKey();
  db = new gxDatabase;
  if (db->Open(data.c_str(), 0) != 0) fuzz::Fail("cannot open the database");
  return db;
}

bool Opens(const UserBlock& block) {
  SecureBuffer blob;
  blob.Load("stale", 5);
  UString error;
  const int r = OpenHybridBlockWithKey(TheDatabase(), fuzz::FixedMlKemKey(), "mlkem.pem", block,
                                       fuzz::FixedHybridSecret(), blob, error);
  if (r != 0) {
    if (r != -1 || blob.length() != 0 || error.IsEmpty()) {
      fuzz::Fail("a block that does not open left a key or gave no reason");
    }
    return false;
  }
  const SecureBuffer& want = fuzz::FixedKeyBlob();
  if (blob.length() != want.length() || std::memcmp(blob.data(), want.data(), want.length()) != 0) {
    fuzz::Fail("a hybrid block opened to another key than the database's");
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TheDatabase();
  if (size > 20000) return 0;
  CheckParse(data, static_cast<std::uint32_t>(size));

  UserBlock block;
  if (block.ReadFrom(data, static_cast<std::uint32_t>(size)) <= 0) return 0;
  HybridPayload parts;
  const bool framed = ParseHybridPayload(block, parts);
  if (framed != (block.ciphertext.length() == block.CiphertextLength() &&
                 Framed(block.ciphertext.data(), block.ciphertext.length()))) {
    fuzz::Fail("a block's payload was judged wrongly");
  }
  if (IsHybridBlockFramed(block) != framed) fuzz::Fail("IsHybridBlockFramed disagrees with the parse");
  if (!Opens(block)) return 0;

  // Every byte is bound: a changed payload byte, name byte or auth kind
  // must not open.
  const std::size_t n = block.ciphertext.length();
  const std::size_t at = (static_cast<std::size_t>(data[size - 1]) * 131 + size) % n;
  UserBlock payload_changed(block);
  payload_changed.ciphertext.data()[at] ^= static_cast<unsigned char>(1 + data[0] % 255);
  if (Opens(payload_changed)) fuzz::Fail("a block with a changed payload byte opened");
  UserBlock kind_changed(block);
  kind_changed.header.auth_kind.Set(block.AuthKind() == 3 ? 4 : 3);
  if (Opens(kind_changed)) fuzz::Fail("a block with another auth kind opened");
  if (!block.user_name.IsEmpty()) {
    UserBlock name_changed(block);
    std::string name(block.user_name.c_str(), block.user_name.length());
    name[0] = static_cast<char>(name[0] ^ 0x20);
    if (name_changed.SetUserName(UString(name.data(), static_cast<std::uint32_t>(name.size()))) == 1 &&
        Opens(name_changed)) {
      fuzz::Fail("a block with another user name opened");
    }
  }
  return 0;
}

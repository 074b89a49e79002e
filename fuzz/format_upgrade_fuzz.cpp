// The upgrade of a v1 database to v2 (securedb/repair/format_upgrade.h,
// UpgradeToV2) on a v1 pair whose bytes the input changes.
//
// A v1 pair is made once per process by the tests' writer of v1 databases
// with a fixed v1 key: a settings record, three records and one user block
// in the users area. The input is one flag byte, then a 16-bit
// little-endian length n and n bytes written over the start of the users
// area, then a 16-bit length m and m bytes written over the start of the
// settings record, then (flag bit 0) the heap of the data file: the part
// after the static area where the records lie, with the file header's end
// of file set to match. Each run starts in an empty folder with the pair
// as the input makes it and upgrades it with the fixed key.
//
// The upgrade derives the v2 keys from the v1 key with PBKDF2 at 600,000
// iterations, twice; in this program every PBKDF2 derivation runs with at
// most 1,000 iterations (the link wraps EVP_KDF_derive), which changes the
// keys consistently within the process and nothing else.
//
// Promises checked: no crash, hang, leak or over-read; a failed upgrade
// leaves the pair byte for byte as it was and no other file than the
// database's lock file; a successful one leaves the upgraded pair, the
// lock file and the two backups, each byte for byte the old file, and the
// upgraded pair opens as a v2 database with the old key as its credential,
// checks as intact, and holds the old records (compared as record texts)
// in the same order.
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "securedb/format/current_key.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "securedb/repair/format_upgrade.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/users/credential_check.h"
#include "storage/file_utils.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/v1_database_writer.h"

extern "C" int __real_EVP_KDF_derive(EVP_KDF_CTX* ctx, unsigned char* key, size_t keylen,
                                     const OSSL_PARAM params[]);

// PBKDF2 with at most 1,000 iterations (see above).
extern "C" int __wrap_EVP_KDF_derive(EVP_KDF_CTX* ctx, unsigned char* key, size_t keylen,
                                     const OSSL_PARAM params[]) {
  const OSSL_PARAM* iter = params != nullptr ? OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_ITER)
                                             : nullptr;
  const EVP_KDF* kdf = ctx != nullptr ? EVP_KDF_CTX_kdf(ctx) : nullptr;
  std::uint64_t count = 0;
  if (iter == nullptr || kdf == nullptr || !EVP_KDF_is_a(kdf, "PBKDF2") ||
      OSSL_PARAM_get_uint64(iter, &count) != 1 || count <= 1000) {
    return __real_EVP_KDF_derive(ctx, key, keylen, params);
  }
  std::vector<OSSL_PARAM> copy;
  for (const OSSL_PARAM* p = params; p->key != nullptr; ++p) copy.push_back(*p);
  std::uint64_t fewer = 1000;
  for (OSSL_PARAM& p : copy) {
    if (std::strcmp(p.key, OSSL_KDF_PARAM_ITER) == 0) p = OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &fewer);
  }
  copy.push_back(OSSL_PARAM_construct_end());
  return __real_EVP_KDF_derive(ctx, key, keylen, copy.data());
}

namespace {

struct Template {
  std::string folder, data, index;
  std::string data_bytes, index_bytes;
  std::int64_t static_start = 0;
  std::int64_t heap_start = 0;
};

const Template& TheTemplate() {
  static Template* t = nullptr;
  if (t != nullptr) return *t;
  t = new Template;
  t->folder = fuzz::TempPath("db");
  std::filesystem::create_directory(t->folder);
  t->data = t->folder + "/vault.ehd";
  t->index = t->folder + "/vault.ehx";
  v1db::DatabaseWriter writer;
  if (!writer.Create(t->data, fuzz::FixedV1Key()) || !writer.WriteSettings()) {
    fuzz::Fail("cannot make the v1 database");
  }
  const std::vector<std::vector<std::string>> records = {
      {"Bank", "alice", "pw1", "", "", "", "https://bank.example", "notes"},
      {"mail", "bob", "", "", "", "", "", ""},
      {"Zoo", "", "zz", "old", "q", "acct", "", "a longer note, to compress"}};
  for (const auto& r : records) {
    if (!writer.AddRecord(v1db::TextRecord(r))) fuzz::Fail("cannot add a v1 record");
  }
  v1db::User user;
  user.name = "carol";
  user.public_pem = v1db::TestRsaKey(1024).public_pem;
  if (!writer.AddUser(user)) fuzz::Fail("cannot add a v1 user");
  if (!writer.Close()) fuzz::Fail("cannot close the v1 database");
  t->data_bytes = fuzz::ReadFile(t->data);
  t->index_bytes = fuzz::ReadFile(t->index);
  gxDatabase f;
  if (f.Open(t->data.c_str(), 0) != 0) fuzz::Fail("cannot open the v1 database");
  t->static_start = f.StaticAreaStart();
  t->heap_start = f.GetHeapStart();
  f.Close();
  return *t;
}

std::uint32_t Take16(const std::uint8_t*& p, const std::uint8_t* end) {
  if (end - p < 2) {
    p = end;
    return 0;
  }
  const std::uint32_t n = p[0] | (static_cast<std::uint32_t>(p[1]) << 8);
  p += 2;
  return n;
}

std::vector<std::string> RecordTexts(gxDatabase* data, const SecureBuffer& key) {
  RecordTextList list(key);
  UString message;
  if (ForEachDatabaseObject(data, RecordToText, &list, message) != 0) return {"<walk failed>"};
  std::vector<std::string> texts;
  for (const SecureBuffer& b : list.texts) texts.emplace_back(b.chars(), b.length());
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Template& t = TheTemplate();
  const SecureBuffer& key = fuzz::FixedV1Key();
  if (size == 0 || size > 200000) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t* p = data + 1;
  const std::uint8_t* end = data + size;
  std::string file = t.data_bytes;
  for (std::uint32_t at : {kUsersAreaOffset, kSettingsRecordOffset}) {
    std::uint32_t n = Take16(p, end);
    if (n > static_cast<std::uint32_t>(end - p)) n = static_cast<std::uint32_t>(end - p);
    const std::uint32_t room = (at == kUsersAreaOffset ? kUsersAreaSize : kSettingsRecordSize);
    if (n > room) n = room;
    file.replace(static_cast<std::size_t>(t.static_start) + at, n, reinterpret_cast<const char*>(p), n);
    p += n;
  }
  if ((flags & 1) != 0) {
    file.resize(static_cast<std::size_t>(t.heap_start));
    file.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    const std::uint64_t eof = file.size();
    for (int i = 0; i < 8; ++i) file[8 + i] = static_cast<char>((eof >> (8 * i)) & 0xFF);
  }

  std::error_code ec;
  for (const std::string& name : fuzz::FolderNames(t.folder)) {
    std::filesystem::remove_all(t.folder + "/" + name, ec);
  }
  fuzz::WriteFile(t.data, file.data(), file.size());
  fuzz::WriteFile(t.index, t.index_bytes.data(), t.index_bytes.size());

  // The old records as the old key reads them.
  std::vector<std::string> old_texts;
  {
    gxDatabase old;
    if (old.Open(t.data.c_str(), 0) == 0) old_texts = RecordTexts(&old, key);
    old.Close();
  }

  UString backup_path, error;
  const int rc = UpgradeToV2(t.data.c_str(), key, backup_path, error);
  std::vector<std::string> names = fuzz::FolderNames(t.folder);
  if (rc != 0) {
    const std::vector<std::string> want = {"vault.ehd", "vault.ehd.lock", "vault.ehx"};
    if (names != want) fuzz::Fail("a failed upgrade left other files than the pair and its lock");
    if (fuzz::ReadFile(t.data) != file || fuzz::ReadFile(t.index) != t.index_bytes) {
      fuzz::Fail("a failed upgrade changed the old pair");
    }
    if (error.IsEmpty()) fuzz::Fail("a failed upgrade without a reason");
    return 0;
  }
  if (names.size() != 5 || backup_path.IsEmpty()) fuzz::Fail("an upgrade left other files than expected");
  const std::string data_backup(backup_path.c_str());
  const std::string index_backup = ReplaceExtension(backup_path, ".ehx").c_str();
  if (fuzz::ReadFile(data_backup) != file || fuzz::ReadFile(index_backup) != t.index_bytes) {
    fuzz::Fail("a backup differs from the old file");
  }
  UString message;
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(t.data.c_str(), t.index.c_str(), 0, message));
  if (!db || !IsV2Database(db->DataFile())) fuzz::Fail("the upgraded pair is no v2 database");
  SecureBuffer blob;
  int failure = 0;
  if (DeriveV2KeysFromCredential(db->DataFile(), key, blob, message, failure) != 0) {
    fuzz::Fail("the old key does not open the upgraded database");
  }
  if (CheckDatabaseIntegrity(db.get(), blob, message) != 0) {
    fuzz::Fail("the upgraded database does not check as intact");
  }
  if (RecordTexts(db->DataFile(), blob) != old_texts) {
    fuzz::Fail("the upgraded records differ from the old ones");
  }
  db->Close();
  WipeCurrentDatabaseKey();
  SetCellCompareIgnoreCase(false);
  return 0;
}

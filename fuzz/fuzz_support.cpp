/*
 * Helpers shared by the fuzz targets: a per-process temporary folder made on first use and removed
 * at normal exit, whole-file reads and writes, the cryptography started once, fixed keys and key
 * material kept in function statics for the life of the process, builders of small data, record
 * and index files through the engine's own writers, and a reader that turns a database into a map
 * of texts. Setup helpers abort through Fail instead of returning errors, so a target never runs
 * on half-made input. FixedKeyBlob and FixedMlKemKey call StartCrypto themselves, and
 * MakeRecordDatabase leaves process-wide key and comparison settings in place.
 */
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/format/record.h"
#include "securedb/format/record_fields.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "storage/info_hog.h"
#include "storage/info_hog_key.h"
#include "storage/ustring.h"
#include "tests/securedb/v1_database_writer.h"

namespace fuzz {

namespace {

// Set by TempDir on its first call and never deleted, so RemoveTempDir can still read it while the
// process exits.
std::string* g_temp_dir = nullptr;

// The error_code overload keeps a failed removal during exit from throwing; the folder is then
// left behind.
void RemoveTempDir() {
  if (g_temp_dir == nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(*g_temp_dir, ec);
}

// Loops because pwrite may write fewer bytes than asked; each pass writes at offset + done, so the
// pieces land one after another. EINTR is retried, while an error or a zero-byte write aborts,
// since a zero write would otherwise loop for ever.
void WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset,
                const std::string& path) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "fuzz: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// mkdtemp fills the XXXXXX in buf in place, so templ stays untouched for the error message. An
// unset or empty TMPDIR falls back to /tmp, and the exit handler is registered only once, after
// the folder exists.
const std::string& TempDir() {
  if (g_temp_dir == nullptr) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/tulmora-fuzz-XXXXXX";
    std::string buf = templ;
    if (mkdtemp(buf.data()) == nullptr) {
      std::fprintf(stderr, "fuzz: cannot make a folder from %s: %s\n", templ.c_str(),
                   std::strerror(errno));
      std::abort();
    }
    g_temp_dir = new std::string(buf);
    std::atexit(RemoveTempDir);
  }
  return *g_temp_dir;
}

std::string TempPath(const char* name) { return TempDir() + "/" + name; }

// O_TRUNC drops whatever an earlier, longer run left in the reused path; mode 0600 applies only
// when the file is created.
void WriteFile(const std::string& path, const void* data, std::size_t size) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "fuzz: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    std::abort();
  }
  WriteAllAt(fd, data, size, 0, path);
  close(fd);
}

// Without O_CREAT the file must already exist; an offset past its end grows it, leaving a hole
// between the old end and the new bytes.
void WriteFileAt(const std::string& path, const void* data, std::size_t size,
                 std::uint64_t offset) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "fuzz: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    std::abort();
  }
  WriteAllAt(fd, data, size, offset, path);
  close(fd);
}

// A missing file and an empty file both give an empty string, and a read error part-way returns
// the bytes read so far.
std::string ReadFile(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

// unlink's result is ignored, so removing a file that is not there is harmless.
void RemoveFile(const std::string& path) { unlink(path.c_str()); }

// The flag is set only after InitCrypto succeeds; a failure aborts, so no call ever retries.
void StartCrypto() {
  static bool started = false;
  if (started) return;
  UString reason;
  if (InitCrypto(kCryptoModeNoFips, reason) != 1) {
    std::fprintf(stderr, "fuzz: cannot start the cryptography: %s\n", reason.c_str());
    std::abort();
  }
  started = true;
}

const unsigned char* FixedMasterKey() {
  static const unsigned char key[32] = {
      0x4b, 0x1d, 0x93, 0x07, 0xe2, 0x5a, 0x66, 0xc1, 0x0f, 0x38, 0x77, 0xab, 0x19, 0xd0, 0x2e, 0x84,
      0x5c, 0xf1, 0x0a, 0x63, 0x9e, 0x27, 0xb8, 0x41, 0xd6, 0x7c, 0x02, 0xe9, 0x35, 0x8f, 0x1b, 0xa4};
  return key;
}

const unsigned char* FixedDatabaseId() {
  static const unsigned char id[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                       0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  return id;
}

// Built on the first call, after StartCrypto, from the fixed master key and database id; the
// buffer is heap-allocated and never freed, so every caller gets the same object.
const SecureBuffer& FixedKeyBlob() {
  static SecureBuffer* blob = nullptr;
  if (blob == nullptr) {
    StartCrypto();
    blob = new SecureBuffer;
    if (BuildKeyBlob(FixedMasterKey(), FixedDatabaseId(), *blob) != 1) {
      std::fprintf(stderr, "fuzz: cannot build the key blob\n");
      std::abort();
    }
  }
  return *blob;
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
  std::abort();
}

// Block 2 holds 120 bytes of 'c'. Blocks 2 and 6 go through DeleteBlock and block 5 through
// RemoveBlock, and the later Alloc(100) is written only when it returns a nonzero address.
void MakeSmallDatabase(const std::string& path, char revision) {
  gxDatabase db;
  if (db.Create(path.c_str(), 32, revision) != gxDBASE_NO_ERROR) Fail("cannot create a data file");
  // The literal is shorter than 32 bytes, so the rest of the array is zero, and sizeof stat
  // matches the 32-byte static area passed to Create.
  const unsigned char stat[32] = "static area of the small file";
  db.Write(stat, sizeof stat, db.StaticAreaStart());
  const std::uint32_t sizes[] = {40, 8, 120, 64, 1, 300, 24, 80};
  std::int64_t addresses[8] = {};
  for (int i = 0; i < 8; ++i) {
    addresses[i] = db.Alloc(sizes[i]);
    if (addresses[i] == 0) Fail("cannot allocate a block");
    std::string bytes(sizes[i], static_cast<char>('a' + i));
    db.Write(bytes.data(), bytes.size(), addresses[i]);
  }
  db.DeleteBlock(addresses[2]);
  db.RemoveBlock(addresses[5]);
  db.DeleteBlock(addresses[6]);
  const std::int64_t again = db.Alloc(100);
  if (again != 0) db.Write("reused", 6, again);
  if (db.Close() != gxDBASE_NO_ERROR) Fail("cannot close a data file");
}

// The fixed key blob is made current and cell comparison set to ignore case, and both settings
// stay after return. The v2 header with its key check value is written before any record, and the
// MAC only after all three records are saved.
void MakeRecordDatabase(const std::string& data_path, const std::string& index_path) {
  const SecureBuffer& key = FixedKeyBlob();
  if (SetCurrentDatabaseKey(key) != 1) Fail("cannot set the key");
  SetCellCompareIgnoreCase(true);
  UString error;
  std::unique_ptr<gxObjectDatabase> db(
      OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 2, error));
  if (!db) Fail("cannot create the database");
  V2Header header;
  header.InitNew();
  std::memcpy(header.database_id, FixedDatabaseId(), kDatabaseIdSize);
  if (ComputeKeyCheckValue(key, header.key_check) != 0 ||
      WriteV2Header(db->DataFile(), header) != 0) {
    Fail("cannot write the v2 header");
  }
  const char* titles[] = {"Bank", "mail", "Zoo"};
  for (int n = 0; n < 3; ++n) {
    InfoHog<DBString> r(db.get(), kRecordFieldCount);
    for (unsigned i = 0; i < kRecordFieldCount; ++i) {
      // Field 0 is the bare title; the others read like "Bank field 3". For the second record
      // ("mail") field 7 is skipped and never set.
      std::string text = i == 0 ? titles[n] : std::string(titles[n]) + " field " + std::to_string(i);
      if (i == 7 && n == 1) continue;
      SetRecordFieldText(r, i, text.data(), static_cast<std::uint32_t>(text.size()));
    }
    if (r.Save(1) != 1) Fail("cannot save a record");
  }
  UString message;
  if (WriteDatabaseMAC(db->DataFile(), key, message) != 0) Fail(message.c_str());
  if (db->Close() != 0) Fail("cannot close the database");
}

// Takes the bytes up to the next 0x01, or the rest of the input when there is none. Returning
// s.c_str() cuts at the first NUL, so "ab\0c\x01rest" gives "ab" and leaves p at "rest". Once p
// reaches end, each further call gives "".
std::string TakeField(const std::uint8_t*& p, const std::uint8_t* end) {
  const std::uint8_t* stop = static_cast<const std::uint8_t*>(std::memchr(p, 1, end - p));
  if (stop == nullptr) stop = end;
  std::string s(reinterpret_cast<const char*>(p), stop - p);
  p = stop == end ? end : stop + 1;
  return s.c_str();
}

// The loop runs while start <= size so the part after the last slash is handled, and ".." at the
// root is dropped. "/a/./b/../c//" gives "/a/c", and a relative "a/b" also comes out as "/a/b".
std::string NormalPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// An unopenable folder gives an empty list; sorting makes the order independent of readdir's.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The seed comes from a formula, seed[1] = 0x5A ^ 7 = 0x5D, so every process derives the same key
// pair. The key is cached on success and never freed, and any failed step aborts.
EVP_PKEY* FixedMlKemKey() {
  static EVP_PKEY* key = nullptr;
  if (key != nullptr) return key;
  StartCrypto();
  unsigned char seed[64];
  for (int i = 0; i < 64; ++i) seed[i] = static_cast<unsigned char>(0x5A ^ (7 * i));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(CryptoLibraryContext(), "ML-KEM-1024", nullptr));
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_ML_KEM_SEED, seed, sizeof seed),
      OSSL_PARAM_construct_end()};
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 ||
      EVP_PKEY_generate(ctx.get(), &key) != 1) {
    Fail("cannot make the fixed ML-KEM key");
  }
  return key;
}

const unsigned char* FixedHybridSecret() {
  static const unsigned char secret[32] = {
      0xc3, 0x11, 0x7e, 0x42, 0x90, 0x0d, 0xaa, 0x5f, 0x36, 0xe8, 0x21, 0x9b, 0x74, 0x03, 0xcd, 0x68,
      0x1f, 0xb2, 0x57, 0xe0, 0x8a, 0x3c, 0x65, 0xd9, 0x02, 0x4e, 0xf7, 0x93, 0x2b, 0xb8, 0x16, 0x71};
  return secret;
}

namespace {

// The text is copied out because the memory BIO owns the buffer; a length of zero or less gives
// "".
std::string BioText(BIO* bio) {
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio, &p);
  return n > 0 ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// With a passphrase the key is encrypted under AES-256-CBC using strlen(passphrase) as its length;
// without one it is written unencrypted.
std::string PrivateKeyPem(EVP_PKEY* key, const char* passphrase) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  const EVP_CIPHER* cipher = passphrase != nullptr ? EVP_aes_256_cbc() : nullptr;
  const int len = passphrase != nullptr ? static_cast<int>(std::strlen(passphrase)) : 0;
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher, passphrase, len, nullptr,
                                            nullptr) != 1) {
    Fail("cannot write a private key");
  }
  return BioText(bio.get());
}

std::string PublicKeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) Fail("cannot write a public key");
  return BioText(bio.get());
}

// Derived once from a fixed text by the v1 writer's KeyFromText and kept for the life of the
// process.
const SecureBuffer& FixedV1Key() {
  static SecureBuffer* key = nullptr;
  if (key == nullptr) key = new SecureBuffer(v1db::KeyFromText("fixed v1 fuzz password"));
  return *key;
}

// Holds a CurrentKeyGuard for key during the whole walk. Records come in index order, from
// FindFirst and then FindNext while they return 1, and each is read at its key's object address. A
// member whose length is not DBString::size() is shown as "<member n>" without being opened. The
// title is the text of member 0, or "" for a record with no members.
RecordImage ReadRecordImage(gxObjectDatabase* db, const SecureBuffer& key) {
  CurrentKeyGuard guard(key);
  RecordImage image;
  gxBtree* tree = db->Index(0);
  if (tree == nullptr) Fail("a database without its title index");
  InfoHogKey<DBString> k, c;
  for (int more = tree->FindFirst(k, 1); more == 1; more = tree->FindNext(k, c)) {
    InfoHog<DBString> r(db, 1);
    if (r.ReadAt(k.ObjectAddress()) != 1) Fail("a record the index lists cannot be read");
    std::vector<std::string> texts;
    for (unsigned i = 0; i < r.FieldCount(); ++i) {
      if (r.Field(i)->length() != DBString::size()) {
        texts.push_back("<member " + std::to_string(r.Field(i)->length()) + ">");
        continue;
      }
      SecureBuffer text;
      if (GetRecordFieldText(r, i, text) == kCellOpenFailed) {
        texts.push_back("<cannot open>");
      } else {
        texts.push_back(text.length() != 0 ? std::string(text.chars(), text.length()) : "");
      }
    }
    const std::string title = texts.empty() ? std::string() : texts[0];
    if (!image.emplace(title, texts).second) Fail("the index lists one title twice");
  }
  return image;
}

// The map is ordered by exact bytes, so a case-blind match needs a linear scan; only ASCII A–Z
// fold, so "BANK" finds "Bank".
RecordImage::const_iterator FindTitle(const RecordImage& image, const std::string& title) {
  auto fold = [](std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  const std::string want = fold(title);
  for (auto it = image.begin(); it != image.end(); ++it) {
    if (fold(it->first) == want) return it;
  }
  return image.end();
}

// Key i is 3*i with entry address 100+i, so a count of 3 stores 0, 3 and 6 at 100, 101 and 102.
// Each Insert must return 1.
void MakeSmallIndex(const std::string& path, int node_order, int count) {
  SmallKey proto;
  gxBtree tree(proto, node_order);
  if (tree.Create(path.c_str(), 1) != 0) Fail("cannot create an index file");
  for (int i = 0; i < count; ++i) {
    SmallKey key(static_cast<std::uint32_t>(3 * i)), compare;
    key.SetEntryAddress(100 + i);
    if (tree.Insert(key, compare) != 1) Fail("cannot insert a key");
  }
  if (tree.Close() != 0) Fail("cannot close an index file");
}

}  // namespace fuzz

// Flushes to the device are not what the targets look at, and each would
// make a run take milliseconds: in the fuzz programs they succeed at once.
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }

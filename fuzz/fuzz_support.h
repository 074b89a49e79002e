// Shared pieces of the fuzz targets: a private temporary folder per process,
// whole-file writes, the cryptography started once, fixed keys, and a small
// index key for B-tree files with small nodes.
//
// Every target that exercises a reader of files writes its input to a real
// file in the process's temporary folder (one fixed path per file name,
// reused by every run) and hands that path to the code under test. The
// folder lies under $TMPDIR (else /tmp) and is removed when the process
// exits normally; scripts/fuzz points TMPDIR at a folder of its own, which it
// removes after a run, so that a crashed target leaves nothing behind.
#ifndef TULMORA_FUZZ_FUZZ_SUPPORT_H
#define TULMORA_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "storage/gx_btree.h"
#include "storage/le_int.h"
#include "storage/secure_buffer.h"

class gxObjectDatabase;
typedef struct evp_pkey_st EVP_PKEY;

namespace fuzz {

// The process's temporary folder (made at the first call).
const std::string& TempDir();
// TempDir() + "/" + name.
std::string TempPath(const char* name);

// Replaces the file's contents with size bytes of data (creating it with
// mode 0600). Aborts when the file cannot be written: a harness that cannot
// set up its input would only report nonsense.
void WriteFile(const std::string& path, const void* data, std::size_t size);
// Writes size bytes at offset into the existing file (which grows as needed).
void WriteFileAt(const std::string& path, const void* data, std::size_t size,
                 std::uint64_t offset);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Removes the file if it exists.
void RemoveFile(const std::string& path);

// Starts the cryptography without FIPS mode once per process; aborts when
// that fails.
void StartCrypto();

// A fixed 32-byte master key and 16-byte database id, and the v2 key blob
// derived from them (StartCrypto first).
const unsigned char* FixedMasterKey();
const unsigned char* FixedDatabaseId();
const SecureBuffer& FixedKeyBlob();

// Aborts with a message: a property the code under test promises was broken.
[[noreturn]] void Fail(const char* what);

// A small data file made by the engine: revision revision, a 32-byte static
// area, eight blocks of assorted sizes of which three are freed again and
// one is reused. Aborts on failure.
void MakeSmallDatabase(const std::string& path, char revision = 'E');
// A v2 database pair made by the program's writers: OpenObjectDatabase's
// files, a v2 header for the fixed key blob, three records ("Bank", "mail",
// "Zoo"; the second with an empty last field) and the database MAC. The
// fixed key blob is left as the current key. Aborts on failure.
void MakeRecordDatabase(const std::string& data_path, const std::string& index_path);
// A small index file made by the engine: one tree of SmallKey entries of the
// node order holding the keys 0, 3, 6, ... (count of them). Aborts on
// failure.
void MakeSmallIndex(const std::string& path, int node_order, int count);

// The next field of an input split by 0x01 bytes: the bytes from p up to
// the next 0x01 (or the end), cut at a NUL as a C string would be; p moves
// past the 0x01.
std::string TakeField(const std::uint8_t*& p, const std::uint8_t* end);

// The lexical normal form of an absolute path: "." and ".." resolved,
// repeated and trailing slashes dropped ("/" for the root).
std::string NormalPath(const std::string& path);

// The names in a folder ("." and ".." left out), sorted.
std::vector<std::string> FolderNames(const std::string& folder);

// An ML-KEM-1024 key pair made from a fixed seed (the same in every
// process, StartCrypto first; owned here), and a fixed 32-byte hybrid
// secret, for hybrid user blocks.
EVP_PKEY* FixedMlKemKey();
const unsigned char* FixedHybridSecret();
// A PEM text of a key: its private key (PKCS#8; encrypted with AES-256-CBC
// under passphrase when one is given) or its public key.
std::string PrivateKeyPem(EVP_PKEY* key, const char* passphrase = nullptr);
std::string PublicKeyPem(EVP_PKEY* key);

// A fixed v1 key (the bytes of a password) for v1 databases made by the
// tests' writer (tests/securedb/v1_database_writer.h).
const SecureBuffer& FixedV1Key();

// The records of a database as plain texts, through its title index with
// key current (titles compared ignoring case): title -> the texts of its
// members ("<cannot open>" for a cell that does not open, "<member n>" for
// a member that is no cell). Aborts when a listed record cannot be read or
// a title is listed twice.
using RecordImage = std::map<std::string, std::vector<std::string>>;
RecordImage ReadRecordImage(gxObjectDatabase* db, const SecureBuffer& key);
// The record of an image whose title equals title ignoring ASCII case.
RecordImage::const_iterator FindTitle(const RecordImage& image, const std::string& title);

// An index key of 16 bytes (a 12-byte text, shorter texts zero-padded, then
// a 4-byte number) for B-tree files whose nodes are small enough to make
// deep trees from a few kilobytes. Keys compare by their bytes.
class SmallKey : public DatabaseKeyB {
 public:
  static constexpr std::size_t kSize = 16;

  SmallKey() {
    std::memset(image_, 0, sizeof(image_));
    SetKeyBytes(image_);
  }
  explicit SmallKey(std::uint32_t n) : SmallKey() { SetNumber(n); }

  void SetNumber(std::uint32_t n) {
    std::memset(image_, 0, sizeof(image_));
    for (int i = 11; i >= 0; --i) {
      image_[i] = static_cast<unsigned char>('0' + n % 10);
      n /= 10;
    }
  }
  void SetBytes(const unsigned char* bytes) { std::memcpy(image_, bytes, kSize); }
  const unsigned char* Bytes() const { return image_; }

  std::size_t SizeOfDatabaseKey() const override { return kSize; }
  int CompareKey(const DatabaseKeyB& other) const override {
    const int c = std::memcmp(image_, static_cast<const SmallKey&>(other).image_, kSize);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }

 private:
  unsigned char image_[kSize];
};

}  // namespace fuzz

#endif  // TULMORA_FUZZ_FUZZ_SUPPORT_H

// A small record database for the crash-safe saving tests: the program's
// file pair (opened with OpenObjectDatabase) holding numbered plain records
// under plain index keys, and a "seal" in the static area that stands in
// for the database MAC: a checksum over every record's number, address and
// size, rewritten by a save's change callback.
//
// Record n: a data block whose bytes are n (8 bytes, little-endian) followed
// by filler bytes that depend on n and their position; the index maps the
// key text IntText(n) to the block's address.
#ifndef TULMORA_TESTS_SECUREDB_SAVE_TEST_DB_H
#define TULMORA_TESTS_SECUREDB_SAVE_TEST_DB_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "storage/ustring.h"
#include "tests/storage/test_key.h"

namespace savetest {

// Where the seal lies: 8 bytes at this offset of the static area.
constexpr std::int64_t kSealOffset = 0x100;

inline unsigned char FillerByte(long n, std::size_t i) {
  return static_cast<unsigned char>((n * 31 + static_cast<long>(i) * 7) & 0xFF);
}

inline std::vector<unsigned char> RecordBytes(long n, std::size_t size) {
  if (size < 8) size = 8;
  std::vector<unsigned char> bytes(size);
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<unsigned char>(static_cast<unsigned long>(n) >> (8 * i));
  for (std::size_t i = 8; i < size; ++i) bytes[i] = FillerByte(n, i);
  return bytes;
}

// Adds record n of size bytes (data block and index key). False on failure.
inline bool AddRecord(gxObjectDatabase* db, long n, std::size_t size = 64) {
  std::vector<unsigned char> bytes = RecordBytes(n, size);
  gxDatabase* f = db->DataFile();
  std::int64_t address = f->Alloc(static_cast<std::uint32_t>(bytes.size()));
  if (address == 0) return false;
  if (f->Write(bytes.data(), bytes.size(), address) != 0) return false;
  gxBtree* tree = db->Index(0);
  if (tree == nullptr) return false;
  TestKey key(TestKey::IntText(n), address);
  TestKey compare;
  return tree->Insert(key, compare) == 1;
}

// Writes 8 bytes of value at the seal offset of the static area.
inline bool WriteSlot(gxDatabase* f, std::uint64_t value, std::int64_t offset = kSealOffset) {
  unsigned char v[8];
  for (int i = 0; i < 8; ++i) v[i] = static_cast<unsigned char>(value >> (8 * i));
  return f->Write(v, 8, f->StaticAreaStart() + offset) == 0;
}

inline std::uint64_t ReadSlot(gxDatabase* f, std::int64_t offset = kSealOffset) {
  unsigned char v[8] = {};
  if (f->Read(v, 8, f->StaticAreaStart() + offset) != 0) return ~std::uint64_t{0};
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | v[i];
  return value;
}

// What a database holds, read through its index.
struct Contents {
  bool ok = true;              // every key led to its intact record
  std::string problem;         // the first problem found
  std::set<long> records;      // the record numbers found
  std::uint64_t checksum = 0;  // over every record's number, address and size
};

inline void Mix(std::uint64_t& h, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ULL;
}

// Walks the index; with check_bytes every record's bytes are read and
// compared too, else only its block header.
inline Contents ReadContents(gxObjectDatabase* db, bool check_bytes = true) {
  Contents c;
  c.checksum = 1469598103934665603ULL;
  gxBtree* tree = db->Index(0);
  gxDatabase* f = db->DataFile();
  if (tree == nullptr || f == nullptr) {
    c.ok = false;
    c.problem = "no index or data file";
    return c;
  }
  tree->ReSync(1);
  TestKey key;
  TestKey compare;
  int found = tree->FindFirst(key, 1);
  int keys = 0;
  while (found == 1) {
    ++keys;
    std::string text = key.Text();
    long n = std::strtol(text.c_str() + 1, nullptr, 10);
    std::int64_t address = key.ObjectAddress();
    gxBlockHeader header;
    std::int64_t block = address - f->BlockHeaderSize();
    if (f->Read(&header, sizeof header, block) != 0) {
      c.ok = false;
      c.problem = "cannot read the block of " + text;
      return c;
    }
    std::uint32_t length = header.block_length.Get();
    std::size_t size = length - static_cast<std::size_t>(f->BlockOverhead());
    if (check_bytes) {
      std::vector<unsigned char> bytes(size);
      if (size < 8 || f->Read(bytes.data(), size, address) != 0 || bytes != RecordBytes(n, size)) {
        c.ok = false;
        c.problem = "record " + text + " is damaged";
        return c;
      }
    }
    if (!c.records.insert(n).second) {
      c.ok = false;
      c.problem = "record " + text + " is listed twice";
      return c;
    }
    Mix(c.checksum, static_cast<std::uint64_t>(n));
    Mix(c.checksum, static_cast<std::uint64_t>(address));
    Mix(c.checksum, size);
    found = tree->FindNext(key, compare);
  }
  if (tree->GetDatabaseError() != 0 && tree->GetDatabaseError() != gxDBASE_ENTRY_NOT_FOUND) {
    c.ok = false;
    c.problem = "the index walk failed";
  } else if (keys != tree->NumKeys()) {
    c.ok = false;
    c.problem = "the key count does not match the index";
  }
  return c;
}

// The change callback of the tests: rewrites the seal from the records (the
// document is the object database).
inline int SealCallback(void* document) {
  auto* db = static_cast<gxObjectDatabase*>(document);
  Contents c = ReadContents(db, false);
  return WriteSlot(db->DataFile(), c.checksum) ? 0 : -1;
}

// Opens the pair read-write or read-only; null on failure.
inline std::unique_ptr<gxObjectDatabase> OpenPair(const std::string& data, int mode = 2) {
  UString error;
  std::string index = data.substr(0, data.size() - 4) + ".ehx";
  return std::unique_ptr<gxObjectDatabase>(
      OpenObjectDatabase(data.c_str(), index.c_str(), mode, error));
}

// Another process holding a database's lock: a child that takes the lock
// and keeps it until Release() or the object goes.
class LockHolderChild {
 public:
  LockHolderChild() = default;
  ~LockHolderChild() { Release(); }
  LockHolderChild(const LockHolderChild&) = delete;
  LockHolderChild& operator=(const LockHolderChild&) = delete;

  // Forks the child and waits for its report: *reply is 'y' when it took the
  // lock of data_path, 'n' when it did not.
  void Start(const std::string& data_path, char* reply) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      UString e;
      char c = LockDatabaseFile(data_path.c_str(), e) == kLockTaken ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      for (;;) pause();
    }
    pid_ = pid;
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    *reply = c;
  }

  // Ends the child, and with it its lock.
  void Release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace savetest

#endif  // TULMORA_TESTS_SECUREDB_SAVE_TEST_DB_H

// Persistent objects: the base of every object that the record store keeps
// in the blocks of an object database's data file.
//
// A persistent object is bound to a store (a gxObjectDatabase, not owned),
// knows the data address of its block (0 while it is not stored) and carries
// a class id that the block records, so that a block of another kind is never
// taken for one of its own. Every stored object begins with the 16-byte
// object header below; what follows it belongs to the derived class (the
// record block of storage/info_hog.h).
//
// Object header (gxObjectHeader, 16 bytes, little-endian):
//   offset  size  field
//   0       8     class id (signed)
//   8       8     own address: the data address of the block holding it
//
// The five persistence operations are pure virtual. Their results follow the
// storage engine's convention: Read and Write return 0 or a database error
// code (gx_database_errors.h), also left in the data file's error slot; Find
// and Delete return 1 (done) or 0.
#ifndef TULMORA_STORAGE_GX_PERSISTENT_H
#define TULMORA_STORAGE_GX_PERSISTENT_H

#include <cstdint>

#include "storage/le_int.h"

class DatabaseKeyB;
class gxBtree;
class gxDatabase;
class gxObjectDatabase;

struct gxObjectHeader {
  LEInt64 class_id;
  LEInt64 object_id;  // own address
};
static_assert(sizeof(gxObjectHeader) == 16, "gxObjectHeader must be 16 packed bytes");

inline constexpr std::int64_t gxObjectHeaderSize = 16;

class gxPersistent {
 public:
  // Bound to the store (may be null); not stored yet; class id 0.
  explicit gxPersistent(gxObjectDatabase* db = nullptr) : db_(db) {}
  virtual ~gxPersistent() = default;
  gxPersistent(const gxPersistent&) = delete;
  gxPersistent& operator=(const gxPersistent&) = delete;

  // Reads the object stored at a block data address (-1 = the data file's
  // current position). 0 or a database error code.
  virtual int Read(std::int64_t address) = 0;
  // Stores the object in a new block (and its key in the index). 0 or a
  // database error code.
  virtual int Write() = 0;
  // Looks the stored object up; 1 found (the object address is set), 0 not.
  virtual int Find() = 0;
  // Deletes the stored object; 1 done, 0 not.
  virtual int Delete() = 0;
  // Bytes of the object behind its 16-byte object header.
  virtual std::uint64_t ObjectLength() const = 0;

  // Binds the object to a store. 0, or 32 (no database open) when the store
  // is null or has no data file; the object is bound to it either way.
  int SetDatabase(gxObjectDatabase* db);
  gxObjectDatabase* GetDatabase() const { return db_; }
  // The store's data file, or null.
  gxDatabase* DataFile() const;
  // Index i of the store, or null.
  gxBtree* Index(unsigned i = 0) const;
  // True when the store keeps an index.
  bool UsesIndex() const;

  std::int64_t ObjectAddress() const { return object_address_; }
  void SetObjectAddress(std::int64_t address) { object_address_ = address; }
  std::int64_t ClassId() const { return class_id_; }
  void SetClassId(std::int64_t id) { class_id_ = id; }

  // Read at the current object address; 1 on success, 0 on failure.
  int ReadCurrent();
  // Read at the address; on success the object address becomes it. 1 or 0.
  int ReadAt(std::int64_t address);

  // The 16-byte object header at an address (-1 = the data file's current
  // position). 0 or a database error code (32 without data file).
  int ReadObjectHeader(gxObjectHeader& header, std::int64_t address = -1);
  int WriteObjectHeader(const gxObjectHeader& header, std::int64_t address = -1);

  // gxBtree::Insert / Delete (flag = flush) / Find (flag = reset) on index i
  // of the store. 1 done, 0 not (0 when the index does not exist).
  int AddKey(DatabaseKeyB& key, DatabaseKeyB& compare_key, unsigned index = 0, int flush = 0);
  int DeleteKey(DatabaseKeyB& key, DatabaseKeyB& compare_key, unsigned index = 0, int flush = 0);
  int FindKey(DatabaseKeyB& key, DatabaseKeyB& compare_key, unsigned index = 0, int reset = 0);

  // Marks the block of a data address deleted (status "D"; the block keeps
  // its bytes until it is reused). 1 done, 0 not.
  int DeleteObject(std::int64_t address);

 protected:
  gxObjectDatabase* db_ = nullptr;
  std::int64_t object_address_ = 0;
  std::int64_t class_id_ = 0;
};

#endif  // TULMORA_STORAGE_GX_PERSISTENT_H

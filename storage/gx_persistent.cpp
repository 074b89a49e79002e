/*
 * Implements the helpers that every persistent object shares: each one reaches the bound store's
 * data file or index and hands the work to it. A missing store or data file gives null, 0 or the
 * no-database code instead of a call. ReadCurrent and ReadAt turn the derived class's Read result
 * (0 on success) into 1 or 0.
 */
#include "storage/gx_persistent.h"

#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_object_database.h"

int gxPersistent::SetDatabase(gxObjectDatabase* db) {
  db_ = db;
  // The store stays bound even when it has no data file; only the returned code reports that.
  return DataFile() != nullptr ? gxDBASE_NO_ERROR : gxDBASE_NO_DATABASE_OPEN;
}

gxDatabase* gxPersistent::DataFile() const {
  return db_ != nullptr ? db_->DataFile() : nullptr;
}

gxBtree* gxPersistent::Index(unsigned i) const {
  return db_ != nullptr ? db_->Index(i) : nullptr;
}

bool gxPersistent::UsesIndex() const { return db_ != nullptr && db_->UsesIndex() != 0; }

int gxPersistent::ReadCurrent() { return Read(object_address_) == gxDBASE_NO_ERROR ? 1 : 0; }

int gxPersistent::ReadAt(std::int64_t address) {
  if (Read(address) != gxDBASE_NO_ERROR) return 0;
  // An address of -1 reads at the data file's current position, so the remembered object address
  // is left as it was.
  if (address != -1) object_address_ = address;
  return 1;
}

int gxPersistent::ReadObjectHeader(gxObjectHeader& header, std::int64_t address) {
  gxDatabase* f = DataFile();
  if (f == nullptr) return gxDBASE_NO_DATABASE_OPEN;
  // Reads the 16 header bytes straight into the little-endian struct.
  return f->Read(&header, sizeof(header), address);
}

int gxPersistent::WriteObjectHeader(const gxObjectHeader& header, std::int64_t address) {
  gxDatabase* f = DataFile();
  if (f == nullptr) return gxDBASE_NO_DATABASE_OPEN;
  return f->Write(&header, sizeof(header), address);
}

int gxPersistent::AddKey(DatabaseKeyB& key, DatabaseKeyB& compare_key, unsigned index,
                         int flush) {
  gxBtree* tree = Index(index);
  return tree != nullptr ? tree->Insert(key, compare_key, flush) : 0;
}

int gxPersistent::DeleteKey(DatabaseKeyB& key, DatabaseKeyB& compare_key, unsigned index,
                            int flush) {
  gxBtree* tree = Index(index);
  return tree != nullptr ? tree->Delete(key, compare_key, flush) : 0;
}

int gxPersistent::FindKey(DatabaseKeyB& key, DatabaseKeyB& compare_key, unsigned index,
                          int reset) {
  gxBtree* tree = Index(index);
  return tree != nullptr ? tree->Find(key, compare_key, reset) : 0;
}

int gxPersistent::DeleteObject(std::int64_t address) {
  gxDatabase* f = DataFile();
  if (f == nullptr) return 0;
  return f->DeleteBlock(address) ? 1 : 0;
}

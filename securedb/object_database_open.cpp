#include "securedb/object_database_open.h"

#include <cstring>
#include <new>

#include "storage/gx_btree.h"
#include "storage/gx_database_errors.h"

namespace {

// An empty record key: only its size matters for opening or creating the
// index (the tree keeps no key of its own).
class EmptyRecordKey : public DatabaseKeyB {
 public:
  EmptyRecordKey() {
    std::memset(image_, 0, sizeof image_);
    SetKeyBytes(image_);
  }
  std::size_t SizeOfDatabaseKey() const override { return kRecordKeyImageSize; }
  int CompareKey(const DatabaseKeyB&) const override { return 0; }

 private:
  unsigned char image_[kRecordKeyImageSize];
};

}  // namespace

gxObjectDatabase* OpenObjectDatabase(const char* data_path, const char* index_path, int mode,
                                     UString& error) {
  gxObjectDatabase* db = new (std::nothrow) gxObjectDatabase;
  if (db == nullptr) {
    error = gxDatabaseExceptionMessage(gxDBASE_MEM_ALLOC_ERROR);
    return nullptr;
  }
  EmptyRecordKey key;
  int rc = db->Open(data_path, index_path, key, kDatabaseNodeOrder, mode, 1,
                    kDatabaseStaticAreaSize, 1, kDatabaseRevision, kDatabaseRevision);
  if (rc != 0) {
    error = gxDatabaseExceptionMessage(rc);
    delete db;
    return nullptr;
  }
  return db;
}

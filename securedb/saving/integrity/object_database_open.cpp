#include "securedb/saving/integrity/object_database_open.h"

#include <new>

#include "securedb/format/db_string.h"
#include "securedb/format/record.h"
#include "storage/gx_database_errors.h"
#include "storage/info_hog_key.h"
#include "storage/io_cause.h"

static_assert(InfoHogKey<DBString>::kImageSize == kRecordKeyImageSize,
              "the record key image is 371 bytes");

gxObjectDatabase* OpenObjectDatabase(const char* data_path, const char* index_path, int mode,
                                     UString& error, int* code, int* system_error) {
  if (code != nullptr) *code = 0;
  if (system_error != nullptr) *system_error = 0;
  gxObjectDatabase* db = new (std::nothrow) gxObjectDatabase;
  if (db == nullptr) {
    error = gxDatabaseExceptionMessage(gxDBASE_MEM_ALLOC_ERROR);
    if (code != nullptr) *code = gxDBASE_MEM_ALLOC_ERROR;
    return nullptr;
  }
  // The data file's own end of file says where the database ends: bytes
  // another program added past it are not read, and go before this
  // program's next change (gx_database.h, KeepEndOfFile).
  db->KeepDataFileEnd(true);
  // Only the key's size matters for opening or creating the index.
  InfoHogKey<DBString> key;
  int rc = db->Open(data_path, index_path, key, kDatabaseNodeOrder, mode, 1,
                    kDatabaseStaticAreaSize, kDatabaseIndexTrees, kDatabaseRevision, kDatabaseRevision);
  // A heap start outside the file would hand the static area's records and
  // the heap's blocks out from the wrong bytes (or none): such a data file
  // is damaged, and is left as it is.
  if (rc == 0 && db->DataFile()->CheckHeapStart() != 0) {
    rc = gxDBASE_BAD_HEAP_START;
    db->Abandon();
    error = gxDatabaseExceptionMessage(rc);
    if (code != nullptr) *code = rc;
    delete db;
    return nullptr;
  }
  if (rc != 0) {
    if (rc == gxDBASE_ACCESS_VIOLATION) {
      error = "The index file ";
      error << index_path
            << " is a link, not a regular file, belongs to another user or can be written by "
               "others; the database was not opened";
    } else {
      error = gxDatabaseExceptionMessage(rc);
    }
    // The file whose error it is says why, when the system told it.
    int why = 0;
    const gxDatabase* data = db->DataFile();
    if (data != nullptr && data->GetDatabaseError() == rc && data->SystemError() != 0) {
      why = data->SystemError();
    } else if (db->IndexError(0) == rc) {
      // Also when the index file could not be made or opened (its tree
      // then counts as closed).
      why = db->IndexSystemError(0);
    }
    if (rc != gxDBASE_ACCESS_VIOLATION) gxAppendIoCause(error, why);
    if (code != nullptr) *code = rc;
    if (system_error != nullptr) *system_error = why;
    delete db;
    return nullptr;
  }
  return db;
}

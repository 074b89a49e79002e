/*
 * Opens a database's data and index files with the shared node order, static area, tree count and
 * revision. It returns a new gxObjectDatabase that the caller owns, or null with error set and
 * nothing left allocated.
 */
#include "securedb/saving/object_database_open.h"

#include <new>

#include "securedb/format/db_string.h"
#include "securedb/format/record.h"
#include "storage/gx_database_errors.h"
#include "storage/info_hog_key.h"

static_assert(InfoHogKey<DBString>::kImageSize == kRecordKeyImageSize,
              "the record key image is 371 bytes");

gxObjectDatabase* OpenObjectDatabase(const char* data_path, const char* index_path, int mode,
                                     UString& error) {
  gxObjectDatabase* db = new (std::nothrow) gxObjectDatabase;
  if (db == nullptr) {
    error = gxDatabaseExceptionMessage(gxDBASE_MEM_ALLOC_ERROR);
    return nullptr;
  }
  // Only the key's size matters for opening or creating the index.
  InfoHogKey<DBString> key;
  int rc = db->Open(data_path, index_path, key, kDatabaseNodeOrder, mode, 1,
                    kDatabaseStaticAreaSize, kDatabaseIndexTrees, kDatabaseRevision, kDatabaseRevision);
  if (rc != 0) {
    // One message lists every refusal cause, because no single cause is picked out here.
    if (rc == gxDBASE_ACCESS_VIOLATION) {
      error = "The index file ";
      error << index_path
            << " is a link, not a regular file, belongs to another user or can be written by "
               "others; the database was not opened";
    } else {
      error = gxDatabaseExceptionMessage(rc);
    }
    // The failed object is freed here, so callers never delete anything on a null result.
    delete db;
    return nullptr;
  }
  return db;
}

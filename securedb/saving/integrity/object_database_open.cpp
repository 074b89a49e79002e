#include "securedb/saving/integrity/object_database_open.h"

#include <errno.h>

#include <new>
#include <string>

#include "securedb/format/db_string.h"
#include "securedb/format/record.h"
#include "storage/folder_entry.h"
#include "storage/gx_database_errors.h"
#include "storage/info_hog_key.h"
#include "storage/io_cause.h"
#include "storage/user_name.h"

static_assert(InfoHogKey<DBString>::kImageSize == kRecordKeyImageSize,
              "the record key image is 371 bytes");

namespace {

// Why the file at path was refused (gxDatabase::Open: what is at its
// name, or the index's private file), from the refusal's cause.
std::string RefusalWords(const char* path, int cause) {
  const gxEntry at = gxLookInFolderOf(path != nullptr ? path : "");
  switch (cause) {
    case ELOOP:
      return "is a symbolic link";
    case EISDIR:
      return "is a folder";
    case EPERM:
      return "belongs to another user, " + gxUserName(at.uid);
    case EACCES:
      return "can be written by other users";
    default:
      break;
  }
  if (at.kind != gxEntryKind::kFile && at.kind != gxEntryKind::kNone &&
      at.kind != gxEntryKind::kOther) {
    return std::string("is ") + gxEntryKindText(at.kind);
  }
  return "is not a regular file";
}

}  // namespace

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
    if (rc == gxDBASE_ACCESS_VIOLATION && data != nullptr && data->GetDatabaseError() == rc) {
      // The data file refused for what is at its name.
      error = "The database ";
      error << data_path << " " << RefusalWords(data_path, why).c_str();
    } else if (rc == gxDBASE_ACCESS_VIOLATION) {
      // The index file refused for what it is: the one cause that held.
      error = "The index file ";
      error << index_path << " of the database " << data_path << " "
            << RefusalWords(index_path, why).c_str();
    } else {
      error = gxDatabaseExceptionMessage(rc);
      gxAppendIoCause(error, why);
    }
    if (code != nullptr) *code = rc;
    if (system_error != nullptr) *system_error = why;
    delete db;
    return nullptr;
  }
  return db;
}

#include "securedb/repair/index_rebuild.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <new>

#include "securedb/format/current_key.h"
#include "securedb/format/file_type.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "storage/file_handle.h"
#include "storage/folder_entry.h"
#include "storage/file_utils.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_page_cache.h"
#include "storage/gx_persistent.h"
#include "storage/local_time_stamp.h"
#include "storage/path_helpers.h"

namespace {

using RecordKey = InfoHogKey<DBString>;

constexpr char kIndexRevision = 'E';

// The walk and the inserts of BuildIndexFromData, for any store whose data
// file is open (with or without an index of its own).
int BuildFromDataFile(InfoHog<DBString>& record, const char* index_file_name, int tree_count,
                      int node_order, const PassProgress* progress) {
  gxDatabase* f = record.DataFile();
  if (f == nullptr || index_file_name == nullptr || *index_file_name == '\0') return 0;

  const RecordKey prototype;
  std::unique_ptr<gxBtree> tree(new (std::nothrow) gxBtree(prototype, node_order));
  if (!tree) return 0;
  if (tree->Create(index_file_name, tree_count, kIndexRevision) != gxDBASE_NO_ERROR) return 0;

  const std::int64_t header_size = f->BlockHeaderSize();
  const std::int64_t class_id = record.ClassId();
  // FindNextBlock stops at the end of file and at the real end of the file,
  // and steps over damaged bytes to the next valid block header.
  const std::int64_t eof = f->GetEOF();
  std::int64_t block = FindNextBlockTelling(f, 0, progress);
  while (block > 0) {
    if (!TellPassProgress(progress, block, eof)) return kPassStopped;
    gxBlockHeader h{};
    if (f->Read(&h, sizeof(h), block) != gxDBASE_NO_ERROR) return 0;
    const std::int64_t length = h.block_length.Get();
    if ((h.status.Get() & 0xFFu) == static_cast<unsigned char>(gxNormalBlock)) {
      const std::int64_t address = block + header_size;
      gxObjectHeader object{};
      if (f->Read(&object, sizeof(object), address) == gxDBASE_NO_ERROR &&
          object.class_id.Get() == class_id && record.Read(address) == gxDBASE_NO_ERROR) {
        // A title that does not open with the current key would be indexed
        // as an empty title: the record would be lost to the index (and a
        // wrong key would pass for a right one). The build stops instead.
        DBString title;
        SecureBuffer text;
        if (!record.GetCell(0, title) || title.GetText(text) == kCellOpenFailed) return 0;
        RecordKey key;
        RecordKey compare;
        record.MakeKey(key, address, object.class_id.Get());
        if (!tree->Insert(key, compare, 0)) return 0;
      }
    }
    // The next block: behind this one when its length is sound, else the
    // next valid header after its first byte.
    const std::int64_t next = length >= header_size ? block + length : block + 1;
    block = FindNextBlockTelling(f, next, progress);
  }
  if (block == kPassStopped) return kPassStopped;

  // The tree header goes to the file with the flush; a file that cannot be
  // written or closed is no index.
  if (tree->Flush(1) != gxDBASE_NO_ERROR) return 0;
  if (tree->Close() != gxDBASE_NO_ERROR) return 0;
  return 1;
}

std::time_t SystemClock() { return std::time(nullptr); }

RebuildClock g_clock = SystemClock;

// The local time of now as the backup suffix wants it.
UString BackupTimeStamp() { return UString(LocalTimeStamp(g_clock()).c_str()); }

// Clears the name of the rebuild's file: what an interrupted rebuild left
// (the user's own regular file) or a symbolic link in its way (the link
// itself, never what it leads to). Anything else (another user's file, a
// folder, a named pipe) stays, and the build then refuses the name.
void ClearRebuildName(const std::string& path) {
  gxFolder folder;
  std::string name;
  if (folder.OpenFolderOf(path, name) != 0) return;
  if (folder.RemoveFile(name) == ELOOP) folder.RemoveLink(name);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Renames from to to, refusing an existing to, durably. True when the file
// now bears the new name, also when only the flush of the folder after the
// rename failed.
bool MoveRefusingExisting(const char* from, const char* to) {
  struct stat before;
  if (lstat(from, &before) != 0) return false;
  if (DurableRename(from, to, /*noReplace=*/true) == 0) return true;
  struct stat after;
  return lstat(from, &after) != 0 && errno == ENOENT && lstat(to, &after) == 0 &&
         SameFile(before, after);
}

// Moves the old index to backup_path, or, when a backup made within the
// same second has that name, to backup_path + "-2", "-3", ...: no backup
// is ever written over, and a second rebuild within one second keeps its
// old index all the same. backup_path receives the name used.
bool MoveToFreeBackupName(const UString& index_path, UString& backup_path) {
  const UString stamp = backup_path;
  for (int n = 1; n <= 99; ++n) {
    UString candidate(stamp);
    if (n > 1) candidate << "-" << n;
    struct stat st;
    if (lstat(candidate.c_str(), &st) == 0) continue;
    if (!MoveRefusingExisting(index_path.c_str(), candidate.c_str())) return false;
    backup_path = candidate;
    return true;
  }
  return false;
}

bool HasIndexEntry(gxObjectDatabase* store) {
  gxIndexFileList* list = store->IndexList();
  return list != nullptr && list->Entry(0) != nullptr;
}

// Opens index 0 of the store again on the index file; for a store without
// an index of its own, checks that the file opens as an index. 0 or the
// error code.
int ReopenIndex(gxObjectDatabase* store, const char* index_path) {
  const RecordKey fresh;
  gxDatabase* f = store->DataFile();
  const int mode = f != nullptr && f->IsWritable() ? gxDBASE_READWRITE : gxDBASE_READONLY;
  if (HasIndexEntry(store)) {
    return store->OpenIndex(index_path, 0, fresh, kRebuildNodeOrder, mode);
  }
  gxBtree check(fresh, kRebuildNodeOrder);
  const int rv = check.Open(index_path, gxDBASE_READONLY);
  if (rv != gxDBASE_NO_ERROR) return rv;
  return check.Close();
}

// True while a crash-safe save holds the store's files (their page caches
// hold a transaction): closing the index then would drop the save's changes
// to it. Between saves the caches stay attached to the journal, which
// checkpoints when the index is closed.
bool SaveIsOpen(gxObjectDatabase* store) {
  auto holds = [](gxDatabase* f) {
    return f != nullptr && f->PageCache() != nullptr && f->PageCache()->InTransaction();
  };
  if (holds(store->DataFile())) return true;
  gxBtree* tree = store->Index(0);
  return tree != nullptr && holds(tree->IndexFile());
}

// Opens the pair for the rebuild. An index file that is too damaged to be
// opened does not stop the rebuild: the data file is then opened alone.
// Null with message set when the pair cannot be used.
gxObjectDatabase* OpenForRebuild(const char* data_path, const char* index_path, UString& message) {
  // Opening a missing data file would create an empty database.
  if (!IsRegularFile(data_path)) {
    message = gxDatabaseExceptionMessage(gxDBASE_NO_FILE_EXISTS);
    return nullptr;
  }
  UString error;
  gxObjectDatabase* store = OpenObjectDatabase(data_path, index_path, gxDBASE_READWRITE, error);
  if (store != nullptr) return store;
  std::unique_ptr<gxObjectDatabase> data_only(new (std::nothrow) gxObjectDatabase);
  if (data_only && data_only->OpenDataFile(data_path, gxDBASE_READWRITE) == gxDBASE_NO_ERROR) {
    return data_only.release();
  }
  message = error;
  return nullptr;
}

}  // namespace

RebuildClock SetRebuildClock(RebuildClock clock) {
  RebuildClock previous = g_clock;
  g_clock = clock != nullptr ? clock : SystemClock;
  return previous;
}

int BuildIndexFromData(InfoHog<DBString>& record, const char* index_file_name, int tree_count,
                       int node_order, const PassProgress* progress) {
  gxObjectDatabase* store = record.GetDatabase();
  if (store == nullptr || !store->UsesIndex() || store->DataFile() == nullptr) return 0;
  return BuildFromDataFile(record, index_file_name, tree_count, node_order, progress);
}

int RebuildIndex(const char* data_file_name, const SecureBuffer& key, gxObjectDatabase* store,
                 UString& backup_name, UString& message, const PassProgress* progress) {
  // The database's key and case-blind comparisons for the whole rebuild; the
  // previous ones come back (and the saved copy is wiped) on every path.
  CurrentKeyGuard key_scope(key, /*ignore_case=*/true);
  backup_name.Clear(1);

  if (!HasDataFileExtension(data_file_name)) {
    message = "The database file name must end in .ehd";
    return -1;
  }
  const UString index_path = ReplaceExtension(UString(data_file_name), ".ehx");
  const UString temp_path(index_path, kRebuildSuffix);

  UString not_rebuilt("The index of ");
  not_rebuilt << data_file_name << " could not be rebuilt, the old index is unchanged";
  if (!key_scope.ok()) {
    message = not_rebuilt;
    return -1;
  }

  // Without a store the pair is opened below, and opening a missing data
  // file would create an empty database (and its lock file).
  if (store == nullptr && !IsRegularFile(data_file_name)) {
    message = gxDatabaseExceptionMessage(gxDBASE_NO_FILE_EXISTS);
    return -1;
  }

  // The lock comes first: until it is held, another program may be working
  // on the database, its own rebuild file included.
  DatabaseLockHolder lock(data_file_name);
  if (!lock.Held()) {
    message = lock.ErrorText();
    return -1;
  }
  // A save that a crash interrupted is finished (or rolled back) first:
  // replayed after the rebuild, its journal would write old index pages over
  // the new index. An open store was recovered when it was opened.
  if (store == nullptr && HasInterruptedSave(data_file_name)) {
    UString recovery;
    if (FinishInterruptedSave(data_file_name, recovery) != 0) {
      message = recovery;
      return -1;
    }
  }
  // An interrupted rebuild's file (or anything else at that name: it is
  // removed, never written through).
  ClearRebuildName(std::string(temp_path.c_str()));

  std::unique_ptr<gxObjectDatabase> own_store;  // closed before the lock is released
  if (store == nullptr) {
    own_store.reset(OpenForRebuild(data_file_name, index_path.c_str(), message));
    if (!own_store) return -1;
    store = own_store.get();
  }
  if (store->DataFile() == nullptr || SaveIsOpen(store)) {
    message = not_rebuilt;
    return -1;
  }

  {
    // The new index goes into a file made here and now: a name that was
    // taken again meanwhile (a link planted in a loop) stops the rebuild
    // instead of being written through.
    gxFileHandle* fresh = gxFileCreateNew(temp_path.c_str());
    if (fresh == nullptr) {
      message = not_rebuilt;
      return -1;
    }
    gxFileClose(fresh);
  }
  {
    InfoHog<DBString> record(store, 1);
    const int built =
        BuildFromDataFile(record, temp_path.c_str(), kRebuildTreeCount, kRebuildNodeOrder, progress);
    if (built != 1) {
      RemoveFile(temp_path.c_str());
      message = not_rebuilt;
      return built == kPassStopped ? kPassStopped : -1;
    }
  }

  UString backup_path(index_path, kBackupSuffix);
  backup_path << BackupTimeStamp();

  bool failed = false;
  bool index_closed = true;
  if (store->CloseIndex(0) != gxDBASE_NO_ERROR) {
    // The old index is still open and in place.
    index_closed = false;
    failed = true;
    message = "Could not keep the old index as ";
    message << backup_path;
  } else if (!MoveToFreeBackupName(index_path, backup_path)) {
    failed = true;
    message = "Could not keep the old index as ";
    message << backup_path;
  } else if (!MoveRefusingExisting(temp_path.c_str(), index_path.c_str())) {
    failed = true;
    message = "Could not put the new index in place, the old index is ";
    message << backup_path;
    MoveRefusingExisting(backup_path.c_str(), index_path.c_str());
  }
  ClearRebuildName(std::string(temp_path.c_str()));

  if (index_closed && ReopenIndex(store, index_path.c_str()) != gxDBASE_NO_ERROR && !failed) {
    failed = true;
    message = "The index was rebuilt but could not be opened again";
  }
  if (failed) return -1;
  // An index that was made empty because its file was missing is now built.
  if (HasIndexEntry(store)) store->IndexList()->Entry(0)->created_flag = 0;
  backup_name = backup_path;
  return 0;
}

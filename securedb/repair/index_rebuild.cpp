#include "securedb/repair/index_rebuild.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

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

// Whether the entry name in folder is what an interrupted rebuild left: the
// user's own regular file of one name, empty (made, not yet built) or
// holding a block file's signature (built in part). Only such a file is
// removed from a rebuild's name.
bool IsRebuildLeftover(const gxFolder& folder, const std::string& name, gxEntry& found) {
  gxFd fd;
  if (folder.OpenFile(name, false, fd, &found) != 0 || found.links != 1) return false;
  if (found.size == 0) return true;
  unsigned char head[42] = {};
  gxFileHandle h;
  h.fd = fd.Get();
  return gxFileReadAt(&h, head, sizeof head, 0) == sizeof head &&
         std::memcmp(head + 32, gxSignature, gxSignatureLength) == 0;
}

// The path through which the rebuild's path-taking calls (the tree's
// creation) reach name in the folder the rebuild opened, whatever its path
// names meanwhile; its path as given where the system offers no such way.
std::string ThroughFolder(const gxFolder& folder, const std::string& name) {
  const std::string via = "/proc/self/fd/" + std::to_string(folder.Fd());
  // Used only when it opens as the very folder the rebuild holds.
  gxFolder through;
  struct stat held;
  struct stat reached;
  if (through.Open(via) == 0 && ::fstat(folder.Fd(), &held) == 0 &&
      ::fstat(through.Fd(), &reached) == 0 && held.st_dev == reached.st_dev &&
      held.st_ino == reached.st_ino) {
    return via + "/" + name;
  }
  return folder.PathOf(name);
}

// Renames from to to in folder, refusing an existing to, and flushes the
// folder. True when the file now bears the new name, also when only the
// flush after the rename failed.
bool MoveRefusingExisting(const gxFolder& folder, const std::string& from, const std::string& to) {
  if (folder.Rename(from, to, true) != 0) return false;
  folder.Flush();
  return true;
}

// Moves the old index index_name in folder to backup_entry, or, when a
// backup made within the same second holds that name, to backup_entry +
// "-2", "-3", ...: no backup is ever written over, and a second rebuild
// within one second keeps its old index all the same. backup_entry and
// backup_path (its path as said) receive the name used.
bool MoveToFreeBackupName(const gxFolder& folder, const std::string& index_name,
                          std::string& backup_entry, UString& backup_path) {
  const std::string stamp_entry = backup_entry;
  const UString stamp_path = backup_path;
  for (int n = 1; n <= 99; ++n) {
    std::string candidate = stamp_entry;
    UString candidate_path(stamp_path);
    if (n > 1) {
      candidate += "-" + std::to_string(n);
      candidate_path << "-" << n;
    }
    if (folder.Look(candidate).kind != gxEntryKind::kNone) continue;
    if (!MoveRefusingExisting(folder, index_name, candidate)) return false;
    backup_entry = candidate;
    backup_path = candidate_path;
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

// Why the pair at the data file's name cannot be opened for the rebuild,
// looked at through its folder, never followed; empty for a regular file.
// Nothing else is opened: a missing data file would be made (an empty
// database, and its lock file), and anything else at its name is said
// before the lock file is made beside it.
UString DataFileRefusal(const char* data_path) {
  const gxEntry at = gxLookInFolderOf(data_path);
  if (at.kind == gxEntryKind::kFile) return UString();
  if (at.kind == gxEntryKind::kNone || at.kind == gxEntryKind::kOther) {
    return gxDatabaseExceptionMessage(gxDBASE_NO_FILE_EXISTS);
  }
  UString why("The database ");
  why << data_path << " is " << gxEntryKindText(at.kind);
  return why;
}

// Opens the pair for the rebuild. An index file that is too damaged to be
// opened does not stop the rebuild: the data file is then opened alone.
// Null with message set when the pair cannot be used.
gxObjectDatabase* OpenForRebuild(const char* data_path, const char* index_path, UString& message) {
  const UString refusal = DataFileRefusal(data_path);
  if (!refusal.IsEmpty()) {
    message = refusal;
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

std::string RebuildName(const std::string& index_name, int n) {
  std::string name = index_name + kRebuildSuffix;
  if (n > 1) name += "-" + std::to_string(n);
  return name;
}

bool RemoveRebuildLeftover(const gxFolder& folder, const std::string& name) {
  gxEntry there = folder.Look(name);
  if (there.kind == gxEntryKind::kNone) return true;
  if (!IsRebuildLeftover(folder, name, there)) return false;
  const int removed = folder.RemoveFileIfSame(name, there.device, there.inode);
  return removed == 0 || removed == ENOENT;
}

void RemoveRebuildLeftovers(const gxFolder& folder, const std::string& index_name) {
  for (int n = 1; n <= kRebuildNames; ++n) RemoveRebuildLeftover(folder, RebuildName(index_name, n));
}

int MakeRebuildFile(const gxFolder& folder, const std::string& index_name, std::string& name,
                    gxEntry& made, std::string* passed_over) {
  name.clear();
  made = gxEntry();
  if (passed_over != nullptr) passed_over->clear();
  int error = EEXIST;
  for (int n = 1; n <= kRebuildNames; ++n) {
    const std::string candidate = RebuildName(index_name, n);
    gxEntry there = folder.Look(candidate);
    if (there.kind != gxEntryKind::kNone) {
      if (!IsRebuildLeftover(folder, candidate, there) ||
          folder.RemoveFileIfSame(candidate, there.device, there.inode) != 0) {
        // Not the program's: left as it is, and the next name is tried.
        if (passed_over != nullptr && passed_over->empty()) {
          const std::string words = gxEntryNotOwnSingleFileText(there);
          *passed_over = folder.PathOf(candidate) + " " +
                         (words.empty() ? std::string("is a file that no rebuild made") : words);
        }
        continue;
      }
    }
    gxFd fd;
    error = folder.CreateFile(candidate, fd);
    if (error == EEXIST) continue;  // taken meanwhile
    if (error != 0) return error;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return errno;
    made.kind = gxEntryKind::kFile;
    made.owned = true;
    made.device = st.st_dev;
    made.inode = st.st_ino;
    name = candidate;
    return 0;
  }
  return error;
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

  UString not_rebuilt("The index of ");
  not_rebuilt << data_file_name << " could not be rebuilt, the old index is unchanged";
  if (!key_scope.ok()) {
    message = not_rebuilt;
    return -1;
  }

  // Without a store the pair is opened below: only the regular file at
  // the data file's name.
  if (store == nullptr) {
    const UString refusal = DataFileRefusal(data_file_name);
    if (!refusal.IsEmpty()) {
      message = refusal;
      return -1;
    }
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
  // The index's folder, opened once: every name of the rebuild is reached
  // through it, never followed.
  gxFolder folder;
  std::string index_name;
  if (folder.OpenFolderOf(index_path.c_str(), index_name) != 0) {
    message = not_rebuilt;
    return -1;
  }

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

  // The new index goes into a file made here and now, at the first of the
  // rebuild's names that nothing else holds (an interrupted rebuild's
  // leftover is cleared; anything else stays).
  std::string temp_name;
  gxEntry made;
  if (MakeRebuildFile(folder, index_name, temp_name, made) != 0) {
    message = not_rebuilt;
    return -1;
  }
  auto remove_temporary = [&]() { folder.RemoveFileIfSame(temp_name, made.device, made.inode); };
  {
    InfoHog<DBString> record(store, 1);
    const int built = BuildFromDataFile(record, ThroughFolder(folder, temp_name).c_str(),
                                        kRebuildTreeCount, kRebuildNodeOrder, progress);
    const gxEntry now = folder.Look(temp_name);
    if (built != 1 || now.kind != gxEntryKind::kFile || now.device != made.device ||
        now.inode != made.inode) {
      remove_temporary();
      message = not_rebuilt;
      return built == kPassStopped ? kPassStopped : -1;
    }
  }

  const UString stamp = BackupTimeStamp();
  UString backup_path(index_path, kBackupSuffix);
  backup_path << stamp;
  std::string backup_entry = index_name + kBackupSuffix + stamp.c_str();

  bool failed = false;
  bool index_closed = true;
  if (store->CloseIndex(0) != gxDBASE_NO_ERROR) {
    // The old index is still open and in place.
    index_closed = false;
    failed = true;
    message = "Could not keep the old index as ";
    message << backup_path;
  } else if (!MoveToFreeBackupName(folder, index_name, backup_entry, backup_path)) {
    failed = true;
    message = "Could not keep the old index as ";
    message << backup_path;
  } else if (!MoveRefusingExisting(folder, temp_name, index_name)) {
    failed = true;
    message = "Could not put the new index in place, the old index is ";
    message << backup_path;
    MoveRefusingExisting(folder, backup_entry, index_name);
  }
  if (failed) remove_temporary();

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

#include "securedb/saving/commit/crash_safe_save.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "securedb/format/v2_header.h"
#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/recovery/entry_in_the_way.h"
#include "securedb/saving/recovery/journal_set_aside.h"
#include "securedb/saving/recovery/pending_save_message.h"
#include "storage/absolute_path.h"
#include "storage/file_handle.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"

namespace {

constexpr char kJournalMagic[] = "GXDWAL01";

std::vector<std::unique_ptr<OpenDatabaseEntry>>& Entries() {
  static std::vector<std::unique_ptr<OpenDatabaseEntry>> entries;
  return entries;
}

UString& LastSaveError() {
  static UString text;
  return text;
}

// The last save whose commit was durable but whose pages could not all be
// written into the database files: the data path and why, until taken.
struct WriteBackFailure {
  bool pending = false;
  UString path;
  UString reason;
};

WriteBackFailure& LastWriteBackFailure() {
  static WriteBackFailure failure;
  return failure;
}

// What the user is to be told of journals that saves set aside.
// A note for the user: the database's data file, and the text.
struct SaveNote {
  UString data_path;
  UString text;
};

std::vector<SaveNote>& SetAsideNotes() {
  static std::vector<SaveNote> notes;
  return notes;
}

// What the user is to be told of journals that saves replayed.
std::vector<SaveNote>& SaveFinishedNotes() {
  static std::vector<SaveNote> notes;
  return notes;
}

bool TakeNote(std::vector<SaveNote>& notes, UString* text, UString* data_path) {
  if (notes.empty()) return false;
  if (text != nullptr) *text = notes.front().text;
  if (data_path != nullptr) *data_path = notes.front().data_path;
  notes.erase(notes.begin());
  return true;
}

std::uint64_t g_next_serial = 1;

DatabaseSaveEndListener g_save_end_listener = nullptr;

// The end of an outermost save: tells the listener, gives back result.
int SaveEnded(const UString& name, int result) {
  if (g_save_end_listener != nullptr) g_save_end_listener(name, result);
  return result;
}

// The innermost scope that lets events run during the end of a save, and
// whether its events are running now.
SaveEventsScope* g_events_scope = nullptr;
bool g_events_running = false;

// Runs the events of the scope that covers database (when due, or now).
// False when the registration of database ended or its file closed inside
// them.
bool RunScopeEvents(gxDatabase* database, bool only_when_due) {
  SaveEventsScope* scope = g_events_scope;
  if (scope == nullptr || g_events_running || (only_when_due && !scope->Due()) ||
      !scope->Covers(database)) {
    return true;
  }
  const std::uint64_t serial = FindOpenDatabaseEntry(database)->serial;
  g_events_running = true;
  scope->Run();
  g_events_running = false;
  const OpenDatabaseEntry* e = FindOpenDatabaseEntry(database);
  return e != nullptr && e->serial == serial && database->IsOpen();
}

// The blocking work of a save's end (the journal's commit and flush, the
// write-back and its checkpoint) that runs on a thread of its own while the
// events run (RunBesideSaveEvents). It touches nothing but the journal, the
// page caches and the files of its database; every use of that database's
// saving here waits for it first (WaitForSaveWork). The events cannot reach
// the database otherwise: its document is held against closing and its
// commands are fenced while it ends the save.
struct SaveWork {
  const OpenDatabaseEntry* entry = nullptr;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  int result = 0;
};
SaveWork* g_save_work = nullptr;

void WaitForSaveWork(const OpenDatabaseEntry* entry) {
  if (g_save_work != nullptr && entry != nullptr && g_save_work->entry == entry &&
      g_save_work->thread.joinable()) {
    g_save_work->thread.join();
  }
}

void WaitForSaveWork(const gxDatabase* database) {
  if (g_save_work != nullptr) WaitForSaveWork(FindOpenDatabaseEntry(database));
}

// Runs work: on a thread of its own while the events of the scope covering
// database run here every kSaveEventsMs, when that scope lets them run
// beside the file work (not inside the events, nor otherwise: then here).
// Its result.
int RunBesideSaveEvents(gxDatabase* database, const std::function<int()>& work) {
  SaveEventsScope* scope = g_events_scope;
  if (scope == nullptr || !scope->BesideFileWork() || g_events_running || g_save_work != nullptr ||
      !scope->Covers(database)) {
    return work();
  }
  SaveWork job;
  job.entry = FindOpenDatabaseEntry(database);
  try {
    job.thread = std::thread([&job, &work] {
      const int result = work();
      std::lock_guard<std::mutex> hold(job.mutex);
      job.result = result;
      job.done = true;
      job.ended.notify_all();
    });
  } catch (const std::system_error&) {
    return work();  // no thread to be had: here, without events
  }
  g_save_work = &job;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(job.mutex);
      if (job.ended.wait_for(hold, std::chrono::milliseconds(kSaveEventsMs),
                             [&job] { return job.done; })) {
        break;
      }
    }
    if (!job.thread.joinable()) break;  // joined inside the events
    g_events_running = true;
    scope->Run();
    g_events_running = false;
  }
  if (job.thread.joinable()) job.thread.join();
  g_save_work = nullptr;
  return job.result;
}

// A save whose registration was ended while it was open. The save was
// rolled back; the EndDatabaseSave calls still owed to it (and any
// BeginDatabaseSave nested into it meanwhile) fail.
struct AbandonedSave {
  const gxDatabase* data = nullptr;
  const gxDatabase* index = nullptr;
  std::int32_t nesting = 0;
  UString name;
};

std::vector<AbandonedSave>& Abandoned() {
  static std::vector<AbandonedSave> abandoned;
  return abandoned;
}

int FindAbandoned(const gxDatabase* db) {
  std::vector<AbandonedSave>& list = Abandoned();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].data == db || list[i].index == db) return static_cast<int>(i);
  }
  return -1;
}

void SetAbandonedError(const UString& name) {
  UString& error = LastSaveError();
  error.Clear();
  error << "The save of " << name
        << " was ended before it was finished, its changes were not saved";
}

OpenDatabaseEntry* FindBySerial(std::uint64_t serial) {
  for (auto& e : Entries()) {
    if (e->serial == serial) return e.get();
  }
  return nullptr;
}

// The entry's data file, or null when its object database no longer holds
// it (the object database was closed before the registration ended).
gxDatabase* LiveData(const OpenDatabaseEntry& e) {
  if (e.object != nullptr && e.object->DataFile() != e.data) return nullptr;
  return e.data;
}

gxDatabase* IndexFileOf(const gxBtree* tree) {
  return tree != nullptr ? const_cast<gxBtree*>(tree)->IndexFile() : nullptr;
}

// The files whose writes a save holds: the data file and the index file.
int HeldFiles(OpenDatabaseEntry& e, gxDatabase* files[2]) {
  int n = 0;
  files[n++] = e.data;
  gxDatabase* index = IndexFileOf(e.tree);
  if (index != nullptr && index != e.data) files[n++] = index;
  return n;
}

// Undoes the held writes of a failed save and drops the caches, as a
// journal rollback would.
void DiscardHeldWrites(OpenDatabaseEntry& e) {
  gxDatabase* files[2];
  int n = HeldFiles(e, files);
  for (int i = 0; i < n; ++i) {
    gxPageCache* cache = files[i]->PageCache();
    if (cache == nullptr || !cache->InTransaction()) continue;
    cache->Rollback();
    files[i]->RaiseWriteCount();
    files[i]->ReadFileHeader();
  }
  if (e.tree != nullptr && e.tree->IsOpen()) e.tree->ReadHeader();
  // Releasing a cache writes back what it holds committed: not into files
  // that are no longer the database's.
  for (int i = 0; !e.files_change.Stops() && i < n; ++i) {
    if (files[i]->PageCache() != nullptr) files[i]->ReleasePageCache();
  }
  e.holding = false;
  e.tree = nullptr;
}

// Keeps every write of the save in the page caches of its files, so that a
// save without a journal never reaches the files. 0, or -1 when the caches
// cannot be set up (nothing is held then).
int HoldWrites(OpenDatabaseEntry& e) {
  gxDatabase* files[2];
  int n = HeldFiles(e, files);
  int begun = 0;
  for (; begun < n; ++begun) {
    gxDatabase* f = files[begun];
    if (!f->IsOpen() || !f->IsReady()) break;
    if (f->PageCache() == nullptr && f->AttachPageCache(kSaveCacheBytes) != 0) break;
    gxPageCache* cache = f->PageCache();
    if (cache == nullptr || cache->InTransaction()) break;
    cache->BeginTransaction();
  }
  if (begun == n) {
    e.holding = true;
    return 0;
  }
  for (int i = 0; i < begun; ++i) files[i]->PageCache()->Rollback();
  for (int i = 0; i < n; ++i) {
    if (files[i]->PageCache() != nullptr && !files[i]->PageCache()->InTransaction()) {
      files[i]->ReleasePageCache();
    }
  }
  return -1;
}

// Marks the outermost save as failed and holds its writes.
int FailSave(OpenDatabaseEntry& e) {
  e.save_failed = true;
  HoldWrites(e);
  return -1;
}

// Ends the entry's journal without writing to the database files (see
// gxJournal::Abandon).
void AbandonJournal(OpenDatabaseEntry& e) {
  if (!e.journal) return;
  e.journal->Abandon();
  e.journal.reset();
}

// What the user's own regular file at the journal path holds (kOther for
// anything else there, kEmpty for nothing).
gxJournalContent JournalContentAtName(const char* path) {
  gxFolder folder;
  std::string name;
  if (path == nullptr || folder.OpenFolderOf(path, name) != 0) return gxJournalContent::kOther;
  gxEntry entry;
  return gxJournalContentAt(folder, name, entry);
}

// Removes what stands at the journal path only when it is proved the
// program's own and disposable: the user's own regular file that holds no
// journal's records (empty, zeros, or a journal that a checkpoint or a
// replay emptied; gxJournalContent::kEmpty). A journal, a damaged one, any
// other file, a symbolic link, a named pipe, a folder or another user's
// entry stays: the open says what stands there, a save refuses the name.
void RemoveDisposableJournal(const char* path) {
  if (path == nullptr || *path == '\0') return;
  gxFolder folder;
  std::string name;
  if (folder.OpenFolderOf(path, name) != 0) return;
  gxEntry entry;
  if (gxJournalContentAt(folder, name, entry) == gxJournalContent::kEmpty &&
      entry.kind == gxEntryKind::kFile && entry.owned) {
    folder.RemoveFileIfSame(name, entry.device, entry.inode);
  }
}

void DropJournal(OpenDatabaseEntry& e);

// The index file the entry's journal is made for.
UString IndexPathOf(const OpenDatabaseEntry& e) {
  return e.tree != nullptr ? UString(e.tree->IndexFile()->DatabaseName())
                           : ReplaceExtension(UString(e.data->DatabaseName()), ".ehx");
}

// Sets a journal that turned up at the entry's journal path while the
// database was open (carried in by a file-sync program) aside, and keeps
// what the user is to be told. Without in_use (no journal of this
// program's holds the name: the save is about to open one), only a journal
// made for other files or another state of them, by a later version, or
// one that cannot be read whole, is set aside: one that fits the files is
// the open's to replay. With in_use
// (the saves keep a journal of their own, which lost the name to it) any
// journal there is. True when it was set aside; false with failure (when
// not null) set to why when the set-aside itself failed.
bool SetAsideForeignJournal(OpenDatabaseEntry& e, const UString& index_path, bool in_use,
                            UString* failure = nullptr) {
  if (failure != nullptr) failure->Clear();
  gxJournalFacts facts;
  UString reason;
  JournalMisfit misfit = JournalMisfit::kCameInWhileOpen;
  if (gxJournal::Examine(e.journal_path.c_str(), e.name.c_str(), index_path.c_str(), facts,
                         &reason) != 0) {
    if (!in_use) return false;
    facts = gxJournalFacts();
    misfit = JournalMisfit::kDamaged;
  } else {
    switch (facts.fit) {
      case gxJournalFit::kOtherFiles:
      case gxJournalFit::kOtherState:
        misfit = MisfitOf(facts, e.name.c_str());
        break;
      case gxJournalFit::kLaterVersion:
        break;
      case gxJournalFit::kDamaged:
        misfit = JournalMisfit::kDamaged;
        break;
      case gxJournalFit::kNothing:
        if (!in_use) return false;
        // No journal's magic: a journal whose first bytes are damaged.
        if (facts.version == 0) misfit = JournalMisfit::kDamaged;
        break;
      case gxJournalFit::kOwn:
      case gxJournalFit::kEarlierBuild:
        if (!in_use) return false;
        break;
    }
  }
  UString moved_to;
  UString error;
  if (SetAsideJournal(e.journal_path.c_str(), moved_to, error) != 0) {
    if (failure != nullptr) *failure = error;
    return false;
  }
  UString names;
  for (std::size_t i = 0; i < facts.paths.size(); ++i) {
    if (i > 0) names << (i + 1 == facts.paths.size() ? " and " : ", ");
    names << facts.paths[i].c_str();
  }
  SetAsideNotes().push_back(
      {e.name, JournalSetAsideText(e.name.c_str(), misfit, facts, names, moved_to, true)});
  return true;
}

// Whether the journal's name still holds the journal file the entry's
// saves keep open, known by what the journal wrote into it (not by its
// inode number, which some file systems give a file renamed over it). True
// also when that cannot be told (the journal file is not open, or the name
// cannot be looked at): the save then goes on as it would have.
bool JournalKeepsItsName(const OpenDatabaseEntry& e) {
  return !e.journal || e.journal->HoldsItsName() != 0;
}

// Whether the journal's name holds the file a dropped journal of the
// entry left there: the same device and inode, beginning with the bytes
// that journal last wrote.
bool NameHoldsLeftJournal(const OpenDatabaseEntry& e) {
  if (!e.left_journal) return false;
  gxFolder folder;
  std::string name;
  if (folder.OpenFolderOf(e.journal_path.c_str(), name) != 0) return false;
  gxFd fd;
  gxEntry found;
  if (folder.OpenFile(name, false, fd, &found) != 0) return false;
  if (static_cast<std::uint64_t>(found.device) != e.left_journal_device ||
      static_cast<std::uint64_t>(found.inode) != e.left_journal_inode) {
    return false;
  }
  std::vector<unsigned char> head(e.left_journal_head.size());
  gxFileHandle handle;
  handle.fd = fd.Get();
  return gxFileReadAt(&handle, head.data(), head.size(), 0) == head.size() &&
         head == e.left_journal_head;
}

// Records the change that stops the entry's writes. For files changed in
// place (rewritten, cut short: also a file renamed over on a file system
// that keeps the inode number) the journal's records may be the only
// place left that holds this program's saves: its bytes are read now,
// before the journal is given up.
void NoteStop(OpenDatabaseEntry& e, const DatabaseFilesChange& change) {
  e.files_change = change;
  if (change.FilesGone()) {
    // The open files hold every save; the journal, made for them, is never
    // to be replayed into what the names hold now, nor left at its name to
    // be taken for another version's at the next open (were the program
    // to end while it keeps its copy): it goes at once.
    if (e.nesting == 0) AbandonJournal(e);
    return;
  }
  if (!e.journal_image.empty()) return;
  // A journal dropped after a failed write-back kept its file: its records
  // are this program's saves too.
  const char* name = e.journal ? e.journal->JournalName() : e.journal_path.c_str();
  if (IsJournalFile(name)) ReadJournalImage(name, e.journal_image);
}

// Makes the entry's journal: replays what its file holds from an earlier
// run or an earlier failed save (or a journal carried in that proves to be
// made for the files as they are: then said), then opens it. A journal
// there that is not for the database's files is set aside first. The
// journal records the database's identity (the v2 header's database id). 0,
// or -1 with the last save error set (no journal is kept then).
int OpenJournal(OpenDatabaseEntry& e) {
  std::unique_ptr<gxJournal> journal(new (std::nothrow) gxJournal);
  const UString index_path = IndexPathOf(e);
  // The file a journal of these saves left at the name is this program's:
  // its replay is no news. Anything else there came in from elsewhere.
  const bool own_left = NameHoldsLeftJournal(e);
  // A journal whose first bytes are damaged reads as none: it is set
  // aside before anything could be written over it.
  if (JournalContentAtName(e.journal_path.c_str()) == gxJournalContent::kDamaged) {
    SetAsideForeignJournal(e, index_path, true);
  }
  int replayed = 0;
  UString reason;
  int rc = journal ? gxJournal::Recover(e.journal_path.c_str(), e.data->DatabaseName(),
                                        index_path.c_str(), &replayed, &reason)
                   : gxDBASE_MEM_ALLOC_ERROR;
  if ((rc == gxDBASE_PATH_ERROR || rc == gxDBASE_VERSION_MISMATCH ||
       rc == gxDBASE_CHECKSUM_ERROR) &&
      SetAsideForeignJournal(e, index_path, false)) {
    rc = 0;
  }
  // A journal that could not be opened for its replay (a link, a named
  // pipe, a folder at its name) is refused again by the journal's open,
  // which says what stands there.
  const bool replay_failed = rc != 0 && rc != gxDBASE_FILE_OPEN_ERROR;
  // Its replay done, opening finds nothing more to replay.
  if (journal && !replay_failed) {
    rc = journal->Open(e.journal_path.c_str(), e.data->DatabaseName(), index_path.c_str());
  }
  if (rc != 0) {
    UString& error = LastSaveError();
    error.Clear();
    error << "Cannot open the journal " << e.journal_path << ": ";
    if (!replay_failed) {
      error << journal->ErrorMessage();
      // What the replay met at the name, when the open itself could not
      // tell it.
      if (!reason.IsEmpty() &&
          std::string(journal->ErrorMessage()).find(": it ") == std::string::npos) {
        error << " (" << reason << ")";
      }
    } else {
      error << gxDatabaseExceptionMessage(rc);
      // A replay that could not read or write says which file and why.
      if ((rc == gxDBASE_FILE_READ_ERROR || rc == gxDBASE_FILE_WRITE_ERROR) && !reason.IsEmpty()) {
        error << " (" << reason << ")";
      }
    }
    error << ", the save is not crash-safe";
    return -1;
  }
  e.left_journal = false;
  V2Header header{};
  if (IsV2Database(e.data) && ReadV2Header(e.data, header) == 0) {
    journal->SetIdentity(header.database_id);
  }
  journal->SetThreshold(kSaveJournalThreshold);
  e.journal = std::move(journal);
  // Opening it replayed what an earlier save left in its file: written by
  // this program, through another handle.
  e.data->AdoptGuardedBytes();
  gxDatabase* index = e.tree != nullptr ? e.tree->IndexFile() : nullptr;
  if (index != nullptr) index->AdoptGuardedBytes();
  if (replayed > 0) {
    // The files changed under the open database: it reads their headers
    // again, as after a rollback, and its readers learn of the change.
    e.data->RaiseWriteCount();
    e.data->ReadFileHeader();
    if (index != nullptr && index != e.data) {
      index->RaiseWriteCount();
      index->ReadFileHeader();
    }
    if (e.tree != nullptr && e.tree->IsOpen()) e.tree->ReadHeader();
    if (!own_left) SaveFinishedNotes().push_back({e.name, SaveFinishedText(e.name.c_str())});
  }
  return 0;
}

// The journal kept from the saves before lost its name (see "Journals
// carried in" in the header): what came in is set aside (or, not being a
// journal, removed), the kept journal is checkpointed and closed, so that
// the save opens one of its own at the name again. 0; or -1 with the last
// save error set, the kept journal still in use.
int TakeBackJournalName(OpenDatabaseEntry& e) {
  const char* name = e.journal_path.c_str();
  gxFolder folder;
  std::string entry_name;
  gxEntry there;
  const gxJournalContent content = folder.OpenFolderOf(name, entry_name) == 0
                                       ? gxJournalContentAt(folder, entry_name, there)
                                       : gxJournalContent::kOther;
  if (there.kind != gxEntryKind::kNone) {
    if (content == gxJournalContent::kJournal || content == gxJournalContent::kDamaged) {
      UString failure;
      if (!SetAsideForeignJournal(e, IndexPathOf(e), true, &failure)) {
        UString& error = LastSaveError();
        error.Clear();
        error << "The journal " << name << " was put there while the database " << e.name
              << " was open and is not its own, and it could not be set aside";
        if (!failure.IsEmpty()) error << " (" << failure << ")";
        error << "; a save needs that name for its own journal. Nothing was written to it.";
        return -1;
      }
    } else if (content == gxJournalContent::kEmpty && there.kind == gxEntryKind::kFile &&
               there.owned) {
      // An emptied journal: nothing in it is anyone's save.
      folder.RemoveFileIfSame(entry_name, there.device, there.inode);
    } else {
      // Not the program's to move or remove: it stays, and no save is made
      // until it is gone.
      UString& error = LastSaveError();
      error.Clear();
      error << "The journal's name " << name << " was taken while the database " << e.name
            << " was open: it is "
            << EntryInTheWayWords(there, "that is not a journal of this program").c_str()
            << ", left as it is; a save needs that name for its own journal. Nothing was "
               "written to it.";
      return -1;
    }
  }
  if (e.journal->Checkpoint() != 0) {
    UString& error = LastSaveError();
    error.Clear();
    error << "Cannot write the save to " << e.name << ": " << e.journal->ErrorMessage();
    return -1;
  }
  gxBtree* tree = e.tree;
  DropJournal(e);
  e.tree = tree;
  return 0;
}

// Attaches the data and index files to the entry's journal and opens the
// save's transaction. 0 or the journal's error.
int AttachAndBegin(OpenDatabaseEntry& e) {
  int rc = e.journal->AttachFile(e.data, kSaveCacheBytes);
  if (rc == 0 && e.tree != nullptr) rc = e.journal->AttachBtree(e.tree, kSaveCacheBytes);
  if (rc == 0) rc = e.journal->Begin();
  return rc;
}

// Ends the use of a journal that failed: a failed commit or checkpoint can
// leave it unable to checkpoint again (a file it lost while the records
// were not durable), which would fail every later save. It is detached and
// closed; a file it could not empty stays on disk, so that the next
// OpenJournal, or recovery after a crash, replays the committed
// transactions it holds. The entry's index tree is forgotten (as by
// CloseJournal).
void DropJournal(OpenDatabaseEntry& e) {
  struct stat open_file;
  const gxFileHandle* h = e.journal ? e.journal->File() : nullptr;
  const bool known = h != nullptr && fstat(h->fd, &open_file) == 0;
  e.CloseJournal();
  std::vector<unsigned char> head;
  if (e.journal) {
    head = e.journal->Head();
    e.journal->Close();
    e.journal.reset();
  }
  // Whether its file stays at the name, for the next OpenJournal to replay.
  e.left_journal = known;
  if (known) {
    e.left_journal_device = static_cast<std::uint64_t>(open_file.st_dev);
    e.left_journal_inode = static_cast<std::uint64_t>(open_file.st_ino);
    e.left_journal_head = head;
    e.left_journal = NameHoldsLeftJournal(e);
  }
}

}  // namespace

UString JournalPath(const char* data_path) {
  UString path(data_path != nullptr ? data_path : "");
  path << ".jnl";
  return path;
}

bool IsJournalFile(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  // Without following a link and without waiting on a FIFO: only a regular
  // file can be a journal.
  gxFileHandle* h = gxFileOpenNoFollow(name, 0);
  if (h == nullptr) return false;
  char magic[8];
  bool is_journal = gxFileReadAt(h, magic, sizeof magic, 0) == sizeof magic &&
                    memcmp(magic, kJournalMagic, sizeof magic) == 0;
  gxFileClose(h);
  return is_journal;
}

gxBtree* OpenDatabaseEntry::Index() const {
  if (object == nullptr) return nullptr;
  gxBtree* t = object->Index(0);
  if (t == nullptr || !t->IsOpen()) return nullptr;
  gxDatabase* f = t->IndexFile();
  if (f == nullptr || !f->IsOpen() || !f->IsReady()) return nullptr;
  return t;
}

int OpenDatabaseEntry::CloseJournal() {
  WaitForSaveWork(this);
  int rc = 0;
  if (journal) {
    if (journal->InTransaction()) journal->Rollback();
    if (journal->DetachAll() != 0) {
      UString& error = LastSaveError();
      error.Clear();
      error << "Cannot write the save to " << name << ": " << journal->ErrorMessage();
      rc = -1;
    }
  }
  gxDatabase* files[2] = {LiveData(*this), IndexFileOf(tree != nullptr ? tree : Index())};
  for (gxDatabase* f : files) {
    if (f != nullptr && f->PageCache() != nullptr && !f->PageCache()->InTransaction()) {
      f->ReleasePageCache();
    }
  }
  tree = nullptr;
  return rc;
}

int RegisterOpenDatabase(gxObjectDatabase* object, const char* data_path,
                         DatabaseSaveCallback callback, void* document, UString* lock_error) {
  if (object == nullptr) return -1;
  return RegisterOpenDatabaseEntry(object->DataFile(), object, data_path, callback, document,
                                   lock_error);
}

int RegisterOpenDatabaseEntry(gxDatabase* data, gxObjectDatabase* object, const char* data_path,
                              DatabaseSaveCallback callback, void* document, UString* lock_error) {
  if (lock_error != nullptr) lock_error->Clear();
  if (data == nullptr || data_path == nullptr || *data_path == '\0') return -1;
  for (auto& e : Entries()) {
    if (e->data == data) {
      UnregisterOpenDatabaseEntry(data);
      break;
    }
  }
  std::unique_ptr<OpenDatabaseEntry> e(new (std::nothrow) OpenDatabaseEntry);
  if (!e) return -1;
  e->data = data;
  e->object = object;
  e->name = AbsolutePath(data_path);
  e->journal_path = JournalPath(data_path);
  e->callback = callback;
  e->document = document;
  e->serial = g_next_serial++;
  UString error;
  int lock = LockDatabaseFile(data_path, error);
  e->lock_held = lock == kLockTaken ? 1 : 0;
  // From now on this program alone writes the files.
  if (object != nullptr) GuardDatabaseFiles(object);
  if (e->lock_held) RemoveDisposableJournal(e->journal_path.c_str());
  Entries().push_back(std::move(e));
  if (lock_error != nullptr) *lock_error = error;
  return lock;
}

namespace {

// Ends the registration of entry i (see UnregisterOpenDatabaseEntry). With
// keep_files, files that stop writes are left open for the caller.
void UnregisterAt(std::size_t i, bool keep_files = false) {
  auto& entries = Entries();
  OpenDatabaseEntry& e = *entries[i];

  // Files that another program replaced or cut short since the last look
  // get nothing more through the open files, also at the end.
  if (!e.files_change.Stops()) {
    gxDatabase* data = LiveData(e);
    gxBtree* t = e.tree != nullptr ? e.tree : e.Index();
    const DatabaseFilesChange change =
        data != nullptr ? CheckDatabaseFiles(data, IndexFileOf(t)) : DatabaseFilesChange();
    if (change.Stops()) NoteStop(e, change);
  }

  bool abandoned = false;
  if (e.nesting > 0) {
    // Committing here would store half a change: the save is rolled back,
    // and the ends still owed to it report the failure.
    AbandonedSave a;
    a.data = e.data;
    gxBtree* t = e.tree != nullptr ? e.tree : e.Index();
    a.index = IndexFileOf(t);
    a.nesting = e.nesting;
    a.name = e.name;
    Abandoned().push_back(std::move(a));
    SetAbandonedError(e.name);
    e.nesting = 0;
    if (e.holding) DiscardHeldWrites(e);
    e.save_failed = false;
    abandoned = true;
  }
  if (e.files_change.Stops()) {
    // Nothing more goes through the open files: no checkpoint, no
    // write-back, and the journal, made for them, is deleted. The files are
    // closed here without writing, so that whoever closes the object
    // database afterwards writes nothing either.
    AbandonJournal(e);
    gxDatabase* data = LiveData(e);
    gxDatabase* index = data != nullptr ? IndexFileOf(e.Index()) : nullptr;
    if (!keep_files) {
      if (index != nullptr) index->Abandon();
      if (data != nullptr) data->Abandon();
    }
    e.tree = nullptr;
  } else {
    // A journal carried in at the name while the database was open is not
    // this program's: it is set aside and said, never emptied or removed.
    if (e.journal && e.journal->HoldsItsName() == 0 && IsJournalFile(e.journal_path.c_str())) {
      SetAsideForeignJournal(e, IndexPathOf(e), true);
    }
    e.CloseJournal();
    if (e.journal) {
      e.journal->Close();
      e.journal.reset();
    }
  }
  // The reader of the last save error learns first that the save was lost.
  if (abandoned) SetAbandonedError(e.name);
  if (e.lock_held) UnlockDatabaseFile(e.name.c_str());
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

void UnregisterOpenDatabase(gxObjectDatabase* object) {
  if (object == nullptr) return;
  auto& entries = Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]->object == object) {
      UnregisterAt(i);
      return;
    }
  }
  UnregisterOpenDatabaseEntry(object->DataFile());
}

void UnregisterOpenDatabaseEntry(gxDatabase* data) {
  WaitForSaveWork(data);
  if (data == nullptr) return;
  auto& entries = Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]->data == data) {
      UnregisterAt(i);
      return;
    }
  }
}

DatabaseFilesChange CheckRegisteredDatabaseFiles(gxDatabase* database) {
  OpenDatabaseEntry* e = FindOpenDatabaseEntry(database);
  if (e == nullptr) return DatabaseFilesChange();
  if (e->files_change.Stops()) return e->files_change;
  gxDatabase* data = LiveData(*e);
  if (data == nullptr) return DatabaseFilesChange();
  const DatabaseFilesChange change = CheckDatabaseFiles(data, IndexFileOf(e->Index()));
  if (change.Stops()) NoteStop(*e, change);
  return change;
}

UString KeptDatabaseCopy(gxDatabase* database) {
  OpenDatabaseEntry* e = FindOpenDatabaseEntry(database);
  return e != nullptr ? e->kept_copy : UString();
}

void SetKeptDatabaseCopy(gxDatabase* database, const UString& path) {
  OpenDatabaseEntry* e = FindOpenDatabaseEntry(database);
  if (e != nullptr) e->kept_copy = path;
}

const std::vector<unsigned char>* KeptJournalImage(gxDatabase* database) {
  OpenDatabaseEntry* e = FindOpenDatabaseEntry(database);
  return e != nullptr && !e->journal_image.empty() ? &e->journal_image : nullptr;
}

namespace {

// Ends the registration of object as for files that stop writes; true when
// it was registered. journal_image receives the entry's.
bool UnregisterStopped(gxObjectDatabase* object, bool keep_files,
                       std::vector<unsigned char>* journal_image) {
  WaitForSaveWork(object->DataFile());
  auto& entries = Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    OpenDatabaseEntry& e = *entries[i];
    if (e.object != object && e.data != object->DataFile()) continue;
    if (!e.files_change.Stops()) {
      // Abandoned at the caller's word: the registration ends as for files
      // that stop writes.
      e.files_change.change = gxFileAtName::kReplaced;
      e.files_change.path = e.name;
    }
    if (journal_image != nullptr) journal_image->swap(e.journal_image);
    UnregisterAt(i, keep_files);
    return true;
  }
  return false;
}

}  // namespace

void AbandonOpenDatabase(gxObjectDatabase* object) {
  if (object == nullptr) return;
  UnregisterStopped(object, false, nullptr);
  object->Abandon();
}

void ReleaseChangedDatabase(gxObjectDatabase* object, std::vector<unsigned char>* journal_image) {
  if (journal_image != nullptr) journal_image->clear();
  if (object == nullptr) return;
  UnregisterStopped(object, true, journal_image);
}

OpenDatabaseEntry* FindOpenDatabaseEntry(const gxDatabase* database) {
  if (database == nullptr) return nullptr;
  for (auto& e : Entries()) {
    if (e->data == database) return e.get();
  }
  for (auto& e : Entries()) {
    gxBtree* t = e->Index();
    if (t != nullptr && t->IndexFile() == database) return e.get();
  }
  return nullptr;
}

gxDatabase* FindOpenDatabase(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  UString abs = AbsolutePath(path);
  for (auto& e : Entries()) {
    gxDatabase* data = LiveData(*e);
    if (e->name == abs && data != nullptr && data->IsOpen() && data->IsReady()) return data;
  }
  return nullptr;
}

std::size_t OpenDatabaseCount() { return Entries().size(); }

const UString* OpenDatabaseName(std::size_t i) {
  return i < Entries().size() ? &Entries()[i]->name : nullptr;
}

int BeginDatabaseSave(gxDatabase* database) {
  WaitForSaveWork(database);
  if (database == nullptr) return 0;
  int a = FindAbandoned(database);
  if (a >= 0) {
    AbandonedSave& save = Abandoned()[static_cast<std::size_t>(a)];
    ++save.nesting;
    SetAbandonedError(save.name);
    return -1;
  }
  OpenDatabaseEntry* e = FindOpenDatabaseEntry(database);
  if (e == nullptr) return 0;
  if (e->nesting++ > 0) return e->save_failed ? -1 : 0;

  UString& error = LastSaveError();
  error.Clear();
  e->save_failed = false;
  e->holding = false;
  e->write_count_at_begin = e->data->WriteCount();
  e->tree = e->Index();

  // Files that another program replaced, removed or cut short are written
  // no more: the save fails before anything reaches them.
  if (!e->files_change.Stops()) {
    const DatabaseFilesChange change = CheckDatabaseFiles(e->data, IndexFileOf(e->tree));
    if (change.Stops()) NoteStop(*e, change);
    if (change.Unchecked()) {
      // Not known to be the files this program wrote: nothing is written
      // while that lasts.
      error = DatabaseFilesChangeText(change);
      error << " Nothing was written to it.";
      return FailSave(*e);
    }
  }
  if (e->files_change.Stops()) {
    AbandonJournal(*e);
    error = DatabaseFilesChangeText(e->files_change);
    error << " Nothing was written to it.";
    return FailSave(*e);
  }

  // A journal kept from the saves before keeps its name on disk: whatever
  // was put there meanwhile is set aside, and the save opens a journal of
  // its own there again.
  if (e->journal && !JournalKeepsItsName(*e) && TakeBackJournalName(*e) != 0) {
    return FailSave(*e);
  }
  // A journal kept from the saves before is used again; one that cannot
  // be (a checkpoint failed since, and it holds records it could not make
  // durable) is dropped and opened anew, which replays what its file holds.
  const bool kept = static_cast<bool>(e->journal);
  if (!e->journal && OpenJournal(*e) != 0) return FailSave(*e);
  int rc = AttachAndBegin(*e);
  if (rc != 0 && kept) {
    gxBtree* tree = e->tree;
    DropJournal(*e);
    e->tree = tree;
    if (OpenJournal(*e) != 0) return FailSave(*e);
    rc = AttachAndBegin(*e);
    if (rc == 0) error.Clear();
  }
  if (rc != 0) {
    UString text;
    text << "Cannot use the journal " << e->journal_path << ": " << e->journal->ErrorMessage()
         << ", the save is not crash-safe";
    gxBtree* tree = e->tree;
    DropJournal(*e);
    e->tree = tree;
    error = text;
    return FailSave(*e);
  }
  ReachedSaveStep(kStepSaveBegun);
  return 0;
}

int EndDatabaseSave(gxDatabase* database) {
  if (database == nullptr) return 0;
  int a = FindAbandoned(database);
  if (a >= 0) {
    AbandonedSave& save = Abandoned()[static_cast<std::size_t>(a)];
    SetAbandonedError(save.name);
    if (--save.nesting > 0) return -1;
    const UString name = save.name;
    Abandoned().erase(Abandoned().begin() + a);
    return SaveEnded(name, -1);
  }
  OpenDatabaseEntry* e = FindOpenDatabaseEntry(database);
  if (e == nullptr || e->nesting <= 0) return 0;

  if (e->nesting == 1 && !e->save_failed && e->callback != nullptr &&
      e->data->WriteCount() != e->write_count_at_begin) {
    const std::uint64_t serial = e->serial;
    LastSaveError().Clear();
    const int changed = e->callback(e->document);
    e = FindBySerial(serial);
    if (e != nullptr && changed != 0) {
      // The save's last step failed (its MAC could not be written): none of
      // it is kept, so that nothing is reported saved that is not whole.
      const UString why = LastSaveError().IsEmpty() ? UString("The save could not be completed")
                                                    : LastSaveError();
      RollBackDatabaseSave(database);
      LastSaveError() = why;
      return -1;
    }
    if (e == nullptr) {
      // The callback ended the registration: that rolled the save back and
      // left this end owed to it.
      int b = FindAbandoned(database);
      if (b >= 0) {
        AbandonedSave& save = Abandoned()[static_cast<std::size_t>(b)];
        SetAbandonedError(save.name);
        if (--save.nesting <= 0) {
          const UString name = save.name;
          Abandoned().erase(Abandoned().begin() + b);
          return SaveEnded(name, -1);
        }
      }
      return -1;
    }
  }

  if (--e->nesting > 0) return 0;
  if (e->save_failed) {
    // The save could not be journaled: its held writes are dropped. The last
    // save error still says why.
    if (e->holding) DiscardHeldWrites(*e);
    e->save_failed = false;
    return SaveEnded(e->name, -1);
  }
  if (!e->journal || !e->journal->InTransaction()) return SaveEnded(e->name, 0);

  ReachedSaveStep(kStepSaveBeforeCommit);
  gxJournal* commit_journal = e->journal.get();
  const int committed =
      RunBesideSaveEvents(database, [commit_journal] { return commit_journal->CommitRecords(1); });
  if (committed != 0) {
    UString text;
    text << "Cannot save to " << e->name << ": " << e->journal->ErrorMessage();
    // The commit rolled back. The journal is not used again: the next save
    // opens it anew and replays what it holds.
    DropJournal(*e);
    LastSaveError() = text;
    return SaveEnded(e->name, -1);
  }
  int written_back = 0;
  if (e->journal->WriteBackDue()) {
    // Durable: the events may run before the pages are written back. A save
    // they begin writes the pages back first; a registration they end
    // checkpoints them.
    const std::uint64_t serial = e->serial;
    const gxJournal* journal = e->journal.get();
    const UString name = e->name;
    RunSaveEventsNow(database);
    e = FindBySerial(serial);
    // A closed or dropped journal checkpointed the pages, or kept its file
    // for a replay: the save is in the journal either way.
    if (e == nullptr || e->journal.get() != journal) return SaveEnded(name, 0);
    gxJournal* back = e->journal.get();
    written_back = RunBesideSaveEvents(database, [back] { return back->FinishWriteBack(); });
  }
  if (written_back != 0) {
    // The commit record is durable: the change is saved, in the journal.
    // Its pages could not all reach the database files; the caches still
    // hold them, so the open database reads the change. The journal is not
    // used again and keeps its file: the next save opens it anew, and the
    // next open recovers it, which writes the change into the files.
    WriteBackFailure& failure = LastWriteBackFailure();
    failure.pending = true;
    failure.path = e->name;
    failure.reason = e->journal->ErrorMessage();
    DropJournal(*e);
    LastSaveError().Clear();
    ReachedSaveStep(kStepSaveCommitted);
    e->tree = nullptr;
    return SaveEnded(e->name, 0);
  }
  ReachedSaveStep(kStepSaveCommitted);
  // The journal stays attached for the next save: its records are
  // checkpointed when they pass the threshold, when a file is closed or
  // written outside a save, and when the registration ends.
  e->tree = nullptr;
  return SaveEnded(e->name, 0);
}

int RunSaveChangeCallback(gxDatabase* database) {
  if (database == nullptr || FindAbandoned(database) >= 0) return -1;
  OpenDatabaseEntry* e = FindOpenDatabaseEntry(database);
  if (e == nullptr || e->nesting != 1 || e->save_failed) return -1;
  if (e->callback == nullptr || e->data->WriteCount() == e->write_count_at_begin) return 0;
  const std::uint64_t serial = e->serial;
  e->callback(e->document);
  return FindBySerial(serial) != nullptr ? 0 : -1;
}

int RollBackDatabaseSave(gxDatabase* database) {
  WaitForSaveWork(database);
  if (database == nullptr || FindAbandoned(database) >= 0) return -1;
  OpenDatabaseEntry* e = FindOpenDatabaseEntry(database);
  if (e == nullptr || e->nesting != 1) return -1;
  e->nesting = 0;
  int result = 0;
  if (e->save_failed) {
    if (e->holding) {
      DiscardHeldWrites(*e);
    } else {
      result = -1;
    }
    e->save_failed = false;
  } else if (e->journal && e->journal->InTransaction()) {
    // The journal stays attached for the next save, as after a commit.
    if (e->journal->Rollback() != 0) result = -1;
  }
  e->tree = nullptr;
  SaveEnded(e->name, -1);
  return result;
}

UString GetSaveErrorText() { return LastSaveError(); }

void SetSaveChangeError(const UString& text) { LastSaveError() = text; }

bool TakeSaveWriteBackFailure(UString* data_path, UString* reason) {
  WriteBackFailure& failure = LastWriteBackFailure();
  if (!failure.pending) return false;
  if (data_path != nullptr) *data_path = failure.path;
  if (reason != nullptr) *reason = failure.reason;
  failure.pending = false;
  failure.path.Clear();
  failure.reason.Clear();
  return true;
}

bool TakeSetAsideJournalNote(UString* text, UString* data_path) {
  return TakeNote(SetAsideNotes(), text, data_path);
}

bool TakeSaveFinishedNote(UString* text, UString* data_path) {
  return TakeNote(SaveFinishedNotes(), text, data_path);
}

UString SaveWriteBackFailureText(const UString& data_path, const UString& reason) {
  UString text("The change was saved in the journal, but writing it into the database file ");
  text << data_path << " failed: " << reason
       << ". It is written in the next time the database is opened.";
  return text;
}

bool DatabaseSaveIsOpen(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  const UString abs = AbsolutePath(path);
  for (auto& e : Entries()) {
    if (e->name == abs && e->nesting > 0) return true;
  }
  for (const AbandonedSave& save : Abandoned()) {
    if (save.name == abs && save.nesting > 0) return true;
  }
  return false;
}

void SetDatabaseSaveEndListener(DatabaseSaveEndListener listener) {
  g_save_end_listener = listener;
}

int SaveScope::End() {
  if (ended_) return 0;
  ended_ = true;
  return EndDatabaseSave(database_);
}

SaveEventsScope::SaveEventsScope(gxDatabase* database, std::function<void()> run_events,
                                 int every_ms, bool beside_file_work)
    : database_(database),
      run_events_(std::move(run_events)),
      every_(every_ms),
      last_run_(std::chrono::steady_clock::now()),
      beside_file_work_(beside_file_work),
      outer_(g_events_scope) {
  g_events_scope = this;
}

SaveEventsScope::~SaveEventsScope() {
  if (g_events_scope == this) g_events_scope = outer_;
}

SaveEventsScope* SaveEventsScope::Current() { return g_events_scope; }

bool SaveEventsScope::Covers(const gxDatabase* database) const {
  if (database == nullptr || !run_events_) return false;
  const OpenDatabaseEntry* mine = FindOpenDatabaseEntry(database_);
  return mine != nullptr && mine == FindOpenDatabaseEntry(database);
}

bool SaveEventsScope::Due() const {
  return std::chrono::steady_clock::now() - last_run_ >= every_;
}

void SaveEventsScope::Run() {
  run_events_();
  last_run_ = std::chrono::steady_clock::now();
}

bool RunSaveEventsWhenDue(gxDatabase* database) { return RunScopeEvents(database, true); }

bool RunSaveEventsNow(gxDatabase* database) { return RunScopeEvents(database, false); }

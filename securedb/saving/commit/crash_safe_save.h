// Crash-safe saves of the databases this process has open for writing.
//
// Every change to an open database happens between BeginDatabaseSave and
// EndDatabaseSave. Saves nest per database; the outermost pair opens a
// transaction of the database's write-ahead journal (storage/gx_journal.h;
// file: data path + ".jnl") on the data file and on its index file, and
// commits it at the end, so that after a crash at any moment the database
// holds either the whole save or none of it.
//
// A process-wide registry keeps one OpenDatabaseEntry per registered
// database, in registration order. Registration takes its own reference on
// the database's lock file (securedb/saving/files/lock_file.h). The journal object is
// made at the first save and kept, with its file, until the entry is
// unregistered. Between saves the journal holds no transaction but stays
// attached to the data and index files (their page caches stay): one save
// costs one flush, the journal's commit. Its records are checkpointed (the
// files flushed, the journal emptied) when they pass the threshold, when an
// attached file is closed or written outside a save, and when the
// registration ends.
//
// A journal whose commit failed is not used again: it is detached and
// closed (its file stays when it could not be emptied), and the next save
// opens it anew, which first replays the committed transactions its file
// holds. A kept journal that cannot begin a save (a checkpoint failed since)
// is dropped and opened anew the same way before the save gives up.
//
// At the end of the outermost save, before the commit, the entry's change
// callback is called when the data file was written during the save (its
// write count changed). The database MAC code installs a callback that
// rewrites the MAC, so that the new MAC is part of the same transaction.
//
// A save that cannot use its journal is a failed save: BeginDatabaseSave
// returns -1, the writes of that save are held in the files' page caches
// (nothing reaches the files), and the outermost EndDatabaseSave discards
// them and returns -1. Only when not even the caches can hold them do the
// writes reach the files directly; the save is still reported as failed.
// A journal is made or opened only as the user's own regular file at its
// name (gxJournal::Open): anything else there (a symbolic link, a named
// pipe, a folder, another user's file) is left as it is, and the save's
// error says what it is: "Cannot open the journal " + path + ": " + the
// journal's error text + ": it " + what ("is a named pipe", "belongs to
// another user", ...) + ", the save is not crash-safe".
//
// Ending a registration while a save is open rolls the save back; the
// EndDatabaseSave calls still owed to it then return -1.
//
// One thread uses all of this; nothing is locked (the end of a save that
// lets the events run hands its blocking file work to a thread of its own
// meanwhile, see SaveEventsScope).
#ifndef TULMORA_SECUREDB_CRASH_SAFE_SAVE_H
#define TULMORA_SECUREDB_CRASH_SAFE_SAVE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "securedb/saving/files/database_files_check.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"
#include "storage/gx_object_database.h"
#include "storage/ustring.h"

// Page cache given to each journaled file, and the journal's checkpoint
// threshold during saves.
inline constexpr std::uint64_t kSaveCacheBytes = 0x400000;          // 4 MiB
inline constexpr std::uint64_t kSaveJournalThreshold = 0x10000000;  // 256 MiB

// Called at the end of an outermost save that wrote the data file, before
// the commit, with the document given at registration. A nonzero result
// fails the save: it is rolled back (nothing of it reaches the files, which
// keep what they held before it), EndDatabaseSave gives -1, and the last
// save error is what the callback told with SetSaveChangeError (the
// database MAC that could not be written, and why). A save is saved only
// when all of it is.
using DatabaseSaveCallback = int (*)(void* document);

// Tells why a change callback failed (see DatabaseSaveCallback).
void SetSaveChangeError(const UString& text);

// The journal of a data file: data_path + ".jnl".
UString JournalPath(const char* data_path);
// True when the file can be read and its first 8 bytes are "GXDWAL01".
bool IsJournalFile(const char* name);

struct OpenDatabaseEntry {
  gxDatabase* data = nullptr;          // the data file (not owned)
  gxObjectDatabase* object = nullptr;  // data file plus index (not owned)
  gxBtree* tree = nullptr;             // index tree, looked up at each
                                       // outermost begin; null when detached
  UString name;                        // absolute path of the data file
  UString journal_path;                // data path as given + ".jnl"
  DatabaseSaveCallback callback = nullptr;
  void* document = nullptr;
  std::unique_ptr<gxJournal> journal;  // made at the first save
  // A journal dropped after a failed commit or write-back left its file at
  // the journal's name for a replay: that file's device and inode and the
  // first bytes the journal wrote into it (gxJournal::Head), so that the
  // next save knows it for this program's own (and not one carried in
  // meanwhile).
  bool left_journal = false;
  std::uint64_t left_journal_device = 0;
  std::uint64_t left_journal_inode = 0;
  std::vector<unsigned char> left_journal_head;
  std::int32_t nesting = 0;            // 0 when no save is open
  std::uint32_t write_count_at_begin = 0;
  int lock_held = 0;  // 1 when the entry holds a lock reference
  // The outermost save open now could not use the journal (it fails).
  bool save_failed = false;
  // The writes of that failed save are held in the page caches.
  bool holding = false;
  std::uint64_t serial = 0;  // tells registrations apart
  // Set once a file of the database was found replaced, removed or
  // shortened (database_files_check.h): from then on no save begins and
  // nothing is written through the open files; the registration ends
  // without writing (AbandonOpenDatabase).
  DatabaseFilesChange files_change;
  // The copy of the database kept from the open files (kept_copy.h), once
  // one was made.
  UString kept_copy;
  // For files changed in place: the journal's bytes as they were when
  // that was found (its records of this program's saves, which the kept
  // copy lays over the files), read before the journal was given up.
  std::vector<unsigned char> journal_image;

  // The object database's index tree when it has one and its file is open
  // and ready; else null.
  gxBtree* Index() const;
  // Detaches the journal: rolls back a transaction still open and detaches
  // (checkpoints) every file; then releases the page caches of the data and
  // index files and forgets the index tree. 0, or -1 with the last save
  // error "Cannot write the save to " + name + ": " + reason.
  int CloseJournal();
};

// Registers the object database's data file for crash-safe saves (see
// RegisterOpenDatabaseEntry).
int RegisterOpenDatabase(gxObjectDatabase* object, const char* data_path,
                         DatabaseSaveCallback callback, void* document,
                         UString* lock_error = nullptr);
// Registers data (with its object database, which may be null). Nothing
// happens for a null database or path (result -1). An existing entry of the
// same database is unregistered first. The entry takes its own lock
// reference; when that succeeds, a file at the journal path that is not a
// journal is removed. The result is the lock's (0 held, 1 another program,
// -1 not taken; text in lock_error): the entry is registered in every case,
// but a caller told anything but 0 should not write the database.
int RegisterOpenDatabaseEntry(gxDatabase* data, gxObjectDatabase* object, const char* data_path,
                              DatabaseSaveCallback callback, void* document,
                              UString* lock_error = nullptr);
// Ends the registration of the object database's data file.
void UnregisterOpenDatabase(gxObjectDatabase* object);
// The change to the files of a registered database that stops its writes:
// the one found before, or else a fresh comparison of its data and index
// files with their paths (kept when it stops writes). A change that does
// not stop writes (a grown file) is given but not kept. kSame for a
// database that is not registered.
DatabaseFilesChange CheckRegisteredDatabaseFiles(gxDatabase* database);
// The registration entry's kept copy (empty when none or not registered),
// and recording one.
UString KeptDatabaseCopy(gxDatabase* database);
void SetKeptDatabaseCopy(gxDatabase* database, const UString& path);
// The journal's bytes kept for files changed in place (null when none or
// not registered).
const std::vector<unsigned char>* KeptJournalImage(gxDatabase* database);
// Ends the use of an object database whose files another program replaced,
// removed or shortened, writing nothing to them: a save still open is
// rolled back, the journal is abandoned (its file deleted while its name
// holds it: its records were made for the files that were there and must
// never be replayed into the files at the paths now; a change of files
// gone from their names gives it up as soon as it is found, the open files
// holding every save), the lock reference dropped, the entry
// removed; then the files are closed without writing
// (gxObjectDatabase::Abandon). Works for an unregistered object database
// too (only the last step).
void AbandonOpenDatabase(gxObjectDatabase* object);
// As AbandonOpenDatabase, but the files stay open (with what their page
// caches hold) for the caller, who holds them until a copy of them could
// be written (held_databases.h) and then abandons them
// (gxObjectDatabase::Abandon). journal_image receives the journal's bytes
// kept for files changed in place.
void ReleaseChangedDatabase(gxObjectDatabase* object, std::vector<unsigned char>* journal_image);
// Ends the registration of the first entry of data: rolls back a save still
// open, detaches and closes the journal (its file is deleted), drops the
// entry's lock reference and removes the entry. When the data or index file
// was replaced, removed or shortened (found now or before), nothing is
// written at the end either: the journal is abandoned and both files are
// closed without writing (gxDatabase::Abandon), so that closing the object
// database afterwards writes nothing.
void UnregisterOpenDatabaseEntry(gxDatabase* data);

// The entry whose data file is database, or whose index tree's file (open
// and ready) is database; null when none.
OpenDatabaseEntry* FindOpenDatabaseEntry(const gxDatabase* database);
// The registered data file whose name equals the absolute form of path, when
// it is open and ready; else null.
gxDatabase* FindOpenDatabase(const char* path);
// Number of registered databases.
std::size_t OpenDatabaseCount();
// The absolute data path of registered database i (registration order), or
// null past the count.
const UString* OpenDatabaseName(std::size_t i);

// Opens a save on the database (data or index file of a registered
// database). 0; or -1 when the save cannot be journaled (last save error
// says why). The outermost save first compares the open files with their
// paths (CheckRegisteredDatabaseFiles): when another program replaced,
// removed, shortened or rewrote one in place (or its name cannot be looked
// at now), the save fails, its writes are held and dropped (nothing
// reaches the files) and the last save error says what happened + "
// Nothing was written to it.". A -1 still counts as an open save: the caller calls
// EndDatabaseSave as always. An unregistered database gives 0 and its
// writes go directly to its file.
int BeginDatabaseSave(gxDatabase* database);
// Closes a save; the outermost one calls the change callback when the data
// file was written, then commits the journal and writes its pages back. 0
// when the save is durable (see TakeSaveWriteBackFailure for one whose
// pages could not be written back), or -1 when the save failed (last save
// error says why). An unregistered database, or one with no save open,
// gives 0.
int EndDatabaseSave(gxDatabase* database);

// Calls the change callback of the outermost save open on database now,
// when the data file was written since the save began, as the save's end
// would: a caller that may still roll the save back does the callback's
// long work (the database MAC's walk) first, and a callback that keeps a
// mark of its own (the database MAC's out-of-date mark) then finds nothing
// left to do at the end. The events of a SaveEventsScope run during it as
// during the end. 0; -1 when no outermost save (nor one that failed) is open
// on the registered database, or the callback ended the registration.
int RunSaveChangeCallback(gxDatabase* database);

// Ends the outermost save of database without keeping anything of it: the
// journal transaction is rolled back (or the writes held by a save that
// could not be journaled are dropped), the files' and the index's headers
// are read again, no change callback runs and nothing is committed. The
// listener of ended saves is told -1. 0; -1 when the database is not
// registered, no save or an inner one is open (nothing changes then), or
// the writes reached the files directly and cannot be undone (the save is
// ended all the same).
int RollBackDatabaseSave(gxDatabase* database);

// A copy of the last save error (cleared at every outermost begin).
UString GetSaveErrorText();

// Writing back. An outermost save whose commit record became durable in the
// journal is saved, and EndDatabaseSave gives 0 for it, even when its pages
// could not then all be written into the database files (a full disk, a
// file made read-only, a failing disk): the open database still reads the
// change from its page caches, and the journal, which is then no longer
// used and keeps its file, brings the change into the files when it is
// replayed (at the database's next save or next open). Such a save leaves
// a write-back failure behind: the absolute data path and why (the
// journal's error text with its cause). TakeSaveWriteBackFailure gives the
// last one once (true) and forgets it; false when there is none.
bool TakeSaveWriteBackFailure(UString* data_path, UString* reason);
// What the user is told of a write-back failure: "The change was saved in
// the journal, but writing it into the database file " + data_path +
// " failed: " + reason + ". It is written in the next time the database is
// opened."
UString SaveWriteBackFailureText(const UString& data_path, const UString& reason);

// Journals carried in while a database is open (by a file-sync program).
//
// Before each outermost save, and when the registration ends, the
// journal's name is looked at: the journal in use is known by the bytes it
// wrote into its file (gxJournal::HoldsItsName), not by the inode number,
// which some file systems give a file renamed over it. When the name no
// longer holds the journal the saves keep open between them, whatever is
// there now is not this program's: a journal
// there is set aside (recovery/journal_set_aside.h, kCameInWhileOpen unless
// it shows more, such as another database) and never replayed, since the
// open database's saves went on from any state it started from; anything
// else there is removed as at registration. The kept journal is then
// checkpointed (its saves are in the files, durably) and closed, and the
// save opens a journal of its own at the name again, so that this
// program's journal always has its name on disk. When what came in cannot
// be set aside, or the checkpoint fails, the save fails (nothing written)
// with a last save error saying so, and the kept journal stays in use.
// When the registration ends, a journal there is set aside the same way
// (said by TakeSetAsideJournalNote); the kept journal's own file is then
// neither emptied nor removed, having no name.
//
// With no journal in use (before the first save, or after one was dropped)
// the save opens the journal, which first settles what its name holds: a
// journal that proves to be made for the files as they are is replayed
// into them, the open database reads their headers again, and, unless it
// is the file a dropped journal of this program left there, the user is
// told as of any finished save (SaveFinishedText); one made for other
// files or another state of them is set aside.
//
// What the user is to be told of a journal set aside at a save
// (JournalSetAsideText) waits here: TakeSetAsideJournalNote gives the
// oldest once (true), with its database's data file, and forgets it; false
// when there is none. The same for the text of a replay at a save:
// TakeSaveFinishedNote.
bool TakeSetAsideJournalNote(UString* text, UString* data_path = nullptr);
bool TakeSaveFinishedNote(UString* text, UString* data_path = nullptr);

// True while a save is open on the registered database whose data file is
// at path (compared in its absolute form), and while EndDatabaseSave calls
// are still owed to a save of it whose registration was ended.
bool DatabaseSaveIsOpen(const char* path);

// Told once the outermost save of a registered database has ended, whether
// it committed or not: the absolute path of its data file and the result of
// that EndDatabaseSave (0, or -1 with the last save error saying why). It
// lets a caller hold back what may only be said once the save's outcome is
// known. One listener for the process; null removes it.
using DatabaseSaveEndListener = void (*)(const UString& data_path, int result);
void SetDatabaseSaveEndListener(DatabaseSaveEndListener listener);

// Events during the end of a long save.
//
// The end of an outermost save may take long: the change callback's walk
// over every record (the database MAC), the journal's write and flush, the
// write-back of the pages to the files. A caller that holds its document
// against closing (CommandHold) while it ends such a save may let the
// events run meanwhile: while a SaveEventsScope of the database lives,
//   - the MAC walk calls RunSaveEventsWhenDue after each record and
//     RunSaveEventsNow at its end; when the data file was written inside
//     the events, the walk stops and the MAC is computed again from the
//     start without events (database_mac.h);
//   - EndDatabaseSave runs the events once after the commit record is
//     durable, before the pages are written back (gxJournal::CommitRecords
//     and FinishWriteBack): a save begun inside them writes the pages back
//     first, and an ended registration checkpoints them;
//   - with a scope made beside_file_work, the journal's commit (its last
//     frames and its flush) and the write-back (with the checkpoint it may
//     end in) run on a thread of their own while the events run here every
//     kSaveEventsMs; they touch only the journal, the page caches and the
//     files of this database, and every use of this database's saving
//     from inside the events (a save begun, rolled back, a registration
//     ended) waits for them first. The caller's events must leave the
//     database's records alone meanwhile (its commands fenced).
// The events run every kSaveEventsMs at most (unless the scope says
// otherwise), never inside themselves. The
// innermost scope counts; a scope covers the data and index files of its
// database.
inline constexpr int kSaveEventsMs = 25;

class SaveEventsScope {
 public:
  // every_ms: the least time between two runs of the events.
  SaveEventsScope(gxDatabase* database, std::function<void()> run_events,
                  int every_ms = kSaveEventsMs, bool beside_file_work = false);
  ~SaveEventsScope();
  SaveEventsScope(const SaveEventsScope&) = delete;
  SaveEventsScope& operator=(const SaveEventsScope&) = delete;

  // Whether database belongs to the registered database of the scope.
  bool Covers(const gxDatabase* database) const;
  // Whether every_ms passed since the events last ran (or since the scope
  // began).
  bool Due() const;
  // Runs the events and notes when they ended.
  void Run();
  // Whether the commit and the write-back run on a thread of their own
  // while the events run.
  bool BesideFileWork() const { return beside_file_work_; }
  // The innermost scope, or null.
  static SaveEventsScope* Current();

 private:
  gxDatabase* database_;
  std::function<void()> run_events_;
  std::chrono::milliseconds every_;
  std::chrono::steady_clock::time_point last_run_;
  bool beside_file_work_;
  SaveEventsScope* outer_;
};

// Runs the events of the scope that covers database when they are due (nothing without such a scope, or inside the
// events). False when the database's registration ended or its data file
// closed inside them: the caller's work on it ends there.
bool RunSaveEventsWhenDue(gxDatabase* database);
// The same, whether due or not.
bool RunSaveEventsNow(gxDatabase* database);

// Ends one save of a database when it leaves its scope. It does not begin
// the save: the caller calls BeginDatabaseSave first, then makes the scope.
class SaveScope {
 public:
  explicit SaveScope(gxDatabase* database) : database_(database) {}
  ~SaveScope() { End(); }
  SaveScope(const SaveScope&) = delete;
  SaveScope& operator=(const SaveScope&) = delete;

  // Ends the save now (once); the result of EndDatabaseSave, or 0 when it was
  // ended before.
  int End();

 private:
  gxDatabase* database_;
  bool ended_ = false;
};

#endif  // TULMORA_SECUREDB_CRASH_SAFE_SAVE_H

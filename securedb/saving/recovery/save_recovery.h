// Recovery of an interrupted save when a database is opened.
//
// A save that a crash interrupted leaves either a journal (data path +
// ".jnl" whose first 8 bytes are "GXDWAL01") or the swap marker of a
// replacement of the file pair (securedb/saving/commit/file_pair_swap.h).
// Recovery, run under the database's lock, first finishes an interrupted
// replacement, then replays the journal's committed transactions into the
// data and index files (an uncommitted transaction is dropped, so the save
// is rolled back) and removes the journal.
//
// A journal is replayed only into the files it was made for, in a state it
// started from or made (storage/gx_journal.h says how it proves that); one
// that is not theirs is set aside, never replayed and never deleted
// (journal_set_aside.h), and the open goes on with the files as they are.
// A journal waiting beside another name of the same data file stops the
// open under this name (other_name_journal.h).
//
// Results of the recovery functions: 0 the open may go on (a note may be in
// the text); 1 the database is to be opened read-only (the text says why);
// -1 the open is to be abandoned (the text says why).
//
// The open road calls DatabaseOpenLock::Prepare before any credential is
// tried: it takes the lock and recovers under it, and keeps the lock, so that
// keys are never derived from files that a recovery is about to replace and
// no other program can start a save in between.
#ifndef TULMORA_SECUREDB_SAVE_RECOVERY_H
#define TULMORA_SECUREDB_SAVE_RECOVERY_H

#include "securedb/saving/commit/file_pair_swap.h"  // FinishInterruptedChange, CanOpenFile
#include "storage/ustring.h"

// True when the journal path holds a journal file, when a swap marker
// exists for any of the change names, or when a journal waits beside
// another name of the data file (other_name_journal.h).
bool HasInterruptedSave(const char* data_path);

// Checks that the journal names only this database's files: the header
// (either version) must give 1 or 2 names, and each must be, in normal
// form, exactly the absolute path of the data file or of the index file
// (data path with ".ehx"), each at most once. False with reason (replaced)
// "cannot read " + journal path, or journal path + " names files that are
// not this database". (A replay does not rest on it: the journal proves
// itself against the files.)
bool CheckJournalFileNames(const char* data_path, const char* journal_path, UString& reason);

// Finishes an interrupted save of a database whose lock this process holds:
// FinishInterruptedChange, then looks at the journal's name: nothing there,
// or the user's own journal that holds nothing (emptied, empty or zeros:
// gxJournalContent::kEmpty), is no save; the user's own journal that
// nobody else can write is replayed when it proves to be this database's
// and removed, else set aside; anything else there (a symbolic link, a
// named pipe, a folder, another user's entry, a file of the user's that is
// no journal, one others can write or one that cannot be read) is left as
// it is and keeps the database read-only. Messages are appended to text
// after "; ".
//  -1: a journal waits beside another name of the data file
//      (OtherNameJournalText); the journal cannot be read ("Cannot finish
//      the interrupted save in " + journal + ": " + reason); or the replay
//      failed (the same, with the failure's reason);
//   1: an entry that is not the program's own stands at the journal's name
//      (EntryInTheWayText, role "the journal of " + path; read_only_reason
//      receives EntryInTheWayReason and foreign_journal_stays is set) or at
//      a name of an interrupted change (FinishInterruptedChange, the same
//      way); a database file is a symbolic link, the files or the journal
//      cannot be opened for writing, the journal was written by a later
//      version, or a journal that does not belong cannot be set aside
//      (PendingSaveMessage with kLinkedFile, kCannotWrite, kLaterVersion;
//      the set-aside failure's text);
//   0: done; "finished a save of " + path + " that was interrupted" when
//      something was replayed (SaveFinishedText; when the journal proved
//      the data file alone, the index beside it missing, damaged or
//      replaced, the text says that the index is made again from the
//      records, which the open does); or a journal that does
//      not belong (another database, another version, files changed since,
//      an earlier build's naming other files, no data file) or cannot be
//      read whole (damaged first bytes, header or records) was set aside
//      (JournalSetAsideText), its new path in set_aside_to.
// foreign_journal_stays is set when the result is 1 because a journal that
// does not belong could not be set aside: it is no save of this database's
// that waits (nothing of the database is missing from its files), only a
// file in the way of its own journal.
int FinishInterruptedSave(const char* data_path, UString& text,
                          UString* set_aside_to = nullptr,
                          bool* foreign_journal_stays = nullptr,
                          UString* read_only_reason = nullptr);

// Recovery at open (the text is emptied first):
//   another user's data file           -> 0, no text; 1 when a save waits
//                                         (PendingSaveMessage kCannotWrite
//                                         for a journal, else the "open the
//                                         database with write access"
//                                         text); nothing is locked or
//                                         recovered
//   no interrupted save, and nothing   -> 0, no text
//   at the journal's name but an
//   emptied journal of the user's
//   another program holds the lock     -> 0, no text (it is that program's)
//   the lock cannot be taken           -> 1, path + ": an interrupted save is
//                                         waiting to be finished, open the
//                                         database with write access"
//   lock taken                         -> FinishInterruptedSave, then the
//                                         lock reference is dropped
// A null path gives -1. set_aside_to: as FinishInterruptedSave's.
int RecoverInterruptedSave(const char* data_path, UString& text,
                           UString* set_aside_to = nullptr);

// The first step of opening a database, taken before any credential is
// tried: takes the lock, finishes or rolls back an interrupted save under it,
// and keeps the lock reference until Release or destruction. The open road
// then opens the pair writable only when MayOpenWritable (read-only
// otherwise, also when the lock could not be taken for another reason than
// another program), registers it (the registration takes its own reference)
// and drops this one. The lock is taken also for a data file that does not
// exist yet, so that a new database is created under it.
class DatabaseOpenLock {
 public:
  DatabaseOpenLock() = default;
  ~DatabaseOpenLock() { Release(); }
  DatabaseOpenLock(const DatabaseOpenLock&) = delete;
  DatabaseOpenLock& operator=(const DatabaseOpenLock&) = delete;

  // Drops a reference held from an earlier call, then:
  //   0. A data file of another user's (followed through a link at its
  //      name) is opened read-only as it is: no lock is taken (LockResult
  //      -1, LockText "The database " + path + " belongs to another user, "
  //      + name), nothing is recovered (1 and RecoverInterruptedSave's text
  //      when a save waits, else 0), and ReadOnlyReason
  //      says "its files belong to another user, " + name + "; to change
  //      it, copy its files to a folder of your own and open them there".
  //   1. LockDatabaseFile (its result: LockResult, its text: LockText);
  //   2. with the lock held, FinishInterruptedSave when a save is waiting
  //      or anything but nothing or an emptied journal of the user's stands
  //      at the journal's name; without it, 1 and the "open the database
  //      with write access" text when a save is waiting (another program
  //      holding the lock: 0, it is that program's save).
  // Returns the recovery result (also RecoveryResult): 0, 1 or -1, with
  // RecoveryText. A -1 drops the lock at once.
  int Prepare(const char* data_path);
  // Drops the lock reference, if one is held.
  void Release();

  // LockDatabaseFile's result: 0 this process holds the lock, 1 another
  // program holds it, -1 the lock could not be taken (the database must then
  // be opened read-only).
  int LockResult() const { return lock_result_; }
  const UString& LockText() const { return lock_text_; }
  int RecoveryResult() const { return recovery_result_; }
  const UString& RecoveryText() const { return recovery_text_; }
  // Where a journal that did not belong was set aside (empty when none).
  const UString& SetAsideJournalPath() const { return set_aside_; }
  // True when the recovery result is 1 because a journal that did not
  // belong could not be set aside, or an entry that is not the program's
  // own holds the journal's name or a name of an interrupted change
  // (FinishInterruptedSave): it stays, and RecoveryText says what it is.
  bool ForeignJournalStays() const { return foreign_journal_stays_; }
  // Why the database is to be opened read-only, to follow "because ", when
  // this step decided it (another user's files, an entry in the way);
  // empty otherwise.
  const UString& ReadOnlyReason() const { return read_only_reason_; }
  bool Held() const { return held_; }
  // True when the database may be opened for writing: the lock is held and
  // recovery left nothing waiting.
  bool MayOpenWritable() const { return held_ && recovery_result_ == 0; }

 private:
  UString path_;  // absolute data path
  UString lock_text_;
  UString recovery_text_;
  UString set_aside_;
  UString read_only_reason_;
  int lock_result_ = -1;
  int recovery_result_ = 0;
  bool held_ = false;
  bool foreign_journal_stays_ = false;
};

#endif  // TULMORA_SECUREDB_SAVE_RECOVERY_H

// The opening of a database into a document, as the steps it is
// (OpenDatabaseFile runs them in this order):
//
//   1. CheckTheName       a regular file of some bytes has the data file's name
//   2. FinishPendingSave  the database's lock, and an interrupted save
//                         finished or rolled back under it
//   3. OpenThePair        the data and index files, read-write when this
//                         program holds the lock and nothing waits, else
//                         read-only with the reason why
//   4. MakeTheIndex       an index that is missing, empty or cut short is
//                         made again from the records
//   5. Register           a writable database registered for crash-safe
//                         saves; the opening's own lock reference dropped
//   6. CheckTheRecords    the MAC pass over every record, and the index
//                         against them; the integrity question
//   then Finish           the write hook, the settings record, what the
//                         user is told of a read-only database.
//
// Each step ends with an OpenOutcome (open_outcome.h): the opening goes on,
// or the cause the step met. When it does not go on, Stop undoes what the
// steps made and tells the cause in the words chosen for it there, so that
// the files are left as the opening found them: no database object, no
// registration and no lock of this program stay; the index this opening
// made, and its rebuild file, are removed; and nothing is written into a
// file it only read (no header is rewritten, not even with the same bytes).
//
// The creation of a new database (the create flag of OpenDatabaseFile)
// shares the lock and registration steps and makes its pair itself.
#ifndef TULMORA_DOCUMENT_OPEN_DATABASE_OPENING_H
#define TULMORA_DOCUMENT_OPEN_DATABASE_OPENING_H

#include <cstdint>
#include <memory>
#include <string>

#include <wx/string.h>

#include "document/open/open_outcome.h"
#include "document/window/open_documents.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "storage/folder_entry.h"
#include "storage/ustring.h"

class CryptDBDocument;
class DBDefinition;
class gxObjectDatabase;

class DatabaseOpening {
 public:
  // The document's definition must hold the key; its file names are set.
  DatabaseOpening(CryptDBDocument* document, const UString& data_path, const UString& index_path,
                  int show_errors);
  // Undoes what was made unless Finish or Keep took the database.
  ~DatabaseOpening();
  DatabaseOpening(const DatabaseOpening&) = delete;
  DatabaseOpening& operator=(const DatabaseOpening&) = delete;

  OpenOutcome CheckTheName();
  OpenOutcome FinishPendingSave();
  OpenOutcome OpenThePair();
  OpenOutcome MakeTheIndex();
  OpenOutcome Register();
  OpenOutcome CheckTheRecords();
  // The database, opened: installs the write hook, reads the settings
  // record (base_name where it names nothing) and tells what waits.
  gxObjectDatabase* Finish(const wxString& base_name);

  // Undoes what the steps made, then tells outcome (boxes with
  // show_errors).
  void Stop(const OpenOutcome& outcome);

  // For the create road: the lock and recovery of step 2, and the pair it
  // made, which Register then takes as this opening's own.
  const DatabaseOpenLock& Lock() const { return lock_; }
  void AdoptPair(gxObjectDatabase* db) { db_ = db; }
  gxObjectDatabase* Pair() const { return db_; }
  // Hands the registered database over: nothing is undone any more.
  void Keep() { kept_ = true; }

  // Whether the opening told the user why it did not go on, and why the
  // database is read-only.
  bool FailureSaid() const { return failure_said_; }
  bool ReadOnlySaid() const { return read_only_said_; }

 private:
  DBDefinition& Definition() const;
  void Undo();
  // The name the new index is made at (the first of the rebuild's names
  // that nothing but a leftover of an earlier rebuild holds, the leftover
  // cleared), kept free for the pair's open to make the index there; the
  // cause when every name is held.
  OpenOutcome ChooseRebuildName();
  // Removes what this opening left at its rebuild name, when it is an
  // unfinished index (nothing else).
  void ClearRebuildName();
  // Rebuilds the index of a database whose records are intact but whose
  // index does not list them (1 rebuilt, 0 not, kPassStopped).
  int RebuildMismatchedIndex(const UString& reason, std::string* stopped_by);

  CryptDBDocument* document_;
  DocumentWatch watch_;  // the document window, while it exists
  UString data_path_;
  UString index_path_;
  int show_errors_;
  DatabaseOpenLock lock_;
  int recovery_ = 0;
  bool foreign_journal_ = false;
  bool changes_waiting_ = false;
  UString waiting_text_;
  UString not_writable_;
  gxObjectDatabase* db_ = nullptr;  // owned until Register gives it to the definition
  IndexFault index_fault_ = IndexFault::kNone;
  std::int64_t index_held_ = 0;
  std::int64_t index_expected_ = -1;
  std::string rebuild_name_;    // in the index's folder; empty until chosen
  std::string rebuild_path_;    // the same as a path
  bool making_index_ = false;  // the new index is being made at the rebuild name
  bool registered_ = false;
  bool kept_ = false;
  bool failure_said_ = false;
  bool read_only_said_ = false;
};

#endif  // TULMORA_DOCUMENT_OPEN_DATABASE_OPENING_H

// Databases whose open files this program holds because no copy of them
// could be written.
//
// When another program took the files of a database this program has open
// for writing (replaced, removed or rewritten them in place), the database
// as this program had it lives on only in its open files and its
// journal's records, and is kept as a copy (kept_copy.h) before those are
// given up. When no copy can be written (the disk is full, the folders
// cannot be written), the open files are not given up: the database's
// document may close and its key be wiped, but its files (which hold the
// database encrypted) stay open here, with the journal's bytes for a file
// rewritten in place, until a copy is written or the user lets them go.
//
// One list for the process; one thread uses it.
#ifndef TULMORA_SECUREDB_SAVING_FILES_HELD_DATABASES_H
#define TULMORA_SECUREDB_SAVING_FILES_HELD_DATABASES_H

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "securedb/saving/files/database_files_check.h"
#include "securedb/saving/files/kept_copy.h"
#include "storage/gx_object_database.h"
#include "storage/ustring.h"

struct HeldDatabase {
  HeldDatabase() = default;
  // The files are closed without writing anything.
  ~HeldDatabase();
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;

  std::uint64_t id = 0;
  // The open files, with what their page caches hold; closed without
  // writing anything when the database is let go or copied.
  std::unique_ptr<gxObjectDatabase> object;
  // For files changed in place: the journal's bytes (KeptCopyRequest).
  std::vector<unsigned char> journal;
  DatabaseFilesChange change;
  UString data_path;   // the database's data file, as it was opened
  UString failure;     // why the last copy could not be written
  std::time_t held_since = 0;
  // The caller's own mark (the note kept for the next start).
  std::string tag;
};

// Takes the open object database (no longer registered for saves) into
// the list; its data file's change callback is removed (whoever set it is
// gone). Its id.
std::uint64_t HoldDatabase(std::unique_ptr<gxObjectDatabase> object,
                           const DatabaseFilesChange& change, std::vector<unsigned char> journal,
                           const UString& data_path, const UString& failure);

// The held databases, in the order they were taken.
std::vector<const HeldDatabase*> HeldDatabases();
std::size_t HeldDatabaseCount();
HeldDatabase* FindHeldDatabase(std::uint64_t id);

// Tries the copy of a held database again (KeepOpenDatabaseCopy with the
// folders, and the journal's bytes for files changed in place). 0 with
// kept (the copy, or the kept journal when not_rebuilt says why the
// database cannot be rebuilt): the files were closed without writing and
// the database left the list. -1 with reason (also its failure now).
int CopyHeldDatabase(std::uint64_t id, const std::vector<std::string>& folders, UString& kept,
                     UString& reason, UString* not_rebuilt = nullptr);

// Closes the files of a held database without writing, at the user's word,
// and drops it from the list.
void LetHeldDatabaseGo(std::uint64_t id);

#endif  // TULMORA_SECUREDB_SAVING_FILES_HELD_DATABASES_H

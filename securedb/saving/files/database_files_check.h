// Whether the files of an open database are still the files at its paths.
//
// Another program may replace a database file while this program has it
// open (a file-sync program writes a copy and renames it over the name),
// remove it, or cut it short. Writes through the open files would then go
// into a file that no longer has a name, or into what the other program
// left. Before a save begins and before a command acts, the open files are
// compared with their paths (gxDatabase::CompareWithName): a file that was
// replaced, removed or shortened stops every write to the database; one
// that grew is noted.
#ifndef TULMORA_SECUREDB_SAVING_DATABASE_FILES_CHECK_H
#define TULMORA_SECUREDB_SAVING_DATABASE_FILES_CHECK_H

#include <cstdint>

#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

struct DatabaseFilesChange {
  gxFileAtName change = gxFileAtName::kSame;
  UString path;               // the file concerned (absolute)
  std::int64_t expected = -1;  // the size this program wrote (-1 unknown)
  std::int64_t actual = -1;    // the size at the path (-1 unknown)

  // Replaced, removed or shortened: nothing may be written through the
  // open files any more.
  bool Stops() const {
    return change == gxFileAtName::kReplaced || change == gxFileAtName::kMissing ||
           change == gxFileAtName::kShortened;
  }
  // The open files are no longer the files at the paths (replaced or
  // removed): they still hold the database as this program had it.
  bool FilesGone() const {
    return change == gxFileAtName::kReplaced || change == gxFileAtName::kMissing;
  }
};

// Compares the data file and then the index file with their paths. The
// first that stops writes; else the first that grew; else kSame. A null
// file is passed over.
DatabaseFilesChange CheckDatabaseFiles(gxDatabase* data, gxDatabase* index);
// The same for an object database's data file and index 0's file.
DatabaseFilesChange CheckDatabaseFiles(gxObjectDatabase* object);

// What happened, in plain words, for the user: "The database file " + path
// + " was replaced by another program since this program opened it (a
// file-sync program may do this)." / "... was removed or renamed by another
// program ..." / "... was shortened by another program since this program
// opened it: it now holds N of the M bytes this program wrote." / "... grew
// by N bytes outside this program; the bytes past the end of the database
// are not part of it." Empty for kSame.
UString DatabaseFilesChangeText(const DatabaseFilesChange& change);

// Copies the database as the open files hold it (with the pages the page
// caches hold for them, committed or written back) into a new pair beside
// the data file: its base name + "-kept-" + local date and time
// (YYYYMMDD-HHMMSS, then "-2", "-3", ... when taken) with ".ehd" and
// ".ehx", readable and writable by the owner only and flushed. For files
// that another program replaced or removed: the copy keeps every change
// this program saved. 0 with kept_data_path; -1 with reason (a partly
// written copy is removed).
int KeepOpenDatabaseCopy(gxObjectDatabase* object, UString& kept_data_path, UString& reason);

// Whether the v2 key blob opens the database at data_path: its v2 header
// is read from the file at the path and the blob's key check value
// compared. 0; or -1 with the reason ("The database file cannot be opened:
// ...", VerifyKeyCheckValue's messages, "The database is not a v2
// database").
int KeyOpensDatabaseFile(const char* data_path, const SecureBuffer& key_blob, UString& reason);

#endif  // TULMORA_SECUREDB_SAVING_DATABASE_FILES_CHECK_H

// Whether the files of an open database are still the files at its paths.
//
// Another program may replace a database file while this program has it
// open (a file-sync program writes a copy and renames it over the name),
// remove it, cut it short, or write another copy of the database into it
// in place. Writes through the open files would then go into a file that
// no longer has a name, or over what the other program wrote. Before a
// save begins and before a command acts, the open files are compared with
// their paths (gxDatabase::CompareWithName): a file that was replaced,
// removed, shortened or rewritten in place stops every write to the
// database; one whose name cannot be looked at now stops the write at
// hand; one that grew is noted.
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
  int error_number = 0;        // behind kMissing or kUnknown (0 none)

  // Replaced, removed, shortened or rewritten in place: nothing may be
  // written through the open files any more.
  bool Stops() const {
    return change == gxFileAtName::kReplaced || change == gxFileAtName::kMissing ||
           change == gxFileAtName::kShortened || change == gxFileAtName::kRewritten ||
           change == gxFileAtName::kFolderMoved;
  }
  // The name cannot be looked at now: nothing is written while that lasts.
  bool Unchecked() const { return change == gxFileAtName::kUnknown; }
  // The open files are no longer the files at the paths (replaced or
  // removed, or their folder is no longer at its path): they still hold
  // the database as this program had it.
  bool FilesGone() const {
    return change == gxFileAtName::kReplaced || change == gxFileAtName::kMissing ||
           change == gxFileAtName::kFolderMoved;
  }
};

// Compares the data file and then the index file with their paths. The
// first that stops writes; else the first that cannot be checked; else the
// first that grew; else kSame. A null file is passed over.
DatabaseFilesChange CheckDatabaseFiles(gxDatabase* data, gxDatabase* index);
// The same for an object database's data file and index 0's file.
DatabaseFilesChange CheckDatabaseFiles(gxObjectDatabase* object);

// What happened, in plain words, for the user: "The database file " + path
// + " was replaced by another program since this program opened it (a
// file-sync program may do this)." / "... was removed or renamed by another
// program ..." / "... is gone: " + the cause + "." (a medium removed) /
// "... can no longer be reached by its name: its folder " + folder + " was
// renamed, or another was put in its place, since this program opened
// it." /
// "... was rewritten in place by another program since this program last
// saved it (a program that updates files in place may do this)." / "... was
// shortened by another program since this program opened it: it now holds
// N of the M bytes this program wrote." / "... cannot be checked now: " +
// the cause + "." / "... grew by N bytes outside this program; the bytes
// past the end of the database are not part of it." Empty for kSame.
UString DatabaseFilesChangeText(const DatabaseFilesChange& change);

// What the open of a data file found past its own end of file
// (gxDatabase::BytesPastEnd): the text of a file that grew (above), and,
// for a file open for writing, " This program's next change is written
// over those bytes." Empty when the file ends at its end of file.
UString BytesPastEndText(gxDatabase* data);

// Whether the file at path, as it is now, looks like a whole engine file:
// the user's regular file (no link followed) whose header carries the
// engine's signature, with a heap start and an end of file that the file
// reaches. False for a file cut short or written over with other bytes,
// and for anything else at the name; a reload of such a file cannot open.
bool DatabaseFileLooksWhole(const char* path);

// Guards, in the open files of a database this program writes, the places
// every save of it changes besides the file headers: the v2 header's MAC
// and options in the data file, the first tree header in the index file
// (gxDatabase::GuardBytes). A rewrite of the file in place by another
// program then shows there.
void GuardDatabaseFiles(gxObjectDatabase* object);

// Whether the v2 key blob opens the database at data_path: its v2 header
// is read from the file at the path and the blob's key check value
// compared. 0; or -1 with the reason ("The database file cannot be opened:
// ...", VerifyKeyCheckValue's messages, "The database is not a v2
// database").
int KeyOpensDatabaseFile(const char* data_path, const SecureBuffer& key_blob, UString& reason);

#endif  // TULMORA_SECUREDB_SAVING_DATABASE_FILES_CHECK_H

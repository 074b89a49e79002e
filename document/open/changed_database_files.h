// A document whose database files another program replaced, removed or cut
// short while it was open.
//
// Before a command acts on a database (the command guard, the record
// dialogs) its open files are compared with their paths
// (securedb/saving/files/database_files_check.h). When a file was replaced,
// removed or shortened, nothing more is written through the open files:
// the user is told what happened in plain words, and, for a database open
// for writing whose files are gone from their names, the database as this
// program had it (every change saved in it) is first kept as a copy beside
// it. The user may then reload the database from the files now at its
// paths, with the key it was unlocked with; a key that does not open them
// closes the document, saying so. A document closed (its tab, Lock, the
// automatic lock, Exit) while its files are in that state closes without
// writing, and says so too.
#ifndef TULMORA_DOCUMENT_OPEN_CHANGED_DATABASE_FILES_H
#define TULMORA_DOCUMENT_OPEN_CHANGED_DATABASE_FILES_H

#include <vector>

#include "securedb/saving/files/database_files_check.h"
#include "storage/ustring.h"

class CryptDBDocument;

enum class DocumentFilesState {
  kUnchanged,  // the files are those at the paths: go on
  kReloaded,   // they were not; the database was reloaded from the paths
  kRefused,    // they were not, and the user did not reload: stop
  kClosed,     // they were not, and the reload closed the document: stop
};

// The change that stops writes to the document's database (for a database
// open for writing, the one its save registration found or finds now), or
// kSame / a grown file.
DatabaseFilesChange DocumentFilesChange(CryptDBDocument* document);

// For a command about to act on the document. kUnchanged when the files
// are in place (a file that grew is noted once in the status window).
// Otherwise: keeps the copy (once), writes the text to the status window
// and asks, in a box captioned "Program Message" with Yes and No: the text
// + " Nothing more is written to it." + where the copy is kept + "\n\nDo you
// wish to reload the database from the file now?". Yes reloads
// (ReloadDocumentDatabase); No gives kRefused.
DocumentFilesState CheckDocumentFiles(CryptDBDocument* document);

// Reloads the document's database from its paths: the open files are
// given up without writing (AbandonOpenDatabase), the undo history is
// cleared (its steps name places in the files given up), and the database
// is opened again with the document's key (OpenDatabaseFile: lock,
// recovery, integrity check) and the grid loaded. When the key does not
// open the data file now at the path, or the open fails, the user is told
// and the document closed. True when reloaded.
bool ReloadDocumentDatabase(CryptDBDocument* document);

// For the document's destructor: when its files stop writes, keeps the
// copy (once), gives the database up without writing anything and returns
// true with the note for the user in note (also kept for
// TakeClosedDatabaseNotes and written to the status window). False, and
// nothing done, when the files are in place.
bool CloseChangedDatabase(CryptDBDocument* document, UString& note);

// The notes of documents closed since the last call (Lock shows them after
// it has cleared the status window).
std::vector<UString> TakeClosedDatabaseNotes();

#endif  // TULMORA_DOCUMENT_OPEN_CHANGED_DATABASE_FILES_H

// A document whose database files another program replaced, removed, cut
// short or rewrote in place while it was open.
//
// Before a command acts on a database (the command guard, the record
// dialogs) its open files are compared with their paths
// (securedb/saving/files/database_files_check.h). When a file was replaced,
// removed, shortened or rewritten, nothing more is written through the open
// files: the user is told what happened in plain words, and, for a
// database open for writing whose files are gone from their names or were
// cut short or written over in place after this program saved, the
// database as this program had it (every change saved in it) is first kept
// as a copy (securedb/saving/files/kept_copy.h; beside it, else in the
// program's own folder), or, when another program's bytes cover what this
// program cannot rebuild, its journal is kept as the record of its saves.
// When neither can be written, the open files are held until one can
// (held_database_files.h); a document still open is tried again with the
// held databases, and the copy said.
//
// From the moment such a change is found, before any question, a note for
// the next start (appservices/database_notes.h) says what happened and,
// once written, where the copy or journal is kept, or that none could be
// written; it goes once the user has seen a box that says so (or is
// replaced by the note of the held files). The user may
// then reload the database from the files now at its paths, with the key
// it was unlocked with; a key that does not open them closes the document,
// saying so. A document closed (its tab, Lock, the automatic lock, Exit)
// while its files are in that state closes without writing, and says so
// too: Lock and closing the tab in a box, Exit at the next start.
#ifndef TULMORA_DOCUMENT_OPEN_CHANGED_DATABASE_FILES_H
#define TULMORA_DOCUMENT_OPEN_CHANGED_DATABASE_FILES_H

#include <string>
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
// are in place (a file that grew is said once, in the status window and in
// a box: the next change is written over the bytes it grew by). A file
// that cannot be checked now is said (kRefused). Otherwise: keeps the copy
// (once, when this program holds more of the database than the files at
// the paths do), writes the text to the status window and asks, in a box
// captioned "Program Message" with Yes and No: the text + " Nothing more
// is written to it." + where the copy is kept (or the journal, and why no
// copy can be rebuilt; or why none could be written, and that the files
// are held), or what is lost when no copy was needed (a file cut short or
// rewritten before this program wrote anything to it since the open) +
// "\n\nDo you wish to reload the database from the file now?". Yes
// reloads (ReloadDocumentDatabase); No gives kRefused. When the data file
// at the path cannot open as it is now (cut short, or rewritten with what
// is no database: DatabaseFileLooksWhole), no reload is offered: the box
// (OK only) adds " The file as it is now cannot be opened, so the database
// stays open here read-only with the records this window shows (read
// before the change), for you to look them up and copy them elsewhere;
// they are gone once it is closed.", the database is made read-only
// (writes refused with its reason), and later commands go on with what it
// can still read (kRefused now, kUnchanged after).
DocumentFilesState CheckDocumentFiles(CryptDBDocument* document);

// For a document whose files stop writes and that needs a copy: keeps it
// now unless kept already. True when none is needed or it is kept; false
// with failure (why none could be written).
bool KeepChangedDatabaseCopy(CryptDBDocument* document, UString* failure);

// Reloads the document's database from its paths: the open files are
// given up without writing (AbandonOpenDatabase), the undo history is
// cleared (its steps name places in the files given up), and the database
// is opened again with the document's key (OpenDatabaseFile: lock,
// recovery, integrity check) and the grid loaded. When the key does not
// open the data file now at the path, or the open fails, the user is told
// and the document closed. True when reloaded.
bool ReloadDocumentDatabase(CryptDBDocument* document);

// At the open of the document's database: a data file longer than its own
// end of file is said (BytesPastEndText) in the status window and, with
// show, in a box, as a file that grew while open is; the box is then not
// shown again for it.
void TellBytesPastEndAtOpen(CryptDBDocument* document, int show);

// For the document's destructor: when its files stop writes, keeps the
// copy (once), gives the database up without writing anything (or holds
// its files when no copy could be written, unless the user let them go)
// and returns true with the note for the user in note (also kept for
// TakeClosedDatabaseNotes, written to the status window, and shown in a
// box from the event loop unless taken before). False, and nothing done,
// when the files are in place.
bool CloseChangedDatabase(CryptDBDocument* document, UString& note);

// The notes of documents closed since the last call (Lock shows them after
// it has cleared the status window). Their notes for the next start stay
// kept until ClosedDatabaseNotesSeen is given tags (their ids); without
// tags they go at once.
std::vector<UString> TakeClosedDatabaseNotes(std::vector<std::string>* tags = nullptr);
// The user has seen the notes taken: their notes for the next start go.
void ClosedDatabaseNotesSeen(const std::vector<std::string>& tags);

// At Exit, once the documents are closed: the notes of the documents closed
// since the last call are kept for the next start (a copy kept while the
// program ended is said then).
void KeepClosedDatabaseNotesForNextStart();

// Whether an open document's files stop writes and no copy of them could
// be written yet.
bool ChangedDatabaseCopyPending();
// Tries again the copy of every such document: what the user is told of
// each copy written ("The database P as this program had it open, with
// every change saved in it, is now kept as K."), and in tags the ids of
// their notes for the next start, for ClosedDatabaseNotesSeen once said.
std::vector<UString> RetryChangedDatabaseCopies(std::vector<std::string>& tags);

#endif  // TULMORA_DOCUMENT_OPEN_CHANGED_DATABASE_FILES_H

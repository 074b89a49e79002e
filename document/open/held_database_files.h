// What the user is told, and asked, of the databases whose open files this
// program holds because no copy of them could be written
// (securedb/saving/files/held_databases.h).
//
// A database whose files another program took is kept as a copy, beside
// it or else in the program's own folder (~/.tulmora/kept). When neither
// can be written its open files are held: its document may close (Lock,
// the automatic lock, closing its tab) and its key be wiped on time, but
// the files stay open until the copy is written, which is tried again
// every kHeldCopyRetrySeconds, or until the user lets them go, told what
// is lost then. Exit asks first. While a database is held, a note for the
// next start (appservices/database_notes.h) says what was lost should the
// program end without asking (a signal, a crash); it goes when the copy is
// written or the database let go.
#ifndef TULMORA_DOCUMENT_OPEN_HELD_DATABASE_FILES_H
#define TULMORA_DOCUMENT_OPEN_HELD_DATABASE_FILES_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "securedb/saving/files/database_files_check.h"
#include "storage/ustring.h"

class DBDefinition;
class wxWindow;

inline constexpr int kHeldCopyRetrySeconds = 15;

// The folders a kept copy may be written into, in order: the database's
// own (empty), then the program's own folder for them (~/.tulmora/kept).
std::vector<std::string> KeptCopyFolders();

// What the user is told of a copy that could not be written, after the
// reason: that the files stay open and when the copy is written.
UString HeldFilesPromise();

// Takes the open files of the definition's database (registered for
// writing, files taken by another program) out of its registration and
// holds them; the definition no longer has a database. failure: why no
// copy could be written. The note for the next start kept while held
// replaces earlier_note (the id of the database's note kept before, when
// not empty). The held database's id.
std::uint64_t HoldDatabaseFiles(DBDefinition& definition, const DatabaseFilesChange& change,
                                const UString& failure, const std::string& earlier_note = "");

// The first sentence of a note for the next start about a database whose
// files another program changed while this program had it open, found at
// found: "When this program ended, it had the database P open; at
// YYYY-MM-DD HH:MM it had found that another program changed its files."
UString ChangedFilesNoteHead(const UString& data_path, std::time_t found);

// Tries again to copy every held database, and every open document's
// database no copy of which could be written yet, at most once every
// kHeldCopyRetrySeconds unless now. Each copy written is said in the
// status window and in a box ("The database P as this program had it
// open, with every change saved in it, is now kept as K.", or, for a kept
// journal, "The database P as this program had it open cannot be rebuilt:
// " + why + ". The record of the changes this program saved in it (its
// journal) is now kept as J."); a note for the next start names it until
// the box was closed. The number written.
int RetryHeldDatabaseCopies(bool now);

// Before the program ends: when a database is held, or an open document's
// files were taken and no copy of them can be written, asks whether to try
// again, to end without them (told what is lost) or, when may_stay, not to
// end. True when the program may end; the databases were then copied or
// let go (at once once the user let them go).
bool HeldDatabasesMayEnd(wxWindow* parent, bool may_stay);

// Whether the user chose to end the program without the databases no copy
// could be written of: closing documents then gives their files up.
bool LettingHeldDatabasesGo();

#endif  // TULMORA_DOCUMENT_OPEN_HELD_DATABASE_FILES_H

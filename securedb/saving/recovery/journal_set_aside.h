// A journal that does not belong to the files beside it is set aside.
//
// A journal proves, before it writes a page, that the files it would write
// are the ones it was made for (storage/gx_journal.h). One that does not
// (another database's, carried in by a file-sync program; one made for
// another version of this database, which was put over its files; one of an
// earlier build naming other files; one whose database files are gone; one
// whose header is damaged; one put at the journal's name while the database
// was open and saving through a journal of its own) is never replayed and
// never deleted: it is renamed beside the database to
//   journal path + ".set-aside-" + local date and time (YYYYMMDD-HHMMSS)
// (then "-2", "-3", ... when taken), a name no recovery looks at, and the
// user is told which journal, which database, the database it was written
// for (its header names it), whether it holds saves that this database
// does not have, that nothing was written, where the journal now is and
// what can be done with it. The database files are left as they are.
#ifndef TULMORA_SECUREDB_SAVING_RECOVERY_JOURNAL_SET_ASIDE_H
#define TULMORA_SECUREDB_SAVING_RECOVERY_JOURNAL_SET_ASIDE_H

#include "storage/gx_journal.h"
#include "storage/ustring.h"

// Why a journal does not belong to the database beside it.
enum class JournalMisfit {
  // It records another database's identity (or one, where this database,
  // of the first format, has none).
  kOtherDatabase,
  // It records this database's identity, but the files are in no state it
  // started from or made: another version was put over them, or they were
  // changed since.
  kOtherVersion,
  // The files are in no state it started from or made, and it records no
  // identity to tell more.
  kOtherState,
  // An earlier build's journal naming other files (detail: their names).
  kOtherFiles,
  // The database's data file is not there.
  kFilesMissing,
  // It cannot be read whole: its first bytes or the rest of its header
  // are damaged or cut short (Examine's facts give version 0), or a record
  // is damaged before a commit record that follows it (gxJournalFit::
  // kDamaged).
  kDamaged,
  // It was put at the journal's name while the database was open and
  // saving through a journal of its own (another copy's, carried in by a
  // file-sync program); the files may even be in a state it started from,
  // but the open database's own saves went on from there.
  kCameInWhileOpen,
};

// The misfit that Examine's facts of a journal show for the database at
// data_path (kOtherFiles or kOtherState; the identity the journal records
// is compared with the database id of the data file's v2 header; a journal
// that records an identity beside a database of the first format, which
// has none, is another database's).
JournalMisfit MisfitOf(const gxJournalFacts& facts, const char* data_path);

// Renames the journal to a free set-aside name (durably: the journal is
// flushed, the name never replaces a file, the folder is flushed). 0 with
// moved_to; -1 with error ("Cannot set the journal " + journal + " aside: "
// + cause), the journal left where it was.
int SetAsideJournal(const char* journal_path, UString& moved_to, UString& error);

// What the user is told once the journal of data_path was set aside as
// moved_to. facts: what Examine (or ReadPaths, for paths alone) found of
// it; the path of the data file its header names first is the database it
// was written for (W below; none when facts give no path). detail: the
// names for kOtherFiles.
//   "The journal " + journal + " was not written for the database " +
//   data_path + " as its files are now: " + why + ". " + saves + " Nothing
//   (for kDamaged: "The journal " + journal + " of the database " +
//   data_path + " cannot be read whole: " + why + ...)
//   of it was written into the database. It was set aside as " + moved_to
//   + " (kept, not deleted)" + ("; the database opens as its files are.",
//   or "; the database goes on as its files are." when database_open (a
//   save of the open database set it aside), or "." when its files are
//   missing) + " " + what to do.
// why:
//   kOtherDatabase   "it belongs to another database" + (", the one at " +
//                    W, or when W is data_path: ", one that had this same
//                    path (on another computer, or before this one took its
//                    place)"; nothing more without W)
//   kOtherVersion    "it was written for another version of this database
//                    (its files were replaced or changed since)" + (",
//                    written at " + W when W is not data_path)
//   kOtherState      "its files were replaced or changed since it was
//                    written, or it belongs to another database" + (" (it
//                    was written for the database at " + W + ")")
//   kOtherFiles      "it was written by an earlier version of this program
//                    for other files" + (" (" + detail + ")")
//   kFilesMissing    "the database files are not there" + (" (it was
//                    written for the database at " + W + ")")
//   kDamaged         "its header cannot be read (it is damaged or cut
//                    short)" (facts.version 0), or "a record in it is
//                    damaged, before a save that follows it"
//   kCameInWhileOpen "it was put there while the database was open here and
//                    saving through a journal of its own" + (" (it was
//                    written for the database at " + W + ")")
// saves: facts.transactions complete saves known (version read, not
// kOtherFiles, kDamaged or a later version's), of which the database lacks
// L (SavesTheFilesLack on moved_to, for this database's own journals; all
// of them for another database's or when that cannot be told): "It holds
// no complete save, so nothing in it is missing from any database." for
// none; "Its 1 complete save is (N complete saves are all) in this
// database already, so nothing in it is missing from it." when L is 0;
// "It holds 1 complete save (N complete saves)" + (", of which this
// database lacks the last L" when L < N, else " that this database does
// not have") + ": the changes made " + where + "." otherwise, where = "in
// the database it was written for" (another database), "in the version it
// was written for" (another version), "wherever it was written" (the
// others); unknown: "It may hold saves that this database does not have."
// Another version of this same path is said as "it was written for another
// version of this database (its files were replaced or changed since, by
// another program or on another computer, after saves were made through
// it)": the saves may be this program's own, made before the files were
// replaced.
// what to do: with no complete save, or none lacking: "It can be
// deleted."; else for
// another database: "If the database it was written for lacks those
// changes, put this file beside that database, named as its data file
// with \".jnl\" added, and open it there: they are written in when its
// files are still the ones the journal was written for. Otherwise it can be
// deleted."; for another version, a state that does not fit, or a journal
// put there while open: "If the copy of the database it was written for
// (one this program kept, whose name holds \"-kept-\", or one on another
// computer) lacks those changes, put this file beside that copy, named as
// its data file with \".jnl\" added, and open it there; they cannot be
// written into this version. Otherwise it can be deleted."; for an earlier build's naming other files: "Put it beside the
// database it names, named as its data file with \".jnl\" added, and open
// that database with this program to have them written in."; files
// missing: "If the database files turn up again, put them back beside it
// under their names, rename it to " + journal + " and open the
// database."; damaged: "This program cannot read it; keep it only to look
// into it, or delete it."
UString JournalSetAsideText(const char* data_path, JournalMisfit misfit, const gxJournalFacts& facts,
                            const UString& detail, const UString& moved_to,
                            bool database_open = false);

// How many of the complete saves of the journal at journal_path the
// database files (data_path and its index, ".ehx") lack: the files are
// read where the journal's last images lie, and the earliest save whose
// image a file does not hold counts as lacking with every save after it.
// -1 when that cannot be told (the journal or its frames cannot be read).
int SavesTheFilesLack(const char* journal_path, const char* data_path);

// The database id of the v2 header of the data file at data_path (read
// only). False for no file, a v1 database or a header that cannot be read.
bool ReadDatabaseIdentity(const char* data_path, unsigned char identity[gxJournalIdentitySize]);

#endif  // TULMORA_SECUREDB_SAVING_RECOVERY_JOURNAL_SET_ASIDE_H

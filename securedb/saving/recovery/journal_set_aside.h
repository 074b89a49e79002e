// A journal that does not belong to the files beside it is set aside.
//
// A journal proves, before it writes a page, that the files it would write
// are the ones it was made for (storage/gx_journal.h). One that does not
// (another database's, carried in by a file-sync program; one made for
// another version of this database, which was put over its files; one of an
// earlier build naming other files; one whose database files are gone; one
// whose header is damaged) is
// never replayed and never deleted: it is renamed beside the database to
//   journal path + ".set-aside-" + local date and time (YYYYMMDD-HHMMSS)
// (then "-2", "-3", ... when taken), a name no recovery looks at, and the
// user is told which journal, which database, that nothing was written and
// where the journal now is. The database files are left as they are.
#ifndef TULMORA_SECUREDB_SAVING_RECOVERY_JOURNAL_SET_ASIDE_H
#define TULMORA_SECUREDB_SAVING_RECOVERY_JOURNAL_SET_ASIDE_H

#include "storage/gx_journal.h"
#include "storage/ustring.h"

// Why a journal does not belong to the database beside it.
enum class JournalMisfit {
  // It records another database's identity.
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
  // It begins with a journal's magic but the rest of its header cannot be
  // read (damaged or cut short).
  kDamaged,
};

// The misfit that Examine's facts of a journal show for the database at
// data_path (kOtherFiles or kOtherState; the identity the journal records
// is compared with the database id of the data file's v2 header).
JournalMisfit MisfitOf(const gxJournalFacts& facts, const char* data_path);

// Renames the journal to a free set-aside name (durably: the journal is
// flushed, the name never replaces a file, the folder is flushed). 0 with
// moved_to; -1 with error ("Cannot set the journal " + journal + " aside: "
// + cause), the journal left where it was.
int SetAsideJournal(const char* journal_path, UString& moved_to, UString& error);

// What the user is told once the journal of data_path was set aside as
// moved_to: "The journal " + journal + " was not written for the database "
// + data_path + " as its files are now: " + why + ". Nothing of it was
// written into the database. It was set aside as " + moved_to + " (kept,
// not deleted)", then "; the database opens as its files are." unless its
// files are missing (then "."). detail: the names for kOtherFiles.
UString JournalSetAsideText(const char* data_path, JournalMisfit misfit, const UString& detail,
                            const UString& moved_to);

// The database id of the v2 header of the data file at data_path (read
// only). False for no file, a v1 database or a header that cannot be read.
bool ReadDatabaseIdentity(const char* data_path, unsigned char identity[gxJournalIdentitySize]);

#endif  // TULMORA_SECUREDB_SAVING_RECOVERY_JOURNAL_SET_ASIDE_H

// A save of a database that waits under another of its names.
//
// One database file may have several names (hard links). Its journal lies
// beside the name it was opened by (that name + ".jnl"), and is replayed
// only when the database is opened by that name, into the files of that
// name. Opened under another name, the database would show the state
// without that save, and saves made under this name would later meet the
// journal. So before a database is opened, the folder of its name is
// searched for a journal that waits beside another name of the same file;
// while there is one, the open under this name is refused with the names
// to use.
//
// Everything in that folder is reached through storage/folder_entry.h and
// nothing found there is followed: another name counts only when it is a
// regular file (a hard link: same device and inode), never a symbolic link
// planted beside it; its journal only when it is the user's own regular
// file whose header is valid (gxJournal::ReadPaths) and names that other
// name. Anything else neither stops the open nor is said.
//
// When this name has a pending journal of its own too (two saves waiting
// under two names), the newer journal (its last change; on equal times the
// name that sorts first) is the one finished: the open under its name sets
// the other aside (journal_set_aside.h) and goes on; the open under the
// other name is refused with the name that will open.
#ifndef TULMORA_SECUREDB_SAVING_RECOVERY_OTHER_NAME_JOURNAL_H
#define TULMORA_SECUREDB_SAVING_RECOVERY_OTHER_NAME_JOURNAL_H

#include "storage/ustring.h"

// Finds a waiting journal of another name of the data file at data_path:
// other_data receives that name, other_journal its journal. False when
// there is none (also when the data file does not exist). this_name_newer
// (when given) receives true when this name has a pending journal of its
// own that is the newer of the two.
bool FindJournalOfOtherName(const char* data_path, UString& other_data, UString& other_journal,
                            bool* this_name_newer = nullptr);

// What the user is told: "The database file " + data_path + " is also named
// " + other_data + " (the same file under another name), and a save of it
// waits in the journal " + other_journal + ", written under that name. Open
// " + other_data + " to finish that save; nothing was written and the
// database is not opened under this name until then."
UString OtherNameJournalText(const char* data_path, const UString& other_data,
                             const UString& other_journal);

// What the user is told when the older journal, of the other name, was set
// aside as moved_to: "The database file " + data_path + " is also named " +
// other_data + " (the same file under another name), and a save of it
// waited under both names. The older one, in the journal " + other_journal
// + ", was set aside as " + moved_to + " (kept, not deleted); the newer
// one, in the journal " + journal + ", is finished under this name."
UString OtherNameJournalSetAsideText(const char* data_path, const UString& journal,
                                     const UString& other_data, const UString& other_journal,
                                     const UString& moved_to);

#endif  // TULMORA_SECUREDB_SAVING_RECOVERY_OTHER_NAME_JOURNAL_H

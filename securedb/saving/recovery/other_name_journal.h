// A save of a database that waits under another of its names.
//
// One database file may have several names: hard links, and symbolic links
// to it. Its journal lies beside the name it was opened by (that name +
// ".jnl"), and is replayed only when the database is opened by that name,
// into the files of that name. Opened under another name, the database
// would show the state without that save, and saves made under this name
// would later meet the journal. So before a database is opened, the folders
// of its name (and of the file a symbolic link at the name leads to) are
// searched for a journal that waits beside another name of the same file
// (same device and inode); while there is one, the open under this name is
// refused with the names to use.
#ifndef TULMORA_SECUREDB_SAVING_RECOVERY_OTHER_NAME_JOURNAL_H
#define TULMORA_SECUREDB_SAVING_RECOVERY_OTHER_NAME_JOURNAL_H

#include "storage/ustring.h"

// Finds a waiting journal (whose first 8 bytes are "GXDWAL01") of another
// name of the data file at data_path: other_data receives that name,
// other_journal its journal. False when there is none (also when the data
// file does not exist).
bool FindJournalOfOtherName(const char* data_path, UString& other_data, UString& other_journal);

// What the user is told: "The database file " + data_path + " is also named
// " + other_data + " (the same file under another name), and a save of it
// waits in the journal " + other_journal + ", written under that name. Open
// " + other_data + " to finish that save; nothing was written and the
// database is not opened under this name until then."
UString OtherNameJournalText(const char* data_path, const UString& other_data,
                             const UString& other_journal);

#endif  // TULMORA_SECUREDB_SAVING_RECOVERY_OTHER_NAME_JOURNAL_H

// Something at one of the names the program keeps beside a database that
// is not the program's own: a symbolic link, a named pipe, a folder, a
// device, another user's file, or a file of the user's that is not what
// the program keeps there (a journal, a mark of an interrupted change).
//
// Such an entry is never followed, opened for writing, renamed or removed:
// it may be anyone's, and lead anywhere. Nor does it keep the user from
// reading the database: the database opens read-only (no change could be
// saved safely, or an interrupted change could not be finished, while it
// holds the name), and the user is told what stands there, whose it is,
// and what can be done: remove it when it is the user's own; otherwise ask
// its owner or an administrator to remove it, or copy the database's files
// to a folder of the user's own and open them there.
#ifndef TULMORA_SECUREDB_SAVING_RECOVERY_ENTRY_IN_THE_WAY_H
#define TULMORA_SECUREDB_SAVING_RECOVERY_ENTRY_IN_THE_WAY_H

#include <string>

#include "storage/folder_entry.h"
#include "storage/ustring.h"

// What the entry is, in words: the kind and whose it is, as
//   "a named pipe that belongs to another user, " + name
//   "a symbolic link of yours"
//   "a regular file of yours " + own_file (the user's own regular file;
//   own_file says what keeps it from being the program's, as "that is not
//   a journal of this program" or "that others can write")
// (gxEntryKindText gives the kind; gxUserName the owner's name).
std::string EntryInTheWayWords(const gxEntry& entry, const char* own_file);

// What the user is told when entry, at entry_path, holds the name where
// the program keeps role (for example "the journal of " + data path) and
// the database opens read-only for it:
//   entry_path + " is " + EntryInTheWayWords + ", at the name where this
//   program keeps " + role + ". It was left as it is, and the database " +
//   data_path + " opens read-only: " + consequence + ". " + what to do
// what to do, for the user's own entry: "If you do not need it, remove it
// (or move it elsewhere) and open the database again."; for another
// user's: "Ask " + owner + " (its owner) or an administrator to remove it,
// or copy the database's files to a folder of your own and open them
// there."
UString EntryInTheWayText(const char* data_path, const std::string& entry_path,
                          const gxEntry& entry, const char* own_file, const std::string& role,
                          const char* consequence);

// Why the document is read-only, to follow "because ": entry_path + " (" +
// EntryInTheWayWords + ") holds the name where this program keeps " + role.
UString EntryInTheWayReason(const std::string& entry_path, const gxEntry& entry,
                            const char* own_file, const std::string& role);

#endif  // TULMORA_SECUREDB_SAVING_RECOVERY_ENTRY_IN_THE_WAY_H

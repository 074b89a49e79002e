// Refusing a write target that is a file of an open database.
//
// An export, a template or a backup replaces its target file (by rename or
// by removing and creating it). On Linux a database's open data, index, lock
// or journal file would then be replaced under the program: its handles keep
// the old file while the folder holds the new one, so the database is lost
// at the next open, or the lock and journal stop protecting it. Such targets
// are refused. Files are compared by device and inode, so another name of the
// same file (a hard link, a symbolic link, "..", a different spelling) is
// refused as well; a symbolic link is also refused when the link itself is
// one of those files.
//
// The files of a database whose data file path is P: P, its index (P with
// the extension ".ehx"), its lock file P + ".lock" and its journal
// P + ".jnl".
//
// This process knows its own open databases; a database that another
// running copy of the program holds is known by its lock (lock_file.h):
// the target, or the data file its name belongs to (the target less
// ".lock" or ".jnl", or with ".ehx" replaced by ".ehd"), is a database
// whose lock is held.
#ifndef TULMORA_OUTPUT_EXCHANGE_OPEN_DATABASE_TARGET_H
#define TULMORA_OUTPUT_EXCHANGE_OPEN_DATABASE_TARGET_H

#include <vector>

#include "storage/ustring.h"

// The data file paths of the open databases to protect: the given ones (the
// open documents', read-only ones included) and every database this process
// has registered for saving.
std::vector<UString> OpenDatabaseDataPaths(const std::vector<UString>& document_paths);

// 1 when target is one of the files of a database in data_paths (the
// registered databases are always added), with reason = "The file " +
// target + " belongs to the open database " + data path + " and is not
// overwritten"; 1 when IsHeldByAnotherProgram; 0 when it may be written
// (also when it does not exist).
int IsOpenDatabaseFile(const char* target, const std::vector<UString>& data_paths,
                       UString& reason);

// 1 when target exists and belongs, by its name, to a database whose lock
// is held (by another running copy of the program, or by this one), with
// reason = "The file " + target + " belongs to the database " + data path +
// ", which is open in another program, and is not overwritten"; else 0.
int IsHeldByAnotherProgram(const char* target, UString& reason);

#endif  // TULMORA_OUTPUT_EXCHANGE_OPEN_DATABASE_TARGET_H

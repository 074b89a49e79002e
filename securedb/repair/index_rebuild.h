// Rebuilding a database's index file (".ehx") from its data file (".ehd").
//
// Every record carries its own key in its first field (the title cell), so
// the index can always be made again from the records. A rebuild writes the
// new index into a temporary file beside the old one and then swaps the two
// with renames, keeping the old index as a dated backup:
//
//   file                                       what it is
//   index path + ".rebuild"                    the new index while it is built;
//   (or ".rebuild-2" to ".rebuild-9")          never outlives a rebuild
//   index path + ".backup-" + YYYYMMDD-HHMMSS  the old index after a successful
//                                              rebuild (local time of the
//                                              rebuild); never removed by the
//                                              program
//
// where the index path is the data path with its extension replaced by
// ".ehx". The old index survives every failure: untouched (the build failed),
// moved back from its backup name (the swap failed), or as the backup beside
// the new index (success). The rename to the backup name never replaces an
// existing file, so two rebuilds within one second cannot overwrite the first
// backup: the second reports it and changes nothing.
//
// Every name is reached through the index's folder (storage/folder_entry.h),
// never followed. The new index is built into the first of the rebuild's
// names that nothing holds: what an interrupted rebuild left there (the
// user's own regular file of one name, empty or holding a block file's
// signature) is removed first; anything else (a symbolic link, a named
// pipe, a folder, another user's file, a file of the user's that no
// rebuild made) is left as it is and the next name is tried, so that it
// never keeps the index from being made again.
//
// The database's lock file (securedb/saving/files/lock_file.h) is held for the whole
// rebuild, so no other program works on the database meanwhile.
#ifndef TULMORA_SECUREDB_INDEX_REBUILD_H
#define TULMORA_SECUREDB_INDEX_REBUILD_H

#include <ctime>
#include <string>

#include "securedb/format/db_string.h"
#include "securedb/format/record.h"
#include "storage/folder_entry.h"
#include "storage/gx_object_database.h"
#include "storage/info_hog.h"
#include "storage/pass_progress.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// The clock the rebuild reads for the backup stamp, in seconds since 1970.
// The program uses the system clock; a test hands in its own to rebuild
// "within one second" at will. Null puts the system clock back; the previous
// clock is returned.
using RebuildClock = std::time_t (*)();
RebuildClock SetRebuildClock(RebuildClock clock);

// The index every database uses: 255 trees of node order 11.
inline constexpr int kRebuildTreeCount = 255;
inline constexpr int kRebuildNodeOrder = 11;

// Suffixes of the temporary file and of the backup of the old index; the
// backup suffix is followed by the local time (storage/local_time_stamp.h).
inline constexpr char kRebuildSuffix[] = ".rebuild";
inline constexpr char kBackupSuffix[] = ".backup-";

// The rebuild's names tried, ".rebuild" first.
inline constexpr int kRebuildNames = 9;

// Makes the new, empty owner-only file an index named index_name in folder
// is rebuilt into (see above): 0 with name (its name in folder) and made
// (its device and inode), or the error (EEXIST when every name is held).
// passed_over, when given, receives the first entry passed over, as its
// path and what it is ("... is a named pipe").
int MakeRebuildFile(const gxFolder& folder, const std::string& index_name, std::string& name,
                    gxEntry& made, std::string* passed_over = nullptr);

// Builds a new index file from the records of the data file of record's
// store, with the current database key (CurrentDatabaseKey) and the current
// cell case mode. The store must keep an index; record gives the class id of
// the records to index and is used to read them (its fields are replaced).
//
// The data file's blocks are walked from the first one; every block in use
// whose object header carries record's class id is read as a record, and its
// key (the title sealed anew under the current key, the record's address and
// the class id) is inserted into tree 0 of a new index file index_file_name
// (created or truncated, owner-only, revision 'E', tree_count trees of
// node_order). Blocks that are damaged or not in use are stepped over and the
// walk goes on at the next valid block header; a record that cannot be read
// is skipped.
//
// 1 when the new index was written and closed with every record read in it;
// 0 otherwise: the store keeps no index or has no data file, the file cannot
// be created, reading the data file fails, a record's title does not open
// with the current key (the index would lose it: a wrong key is refused this
// way), a key is refused (15 for a second record whose title compares equal),
// or the file cannot be written and closed. On 0 the new file may be left
// behind; the caller removes it.
//
// With a progress (pass_progress.h) the walk tells it the position reached
// of the data file's end-of-file address before every block and every
// window of a search through damaged bytes; when it answers false the
// build stops and returns kPassStopped (the new file may be left behind, as
// after a failure).
int BuildIndexFromData(InfoHog<DBString>& record, const char* index_file_name,
                       int tree_count = kRebuildTreeCount, int node_order = kRebuildNodeOrder,
                       const PassProgress* progress = nullptr);

// Rebuilds the index of the database whose data file is data_file_name (it
// must end in ".ehd", any case) with the database's key, and puts it in
// place of the old index, which is kept under its backup name.
//
// store is the database's open object database, or null: without one the
// pair is opened read/write for the rebuild and closed afterwards (a data
// file that does not exist is refused; an index that is missing is made
// empty first and becomes the backup; an index that is too damaged to be
// opened is replaced all the same). With a store, its index 0 is closed for
// the swap and opened again on the new (or, after a failure, the old) index
// file; no save may be open on the store.
//
// The key and the cell case mode (ignoring case) are current during the
// rebuild; the previous ones are put back afterwards.
//
// 0 on success: backup_name holds the backup's path. -1 on failure:
// backup_name is empty and message (replaced) says why:
//   "The database file name must end in .ehd"
//   the lock's reason (securedb/saving/files/lock_file.h), e.g. when another program has
//     the database open: nothing has been touched
//   the recovery's text when an interrupted save (a journal or a file-pair
//     swap left by a crash) cannot be finished first; without an open store
//     a waiting save is always finished before the rebuild
//   the engine's error text when the pair cannot be opened
//   "The index of " + data_file_name + " could not be rebuilt, the old index
//     is unchanged"
//   "Could not keep the old index as " + backup path (the backup name is
//     taken, e.g. by a rebuild in the same second; the old index is in place)
//   "Could not put the new index in place, the old index is " + backup path
//     (the old index is then moved back to its name)
//   "The index was rebuilt but could not be opened again"
// A progress is told as BuildIndexFromData tells it; when it stops the
// build, the rebuild ends as a failed build does (the old index unchanged,
// the ".rebuild" file removed, the message the same) with kPassStopped.
int RebuildIndex(const char* data_file_name, const SecureBuffer& key, gxObjectDatabase* store,
                 UString& backup_name, UString& message, const PassProgress* progress = nullptr);

#endif  // TULMORA_SECUREDB_INDEX_REBUILD_H

// The copy kept of an open database whose files another program took.
//
// When another program replaces, removes or rewrites in place the files of
// a database this program has open for writing, the database as this
// program had it (every change saved in it) lives on only in what this
// program holds: the open files (for a file renamed over or removed) and
// the records of its journal (for a file written over in place). Before
// those are given up they are copied into a new pair of files:
//
//   <folder>/<base>-kept-YYYYMMDD-HHMMSS[-n].ehd and .ehx
//
// base being the data file's name without its extension, the time local,
// "-2", "-3", ... added when the name is taken. The folders are tried in
// the caller's order (the database's own folder first, then the program's
// own folder under the home folder). The database's own folder is reached
// through the descriptor its data file was opened in (gxDatabase::
// OpenedFolder), and only while its path still leads there: one whose path
// leads elsewhere by now (renamed away and a link put in its place, a
// mount over it) is written no more, and the copy goes to the next folder.
// Another folder (the kept folder in the program's own folder) is reached
// from the folder above it, opened by its path, and made owner-only, with
// those above it, when missing; a symbolic link, or anything but a real
// folder of the user's, at its name takes no copy. The files are
// owner-only.
//
// A copy is never seen half made under its final names: it is written into
// a hidden folder beside them,
//
//   <folder>/.<base>-kept-YYYYMMDD-HHMMSS[-n]-<process id>-<mark>.unfinished/
//
// holding the two files under the database's own names (and, while the
// journal's records are laid over the copy, the journal as <data name> +
// ".jnl"). The folder is made and then reached only through its own
// descriptor (storage/folder_entry.h): its files are made, written and
// renamed out relative to it, so that a link put at its name while the
// copy runs is never followed (and is left there). Once both are written
// and flushed, a completion mark is written beside them, <data name> +
// ".whole", and flushed with the folder:
//
//   0   8  "TLMRKEPT"
//   8   4  file count n (1 or 2)
//   12 ... n entries: name length L (4 bytes, 1 to 255), the name, the
//          file's size (8 bytes), its fingerprint (gxFileFingerprint, two
//          8-byte lanes)
//   after  4  checksum: fold(JournalChecksum(the bytes before, their count,
//          seed = their count)), as a journal's (gx_journal.h)
//
// (every integer little-endian). Then the data file and then the index are
// renamed to their final names (a data file is whole without its index,
// which an open makes again), the folder is removed (while its name still
// holds it) and the parent folder flushed. The folder's mark
// (KeptCopyMachineMark) names the machine and its boot, so that what an
// interrupted copy left (the program ended during it) is settled only on
// the machine that made it, once its process provably ended
// (RemoveUnfinishedKeptCopies). A copy left there is whole only when
// proved: by its completion mark, whose files still hold the sizes and
// fingerprints it gives (a power cut may leave a file its size without its
// data, on file systems that keep sizes before data), or by the replay of
// its journal. One that is not is kept under a name that says so,
//
//   <folder>/<base>-kept-YYYYMMDD-HHMMSS[-n]-unproven.ehd (and .ehx)
//
// never removed; only what holds nothing of the records goes.
//
// For files changed in place (cut short, rewritten) the copy is built from
// what this program holds, never from what the other program left: the
// open files as they read now (every page their page caches still hold
// laid over the rest), then the last image of every page its own journal's
// committed saves wrote, each file sized as the last save left it. The
// journal is this program's own, so no proof that it fits the files is
// asked of it; the copy instead proves itself: every page no save of the
// journal wrote must hold what it held when the journal's first save began
// (the sum of their fingerprints, gx_journal.h). An index that fails is
// left out of the copy (an open makes it again). When the data file fails,
// another program's bytes cover pages this program cannot rebuild, in any
// folder: the journal's bytes are kept instead, as the record of this
// program's saves,
//
//   <folder>/<base>-kept-YYYYMMDD-HHMMSS[-n].ehd.jnl
//
// (owner-only, in the first of the folders that takes it).
#ifndef TULMORA_SECUREDB_SAVING_FILES_KEPT_COPY_H
#define TULMORA_SECUREDB_SAVING_FILES_KEPT_COPY_H

#include <string>
#include <vector>

#include "storage/gx_object_database.h"
#include "storage/ustring.h"

struct KeptCopyRequest {
  // The folders to write the copy into, in the order tried; an empty one
  // stands for the data file's own folder.
  std::vector<std::string> folders;
  // For files another program changed in place (cut short, rewrote): the
  // bytes of the journal as this program last wrote it (its saves since
  // the journal was last emptied), whose committed pages are laid over the
  // copy. Null: the open files are copied as they are (with the pages
  // their page caches hold).
  const std::vector<unsigned char>* journal = nullptr;
  // The data file was cut short (rather than written over): said so when
  // the copy cannot be rebuilt (NotRebuiltText).
  bool cut_short = false;
};

// Copies the database as the open files of object hold it. 0 with
// kept_data_path (the copy's data file); -1 with reason: for each folder
// tried, "Cannot write the copy " + its data file + ": " + the cause (as
// io_cause.h words it), joined by "; "; or "Cannot read the open database
// file " + path + ": " + cause. Nothing of a failed copy stays. When the
// database cannot be rebuilt (see above), not_rebuilt (when given)
// receives why ("another program's bytes now cover parts of " + path + "
// that this program's saves did not write and that it holds no copy of",
// NotRebuiltText), and the result is that of keeping the journal aside: 0
// with kept_data_path the kept journal, or -1 with reason ("Cannot write
// the kept journal " + path + ": " + cause, for each folder, joined by
// "; ").
int KeepOpenDatabaseCopy(gxObjectDatabase* object, const KeptCopyRequest& request,
                         UString& kept_data_path, UString& reason,
                         UString* not_rebuilt = nullptr);

// Settles, in folder, what interrupted copies of the database whose data
// file is data_path left (an empty folder stands for the data file's own;
// an empty data_path for every database's copies). The folder and every
// name in it are reached through storage/folder_entry.h: nothing is
// followed, and only real folders and regular files of the user's are
// touched. Only the unfinished folders of this machine whose process
// provably ended are settled (see KeptCopyMachineMark); another machine's
// and a running process's are left as they are. Of those settled:
//   - a copy proved whole (by its completion mark; or its journal's pages,
//     when the copy ended while laying them over, replayed, which proves
//     itself through the folder's descriptor) is finished: the data file is
//     renamed to the copy's final name (or one with "-n" added when that is
//     taken), with its index when proved (else an open makes the index
//     again from the records); its final data path goes to finished;
//   - a copy whose data file is not proved whole but holds bytes is kept:
//     renamed, with its index, to the final name with "-unproven" added,
//     which goes to finished too (FinishedKeptCopyText says which);
//   - a copy whose data file was named already gets its proved index
//     beside it (also counted as finished);
//   - what holds nothing of the records (no data file, or an empty one) is
//     removed.
// A folder holding anything but the copy's own regular files is left, and
// so is one whose journal does not prove the files. Earlier builds named
// the folder ".<base>-<process id>.unfinished", without the mark: such a
// folder may be another machine's, so it is never removed, and one holding
// a journal is left as it is; but unless its process runs on this machine,
// a data file in it (with its index) is kept as unproven as above, the
// folder then removed only when nothing is left in it. The number removed.
int RemoveUnfinishedKeptCopies(const std::string& folder, const std::string& data_path,
                               std::vector<std::string>* finished = nullptr);

// Why the database as this program had it cannot be rebuilt from what it
// holds: "another program's bytes now cover parts of " + path + " that this
// program's saves did not write and that it holds no copy of"; for a file
// cut short: "another program cut " + path + " short, and parts of it that
// this program's saves did not write were cut off with it; this program
// holds no copy of them".
UString NotRebuiltText(const std::string& data_path, bool cut_short);

// What the user is told of a copy finished by RemoveUnfinishedKeptCopies:
// "A copy of a database that this program was keeping when it ended was
// whole; it was finished under the name " + path + ". It holds the database
// as the program had it then; open it to see what it holds."; for one kept
// as unproven: "A copy of a database that this program was keeping when it
// ended could not be proved whole: the program or the computer stopped
// before the copy was finished. It was kept under the name " + path + ",
// which says so. Parts of it may be missing or empty; open it only to look
// for records that the database lacks."
std::string FinishedKeptCopyText(const std::string& kept_data_path);

// This machine's mark in the name of an unfinished folder: 8 hex digits of
// a hash of the machine's id (/etc/machine-id; else the D-Bus machine id,
// else the host name), 8 of the boot id (/proc/sys/kernel/random/boot_id)
// and 8 of the process-id namespace (/proc/self/ns/pid); "0" digits for a
// part that cannot be read (such a copy is never taken as ended).
std::string KeptCopyMachineMark();

// Reads the journal file whole (for KeptCopyRequest::journal). False when
// it cannot be read; an absent file gives true and no bytes.
bool ReadJournalImage(const char* journal_path, std::vector<unsigned char>& bytes);

#endif  // TULMORA_SECUREDB_SAVING_FILES_KEPT_COPY_H

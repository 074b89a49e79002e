// Replacing a database's file pair by a new pair, safe against a crash at
// any moment, and finishing a replacement that a crash interrupted.
//
// Files beside a database whose data file path (extension included) is P,
// for a change name C (".change", ".v2-upgrade", ".remove-user", ".rekey"):
//
//   P with its extension replaced by C + ".ehd"   replacement data file
//   P with its extension replaced by C + ".ehx"   replacement index file
//   replacement data file + ".swap"               swap marker: while it exists
//                                                 the replacement pair is being
//                                                 moved over the database and
//                                                 must be finished
//   swap marker + ".tmp"                          the marker being written
//
// The swap marker's content is exactly the line
// "TLMR file replacement in progress" followed by LF (34 bytes); only its
// existence is ever tested.
//
// A swap runs: flush the new pair; write the temporary marker; durably rename
// it to the swap marker; durably rename the new index over the index file;
// durably rename the new data over the data file; remove the marker. A crash
// before the marker exists leaves the old pair untouched (the leftovers are
// not touched by recovery); a crash after it leaves the marker, and the next
// open moves whichever replacement files remain over the pair.
//
// These names lie in the database's folder, which others may write: every
// one of them is reached through that folder, opened once, and never
// followed (folder_entry.h). Only a regular file of the user's is flushed,
// renamed, replaced by a rename or removed; recovery moves a replacement
// file, and heeds a marker, only when it is the user's own regular file
// that has no other name and that nobody else can write. Anything else at one of these names (a
// symbolic link, a named pipe, a folder, another user's file) is left
// alone, and the text that reports the refusal names it: path + " " + what
// is there ("is a symbolic link", "belongs to another user", "can be
// written by others", ...; gxEntryNotOursText).
#ifndef TULMORA_SECUREDB_FILE_PAIR_SWAP_H
#define TULMORA_SECUREDB_FILE_PAIR_SWAP_H

#include <cstddef>

#include "storage/ustring.h"

// The change names, in the order recovery tries them.
inline constexpr const char* kChangeNames[] = {".change", ".v2-upgrade", ".remove-user", ".rekey"};
inline constexpr std::size_t kChangeNameCount = 4;
// The line written into a swap marker.
inline constexpr char kSwapMarkerText[] = "TLMR file replacement in progress\n";

// The replacement data file of the change: data_path with its extension
// replaced by change + ".ehd"; and the replacement index file (".ehx").
UString ReplacementDataPath(const char* data_path, const char* change);
UString ReplacementIndexPath(const char* data_path, const char* change);
// The swap marker of a replacement data file: + ".swap"; and the temporary
// marker: + ".swap.tmp".
UString SwapMarkerPath(const char* replacement_data_path);
UString TemporarySwapMarkerPath(const char* replacement_data_path);

// For a database's own files, through their folder (folder_entry.h): opens
// the regular file at name for writing, flushes it to the device and
// closes it. Nothing at the name is followed or waited on. 0 on success;
// non-zero (errno set) when it cannot be opened for writing or is no
// regular file (ELOOP a symbolic link, EISDIR a folder, ENXIO a named pipe
// or device), or cannot be flushed.
int FlushFileByName(const char* name);

// True when the regular file at name can be opened for reading and writing
// (reached as for FlushFileByName: a symbolic link, a named pipe or a
// folder there gives false).
bool CanOpenFile(const char* name);

// True when name, reached through its folder without following its last
// step, is a regular file owned by this process's user and writable by
// nobody else: the only kind of leftover (journal, swap marker, replacement
// file) that recovery acts upon.
bool IsPrivateRecoveryFile(const char* name);

// Durable rename, through the folders of from and to (folder_entry.h):
// flushes from, which must be the user's own regular file (error "Cannot
// flush " + from + " to disk"), ends the process with exit code 137 when
// VOSKET_TEST_CRASH_BEFORE_RENAME is exactly "1", then moves from to to,
// replacing only a regular file of the user's there, and flushes the
// folders (error "Cannot rename " + from + " to " + to). An error goes on
// with ": " + the path of the entry that stopped it + " " + what that entry
// is, when an entry not the user's own regular file stopped it ("...: /f/db.ehx is a
// folder"); else with ": " and the cause (io_cause.h) when the system told
// one. 0 or -1; the error text replaces the caller's text (emptied on
// success).
int DurableRename(const char* from, const char* to, UString& error);

// Moves the new pair over the target pair as described above. 0, or -1 with
// the error text replacing the caller's:
//   "Cannot flush " + new data + " to disk"  the new pair cannot be flushed
//   "Cannot create " + temporary marker      the marker cannot be written
//                                            (a leftover of the user's own
//                                            is replaced); or + ": it " +
//                                            what is there when something
//                                            else has its name (left alone:
//                                            "...: it is a named pipe")
// (each with ": " and the cause when the system told one; a flush refused
// for the file's kind or owner ends as a durable rename's does)
//   a durable rename's text                  a rename failed; when it was
//                                            the data rename, the marker stays
//                                            and the next open finishes it
int SwapInDatabaseFiles(const char* data_target, const char* index_target, const char* new_data,
                        const char* new_index, UString& error);

// Finishes every interrupted replacement of the database data_path (index
// file: data_path with ".ehx"), trying the change names in order. A swap
// marker is the program's own only when it is a regular file of this
// user's, of a single name, that nobody else can write, holding exactly
// kSwapMarkerText; the replacement files are used only when they are such
// files too. Anything else at those names is never followed, moved or
// removed:
//   0: nothing waiting, or all finished; each finished change appends (after
//      "; " when the text is not empty) "finished an interrupted change (" +
//      name without its dot + ") of " + data_path;
//   1: text replaced by data_path + ": an interrupted change (" + name +
//      ") is waiting to be finished, open the database with write access"
//      (the data or index file cannot be opened for reading and writing);
//      or, nothing changed, by EntryInTheWayText (entry_in_the_way.h) of
//      the marker that is not the program's own (role "the mark of an
//      interrupted change (" + name + ") of " + data_path: it cannot be
//      told whether a change was interrupted) or of a replacement file
//      that is not the user's own (role "a file of an interrupted change
//      (" + name + ") of " + data_path), read_only_reason receiving
//      EntryInTheWayReason: the database opens read-only as its files are;
//  -1: text replaced by the failing rename's text.
int FinishInterruptedChange(const char* data_path, UString& text,
                            UString* read_only_reason = nullptr);

// True when anything has the name of a swap marker of any of the change
// names (not followed: what it is, recovery tells).
bool HasInterruptedChange(const char* data_path);

#endif  // TULMORA_SECUREDB_FILE_PAIR_SWAP_H

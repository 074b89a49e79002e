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

// Opens the file for writing, flushes it to the device and closes it. 0 on
// success; non-zero (errno set) when it cannot be opened for writing or
// flushed.
int FlushFileByName(const char* name);

// True when the file can be opened for reading and writing.
bool CanOpenFile(const char* name);

// True when name is a regular file (not a symbolic link) owned by this
// process's user and writable by nobody else: the only kind of leftover
// (journal, swap marker, replacement file) that recovery acts upon.
bool IsPrivateRecoveryFile(const char* name);

// Durable rename: flushes from (error "Cannot flush " + from + " to disk"),
// ends the process with exit code 137 when VOSKET_TEST_CRASH_BEFORE_RENAME
// is exactly "1", then moves from to to, replacing an existing file, and
// flushes the folder (error "Cannot rename " + from + " to " + to). Each
// error is followed by ": " and the cause (io_cause.h) when the system told
// one. 0 or -1; the error text replaces the caller's text (emptied on
// success).
int DurableRename(const char* from, const char* to, UString& error);

// Moves the new pair over the target pair as described above. 0, or -1 with
// the error text replacing the caller's:
//   "Cannot flush " + new data + " to disk"  the new pair cannot be flushed
//   "Cannot create " + temporary marker      the marker cannot be written,
//                                            or something not the user's
//                                            own regular file has its name
//                                            (left alone; a leftover of the
//                                            user's own is replaced)
// (each with ": " and the cause when the system told one)
//   a durable rename's text                  a rename failed; when it was
//                                            the data rename, the marker stays
//                                            and the next open finishes it
int SwapInDatabaseFiles(const char* data_target, const char* index_target, const char* new_data,
                        const char* new_index, UString& error);

// Finishes every interrupted replacement of the database data_path (index
// file: data_path with ".ehx"), trying the change names in order:
//   0: nothing waiting, or all finished; each finished change appends (after
//      "; " when the text is not empty) "finished an interrupted change (" +
//      name without its dot + ") of " + data_path;
//   1: text replaced by data_path + ": an interrupted change (" + name +
//      ") is waiting to be finished, open the database with write access"
//      (the data or index file cannot be opened for reading and writing);
//  -1: text replaced by the failing rename's text; or, with nothing changed,
//      by data_path + ": an interrupted change (" + name + ") was not
//      finished: " + file + " belongs to another user or can be written by
//      others. Nothing was changed; remove it if you did not expect it" when
//      the marker or a replacement file is not this user's own.
int FinishInterruptedChange(const char* data_path, UString& text);

// True when a swap marker exists for any of the change names.
bool HasInterruptedChange(const char* data_path);

#endif  // TULMORA_SECUREDB_FILE_PAIR_SWAP_H

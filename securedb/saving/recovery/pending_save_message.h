// What the user is told about a database whose journal holds saved changes
// that cannot be written into its files now.
//
// A journal beside the database (data path + ".jnl") holds changes that
// were saved: their commit records are durable. Opening the database
// writes them in (save_recovery.h). When that cannot be done, the files
// lack changes the user saved, and the database MAC, written with them,
// may not match what the files hold: that is no sign of tampering, and the
// user is told what waits and what to do instead. One text for every place
// that meets such a journal.
#ifndef TULMORA_SECUREDB_SAVING_PENDING_SAVE_MESSAGE_H
#define TULMORA_SECUREDB_SAVING_PENDING_SAVE_MESSAGE_H

#include <string>
#include <vector>

#include "storage/ustring.h"

// Why the waiting changes cannot be written in.
enum class PendingSaveCause {
  // The database files or the journal cannot be opened for writing (detail:
  // empty, or the reason).
  kCannotWrite,
  // Writing them in failed (detail: the reason).
  kReplayFailed,
  // A database file is a symbolic link, through which nothing is written
  // (detail: the file).
  kLinkedFile,
  // The journal was written by a later version of the program, whose form
  // this one does not know (detail: empty).
  kLaterVersion,
  // They cannot be written in (detail: which file cannot be written, and
  // why), and the files without them do not agree with each other (part
  // of the changes reached them): the database cannot be opened until they
  // can be written in.
  kCannotOpenUntilWritable,
};

// The message: the database has saved changes waiting to be written into
// it, where they are, why they are not written in, and what to do. Ends
// with what happens to the open now: not opened after a failed replay or
// while part of the changes reached the files, read-only for the others.
UString PendingSaveMessage(const char* data_path, PendingSaveCause cause, const UString& detail);

// What the user is told once saved changes that waited in a journal were
// written into the database at data_path, wherever that happens (at the
// open, or at a save of the open database): "finished a save of " +
// data_path + " that was interrupted". When the save went into the data
// file alone because the index beside it was not the one it was written
// with (IndexLeft), what becomes of the index follows: "; its index was
// missing and is made again from the records" or "; its index did not
// match the database and is made again from the records".
enum class IndexLeft { kNo, kMissing, kNotMatching };
UString SaveFinishedText(const char* data_path, IndexLeft index = IndexLeft::kNo);

// The paths a journal's header gives (gxJournal::ReadPaths: 1 or 2 of
// them). False when the file cannot be read or its header is not valid.
bool ReadJournalFileNames(const char* journal_path, std::vector<std::string>& names);

// Those paths joined for reading ("a and b"); empty when they cannot be
// read.
UString JournalFileNames(const char* journal_path);

#endif  // TULMORA_SECUREDB_SAVING_PENDING_SAVE_MESSAGE_H

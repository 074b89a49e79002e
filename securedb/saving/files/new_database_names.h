// The names a new database takes in its folder, looked at before anything
// is made, and what a create that failed made there.
//
// A new database whose data file is D (folder/name.ehd) makes D, its index
// (D with ".ehx"), its lock file (D + ".lock") and, while it saves, its
// journal (D + ".jnl"); the marks of an unfinished change (file_pair_swap.h)
// at its name would be taken for its own by the next open. Every one of
// these names is looked at through the folder (storage/folder_entry.h,
// never followed) before the create makes anything. The database is made
// only when nothing has any of them, or the user's own lock file (a regular
// file of a single name: an earlier database of the name left it, as lock
// files are never removed; it is used as it is, never written). Whatever
// has a name stays as it was, and the user is told what and where.
//
// A create that fails removes what it made, and only that: a name counts as
// made when nothing had it at the look and the user's own regular file of a
// single name has it at the note; that file (its device and inode) is
// removed while the name still holds it. The journal comes and goes with
// each save, so it is noted again at the removal.
#ifndef TULMORA_SECUREDB_SAVING_FILES_NEW_DATABASE_NAMES_H
#define TULMORA_SECUREDB_SAVING_FILES_NEW_DATABASE_NAMES_H

#include <string>

#include "storage/folder_entry.h"

// What the look found in the way of a new database.
enum class NewDatabaseTaken {
  kNothing,   // the database can be made
  kDatabase,  // the user's own regular file has the data file's name
  kJournal,   // the user's own journal file has the journal's name (an
              // earlier database's: see StaleJournalOf)
  kOther,     // anything else at one of the names (TakenText says what)
};

class NewDatabaseNames {
 public:
  // The names, in the order they are looked at and said (the marks: one
  // for each change name of file_pair_swap.h).
  enum Name { kData, kIndex, kLock, kJournal, kFirstChangeMark, kNameCount = kFirstChangeMark + 4 };

  // Opens the folder of data_path (a path with the data file's extension)
  // and looks at every name. 0, or the error of opening the folder
  // (nothing is looked at then: FolderText says it).
  int Look(const std::string& data_path);
  // "The folder " + folder + " cannot be opened: " + the cause.
  std::string FolderText(int error) const;

  // What the look found first in the way (in the order of the names).
  NewDatabaseTaken Taken() const;
  // For kOther and kJournal: "The name is taken: " + path + " " + what is
  // there ("is a symbolic link", "is a named pipe", "is a folder", "belongs
  // to another user", "is a second name of a file kept elsewhere",
  // "already exists" for the user's own file, "holds a journal" + (" written
  // for the database " + the path its header names)) + ", it was left as it
  // was. Choose another name, or move it out of the folder." Empty for
  // kNothing and kDatabase.
  std::string TakenText() const;

  // Notes which names the create has made so far (see above).
  void NoteMade();
  // What another has put at a name since the look, for a step that failed
  // because of it: path + " " + what is there + ", it was left as it was";
  // empty when nothing did.
  std::string CameSince() const;
  // Removes every file the create made (noting the journal first), the lock
  // file last, and flushes the folder.
  void RemoveMade();

  const std::string& PathOf(Name name) const { return paths_[name]; }

 private:
  // What stops the entry at name from being used: empty when nothing.
  std::string WordsFor(Name name, const gxEntry& entry) const;

  gxFolder folder_;
  std::string paths_[kNameCount];
  std::string names_[kNameCount];
  gxEntry before_[kNameCount];
  gxEntry made_[kNameCount];
  bool is_made_[kNameCount] = {};
};

// The path of the database the journal at journal_path was written for, as
// its header names it first; empty when the header cannot be read.
std::string StaleJournalOf(const std::string& journal_path);

#endif  // TULMORA_SECUREDB_SAVING_FILES_NEW_DATABASE_NAMES_H

// Notes to the user about one database that must reach them even when the
// program ends before it could show them: an import that the lock or a
// close stopped and undid is said at once when the program stays open, and
// otherwise at the next unlock of that database.
//
// A note is kept in database_notes.txt beside the configuration file (owner
// only, replaced whole on every change) from the moment it is made until it
// has been shown: one line a note, the database's data file path, a TAB and
// the text, with backslash, TAB, LF and CR written as \\, \t, \n and \r.
// Notes name files and counts, never a secret.
//
// Paths are compared in their real form (symbolic links and ".." resolved)
// while the file exists, else as absolute paths.
#ifndef TULMORA_APPSERVICES_DATABASE_NOTES_H
#define TULMORA_APPSERVICES_DATABASE_NOTES_H

#include <string>
#include <vector>

class wxWindow;

// The notes file in use (empty without a configuration file: then notes
// live only as long as the process).
std::string DatabaseNotesPath();

// Keeps a note for the database whose data file is database_path. 0, or -1
// when it could not be written down (it is then kept in memory only).
int KeepDatabaseNote(const std::string& database_path, const std::string& text);
// The notes kept for the database, oldest first, which are removed.
std::vector<std::string> TakeDatabaseNotes(const std::string& database_path);
// Shows every note kept for the database in a message box each, and removes
// them. The number shown.
int ShowDatabaseNotes(wxWindow* parent, const std::string& database_path);

#endif  // TULMORA_APPSERVICES_DATABASE_NOTES_H

// Notes to the user that must reach them even when the program ends before
// it could show them: an import that the lock or a close stopped and undid
// (said at once when the program stays open, else at the next unlock of
// that database), a copy of a database kept while the program was ending,
// a database whose files this program still held when it ended (said at
// the next start).
//
// A note is kept in database_notes.txt beside the configuration file (owner
// only, replaced whole on every change) from the moment it is made until
// its box has been shown and closed: one line a note, four fields split by
// TAB: when it is shown ("unlock" or "start"), its id, the database's data
// file path, and the text; backslash, TAB, LF and CR are written as \\, \t,
// \n and \r. A line of the first form (path TAB text) is an "unlock" note.
// Notes name files and counts, never a secret.
//
// The id names the process that kept the note so that no other process is
// taken for it: its process id, a serial and the time, then the boot
// (/proc/sys/kernel/random/boot_id), the process's start time (field 22 of
// /proc/<pid>/stat) and its PID namespace, joined by "-". A process id
// alone repeats: after a reboot, and in every new PID namespace (sandboxes
// and containers give the program the same small id each run). A note for
// the next start is shown once that process has ended: a note of another
// boot at once; of this boot, once no process of its PID namespace with its
// start time runs (its id there, in this process's own namespace). A note
// of an earlier build, whose id has only the first three parts, is judged
// by the process id alone.
//
// The file is changed and written back under a lock (an OFD lock on
// database_notes.txt.lock beside it), so that two running programs never
// lose each other's notes; temporary files an interrupted write left are
// removed under that lock. It is read without the lock: it is only ever
// replaced whole. The lock is tried for about 2 s, never waited for without
// end (any process of the user may hold it); still held then, the file is
// not written, as when it cannot be written. The file, its lock and the
// temporaries are reached relative to their folder, opened once for each
// reading or change, never following a link at their names. A note is
// removed only after its box was closed. A file that cannot be written
// (or whose lock another program keeps) is said once in the status window;
// the notes then live in memory for this run, and a note already shown is
// not shown again in it.
//
// Paths are compared in their real form while the file exists (the links
// along its folder and ".." resolved, a link at the data file's own name
// not followed), else as absolute paths.
#ifndef TULMORA_APPSERVICES_DATABASE_NOTES_H
#define TULMORA_APPSERVICES_DATABASE_NOTES_H

#include <string>
#include <vector>

class wxWindow;

// The notes file in use (empty without a configuration file: then notes
// live only as long as the process).
std::string DatabaseNotesPath();

// Keeps a note shown at the next unlock of the database whose data file is
// database_path. 0, or -1 when it could not be written down (it is then
// kept in memory only).
int KeepDatabaseNote(const std::string& database_path, const std::string& text);
// Keeps a note shown at the next start of the program (once the process
// that kept it has ended). Its id, for RemoveDatabaseNote.
std::string KeepStartNote(const std::string& database_path, const std::string& text);
// Removes the note of that id (nothing when there is none).
void RemoveDatabaseNote(const std::string& id);

// The notes kept for the next unlock of the database, oldest first, which
// are removed.
std::vector<std::string> TakeDatabaseNotes(const std::string& database_path);
// Shows every note kept for the next unlock of the database in a message
// box each, removing each once its box was closed. The number shown.
int ShowDatabaseNotes(wxWindow* parent, const std::string& database_path);
// At the start of the program: shows the notes kept for the next start by
// processes that have ended, and the notes of databases whose data file no
// longer exists (no unlock would ever show them), in a message box each,
// removing each once its box was closed. The number shown.
int ShowStartNotes(wxWindow* parent);

#endif  // TULMORA_APPSERVICES_DATABASE_NOTES_H

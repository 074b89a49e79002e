// The CSV import: reads a CSV file (the program's own export, a filled-in
// template, or a file from another program) into an open database, one
// record per row.
//
// A row whose title is already stored asks the host what to do: update the
// stored record, skip the row, update every such record from now on without
// asking, or quit. An update replaces the whole stored record by the row: a
// cell empty in the row empties that field, and so do the fields after the
// row's last one.
//
// The whole import is one undoable action ("Import") and one crash-safe save
// (BatchChangeScope): after a crash the database holds all of it or none of
// it, and one Undo removes it. The file is read into wiped memory and
// checked whole before anything is written; the rows are then sealed into
// cells in batches spread over threads, written in file order (each looked
// up by its title first, so a title twice in the file meets the question
// too). The undo step keeps no text of a row: only the sealed title of each
// record written and each record replaced as it was stored
// (UndoHistory::PushStored). Status and progress lines are written in
// batches (the closing report in one), the event loop runs about every
// kCsvImportYieldMs (sooner when 256 monitor lines are held back; at once
// when the check and the writing begin), also during the long end of the
// save (SaveEventsScope, crash_safe_save.h) and once after it, and the
// grid is filled once at the end. Row and field texts are secret strings,
// wiped as soon as they are sealed.
//
// What the import cannot take whole it says, line by line, at the end
// (status window lines beginning "WARNING: " and one message box):
// - a damaged line (longer than 65,535 characters or holding a NUL) stops
//   the import before it changes anything;
// - so does a file that is not laid out as this program reads it: a first
//   line naming other columns, or rows of more than 8 fields (csv_layout.h);
//   the message box names what the first line names and what is wrong with
//   it, this program's column order and the fields the file's rows have,
//   the status window the lines;
// - a row whose title, password or previous password does not fit a field
//   is not imported (a secret is never cut);
// - any other field that does not fit is cut at the last whole UTF-8
//   character that fits;
// - a row with text but no title, and a line whose quoted field is never
//   closed or is badly formed (read on its own), are listed too, with what
//   is wrong with it.
// A failure to store a row undoes the whole import: the database is left as
// it was.
//
// A record built from a row has 9 fields: field 0 the title cell (the row's
// first field, trimmed unless it was quoted), fields 1 to 7 a cell for each
// non-empty field of the row and empty otherwise, the ninth always empty.
// The passwords and the notes are stored exactly as the file holds them,
// white space at their ends kept, quoted or not; the other fields lose the
// white space at their ends when written without quotes (csv_row.h).
//
// An import stopped because its database is going away (the lock, closing
// its window or the program) is undone whole: its save is rolled back and
// its undo action dropped, so that the database holds none of the file, as
// before the import, and never a part of it that nobody asked for. The
// result says how many rows had been imported when it stopped; the window
// layer tells the user (csv_commands.h). This holds up to the start of the
// save's commit, the database MAC's walk at the end included; a stop asked
// for once the commit is under way (its flush, the write-back) finds the
// import saved whole: the result says so (saved_at_stop), the grid is not
// filled again, and the window layer tells the user that it was saved. So
// does a stop asked for while the grid is filled again after the save.
//
// Every import that kept something, also one quit by the user, logs the
// access event "import" with the counts of what it kept.
#ifndef TULMORA_OUTPUT_CSV_CSV_IMPORT_H
#define TULMORA_OUTPUT_CSV_CSV_IMPORT_H

#include <cstddef>
#include <cstdint>

#include "output/csv/csv_row.h"
#include "output/exchange/exchange_host.h"
#include "securedb/undo/undo_history.h"
#include "storage/gx_object_database.h"
#include "storage/secure_buffer.h"

// The open database to import into, as the document holds it.
struct CsvImportTarget {
  gxObjectDatabase* db = nullptr;  // open for writing, registered for saving
  const SecureBuffer* key = nullptr;  // the database's key
  CsvLabels labels;                // the database's field labels
  UndoHistory* history = nullptr;  // the document's undo history (may be null)
};

// The largest import file read; a larger one is refused as too large.
inline constexpr std::uint64_t kCsvImportMaxFileBytes = 256u * 1024 * 1024;
// Fields of a record that the import writes.
inline constexpr unsigned kCsvImportRecordFields = 9;
// The event loop runs when this many milliseconds passed since it last ran.
inline constexpr int kCsvImportYieldMs = 25;
// Rows whose cells are sealed in one batch, at most; a batch is sized from
// the last one's time to take about kCsvImportSealMs (the events do not
// run inside a batch), starting at kCsvImportFirstSealRows and never below
// kCsvImportLeastSealRows.
inline constexpr int kCsvImportSealRows = 512;
inline constexpr int kCsvImportFirstSealRows = 64;
inline constexpr int kCsvImportLeastSealRows = 16;
inline constexpr int kCsvImportSealMs = 10;
// Up to this many changed records the grid gets their rows one by one;
// more, and it is filled anew from the database once.
inline constexpr int kCsvImportGridRows = 64;

// How an import ended.
enum CsvImportEnd {
  kCsvImportNotStarted = 0,  // ended before anything changed (file, no rows)
  kCsvImportCompleted = 1,   // every row read
  kCsvImportQuit = 2,        // the user chose "Quit this import"
  kCsvImportStopped = 3,     // the host asked to stop (database going away): undone whole
  kCsvImportDamaged = 4,     // a damaged line: ended before anything changed
  kCsvImportFailed = 5,      // a row could not be stored: the import was undone
  kCsvImportOtherLayout = 6, // other columns or more fields (csv_layout.h): ended before anything changed
};

struct CsvImportResult {
  CsvImportEnd end = kCsvImportNotStarted;
  int rows = 0;     // rows read
  int expected = 0; // rows the pre-pass counted
  int added = 0;
  int updated = 0;
  int refused = 0;   // rows not imported because a title or password did not fit
  int cut = 0;       // fields cut to fit
  int reported = 0;  // lines of the closing report
  // kCsvImportStopped: the rows imported (added or updated) before the
  // stop, all taken out again (added and updated are then 0); and whether
  // taking them out failed (the database may then hold some of them).
  int undone = 0;
  bool undo_failed = false;
  // A stop (the lock, a close) asked for while the import's save was
  // committing or writing back: the import is saved whole, and the grid
  // was not filled again (its window closes).
  bool saved_at_stop = false;
};

// Imports the file at path, from opening it on: the status window line
// "Importing database from: " + path; "Error opening the import text
// file!\n Exiting the import operation" when it cannot be opened; "The import
// text file " + path + " " + what it is + ", not a file: nothing was
// read.\n Exiting the import operation" when the path leads to no regular
// file ("is a named pipe", "is a device", "is a folder", "is a symbolic link
// to a named pipe", "is a symbolic link that leads to nothing", "is a
// symbolic link of another user's"; refused before anything is opened or
// read, never waited on: a symbolic link of the user's own is followed,
// nothing else at the name is); "The import
// text file is too large: ..." with its size and the limit when it has more
// than kCsvImportMaxFileBytes; "The import
// file does not contain any entries!\n Exiting the import operation" when no
// row would import. Progress goes to the host's event monitor, per-row lines
// and the summary to its status window. The database key is installed as the
// current key (and titles compare ignoring ASCII case) for every cell
// operation, again after each time the event loop ran. Returns how it ended.
CsvImportResult ImportCsvFile(const char* path, const CsvImportTarget& target, ImportHost& host);

// The import of a CSV text already in memory (length bytes; the caller
// wipes it), from the pre-pass on: everything ImportCsvFile does after
// reading the file, without a window (the host may be any ImportHost).
CsvImportResult ImportCsvText(const char* text, std::size_t length, const CsvImportTarget& target,
                              ImportHost& host);

#endif  // TULMORA_OUTPUT_CSV_CSV_IMPORT_H

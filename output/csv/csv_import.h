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
// it, and one Undo removes it. Each row that changes the database has its own
// inner save and its undo step. The file is read twice (a counting pre-pass,
// then the import), each row through one reused 65,536-byte line buffer;
// rows and field texts are wiped as soon as they are sealed into cells.
//
// A record built from a row has 9 fields: field 0 the title cell (the row's
// first field, trimmed), fields 1 to 7 a cell for each non-empty field of the
// row and empty otherwise, the ninth always empty.
//
// Every import, also one quit by the user or stopped because its database is
// going away, logs the access event "import" with the counts of what it kept.
#ifndef TULMORA_OUTPUT_CSV_CSV_IMPORT_H
#define TULMORA_OUTPUT_CSV_CSV_IMPORT_H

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

// Fields of a record that the import writes.
inline constexpr unsigned kCsvImportRecordFields = 9;

// How an import ended.
enum CsvImportEnd {
  kCsvImportNotStarted = 0,  // ended before anything changed (file, no rows)
  kCsvImportCompleted = 1,   // every row read
  kCsvImportQuit = 2,        // the user chose "Quit this import"
  kCsvImportStopped = 3,     // the host asked to stop (database going away)
};

struct CsvImportResult {
  CsvImportEnd end = kCsvImportNotStarted;
  int rows = 0;     // rows read
  int expected = 0; // rows the pre-pass counted
  int added = 0;
  int updated = 0;
};

// Imports the file at path, from opening it on: the status window line
// "Importing database from: " + path; "Error opening the import text
// file!\n Exiting the import operation" when it cannot be opened; "The import
// file does not contain any entires!\n Exiting the import operation" when no
// row would import. Progress goes to the host's event monitor, per-row lines
// and the summary to its status window. The database key is installed as the
// current key (and titles compare ignoring ASCII case) for every cell
// operation, again after each time the event loop ran. Returns how it ended.
CsvImportResult ImportCsvFile(const char* path, const CsvImportTarget& target, ImportHost& host);

#endif  // TULMORA_OUTPUT_CSV_CSV_IMPORT_H

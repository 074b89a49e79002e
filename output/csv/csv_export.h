// The CSV export and the CSV template.
//
// Export file, in this order:
// 1. header line: each of the database's 8 field labels encoded as a field
//    (AppendCsvField, comma, nothing stripped) and each followed by a comma, so
//    the line ends with a comma after the eighth label; then LF;
// 2. one empty line (LF);
// 3. one line per record: field 0 encoded (also when empty, so an empty
//    title gives a line that starts with the comma); then for each of fields
//    1 to 7 a comma and the field encoded, or a comma and a single space
//    when the record has no such field, the field is not one cell, or the
//    cell is empty or does not open; then LF.
// The file is created readable and writable by its owner only (it holds
// every password in clear), is written in one piece from one in-memory text
// through a new file renamed over the target (WriteWholeFile), and the
// in-memory text is wiped whether the write succeeded or not.
//
// Template file: one line of the 8 labels, each encoded as a field as in
// the header line (quoted when it holds a comma, a double quote, a line
// break or a TAB, or has white space at an end), separated by commas, no
// comma after the last, then LF.
//
// Neither writes over a file of an open database (open_database_target.h).
#ifndef TULMORA_OUTPUT_CSV_CSV_EXPORT_H
#define TULMORA_OUTPUT_CSV_CSV_EXPORT_H

#include <vector>

#include "output/csv/csv_row.h"
#include "output/exchange/exchange_host.h"
#include "storage/disk_file.h"
#include "storage/gx_dlist.h"
#include "storage/gx_object_database.h"
#include "storage/le_int.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// The open database to export, as the document holds it.
struct CsvExportSource {
  gxObjectDatabase* db = nullptr;
  const SecureBuffer* key = nullptr;  // the database's key
  CsvLabels labels;                   // the database's field labels
};

// A walk of the title index that passes the stored key count by more than
// this many entries means the index is damaged.
inline constexpr int kIndexWalkSlack = 1024;

// The export lets the event loop run when this many milliseconds of the
// host's clock (ExchangeHost::ClockMs) have passed since it last ran.
inline constexpr int kCsvExportYieldMs = 25;

// Empties list and appends the address of every record in the title index's
// key order, letting the event loop run after the first entry and then
// every kCsvExportYieldMs; the number of addresses. A walk that passes the
// index's key count by more than kIndexWalkSlack shows "The database index
// file is damaged, use File/Rebuild index" and stops there.
int BuildCsvAddressList(const CsvExportSource& source, gxDList<LEInt64>& list,
                        ExchangeHost& host);

// The export list: the display list as it is when it holds addresses (the
// records a search found, in its order), else filled from the title index.
// Status bar field 0 says "Building the export list..." meanwhile. Returns
// the total to export.
int PrepareCsvExportList(const CsvExportSource& source, gxDList<LEInt64>& list,
                         ExchangeHost& host);

// Appends the header line and the empty line to text.
void AppendCsvExportHeader(const CsvLabels& labels, UString& text);
// Appends the record's line to text (cells opened with the current key),
// letting the host's event loop run before each field when there is one.
void AppendCsvExportRecord(const InfoHog<DBString>& record, UString& text, ExchangeHost* host);

// Exports the records of list (total as PrepareCsvExportList gave it) to
// path: "Exporting database to: " + path, the event monitor's progress
// ("Exporting database...", "Exported %d out of a %d objects"), the file
// written in one piece, then "Exported " + count + " objects." and the
// completion lines, or "Could not write to: " + path and a message box with
// the reason. A record that cannot be read, or whose title is not one cell,
// is left out without a line. Records are read in groups in file order and
// their cells opened in batches spread over threads (record_texts.h), with
// the database's key; each line is the one AppendCsvExportRecord writes for
// the record read alone. The groups are sized to take about 15 ms each. The
// event loop runs once the monitor shows, then every kCsvExportYieldMs or
// after 256 records, whichever comes first, the monitor's lines (one per
// record) and gauge given to it in batches just before; when the host asks
// to stop there, nothing is written ("Export canceled.").
// open_databases are the data paths of the open documents: a path that is
// a file of an open database is refused before anything is built, and so
// is a path that something other than the user's own regular file or
// symbolic link holds (a named pipe, a device, a folder, another user's
// file or link; looked at through its folder, never followed or opened; a
// link of the user's is replaced, what it leads to is never written):
// "Could not write to: " +
// path, and "Cannot write to " + path + ": it " + what it is + ". It was
// left as it was; choose another name.". Returns the number exported, -1
// when nothing was written.
int WriteCsvExport(const char* path, const CsvExportSource& source, gxDList<LEInt64>& list,
                   int total, const std::vector<UString>& open_databases, ExchangeHost& host);

// Writes to the file first leading fill characters, then the text, then
// fill characters up to width; a text longer than width is cut to width - 1
// characters and followed by one fill character. 0, or the file's error.
int WritePaddedField(const char* text, DiskFileB& file, int width, int leading, char fill);

// Writes the template line of labels to path: an existing file is removed
// first ("Error overwriting exiting file\n" when it cannot be), the new one
// created owner-only, "Creating template file: " + path and "Finished." go
// to the status window. A path that is a file of an open database is
// refused, and so is one held by anything but the user's own regular file
// (as for WriteCsvExport). 0, or -1.
int WriteCsvTemplate(const char* path, const CsvLabels& labels,
                     const std::vector<UString>& open_databases, ExchangeHost& host);

#endif  // TULMORA_OUTPUT_CSV_CSV_EXPORT_H
